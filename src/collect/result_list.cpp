/*
 * Keeps each link once by finding candidates through a hash-to-position index and comparing only
 * those.
 */
#include "collect/result_list.h"

#include <functional>

namespace keldwick {

void ResultList::Clear() {
  items_.clear();
  index_.clear();
}

void AddIfAbsent(std::string_view link, ResultList& list) {
  const std::size_t hash = std::hash<std::string_view>{}(link);
  const auto [first, last] = list.index_.equal_range(hash);
  // An equal hash does not prove equal text, so each candidate is compared in full.
  for (auto it = first; it != last; ++it) {
    if (TextEquals(list.items_[it->second], link)) return;
  }
  list.index_.emplace(hash, list.items_.size());
  list.items_.emplace_back(link);
}

}  // namespace keldwick
