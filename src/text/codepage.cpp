#include "text/codepage.h"

#include <errno.h>
#include <iconv.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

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

// Length of the ASCII prefix of `s`, sixteen bytes at a time (eight without
// SSE2): pages are mostly ASCII markup, and a byte-by-byte test cost more
// than all the rest of a conversion.
std::size_t AsciiSpan(std::string_view s) {
  const char* const p = s.data();
  std::size_t i = 0;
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

// What to do with the input at an iconv error: the replacement to emit and
// how many input bytes it stands for.
struct Recovery {
  std::string_view replacement;
  std::size_t skip;
};

Recovery RecoverUtf8(std::string_view rest) {
  // A well-formed character that GBK cannot hold becomes one "?"; a byte
  // that begins no well-formed character becomes one "?" by itself.
  const std::size_t n = Utf8SequenceLength(rest);
  return {std::string_view(&kUnencodable, 1), n == 0 ? 1 : n};
}

// Converts `in` with `cd` and appends to `out`. Never fails: input that
// cannot be converted is replaced as `recover` says.
template <typename RecoverFn>
void ConvertChunk(iconv_t cd, std::string_view in, std::string& out, RecoverFn recover) {
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  while (inLeft > 0) {
    const std::size_t used = out.size();
    out.resize(used + inLeft * 2 + 8);
    char* outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    const int error = errno;
    out.resize(out.size() - outLeft);
    if (rc != static_cast<std::size_t>(-1)) break;
    if (error == E2BIG) continue;
    // EILSEQ and EINVAL (a sequence cut by the end of the input) recover
    // alike; every recovery consumes at least one byte.
    const Recovery r = recover(std::string_view(inPtr, inLeft));
    out.append(r.replacement);
    const std::size_t skip = r.skip < inLeft ? r.skip : inLeft;
    inPtr += skip;
    inLeft -= skip;
  }
}

// Copies runs of ASCII as they are and converts the rest through `cd`.
// `nonAsciiEnd` returns where a non-ASCII run that starts at its argument
// ends. Without a descriptor every non-ASCII run is replaced.
template <typename EndFn, typename RecoverFn>
std::string Convert(IconvDescriptor& cd, std::string_view in, EndFn nonAsciiEnd,
                    RecoverFn recover) {
  // Links, keys and most texts are plain ASCII: no iconv call for them.
  if (AsciiSpan(in) == in.size()) return std::string(in);
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  if (cd.Valid()) iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
  std::size_t i = 0;
  while (i < in.size()) {
    const std::size_t asciiEnd = i + AsciiSpan(in.substr(i));
    out.append(in.data() + i, asciiEnd - i);
    if (asciiEnd == in.size()) break;
    const std::size_t end = nonAsciiEnd(in, asciiEnd);
    const std::string_view run = in.substr(asciiEnd, end - asciiEnd);
    if (cd.Valid()) {
      ConvertChunk(cd.Get(), run, out, recover);
    } else {
      out.append(recover(run).replacement);
    }
    i = end;
  }
  return out;
}

// Short ASCII stretches between non-ASCII characters stay in the iconv chunk:
// one iconv call costs more than converting a few ASCII bytes.
constexpr std::size_t kShortAsciiRun = 16;

// Bytes of UTF-8 gathered before they are appended to the result.
constexpr std::size_t kDecodeBuffer = 256;

std::size_t AsciiRunFrom(std::string_view in, std::size_t i) {
  std::size_t j = i;
  while (j < in.size() && j - i < kShortAsciiRun && static_cast<unsigned char>(in[j]) < 0x80) {
    ++j;
  }
  return j - i;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  const GbkTable& table = TheGbkTable();
  std::string out;
  out.reserve(gbk.size() + gbk.size() / 2);
  const auto* const p = reinterpret_cast<const unsigned char*>(gbk.data());
  const std::size_t n = gbk.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t ascii = AsciiSpan(gbk.substr(i));
    out.append(gbk.data() + i, ascii);
    i += ascii;
    // Characters go through a small buffer, with the short ASCII stretches
    // between them, until a long ASCII stretch begins.
    char buffer[kDecodeBuffer];
    std::size_t used = 0;
    while (i < n) {
      if (used + kShortAsciiRun > sizeof buffer) {
        out.append(buffer, used);
        used = 0;
      }
      const unsigned char b = p[i];
      if (b < 0x80) {
        const std::size_t stretch = AsciiSpan(gbk.substr(i, kShortAsciiRun));
        if (stretch == kShortAsciiRun) break;
        std::memcpy(buffer + used, p + i, stretch);
        used += stretch;
        i += stretch;
        continue;
      }
      const Utf8Char* c = nullptr;
      if (IsGbkLead(b) && i + 1 < n && IsGbkTrail(p[i + 1])) {
        c = &table.pairs[static_cast<std::size_t>(b - kFirstLead) * kTrails +
                         (p[i + 1] - kFirstTrail)];
        i += 2;
      } else {
        c = &table.singles[b - 0x80];
        ++i;
      }
      std::memcpy(buffer + used, c->bytes, sizeof c->bytes);
      used += c->length;
    }
    out.append(buffer, used);
  }
  return out;
}

std::string Utf8ToGbk(std::string_view utf8) {
  const auto end = [](std::string_view in, std::size_t i) {
    while (i < in.size()) {
      if (static_cast<unsigned char>(in[i]) >= 0x80) {
        ++i;
        continue;
      }
      const std::size_t ascii = AsciiRunFrom(in, i);
      if (ascii >= kShortAsciiRun || i + ascii == in.size()) return i;
      i += ascii;
    }
    return in.size();
  };
  return Convert(GbkEncoder(), utf8, end, RecoverUtf8);
}

}  // namespace keldwick
