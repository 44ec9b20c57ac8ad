// The classic engines' walks, each over the built-in definition of its name,
// as a job runs them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engines/engine_walk.h"
#include "fake_engines.h"
#include "recording_services.h"
#include "settings/settings.h"

namespace keldwick {
namespace {

using test::FakeEngines;
using test::RecordingServices;

// Copies each found link's URL in the walk's own order, so the comparisons below check order and
// duplicates as well as content.
std::vector<std::string> Utf8Items(const std::vector<FoundLink>& links) {
  std::vector<std::string> urls;
  for (const FoundLink& link : links) urls.push_back(link.url);
  return urls;
}

// A walk for `line` over the definition `name` of `settings`.
EngineWalk Walk(std::string_view name, const std::string& line, const Settings& settings,
                WalkServices& services) {
  // A missing definition fails the test but still returns an empty walk, so the expectations that
  // follow report instead of crashing.
  const EngineDefinition* definition = FindEngine(settings.engineDefinitions, name);
  if (definition == nullptr) {
    ADD_FAILURE() << "no engine " << name;
    return {};
  }
  // The runner reads the settings passed in; the tests pass FakeEngines' HostSettings, and the
  // fake records every target those settings send it.
  WalkEnvironment environment = DefaultWalkEnvironment();
  // The runner is built per call, so nothing it keeps carries from one walk into the next.
  EngineRunner runner(*definition, settings, environment);
  return runner.Walk(line, services);
}

using PageFunction = std::string (*)(const std::vector<std::string>&, bool);

// One classic engine: a trace name, the built-in definition's name, a builder whose bool says
// whether the page carries the next-page marker, the path-and-key and page key around the address,
// page values for pages 1 to 4, and the progress prefix.
struct EngineCase {
  const char* name;
  const char* definition;
  PageFunction page;
  std::string pathAndKey;
  std::string pageKey;
  std::vector<std::string> pageValues;  // pages 1 to 4
  std::string progressPrefix;
};

// Baidu's page value is an offset that grows by 10 from 0, while Sogou and Yahoo count pages from
// 1.
const std::vector<EngineCase>& EngineCases() {
  static const std::vector<EngineCase> cases = {
      {"Baidu",
       "baidu",
       test::BaiduPage,
       "/s?wd=",
       "&pn=",
       {"0", "10", "20", "30"},
       "当前分析百度数据中："},
      {"Sogou",
       "sogou",
       test::SogouPage,
       "/web?query=",
       "&page=",
       {"1", "2", "3", "4"},
       "当前分析搜狗数据中："},
      {"Yahoo",
       "yahoo",
       test::YahooPage,
       "/s?q=",
       "&page=",
       {"1", "2", "3", "4"},
       "当前分析雅虎数据中："},
  };
  return cases;
}

// Kept: the address stands outside the link's own host.
const std::string kLinkA = "http://bbs.example.net/viewthread.php?tid=1&url=www.example.com";
const std::string kLinkChinese = "http://bbs.example.net/帖子/1.html?来源=www.example.com";
const std::string kLinkC = "http://blog.sina.com.cn/s/blog_1.html?from=www.example.com";
const std::string kLinkD = "http://t.cn/x?u=www.example.com";
// Dropped: the address is only the link's own host.
const std::string kOwnSite = "http://www.example.com/about.html";

TEST(ClassicWalks, WalkPagesUntilOneLacksTheMarker) {
  for (const EngineCase& engine : EngineCases()) {
    SCOPED_TRACE(engine.name);
    const std::string line = "www.example.com";
    FakeEngines engines;
    auto target = [&](int page) {
      return engine.pathAndKey + line + engine.pageKey + engine.pageValues[page - 1];
    };
    // Page 1 repeats kLinkA and holds kOwnSite, yet kLinkA is expected once and kOwnSite not at
    // all; page 2's kLinkA is dropped too, because it was already found.
    engines.Serve(target(1), engine.page({kLinkA, kOwnSite, kLinkChinese, kLinkA}, true));
    engines.Serve(target(2), engine.page({kLinkC, kLinkA}, true));
    // Page 3 lacks the marker, so page 4 is served but never asked for.
    engines.Serve(target(3), engine.page({kLinkD}, false));
    engines.Serve(target(4), engine.page({"http://late.example.net/?u=www.example.com"}, true));
    const Settings settings = engines.HostSettings();
    RecordingServices services;
    std::vector<std::size_t> requestsBeforePause;
    // Records the request count at each pause: {0, 1, 2} means a pause comes before each of the
    // three requests, the first included.
    services.onPause = [&](int) { requestsBeforePause.push_back(engines.Targets().size()); };

    const EngineWalk walk = Walk(engine.definition, line, settings, services);

    EXPECT_EQ(engines.Targets(), (std::vector<std::string>{target(1), target(2), target(3)}));
    EXPECT_EQ(Utf8Items(walk.links),
              (std::vector<std::string>{kLinkA, kLinkChinese, kLinkC, kLinkD}));
    // Each page reports one progress line: prefix, address, a space and the page number, then this
    // suffix.
    const std::string suffix = " 请耐心等待几分钟，完成后数据保存在so.txt";
    EXPECT_EQ(services.progress,
              (std::vector<std::string>{engine.progressPrefix + line + " 1" + suffix,
                                        engine.progressPrefix + line + " 2" + suffix,
                                        engine.progressPrefix + line + " 3" + suffix}));
    // The first pause comes with no request made yet, so there is one pause per page and none
    // after the last.
    EXPECT_EQ(requestsBeforePause, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(walk.failedRequests, 0);
  }
}

// A dropped connection and a 404 both end the walk at page 2 and count as one failed request; page
// 3 is served, but no one asks for it.
TEST(ClassicWalks, EmptyReplyEndsTheWalkAndIsCounted) {
  struct Case {
    const char* name;
    bool reset;  // otherwise the 404 of an unknown target
  };
  for (const Case& c : {Case{"reset", true}, Case{"404", false}}) {
    SCOPED_TRACE(c.name);
    FakeEngines engines;
    engines.Serve("/s?wd=example.com&pn=0", test::BaiduPage({kLinkA}, true));
    if (c.reset) engines.Reset("/s?wd=example.com&pn=10");
    engines.Serve("/s?wd=example.com&pn=20", test::BaiduPage({kLinkC}, false));
    const Settings settings = engines.HostSettings();
    RecordingServices services;

    const EngineWalk walk = Walk("baidu", "example.com", settings, services);

    EXPECT_EQ(engines.Targets(),
              (std::vector<std::string>{"/s?wd=example.com&pn=0", "/s?wd=example.com&pn=10"}));
    EXPECT_EQ(Utf8Items(walk.links), std::vector<std::string>{kLinkA});
    EXPECT_EQ(walk.failedRequests, 1);
  }
}

// The classic filter is run with the address as typed. The match is case-sensitive ("Example.com"
// drops a link holding "example.com"), and an empty link is never kept, even for an empty address.
TEST(ClassicWalks, FilterKeepsLinksNamingTheAddressOutsideTheirHost) {
  struct Case {
    std::string line;
    std::string link;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"www.example.com", "http://bbs.example.net/viewthread.php?tid=1&url=www.example.com", true},
      {"www.example.com", "http://www.example.com/about.html", false},
      {"www.example.com", "http://blog.example.com/post/1.html", false},
      {"www.example.com", "http://www.example.org/links/example.com.html", false},
      {"example.com", "http://www.example.org/links/example.com.html", true},
      {"Example.com", "http://www.example.org/?u=example.com", false},
      {"example.com.cn", "http://example.com.cn/news.html", true},
      {"", "http://www.example.com/", true},
      {"www", "http://www.example.com/", true},
      {"", "", false},
      {"www", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line '" + c.line + "', link '" + c.link + "'");
    FakeEngines engines;
    // The address goes into the target unchanged, even when empty.
    const std::string target = "/s?wd=" + c.line + "&pn=0";
    engines.Serve(target, test::BaiduPage({c.link}, false));
    const Settings settings = engines.HostSettings();
    RecordingServices services;

    const EngineWalk walk = Walk("baidu", c.line, settings, services);

    // The page lacks the next marker, so exactly one request is made whatever the filter decides.
    EXPECT_EQ(engines.Targets(), std::vector<std::string>{target});
    EXPECT_EQ(Utf8Items(walk.links),
              c.kept ? std::vector<std::string>{c.link} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace keldwick
