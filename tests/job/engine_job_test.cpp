// A job over engines given as data: blocks, failure reasons, events, CSV
// rows and stopping, with the exchange replaced by a fake.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_engines.h"
#include "fake_web.h"
#include "job/collection_job.h"
#include "job/csv_file.h"
#include "recording_services.h"
#include "settings/settings.h"
#include "temp_dir.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

using test::FakeWeb;
using test::RecordingServices;
using test::TempDir;

// The engine puts the query and the page number into {query} and {page}. It reads each link as the
// group inside a double-quoted href and goes on to the next page while a page holds NEXT. It
// treats captcha, in a page or in a redirect's target, as a block.
EngineDefinition TestEngine(const std::string& name, const std::string& caption) {
  EngineDefinition engine;
  engine.name = name;
  engine.caption = caption;
  engine.url = "http://" + name + ".test/?q={query}&p={page}";
  engine.link = R"re(href="([^"]*)")re";
  engine.next = "NEXT";
  engine.block = "captcha";
  return engine;
}

// The two engines are walked in the order one, two.
Settings TwoEngines() {
  Settings settings;
  settings.engineDefinitions = {TestEngine("one", "引擎一"), TestEngine("two", "引擎二")};
  settings.engines = "one, two";
  return settings;
}

// This builds the exact URL the fake web expects from TestEngine's template. Nothing is escaped
// here, so callers pass queries already percent-escaped.
std::string Url(const std::string& engine, const std::string& query, int page) {
  return "http://" + engine + ".test/?q=" + query + "&p=" + std::to_string(page);
}

// The two test engines, with the settings a user writes in keldwick.ini.
Settings TwoEnginesAnd(const std::string& ini) {
  // The ini text goes through LoadSettings like a user's file. Any problem it reports fails the
  // test.
  TempDir dir;
  test::WriteWholeFile(dir.File("keldwick.ini"), ini);
  std::vector<std::string> problems;
  Settings settings = LoadSettings(dir.File("keldwick.ini"), problems);
  EXPECT_EQ(problems, std::vector<std::string>{});
  const Settings engines = TwoEngines();
  // Only the engines are replaced; every other setting keeps the value read from the ini text.
  settings.engineDefinitions = engines.engineDefinitions;
  settings.engines = engines.engines;
  return settings;
}

std::string Gbk(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += Utf8ToGbk(line).Bytes() + "\r\n";
  return bytes;
}

// Engine one finds a link on page 1, then page 2 redirects to a captcha URL. Engine one is dropped
// for the rest of the job, so b.test and c.test are walked by engine two alone, and
// blocked[0].skipped counts those two addresses.
TEST(EngineJob, BlockedEngineIsLeftOutForTheRestOfTheJob) {
  FakeWeb web;
  web.ServePage(Url("one", "a.test", 1), R"(href="http://x.net/1?a.test" NEXT)");
  web.Serve(Url("one", "a.test", 2), {302, "", "http://one.test/captcha?id=1"});
  for (const std::string address : {"a.test", "b.test", "c.test"}) {
    web.ServePage(Url("two", address, 1), R"(href="http://y.net/?)" + address + "\"");
  }
  // The clock always returns the same number, which every event carries as its unixTime.
  JobEnvironment environment{web.Environment(), [] { return std::int64_t{1797472800}; }};
  TempDir dir;
  const std::string output = dir.File("so.txt");
  RecordingServices services("a.test\r\nb.test\r\nc.test");

  const JobOutcome outcome = CollectionJob(services, TwoEngines(), output, environment);

  EXPECT_EQ(test::ReadWholeFile(output), Gbk({"http://x.net/1?a.test", "http://y.net/?a.test",
                                              "http://y.net/?b.test", "http://y.net/?c.test"}));
  // After the block, no URL of engine one is asked for again.
  EXPECT_EQ(web.Urls(), (std::vector<std::string>{Url("one", "a.test", 1), Url("one", "a.test", 2),
                                                  Url("two", "a.test", 1), Url("two", "b.test", 1),
                                                  Url("two", "c.test", 1)}));
  ASSERT_EQ(outcome.blocked.size(), 1u);
  EXPECT_EQ(outcome.blocked[0].name, "one");
  EXPECT_EQ(outcome.blocked[0].address, "a.test");
  EXPECT_EQ(outcome.blocked[0].page, 2);
  EXPECT_EQ(outcome.blocked[0].skipped, 2);
  // All three addresses remain, since engine one walked none of them to the end.
  EXPECT_EQ(outcome.remaining, (TextList{"a.test", "b.test", "c.test"}));
  EXPECT_EQ(services.messages,
            std::vector<std::string>{
                "搜索保存完成\r\n引擎一（one）在 a.test 的第 2 页被拦截（验证页面），此后跳过了 2 "
                "个地址"});
  // The block is named once as a notice while the job runs, and again in the end message with the
  // number of addresses skipped.
  EXPECT_EQ(
      services.notices,
      std::vector<std::string>{"引擎一（one）在 a.test 的第 2 页被拦截（验证页面），本次不再使用"});
  // There are five events: engine one's link and block, then one link per address from engine two,
  // so events[4] is c.test's.
  ASSERT_EQ(services.events.size(), 5u);
  const JobEvent& link = services.events[0];
  EXPECT_EQ(link.kind, JobEvent::Kind::kLink);
  EXPECT_EQ(link.engine, "one");
  EXPECT_EQ(link.address, "a.test");
  EXPECT_EQ(link.page, 1);
  EXPECT_EQ(link.link, "http://x.net/1?a.test");
  EXPECT_EQ(link.unixTime, 1797472800);
  const JobEvent& block = services.events[1];
  EXPECT_EQ(block.kind, JobEvent::Kind::kBlock);
  EXPECT_EQ(block.page, 2);
  EXPECT_EQ(block.link, "http://one.test/captcha?id=1");
  EXPECT_EQ(services.events[4].link, "http://y.net/?c.test");
}

// The front end's record gets one batch a walk: the links kept, then what
// else the walk met; a walk that kept nothing and met nothing sends none.
TEST(EngineJob, EachWalkIsOneBatchOfTheRecord) {
  // BatchServices records each Record call as one batch of kind number, engine and link. Its other
  // services do nothing.
  class BatchServices final : public JobServices {
   public:
    std::string ReadInputText() override { return "a.test\r\nb.test"; }
    void ShowProgress(const std::string&) override {}
    void ShowMessage(const std::string&) override {}
    void PausePoint() override {}
    void Record(const std::vector<JobEvent>& events) override {
      std::vector<std::string> batch;
      for (const JobEvent& event : events) {
        batch.push_back(std::to_string(static_cast<int>(event.kind)) + " " + event.engine + " " +
                        event.link);
      }
      batches.push_back(batch);
    }
    std::vector<std::vector<std::string>> batches;
  };
  FakeWeb web;
  web.ServePage(Url("one", "a.test", 1), R"(href="http://x.net/1?a.test" NEXT)");
  web.Serve(Url("one", "a.test", 2), {302, "", "http://one.test/captcha?id=1"});
  web.ServePage(Url("two", "a.test", 1),
                R"(href="http://y.net/?a.test" href="http://y.net/a.test")");
  web.ServePage(Url("two", "b.test", 1), "nothing here");
  JobEnvironment environment{web.Environment(), [] { return std::int64_t{1797472800}; }};
  TempDir dir;
  BatchServices services;

  CollectionJob(services, TwoEngines(), dir.File("so.txt"), environment);

  // Kind 0 is kLink and kind 1 is kBlock. Engine one's a.test walk sends its link and then its
  // block, and engine two's a.test walk sends its two links. b.test's page holds no link, and
  // engine one, blocked, never walks b.test, so neither sends a batch.
  EXPECT_EQ(services.batches,
            (std::vector<std::vector<std::string>>{
                {"0 one http://x.net/1?a.test", "1 one http://one.test/captcha?id=1"},
                {"0 two http://y.net/?a.test", "0 two http://y.net/a.test"}}));
}

// Each address is searched once per template and engine, templates in order
// within the address; the links are kept by the address, never by the
// template's words, and the progress names the query.
TEST(EngineJob, QueryTemplatesAreWalkedInOrderAndFilteredByTheAddress) {
  const std::string kGuestbook = "%20%E7%95%99%E8%A8%80%E6%9D%BF";  // " 留言板"
  const struct {
    const char* name;
    std::string ini;
    std::vector<std::string> urls;
    std::vector<std::string> progress;
  } cases[] = {
      {"the bare address",
       "",
       {Url("one", "a.test", 1), Url("two", "a.test", 1), Url("one", "b.test", 1),
        Url("two", "b.test", 1)},
       {"当前分析引擎一数据中：a.test 1 请耐心等待几分钟，完成后数据保存在so.txt",
        "当前分析引擎二数据中：a.test 1 请耐心等待几分钟，完成后数据保存在so.txt",
        "当前分析引擎一数据中：b.test 1 请耐心等待几分钟，完成后数据保存在so.txt",
        "当前分析引擎二数据中：b.test 1 请耐心等待几分钟，完成后数据保存在so.txt"}},
      {"two templates",
       "queries = {address} | {address} 留言板\n",
       {Url("one", "a.test", 1), Url("two", "a.test", 1), Url("one", "a.test" + kGuestbook, 1),
        Url("two", "a.test" + kGuestbook, 1), Url("one", "b.test", 1), Url("two", "b.test", 1),
        Url("one", "b.test" + kGuestbook, 1), Url("two", "b.test" + kGuestbook, 1)},
       {"当前分析引擎一数据中：a.test 1 请耐心等待几分钟，完成后数据保存在so.txt",
        "当前分析引擎二数据中：a.test 1 请耐心等待几分钟，完成后数据保存在so.txt",
        "当前分析引擎一数据中：a.test 留言板 1 请耐心等待几分钟，完成后数据保存在so.txt",
        "当前分析引擎二数据中：a.test 留言板 1 请耐心等待几分钟，完成后数据保存在so.txt",
        "当前分析引擎一数据中：b.test 1 请耐心等待几分钟，完成后数据保存在so.txt",
        "当前分析引擎二数据中：b.test 1 请耐心等待几分钟，完成后数据保存在so.txt",
        "当前分析引擎一数据中：b.test 留言板 1 请耐心等待几分钟，完成后数据保存在so.txt",
        "当前分析引擎二数据中：b.test 留言板 1 请耐心等待几分钟，完成后数据保存在so.txt"}},
  };
  // Every engine serves both the bare-address page and the guestbook-template page; the queries
  // setting decides which are asked for.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWeb web;
    std::vector<std::string> want;
    for (const std::string engine : {"one", "two"}) {
      for (const std::string address : {"a.test", "b.test"}) {
        web.ServePage(Url(engine, address, 1), "href=\"http://y.net/?" + address + "\"");
        // Only the second link names the address; the first names the
        // template's words alone.
        web.ServePage(Url(engine, address + kGuestbook, 1),
                      "href=\"http://x.net/留言板\" href=\"http://z.net/留言板?" + address + "\"");
      }
    }
    // The expected so.txt lines follow c.urls: a guestbook query keeps only the z.net link that
    // names the address, and a bare query keeps its y.net link.
    for (const std::string& url : c.urls) {
      const bool guestbook = url.find(kGuestbook) != std::string::npos;
      // Every query holds its address, so the address is read back from the URL.
      const std::string address = url.find("a.test") != std::string::npos ? "a.test" : "b.test";
      want.push_back(guestbook ? "http://z.net/留言板?" + address : "http://y.net/?" + address);
    }
    TempDir dir;
    RecordingServices services("a.test\r\nb.test");
    JobEnvironment environment{web.Environment(), [] { return std::int64_t{0}; }};

    const JobOutcome outcome =
        CollectionJob(services, TwoEnginesAnd(c.ini), dir.File("so.txt"), environment);

    // The order is address, then template, then engine: one and two on a.test, then both on a.test
    // with the guestbook words, then b.test the same way.
    EXPECT_EQ(web.Urls(), c.urls);
    EXPECT_EQ(services.progress, c.progress);
    EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), Gbk(want));
    EXPECT_EQ(services.messages, std::vector<std::string>{"搜索保存完成"});
    // Every kept link ends in its six-character address, so no event came from the x.net link,
    // which names only the template's words.
    for (const JobEvent& event : services.events) {
      EXPECT_EQ(event.link.substr(event.link.size() - 6), event.address);
    }
  }
}

// Only new links, and at most N per host: across the file and the job, with
// what each engine skipped in its tally and the counts in the end message.
TEST(EngineJob, KnownLinksAndThePerHostLimit) {
  const struct {
    const char* name;
    std::string ini;
    std::vector<std::string> appended;
    std::vector<std::int32_t> known;    // per engine
    std::vector<std::int32_t> perHost;  // per engine
    std::string message;
  } cases[] = {
      {"neither",
       "",
       {"http://k.net/?a.test", "http://h.net/2?a.test", "http://www.H.net/3?a.test",
        "http://n.net/?a.test", "http://n.net/?a.test", "http://h.net/4?a.test",
        "http://m.net/?a.test"},
       {0, 0},
       {0, 0},
       "搜索保存完成"},
      {"only new links",
       "skipKnown = yes\n",
       {"http://h.net/2?a.test", "http://www.H.net/3?a.test", "http://n.net/?a.test",
        "http://h.net/4?a.test", "http://m.net/?a.test"},
       {1, 1},
       {0, 0},
       "搜索保存完成\r\n跳过了 2 条已保存过的链接"},
      // The file's own h.net link counts only with skipKnown.
      {"two per host over the job",
       "perHost = 2\n",
       {"http://k.net/?a.test", "http://h.net/2?a.test", "http://www.H.net/3?a.test",
        "http://n.net/?a.test", "http://n.net/?a.test", "http://m.net/?a.test"},
       {0, 0},
       {0, 1},
       "搜索保存完成\r\n跳过了 1 条超出每个网站 2 条上限的链接"},
      {"both, over the file too",
       "skipKnown = on\nperHost = 2\n",
       {"http://h.net/2?a.test", "http://n.net/?a.test", "http://m.net/?a.test"},
       {1, 1},
       {1, 1},
       "搜索保存完成\r\n跳过了 2 条已保存过的链接\r\n跳过了 2 条超出每个网站 2 条上限的链接"},
  };
  const std::string before = "http://k.net/?a.test\r\nhttp://h.net/1?a.test";  // no final break
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWeb web;
    web.ServePage(Url("one", "a.test", 1),
                  R"(href="http://k.net/?a.test" href="http://h.net/2?a.test" )"
                  R"(href="http://www.H.net/3?a.test" href="http://n.net/?a.test")");
    web.ServePage(Url("two", "a.test", 1),
                  R"(href="http://n.net/?a.test" href="http://h.net/4?a.test" )"
                  R"(href="http://m.net/?a.test")");
    TempDir dir;
    // The ini values yes and on both turn skipKnown on.
    test::WriteWholeFile(dir.File("so.txt"), before);
    RecordingServices services("a.test");
    JobEnvironment environment{web.Environment(), [] { return std::int64_t{0}; }};

    const JobOutcome outcome =
        CollectionJob(services, TwoEnginesAnd(c.ini), dir.File("so.txt"), environment);

    // The file's unfinished last line is ended before the first append.
    EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), before + "\r\n" + Gbk(c.appended));
    ASSERT_EQ(outcome.engines.size(), 2u);
    std::int32_t appended = 0;
    for (std::size_t e = 0; e < 2; ++e) {
      EXPECT_EQ(outcome.engines[e].skippedKnown, c.known[e]) << e;
      EXPECT_EQ(outcome.engines[e].skippedPerHost, c.perHost[e]) << e;
      appended += outcome.engines[e].linksAppended;
    }
    // Links appended, summed over the engines, match the lines added to the file and the link
    // events.
    EXPECT_EQ(appended, static_cast<std::int32_t>(c.appended.size()));
    EXPECT_EQ(services.events.size(), c.appended.size());
    EXPECT_EQ(services.messages, std::vector<std::string>{c.message});
  }
}

// A job names, for each address it left, the walks that did finish it; a job
// given that record makes only the walks left, and the address is finished
// only when every template on every engine is.
TEST(EngineJob, AResumedAddressIsWalkedOnlyWhereItWasLeft) {
  // The templates are walked for every address and engine. The first run blocks only engine one's
  // bare query of b.test, which leaves b.test unfinished.
  const std::string kX = "%20x";  // " x"
  const auto serve = [&](FakeWeb& web, bool blocking) {
    for (const std::string engine : {"one", "two"}) {
      for (const std::string address : {"a.test", "b.test"}) {
        for (const std::string& suffix : {std::string(), kX}) {
          // Only engine one's bare-template page of b.test is a captcha page, and only when
          // blocking is asked for.
          const bool blocks = blocking && engine == "one" && address == "b.test" && suffix.empty();
          web.ServePage(Url(engine, address + suffix, 1),
                        blocks
                            ? std::string("captcha")
                            : "href=\"http://" + engine + ".net/" + suffix + "?" + address + "\"");
        }
      }
    }
  };
  const Settings settings = TwoEnginesAnd("queries = {address} | {address} x\n");
  using Addresses = std::vector<UnfinishedAddress>;
  // This is what the first run leaves: b.test, finished by engine two on both templates and by
  // engine one on neither.
  const Addresses left = {
      {"b.test", {{"two", "{address}"}, {"two", "{address} x"}}},
  };

  FakeWeb first;
  serve(first, true);
  TempDir dir;
  RecordingServices services("a.test\r\nb.test");
  JobEnvironment environment{first.Environment(), [] { return std::int64_t{0}; }};
  const JobOutcome blocked = CollectionJob(services, settings, dir.File("so.txt"), environment);
  // a.test was finished by every engine on every template, so only b.test remains.
  EXPECT_EQ(blocked.remaining, TextList{"b.test"});
  EXPECT_EQ(blocked.left, left);

  // The first case resumes from the record and makes only engine one's two walks, finishing
  // b.test. A record naming another address is ignored, so all four walks run. In the last case,
  // engine one blocks again at its first walk, skips its second, and the record stays as it was.
  const struct {
    const char* name;
    Addresses resumed;
    std::vector<std::string> urls;
    Addresses left;
  } cases[] = {
      {"the walks left", left, {Url("one", "b.test", 1), Url("one", "b.test" + kX, 1)}, {}},
      {"a record of another address changes nothing",
       {{"c.test", {{"one", "{address}"}}}},
       {Url("one", "b.test", 1), Url("two", "b.test", 1), Url("one", "b.test" + kX, 1),
        Url("two", "b.test" + kX, 1)},
       {}},
      // Engine one still blocks: what was finished stays in the record.
      {"blocked again", left, {Url("one", "b.test", 1)}, left},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWeb web;
    // Only the last case serves the captcha again.
    serve(web, c.name == std::string("blocked again"));
    RecordingServices again("b.test");
    JobEnvironment resumed{web.Environment(), [] { return std::int64_t{0}; }};
    // The last argument hands the job the record of walks already finished for each address.
    const JobOutcome outcome =
        CollectionJob(again, settings, dir.File("again.txt"), resumed, c.resumed);
    EXPECT_EQ(web.Urls(), c.urls);
    EXPECT_EQ(outcome.left, c.left);
  }
}

// A new CSV file has the query column; a file begun before it keeps its
// header and gets rows of five columns.
TEST(EngineJob, CsvRowsMatchTheFilesHeader) {
  // A new file gets the six-column header. A file whose header already has the query column keeps
  // its header, even one ended by a lone LF, and new rows still end in CR LF. An older five-column
  // header gets five-column rows with no query.
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"new file", "",
       "time,engine,address,page,link,query\r\n"
       "1970-01-01T00:00:00Z,one,a.test,1,http://y.net/?a.test,a.test\r\n"
       "1970-01-01T00:00:00Z,one,a.test,1,http://z.net/?a.test,\"\"\"a.test\"\" bbs\"\r\n"},
      {"a file of the query column", "time,engine,address,page,link,query\n",
       "time,engine,address,page,link,query\n"
       "1970-01-01T00:00:00Z,one,a.test,1,http://y.net/?a.test,a.test\r\n"
       "1970-01-01T00:00:00Z,one,a.test,1,http://z.net/?a.test,\"\"\"a.test\"\" bbs\"\r\n"},
      {"an older file", "time,engine,address,page,link\r\nT,one,a.test,1,http://old/?a.test\r\n",
       "time,engine,address,page,link\r\nT,one,a.test,1,http://old/?a.test\r\n"
       "1970-01-01T00:00:00Z,one,a.test,1,http://y.net/?a.test\r\n"
       "1970-01-01T00:00:00Z,one,a.test,1,http://z.net/?a.test\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWeb web;
    web.ServePage(Url("one", "a.test", 1), R"(href="http://y.net/?a.test")");
    // The second template's query reaches the engine with its quotes and space percent-escaped. In
    // the CSV it is one field, quoted, with its own quotes doubled.
    web.ServePage(Url("one", "%22a.test%22%20bbs", 1), R"(href="http://z.net/?a.test")");
    TempDir dir;
    // An empty before means the CSV file does not exist yet.
    if (!c.before.empty()) test::WriteWholeFile(dir.File("links.csv"), c.before);
    Settings settings = TwoEnginesAnd("csvFile = " + dir.File("links.csv") +
                                      "\nqueries = {address} | \"{address}\" bbs\n");
    settings.engines = "one";
    RecordingServices services("a.test");
    JobEnvironment environment{web.Environment(), [] { return std::int64_t{0}; }};
    CollectionJob(services, settings, dir.File("so.txt"), environment);
    EXPECT_EQ(test::ReadWholeFile(dir.File("links.csv")), c.after);
  }
}

// An engine on selectors: the title reaches the job's events; so.txt and
// the CSV rows stay as they are.
TEST(EngineJob, TitlesGoToTheEventsOnly) {
  // The engine reads results by selectors instead of its link pattern. Each li.r is one result,
  // its URL is the href of its a, and its title is the h2 trimmed of the blanks around it.
  FakeWeb web;
  web.ServePage(Url("one", "a.test", 1),
                R"(<li class="r"><h2> 论坛 </h2><a href="http://x.net/?a.test">x</a></li>)");
  Settings settings = TwoEngines();
  settings.engines = "one";
  EngineDefinition& engine = settings.engineDefinitions[0];
  engine.link.clear();
  engine.result = "li.r";
  engine.resultUrl = "a @href";
  engine.title = "h2";
  TempDir dir;
  settings.csvFile = dir.File("links.csv");
  JobEnvironment environment{web.Environment(), [] { return std::int64_t{1797472800}; }};
  RecordingServices services("a.test");

  CollectionJob(services, settings, dir.File("so.txt"), environment);

  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), Gbk({"http://x.net/?a.test"}));
  EXPECT_EQ(test::ReadWholeFile(dir.File("links.csv")),
            "time,engine,address,page,link,query\r\n"
            "2026-12-17T02:00:00Z,one,a.test,1,http://x.net/?a.test,a.test\r\n");
  // The title appears only in the event; the CSV row has no column for it.
  ASSERT_EQ(services.events.size(), 1u);
  EXPECT_EQ(services.events[0].link, "http://x.net/?a.test");
  EXPECT_EQ(services.events[0].title, "论坛");
}

// With decode set to entities, &amp; and &quot; become & and quote marks. The decoded link then
// holds a comma and quotes, so its CSV field is quoted and its quotes doubled. The CSV is UTF-8
// text, unlike the GBK so.txt.
TEST(EngineJob, CsvRowsBesideTheOutput) {
  FakeWeb web;
  web.ServePage(Url("one", "a.test", 1),
                R"(href="http://x.net/?q=a.test&amp;t=&quot;hi&quot;,2" NEXT)");
  web.ServePage(Url("one", "a.test", 2), R"(href="http://x.net/二?a.test")");
  Settings settings = TwoEngines();
  settings.engines = "one";
  settings.engineDefinitions[0].decode = {"entities"};
  TempDir dir;
  settings.csvFile = dir.File("links.csv");
  JobEnvironment environment{web.Environment(), [] { return std::int64_t{1797472800}; }};

  // Two runs against the same CSV file append the same two rows twice, under the one header
  // written when the file was new.
  for (int run = 0; run < 2; ++run) {
    RecordingServices services("a.test");
    const JobOutcome outcome = CollectionJob(services, settings, dir.File("so.txt"), environment);
    EXPECT_EQ(outcome.unsavedRows, 0);
  }

  const std::string rows =
      "2026-12-17T02:00:00Z,one,a.test,1,\"http://x.net/?q=a.test&t=\"\"hi\"\",2\",a.test\r\n"
      "2026-12-17T02:00:00Z,one,a.test,2,http://x.net/二?a.test,a.test\r\n";
  EXPECT_EQ(test::ReadWholeFile(dir.File("links.csv")),
            "time,engine,address,page,link,query\r\n" + rows + rows);
}

// A link that a spreadsheet would run as a formula is written to the CSV
// behind a single quote (a tab or CR then goes out as %XX, as in every
// file); so.txt gets it as it always did. The engine and the
// CSV file come from keldwick.ini, as a user sets them.
TEST(EngineJob, CsvLinksThatLookLikeFormulasAreQuoted) {
  TempDir dir;
  test::WriteWholeFile(dir.File("k.ini"), "engines = t\ncsvFile = " + dir.File("links.csv") +
                                              "\n[engine t]\nurl = http://t.test/?q={query}\n"
                                              "link = href=\"([^\"]*)\"\nnext = NEXT\ndecode =\n");
  std::vector<std::string> problems;
  const Settings settings = LoadSettings(dir.File("k.ini"), problems);
  ASSERT_EQ(problems, std::vector<std::string>{});
  // The first four links begin with =, +, - and @, the fifth with a tab, the sixth with a CR. The
  // last has = only inside it, so it is left alone.
  const std::vector<std::string> links = {"=1+1+cmd|' /C calc'!A0?a.test",
                                          "+a.test",
                                          "-a.test",
                                          "@SUM(a.test)",
                                          "\ta.test",
                                          "\r=a.test",
                                          "http://x.net/=?a.test"};
  std::string page;
  for (const std::string& link : links) page += "href=\"" + link + "\" ";
  FakeWeb web;
  // The template has no {page}, so the request URL carries only the query, and with no NEXT on the
  // page the walk ends after it.
  web.ServePage("http://t.test/?q=a.test", page);
  JobEnvironment environment{web.Environment(), [] { return std::int64_t{1797472800}; }};
  RecordingServices services("a.test");

  CollectionJob(services, settings, dir.File("so.txt"), environment);

  const std::string row = "2026-12-17T02:00:00Z,t,a.test,1,";
  EXPECT_EQ(test::ReadWholeFile(dir.File("links.csv")),
            "time,engine,address,page,link,query\r\n" + row +
                "'=1+1+cmd|' /C calc'!A0?a.test,a.test\r\n" + row + "'+a.test,a.test\r\n" + row +
                "'-a.test,a.test\r\n" + row + "'@SUM(a.test),a.test\r\n" + row +
                "'%09a.test,a.test\r\n" + row + "\"'%0D=a.test\",a.test\r\n" + row +
                "http://x.net/=?a.test,a.test\r\n");
  // In so.txt the formula-like links are written unchanged, except that the tab and the CR become
  // %09 and %0D there too.
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")),
            "=1+1+cmd|' /C calc'!A0?a.test\r\n+a.test\r\n-a.test\r\n@SUM(a.test)\r\n"
            "%09a.test\r\n%0D=a.test\r\nhttp://x.net/=?a.test\r\n");
}

TEST(EngineJob, UnwritableCsvIsReportedLikeUnsavedLinks) {
  FakeWeb web;
  web.ServePage(Url("one", "a.test", 1), R"(href="http://x.net/?a.test")");
  Settings settings = TwoEngines();
  settings.engines = "one";
  TempDir dir;
  // The CSV path is under a missing directory, so the row cannot be written while so.txt still is.
  settings.csvFile = dir.File("missing/links.csv");
  JobEnvironment environment{web.Environment(), {}};
  RecordingServices services("a.test");

  const JobOutcome outcome = CollectionJob(services, settings, dir.File("so.txt"), environment);

  EXPECT_EQ(outcome.unsavedRows, 1);
  EXPECT_EQ(outcome.unsavedLinks, 0);
  // Unsaved rows get an end-message line of their own, naming the CSV path, apart from unsaved
  // links.
  EXPECT_EQ(services.messages, std::vector<std::string>{"搜索保存完成\r\n另有 1 行未能保存到 " +
                                                        dir.File("missing/links.csv")});
}

TEST(EngineJob, FailureReasonIsNamedOncePerEngineAndReason) {
  FakeWeb web;  // serves nothing: every page is a 404
  TempDir dir;
  JobEnvironment environment{web.Environment(), {}};
  RecordingServices services("a.test\r\nb.test");

  // Two engines on two addresses fail four first pages.
  const JobOutcome outcome = CollectionJob(services, TwoEngines(), dir.File("so.txt"), environment);

  // Each engine's reason is named once in the notices, while its tally counts that reason twice,
  // once per address.
  EXPECT_EQ(outcome.failedRequests, 4);
  EXPECT_EQ(services.notices,
            (std::vector<std::string>{"引擎一（one）请求失败：服务器状态码不是 200（404）",
                                      "引擎二（two）请求失败：服务器状态码不是 200（404）"}));
  EXPECT_EQ(services.messages,
            std::vector<std::string>{
                "搜索保存完成\r\n其中 4 个页面请求失败（网络错误或超时），结果可能不完整"});
  ASSERT_EQ(outcome.engines.size(), 2u);
  for (const EngineTally& tally : outcome.engines) {
    using Failures = std::vector<std::pair<std::string, std::int32_t>>;
    EXPECT_EQ(tally.failures, (Failures{{"服务器状态码不是 200（404）", 2}})) << tally.name;
  }
  EXPECT_EQ(outcome.engines[1].name, "two");
  EXPECT_EQ(outcome.engines[1].caption, "引擎二");
}

// Only the three built-ins named alone make a classic run; blanks around the commas do not matter.
TEST(EngineJob, ClassicRunIsTheThreeBuiltInsAlone) {
  Settings settings;
  EXPECT_FALSE(IsClassicRun(settings));  // today's engines by default
  settings.engines = "baidu, sogou, yahoo";
  EXPECT_TRUE(IsClassicRun(settings));
  settings.engines = "baidu,sogou , yahoo";
  EXPECT_TRUE(IsClassicRun(settings));
  const struct {
    const char* name;
    void (*change)(Settings&);
  } cases[] = {
      {"fewer engines", [](Settings& s) { s.engines = "baidu, sogou"; }},
      {"proxy", [](Settings& s) { s.proxy = "http://127.0.0.1:1"; }},
      {"CA file", [](Settings& s) { s.caFile = "ca.pem"; }},
      {"CSV", [](Settings& s) { s.csvFile = "x.csv"; }},
      {"definition from a file", [](Settings& s) { s.engineDefinitions[0].origin = "k.ini:3"; }},
  };
  // Each case changes one thing from the default settings: fewer engines, a proxy, a CA file, a
  // CSV file, or a definition that came from a file. Each of these is enough to end the classic
  // run.
  for (const auto& c : cases) {
    Settings changed;
    c.change(changed);
    EXPECT_FALSE(IsClassicRun(changed)) << c.name;
  }
}

TEST(EngineJob, UnknownAndBadEnginesAreNamedAndLeftOut) {
  FakeWeb web;
  web.ServePage(Url("two", "a.test", 1), R"(href="http://y.net/?a.test")");
  Settings settings = TwoEngines();
  settings.engineDefinitions[0].problems = {"k.ini:4: engine one: missing link"};
  // An inline # starts no comment, so "two  # note" is one unknown engine name. Engine one is
  // skipped for its definition's problems, and nosuch is unknown.
  settings.engines = "one, nosuch, two, two  # note";
  TempDir dir;
  JobEnvironment environment{web.Environment(), {}};
  RecordingServices services("a.test");

  CollectionJob(services, settings, dir.File("so.txt"), environment);

  // The notices follow the order of the engines setting. The unknown name holding # gets a hint
  // that only whole lines starting with # or ; are comments.
  EXPECT_EQ(services.notices,
            (std::vector<std::string>{
                "搜索引擎 one 的定义有误，已跳过：k.ini:4: engine one: missing link",
                "未知的搜索引擎 nosuch，已跳过",
                "未知的搜索引擎 two  # note，已跳过（是想写注释吗？只有第一个非空白字符为 # 或 ; "
                "的整行才是注释）"}));
  // Only engine two is walked, once.
  EXPECT_EQ(web.Urls(), std::vector<std::string>{Url("two", "a.test", 1)});
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), Gbk({"http://y.net/?a.test"}));
}

TEST(EngineJob, StopAppendsWhatWasFoundAndEndsWithoutMessage) {
  FakeWeb web;
  web.ServePage(Url("one", "a.test", 1), R"(href="http://x.net/?a.test" NEXT)");
  web.ServePage(Url("one", "a.test", 2), R"(href="http://x.net/2?a.test" NEXT)");
  TempDir dir;
  JobEnvironment environment{web.Environment(), {}};
  RecordingServices services("a.test\r\nb.test");
  // The job stops at the second pause point, before engine one asks for page 2.
  services.stopAtPause = 2;  // before page 2 of the first engine

  const JobOutcome outcome = CollectionJob(services, TwoEngines(), dir.File("so.txt"), environment);

  // Stopping still appends what page 1 found, sends no end message, and leaves both addresses
  // remaining.
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(web.Urls(), std::vector<std::string>{Url("one", "a.test", 1)});
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), Gbk({"http://x.net/?a.test"}));
  EXPECT_EQ(outcome.remaining, (TextList{"a.test", "b.test"}));
  EXPECT_TRUE(services.messages.empty());
  EXPECT_EQ(services.events.size(), 1u);
}

// The same through the real exchange against a loopback engine: redirects
// resolved by their Location and by a meta refresh, relative links, the
// engine's cookie sent back, and a block by redirect on page 2.
TEST(EngineJob, DataEngineOverTheRealExchange) {
  test::FakeEngines engines;
  // ServeReply sends back the reply bytes as written, so the Set-Cookie header and the status line
  // reach the real exchange. The Content-Length has to match the body.
  engines.ServeReply("/s?q=a.test&p=1",
                     "HTTP/1.1 200 OK\r\nSet-Cookie: sid=1; Path=/\r\nContent-Length: 57\r\n"
                     "Connection: close\r\n\r\n"
                     "href=\"/go?1\" href=\"go?2\" href=\"http://x.net/?a.test\" NEXT");
  engines.ServeReply("/go?1",
                     "HTTP/1.1 302 Found\r\nLocation: http://r.net/1?a.test\r\n"
                     "Content-Length: 0\r\nConnection: close\r\n\r\n");
  // Here the page answers with a meta refresh instead of a redirect.
  engines.Serve("/go?2", R"(<meta http-equiv="refresh" content="0;URL='http://m.net/?a.test'">)");
  // Page 2 redirects to a captcha path, which blocks the engine on page 2; the redirect is not
  // followed.
  engines.ServeReply("/s?q=a.test&p=2",
                     "HTTP/1.1 302 Found\r\nLocation: /captcha?from=s\r\n"
                     "Content-Length: 0\r\nConnection: close\r\n\r\n");
  EngineDefinition engine = TestEngine("t", "测试");
  engine.url = "http://" + engines.HostAndPort() + "/s?q={query}&p={page}";
  // Relative links are made absolute against the page first, so both /go?1 and go?2 match resolve.
  // Each is fetched, and the place it leads to is saved instead of the /go link.
  engine.resolve = "/go\\?";
  engine.keepCookies = true;
  Settings settings;
  settings.engineDefinitions = {engine};
  settings.engines = "t";
  TempDir dir;
  RecordingServices services("a.test");

  // With no JobEnvironment given, the job goes through the real exchange.
  const JobOutcome outcome = CollectionJob(services, settings, dir.File("so.txt"));

  // The saved links keep their page order, each resolved link in the place of its /go link.
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")),
            Gbk({"http://r.net/1?a.test", "http://m.net/?a.test", "http://x.net/?a.test"}));
  EXPECT_EQ(engines.Targets(),
            (std::vector<std::string>{"/s?q=a.test&p=1", "/go?1", "/go?2", "/s?q=a.test&p=2"}));
  ASSERT_EQ(outcome.blocked.size(), 1u);
  EXPECT_EQ(outcome.blocked[0].page, 2);
  const std::vector<test::RawRequest> requests = engines.Requests();
  ASSERT_EQ(requests.size(), 4u);
  // The first request carries no cookie. Every later one carries sid=1, including the /go requests
  // and page 2.
  EXPECT_EQ(requests[0].raw.find("\r\nCookie:"), std::string::npos);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    // The cookie text as the merge writes it may have blanks before a pair.
    const std::size_t cookie = requests[i].raw.find("\r\nCookie:");
    ASSERT_NE(cookie, std::string::npos) << requests[i].raw;
    const std::string line =
        requests[i].raw.substr(cookie + 2, requests[i].raw.find('\r', cookie + 2) - cookie - 2);
    // "Cookie:" is seven characters long, so the text after it is trimmed and compared.
    EXPECT_EQ(TrimBothEnds(line.substr(7)), "sid=1") << line;
  }
}

