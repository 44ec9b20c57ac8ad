// Which encoding a result page is read in, when its definition leaves it to
// the page.
#pragma once

#include <string_view>

#include "settings/engine_definition.h"
#include "text/text.h"

namespace keldwick {

// Returns `given` unless it is kAuto; then the charset that the reply
// header's Content-Type, or else the first 4 KiB of the page, names: GBK for
// gbk, gb2312, gb18030 and cp936, UTF-8 for any other or none.
TextEncoding PageCharset(std::string_view body, const Text& headers, TextEncoding given);

}  // namespace keldwick
