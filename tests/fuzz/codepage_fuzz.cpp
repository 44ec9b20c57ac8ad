// GBK <-> UTF-8 conversion over arbitrary bytes. A text
// converts as its characters convert one by one (so the ASCII fast path and
// the chunking never change a result); decoding always gives valid UTF-8;
// GBK text that decodes without U+FFFD comes back byte for byte; valid UTF-8
// comes back character for character, "?" standing only for characters that
// GBK cannot hold.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fuzz_support.h"
#include "text/codepage.h"

namespace keldwick::fuzz {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

unsigned char At(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Length of the well-formed UTF-8 character at `i` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), 0 when none starts there.
std::size_t Utf8CharLength(std::string_view s, std::size_t i) {
  const auto in = [&](std::size_t k, unsigned lo, unsigned hi) {
    return i + k < s.size() && At(s, i + k) >= lo && At(s, i + k) <= hi;
  };
  const unsigned b = At(s, i);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (b == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b >= 0xE1 && b <= 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (b == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) {
    return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// The UTF-8 text cut into characters, every byte that begins none standing
// alone; `valid` tells whether there was no such byte.
std::vector<std::string_view> Utf8Pieces(std::string_view s, bool& valid) {
  std::vector<std::string_view> pieces;
  valid = true;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = Utf8CharLength(s, i);
    if (n == 0) {
      valid = false;
      n = 1;
    }
    pieces.push_back(s.substr(i, n));
    i += n;
  }
  return pieces;
}

// The GBK text cut into characters: a lead byte 0x81..0xFE with a trail byte
// 0x40..0xFE (not 0x7F) is one, every other byte stands alone.
std::vector<std::string_view> GbkPieces(std::string_view s) {
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned b = At(s, i);
    const bool pair = b >= 0x81 && b <= 0xFE && i + 1 < s.size() && At(s, i + 1) >= 0x40 &&
                      At(s, i + 1) <= 0xFE && At(s, i + 1) != 0x7F;
    const std::size_t n = pair ? 2 : 1;
    pieces.push_back(s.substr(i, n));
    i += n;
  }
  return pieces;
}

// The two directions as plain functions of bytes, for ConvertedPiece.
std::string DecodedGbk(std::string_view gbk) { return GbkToUtf8(gbk); }
std::string EncodedGbk(std::string_view utf8) { return Utf8ToGbk(utf8).Bytes(); }

// `convert` of one character, remembered: the targets check whole inputs
// against thousands of single characters, and one conversion costs far more
// than a look-up.
template <std::string (*Convert)(std::string_view)>
const std::string& ConvertedPiece(std::string_view piece) {
  static std::unordered_map<std::string, std::string> cache;
  if (cache.size() > 100000) cache.clear();
  const auto [place, added] = cache.try_emplace(std::string(piece));
  if (added) place->second = Convert(piece);
  return place->second;
}

void CheckGbkInput(std::string_view gbk) {
  const std::string utf8 = GbkToUtf8(gbk);
  bool valid = false;
  Utf8Pieces(utf8, valid);
  FUZZ_CHECK(valid);
  std::string pieceByPiece;
  for (const std::string_view piece : GbkPieces(gbk)) {
    pieceByPiece += ConvertedPiece<DecodedGbk>(piece);
  }
  FUZZ_CHECK(utf8 == pieceByPiece);
  if (utf8.find(kReplacement) == std::string::npos) FUZZ_CHECK(EncodedGbk(utf8) == gbk);
}

void CheckUtf8Input(std::string_view utf8) {
  const std::string gbk = EncodedGbk(utf8);
  bool valid = false;
  const std::vector<std::string_view> pieces = Utf8Pieces(utf8, valid);
  std::string pieceByPiece;
  for (const std::string_view piece : pieces) pieceByPiece += ConvertedPiece<EncodedGbk>(piece);
  FUZZ_CHECK(gbk == pieceByPiece);
  if (!valid) return;
  // Character for character back, or "?" where GBK has no form.
  const std::string back = GbkToUtf8(gbk);
  bool backValid = false;
  const std::vector<std::string_view> backPieces = Utf8Pieces(back, backValid);
  FUZZ_CHECK(backValid && backPieces.size() == pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    FUZZ_CHECK(backPieces[i] == pieces[i] ||
               (backPieces[i] == "?" && ConvertedPiece<EncodedGbk>(pieces[i]) == "?"));
  }
}

}  // namespace
}  // namespace keldwick::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  keldwick::fuzz::CheckGbkInput(bytes);
  keldwick::fuzz::CheckUtf8Input(bytes);
  return 0;
}
