// Decoding a gzip-coded reply body in windows of at most 8192 bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/text.h"

namespace keldwick {

// Largest body accepted, as received and as decoded (64 MiB).
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

// Returns the decoded body; what was decoded before an error or a cut stays.
// Empty for an empty or non-gzip body, and when the decoded body would be
// larger than kMaxBodyBytes.
Bytes InflateGzipBody(std::string_view body);

}  // namespace keldwick
