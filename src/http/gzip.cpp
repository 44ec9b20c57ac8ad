#include "http/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>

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

// A decoded size beyond kMaxBodyBytes makes the whole reply a failed one
// (empty), like a received body of that size: a cut page would look complete.
Bytes InflateGzipBody(std::string_view body) {
  GzipDecoder decoder;
  if (!decoder.Ready()) return {};
  std::array<unsigned char, kWindowBytes> out;
  Bytes result;
  std::size_t position = 0;
  for (;;) {
    const std::string_view window = body.substr(std::min(position, body.size()), kWindowBytes);
    std::size_t consumed = 0;
    std::size_t produced = 0;
    const Pass pass = decoder.Decompress(window, out.data(), out.size(), consumed, produced);
    if (result.size() + produced > kMaxBodyBytes) return {};
    result.append(reinterpret_cast<const char*>(out.data()), produced);
    position += consumed;
    if (pass != Pass::kProgress) break;
  }
  return result;
}

}  // namespace keldwick
