#include "text/codepage.h"

#include <iconv.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include "text/simd.h"

namespace keldwick {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";  // U+FFFD
constexpr char kUnencodable = '?';

// Owns one iconv descriptor; invalid when iconv_open failed.
class IconvDescriptor {
 public:
  IconvDescriptor(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  IconvDescriptor(const IconvDescriptor&) = delete;
  IconvDescriptor& operator=(const IconvDescriptor&) = delete;
  IconvDescriptor(IconvDescriptor&& other) noexcept : cd_(std::exchange(other.cd_, Invalid())) {}
  IconvDescriptor& operator=(IconvDescriptor&& other) noexcept {
    if (this != &other) {
      Close();
      cd_ = std::exchange(other.cd_, Invalid());
    }
    return *this;
  }
  ~IconvDescriptor() { Close(); }

  bool Valid() const { return cd_ != Invalid(); }
  iconv_t Get() const { return cd_; }

 private:
  static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }
  void Close() {
    if (Valid()) iconv_close(cd_);
  }
  iconv_t cd_;
};

// One descriptor per thread: iconv_open is far too slow to run per page, and
// a descriptor must not be shared between threads.
IconvDescriptor& GbkEncoder() {
  thread_local IconvDescriptor cd("GBK", "UTF-8");
  return cd;
}

bool IsGbkLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
bool IsGbkTrail(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

// The UTF-8 form of one GBK character.
struct Utf8Char {
  char bytes[4];
  std::uint8_t length;
};

constexpr unsigned char kFirstLead = 0x81;
constexpr std::size_t kLeads = 0xFE - 0x81 + 1;
constexpr unsigned char kFirstTrail = 0x40;
constexpr std::size_t kTrails = 0xFE - 0x40 + 1;

// What iconv makes of every GBK character: each pair of a lead byte and a
// trail byte, and each byte 0x80..0xFF standing alone (the euro sign, or a
// byte that begins no character). A sequence iconv cannot convert is U+FFFD.
// Built once, so that decoding a page is a table look-up per character
// instead of an iconv call per stretch of them.
struct GbkTable {
  std::array<Utf8Char, kLeads * kTrails> pairs;
  std::array<Utf8Char, 0x80> singles;
};

Utf8Char ConvertOne(iconv_t cd, const char* gbk, std::size_t size) {
  Utf8Char c{{}, 0};
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(gbk);
    std::size_t inLeft = size;
    char* out = c.bytes;
    std::size_t outLeft = sizeof c.bytes;
    if (iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0 &&
        outLeft < sizeof c.bytes) {
      c.length = static_cast<std::uint8_t>(sizeof c.bytes - outLeft);
      return c;
    }
  }
  std::memcpy(c.bytes, kReplacementUtf8.data(), kReplacementUtf8.size());
  c.length = static_cast<std::uint8_t>(kReplacementUtf8.size());
  return c;
}

const GbkTable& TheGbkTable() {
  static const GbkTable table = [] {
    const IconvDescriptor cd("UTF-8", "GBK");
    GbkTable t;
    for (std::size_t b = 0; b < t.singles.size(); ++b) {
      const char single = static_cast<char>(0x80 + b);
      t.singles[b] = ConvertOne(cd.Get(), &single, 1);
    }
    for (std::size_t lead = 0; lead < kLeads; ++lead) {
      for (std::size_t trail = 0; trail < kTrails; ++trail) {
        const char pair[2] = {static_cast<char>(kFirstLead + lead),
                              static_cast<char>(kFirstTrail + trail)};
        t.pairs[lead * kTrails + trail] = ConvertOne(cd.Get(), pair, 2);
      }
    }
    return t;
  }();
  return table;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when the
// first byte does not begin one (overlong forms and surrogates included).
std::size_t Utf8SequenceLength(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i, unsigned char lo, unsigned char hi) {
    return i < s.size() && at(i) >= lo && at(i) <= hi;
  };
  const unsigned char b = at(0);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

#if defined(KELDWICK_AVX2_DISPATCH)
using detail::HasAvx2;

// Length of the ASCII prefix of the first `n` bytes at `p` in whole blocks
// of 128: the prefix ends in the block returned or after it.
__attribute__((target("avx2"))) __m256i LoadAvx2(const char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) std::size_t AsciiBlocksAvx2(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(LoadAvx2(p + i), LoadAvx2(p + i + 32)),
                        _mm256_or_si256(LoadAvx2(p + i + 64), LoadAvx2(p + i + 96)));
    if (_mm256_movemask_epi8(any) != 0) break;
  }
  return i;
}
#endif

