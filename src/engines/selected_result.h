// One result as a page read by selectors gave it.
#pragma once

#include <cstdint>
#include <string>

namespace keldwick {

// One result as its container gave it; texts UTF-8.
struct SelectedResult {
  std::string url;    // "" when no alternative gave one
  std::string title;  // "" without a title selector or text
  // The alternative that gave `url`, counted from 1 in the value; 0: none.
  std::int32_t alternative = 0;
  // Without a url: what each alternative met, e.g. "h3 a @href: no element".
  std::string miss;
};

}  // namespace keldwick
