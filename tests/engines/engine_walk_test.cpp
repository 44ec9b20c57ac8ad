/*
 * Tests EngineRunner's walks over definitions, built-in or hand-made, against a FakeWeb
 * environment that serves replies and logs each request, sleep and clock step. A walk fetches
 * numbered pages, takes result links by pattern or selector, and resolves the links matching a
 * definition's resolve pattern through redirects or meta refresh. It keeps links that name the
 * address, then ends on a missing next marker, a block, a page limit, a repeated or unread page, a
 * failure or a stop. WalkOnce builds a fresh runner each time, so tests that need the runner's
 * memory across walks, such as its redirect cache or the time of its last request, build one
 * runner and call Walk twice.
 */
#include "engines/engine_walk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engines/decode_steps.h"
#include "engines/page_reading.h"
#include "fake_web.h"
#include "recording_services.h"
#include "settings/settings.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

using test::FakeReply;
using test::FakeWeb;
using test::Fixture;
using test::RecordingServices;

// Returns a copy so a test can change maxPages or resolve without touching the built-in list; an
// unknown name throws, so a misspelt engine fails the test.
EngineDefinition BuiltIn(const std::string& name) {
  const EngineDefinition* engine = FindEngine(BuiltInEngines(), name);
  if (engine == nullptr) throw std::runtime_error("no built-in engine " + name);
  return *engine;
}

std::vector<std::string> Utf8Links(const EngineWalk& walk) {
  std::vector<std::string> links;
  for (const FoundLink& link : walk.links) links.push_back(link.url);
  return links;
}

// The page number each link was found on, in walk order.
std::vector<std::int32_t> Pages(const EngineWalk& walk) {
  std::vector<std::int32_t> pages;
  for (const FoundLink& link : walk.links) pages.push_back(link.page);
  return pages;
}

std::vector<std::string> Titles(const EngineWalk& walk) {
  std::vector<std::string> titles;
  for (const FoundLink& link : walk.links) titles.push_back(link.title);
  return titles;
}

// Settings default to empty; the caller's settings object outlives the call, which the runner
// needs because it keeps a reference.
EngineWalk WalkOnce(const EngineDefinition& engine, FakeWeb& web, const std::string& line,
                    const Settings& settings = {}) {
  WalkEnvironment environment = web.Environment();
  EngineRunner runner(engine, settings, environment);
  RecordingServices services;
  return runner.Walk(line, services);
}