// Length of the ASCII prefix of `s`, sixteen bytes at a time (eight without
// SSE2): pages are mostly ASCII markup, and a byte-by-byte test cost more
// than all the rest of a conversion.
std::size_t AsciiSpan(std::string_view s) {
  const char* const p = s.data();
  std::size_t i = 0;
#if defined(KELDWICK_AVX2_DISPATCH)
  if (s.size() >= 128 && HasAvx2()) i = AsciiBlocksAvx2(p, s.size());
#endif
#if defined(__SSE2__)
  const auto block = [p](std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
  };
  for (; i + 64 <= s.size(); i += 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(block(i), block(i + 16)),
                                     _mm_or_si128(block(i + 32), block(i + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; i + 16 <= s.size(); i += 16) {
    const auto high = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
    if (high != 0) return i + static_cast<std::size_t>(std::countr_zero(high));
  }
#else
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if ((w & kHighBits) != 0) break;
  }
#endif
  while (i < s.size() && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

// Length of the well-formed UTF-8 character at the start of `s` as
// Utf8SequenceLength gives it, and its code point when that length is 2 or
// 3. The characters of Chinese text take the first test.
std::size_t DecodeUtf8(std::string_view s, std::uint32_t& codePoint) {
  const auto* const p = reinterpret_cast<const unsigned char*>(s.data());
  const auto continuation = [&](std::size_t i) { return (p[i] & 0xC0) == 0x80; };
  if (s.size() >= 3 && p[0] >= 0xE1 && p[0] <= 0xEC && continuation(1) && continuation(2)) {
    codePoint = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    return 3;
  }
  const std::size_t length = Utf8SequenceLength(s);
  if (length == 2) codePoint = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
  if (length == 3) codePoint = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
  return length;
}

// The GBK form of every code point of one block of 256 in the BMP.
struct GbkBlock {
  std::array<std::array<char, 2>, 256> bytes;
  std::array<std::uint8_t, 256> length;  // 0: GBK has no form
};

// The UTF-8 form of a BMP code point.
std::size_t EncodeUtf8(std::uint32_t codePoint, char* out) {
  if (codePoint < 0x80) {
    out[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
  out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 3;
}

void BuildBlock(std::size_t index, GbkBlock& block) {
  IconvDescriptor& cd = GbkEncoder();
  for (std::size_t low = 0; low < 256; ++low) {
    block.length[low] = 0;
    const auto codePoint = static_cast<std::uint32_t>(index << 8 | low);
    if (!cd.Valid() || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) continue;
    char utf8[3];
    const std::size_t size = EncodeUtf8(codePoint, utf8);
    iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
    char* in = utf8;
    std::size_t inLeft = size;
    char* out = block.bytes[low].data();
    std::size_t outLeft = block.bytes[low].size();
    if (iconv(cd.Get(), &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) &&
        inLeft == 0) {
      block.length[low] = static_cast<std::uint8_t>(block.bytes[low].size() - outLeft);
    }
  }
}

// The block of `codePoint` (below 0x10000), asked of iconv the first time a
// text holds one of its code points: a page touches few blocks, and a block
// costs 256 iconv calls. Blocks live as long as the program.
const GbkBlock& BlockOf(std::uint32_t codePoint) {
  static GbkBlock blocks[256];
  static std::array<std::atomic<bool>, 256> ready{};
  static std::mutex building;
  const std::size_t index = codePoint >> 8;
  if (!ready[index].load(std::memory_order_acquire)) {
    const std::lock_guard lock(building);
    if (!ready[index].load(std::memory_order_relaxed)) {
      BuildBlock(index, blocks[index]);
      ready[index].store(true, std::memory_order_release);
    }
  }
  return blocks[index];
}

// ASCII stretches shorter than this between characters are gathered with
// them; longer ones are appended whole.
constexpr std::size_t kShortAsciiRun = 16;

// Length of the ASCII prefix of the kShortAsciiRun bytes from `at` (fewer at
// the end of `s`): one test inline where a whole block remains, as this runs
// after every character.
std::size_t ShortAsciiSpan(std::string_view s, std::size_t at) {
#if defined(__SSE2__)
  static_assert(kShortAsciiRun == 16);
  if (s.size() - at >= 16) {
    const auto high = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at))));
    return high == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(high));
  }
#endif
  return AsciiSpan(s.substr(at, kShortAsciiRun));
}

