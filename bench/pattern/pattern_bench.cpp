// A Baidu result page through the link pattern and the site key, as a
// collector handles it.
#include <benchmark/benchmark.h>

#include <string>

#include "pattern/pattern_object.h"
#include "pattern/site_key.h"
#include "saved_pages.h"
#include "settings/engine_definition.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

// The classic Baidu link pattern, from its definition.
const std::string& kBaiduLinkPattern = FindEngine(BuiltInEngines(), "baidu")->link;
constexpr int kLinks = 100;
constexpr std::size_t kPageBytes = 200 * 1024;

// A saved Baidu page in GBK, cut so that with kLinks result anchors in the
// form the link pattern expects it comes to about 200 KB. The anchors are
// spread over the page, each in front of a tag, never inside a character.
std::string BuildPage() {
  std::string saved = Utf8ToGbk(test::SavedPageOrExit("baidu-1.html")).Bytes();
  const std::string hosts[] = {"www.site%.com", "bbs.site%.com.cn", "site%.org", "blog.site%.net"};
  std::string links[kLinks];
  std::size_t linkBytes = 0;
  for (int i = 0; i < kLinks; ++i) {
    std::string host = hosts[i % 4];
    host.replace(host.find('%'), 1, std::to_string(i));
    links[i] =
        Utf8ToGbk(
            "<h3 class=\"t\"><a onmousedown=\"return c({'fm':'as','F':'778717EA','F1':'9D73F1E4',"
            "'F2':'4CA6DD6B','F3':'54E5243F','T':'1389852000','y':'FDFD6FBB'})\" href=\"http://" +
            host + "/news/2014/" + std::to_string(i) +
            ".html\" target=\"_blank\"><em>示例</em>新闻标题</a></h3>")
            .Bytes();
    linkBytes += links[i].size();
  }
  const std::size_t keep = kPageBytes > linkBytes ? kPageBytes - linkBytes : 0;
  saved.resize(std::min(saved.size(), saved.rfind('<', keep)));
  std::string page;
  std::size_t copied = 0;
  for (int i = 0; i < kLinks; ++i) {
    const std::size_t at = saved.find('<', saved.size() * static_cast<std::size_t>(i) / kLinks);
    if (at == std::string::npos || at < copied) return {};
    page.append(saved, copied, at - copied);
    page += links[i];
    copied = at;
  }
  page.append(saved, copied);
  return page;
}

void BM_LinkPatternAndSiteKeys(benchmark::State& state) {
  const std::string page = BuildPage();
  for (auto _ : state) {
    PatternObject object;
    object.Create(kBaiduLinkPattern);
    const std::int32_t count = object.Execute(page);
    if (count != kLinks) {
      state.SkipWithError("the page does not hold the expected links");
      break;
    }
    for (std::int32_t i = 1; i <= count; ++i) {
      Text key = SiteKey(object.SubMatch(i, 1));
      benchmark::DoNotOptimize(key);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
  state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_LinkPatternAndSiteKeys)->Unit(benchmark::kMicrosecond);

void BM_LinkPatternOnly(benchmark::State& state) {
  const std::string page = BuildPage();
  for (auto _ : state) {
    PatternObject object;
    object.Create(kBaiduLinkPattern);
    benchmark::DoNotOptimize(object.Execute(page));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_LinkPatternOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace keldwick

BENCHMARK_MAIN();
