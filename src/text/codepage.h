// The one door between UTF-8, which every text inside the program is, and
// GBK, which only some edges speak: the output file's bytes, the classic
// engines' queries, GBK pages on arrival. Conversion never fails: an invalid
// or cut GBK sequence becomes U+FFFD when decoding, a character without a GBK
// form becomes "?" when encoding, and invalid UTF-8 becomes "?" per bad byte.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <utility>

namespace keldwick {

// Bytes that must stay GBK until they leave the program. A type of its own,
// so that GBK bytes cannot pass where UTF-8 is meant, nor the other way.
class GbkText {
 public:
  GbkText() = default;
  // Takes `bytes` as GBK as they are, e.g. as read from a GBK file.
  explicit GbkText(std::string bytes) : bytes_(std::move(bytes)) {}
  const std::string& Bytes() const { return bytes_; }
  bool Empty() const { return bytes_.empty(); }
  friend bool operator==(const GbkText&, const GbkText&) = default;
  friend auto operator<=>(const GbkText&, const GbkText&) = default;

 private:
  std::string bytes_;
};

// Decodes GBK bytes (0x80 is the euro sign) to UTF-8: bytes that arrive in
// GBK, such as a GBK page or reply header.
std::string GbkToUtf8(std::string_view gbkBytes);
std::string GbkToUtf8(const GbkText& gbk);
// Encodes UTF-8 as GBK.
GbkText Utf8ToGbk(std::string_view utf8);
// Returns `utf8` as it reads after a trip through GBK: each character GBK
// has no form for, and each invalid byte, becomes "?". Texts that go out
// through GBK edges are taken in this form, so that two texts equal there
// are equal inside too.
std::string FitToGbk(std::string_view utf8);
// Whether `utf8` is valid UTF-8 whose every character has a GBK form.
bool FitsGbk(std::string_view utf8);

}  // namespace keldwick
