// Whether a proxy text can carry requests at all. A proxy that is given but
// cannot be used must never turn into a direct connection, which would show
// the engines the user's own address.
#pragma once

#include <string>
#include <string_view>

namespace keldwick {

// Returns why `proxy` is not a proxy URL, or "" when it is one (also for
// the empty text, which means a direct connection). A proxy URL is
// [SCHEME://][USER[:PASSWORD]@]HOST[:PORT][/] with SCHEME one of http, https,
// socks4, socks4a, socks5, socks5h (any case; none means http), HOST a name,
// an IPv4 address or an IPv6 address in brackets, PORT from 1 to 65535; it
// holds no space and no control byte.
std::string ProxyUrlProblem(std::string_view proxy);

// How a caller of HostPortProblem names what it wants.
struct HostPortWords {
  const char* expected;     // the form, when ':' does not follow the host
  const char* missingHost;  // an empty host
  bool nonAsciiNames;       // bytes from 0x80 may stand in a host name
};

// Returns why `hostPort` is neither HOST[:PORT] nor [IPv6][:PORT], or "".
// HOST is letters, digits, '-', '.' and '_'; PORT runs from 1 to 65535.
std::string HostPortProblem(std::string_view hostPort, const HostPortWords& words);

// Returns `proxy` as it may be shown or written: a password after the user
// name becomes "***" ("http://user:***@host:port"); the rest stays as given.
std::string ProxyWithoutPassword(std::string_view proxy);

}  // namespace keldwick
