#include "http/proxy_url.h"

#include <array>
#include <optional>

#include "http/url.h"
#include "i18n/i18n.h"
#include "text/text.h"

namespace keldwick {
namespace {

bool IsNameByte(char c, bool nonAscii) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || (nonAscii && static_cast<unsigned char>(c) >= 0x80);
}

bool IsHexOrColon(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

}  // namespace

std::string HostPortProblem(std::string_view hostPort, const HostPortWords& words) {
  std::string_view host = hostPort;
  std::optional<std::string_view> port;
  if (hostPort.starts_with('[')) {
    const std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return std::string(Tr("unclosed '[' of an IPv6 address"));
    host = hostPort.substr(1, close - 1);
    const std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::string(Tr(words.expected));
      port = after.substr(1);
    }
    for (const char c : host) {
      if (!IsHexOrColon(c)) return std::string(Tr("not an IPv6 address"));
    }
  } else {
    if (const std::size_t colon = hostPort.find(':'); colon != std::string_view::npos) {
      host = hostPort.substr(0, colon);
      port = hostPort.substr(colon + 1);
    }
    for (const char c : host) {
      if (!IsNameByte(c, words.nonAsciiNames)) return std::string(Tr(words.expected));
    }
  }
  if (host.empty()) return std::string(Tr(words.missingHost));
  if (port && !IsPortNumber(*port))
    return std::string(Tr("the port must be a number from 1 to 65535"));
  return "";
}

std::string ProxyUrlProblem(std::string_view proxy) {
  if (proxy.empty()) return "";
  for (const char c : proxy) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return std::string(Tr("a proxy URL holds no control byte"));
    if (c == ' ') return std::string(Tr("a proxy URL holds no space"));
  }
  std::string_view rest = proxy;
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    static constexpr std::array<std::string_view, 6> kSchemes = {"http",    "https",  "socks4",
                                                                 "socks4a", "socks5", "socks5h"};
    const Text name = ToLowerCase(rest.substr(0, scheme));
    bool known = false;
    for (const std::string_view s : kSchemes) known = known || name == s;
    if (!known)
      return std::string(Tr("the scheme is not http, https, socks4, socks4a, socks5 or socks5h"));
    rest.remove_prefix(scheme + 3);
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos)
    return std::string(Tr("a proxy URL has no path"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest.remove_prefix(at + 1);
  }
  return HostPortProblem(
      rest, {TrNoop("expected HOST:PORT"), TrNoop("the proxy host is missing"), false});
}

std::string ProxyWithoutPassword(std::string_view proxy) {
  const std::size_t scheme = proxy.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  // The last '@' ends the user part, as ProxyUrlProblem reads it; a password
  // may hold ':' and '@' of its own.
  const std::size_t at = proxy.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(proxy);
  const std::size_t colon = proxy.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(proxy);
  return std::string(proxy.substr(0, colon + 1)) + "***" + std::string(proxy.substr(at));
}

}  // namespace keldwick
