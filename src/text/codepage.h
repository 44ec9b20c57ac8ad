// GBK <-> UTF-8 conversion that never fails: an invalid or cut GBK sequence
// becomes U+FFFD when decoding, a character without a GBK form becomes "?"
// when encoding, and invalid UTF-8 becomes U+FFFD (then "?") per bad byte.
#pragma once

#include <string>
#include <string_view>

namespace keldwick {

// Decodes GBK (0x80 is the euro sign) to UTF-8.
std::string GbkToUtf8(std::string_view gbk);
// Encodes UTF-8 as GBK.
std::string Utf8ToGbk(std::string_view utf8);

}  // namespace keldwick
