#include "http/cookies.h"

#include <optional>

namespace keldwick {
namespace {

constexpr std::string_view kSetCookie = "Set-Cookie: ";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Removes the ";" that the first append leaves in front of the entries.
Text DropLeadingSemicolon(Text text) {
  if (StartsWith(text, ";")) text.erase(0, 1);
  return text;
}

}  // namespace

// Byte-wise, without the character walk: header blocks are split at every
// CR LF whatever bytes stand before it.
TextList SplitHeaderLines(std::string_view text) {
  TextList lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = text.find("\r\n", start);
    if (found == std::string_view::npos) break;
    lines.emplace_back(text.substr(start, found - start));
    start = found + 2;
  }
  if (lines.empty() || start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// The name runs from the byte behind "Set-Cookie: " to the first "=", so the
// second space of a rewritten "Set-Cookie:  a=1" line stays in the name.
Text SetCookieName(std::string_view line) {
  if (FindText(line, "Set-Cookie:", std::nullopt, false) == -1) return {};
  const std::int32_t equals = FindText(line, "=", std::nullopt, false);
  if (equals == -1) return {};
  return MidText(line, 13, equals - 13);
}

Text ValueAfterName(std::string_view text, std::string_view name) {
  const std::int32_t found = FindText(text, name, std::nullopt, false);
  if (found == -1) return {};
  const std::int32_t a = found + TextLength(name) + 1;
  const std::int32_t semicolon = FindText(text, ";", a, false);
  if (semicolon != -1) return MidText(text, a, semicolon - a);
  const std::int32_t lineEnd = FindText(text, "\r\n", a, false);
  if (lineEnd != -1) return MidText(text, a, lineEnd - a);
  return RightText(text, TextLength(text) - a + 1);
}

Text MergeCookiePair(std::string_view pair, std::string_view cookieText) {
  const Text name = LeftText(pair, FindText(pair, "=", std::nullopt, false) - 1);
  const Text nameIs = name + "=";
  const bool present = LeftText(TrimBothEnds(cookieText), TextLength(name) + 1) == nameIs ||
                       FindText(cookieText, ConcatText({"; ", nameIs}), std::nullopt, false) != -1;
  if (!present) return ConcatText({cookieText, "; ", pair});

  const Text old = nameIs + ValueAfterName(cookieText, name);
  Text merged = ReplaceSubtext(cookieText, old, Text(pair), std::nullopt, 1, true);
  if (StartsWith(merged, "; ")) merged.erase(0, 2);
  return DropLeadingSemicolon(TrimBothEnds(merged));
}

Text MergeSetCookies(std::string_view cookieText, std::string_view headerText) {
  Text merged(cookieText);
  for (const Text& line : SplitHeaderLines(headerText)) {
    if (!StartsWith(line, kSetCookie)) continue;
    const Text name = SetCookieName(line);
    merged = MergeCookiePair(ConcatText({name, "=", ValueAfterName(line, name)}), merged);
  }
  return DropLeadingSemicolon(std::move(merged));
}

}  // namespace keldwick
