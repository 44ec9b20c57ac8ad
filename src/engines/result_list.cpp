#include "engines/result_list.h"

#include <functional>

namespace keldwick {
namespace {

constexpr std::size_t kFirstSlots = 64;

// The upper half of the link's hash; its low bits place the link in the
// table, its top bits make the tag.
std::uint32_t Fingerprint(std::string_view link) {
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(link) >> 32);
}

std::uint8_t Tag(std::uint32_t fingerprint) {
  return static_cast<std::uint8_t>(0x80 | (fingerprint >> 25));
}

// Where the probe for `fingerprint` starts in a table of `size` slots, a
// power of two.
std::size_t HomeSlot(std::uint32_t fingerprint, std::size_t size) {
  return fingerprint & (size - 1);
}

// Puts the entry of `value` into the first free slot from its home on.
void Place(std::vector<std::uint8_t>& tags, std::vector<std::uint64_t>& slots,
           std::uint64_t value) {
  const auto fingerprint = static_cast<std::uint32_t>(value >> 32);
  std::size_t at = HomeSlot(fingerprint, slots.size());
  while (tags[at] != 0) at = (at + 1) & (slots.size() - 1);
  tags[at] = Tag(fingerprint);
  slots[at] = value;
}

// Doubles the table; the fingerprints in the slots place the entries again
// without hashing any of them.
void Grow(std::vector<std::uint8_t>& tags, std::vector<std::uint64_t>& slots) {
  const std::size_t size = slots.empty() ? kFirstSlots : slots.size() * 2;
  std::vector<std::uint8_t> grownTags(size, 0);
  std::vector<std::uint64_t> grownSlots(size, 0);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (tags[i] != 0) Place(grownTags, grownSlots, slots[i]);
  }
  tags.swap(grownTags);
  slots.swap(grownSlots);
}

}  // namespace

void ResultList::Clear() {
  items_.clear();
  tags_.clear();
  slots_.clear();
}

void AddIfAbsent(std::string_view link, ResultList& list) {
  if ((list.items_.size() + 1) * 2 > list.slots_.size()) Grow(list.tags_, list.slots_);
  const std::uint32_t fingerprint = Fingerprint(link);
  const std::uint8_t tag = Tag(fingerprint);
  const std::size_t mask = list.slots_.size() - 1;
  std::size_t at = HomeSlot(fingerprint, list.slots_.size());
  for (; list.tags_[at] != 0; at = (at + 1) & mask) {
    if (list.tags_[at] != tag) continue;
    const std::uint64_t value = list.slots_[at];
    if (static_cast<std::uint32_t>(value >> 32) != fingerprint) continue;
    if (TextEquals(list.items_[(value & 0xFFFFFFFFu) - 1], link)) return;
  }
  list.tags_[at] = tag;
  list.slots_[at] = (std::uint64_t{fingerprint} << 32) | (list.items_.size() + 1);
  list.items_.emplace_back(link);
}

}  // namespace keldwick
