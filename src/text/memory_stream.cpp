#include "text/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "text/handle_table.h"

namespace keldwick {
namespace detail {

void WriteAtPosition(MemoryStreamData& stream, std::string_view bytes) {
  // A default-made string_view has a null data(), which memcpy must not see.
  if (bytes.empty()) return;
  if (stream.position == stream.data.size()) {
    // At the end, nothing is filled first only to be written over.
    stream.data.append(bytes);
    stream.position = stream.data.size();
    return;
  }
  const std::size_t end = stream.position + bytes.size();
  if (end > stream.data.size()) stream.data.resize(end);
  std::memcpy(stream.data.data() + stream.position, bytes.data(), bytes.size());
  stream.position = end;
}

}  // namespace detail

namespace {

using detail::MemoryStreamData;

// The stream behind `f`, or null when `f` is not an open memory stream. The
// holder keeps the stream alive while it is used.
struct StreamRef {
  std::shared_ptr<detail::OpenObject> holder;
  MemoryStreamData* stream = nullptr;
};

StreamRef FindStream(FileNumber f) {
  StreamRef ref{detail::FindHandle(f)};
  ref.stream = ref.holder.get();
  return ref;
}

std::string LengthPrefix(std::size_t n) {
  std::string prefix(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) prefix[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return prefix;
}

// Decodes one item at the position and moves past it; false when the data
// cannot hold an item of that kind (the position is then unspecified).
bool ReadItem(MemoryStreamData& s, ItemOut::Kind kind, std::string& out) {
  const std::string_view rest = std::string_view(s.data).substr(s.position);
  if (kind == ItemOut::Kind::kText) {
    if (rest.empty()) return false;
    const std::size_t zero = rest.find('\0');
    out.assign(rest.substr(0, zero));
    s.position += zero == std::string_view::npos ? rest.size() : zero + 1;
    return true;
  }
  if (rest.size() < 4) return false;
  std::size_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    length |= static_cast<std::size_t>(static_cast<unsigned char>(rest[i])) << (8 * i);
  }
  if (rest.size() - 4 < length) return false;
  out.assign(rest.substr(4, length));
  s.position += 4 + length;
  return true;
}

// Room for `more` bytes past the position, taken at once: a reply of a few
// hundred KiB written in parts is then copied once.
void ReserveFor(MemoryStreamData& stream, std::size_t more) {
  const std::size_t end = stream.position + more;
  if (end > stream.data.capacity()) stream.data.reserve(end);
}

}  // namespace

FileNumber OpenMemoryStream() { return detail::AddHandle(MemoryStreamData{}); }

bool WriteBytes(FileNumber f, std::initializer_list<std::string_view> parts) {
  const StreamRef ref = FindStream(f);
  if (!ref.stream) return false;
  std::size_t total = 0;
  for (const auto part : parts) total += part.size();
  ReserveFor(*ref.stream, total);
  for (const auto part : parts) detail::WriteAtPosition(*ref.stream, part);
  return true;
}

Bytes ReadBytes(FileNumber f, std::int32_t n) {
  const StreamRef ref = FindStream(f);
  if (!ref.stream || n <= 0) return {};
  MemoryStreamData& s = *ref.stream;
  Bytes out = s.data.substr(s.position, static_cast<std::size_t>(n));
  s.position += out.size();
  return out;
}

bool WriteItems(FileNumber f, std::initializer_list<ItemIn> items) {
  const StreamRef ref = FindStream(f);
  if (!ref.stream) return false;
  for (const auto& item : items) {
    if (item.kind == ItemIn::Kind::kBytes &&
        item.value.size() > std::numeric_limits<std::uint32_t>::max()) {
      return false;  // checked before anything is written
    }
  }
  std::size_t total = 0;
  for (const auto& item : items) total += item.value.size() + 4;
  ReserveFor(*ref.stream, total);
  for (const auto& item : items) {
    if (item.kind == ItemIn::Kind::kText) {
      detail::WriteAtPosition(*ref.stream, item.value);
      detail::WriteAtPosition(*ref.stream, std::string_view("\0", 1));
    } else {
      detail::WriteAtPosition(*ref.stream, LengthPrefix(item.value.size()));
      detail::WriteAtPosition(*ref.stream, item.value);
    }
  }
  return true;
}

bool ReadItems(FileNumber f, std::initializer_list<ItemOut> slots) {
  const StreamRef ref = FindStream(f);
  if (!ref.stream) return false;
  MemoryStreamData& s = *ref.stream;
  const std::size_t begin = s.position;
  for (const auto& slot : slots) {
    if (!ReadItem(s, slot.kind, *slot.target)) {
      slot.target->clear();
      s.position = begin;
      return false;
    }
  }
  return true;
}

bool DeleteData(FileNumber f, std::int32_t n) {
  const StreamRef ref = FindStream(f);
  if (!ref.stream) return false;
  if (n <= 0) return true;
  MemoryStreamData& s = *ref.stream;
  const std::size_t end = std::min(s.position + static_cast<std::size_t>(n), s.data.size());
  if (end < s.data.size()) {
    // Bytes behind the removed range move down, and the position follows
    // them to the new end of the data.
    s.data.erase(s.position, end - s.position);
    s.position = s.data.size();
  } else {
    s.data.resize(s.position);
  }
  return true;
}

std::int64_t FileLength(FileNumber f) {
  const auto object = detail::FindHandle(f);
  if (!object) return -1;
  return static_cast<std::int64_t>(object->data.size());
}

}  // namespace keldwick
