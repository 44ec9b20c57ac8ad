/*
 * Decodes the links a page gives, step by step. ApplyDecodeSteps runs a definition's steps in the
 * order listed, each on the output of the one before. The entities step looks up HTML references
 * and turns their characters into link text. The bing-u step decodes the base64 text after "u=a1".
 * A link that a step cannot decode passes on unchanged.
 */
#include "engines/decode_steps.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <utility>

#include "engines/html_entities.h"
#include "http/url.h"
#include "text/codepage.h"
#include "text/text.h"

namespace keldwick {
namespace {

// The longest reference name, "CounterClockwiseContourIntegral", with its "&".
constexpr std::size_t kLongestReference = 32;

// `utf8` as link text: a character GBK has a form for as it is, else its
// UTF-8 bytes percent-encoded, as a browser sends such a character in a URL
// ("?" in its place, as the output file would have it, would start a query).
std::string AsLinkText(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    const auto lead = static_cast<unsigned char>(utf8.front());
    // The length of the character comes from its lead byte: below 0x80 one byte, 0xC0 to 0xDF two,
    // 0xE0 to 0xEF three, else four (0xE4 gives 3).
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view character = utf8.substr(0, length);
    out += FitsGbk(character) ? std::string(character) : PercentEncoded(character);
    utf8.remove_prefix(character.size());
  }
  return out;
}

// Encodes a code point in UTF-8 by its range; 0x4E2D ("#20013") gives E4 B8 AD.
std::string Utf8Of(std::uint32_t code) {
  std::string utf8;
  if (code < 0x80) {
    utf8 += static_cast<char>(code);
  } else if (code < 0x800) {
    utf8 += static_cast<char>(0xC0 | (code >> 6));
    utf8 += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    utf8 += static_cast<char>(0xE0 | (code >> 12));
    utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    utf8 += static_cast<char>(0xF0 | (code >> 18));
    utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    utf8 += static_cast<char>(0x80 | (code & 0x3F));
  }
  return utf8;
}

// The UTF-8 text of a numeric reference's digits ("#20013", "#x4E2D"), or
// nothing when they name no character.
std::optional<std::string> NumericCharacter(std::string_view name) {
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t code = 0;
  for (const char d : digits) {
    const int value = std::isdigit(static_cast<unsigned char>(d)) != 0 ? d - '0'
                      : hex && std::isxdigit(static_cast<unsigned char>(d)) != 0
                          ? (std::tolower(static_cast<unsigned char>(d)) - 'a' + 10)
                          : -1;
    // Once the value passes 0x10FFFF it can never name a character, so the loop stops before more
    // digits can overflow the 32-bit value.
    if (value < 0 || code > 0x10FFFF) return std::nullopt;
    code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t>(value);
  }
  // Zero, values past 0x10FFFF and surrogates name no character, so the reference stays as text.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Utf8Of(code);
}

}  // namespace

namespace detail {

std::string DecodeEntities(std::string_view text) {
  // Text without '&' holds no reference and comes back as a copy.
  if (text.find('&') == std::string_view::npos) return std::string(text);
  // Links were written with these in any letter case long before HTML's
  // table told the cases apart.
  static constexpr std::pair<std::string_view, std::string_view> kAnyCase[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    // No byte of a longer UTF-8 character is '&' or ';'.
    const char c = text[at];
    const std::size_t semicolon = c == '&' ? text.find(';', at) : std::string_view::npos;
    // A '&' with no ';' within the longest name's reach starts no reference, so only the '&' is
    // copied and the scan moves on one byte.
    if (semicolon == std::string_view::npos || semicolon - at > kLongestReference) {
      out += c;
      ++at;
      continue;
    }
    const std::string_view name = text.substr(at + 1, semicolon - at - 1);
    std::optional<std::string> utf8;
    if (const std::optional<std::string_view> named = NamedCharacter(name)) {
      utf8 = std::string(*named);
    } else if (name.size() <= 4) {
      const Text lower = ToLowerCase(name);
      for (const auto& [entity, value] : kAnyCase) {
        if (lower == entity) utf8 = std::string(value);
      }
    }
    // A name that neither table knows is tried as a numeric reference.
    if (!utf8) utf8 = NumericCharacter(name);
    if (utf8) {
      out += AsLinkText(*utf8);
      at = semicolon + 1;
    } else {
      // Only the '&' is copied, so the text after it, which may hold another '&', is still
      // scanned.
      out += c;
      ++at;
    }
  }
  return out;
}

std::string DecodeBingU(std::string_view link) {
  // The five characters "?u=a1" or "&u=a1" are skipped, and the value ends at the next '&'.
  std::size_t at = link.find("?u=a1");
  if (at == std::string_view::npos) at = link.find("&u=a1");
  if (at == std::string_view::npos) return std::string(link);
  std::string_view encoded = link.substr(at + 5);
  encoded = encoded.substr(0, encoded.find('&'));
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : encoded) {
    int value;
    // Both base64 alphabets are taken: '-' and '+' both stand for 62, '_' and '/' for 63.
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '-' || c == '+') {
      value = 62;
    } else if (c == '_' || c == '/') {
      value = 63;
    } else if (c == '=') {
      break;
    } else {
      // Any other character means the value is not base64, so the link stays as it was.
      return std::string(link);
    }
    // Six bits come in per character, and a byte goes out once eight are there: "aHR0" gives 0x68
    // 0x74 0x74, "htt".
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // An empty result, or one holding a NUL byte, is not taken as a link.
  if (out.empty() || out.find('\0') != std::string::npos) return std::string(link);
  return out;
}

}  // namespace detail

std::string ApplyDecodeSteps(std::string link, const std::vector<DecodeStep>& steps,
                             std::string_view pageUrl, bool entitiesDecoded) {
  for (const DecodeStep step : steps) {
    switch (step) {
      case DecodeStep::kEntities:
        // The parser has already decoded a link read by selectors; decoding it again would turn a
        // literal "&amp;" in it into "&".
        if (!entitiesDecoded) link = detail::DecodeEntities(link);
        break;
      case DecodeStep::kAbsolute:
        link = AbsoluteLink(link, pageUrl);
        break;
      case DecodeStep::kBingU:
        link = detail::DecodeBingU(link);
        break;
    }
  }
  return link;
}

}  // namespace keldwick
