// The site key of a result link: as a rule its host without the first label.
#pragma once

#include <string_view>

#include "text/text.h"

namespace keldwick {

// Returns the key by the first, com.cn and host patterns; possibly empty.
Text SiteKey(std::string_view link);

}  // namespace keldwick
