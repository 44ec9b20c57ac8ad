#include "pattern/site_key.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "pattern/pattern_object.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

constexpr std::string_view kFirstPattern = R"(\.(.+?\.\w+?)/)";
constexpr std::string_view kComCnPattern = R"(\.(.+?\.\w+?\.\w+?)/)";
constexpr std::string_view kHostPattern = R"(http://(.+?\.\w+?)/)";

// Group 1 of the first match of `pattern` in `link`, or the empty text.
// Only the first match counts, so the search stops there (global matching
// off); the first match is the same either way.
Text FirstCapture(PatternObject& expression, std::string_view pattern, std::string_view link) {
  expression.Create(pattern, std::nullopt, std::nullopt, false);
  expression.Execute(link);
  return expression.SubMatch(1, 1);
}

// Links up to this length that are plain ASCII are matched by hand. ASCII is
// the same in GBK and UTF-8, so no conversion is needed, and the bound keeps
// the expressions' backtracking (about 2n^2 steps at worst) far below the
// match limit, so they never give up on a link the hand matching answers.
constexpr std::size_t kHandMatchedLength = 1024;
constexpr std::size_t kNone = std::string_view::npos;

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Eight bytes per step and no early exit: links are short, and a test per
// byte cost as much as the matching.
bool IsPlainAscii(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    any |= word;
  }
  for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
  return (any & kHighBits) == 0;
}

// Where "\w+?" followed by `next` ends after the dot at `dot`: a lazy run of
// word bytes can only stop where the run itself ends, as `next` is no word
// byte; kNone when the run is empty or `next` does not follow it.
std::size_t WordRunThen(std::string_view s, std::size_t dot, char next) {
  std::size_t end = dot + 1;
  while (end < s.size() && IsWordByte(s[end])) ++end;
  if (end == dot + 1 || end >= s.size() || s[end] != next) return kNone;
  return end;
}

// Where the group "(.+?\.\w+?)" (with `labels` 1) or "(.+?\.\w+?\.\w+?)"
// (with `labels` 2) that starts at `from` ends, a "/" following it; kNone
// when it does not match there. ".+?" takes the fewest bytes, at least one
// and no line feed, so the first dot that lets the rest match decides.
std::size_t LazyGroupEnd(std::string_view s, std::size_t from, int labels) {
  for (std::size_t dot = from + 1; dot < s.size(); ++dot) {
    if (s[dot - 1] == '\n') return kNone;
    if (s[dot] != '.') continue;
    std::size_t end = WordRunThen(s, dot, labels == 1 ? '/' : '.');
    if (end != kNone && labels == 2) end = WordRunThen(s, end, '/');
    if (end != kNone) return end;
  }
  return kNone;
}

// Group 1 of the first pattern (`labels` 1) or the com.cn pattern (`labels`
// 2): the leftmost dot from which the group matches.
Text DotGroup(std::string_view s, int labels) {
  for (std::size_t dot = s.find('.'); dot != kNone; dot = s.find('.', dot + 1)) {
    const std::size_t end = LazyGroupEnd(s, dot + 1, labels);
    if (end != kNone) return Text(s.substr(dot + 1, end - dot - 1));
  }
  return {};
}

// Whether "http" begins at `at`, without regard to case.
bool IsHttpAt(std::string_view s, std::size_t at) {
  constexpr std::string_view kHttp = "http";
  for (std::size_t i = 0; i < kHttp.size(); ++i) {
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kHttp[i]) return false;
  }
  return true;
}

// Group 1 of the host pattern, "http://" matched without regard to case.
// Only places where "://" follows four bytes can hold it, found in order.
Text HostGroup(std::string_view s) {
  constexpr std::size_t kSchemeLength = 4;
  for (std::size_t colon = s.find("://", kSchemeLength); colon != kNone;
       colon = s.find("://", colon + 1)) {
    if (!IsHttpAt(s, colon - kSchemeLength)) continue;
    const std::size_t from = colon + 3;
    const std::size_t end = LazyGroupEnd(s, from, 1);
    if (end != kNone) return Text(s.substr(from, end - from));
  }
  return {};
}

Text SiteKeyByHand(std::string_view link) {
  Text key = DotGroup(link, 1);
  if (TextEquals(key, "com.cn")) {
    key = DotGroup(link, 2);
  } else if (key.empty()) {
    key = HostGroup(link);
  }
  return key;
}

}  // namespace

std::string SiteKey(std::string_view link) {
  // Links of result pages are short ASCII: a per-link regular expression
  // with its code-page round trips cost more than the rest of a page.
  if (link.size() <= kHandMatchedLength && IsPlainAscii(link)) return SiteKeyByHand(link);
  return detail::SiteKeyByExpressions(link);
}

namespace detail {

std::string SiteKeyByExpressions(std::string_view link) {
  // The pattern object matches GBK text; links that come this way are few.
  const GbkText gbk = Utf8ToGbk(link);
  PatternObject expression;
  Text key = FirstCapture(expression, kFirstPattern, gbk.Bytes());
  // "com.cn" alone is a second-level suffix, not a site: look one label further.
  if (TextEquals(key, "com.cn")) {
    key = FirstCapture(expression, kComCnPattern, gbk.Bytes());
  } else if (key.empty()) {
    key = FirstCapture(expression, kHostPattern, gbk.Bytes());
  }
  return GbkToUtf8(key);
}

}  // namespace detail
}  // namespace keldwick