// Bytes gathered before they are appended to the result.
constexpr std::size_t kGatherBuffer = 256;

// Appends `text` from `i` on to `out`, ASCII as it is and every other
// character as `convert` writes it: given the position of a byte from 0x80,
// it writes the character there (at most kShortAsciiRun bytes) to the buffer
// it is given, moves the position past it and returns how many bytes it
// wrote.
template <typename Converter>
void AppendConverted(std::string_view text, std::size_t i, std::string& out, Converter convert) {
  const std::size_t n = text.size();
  while (i < n) {
    // Characters go through a small buffer, with the short ASCII stretches
    // between them, until a long ASCII stretch begins.
    char buffer[kGatherBuffer];
    std::size_t used = 0;
    while (i < n) {
      if (used + kShortAsciiRun > sizeof buffer) {
        out.append(buffer, used);
        used = 0;
      }
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        const std::size_t stretch = ShortAsciiSpan(text, i);
        if (stretch == kShortAsciiRun) break;
        std::memcpy(buffer + used, text.data() + i, stretch);
        used += stretch;
        i += stretch;
        continue;
      }
      used += convert(i, buffer + used);
    }
    out.append(buffer, used);
    const std::size_t ascii = AsciiSpan(text.substr(i));
    out.append(text.data() + i, ascii);
    i += ascii;
  }
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  const auto* const p = reinterpret_cast<const unsigned char*>(gbk.data());
  const std::size_t n = gbk.size();
  const std::size_t start = AsciiSpan(gbk);
  // Links, keys and patterns are mostly plain ASCII.
  if (start == n) return std::string(gbk);
  const GbkTable& table = TheGbkTable();
  std::string out;
  out.reserve(n + n / 2);
  out.append(gbk.data(), start);
  AppendConverted(gbk, start, out, [&](std::size_t& i, char* to) -> std::size_t {
    const unsigned char b = p[i];
    const Utf8Char* c = nullptr;
    if (IsGbkLead(b) && i + 1 < n && IsGbkTrail(p[i + 1])) {
      c = &table.pairs[static_cast<std::size_t>(b - kFirstLead) * kTrails +
                       (p[i + 1] - kFirstTrail)];
      i += 2;
    } else {
      c = &table.singles[b - 0x80];
      ++i;
    }
    std::memcpy(to, c->bytes, sizeof c->bytes);
    return c->length;
  });
  return out;
}

std::string GbkToUtf8(const GbkText& gbk) { return GbkToUtf8(std::string_view(gbk.Bytes())); }

GbkText Utf8ToGbk(std::string_view utf8) {
  const std::size_t n = utf8.size();
  const std::size_t start = AsciiSpan(utf8);
  // Links, keys and most texts are plain ASCII.
  if (start == n) return GbkText(std::string(utf8));
  std::string out;
  out.reserve(n);
  out.append(utf8.data(), start);
  AppendConverted(utf8, start, out, [&](std::size_t& i, char* to) -> std::size_t {
    std::uint32_t codePoint = 0;
    const std::size_t length = DecodeUtf8(utf8.substr(i), codePoint);
    if (length == 0) {
      *to = kUnencodable;  // a byte that begins no character
      ++i;
      return 1;
    }
    i += length;
    // GBK holds nothing beyond the BMP. Not asked of iconv, which drops
    // some of these characters (the tags) without a word.
    if (length == 4) {
      *to = kUnencodable;
      return 1;
    }
    const GbkBlock& block = BlockOf(codePoint);
    const std::size_t low = codePoint & 0xFF;
    if (block.length[low] == 0) {
      *to = kUnencodable;
      return 1;
    }
    std::memcpy(to, block.bytes[low].data(), 2);
    return block.length[low];
  });
  return GbkText(std::move(out));
}

std::string FitToGbk(std::string_view utf8) {
  // Links and addresses are mostly plain ASCII, which GBK holds as it is.
  if (AsciiSpan(utf8) == utf8.size()) return std::string(utf8);
  return GbkToUtf8(Utf8ToGbk(utf8));
}

bool FitsGbk(std::string_view utf8) {
  return AsciiSpan(utf8) == utf8.size() || FitToGbk(utf8) == utf8;
}

}  // namespace keldwick
