#include "text/codepage.h"

#include <errno.h>
#include <iconv.h>

#include <cstddef>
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

// One descriptor per thread and direction: iconv_open is far too slow to run
// per page, and a descriptor must not be shared between threads.
IconvDescriptor& GbkDecoder() {
  thread_local IconvDescriptor cd("UTF-8", "GBK");
  return cd;
}
IconvDescriptor& GbkEncoder() {
  thread_local IconvDescriptor cd("GBK", "UTF-8");
  return cd;
}

bool IsGbkLead(unsigned char b) { return b >= 0x81 && b <= 0xFE; }
bool IsGbkTrail(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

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

// What to do with the input at an iconv error: the replacement to emit and
// how many input bytes it stands for.
struct Recovery {
  std::string_view replacement;
  std::size_t skip;
};

Recovery RecoverGbk(std::string_view rest) {
  const auto b0 = static_cast<unsigned char>(rest[0]);
  // A lead byte with a valid trail byte is one character without a mapping;
  // otherwise only the offending byte goes, so "\x81 " keeps its space.
  const bool pair =
      rest.size() >= 2 && IsGbkLead(b0) && IsGbkTrail(static_cast<unsigned char>(rest[1]));
  return {kReplacementUtf8, pair ? 2u : 1u};
}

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
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  if (cd.Valid()) iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
  std::size_t i = 0;
  while (i < in.size()) {
    std::size_t asciiEnd = i;
    while (asciiEnd < in.size() && static_cast<unsigned char>(in[asciiEnd]) < 0x80) ++asciiEnd;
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

std::size_t AsciiRunFrom(std::string_view in, std::size_t i) {
  std::size_t j = i;
  while (j < in.size() && j - i < kShortAsciiRun && static_cast<unsigned char>(in[j]) < 0x80) {
    ++j;
  }
  return j - i;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  // A GBK trail byte may be ASCII, so a run is walked by character: it ends at
  // an ASCII byte that starts a character and begins a long ASCII stretch.
  // 0x80 (the euro sign) and 0xFF stand alone; taking them as lead bytes
  // would shift the pairs and could cut a character off its ASCII trail.
  const auto end = [](std::string_view in, std::size_t i) {
    while (i < in.size()) {
      const auto b = static_cast<unsigned char>(in[i]);
      if (b >= 0x80) {
        i += IsGbkLead(b) ? 2 : 1;
        continue;
      }
      const std::size_t ascii = AsciiRunFrom(in, i);
      if (ascii >= kShortAsciiRun || i + ascii == in.size()) return i;
      i += ascii;
    }
    return in.size();
  };
  return Convert(GbkDecoder(), gbk, end, RecoverGbk);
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