// The keep rule as the README describes it, with its examples: the address
// "example.com" (its needle: the address without "www") against the link once
// its site key is taken out.
TEST(EngineWalk, KeepRuleOfTheReadme) {
  // Each case checks one README example against LinkPassesFilter with the needle "example.com",
  // kept or dropped as the README lists it.
  const struct {
    const char* link;
    bool kept;
  } cases[] = {
      {"http://bbs.forum.test/thread?site=example.com", true},
      {"http://www.example.com/page.html", false},
      {"http://www.example.com", true},
      {"http://example.com:8080/", true},
      {"http://other.test/?u=example.com/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinkPassesFilter(c.link, "example.com"), c.kept) << c.link;
  }
  // A needle of Chinese characters is found after other Chinese ones, and
  // the site key is taken out of a link that is not ASCII.
  EXPECT_TRUE(LinkPassesFilter("http://bbs.forum.test/帖子?站=例子.中国", "例子.中国"));
  // Dropped: the needle "例子.com" appears only inside the link's host, which is taken out before
  // the search.
  EXPECT_FALSE(LinkPassesFilter("http://bbs.例子.com/帖子", "例子.com"));
  // An empty needle is in every link but the empty one.
  EXPECT_TRUE(LinkPassesFilter("http://bbs.forum.test/x", ""));
  EXPECT_FALSE(LinkPassesFilter("", ""));
}

TEST(EngineDefinitions, BuiltInsAreValid) {
  // Seven definitions: the three classic ones (baidu, sogou, yahoo) and four current ones. Each
  // must load with no problems.
  ASSERT_EQ(BuiltInEngines().size(), 7u);
  for (const EngineDefinition& engine : BuiltInEngines()) {
    EXPECT_EQ(engine.problems, std::vector<std::string>{}) << engine.name;
    EXPECT_EQ(engine.origin, "built-in");
  }
}

// Each current definition on a page in the shape its engine serves today:
// only result links are taken, redirects resolved, the rest filtered as
// for the classic engines, and the next-page marker seen.
TEST(CurrentDefinitions, ReadTheirFixtures) {
  // "more" maps each redirect URL to the fake's answer, a 302 with a Location or a 200 page, and
  // "resolved" lists those URLs in the order the walk must ask them.
  struct Case {
    std::string engine;
    std::string page1Url;
    std::string fixture;
    std::map<std::string, FakeReply> more;  // resolve answers
    std::vector<std::string> links;
    std::vector<std::string> resolved;  // redirect URLs asked, in order
  };
  const std::string address = "www.example.com";
  // In the first case, OwnSite resolves to the address's own site and is dropped after resolving;
  // it is still asked for, so it appears in "resolved" but not in "links".
  const std::vector<Case> cases = {
      {"baidu-current",
       "https://www.baidu.com/s?wd=www.example.com&pn=0",
       "baidu-2019.html",
       {{"http://www.baidu.com/link?url=AbC1",
         {302, "", "http://bbs.example.net/viewthread.php?tid=1&url=www.example.com"}},
        {"http://www.baidu.com/link?url=OwnSite", {302, "", "http://www.example.com/about.html"}},
        {"http://www.baidu.com/link?url=XyZ2",
         {302, "", "http://blog.example.org/?from=www.example.com"}}},
       {"http://bbs.example.net/viewthread.php?tid=1&url=www.example.com",
        "http://blog.example.org/?from=www.example.com"},
       {"http://www.baidu.com/link?url=AbC1", "http://www.baidu.com/link?url=OwnSite",
        "http://www.baidu.com/link?url=XyZ2"}},
      {"baidu-current",
       "https://www.baidu.com/s?wd=www.example.com&pn=0",
       "baidu-2025.html",
       {},
       {"http://bbs.example.net/thread-9.html?ref=www.example.com",
        "http://blog.example.org/p/1?site=www.example.com&x=1"},
       {}},
      {"sogou-current",
       "https://www.sogou.com/web?query=www.example.com&page=1&ie=utf8",
       "sogou.html",
       {{"https://www.sogou.com/link?url=hedJjaC291M", {200, Fixture("sogou-link.html")}},
        {"https://www.sogou.com/link?url=DDJzjYXk",
         {302, "", "http://blog.example.org/b?from=www.example.com"}}},
       {"http://bbs.example.net/t/1.html?u=www.example.com",
        "http://blog.example.org/b?from=www.example.com",
        "http://wiki.example.net/w?ref=www.example.com"},
       {"https://www.sogou.com/link?url=hedJjaC291M", "https://www.sogou.com/link?url=DDJzjYXk"}},
      {"so360",
       "https://www.so.com/s?q=www.example.com&pn=1",
       "so360.html",
       {},
       {"http://bbs.example.net/forum/1?site=www.example.com",
        "http://old.example.org/?u=www.example.com",
        "http://direct.example.net/x?u=www.example.com"},
       {}},
      {"bing-cn",
       "https://cn.bing.com/search?q=www.example.com&first=1&FORM=PERE",
       "bing.html",
       {},
       {"http://bbs.example.net/viewthread.php?tid=7&url=www.example.com",
        "https://blog.example.org/文章/2?from=www.example.com",
        "http://plain.example.net/?u=www.example.com"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine + " " + c.fixture);
    EngineDefinition engine = BuiltIn(c.engine);
    // One page only, so the requests are exactly page 1 followed by its resolves, with no page 2
    // after them.
    engine.maxPages = 1;
    FakeWeb web;
    web.ServePage(c.page1Url, Fixture(c.fixture));
    for (const auto& [url, reply] : c.more) web.Serve(url, reply);

    const EngineWalk walk = WalkOnce(engine, web, address);

    EXPECT_EQ(Utf8Links(walk), c.links);
    std::vector<std::string> urls = {c.page1Url};
    // Resolves follow page 1 in the request log; a fixture with no redirects expects page 1 alone.
    urls.insert(urls.end(), c.resolved.begin(), c.resolved.end());
    EXPECT_EQ(web.Urls(), urls);
    EXPECT_EQ(walk.blockedPage, 0);
    EXPECT_EQ(walk.failedRequests, 0);
  }
}

// Each fixture's next marker must lead to page 2. Its URL shows how the page number maps per
// engine: Baidu offsets by 10, so360 counts 1 and 2, and Bing's first is 11 after 1.
TEST(CurrentDefinitions, NextPageMarkersOfEachShape) {
  struct Case {
    std::string engine;
    std::string fixture;
    std::string page2Url;
  };
  const std::vector<Case> cases = {
      {"baidu-current", "baidu-2019.html", "https://www.baidu.com/s?wd=example.com&pn=10"},
      {"baidu-current", "baidu-2025.html", "https://www.baidu.com/s?wd=example.com&pn=10"},
      {"sogou-current", "sogou.html", "https://www.sogou.com/web?query=example.com&page=2&ie=utf8"},
      {"so360", "so360.html", "https://www.so.com/s?q=example.com&pn=2"},
      {"bing-cn", "bing.html", "https://cn.bing.com/search?q=example.com&first=11&FORM=PERE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine + " " + c.fixture);
    EngineDefinition engine = BuiltIn(c.engine);
    // Clearing resolve keeps redirect requests out of the log, so the second URL logged is page 2.
    engine.resolve.clear();
    engine.maxPages = 2;
    FakeWeb web;
    WalkEnvironment environment = web.Environment();
    const Settings settings;
    EngineRunner runner(engine, settings, environment);
    // Asks the runner for page 1's URL so the fixture sits exactly where the walk will ask.
    web.ServePage(runner.PageUrl("example.com", 1), Fixture(c.fixture));
    RecordingServices services;

    runner.Walk("example.com", services);

    ASSERT_EQ(web.Urls().size(), 2u);
    EXPECT_EQ(web.Urls()[1], c.page2Url);
  }
}

// A block on page 2, either a 302 to the captcha or a verification page served with 200, records
// page 2 and its evidence: the Location for the redirect, the page's URL for the page. Page 1's
// link stays, and no page 3 is asked.
TEST(EngineWalk, BlockByRedirectOrPageKeepsEarlierPagesAndStops) {
  const std::string page1 = "https://www.baidu.com/s?wd=example.com&pn=0";
  const std::string page2 = "https://www.baidu.com/s?wd=example.com&pn=10";
  const std::string captcha = "https://wappass.baidu.com/static/captcha/tuxing.html?ak=1";
  const std::string page1Body =
      R"(<div id="content_left"><div class="result c-container" mu="http://a.example.net/?u=example.com"><h3 class="t"><a href="http://www.baidu.com/link?url=A">a</a></h3></div></div>)"
      R"(<a class="n" href="/s?pn=10">下一页&gt;</a>)";
  struct Case {
    const char* name;
    FakeReply page2Reply;
    std::string evidence;
  };
  const std::vector<Case> cases = {
      {"redirect to the captcha", {302, "", captcha}, captcha},
      {"verification page", {200, Fixture("baidu-verify.html")}, page2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWeb web;
    web.ServePage(page1, page1Body);
    web.Serve(page2, c.page2Reply);

    const EngineWalk walk = WalkOnce(BuiltIn("baidu-current"), web, "example.com");

    EXPECT_EQ(walk.blockedPage, 2);
    EXPECT_EQ(walk.blockEvidence, c.evidence);
    EXPECT_EQ(Utf8Links(walk), std::vector<std::string>{"http://a.example.net/?u=example.com"});
    EXPECT_EQ(Pages(walk), std::vector<std::int32_t>{1});
    EXPECT_EQ(web.Urls(), (std::vector<std::string>{page1, page2})) << "no further page";
    // Redirects are not left to the transport, so the 302's Location reaches the walk and can be
    // recognised as the captcha.
    EXPECT_FALSE(web.requests[1].followRedirects) << "each Location is seen";
    EXPECT_EQ(walk.failedRequests, 0);
  }
}

// The captcha fixture on the very first page gives blockedPage 1.
TEST(EngineWalk, BingCaptchaPageIsABlock) {
  FakeWeb web;
  web.ServePage("https://cn.bing.com/search?q=example.com&first=1&FORM=PERE",
                Fixture("bing-captcha.html"));
  const EngineWalk walk = WalkOnce(BuiltIn("bing-cn"), web, "example.com");
  EXPECT_EQ(walk.blockedPage, 1);
}

TEST(EngineWalk, ResolveByLocationOrMetaRefreshAndRelativeLinks) {
  EngineDefinition engine;
  engine.name = "t";
  engine.caption = "测试";
  engine.url = "http://e.test/dir/s?q={query}&p={page}";
  engine.link = R"re(<a class="r" href="([^"]*)")re";
  engine.next = "NEXT";
  // Only links matching this pattern are resolved; the cdn, query-only and x.test links are kept
  // as found, without a request.
  engine.resolve = "/go\\?";
  const std::string page =
      R"(<a class="r" href="/go?id=1"><a class="r" href="go?id=2">)"
      R"(<a class="r" href="//cdn.test/x?u=example.com"><a class="r" href="?q=example.com&amp;p=9">)"
      R"(<a class="r" href="http://x.test/?a=1&amp;b=2&refer_scene=example.com">)";
  FakeWeb web;
  web.ServePage("http://e.test/dir/s?q=example.com&p=1", page);
  web.Serve("http://e.test/go?id=1", {302, "", "/landing?u=example.com"});
  web.Serve(
      "http://e.test/dir/go?id=2",
      {200,
       R"(<html><meta http-equiv="refresh" content="0; url=http://m.test/?u=example.com"></html>)"});

  const EngineWalk walk = WalkOnce(engine, web, "example.com");

  // Links keep their page order, whether they were resolved or not.
  EXPECT_EQ(Utf8Links(walk), (std::vector<std::string>{
                                 "http://e.test/landing?u=example.com",
                                 "http://m.test/?u=example.com",
                                 "http://cdn.test/x?u=example.com",
                                 "http://e.test/dir/s?q=example.com&p=9",
                                 "http://x.test/?a=1&b=2&refer_scene=example.com",
                             }));
  EXPECT_EQ(web.Urls(),
            (std::vector<std::string>{"http://e.test/dir/s?q=example.com&p=1",
                                      "http://e.test/go?id=1", "http://e.test/dir/go?id=2"}));
  EXPECT_FALSE(web.requests[1].followRedirects);
}

// Each resolve may wait seconds for its turn: a stop comes before the next
// one, and the links resolved until then stay.
TEST(EngineWalk, StopBetweenResolvesOfOnePage) {
  EngineDefinition engine;
  engine.name = "t";
  engine.caption = "测试";
  engine.url = "http://e.test/s?q={query}&p={page}";
  engine.link = R"re(<a class="r" href="([^"]*)")re";
  engine.next = "NEXT";
  engine.resolve = "/go\\?";
  FakeWeb web;
  web.ServePage("http://e.test/s?q=example.com&p=1",
                R"(<a class="r" href="/go?id=1"><a class="r" href="/go?id=2"> NEXT)");
  web.Serve("http://e.test/go?id=1", {302, "", "http://a.test/?u=example.com"});
  web.Serve("http://e.test/go?id=2", {302, "", "http://b.test/?u=example.com"});
  WalkEnvironment environment = web.Environment();
  const Settings settings;  // the runner keeps a reference
  EngineRunner runner(engine, settings, environment);
  RecordingServices services;
  // Resolve requests pass through the same fake, so web.requests counts them alongside pages.
  services.stopWhen = [&web] { return web.requests.size() >= 2; };

  const EngineWalk walk = runner.Walk("example.com", services);

  EXPECT_TRUE(walk.stopped);
  EXPECT_EQ(Utf8Links(walk), std::vector<std::string>{"http://a.test/?u=example.com"});
  EXPECT_EQ(web.Urls(), (std::vector<std::string>{"http://e.test/s?q=example.com&p=1",
                                                  "http://e.test/go?id=1"}));
}

// A redirect that stands 200 times on a page, and again on the next
// address's page, is asked once in the job: a failed one too.
TEST(EngineWalk, EachRedirectIsResolvedOncePerJob) {
  // engine.url has no page placeholder and the page has no NEXT, so each walk fetches one page.
  EngineDefinition engine;
  engine.name = "t";
  engine.url = "http://e.test/s?q={query}";
  engine.link = R"re(<a class="r" href="([^"]*)")re";
  engine.next = "NEXT";
  engine.resolve = "/go\\?";
  std::string page;
  // Each of the 200 rounds adds go?id=1 plus go?id=2 or go?id=3 (i % 2 + 2 alternates 2 and 3),
  // giving 400 links with only three distinct targets.
  for (int i = 0; i < 200; ++i) {
    page += R"(<a class="r" href="/go?id=1"><a class="r" href="/go?id=)" +
            std::to_string(i % 2 + 2) + "\">";
  }
  FakeWeb web;
  web.ServePage("http://e.test/s?q=a.test", page);
  web.ServePage("http://e.test/s?q=b.test", page);
  // Both redirect targets name a.test, but only x.net names b.test; go?id=3 is not served and
  // fails with 404.
  web.Serve("http://e.test/go?id=1", {302, "", "http://x.net/?a.test&b.test"});
  web.Serve("http://e.test/go?id=2", {302, "", "http://y.net/?a.test"});
  WalkEnvironment environment = web.Environment();
  const Settings settings;
  EngineRunner runner(engine, settings, environment);
  RecordingServices services;

  // Both walks share one runner, so the second reuses the first walk's answers, the failed go?id=3
  // included, and asks for no redirect.
  const EngineWalk first = runner.Walk("a.test", services);
  const EngineWalk second = runner.Walk("b.test", services);

  EXPECT_EQ(Utf8Links(first),
            (std::vector<std::string>{"http://x.net/?a.test&b.test", "http://y.net/?a.test"}));
  EXPECT_EQ(Utf8Links(second), std::vector<std::string>{"http://x.net/?a.test&b.test"});
  // The failure is recorded once in the walk that asked; the second walk, which asked nothing,
  // records none.
  EXPECT_EQ(first.failures, (std::vector<FailedExchange>{{RequestFailure::kStatus, 404}}))
      << "go?id=3";
  EXPECT_EQ(second.failures, std::vector<FailedExchange>{});
  EXPECT_EQ(web.Urls(),
            (std::vector<std::string>{"http://e.test/s?q=a.test", "http://e.test/go?id=1",
                                      "http://e.test/go?id=2", "http://e.test/go?id=3",
                                      "http://e.test/s?q=b.test"}));
}

// None of the fixture's redirects is served, so every result link is dropped, and the fixture's
// next marker leads to an unserved page 2.
TEST(EngineWalk, UnresolvedRedirectIsDroppedWithItsReason) {
  EngineDefinition engine = BuiltIn("baidu-current");
  FakeWeb web;
  web.ServePage("https://www.baidu.com/s?wd=example.com&pn=0", Fixture("baidu-2019.html"));
  const EngineWalk walk = WalkOnce(engine, web, "example.com");
  EXPECT_TRUE(walk.links.empty());
  // Three redirects without an answer, then page 2, which is not served.
  EXPECT_EQ(walk.failures, std::vector<FailedExchange>(4, {RequestFailure::kStatus, 404}));
  EXPECT_EQ(walk.failedRequests, 1) << "only the page counts as a failed page";
}

// Every page carries "more" and five are served, yet the walk stops after maxPages = 3;
// pausePoints shows one pause per page asked.
TEST(EngineWalk, MaxPagesEndsAWalkThatWouldGoOn) {
  EngineDefinition engine;
  engine.name = "t";
  engine.url = "http://e.test/?q={query}&p={page}";
  engine.link = "x(y)";
  engine.next = "more";
  engine.maxPages = 3;
  FakeWeb web;
  for (int p = 1; p <= 5; ++p) {
    web.ServePage("http://e.test/?q=a&p=" + std::to_string(p), "more " + std::to_string(p));
  }
  RecordingServices services;
  WalkEnvironment environment = web.Environment();
  const Settings settings;
  EngineRunner runner(engine, settings, environment);
  runner.Walk("a", services);
  EXPECT_EQ(web.Urls().size(), 3u);
  EXPECT_EQ(services.pausePoints, 3);
}

// The wait falls between two requests to the engine, resolve requests
// included, never before the first; a long page's own time counts toward it.
TEST(EngineWalk, DelayFallsBetweenRequests) {
  EngineDefinition engine;
  engine.name = "t";
  engine.url = "http://e.test/?q={query}&p={page}";
  engine.link = R"re(href="([^"]*)")re";
  engine.next = "more";
  engine.resolve = "/go";
  engine.delayMin = 2;
  engine.delayMax = 5;
  FakeWeb web;
  web.randomValue = 0.5;  // 3.5 s
  web.ServePage("http://e.test/?q=a&p=1", R"(href="/go?1" more)");
  // Page 2 is empty and has no "more", so each walk ends there.
  web.ServePage("http://e.test/?q=a&p=2", "");
  web.Serve("http://e.test/go?1", {302, "", "http://r.test/?a"});
  WalkEnvironment environment = web.Environment();
  const Settings settings;
  EngineRunner runner(engine, settings, environment);
  RecordingServices services;

  runner.Walk("a", services);
  // Ten fake seconds pass, more than the 3.5 s delay, so the second walk's first request needs no
  // sleep.
  web.clock += 10;  // the next address comes after a longer pause: no wait
  runner.Walk("a", services);

  EXPECT_EQ(web.log, (std::vector<std::string>{
                         "GET http://e.test/?q=a&p=1",
                         "sleep 3.500000",
                         "GET http://e.test/go?1",
                         "sleep 3.500000",
                         "GET http://e.test/?q=a&p=2",
                         "GET http://e.test/?q=a&p=1",
                         "sleep 3.500000",  // go?1 is known from the first walk
                         "GET http://e.test/?q=a&p=2",
                     }));
}

// The proxy and CA file from the settings, and the definition's user agent and headers, must
// appear on every request, resolves included.
TEST(EngineWalk, SettingsAndDefinitionReachEveryRequest) {
  EngineDefinition engine = BuiltIn("baidu-current");
  Settings settings;
  settings.proxy = "socks5h://u:p@127.0.0.1:1080";
  settings.caFile = "/etc/test-ca.pem";
  FakeWeb web;
  web.Serve("https://www.baidu.com/s?wd=example.com&pn=0",
            {200, Fixture("baidu-2019.html"), "", "BAIDUID=7"});
  web.Serve("http://www.baidu.com/link?url=AbC1", {302, "", "http://a.test/"});

  WalkOnce(engine, web, "example.com", settings);

  // At least page 1 and one resolve are expected; the loop checks whatever else the walk asked.
  ASSERT_GE(web.requests.size(), 3u);
  for (const test::SeenRequest& request : web.requests) {
    SCOPED_TRACE(request.url);
    EXPECT_EQ(request.proxy, "socks5h://u:p@127.0.0.1:1080");
    EXPECT_EQ(request.caFile, "/etc/test-ca.pem");
    EXPECT_EQ(request.userAgent, engine.userAgent);
    EXPECT_EQ(request.headerText, "Accept-Language: zh-CN\r\n");
  }
  EXPECT_EQ(web.requests[0].cookies, "");
  EXPECT_EQ(web.requests[1].cookies, "BAIDUID=7") << "the engine's cookie comes back";
}

// 360 wants the cookie of its first reply back; Sogou's first reply may be a
// redirect that sets cookies, followed here with them.
TEST(EngineWalk, EngineCookiesComeBackAcrossPagesAndRedirects) {
  {
    EngineDefinition engine = BuiltIn("so360");
    engine.maxPages = 2;
    FakeWeb web;
    web.Serve("https://www.so.com/s?q=example.com&pn=1",
              {200, Fixture("so360.html"), "", "QiHooGUID=4A1"});
    // Page 2 has no marker and no results, so the walk ends after two requests.
    web.ServePage("https://www.so.com/s?q=example.com&pn=2", "<html></html>");
    WalkOnce(engine, web, "example.com");
    ASSERT_EQ(web.requests.size(), 2u);
    EXPECT_EQ(web.requests[0].cookies, "");
    EXPECT_EQ(web.requests[1].cookies, "QiHooGUID=4A1");
  }
  {
    const std::string first = "https://www.sogou.com/web?query=example.com&page=1&ie=utf8";
    const std::string again = first + "&tc=1";
    EngineDefinition engine = BuiltIn("sogou-current");
    engine.resolve.clear();
    engine.maxPages = 1;
    FakeWeb web;
    web.Serve(first, {302, "", again, "SUV=77"});
    // The page after the redirect is read as page 1, and its next marker is ignored because
    // maxPages is 1.
    web.ServePage(again, Fixture("sogou.html"));
    const EngineWalk walk = WalkOnce(engine, web, "example.com");
    EXPECT_EQ(web.Urls(), (std::vector<std::string>{first, again}));
    EXPECT_EQ(web.requests[1].cookies, "SUV=77");
    EXPECT_FALSE(web.requests[0].followRedirects);
    EXPECT_EQ(walk.failedRequests, 0);
    EXPECT_EQ(Utf8Links(walk),
              std::vector<std::string>{"http://wiki.example.net/w?ref=www.example.com"});
  }
}

// With page-encoding auto, the reply's charset wins, then the page's meta
// tag, then UTF-8.
TEST(EngineWalk, AutoPageEncoding) {
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
  };
  const std::string link = "http://x.net/论坛?example.com";
  const std::vector<Case> cases = {
      {"header", "Content-Type: text/html; charset=GBK\r\n",
       Utf8ToGbk("<a class=\"r\" href=\"" + link + "\">").Bytes()},
      {"meta", "",
       Utf8ToGbk("<meta charset=\"gb2312\"><a class=\"r\" href=\"" + link + "\">").Bytes()},
      {"none", "", "<a class=\"r\" href=\"" + link + "\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineDefinition engine;
    engine.name = "t";
    engine.url = "http://e.test/?q={query}";
    engine.link = R"re(<a class="r" href="([^"]*)")re";
    engine.next = "NEXT";
    engine.pageEncoding = TextEncoding::kAuto;
    FakeWeb web;
    web.Serve("http://e.test/?q=example.com", {200, c.body, "", "", c.headers});
    EXPECT_EQ(Utf8Links(WalkOnce(engine, web, "example.com")), std::vector<std::string>{link});
  }
}

// An engine of the user's own on selectors, as keldwick.ini gives it: the
// first alternative that gives a link wins, titles come with their links,
// and the selector markers decide the next page and the block. The page is
// GBK, as the definition says, and the markup varies as real pages do.
TEST(EngineWalk, SelectorDefinitionFromTheIniFile) {
  Settings settings;
  std::vector<std::string> problems;
  ApplyIniText(settings,
               "engines = shop\n"
               "[engine shop]\n"
               "url = https://shop.test/s?q={query}&p={page}\n"
               "page-encoding = gbk\n"
               "result = div.item:not(.ad), li[data-kind=item]\n"
               "result-url = @data-target || h2 > a @href || xpath:.//a[1]/@href\n"
               "title = h2\n"
               "next = css:a.more\n"
               "block = xpath://form[@id='captcha']\n",
               "keldwick.ini", problems);
  ASSERT_EQ(problems, std::vector<std::string>{});
  // The page is GBK as page-encoding says. The second item's href is relative, with "&amp;"; the
  // ad item must be skipped, and the last item has no link.
  const std::string page1 = Utf8ToGbk(R"(<html><body>
<div data-target="http://a.example.net/1?example.com" class="x item"><h2>第一 <b>个</b></h2></div>
<div class="item"><!-- c --><h2 class="t">
  <a href="/go?u=example.com&amp;n=2">二</a></h2></div>
<div class="item ad"><h2><a href="http://ad.example.net/?example.com">广告</a></h2></div>
<li data-kind="item"><a href="http://c.example.net/example.com">三</a></li>
<div class="item"><h2>没有链接</h2></div>
<a class="more" href="?p=2">下一页</a></body></html>)")
                                .Bytes();
  FakeWeb web;
  web.ServePage("https://shop.test/s?q=example.com&p=1", page1);
  // Page 2 matches the block XPath, so its item is not taken and the walk records a block there.
  web.ServePage("https://shop.test/s?q=example.com&p=2",
                "<form id=\"captcha\"></form><div class=\"item\" data-target=\"http://x\"></div>");

  const EngineWalk walk =
      WalkOnce(*FindEngine(settings.engineDefinitions, "shop"), web, "example.com", settings);

  // The relative href is made absolute against the page's https URL, and "&amp;" becomes "&".
  EXPECT_EQ(Utf8Links(walk), (std::vector<std::string>{"http://a.example.net/1?example.com",
                                                       "https://shop.test/go?u=example.com&n=2",
                                                       "http://c.example.net/example.com"}));
  // Titles are the h2 text with inner tags dropped and surrounding whitespace trimmed; the li
  // result has no h2, so its title is empty.
  EXPECT_EQ(Titles(walk), (std::vector<std::string>{"第一 个", "二", ""}));
  EXPECT_EQ(walk.blockedPage, 2);

  WalkEnvironment environment = web.Environment();
  const EngineRunner runner(*FindEngine(settings.engineDefinitions, "shop"), settings, environment);
  // ExaminePage reads one page without fetching, with the same definition and settings as the
  // walk.
  const PageLinks page = runner.ExaminePage(page1, "", "https://shop.test/s?q=example.com&p=1");
  EXPECT_EQ(page.matches, 4) << "every container counts, with a link or not";
  EXPECT_EQ(page.links.size(), 3u);
  EXPECT_TRUE(page.next);
  EXPECT_FALSE(page.blocked);
}

// A classic definition sends the address exactly as typed, to the host set by baiduSearchHost,
// with no user agent or extra headers, and lets the transport follow redirects. The page is not
// served, so there is one request.
TEST(EngineWalk, ClassicDefinitionsSendTheClassicRequest) {
  FakeWeb web;
  Settings settings;
  settings.baiduSearchHost = "b.test";
  WalkOnce(BuiltIn("baidu"), web, "www.例子.com", settings);
  ASSERT_EQ(web.requests.size(), 1u);
  const test::SeenRequest& request = web.requests[0];
  EXPECT_EQ(request.url, "http://b.test/s?wd=www.例子.com&pn=0") << "the line as typed";
  EXPECT_EQ(request.userAgent, "");
  EXPECT_EQ(request.headerText, "");
  EXPECT_TRUE(request.followRedirects);
}

// Entities: every HTML name in its exact case, the six classic names in any case, a name without
// ";" or with the wrong case left as is, and code points 0 and surrogates left unchanged. A
// character with no GBK form becomes percent-encoded UTF-8.
TEST(LinkSteps, EntitiesMetaRefreshAndBingLinks) {
  struct Entity {
    std::string in, out;
  };
  for (const Entity& c : std::vector<Entity>{
           {"a&amp;b", "a&b"},
           {"a&refer_scene=1", "a&refer_scene=1"},
           {"&amp", "&amp"},
           {"&lt;&GT;&quot;&#39;&#x41;&#66;", "<>\"'AB"},
           {"&#20013;", "中"},
           {"&#0;&#xD800;&bogus;", "&#0;&#xD800;&bogus;"},
           // HTML's whole table, in its exact case; the six classic names in any.
           {"caf&eacute;&hellip;&middot;&deg;", "café…·°"},
           {"&NBSP;&Amp;&APOS;", " &'"},
           {"&eAcute;&hellip", "&eAcute;&hellip"},
           // Without a GBK form: percent-encoded UTF-8, never a "?" that would
           // start a query.
           {"&copy;&trade;&Eacute;", "%C2%A9%E2%84%A2%C3%89"},
           {"&#169;&#x2122;", "%C2%A9%E2%84%A2"},
           {"&CounterClockwiseContourIntegral;", "%E2%88%B3"},
           {"&NotEqualTilde;", "%E2%89%82%CC%B8"},
           {"&fjlig;", "fj"},
       }) {
    EXPECT_EQ(detail::DecodeEntities(c.in), c.out) << c.in;
  }
  // The refresh URL is found whatever the attribute order or the case of "URL=", and its "&amp;"
  // is decoded; a url= outside a refresh meta yields "".
  EXPECT_EQ(detail::MetaRefreshUrl(Fixture("sogou-link.html")),
            "http://bbs.example.net/t/1.html?u=www.example.com");
  EXPECT_EQ(detail::MetaRefreshUrl(
                R"(<meta content="0;URL=http://a.test/?x=1&amp;y" http-equiv="Refresh">)"),
            "http://a.test/?x=1&y");
  EXPECT_EQ(detail::MetaRefreshUrl(R"(<meta charset="utf-8"><p>url=http://no.test/)"), "");
  // A u value starting "a1" decodes to the link's target; another prefix, or text that does not
  // decode, leaves the whole URL unchanged.
  EXPECT_EQ(
      detail::DecodeBingU("https://www.bing.com/ck/a?!&p=1&u=a1aHR0cHM6Ly9hLnRlc3QvP3g9MQ&ntb=1"),
      "https://a.test/?x=1");
  EXPECT_EQ(detail::DecodeBingU("https://www.bing.com/ck/a?u=b1xyz"),
            "https://www.bing.com/ck/a?u=b1xyz");
  EXPECT_EQ(detail::DecodeBingU("https://www.bing.com/ck/a?u=a1%%%"),
            "https://www.bing.com/ck/a?u=a1%%%");
}

// A page that answered, gave no result and no next marker, yet links to ten
// or more other hosts is a page the definition does not read; fewer links,
// or links to the engine's own hosts, are an engine that found nothing.
TEST(EngineWalk, UnreadPageIsToldApartFromTheEnd) {
  const auto links = [](int count, const std::string& host) {
    std::string page = "<html><body>";
    for (int i = 0; i < count; ++i) {
      page += "<div class=\"c\"><a href=\"http://" + std::to_string(i) + host + "/p\">r</a></div>";
    }
    return page + "</body></html>";
  };
  struct Case {
    const char* name;
    std::string page;
    std::int32_t unreadPage;
  };
  const std::vector<Case> cases = {
      {"ten foreign links", links(10, ".site.test"), 1},
      {"nine foreign links", links(9, ".site.test"), 0},
      {"the engine's own hosts", links(20, ".e.test"), 0},
      {"the same foreign link again and again",
       std::string(20, ' ') + links(1, ".x.test") + links(1, ".x.test") + links(1, ".x.test"), 0},
      {"a result", links(12, ".site.test") + R"(<a class="r" href="http://r.test/">)", 0},
      {"a next marker", links(12, ".site.test") + "NEXT", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineDefinition engine;
    engine.name = "t";
    engine.url = "http://www.e.test/s?q={query}&p={page}";
    engine.link = R"re(<a class="r" href="([^"]*)")re";
    engine.next = "NEXT";
    FakeWeb web;
    web.ServePage("http://www.e.test/s?q=a.test&p=1", c.page);
    const EngineWalk walk = WalkOnce(engine, web, "a.test");
    EXPECT_EQ(walk.unreadPage, c.unreadPage);
    // These pages are unread only by count, so no reason text is set; that is reserved for pattern
    // failures.
    EXPECT_EQ(walk.unreadReason, "");
    if (c.unreadPage != 0) {
      EXPECT_EQ(walk.unreadUrl, "http://www.e.test/s?q=a.test&p=1");
    }
  }
}

// The classic Baidu definition over today's result page: the walk no longer
// passes it off as the end of the results.
TEST(EngineWalk, ClassicDefinitionOnTodaysPageIsNotRead) {
  std::string page = "<html><body><div id=\"content_left\">";
  for (int i = 0; i < 12; ++i) {
    const std::string url = "http://bbs" + std::to_string(i) + ".example.net/t?u=www.example.com";
    page += "<div class=\"result c-container\" mu=\"" + url + "\"><h3><a href=\"" + url +
            "\">结果</a></h3></div>";
  }
  page += "</div></body></html>";
  Settings settings;
  settings.baiduSearchHost = "www.baidu.com";
  FakeWeb web;
  web.ServePage("http://www.baidu.com/s?wd=www.example.com&pn=0", Utf8ToGbk(page).Bytes());
  const EngineWalk walk = WalkOnce(BuiltIn("baidu"), web, "www.example.com", settings);
  EXPECT_TRUE(walk.links.empty());
  EXPECT_EQ(walk.unreadPage, 1);
  EXPECT_EQ(web.Urls().size(), 1u);
}

// A pattern that runs out of its limits on a page makes that page one not
// read, named with the definition's key; a block pattern that does so is
// not taken for a result page either.
TEST(EngineWalk, MatchLimitIsAPageNotRead) {
  // Forty word characters followed by "!" and no closing quote; the nested quantifier in
  // "catastrophic" then backtracks until it hits its limit.
  const std::string hostile = R"(<a class="r" href=")" + std::string(40, 'a') + R"(!">)";
  const std::string good1 = R"(<a class="r" href="http://x.test/?a.test">)";
  const std::string good2 = R"(<a class="r" href="http://y.test/?a.test">)";
  const std::string catastrophic = R"re(<a class="r" href="((?:[\w.:/?=-]+/?)+)")re";
  struct Case {
    const char* name;
    std::string link;
    std::string block;
    std::string page;
    std::string reason;
    std::vector<std::string> links;
  };
  // For the link pattern, good1 found before the limit is kept, while good2 after it is lost. For
  // the block pattern, the page is marked unread, not blocked, and none of its links are taken.
  // Both reasons name the failing key in parentheses.
  const std::vector<Case> cases = {
      {"link",
       catastrophic,
       "",
       good1 + hostile + good2 + " NEXT",
       "正则表达式超出匹配上限（link）",
       {"http://x.test/?a.test"}},
      {"block",
       R"re(<a class="r" href="([^"]*)")re",
       catastrophic,
       hostile + good1 + " NEXT",
       "正则表达式超出匹配上限（block）",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineDefinition engine;
    engine.name = "t";
    engine.url = "http://e.test/s?q={query}&p={page}";
    engine.link = c.link;
    engine.block = c.block;
    engine.next = "NEXT";
    FakeWeb web;
    web.ServePage("http://e.test/s?q=a.test&p=1", c.page);
    const EngineWalk walk = WalkOnce(engine, web, "a.test");
    EXPECT_EQ(walk.unreadPage, 1);
    EXPECT_EQ(walk.unreadReason, c.reason);
    EXPECT_EQ(walk.blockedPage, 0);
    EXPECT_EQ(Utf8Links(walk), c.links);
    // "NEXT" is on the page, yet page 2 is never asked.
    EXPECT_EQ(web.Urls().size(), 1u) << "the page's next marker is not trusted";
  }
}

// A hostile page under a pattern whose time grows with the square of the
// page (seconds for these 256 KiB): a stop ends its matching within a
// fraction of a second.
TEST(EngineWalk, StopInterruptsAPagesMatching) {
  // The fragment repeats until the page reaches 256 KiB (262144 bytes).
  std::string page;
  while (page.size() < (std::size_t{256} << 10)) page += "<div class=\"result c-container\" ";
  FakeWeb web;
  web.ServePage("http://e.test/s?q=a.test&p=1", page);
  EngineDefinition engine;
  engine.name = "t";
  engine.url = "http://e.test/s?q={query}&p={page}";
  // From every "<div" the pattern scans the rest of the page for "mu=", which never appears, so
  // the work grows with the square of the page.
  engine.link = R"re(<div(?:(?!mu=).)*+mu=(.))re";
  engine.next = "NEXT";
  WalkEnvironment environment = web.Environment();
  const Settings settings;
  EngineRunner runner(engine, settings, environment);
  RecordingServices services;
  const auto begin = std::chrono::steady_clock::now();
  // The stop test turns true 100 ms after the start and must be asked while the page is being
  // matched.
  services.stopWhen = [&] {
    return std::chrono::steady_clock::now() - begin > std::chrono::milliseconds(100);
  };

  const EngineWalk walk = runner.Walk("a.test", services);

  EXPECT_TRUE(walk.stopped);
  // Well below the page's three-second budget, which is what an ignored
  // stop would take, with room for a loaded machine.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 2.0);
  // A page cut short by a stop is not reported as unread.
  EXPECT_EQ(walk.unreadPage, 0);
}

// A walk ends, and says why, when a page brings nothing new however many
// next pages the engine offers.
TEST(EngineWalk, RepeatedPagesEndTheWalk) {
  struct Case {
    const char* name;
    std::vector<std::string> pages;
    std::int32_t repeatedPage;
    bool same;
  };
  // The link pattern captures one digit. "Results seen before" differs in body from page 2, yet
  // brings only x(2) and x(1) again, so it is a repeat with sameAsPrevious false; x(3) on page 3
  // of the last case is new, so that walk goes on.
  const std::vector<Case> cases = {
      {"the same body", {R"(x(1) NEXT)", R"(x(2) NEXT)", R"(x(2) NEXT)"}, 3, true},
      {"an empty page twice", {R"(x(1) NEXT)", "NEXT", "NEXT"}, 3, true},
      {"results seen before",
       {R"(x(1) x(2) NEXT)", R"(x(3) NEXT)", R"(x(2) x(1) NEXT 3)"},
       3,
       false},
      {"new results", {R"(x(1) NEXT)", R"(x(2) NEXT)", R"(x(1) x(3) NEXT)"}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineDefinition engine;
    engine.name = "t";
    engine.url = "http://e.test/?q={query}&p={page}";
    engine.link = R"re(x\((\d)\))re";
    engine.next = "NEXT";
    FakeWeb web;
    for (std::size_t p = 0; p < c.pages.size(); ++p) {
      web.ServePage("http://e.test/?q=a&p=" + std::to_string(p + 1), c.pages[p]);
    }
    web.ServePage("http://e.test/?q=a&p=4", "x(9)");
    const EngineWalk walk = WalkOnce(engine, web, "a");
    EXPECT_EQ(walk.repeatedPage, c.repeatedPage);
    EXPECT_EQ(walk.sameAsPrevious, c.same);
    EXPECT_EQ(web.Urls().size(), c.repeatedPage != 0 ? 3u : 4u);
  }
}

// The classic definitions are skipped; every other built-in must allow between 50 and 76 pages.
TEST(EngineDefinitions, EveryCurrentBuiltInHasAPageLimit) {
  for (const EngineDefinition& engine : BuiltInEngines()) {
    if (engine.origin != "built-in" || engine.name == "baidu" || engine.name == "sogou" ||
        engine.name == "yahoo") {
      continue;
    }
    EXPECT_GE(engine.maxPages, 50) << engine.name;
    EXPECT_LE(engine.maxPages, 76) << engine.name;
  }
}

// A stop that comes during the delay between two requests ends the wait and
// makes no further request. The clock is the fake's: the wait takes no time.
TEST(EngineWalk, StopDuringTheDelayMakesNoFurtherRequest) {
  EngineDefinition engine;
  engine.name = "t";
  engine.url = "http://e.test/?q={query}&p={page}";
  engine.link = R"re(href="([^"]*)")re";
  engine.next = "more";
  engine.delayMin = 20;
  engine.delayMax = 20;
  FakeWeb web;
  web.ServePage("http://e.test/?q=a&p=1", R"(href="http://x.test/?a" more)");
  web.ServePage("http://e.test/?q=a&p=2", R"(href="http://y.test/?a")");
  WalkEnvironment environment = web.Environment();
  const Settings settings;
  EngineRunner runner(engine, settings, environment);
  RecordingServices services;
  // The signal arrives while the walk waits before page 2.
  services.stopWhen = [&web] { return !web.log.empty() && web.log.back().starts_with("sleep"); };

  const EngineWalk walk = runner.Walk("a", services);

  EXPECT_TRUE(walk.stopped);
  EXPECT_EQ(web.log, (std::vector<std::string>{"GET http://e.test/?q=a&p=1", "sleep 20.000000"}));
  // Page 1's link, found before the stop, stays in the result.
  EXPECT_EQ(Utf8Links(walk), std::vector<std::string>{"http://x.test/?a"});
}

// The walk's own wait asks the stop test as it goes, so that a stop ends a
// wait of 20 s at once.
TEST(EngineWalk, TheWaitEndsAtOnceOnAStop) {
  // Real sleep: it polls the stop test while it waits and returns once the test says stop.
  const WalkEnvironment environment = DefaultWalkEnvironment();
  int asked = 0;
  const auto begin = std::chrono::steady_clock::now();
  environment.sleep(20, [&asked] { return ++asked >= 3; });
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 1.0);
  // Exactly three asks, so the wait stops asking as soon as the test returns true.
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace keldwick
