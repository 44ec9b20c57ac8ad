#include "http/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace keldwick {
namespace {

constexpr std::size_t kWindowBytes = 8192;

// The result codes of one decoding pass.
enum class Pass : std::uint8_t { kProgress, kEnd, kError };

// A gzip stream decoder (header, deflate data, CRC-32 and length checked) fed
// in windows. A pass that neither consumes nor produces ends the loop: with
// kEnd after a complete stream, with kError for a cut or damaged one.
class GzipDecoder {
 public:
  GzipDecoder() { ready_ = inflateInit2(&stream_, 15 + 16) == Z_OK; }
  ~GzipDecoder() {
    if (ready_) inflateEnd(&stream_);
  }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  bool Ready() const { return ready_; }

  Pass Decompress(std::string_view window, unsigned char* out, std::size_t outSize,
                  std::size_t& consumed, std::size_t& produced) {
    consumed = 0;
    produced = 0;
    if (ended_) return Pass::kEnd;
    // zlib reads through a non-const pointer but never writes the input.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(window.data()));
    stream_.avail_in = static_cast<uInt>(window.size());
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(outSize);
    const int status = inflate(&stream_, Z_NO_FLUSH);
    consumed = window.size() - stream_.avail_in;
    produced = outSize - stream_.avail_out;
    if (status == Z_STREAM_END) ended_ = true;
    if (consumed != 0 || produced != 0) return Pass::kProgress;
    return ended_ ? Pass::kEnd : Pass::kError;
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
};

}  // namespace

namespace {

// Decodes `body` pass by pass into `result`; returns how the last pass ended,
// or nothing when the decoded size went beyond kMaxBodyBytes.
std::optional<Pass> Inflate(std::string_view body, Bytes& result) {
  GzipDecoder decoder;
  if (!decoder.Ready()) return Pass::kError;
  std::array<unsigned char, kWindowBytes> out;
  std::size_t position = 0;
  for (;;) {
    const std::string_view window = body.substr(std::min(position, body.size()), kWindowBytes);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    const Pass pass = decoder.Decompress(window, out.data(), out.size(), consumed, produced);
    if (result.size() + produced > kMaxBodyBytes) return std::nullopt;
    result.append(reinterpret_cast<const char*>(out.data()), produced);
    position += consumed;
    if (pass != Pass::kProgress) return pass;
  }
}

}  // namespace

// A decoded size beyond kMaxBodyBytes makes the whole reply a failed one
// (empty), like a received body of that size: a cut page would look complete.
Bytes InflateGzipBody(std::string_view body) {
  Bytes result;
  if (!Inflate(body, result)) return {};
  return result;
}

std::optional<Bytes> DecodeGzipBody(std::string_view body) {
  Bytes result;
  const std::optional<Pass> last = Inflate(body, result);
  if (last != Pass::kEnd) return std::nullopt;
  return result;
}

}  // namespace keldwick