// A proxy that is given but refused, in keldwick.ini or the environment,
// stops the job before any request: going direct would show the engines the
// address the proxy was to hide. A later usable value replaces a refused one.
TEST(EngineJob, ARefusedProxyStopsTheJobBeforeAnyRequest) {
  // The cases are a CR in the environment, a control byte in the ini, a scheme that is not http,
  // and a port out of range. In the fifth, the environment's value replaces a usable ini value and
  // is itself refused. In the last, an empty environment value switches off a refused ini proxy,
  // so the job goes direct.
  const struct {
    const char* name;
    std::string iniProxy;     // "": no line
    const char* environment;  // KELDWICK_PROXY, or nullptr
    const char* named;        // in the message; nullptr: the proxy is used
  } cases[] = {
      {"CR in the environment", "", "http://127.0.0.1:3128\r", "KELDWICK_PROXY: proxy 的值"},
      {"control byte in the ini", "http://127.0.0.1:3128\x01", nullptr, "k.ini:5: proxy 的值"},
      {"unknown scheme in the ini", "ftp://127.0.0.1:3128", nullptr, "协议不是 http"},
      {"port out of range in the ini", "http://127.0.0.1:99999", nullptr, "端口应为"},
      {"a usable ini, a refused environment", "http://127.0.0.1:3128", "socks5h://[::1:1080",
       "'[' 没有闭合"},
      {"a refused ini, switched off in the environment", "http://127.0.0.1:99999", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeEngines engines;
    engines.Serve("/s?wd=a.test&pn=0", test::BaiduPage({"http://x.net/?a.test"}, false));
    TempDir dir;
    std::string ini = "engines = baidu, sogou, yahoo\nbaiduSearchHost = " + engines.HostAndPort() +
                      "\nsogouSearchHost = " + engines.HostAndPort() +
                      "\nyahooSearchHost = " + engines.HostAndPort() + "\n";
    if (!c.iniProxy.empty()) ini += "proxy = " + c.iniProxy + "\n";
    test::WriteWholeFile(dir.File("k.ini"), ini);
    // LoadSettings reads the variable, so it is set just around that call and cleared before the
    // job runs and before the next case.
    if (c.environment != nullptr) ::setenv("KELDWICK_PROXY", c.environment, 1);
    std::vector<std::string> problems;
    const Settings settings = LoadSettings(dir.File("k.ini"), problems);
    ::unsetenv("KELDWICK_PROXY");
    RecordingServices services("a.test\r\nb.test");

    const JobOutcome outcome = CollectionJob(services, settings, dir.File("so.txt"));

    if (c.named == nullptr) {
      EXPECT_EQ(outcome.proxyRefused, "");
      // With the proxy switched off, two addresses on three engines make six first-page requests,
      // served or not.
      EXPECT_EQ(engines.Targets().size(), 6u);
      continue;
    }
    // A refusal comes before any request: no targets, no output file, every address remaining.
    EXPECT_EQ(engines.Targets(), std::vector<std::string>{});
    EXPECT_NE(outcome.proxyRefused.find(c.named), std::string::npos) << outcome.proxyRefused;
    ASSERT_EQ(services.notices.size(), 1u);
    EXPECT_TRUE(services.notices[0].starts_with("代理设置无法使用，未发出任何请求："))
        << services.notices[0];
    EXPECT_NE(services.notices[0].find(c.named), std::string::npos);
    // The single notice is also the only end message.
    EXPECT_EQ(services.messages, services.notices);
    EXPECT_EQ(outcome.remaining, (TextList{"a.test", "b.test"}));
    EXPECT_FALSE(std::filesystem::exists(dir.File("so.txt")));
  }
}

// An engine with cookies = keep, defined in keldwick.ini and walked through
// the real exchange: a cookie set again replaces the earlier one of its name,
// domain and path instead of piling up, and pairs are joined by "; ".
TEST(EngineJob, KeptCookiesReplaceTheirNamesakes) {
  test::FakeEngines engines;
  // This builds a raw reply with the given Set-Cookie lines and a Content-Length that matches the
  // body.
  const auto page = [](const std::string& cookies, const std::string& body) {
    return "HTTP/1.1 200 OK\r\n" + cookies + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  // Each page a body of its own: a walk ends at a page that repeats the last.
  engines.ServeReply("/s?q=a.test&p=1",
                     page("Set-Cookie: sid=abc1; Path=/\r\nSet-Cookie: lang=zh\r\n", "NEXT 1"));
  // sid=abc2 has the same name and path as abc1, so it replaces abc1.
  engines.ServeReply("/s?q=a.test&p=2", page("Set-Cookie: sid=abc2; Path=/\r\n", "NEXT 2"));
  // The header name and attributes are written in lower case with no blanks. Its path /other keeps
  // sid=abc3 apart from abc2 and keeps it out of requests to /s.
  engines.ServeReply("/s?q=a.test&p=3", page("set-cookie:sid=abc3;path=/other\r\n", "NEXT 3"));
  // The empty body has no NEXT, so the walk ends at page 4.
  engines.ServeReply("/s?q=a.test&p=4", page("", ""));
  TempDir dir;
  // The link pattern x(y) matches nothing on these pages; only the cookies are checked.
  test::WriteWholeFile(dir.File("k.ini"),
                       "engines = t\n[engine t]\nurl = http://" + engines.HostAndPort() +
                           "/s?q={query}&p={page}\nlink = x(y)\nnext = NEXT\ncookies = keep\n");
  std::vector<std::string> problems;
  const Settings settings = LoadSettings(dir.File("k.ini"), problems);
  ASSERT_EQ(problems, std::vector<std::string>{});
  RecordingServices services("a.test");

  CollectionJob(services, settings, dir.File("so.txt"));

  std::vector<std::string> sent;
  for (const test::RawRequest& request : engines.Requests()) {
    std::string line = "(none)";
    for (const std::string& header : request.headerLines) {
      if (header.starts_with("Cookie:")) line = header;
    }
    sent.push_back(line);
  }
  // Page 1's request has no cookie. lang=zh, set without a path, goes with every later request
  // beside the current sid.
  EXPECT_EQ(sent,
            (std::vector<std::string>{"(none)", "Cookie: sid=abc1; lang=zh",
                                      "Cookie: sid=abc2; lang=zh", "Cookie: sid=abc2; lang=zh"}));
}

// A page the definition does not read: named on the progress line once per
// engine, one line in the end message (with the built-in to choose when
// there is one), a row of its own, and counted; the walk of that address
// ends there, the job goes on.
TEST(EngineJob, UnreadPagesAreNamedOncePerEngine) {
  // The twelve single-quoted links give engine one's pages many anchors but no match for its
  // double-quoted href pattern, so the pages count as unread.
  std::string foreign;
  // Single quotes: the engine's link pattern reads double-quoted ones.
  for (int i = 0; i < 12; ++i) foreign += "<a href='http://s" + std::to_string(i) + ".test/'>";
  FakeWeb web;
  for (const std::string address : {"a.test", "b.test"}) {
    web.ServePage(Url("one", address, 1), foreign);
    web.ServePage(Url("two", address, 1), R"(href="http://y.net/?)" + address + "\"");
  }
  Settings settings = TwoEngines();
  // This adds a definition named one-current with engine one's caption; the notice suggests it. It
  // is not in the engines setting, so it is never walked.
  settings.engineDefinitions.push_back(TestEngine("one-current", "引擎一"));
  TempDir dir;
  JobEnvironment environment{web.Environment(), [] { return std::int64_t{1797472800}; }};
  RecordingServices services("a.test\r\nb.test");

  const JobOutcome outcome = CollectionJob(services, settings, dir.File("so.txt"), environment);

  const std::string line =
      "引擎一（one）在 a.test 的第 1 页读不出结果（页面格式与定义不符），可在“设置”中改选 "
      "one-current";
  // The a.test page is named once; b.test's unread page is only counted.
  EXPECT_EQ(services.notices, std::vector<std::string>{line});
  // Both unread pages are kept beside so.txt, and the end message says where.
  const std::string kept = dir.File("keldwick-unread-pages");
  // The end message repeats the line, says how many more unread pages engine one met, and names
  // the folder beside so.txt where they are kept.
  EXPECT_EQ(services.messages,
            std::vector<std::string>{"搜索保存完成\r\n" + line + "；另有 1 次同样\r\n" +
                                     "读不出结果的页面已保存在 " + kept});
  EXPECT_EQ(outcome.unreadPagesFolder, kept);
  // Each kept page is saved as engine-address-page.html. A .info file beside it begins with the
  // url line and then a time line.
  for (const std::string address : {"a.test", "b.test"}) {
    EXPECT_EQ(test::ReadWholeFile(kept + "/one-" + address + "-1.html"), foreign);
    EXPECT_EQ(test::ReadWholeFile(kept + "/one-" + address + "-1.info")
                  .rfind("url: " + Url("one", address, 1) + "\ntime: ", 0),
              0u);
  }
  EXPECT_FALSE(std::filesystem::exists(kept + "/two-a.test-1.html")) << "read, so not kept";
  ASSERT_EQ(outcome.unread.size(), 1u);
  EXPECT_EQ(outcome.unread[0].more, 1);
  EXPECT_EQ(outcome.engines[0].unreadPages, 2);
  EXPECT_EQ(outcome.engines[1].unreadPages, 0);
  // An unread page ends the walk of that address, but does not leave the address remaining.
  EXPECT_TRUE(outcome.remaining.empty());
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")),
            Gbk({"http://y.net/?a.test", "http://y.net/?b.test"}));
  // The unread event's link is the page URL, and savedPage points at its kept copy.
  ASSERT_EQ(services.events.size(), 4u);
  EXPECT_EQ(services.events[0].kind, JobEvent::Kind::kUnread);
  EXPECT_EQ(services.events[0].link, Url("one", "a.test", 1));
  EXPECT_EQ(services.events[0].page, 1);
  EXPECT_EQ(services.events[0].savedPage, kept + "/one-a.test-1.html");
}

// A match error is named with the engine and the key, and has no suggestion.
TEST(EngineJob, MatchLimitIsNamedWithTheKey) {
  FakeWeb web;
  // Forty letters followed by ! and no closing quote make the nested repetition in the link
  // pattern try ever more splits until it hits the matcher's limit.
  web.ServePage(Url("one", "a.test", 1),
                R"(<a class="r" href=")" + std::string(40, 'a') + R"(!"> NEXT)");
  Settings settings = TwoEngines();
  settings.engines = "one";
  settings.engineDefinitions[0].link = R"re(<a class="r" href="((?:[\w.:/?=-]+/?)+)")re";
  TempDir dir;
  JobEnvironment environment{web.Environment(), {}};
  RecordingServices services("a.test");

  const JobOutcome outcome = CollectionJob(services, settings, dir.File("so.txt"), environment);

  const std::string line =
      "引擎一（one）在 a.test 的第 1 页读不出结果（正则表达式超出匹配上限（link））";
  EXPECT_EQ(services.notices, std::vector<std::string>{line});
  // The limit error names its key (link), suggests no other engine, and the page is still kept in
  // the unread folder.
  EXPECT_EQ(services.messages,
            std::vector<std::string>{"搜索保存完成\r\n" + line + "\r\n读不出结果的页面已保存在 " +
                                     dir.File("keldwick-unread-pages")});
  EXPECT_EQ(outcome.engines[0].unreadPages, 1);
}

// Page 2 of each address repeats page 1 and also shows NEXT. The walk stops there anyway, and the
// notice names only the first time.
TEST(EngineJob, RepeatedPagesAreNamedOncePerEngine) {
  FakeWeb web;
  for (const std::string address : {"a.test", "b.test"}) {
    web.ServePage(Url("one", address, 1), R"(href="http://x.net/?1" NEXT)");
    web.ServePage(Url("one", address, 2), R"(href="http://x.net/?1" NEXT)");
  }
  Settings settings = TwoEngines();
  settings.engines = "one";
  TempDir dir;
  JobEnvironment environment{web.Environment(), {}};
  RecordingServices services("a.test\r\nb.test");

  const JobOutcome outcome = CollectionJob(services, settings, dir.File("so.txt"), environment);

  EXPECT_EQ(services.notices,
            std::vector<std::string>{"引擎一（one）在 a.test 的第 2 页与上一页相同，不再翻页"});
  EXPECT_EQ(services.messages, std::vector<std::string>{"搜索保存完成"});
  // Both pages of both addresses are fetched. A repeated page is no failure, so the end message
  // stays plain.
  EXPECT_EQ(web.Urls().size(), 4u);
}

TEST(CsvFile, FieldsAreQuotedOnlyWhenNeeded) {
  struct Case {
    std::string in, out;
  };
  // A field is quoted only when it holds a comma, a quote or a line break, and its quotes are
  // doubled. An empty field stays empty.
  for (const Case& c : std::vector<Case>{{"plain", "plain"},
                                         {"a,b", "\"a,b\""},
                                         {"say \"x\"", "\"say \"\"x\"\"\""},
                                         {"two\r\nlines", "\"two\r\nlines\""},
                                         {"", ""}}) {
    EXPECT_EQ(CsvField(c.in), c.out) << c.in;
  }
  EXPECT_EQ(UtcTimeText(0), "1970-01-01T00:00:00Z");
  // With five arguments a row has the five older columns and no query. The link with a comma is
  // quoted, and the Chinese address is kept as UTF-8.
  EXPECT_EQ(CsvRow(1797472800, "bing-cn", "例子.中国", 3, "http://a/?x,y"),
            "2026-12-17T02:00:00Z,bing-cn,例子.中国,3,\"http://a/?x,y\"");
}

// Rows appended by several jobs at once all arrive whole, each on a line.
TEST(CsvFile, ConcurrentAppendsNeverTearARow) {
  TempDir dir;
  const std::string path = dir.File("links.csv");
  CsvFile created(path);
  // An append with no rows still creates the file with its header, so later rows follow one header
  // line.
  created.Append({});
  ASSERT_EQ(created.Unsaved(), 0);
  constexpr int kThreads = 4;
  constexpr int kBatches = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread opens its own CsvFile on the same path.
      CsvFile csv(path);
      for (int b = 0; b < kBatches; ++b) {
        TextList rows;
        // The rows are twenty per batch, and every link ends in 200 copies of the thread's own
        // letter.
        for (int r = 0; r < 20; ++r) {
          rows.push_back(CsvRow(0, "e" + std::to_string(t), "a", b,
                                "http://x/" + std::string(200, static_cast<char>('a' + t))));
        }
        csv.Append(rows);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const TextList lines = SplitText(test::ReadWholeFile(path), Text("\r\n"));
  // Any torn or merged row would change the count from one header plus 4 × 50 × 20 rows.
  ASSERT_EQ(lines.size(), 1u + kThreads * kBatches * 20);
  EXPECT_EQ(lines[0], "time,engine,address,page,link,query");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The letter is 'a' + t, so letter - 'a' gives back the thread number.
    const char letter = line[line.size() - 1];
    // The first 23 characters are the 20-character time text, ",e" and the one-digit thread
    // number, which must match the letter at the end of the line.
    ASSERT_EQ(line.substr(0, 23), "1970-01-01T00:00:00Z,e" + std::to_string(letter - 'a'))
        << "line " << i;
    // A line whose last 200 characters are all the same letter was written whole, not interleaved
    // with another thread's row.
    ASSERT_EQ(line.substr(line.size() - 200), std::string(200, letter)) << "line " << i;
  }
}

}  // namespace
}  // namespace keldwick
