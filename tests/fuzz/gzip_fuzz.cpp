// InflateGzipBody over arbitrary bodies, against zlib's one-shot inflate of
// the whole body: feeding the body in windows changes nothing, for a complete
// stream as for a damaged or cut one (whose output so far stays), and the
// result is empty once the output would pass the body cap.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "http/gzip.h"

namespace {

struct OneShot {
  std::string output;
  bool overCap = false;
};

// Inflates `body` in one call sequence over the whole input, stopping one
// byte past the cap.
OneShot Inflate(std::string_view body) {
  OneShot result;
  z_stream stream{};
  FUZZ_CHECK(inflateInit2(&stream, 15 + 16) == Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  char buffer[65536];
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    const int status = inflate(&stream, Z_NO_FLUSH);
    result.output.append(buffer, sizeof buffer - stream.avail_out);
    if (result.output.size() > keldwick::kMaxBodyBytes) {
      result.overCap = true;
      break;
    }
    if (status != Z_OK) break;
  }
  inflateEnd(&stream);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const keldwick::Bytes decoded = keldwick::InflateGzipBody(body);
  const OneShot expected = Inflate(body);
  FUZZ_CHECK(decoded == (expected.overCap ? std::string() : expected.output));
  return 0;
}
