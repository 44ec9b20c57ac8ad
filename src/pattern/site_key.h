// The site key of a result link: as a rule its host without the first label.
#pragma once

#include <string>
#include <string_view>

namespace keldwick {

// Returns the key of `link` (UTF-8) by the first, com.cn and host patterns;
// possibly empty.
std::string SiteKey(std::string_view link);

namespace detail {
// The same key, always found by the three regular expressions; SiteKey
// matches short ASCII links by hand and must agree with this for every link.
std::string SiteKeyByExpressions(std::string_view link);
}  // namespace detail

}  // namespace keldwick
