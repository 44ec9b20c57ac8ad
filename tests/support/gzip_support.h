// Gzip encoding for tests, over zlib.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace keldwick::test {

// Returns the gzip stream of `repeat` copies of `plain` followed by `tail`.
inline std::string Gzip(std::string_view plain, std::size_t repeat = 1,
                        std::string_view tail = {}) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  char buffer[65536];
  auto feed = [&](std::string_view in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in != 0);
  };
  for (std::size_t i = 0; i < repeat; ++i) feed(plain, Z_NO_FLUSH);
  feed(tail, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// Returns `n` bytes that do not compress.
inline std::string Noise(std::size_t n) {
  std::string out(n, '\0');
  unsigned state = 12345;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return out;
}

}  // namespace keldwick::test
