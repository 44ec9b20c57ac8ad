// ReadItems over arbitrary stream bytes, against a model of the item
// encoding: each call reads what the model reads or fails where it fails,
// with the position back at the call's start and the slots left as stated;
// items read back and written again give the bytes they came from; and
// DeleteData removes exactly the range it is given.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "text/memory_stream.h"

namespace keldwick::fuzz {
namespace {

constexpr std::string_view kUntouched = "\x01untouched";

struct Slot {
  ItemOut::Kind kind;
  std::string value{kUntouched};
};

// Decodes one item of `kind` at `pos`, as the encoding says; nothing when the
// data cannot hold one.
std::optional<std::string> ModelItem(std::string_view data, std::size_t& pos, ItemOut::Kind kind) {
  const std::string_view rest = data.substr(pos);
  if (kind == ItemOut::Kind::kText) {
    if (rest.empty()) return std::nullopt;
    const std::size_t zero = rest.find('\0');
    pos += zero == std::string_view::npos ? rest.size() : zero + 1;
    return std::string(rest.substr(0, zero));
  }
  if (rest.size() < 4) return std::nullopt;
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    length |= std::uint64_t{static_cast<unsigned char>(rest[i])} << (8 * i);
  }
  if (rest.size() - 4 < length) return std::nullopt;
  pos += 4 + length;
  return std::string(rest.substr(4, length));
}

bool Read(FileNumber f, std::vector<Slot>& slots) {
  const auto out = [](Slot& s) { return ItemOut{s.kind, &s.value}; };
  switch (slots.size()) {
    case 1:
      return ReadItems(f, {out(slots[0])});
    case 2:
      return ReadItems(f, {out(slots[0]), out(slots[1])});
    default:
      return ReadItems(f, {out(slots[0]), out(slots[1]), out(slots[2])});
  }
}

// The stream's bytes from `pos` on must be `data`'s; afterwards the position
// is back at `pos`.
void CheckPosition(FileNumber f, std::string_view data, std::size_t pos) {
  FUZZ_CHECK(ReadBytes(f, static_cast<std::int32_t>(data.size()) + 1) == data.substr(pos));
  FUZZ_CHECK(SeekToStart(f));
  FUZZ_CHECK(ReadBytes(f, static_cast<std::int32_t>(pos)) == data.substr(0, pos));
}

// The encoding of the items read, as WriteItems makes it.
std::string Encode(const std::vector<Slot>& slots) {
  const FileNumber f = OpenMemoryStream();
  for (const Slot& s : slots) {
    const ItemIn item = s.kind == ItemOut::Kind::kText ? TextItem(s.value) : BytesItem(s.value);
    FUZZ_CHECK(WriteItems(f, {item}));
  }
  FUZZ_CHECK(SeekToStart(f));
  std::string bytes = ReadBytes(f, static_cast<std::int32_t>(FileLength(f)));
  CloseFile(f);
  return bytes;
}

void CheckCall(FileNumber f, std::string_view data, std::size_t& pos, std::uint8_t shape) {
  std::vector<Slot> slots(1 + shape % 3);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    slots[i].kind = (shape >> (2 + i)) & 1 ? ItemOut::Kind::kBytes : ItemOut::Kind::kText;
  }
  const bool ok = Read(f, slots);

  std::size_t modelPos = pos;
  std::size_t failed = slots.size();
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::optional<std::string> item = ModelItem(data, modelPos, slots[i].kind);
    if (!item) {
      failed = i;
      break;
    }
    expected.push_back(*item);
  }
  FUZZ_CHECK(ok == (failed == slots.size()));
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i < failed) FUZZ_CHECK(slots[i].value == expected[i]);
    if (i == failed) FUZZ_CHECK(slots[i].value.empty());
    if (i > failed) FUZZ_CHECK(slots[i].value == kUntouched);
  }
  if (!ok) {
    CheckPosition(f, data, pos);
    return;
  }
  // Written again the items give their bytes back; a last text that ran to
  // the end without its zero byte gains one.
  std::string consumed(data.substr(pos, modelPos - pos));
  if (slots.back().kind == ItemOut::Kind::kText && !consumed.ends_with('\0')) consumed += '\0';
  FUZZ_CHECK(Encode(slots) == consumed);
  pos = modelPos;
  CheckPosition(f, data, pos);
}

void CheckDelete(std::string_view data, std::size_t at, std::int32_t n) {
  const FileNumber f = OpenMemoryStream();
  FUZZ_CHECK(WriteBytes(f, {data}));
  FUZZ_CHECK(SeekToStart(f));
  FUZZ_CHECK(ReadBytes(f, static_cast<std::int32_t>(at)).size() == at);
  FUZZ_CHECK(DeleteData(f, n));
  std::string expected(data);
  if (n > 0) expected.erase(at, static_cast<std::size_t>(n));
  FUZZ_CHECK(FileLength(f) == static_cast<std::int64_t>(expected.size()));
  FUZZ_CHECK(SeekToStart(f));
  FUZZ_CHECK(ReadBytes(f, static_cast<std::int32_t>(data.size()) + 1) == expected);
  CloseFile(f);
}

}  // namespace
}  // namespace keldwick::fuzz

// Layout: the number of ReadItems calls, one shape byte per call (bits 0-1:
// one to three slots; bits 2-4: Bytes or Text per slot), a place and a count
// for DeleteData; the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldwick;
  fuzz::FuzzInput in(data, size);
  const std::int32_t calls = 1 + in.Small(8);
  std::vector<std::uint8_t> shapes;
  for (std::int32_t i = 0; i < calls; ++i) shapes.push_back(in.Byte());
  const std::uint8_t deleteAt = in.Byte();
  const auto deleteCount = static_cast<std::int8_t>(in.Byte());
  const std::string_view stream = in.Rest();

  const FileNumber f = OpenMemoryStream();
  FUZZ_CHECK(f != 0);
  FUZZ_CHECK(WriteBytes(f, {stream}));
  FUZZ_CHECK(SeekToStart(f));
  std::size_t pos = 0;
  for (const std::uint8_t shape : shapes) fuzz::CheckCall(f, stream, pos, shape);
  CloseFile(f);
  FUZZ_CHECK(FileLength(f) == -1);

  fuzz::CheckDelete(stream, std::min<std::size_t>(deleteAt, stream.size()), deleteCount);
  return 0;
}
