// InflateGzipBody over arbitrary bodies, against zlib's one-shot inflate of
// the whole body: feeding the body in windows changes nothing, for a complete
// stream as for a damaged or cut one (whose output so far stays).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "http/gzip.h"

namespace {

// Far more than the 8192-byte windows, far less than the body cap: bodies
// that expand further only make each run slow, and the cap has its own
// tests against a real exchange.
constexpr std::size_t kCompareLimit = std::size_t{256} << 10;

// Inflates `body` in one call sequence over the whole input; nothing when the
// output passes kCompareLimit.
std::optional<std::string> Inflate(std::string_view body) {
  z_stream stream{};
  FUZZ_CHECK(inflateInit2(&stream, 15 + 16) == Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  std::string output;
  char buffer[65536];
  bool tooLong = false;
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    const int status = inflate(&stream, Z_NO_FLUSH);
    output.append(buffer, sizeof buffer - stream.avail_out);
    tooLong = output.size() > kCompareLimit;
    if (tooLong || status != Z_OK) break;
  }
  inflateEnd(&stream);
  if (tooLong) return std::nullopt;
  return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> expected = Inflate(body);
  if (!expected) return 0;
  FUZZ_CHECK(keldwick::InflateGzipBody(body) == *expected);
  return 0;
}
