// Whether a proxy text can carry requests at all. A proxy that is given but
// cannot be used must never turn into a direct connection, which would show
// the engines the user's own address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keldwick {

// Returns why `proxy` is not a proxy URL, or nothing when it is one (also
// for the empty text, which means a direct connection). A proxy URL is
// [SCHEME://][USER[:PASSWORD]@]HOST[:PORT][/] with SCHEME one of http, https,
// socks4, socks4a, socks5, socks5h (any case; none means http), HOST a name,
// an IPv4 address or an IPv6 address in brackets, PORT from 1 to 65535; it
// holds no space and no control byte.
std::optional<std::string> ProxyUrlProblem(std::string_view proxy);

// Returns `proxy` as it may be shown or written: a password after the user
// name becomes "***" ("http://user:***@host:port"); the rest stays as given.
std::string ProxyWithoutPassword(std::string_view proxy);

}  // namespace keldwick
