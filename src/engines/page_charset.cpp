/*
 * Picks the encoding a result page is read in. Given kAuto, it takes the charset named in the last
 * Content-Type header line, or else the first 4096 bytes of the body, and maps GBK-family names to
 * kGbk and any other name, or none, to kUtf8.
 */
#include "engines/page_charset.h"

#include <cctype>
#include <string>

namespace keldwick {
namespace {

// The charset named after "charset=" in `text`, lower-cased; "" without one.
std::string CharsetIn(std::string_view text) {
  const Text lower = ToLowerCase(text);
  const std::size_t at = lower.find("charset=");
  if (at == std::string::npos) return "";
  std::size_t start = at + 8;
  while (start < lower.size() && (lower[start] == '"' || lower[start] == '\'')) ++start;
  std::size_t end = start;
  // The name ends at the first character that is not alphanumeric, '-' or '_', so "utf-8;" gives
  // "utf-8".
  while (end < lower.size() && (std::isalnum(static_cast<unsigned char>(lower[end])) != 0 ||
                                lower[end] == '-' || lower[end] == '_')) {
    ++end;
  }
  return lower.substr(start, end - start);
}

bool IsGbkCharset(std::string_view charset) {
  return charset == "gbk" || charset == "gb2312" || charset == "gb18030" || charset == "cp936";
}

}  // namespace

TextEncoding PageCharset(std::string_view body, const Text& headers, TextEncoding given) {
  TextEncoding encoding = given;
  if (encoding == TextEncoding::kAuto) {
    std::string charset;
    for (const Text& line : SplitText(headers, Text("\r\n"))) {
      // A later Content-Type line replaces an earlier one's charset.
      if (ToLowerCase(std::string_view(line).substr(0, 13)) == "content-type:") {
        charset = CharsetIn(line);
      }
    }
    if (charset.empty()) charset = CharsetIn(body.substr(0, 4096));
    encoding = IsGbkCharset(charset) ? TextEncoding::kGbk : TextEncoding::kUtf8;
  }
  return encoding;
}

}  // namespace keldwick
