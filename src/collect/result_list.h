// Links without duplicates (byte-wise equality), in the order found.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "text/text.h"

namespace keldwick {

class ResultList {
 public:
  const TextList& Items() const { return items_; }
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  // Empties the list.
  void Clear();

 private:
  friend void AddIfAbsent(std::string_view link, ResultList& list);
  TextList items_;
  std::unordered_set<std::string> index_;
};

// Appends a copy of `link` unless an equal entry is already in `list`.
void AddIfAbsent(std::string_view link, ResultList& list);

}  // namespace keldwick
