// Links without duplicates (byte-wise equality), in the order found.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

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
  // An open-addressing index over items_, at most half full. Per slot: a tag
  // byte (0 when free) from the entry's hash, and the upper half of that hash
  // with 1 + the entry's index. The tags, a byte per slot, stay in cache even
  // for a list of many MiB, so that a new link costs one probe of them and
  // never a second copy of any entry.
  std::vector<std::uint8_t> tags_;
  std::vector<std::uint64_t> slots_;
};

// Appends a copy of `link` unless an equal entry is already in `list`.
void AddIfAbsent(std::string_view link, ResultList& list);

}  // namespace keldwick
