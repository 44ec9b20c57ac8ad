// The site key of a result link: as a rule its host without the first label.
#pragma once

#include <string_view>

#include "text/text.h"

namespace keldwick {

// Returns the key by the first, com.cn and host patterns; possibly empty.
Text SiteKey(std::string_view link);

namespace detail {
// The same key, always found by the three regular expressions; SiteKey
// matches short ASCII links by hand and must agree with this for every link.
Text SiteKeyByExpressions(std::string_view link);
}  // namespace detail

}  // namespace keldwick
