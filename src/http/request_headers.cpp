#include "http/request_headers.h"

#include <algorithm>
#include <cstring>

#include "http/cookies.h"

namespace keldwick {
namespace {

constexpr std::string_view kAcceptLine =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*\r\n";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool Lacks(std::string_view headers, std::string_view name) {
  return FindText(headers, name, 1, true) == -1;
}

// The caller's text, line by line, made safe; CR LF stays the line end.
Text SafeLines(std::string_view headerText) {
  if (headerText.empty()) return {};
  Text out;
  const TextList lines = SplitHeaderLines(headerText);
  for (const Text& line : lines) {
    // A line that starts with a space would continue the line before.
    const Text safe = HeaderSafe(line);
    const std::size_t start = std::min(safe.find_first_not_of(' '), safe.size());
    if (start < safe.size()) out += ConcatText({std::string_view(safe).substr(start), "\r\n"});
  }
  // A last line without CR LF stays without it, as the caller wrote it.
  if (!headerText.ends_with("\r\n") && !out.empty()) out.resize(out.size() - 2);
  return out;
}

}  // namespace

Text HeaderSafe(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (const char ch : text) {
    out += IsControl(static_cast<unsigned char>(ch)) ? ' ' : ch;
  }
  return out;
}

Text EncodeTarget(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"#<>\\^`{|}", c) != nullptr) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

TextList RequestHeaderLines(const HeaderInputs& in) {
  Text headers = SafeLines(in.headerText);
  if (Lacks(headers, "Accept: ")) headers += kAcceptLine;
  if (Lacks(headers, "Referer: "))
    headers += ConcatText({"Referer: ", EncodeTarget(in.url), "\r\n"});
  if (Lacks(headers, "Accept-Language: ")) headers += "Accept-Language: zh-cn\r\n";
  const Text cookies = HeaderSafe(in.cookieText);
  if (!cookies.empty()) headers += ConcatText({"Cookie: ", cookies, "\r\n"});
  if (in.post && !in.postData.empty()) {
    if (Lacks(headers, "Content-Type: ")) {
      headers += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    headers += ConcatText({"Content-Length: ", IntegerToText(TextLength(in.postData)), "\r\n"});
  }
  TextList lines;
  for (Text& line : SplitHeaderLines(headers)) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace keldwick
