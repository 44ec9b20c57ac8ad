// In-memory byte streams addressed by a `FileNumber` (see files.h), and the
// item encoding that carries typed values between threads: a `Text` item is
// its bytes and a zero byte; a `Bytes` item is a 32-bit little-endian length
// and the bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "text/files.h"
#include "text/text.h"

namespace keldwick {

// One value to write as an item.
struct ItemIn {
  enum class Kind { kText, kBytes };
  Kind kind;
  std::string_view value;
};
inline ItemIn TextItem(std::string_view t) { return {ItemIn::Kind::kText, t}; }
inline ItemIn BytesItem(std::string_view b) { return {ItemIn::Kind::kBytes, b}; }

// One variable to fill from an item.
struct ItemOut {
  enum class Kind { kText, kBytes };
  Kind kind;
  std::string* target;
};
inline ItemOut TextSlot(Text& t) { return {ItemOut::Kind::kText, &t}; }
inline ItemOut BytesSlot(Bytes& b) { return {ItemOut::Kind::kBytes, &b}; }

// Returns the handle of a new, empty stream at position 0.
FileNumber OpenMemoryStream();
// Writes the non-empty parts at the position.
bool WriteBytes(FileNumber f, std::initializer_list<std::string_view> parts);
// Reads up to n bytes from the position; empty for n <= 0 or at the end.
Bytes ReadBytes(FileNumber f, std::int32_t n);
// Writes the items in the item encoding at the position.
bool WriteItems(FileNumber f, std::initializer_list<ItemIn> items);
// Fills the slots in order. On the first item that cannot be read the
// position goes back to where the call began, that slot is emptied, later
// slots are untouched, earlier ones keep their new values, and the result is
// false.
bool ReadItems(FileNumber f, std::initializer_list<ItemOut> slots);
// Removes up to n bytes at the position.
bool DeleteData(FileNumber f, std::int32_t n);
// Returns the length in bytes, -1 when invalid.
std::int64_t FileLength(FileNumber f);

}  // namespace keldwick
