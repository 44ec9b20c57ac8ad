/*
 * Collects links for one address line from one of three search engines, all through Collect. The
 * engines differ only by the entries of kMembers. Collect fetches result page 1, 2, ... and runs
 * each page's text through the link pattern. KeepMatchingLinks adds to the list each link that
 * holds the needle once its site key is removed. The walk goes on while the last page held the
 * engine's next-page marker. GbkTexts converts the UTF-8 captions and markers to GBK once and
 * keeps them for every later call.
 */
#include "collect/collectors.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "http/timed_request.h"
#include "pattern/pattern_object.h"
#include "pattern/site_key.h"
#include "pattern/utf8_page.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

// What tells the three engines apart. Texts with Chinese in them are written
// here in UTF-8 and turned into GBK once (see GbkTexts), because page texts
// and captions are GBK.
struct EngineMember {
  // Pointer to the Settings member that holds this engine's search host, read through
  // `context.settings.*host`.
  Text Settings::*host;
  std::string_view progressPrefix;  // UTF-8
  std::string_view pathAndKey;
  std::string_view pageKey;
  // The value after pageKey for page n. Baidu's value is an offset: page 1 gives 0 and page 3
  // gives 20, while the others use n itself.
  Text (*pageValue)(std::int32_t n);
  std::string_view marker;  // UTF-8
  std::string_view linkPattern;
  Text (*pageText)(std::string_view body);
};

Text BaiduPageValue(std::int32_t n) { return RealToText(static_cast<double>(n) * 10 - 10); }
Text PageNumber(std::int32_t n) { return IntegerToText(n); }

constexpr std::string_view kBaiduLinkPattern = R"re(\}\)" href="(.*?)")re";
constexpr std::string_view kSogouLinkPattern = R"re(<a name="dttl" target="_blank" href="(.*?)")re";

// Indexes kMembers and GbkTexts, so this order must match the order of kMembers' entries.
enum Engine : std::size_t { kBaidu, kSogou, kYahoo };

constexpr std::array<EngineMember, 3> kMembers = {{
    {&Settings::baiduSearchHost, "当前分析百度数据中：", "/s?wd=", "&pn=", BaiduPageValue,
     R"(class="n">下一页)", kBaiduLinkPattern, BytesToText},
    {&Settings::sogouSearchHost, "当前分析搜狗数据中：", "/web?query=", "&page=", PageNumber,
     R"(class="np">下一页)", kSogouLinkPattern, BytesToText},
    {&Settings::yahooSearchHost, "当前分析雅虎数据中：", "/s?q=", "&page=", PageNumber,
     R"(class="next">下一页)", kBaiduLinkPattern, Utf8ToAnsi},
}};

struct GbkMember {
  Text progressPrefix;
  Text marker;
};

// The function-local static is built on first use, and C++ makes that initialisation happen once
// even with several threads.
const GbkMember& GbkTexts(Engine engine) {
  static const std::array<GbkMember, 3> texts = [] {
    std::array<GbkMember, 3> result;
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      result[i] = {Utf8ToGbk(kMembers[i].progressPrefix), Utf8ToGbk(kMembers[i].marker)};
    }
    return result;
  }();
  return texts[engine];
}

const Text& ProgressSuffix() {
  static const Text suffix = Utf8ToGbk(" 请耐心等待几分钟，完成后数据保存在so.txt");
  return suffix;
}

void Collect(Engine engine, const Text& line, ResultList& list, CollectorContext& context) {
  const EngineMember& member = kMembers[engine];
  const GbkMember& gbk = GbkTexts(engine);
  // The list starts empty on each call, so it holds only this engine's links for this line.
  list.Clear();
  // The filter needle is derived from the line through ReplaceSubtext on "www". The request URL
  // below still uses the unchanged line.
  const Text needle = ReplaceSubtext(line, "www", std::nullopt, std::nullopt, std::nullopt, true);
  const Text& host = context.settings.*member.host;
  PatternObject pattern;
  // The page text starts as the marker, so the first page is always fetched;
  // every later test looks at the page fetched just before.
  Text pageText = gbk.marker;
  std::int32_t n = 0;
  while (FindText(pageText, gbk.marker, std::nullopt, false) != -1) {
    ++n;
    // Gives the job a chance to pause or stop before each page request.
    context.services.PausePoint();
    context.services.ShowProgress(
        ConcatText({gbk.progressPrefix, line, " ", IntegerToText(n), ProgressSuffix()}));
    const Text url =
        ConcatText({"http://", host, member.pathAndKey, line, member.pageKey, member.pageValue(n)});
    Text replyHeaders;
    RequestOptions options;
    options.verb = "GET";
    options.timeoutSeconds = 90;
    options.replyHeadersOut = &replyHeaders;
    const Bytes body = TimedRequest(url, options);
    // A reply with an empty body counts as a failed request.
    if (body.empty()) ++context.failedRequests;
    pageText = member.pageText(body);
    // The pattern is created again for every page and disposed of once, after the loop.
    pattern.Create(member.linkPattern);
    KeepMatchingLinks(pattern, pattern.Execute(pageText), needle, list);
  }
  pattern.Dispose();
}

}  // namespace

void KeepMatchingLinks(const PatternObject& pattern, std::int32_t matches, const Text& needle,
                       ResultList& list) {
  // Matches are numbered from 1, and submatch 1 is the pattern's first capture group, the href
  // value.
  for (std::int32_t i = 1; i <= matches; ++i) {
    const Text link = pattern.SubMatch(i, 1);
    const Text key = SiteKey(link);
    // The site key is removed before searching, so a needle that appears only inside the key does
    // not keep the link. AddIfAbsent skips links already in the list.
    const Text rest =
        key.empty() ? link
                    : ReplaceSubtext(link, key, std::nullopt, std::nullopt, std::nullopt, true);
    if (FindText(rest, needle, std::nullopt, false) != -1) AddIfAbsent(link, list);
  }
}

void BaiduCollector(const Text& line, ResultList& list, CollectorContext& context) {
  Collect(kBaidu, line, list, context);
}

void SogouCollector(const Text& line, ResultList& list, CollectorContext& context) {
  Collect(kSogou, line, list, context);
}

void YahooCollector(const Text& line, ResultList& list, CollectorContext& context) {
  Collect(kYahoo, line, list, context);
}

}  // namespace keldwick
