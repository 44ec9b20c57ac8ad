#include "http/url.h"

#include <idn2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace keldwick {
namespace {

struct HostPlace {
  std::int32_t start;  // 1-based position where the host begins
  Text piece;          // the host with its ":port", as it stands in the URL
  bool https = false;
};

// The host begins behind the first "http://" or "https://" anywhere in the
// URL (case matters), or at the first byte without one, and runs up to the
// next "/".
HostPlace FindHostPlace(std::string_view url) {
  const std::int32_t plain = FindText(url, "http://", std::nullopt, false);
  const std::int32_t secure = FindText(url, "https://", std::nullopt, false);
  const bool https = secure != -1 && (plain == -1 || secure < plain);
  const std::int32_t start = https ? secure + 8 : plain == -1 ? 1 : plain + 7;
  const std::int32_t slash = FindText(url, "/", start, false);
  const std::int32_t n = slash == -1 ? TextLength(url) : slash - start;
  return {start, MidText(url, start, n), https};
}

// Cuts toward zero like an integer store does, keeping out-of-range values at
// the nearest bound instead of overflowing.
std::int32_t CutToInt32(double x) {
  if (std::isnan(x)) return 0;
  constexpr double kLow = std::numeric_limits<std::int32_t>::min();
  constexpr double kHigh = std::numeric_limits<std::int32_t>::max();
  if (x <= kLow) return std::numeric_limits<std::int32_t>::min();
  if (x >= kHigh) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(x);
}

// The ASCII form of an internationalized host (IDNA2008 with the UTS 46
// mapping, as browsers look names up), read as UTF-8 whatever the locale.
std::optional<std::string> PunycodeHost(const std::string& host) {
  char* ascii = nullptr;
  if (idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(host.c_str()),
                     reinterpret_cast<std::uint8_t**>(&ascii),
                     IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK) {
    return std::nullopt;
  }
  std::string converted(ascii);
  idn2_free(ascii);
  return converted;
}

}  // namespace

std::string CanonicalHost(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  std::string canonical(host);
  // Most hosts are ASCII: no trip through the library for them.
  const bool ascii = std::all_of(canonical.begin(), canonical.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    if (std::optional<std::string> converted = PunycodeHost(canonical)) {
      canonical = std::move(*converted);
      while (canonical.ends_with('.')) canonical.pop_back();
    }
  }
  for (char& c : canonical) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return canonical;
}

Text UrlHost(std::string_view url, bool keepPort) {
  Text piece = FindHostPlace(url).piece;
  if (!keepPort) {
    const std::int32_t colon = FindText(piece, ":", std::nullopt, false);
    if (colon != -1) piece = LeftText(piece, colon - 1);
  }
  return ToLowerCase(piece);
}

// The path search starts where the host itself stands, so a host text that
// also occurs earlier (as "p" inside "http://p/x") cannot pull the path to
// the front of the URL.
Text UrlPath(std::string_view url) {
  const std::int32_t slash = FindText(url, "/", FindHostPlace(url).start, true);
  if (slash == -1) return "/";
  return RightText(url, TextLength(url) - slash + 1);
}

Text UrlScheme(std::string_view url) { return FindHostPlace(url).https ? "https" : "http"; }

std::int32_t UrlPort(std::string_view url) {
  const Text hostAndPort = UrlHost(url, true);
  const std::int32_t colon = FindText(hostAndPort, ":", std::nullopt, false);
  if (colon == -1) return FindHostPlace(url).https ? 443 : 80;
  return CutToInt32(TextToNumber(RightText(hostAndPort, TextLength(hostAndPort) - colon)));
}

}  // namespace keldwick
