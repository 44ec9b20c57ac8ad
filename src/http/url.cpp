#include "http/url.h"

#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "text/codepage.h"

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

// The scheme and host part of an absolute URL ("https://host:port").
std::string_view Origin(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string PercentEncoded(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (Unreserved(u)) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string AbsoluteLink(std::string_view link, std::string_view base) {
  const std::string whole(link);
  if (StartsWithIgnoringCase(link, "http://") || StartsWithIgnoringCase(link, "https://"))
    return whole;
  const std::string_view origin = Origin(base);
  if (origin.empty() || link.empty()) return whole;
  if (link.starts_with("//")) return std::string(origin.substr(0, origin.find("//"))) + whole;
  if (link.front() == '/') return std::string(origin) + whole;
  const std::string_view path = base.substr(0, base.find('#'));
  if (link.front() == '?') return std::string(path.substr(0, path.find('?'))) + whole;
  if (link.front() == '#') return std::string(path) + whole;
  if (link.find(':') != std::string_view::npos && link.find(':') < link.find('/')) {
    return whole;  // another scheme (javascript:, mailto:): left as it is
  }
  const std::string_view directory = path.substr(0, path.find('?'));
  const std::size_t slash = directory.rfind('/');
  if (slash == std::string_view::npos || slash < origin.size()) {
    return std::string(origin) + "/" + whole;
  }
  return std::string(directory.substr(0, slash + 1)) + whole;
}

std::string HostOfLink(std::string_view link) {
  std::size_t at = 0;
  if (StartsWithIgnoringCase(link, "http://")) {
    at = 7;
  } else if (StartsWithIgnoringCase(link, "https://")) {
    at = 8;
  } else if (link.starts_with("//")) {
    at = 2;
  } else {
    return "";
  }
  std::string_view host = link.substr(at);
  host = host.substr(0, host.find_first_of("/?#\\"));
  const std::size_t user = host.rfind('@');
  if (user != std::string_view::npos) host.remove_prefix(user + 1);
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return CanonicalHost(host);
}

bool IsPortNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return false;
  int port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535;
}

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

std::string SiteHost(std::string_view link) {
  const std::size_t scheme = link.find("//");
  if (scheme != std::string_view::npos) link.remove_prefix(scheme + 2);
  link = link.substr(0, link.find_first_of("/?#\\"));
  const std::size_t at = link.rfind('@');
  if (at != std::string_view::npos) link.remove_prefix(at + 1);
  const std::size_t bracket = link.rfind(']');
  const std::size_t colon = link.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    link = link.substr(0, colon);
  }
  // "D.evil.test.", "例子.evil.test" and "xn--fsqu00a.evil.test" are one
  // host each with the other form: one quota.
  const bool ascii = std::all_of(link.begin(), link.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string host = CanonicalHost(ascii ? std::string(link) : GbkToUtf8(link));
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

}  // namespace keldwick
