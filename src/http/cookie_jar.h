// The cookies one engine sets, kept as a browser keeps them (RFC 6265): a
// cookie replaces the earlier one of the same name, domain and path, goes back
// only to the hosts and paths it was set for, and leaves when it expires.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace keldwick {

class CookieJar {
 public:
  // Takes every Set-Cookie line of `headerText`, the header block of a reply
  // to `url`. `now` is in seconds since 1970, UTC.
  void Store(std::string_view headerText, std::string_view url, std::int64_t now);
  // Returns the value of the Cookie line for a request to `url`: the pairs
  // that apply, longer paths first, joined by "; "; "" when none applies.
  Text HeaderFor(std::string_view url, std::int64_t now) const;

 private:
  struct Cookie {
    Text name;
    Text value;
    Text domain;  // lower case, without a leading "."
    Text path;
    bool hostOnly = true;
    bool secure = false;
    std::int64_t expires = INT64_MAX;
    std::int64_t created = 0;  // order of creation, kept when replaced
  };
  std::vector<Cookie> cookies_;
  std::int64_t created_ = 0;
};

// Returns the time a cookie date names ("Wed, 21 Oct 2015 07:28:00 GMT" and
// the older forms), in seconds since 1970, UTC, or -1 when it names none.
std::int64_t CookieDate(std::string_view text);

}  // namespace keldwick
