// Helpers shared by the fuzz targets: a failed invariant aborts with its
// place (libFuzzer then keeps the input as a crash file, the replay fails),
// and a reader that cuts one fuzz input into control bytes and parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Aborts when `condition` is false; used for the invariants of a target.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

namespace keldwick::fuzz {

// Reads a fuzz input front to back. Every read succeeds: past the end it
// gives zeros and empty parts, so any input is a valid one.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next byte, 0 at the end.
  std::uint8_t Byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // A 32-bit value from the next four bytes, little-endian.
  std::int32_t Int32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return static_cast<std::int32_t>(v);
  }
  // A small number, 0 <= n < limit, from one byte, with the values near the
  // edges as likely as the others.
  std::int32_t Small(std::int32_t limit) { return static_cast<std::int32_t>(Byte() % limit); }
  // The bytes up to the next zero byte (consumed, not returned); the rest
  // when there is none. Parts so read never hold a zero byte, as a Text.
  std::string_view Part() {
    const std::size_t zero = rest_.find('\0');
    const std::string_view part = rest_.substr(0, zero);
    rest_.remove_prefix(zero == std::string_view::npos ? rest_.size() : zero + 1);
    return part;
  }
  // Everything not read yet.
  std::string_view Rest() {
    const std::string_view all = rest_;
    rest_ = {};
    return all;
  }

 private:
  std::string_view rest_;
};

}  // namespace keldwick::fuzz
