/*
 * Keeps the cookies that Set-Cookie lines set and builds the Cookie header for later requests.
 * Store reads each line's name=value and attributes, with defaults taken from the request URL, and
 * skips a cookie whose domain the host does not belong to. A cookie with the same name, domain and
 * path is replaced but keeps its creation number, and the jar is capped by dropping the cookie
 * stored longest ago. HeaderFor picks the live cookies that match the host, path and scheme.
 * Expiry times are seconds from 1970, as CookieDate gives them, so `now` has to be on that same
 * scale.
 */
#include "http/cookie_jar.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "http/url.h"

namespace keldwick {
namespace {

// A server may set cookies without end; the oldest go first beyond this.
constexpr std::size_t kMostCookies = 300;

// Tab, space to '/', ';' to '@', '[' to '`' and '{' to '~' split tokens. Digits, letters, ':' and
// bytes above 0x7E stay inside one, so "10:18:14" is a single token.
bool IsDateDelimiter(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b == 0x09 || (b >= 0x20 && b <= 0x2F) || (b >= 0x3B && b <= 0x40) ||
         (b >= 0x5B && b <= 0x60) || (b >= 0x7B && b <= 0x7E);
}

// Reads one to `most` digits at the start of `token` into `value`; false when
// there are none. What follows them is not looked at.
bool LeadingDigits(std::string_view token, std::size_t least, std::size_t most, int& value) {
  // The digit run must be `least` to `most` long, and at most four digits always fit in an int.
  std::size_t n = 0;
  while (n < token.size() && std::isdigit(static_cast<unsigned char>(token[n])) != 0) ++n;
  if (n < least || n > most) return false;
  std::from_chars(token.data(), token.data() + n, value);
  return true;
}

// Needs three groups of one or two digits joined by ':'; what follows the third is ignored, so
// "08:05:09z" gives 8, 5, 9. The outputs are set only on success.
bool TimeOfDay(std::string_view token, int& hour, int& minute, int& second) {
  int parts[3];
  for (int i = 0; i < 3; ++i) {
    if (!LeadingDigits(token, 1, 2, parts[i])) return false;
    std::size_t n = 0;
    while (n < token.size() && std::isdigit(static_cast<unsigned char>(token[n])) != 0) ++n;
    token.remove_prefix(n);
    if (i < 2) {
      if (token.empty() || token.front() != ':') return false;
      token.remove_prefix(1);
    }
  }
  hour = parts[0];
  minute = parts[1];
  second = parts[2];
  return true;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // Counts years from March, so that a leap day falls last in the year. 1970-01-01 traces to year
  // 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4*146097 + 135080 - 719468 =
  // 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Strips spaces and tabs only.
Text Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return Text(s);
}

// The path of a request URL without its query, "/" when it has none.
Text RequestPath(std::string_view url) {
  // A path that is empty or does not begin with '/' counts as "/".
  Text path = UrlPath(url);
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() || path.front() != '/' ? Text("/") : path;
}

Text DefaultPath(const Text& requestPath) {
  // Drops the last segment: "/a/b/c" becomes "/a/b", while "/a" and "/" become "/".
  const std::size_t slash = requestPath.rfind('/');
  return slash == 0 || slash == Text::npos ? Text("/") : requestPath.substr(0, slash);
}

bool DomainMatches(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// "/docs" matches "/docs" and "/docs/x" but not "/docsx"; a cookie path ending in '/' matches
// anything it prefixes.
bool PathMatches(std::string_view requestPath, std::string_view cookiePath) {
  if (!requestPath.starts_with(cookiePath)) return false;
  return requestPath.size() == cookiePath.size() || cookiePath.ends_with('/') ||
         requestPath[cookiePath.size()] == '/';
}

}  // namespace

// Only the first token of each kind counts. A time comes first, then a one- or two-digit day, then
// a month from a token's first three letters, then a two- to four-digit year. "Wed, 09 Jun 2021
// 10:18:14 GMT" gives day 9, month 6, year 2021 and 10:18:14; "Wed" and "GMT" match nothing.
std::int64_t CookieDate(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  std::optional<int> day, month, year;
  bool haveTime = false;
  int hour = 0, minute = 0, second = 0;
  while (!text.empty()) {
    while (!text.empty() && IsDateDelimiter(text.front())) text.remove_prefix(1);
    std::size_t end = 0;
    while (end < text.size() && !IsDateDelimiter(text[end])) ++end;
    const std::string_view token = text.substr(0, end);
    text.remove_prefix(end);
    if (token.empty()) continue;
    int value = 0;
    if (!haveTime && TimeOfDay(token, hour, minute, second)) {
      haveTime = true;
    } else if (!day && LeadingDigits(token, 1, 2, value)) {
      day = value;
    } else if (!month && token.size() >= 3) {
      const Text lower = ToLowerCase(token.substr(0, 3));
      for (int m = 0; m < 12; ++m) {
        if (lower == kMonths[m]) month = m + 1;
      }
      // While no month is set, every token of three or more characters lands in this branch, so a
      // year such as "2021" has to be taken here.
      if (!month && !year && LeadingDigits(token, 2, 4, value)) year = value;
    } else if (!year && LeadingDigits(token, 2, 4, value)) {
      year = value;
    }
  }
  // A missing part gives -1, which Store treats as no Expires at all.
  if (!day || !month || !year || !haveTime) return -1;
  int y = *year;
  // Two-digit years map 70–99 to 19xx and 0–69 to 20xx; years before 1601 are rejected.
  if (y >= 70 && y <= 99) y += 1900;
  if (y >= 0 && y <= 69) y += 2000;
  if (*day < 1 || *day > 31 || y < 1601 || hour > 23 || minute > 59 || second > 59) return -1;
  return DaysFromCivil(y, *month, *day) * 86400 + hour * 3600 + minute * 60 + second;
}

void CookieJar::Store(std::string_view headerText, std::string_view url, std::int64_t now) {
  const Text host = UrlHost(url, false);
  const Text requestPath = RequestPath(url);
  for (const Text& line : SplitText(headerText, Text("\r\n"))) {
    if (!StartsWithIgnoringCase(line, "set-cookie:")) {
      continue;
    }
    // 11 is the length of "set-cookie:"; the rest splits on ';' into name=value and then the
    // attributes.
    const TextList parts = SplitText(std::string_view(line).substr(11), Text(";"));
    if (parts.empty()) continue;
    const std::size_t equals = parts[0].find('=');
    if (equals == Text::npos) continue;
    Cookie cookie;
    cookie.name = Trimmed(std::string_view(parts[0]).substr(0, equals));
    cookie.value = Trimmed(std::string_view(parts[0]).substr(equals + 1));
    if (cookie.name.empty()) continue;
    // Starts host-only, for the request's host, with the request path minus its last segment.
    cookie.domain = host;
    cookie.path = DefaultPath(requestPath);
    std::optional<std::int64_t> maxAge;
    bool outsideHost = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const std::size_t eq = parts[i].find('=');
      // Attribute names are lowercased. An attribute without '=' gets an empty value, which is
      // enough for "Secure".
      const Text key = ToLowerCase(Trimmed(std::string_view(parts[i]).substr(0, eq)));
      const Text value =
          eq == Text::npos ? Text() : Trimmed(std::string_view(parts[i]).substr(eq + 1));
      if (key == "expires") {
        if (const std::int64_t at = CookieDate(value); at >= 0) cookie.expires = at;
      } else if (key == "max-age") {
        std::int64_t seconds = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), seconds);
        // Max-Age counts only as a whole integer, so "10s" is ignored. Because it is applied after
        // the loop, it overrides Expires whatever their order.
        if (error == std::errc() && end == value.data() + value.size()) maxAge = seconds;
      } else if (key == "domain" && !value.empty()) {
        Text domain = ToLowerCase(value.front() == '.' ? value.substr(1) : value);
        if (!DomainMatches(host, domain)) outsideHost = true;
        cookie.domain = std::move(domain);
        cookie.hostOnly = false;
      } else if (key == "path" && !value.empty() && value.front() == '/') {
        cookie.path = value;
      } else if (key == "secure") {
        cookie.secure = true;
      }
    }
    // A server may not set cookies for a domain it does not belong to.
    if (outsideHost || cookie.domain.empty()) continue;
    if (maxAge)
      cookie.expires = *maxAge <= 0 ? INT64_MIN : now + std::min<std::int64_t>(*maxAge, INT32_MAX);
    cookie.created = ++created_;
    const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& old) {
      return old.name == cookie.name && old.domain == cookie.domain && old.path == cookie.path;
    });
    if (same != cookies_.end()) {
      // The replacement keeps its predecessor's creation number, so its place in HeaderFor's order
      // is unchanged, even though `created_` has already moved on.
      cookie.created = same->created;
      cookies_.erase(same);
    }
    if (cookie.expires <= now) continue;  // an expired cookie only removes its namesake
    // Erasing and re-adding moves a replaced cookie to the back, so the front is the cookie stored
    // or replaced longest ago, whatever its creation number.
    if (cookies_.size() >= kMostCookies) cookies_.erase(cookies_.begin());
    cookies_.push_back(std::move(cookie));
  }
}

Text CookieJar::HeaderFor(std::string_view url, std::int64_t now) const {
  const Text host = UrlHost(url, false);
  const Text path = RequestPath(url);
  const bool secure = UrlScheme(url) == "https";
  std::vector<const Cookie*> chosen;
  for (const Cookie& cookie : cookies_) {
    if (cookie.expires <= now || (cookie.secure && !secure)) continue;
    // A host-only cookie needs the exact host; any other needs the host to be its domain or one
    // under it.
    if (cookie.hostOnly ? host != cookie.domain : !DomainMatches(host, cookie.domain)) continue;
    if (PathMatches(path, cookie.path)) chosen.push_back(&cookie);
  }
  // Longer paths come first, then older creation: a "/a/b" cookie is sent before a "/" cookie.
  std::stable_sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->created < b->created;
  });
  Text header;
  for (const Cookie* cookie : chosen) {
    if (!header.empty()) header += "; ";
    header += cookie->name + "=" + cookie->value;
  }
  return header;
}

}  // namespace keldwick
