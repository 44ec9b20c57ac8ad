// Decoding a gzip-coded reply body in windows of at most 8192 bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "text/text.h"

namespace keldwick {

// Largest body accepted, as received and as decoded (64 MiB).
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

// Returns the decoded body; what was decoded before an error or a cut stays.
// Empty for an empty or non-gzip body, and when the decoded body would be
// larger than kMaxBodyBytes.
Bytes InflateGzipBody(std::string_view body);

// Returns the decoded body of one complete gzip stream, or nothing when
// `body` is not one (not gzip, cut short, damaged, a wrong CRC or length) or
// decodes to more than kMaxBodyBytes.
std::optional<Bytes> DecodeGzipBody(std::string_view body);

}  // namespace keldwick
