// Turning a UTF-8 page body into GBK page text.
#pragma once

#include <string_view>

#include "text/text.h"

namespace keldwick {

// Returns `body` decoded as UTF-8 and encoded as GBK, ending before the
// first U+0000.
Text Utf8ToAnsi(std::string_view body);

}  // namespace keldwick
