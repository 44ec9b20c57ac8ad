#include "text/json_text.h"

namespace keldwick {

std::optional<std::pair<char32_t, std::size_t>> NextCodePoint(std::string_view text,
                                                              std::size_t at) {
  // `at` must be below text.size(); the lead byte is read unchecked.
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return std::pair<char32_t, std::size_t>{lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;
  // Leads 0xC0 and 0xC1 only start overlong forms and leads above 0xF4 only values past U+10FFFF,
  // so they fall to the rejecting branch along with the continuation bytes 0x80 to 0xBF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0u) != 0x80u) return std::nullopt;
    code = (code << 6) | (next & 0x3Fu);
  }
  // E0 80 80 decodes to 0, below `least` 0x800, and is rejected as overlong; F4 90 80 80 gives
  // 0x110000 and fails the upper bound.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return std::pair<char32_t, std::size_t>{code, length};
}

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto code = NextCodePoint(text, at);
    if (!code) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    const auto [c, length] = *code;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0x2028 || c == 0x2029) {
      out += c == 0x2028 ? "\\u2028" : "\\u2029";  // line breaks to a script reading it
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out + "\"";
}

}  // namespace keldwick
