// Taking a URL text apart into what a request needs: scheme, host, object
// path, port. Nothing is validated and nothing fails. The first "http://" or
// "https://" anywhere in the URL (lower case) marks where the host begins;
// without either the host begins at the first byte and the scheme is http.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/text.h"

namespace keldwick {

// Returns the lower-cased host, with ":port" when `keepPort`.
Text UrlHost(std::string_view url, bool keepPort = false);
// Returns the object path from the "/" after the host, "/" when there is none.
Text UrlPath(std::string_view url);
// Returns "https" when the host follows "https://", else "http".
Text UrlScheme(std::string_view url);
// Returns the port, 80 (443 for https) when the host has no ":", 0 when no
// digits follow it.
std::int32_t UrlPort(std::string_view url);

// Whether `digits` is a port a server can listen on: one to five decimal
// digits, 1 to 65535.
bool IsPortNumber(std::string_view digits);

// Returns `host` (a bare host name, UTF-8) in the one form in which hosts are
// compared: without trailing dots, an internationalized name in its ASCII
// (punycode) form as IDNA gives it, ASCII letters in lower case. A name IDNA
// refuses keeps its own bytes, lower-cased.
std::string CanonicalHost(std::string_view host);

// Returns the host of an absolute http(s) or scheme-relative link (letters
// of the scheme in any case), as CanonicalHost gives it, without user or
// port; "" for any other link.
std::string HostOfLink(std::string_view link);

// The site of `link` (as the output file holds it, in GBK) as the per-host
// limit counts it: between "//" (or the start) and the first "/", "?", "#"
// or "\", without user and port, in the form CanonicalHost gives (no
// trailing dot, punycode, lower case), and without a leading "www.". ""
// when there is none. Unlike HostOfLink, any text with a "//" has
// one: the output file holds whatever the engines gave.
std::string SiteHost(std::string_view link);

// Returns `bytes` percent-encoded: every byte but the unreserved letters,
// digits and "-._~" as %XX.
std::string PercentEncoded(std::string_view bytes);

// Returns `link` made absolute against `base`, an absolute http(s) URL.
std::string AbsoluteLink(std::string_view link, std::string_view base);

}  // namespace keldwick
