// One link a walk found, as a value that goes on through the job's sifting
// to its outputs.
#pragma once

#include <cstdint>
#include <string>

namespace keldwick {

// Texts are UTF-8.
struct FoundLink {
  std::string url;
  std::int32_t page = 0;  // 1, 2, ... of the walk that found it
  std::string title;      // empty when the definition reads none
};

}  // namespace keldwick
