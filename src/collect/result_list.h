// Links without duplicates (byte-wise equality), in the order found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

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
  // Hash of an entry -> its index in items_; keeps the duplicate test linear
  // in the number of links without holding a second copy of each.
  std::unordered_multimap<std::size_t, std::size_t> index_;
};

// Appends a copy of `link` unless an equal entry is already in `list`.
void AddIfAbsent(std::string_view link, ResultList& list);

}  // namespace keldwick
