#include "pattern/site_key.h"

#include <optional>

#include "pattern/pattern_object.h"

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

}  // namespace

Text SiteKey(std::string_view link) {
  PatternObject expression;
  Text key = FirstCapture(expression, kFirstPattern, link);
  // "com.cn" alone is a second-level suffix, not a site: look one label further.
  if (TextEquals(key, "com.cn")) {
    key = FirstCapture(expression, kComCnPattern, link);
  } else if (key.empty()) {
    key = FirstCapture(expression, kHostPattern, link);
  }
  return key;
}

}  // namespace keldwick
