// The tool's patterns over arbitrary page text and SiteKey over arbitrary
// links. The link patterns are a fixed prefix and a lazy capture up to the
// next quote, so a plain scan of the decoded page finds the same links in the
// same order; "$&" replaces every match by itself; a copy keeps its matches;
// a non-empty site key is a piece of its link holding a dot.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "pattern/pattern_object.h"
#include "pattern/site_key.h"
#include "text/codepage.h"

namespace keldwick::fuzz {
namespace {

struct LinkPattern {
  std::string_view pattern;
  std::string_view prefix;  // what the pattern matches before its capture
};

constexpr LinkPattern kBaidu{R"re(\}\)" href="(.*?)")re", R"re(})" href=")re"};
constexpr LinkPattern kSogou{R"re(<a name="dttl" target="_blank" href="(.*?)")re",
                             R"re(<a name="dttl" target="_blank" href=")re"};

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool PrefixAt(std::string_view s, std::size_t at, std::string_view prefix) {
  if (s.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Fold(s[at + i]) != Fold(prefix[i])) return false;
  }
  return true;
}

// The captures, left to right, of `prefix` followed by the shortest run
// without a line feed up to a quote; each search goes on behind the quote.
std::vector<std::string> ScanLinks(std::string_view utf8, std::string_view prefix) {
  std::vector<std::string> links;
  for (std::size_t at = 0; at < utf8.size(); ++at) {
    if (!PrefixAt(utf8, at, prefix)) continue;
    const std::size_t begin = at + prefix.size();
    const std::size_t end = utf8.find_first_of("\"\n", begin);
    if (end == std::string_view::npos || utf8[end] != '"') continue;
    links.emplace_back(utf8.substr(begin, end - begin));
    at = end;  // the loop steps past the quote
  }
  return links;
}

void CheckLinks(const LinkPattern& link, std::string_view page, std::string_view replacement) {
  PatternObject expression;
  FUZZ_CHECK(expression.Create(link.pattern));
  FUZZ_CHECK(expression.GetPattern() == link.pattern);
  const std::int32_t count = expression.Execute(page);
  FUZZ_CHECK(expression.MatchCount() == count);
  FUZZ_CHECK(expression.SubMatchCount() == (count > 0 ? 1 : 0));

  const std::vector<std::string> expected = ScanLinks(GbkToUtf8(page), link.prefix);
  FUZZ_CHECK(count == static_cast<std::int32_t>(expected.size()));
  for (std::int32_t i = 1; i <= count; ++i) {
    const Text captured = expression.SubMatch(i, 1);
    FUZZ_CHECK(captured == Utf8ToGbk(expected[static_cast<std::size_t>(i) - 1]).Bytes());
    const Text whole = expression.MatchText(i);
    FUZZ_CHECK(whole.size() == link.prefix.size() + captured.size() + 1);
    FUZZ_CHECK(whole.substr(link.prefix.size(), captured.size()) == captured);
    FUZZ_CHECK(expression.SubMatch(i, 2).empty());
  }
  FUZZ_CHECK(expression.SubMatch(count + 1, 1).empty());
  FUZZ_CHECK(expression.MatchText(0).empty());

  // Every match replaced by itself leaves the page as its conversion makes it.
  FUZZ_CHECK(expression.Replace(page, "$&") == Utf8ToGbk(GbkToUtf8(page)).Bytes());
  expression.Replace(page, replacement);

  PatternObject copy = PatternObject::Copy(expression);
  const Text first = expression.SubMatch(1, 1);
  expression.Dispose();
  FUZZ_CHECK(expression.Execute(page) == 0);
  FUZZ_CHECK(copy.MatchCount() == count && copy.SubMatch(1, 1) == first);
}

void CheckSiteKey(std::string_view link) {
  const Text key = SiteKey(link);
  if (key.empty()) return;
  FUZZ_CHECK(key.find('.') != Text::npos);
  // A link that GBK holds as it is holds its key as it is.
  if (FitsGbk(link)) FUZZ_CHECK(link.find(key) != std::string_view::npos);
}

}  // namespace
}  // namespace keldwick::fuzz

// Layout: a byte choosing the link pattern (bit 0), a replacement text ended
// by a zero byte, then the page text up to the next zero byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldwick::fuzz;
  FuzzInput in(data, size);
  const std::uint8_t choice = in.Byte();
  const std::string_view replacement = in.Part();
  const std::string_view page = in.Part();
  CheckLinks(choice & 1 ? kSogou : kBaidu, page, replacement);
  CheckSiteKey(page);
  return 0;
}
