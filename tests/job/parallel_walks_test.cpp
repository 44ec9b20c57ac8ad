// A job with parallelEngines walks an address's engines at the same time and
// writes exactly what the same job without it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_engines.h"
#include "job/collection_job.h"
#include "loopback_server.h"
#include "temp_dir.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

using test::FakeEngines;
using test::TempDir;

// Only guards against a hang when the job does not do what the test waits
// for; a passing test never comes near it.
constexpr auto kHangGuard = std::chrono::seconds(60);

// Job services that walks may call from several threads at once, with a hold
// like the window's pause button.
class SharedServices final : public JobServices {
 public:
  // ReadInputText returns the same whole input on every call.
  explicit SharedServices(std::string input) : input_(std::move(input)) {}

  std::string ReadInputText() override { return input_; }
  // Walks may report from several threads at once, so each push happens under the mutex.
  void ShowProgress(const std::string& text) override {
    std::lock_guard lock(mutex_);
    progress.push_back(text);
  }
  void ShowMessage(const std::string& text) override {
    std::lock_guard lock(mutex_);
    messages.push_back(text);
  }
  // Counts itself as waiting and wakes AwaitWaiting before it blocks, so a test can see how many
  // walks sit here at once. Without a Hold the predicate is already true and the call returns at
  // once; waiting_ drops again when it leaves.
  void PausePoint() override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
    --waiting_;
  }

  // Only calls that reach PausePoint after this block; a call already past it is not stopped.
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // The notify makes every blocked PausePoint check held_ again, so all held walks go on together.
  void Release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until `count` calls wait in PausePoint at once; false when that
  // never came.
  bool AwaitWaiting(int count) {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns the predicate's value when time runs out, so false means
    // fewer than `count` ever waited together within kHangGuard.
    return changed_.wait_for(lock, kHangGuard, [&] { return waiting_ >= count; });
  }

  // Read after the job.
  std::vector<std::string> progress;
  // These are read without the mutex, which holds only once the job has returned and no walk still
  // writes them.
  std::vector<std::string> messages;

 private:
  std::string input_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // held_ and waiting_ are guarded by mutex_. The one condition variable serves both the release
  // and the waiting count, which is why each change notifies all waiters.
  bool held_ = false;
  int waiting_ = 0;
};

// Takes its copy by value and sorts it, so two runs whose threads interleave differently can still
// be compared.
std::vector<std::string> Sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

const std::string kLinkA = "http://bbs.example.net/viewthread.php?tid=1&url=www.example.com";
const std::string kLinkC = "http://blog.sina.com.cn/s/blog_1.html?from=www.example.com";
const std::string kLinkD = "http://t.cn/x?u=www.example.com";
const std::string kLinkChinese = "http://bbs.example.net/帖子/1.html?来源=www.example.com";
const std::string kLinkOrg = "http://bbs.example.net/?u=example.org";

// target is the request path with its query, as the fake engines match it.
struct Served {
  std::string target;
  std::string body;  // empty: the connection is reset without an answer
};

// Each case runs the same job twice, first one engine after another and then in parallel. Each run
// gets fresh fake engines, its own directory and its own services, so nothing carries over between
// the two runs that are compared.
TEST(ParallelEngines, WriteWhatOneEngineAfterAnotherWrites) {
  struct Case {
    const char* name;
    const char* addresses;
    std::vector<Served> pages;  // every other target is a 404
    const char* outputName;     // in the test directory
  };
  const std::vector<Case> cases = {
      {"pages of every engine for two addresses, links found twice",
       "www.example.com\r\nexample.org\r\n",
       {{"/s?wd=www.example.com&pn=0",
         test::BaiduPage({kLinkA, "http://www.example.com/", kLinkD}, true)},
        {"/s?wd=www.example.com&pn=10", test::BaiduPage({kLinkC, kLinkA}, true)},
        {"/s?wd=www.example.com&pn=20", test::BaiduPage({kLinkChinese}, false)},
        {"/web?query=www.example.com&page=1", test::SogouPage({kLinkA}, true)},
        {"/web?query=www.example.com&page=2", test::SogouPage({kLinkD, kLinkA}, false)},
        {"/s?q=www.example.com&page=1", test::YahooPage({kLinkA, kLinkChinese}, false)},
        {"/s?wd=example.org&pn=0", test::BaiduPage({kLinkOrg}, false)},
        {"/web?query=example.org&page=1", test::SogouPage({}, false)},
        {"/s?q=example.org&page=1", test::YahooPage({kLinkOrg}, false)}},
       "so.txt"},
      {"a reset page, missing pages and an empty line",
       "example.com\r\n\r\nexample.com",
       {{"/s?wd=example.com&pn=0", test::BaiduPage({kLinkA}, true)},
        {"/s?wd=example.com&pn=10", ""},
        {"/web?query=example.com&page=1", test::SogouPage({kLinkD, kLinkC}, false)},
        {"/s?wd=&pn=0", test::BaiduPage({"http://www.example.com/"}, false)}},
       "so.txt"},
      {"an output that cannot be written",
       "www.example.com",
       {{"/s?wd=www.example.com&pn=0", test::BaiduPage({kLinkA, kLinkC}, false)},
        {"/s?q=www.example.com&page=1", test::YahooPage({kLinkD}, false)}},
       "missing/so.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Run {
      std::string file;
      JobOutcome outcome;
      std::vector<std::string> messages;
      std::vector<std::string> progress;
      std::vector<std::string> targets;
    };
    std::vector<Run> runs;
    for (const bool parallel : {false, true}) {
      FakeEngines engines;
      for (const Served& page : c.pages) {
        // An empty body stands for a reset connection, so that page is set up to Reset rather than
        // to Serve.
        if (page.body.empty()) {
          engines.Reset(page.target);
        } else {
          engines.Serve(page.target, page.body);
        }
      }
      TempDir dir;
      const std::string output = dir.File(c.outputName);
      // Both runs append after the same existing line, so their files can be compared byte for
      // byte.
      test::WriteWholeFile(output, "earlier run\r\n");
      Settings settings = engines.HostSettings();
      settings.parallelEngines = parallel;
      SharedServices services(c.addresses);

      const JobOutcome outcome = CollectionJob(services, settings, output);

      // The output's path, which the message names, is the run's own.
      for (std::string& message : services.messages) {
        // `at` is declared in the loop's init and set in its condition. Every occurrence of the
        // path is replaced, since each run's temporary directory differs.
        for (std::size_t at; (at = message.find(output)) != std::string::npos;) {
          message.replace(at, output.size(), "OUTPUT");
        }
      }
      // Progress and targets are sorted because in the parallel run their order follows the
      // threads. The file and the messages are kept in order and must match as they stand.
      runs.push_back({test::ReadWholeFile(output), outcome, services.messages,
                      Sorted(services.progress), Sorted(engines.Targets())});
    }
    const Run& sequential = runs[0];
    const Run& parallel = runs[1];
    // The parallel run must write the same bytes in the same order as the sequential one, not just
    // the same set of links.
    EXPECT_EQ(parallel.file, sequential.file);
    EXPECT_EQ(parallel.outcome.unsavedLinks, sequential.outcome.unsavedLinks);
    EXPECT_EQ(parallel.outcome.failedRequests, sequential.outcome.failedRequests);
    EXPECT_EQ(parallel.messages, sequential.messages);
    // The same pages asked and shown, in an order of their own.
    EXPECT_EQ(parallel.targets, sequential.targets);
    EXPECT_EQ(parallel.progress, sequential.progress);
  }
}

// The job is held before it starts, so each walk stops at its first pause point. Three walks
// waiting at once, one per served engine, can only happen if they run side by side.
TEST(ParallelEngines, HeldJobHoldsEveryWalk) {
  FakeEngines engines;
  engines.Serve("/s?wd=example.com&pn=0", test::BaiduPage({kLinkA}, false));
  engines.Serve("/web?query=example.com&page=1", test::SogouPage({kLinkD}, false));
  engines.Serve("/s?q=example.com&page=1", test::YahooPage({kLinkC}, false));
  TempDir dir;
  const std::string output = dir.File("so.txt");
  Settings settings = engines.HostSettings();
  settings.parallelEngines = true;
  SharedServices services("example.com");
  services.Hold();

  // CollectionJob blocks until its walks end, so it runs on its own thread while this thread
  // waits, looks and releases.
  std::thread job([&] { CollectionJob(services, settings, output); });
  // Every walk waits at its first pause point, none has asked for a page.
  const bool allHeld = services.AwaitWaiting(3);
  // Read while every walk is still held, so an empty list shows no walk asks for a page before its
  // first pause point.
  const std::vector<std::string> askedWhileHeld = engines.Targets();
  // Release comes before join even when AwaitWaiting failed: PausePoint has no time limit, so a
  // held job would never end and join would hang.
  services.Release();
  job.join();

  EXPECT_TRUE(allHeld);
  EXPECT_TRUE(askedWhileHeld.empty());
  EXPECT_EQ(engines.Targets().size(), 3u);
  // The file follows the engine order Baidu, Sogou, Yahoo, and not the order in which the walks
  // finished. It is compared in GBK bytes.
  EXPECT_EQ(test::ReadWholeFile(output),
            Utf8ToGbk(kLinkA + "\r\n" + kLinkD + "\r\n" + kLinkC + "\r\n").Bytes());
}

// Baidu's first page is answered only once Sogou and Yahoo have walked all
// their pages: a job that waited for Baidu before walking the others would
// never get there.
TEST(ParallelEngines, StuckEngineLeavesTheOtherWalksGoing) {
  // The second, last pages of Sogou and Yahoo. Each engine's first page below offers a next page,
  // so both walks ask for page 2.
  const std::vector<std::string> othersLastPages = {"/web?query=example.com&page=2",
                                                    "/s?q=example.com&page=2"};
  std::mutex mutex;
  std::condition_variable asked;
  std::vector<std::string> seen;
  // Every request is recorded and announced under the mutex. Baidu's first page waits on `asked`,
  // which releases the mutex while waiting, until both of the other last pages have been seen.
  const auto answer = [&](const test::RawRequest& request) {
    std::unique_lock lock(mutex);
    seen.push_back(request.target);
    asked.notify_all();
    const auto page = [](const std::string& body) { return test::Reply{test::OkReply(body)}; };
    if (request.target == "/s?wd=example.com&pn=0") {
      asked.wait_for(lock, kHangGuard, [&] {
        return std::all_of(othersLastPages.begin(), othersLastPages.end(), [&](auto& target) {
          return std::find(seen.begin(), seen.end(), target) != seen.end();
        });
      });
      // This marker is pushed only after Baidu's wait, so finding it last in `seen` shows Baidu
      // was answered after the other engines' last pages.
      seen.push_back("baidu answered");
      return page(test::BaiduPage({kLinkA}, false));
    }
    if (request.target == "/web?query=example.com&page=1") {
      return page(test::SogouPage({kLinkD}, true));
    }
    if (request.target == "/web?query=example.com&page=2") {
      return page(test::SogouPage({kLinkChinese}, false));
    }
    if (request.target == "/s?q=example.com&page=1") {
      return page(test::YahooPage({kLinkC}, true));
    }
    // Any other target, here Yahoo's second page.
    return page(test::YahooPage({kLinkD}, false));
  };
  test::LoopbackServer server(answer);
  Settings settings;
  // All three engines point at the one loopback server and are told apart only by their request
  // targets.
  settings.engines = "baidu, sogou, yahoo";
  settings.baiduSearchHost = server.HostAndPort();
  settings.sogouSearchHost = server.HostAndPort();
  settings.yahooSearchHost = server.HostAndPort();
  settings.parallelEngines = true;
  TempDir dir;
  const std::string output = dir.File("so.txt");
  SharedServices services("example.com");

  CollectionJob(services, settings, output);

  std::lock_guard lock(mutex);
  // Six entries: Baidu's one page (its reply offers no next page), two each for Sogou and Yahoo,
  // and the marker.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen.back(), "baidu answered");
  // Still Baidu's links first, then Sogou's, then Yahoo's.
  EXPECT_EQ(test::ReadWholeFile(output),
            Utf8ToGbk(kLinkA + "\r\n" + kLinkD + "\r\n" + kLinkChinese + "\r\n" + kLinkC + "\r\n" +
                      kLinkD + "\r\n")
                .Bytes());
}

// Two engines of the test's own for two addresses: "blocky" answers its
// second page with a verification page, "steady" has three pages. In the
// parallel run blocky's block is answered only once steady has asked for its
// last page, so the block falls in the middle of steady's walk.
TEST(ParallelEngines, BlockInOneEngineLeavesTheOtherWalksGoing) {
  // Builds a body whose anchors match the ini's link pattern. When `more` is true it adds an
  // anchor that matches the ini's next pattern, which makes the walk ask for the following page.
  const auto page = [](const std::vector<std::string>& links, bool more) {
    std::string body = "<html><body>";
    for (const std::string& link : links) body += "<a class=\"r\" href=\"" + link + "\">x</a>";
    if (more) body += "<a class=\"more\" href=\"#\">next</a>";
    return test::OkReply(body + "</body></html>");
  };
  // Steady's third page, whose reply offers no next page, so asking for it means steady has
  // reached the end of its walk for example.com.
  const std::string steadyLast = "/b?q=example.com&p=3";
  std::vector<std::string> files;
  std::vector<std::vector<std::string>> messages;
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "one after another");
    std::mutex mutex;
    std::condition_variable asked;
    std::vector<std::string> seen;
    test::LoopbackServer server([&](const test::RawRequest& request) {
      std::unique_lock lock(mutex);
      seen.push_back(request.target);
      asked.notify_all();
      const std::string& t = request.target;
      if (t == "/a?q=example.com&p=1") return test::Reply{page({kLinkA}, true)};
      if (t == "/a?q=example.com&p=2") {
        // Only the parallel run holds blocky's block back. In the sequential run steady walks
        // after blocky, so waiting here for steady's last page would never end before kHangGuard.
        if (parallel) {
          asked.wait_for(lock, kHangGuard, [&] {
            return std::find(seen.begin(), seen.end(), steadyLast) != seen.end();
          });
        }
        seen.push_back("blocky answered");
        // This body matches blocky's block pattern, which ends blocky's walk at page 2.
        return test::Reply{test::OkReply("<title>verify</title>")};
      }
      if (t == "/b?q=example.com&p=1") return test::Reply{page({kLinkC, kLinkA}, true)};
      if (t == "/b?q=example.com&p=2") return test::Reply{page({kLinkD}, true)};
      if (t == steadyLast) return test::Reply{page({kLinkChinese}, false)};
      // Any other target, such as steady's first page for example.org, gets kLinkOrg and no next
      // page.
      return test::Reply{page({kLinkOrg}, false)};
    });
    const std::string host = server.HostAndPort();
    Settings settings;
    std::vector<std::string> problems;
    // ApplyIniText fills settings from the ini text and adds any complaints to problems, which
    // must stay empty.
    ApplyIniText(settings,
                 "engines = blocky, steady\n"
                 "[engine blocky]\ncaption = 甲\nurl = http://" +
                     host +
                     "/a?q={query}&p={page}\n"
                     "link = <a class=\"r\" href=\"([^\"]+)\"\nnext = class=\"more\"\n"
                     "block = <title>verify</title>\n"
                     "[engine steady]\ncaption = 乙\nurl = http://" +
                     host +
                     "/b?q={query}&p={page}\n"
                     "link = <a class=\"r\" href=\"([^\"]+)\"\nnext = class=\"more\"\n",
                 "t.ini", problems);
    ASSERT_EQ(problems, std::vector<std::string>{});
    settings.parallelEngines = parallel;
    TempDir dir;
    const std::string output = dir.File("so.txt");
    SharedServices services("example.com\r\nexample.org");

    const JobOutcome outcome = CollectionJob(services, settings, output);

    // One block, for blocky at page 2, with one address skipped. Both /a? requests are for
    // example.com, so blocky is never asked about example.org.
    ASSERT_EQ(outcome.blocked.size(), 1u);
    EXPECT_EQ(outcome.blocked[0].name, "blocky");
    EXPECT_EQ(outcome.blocked[0].page, 2);
    EXPECT_EQ(outcome.blocked[0].skipped, 1);
    std::lock_guard lock(mutex);
    // Steady walked every page of both addresses; blocky was not asked again.
    for (const std::string& target : {steadyLast, std::string("/b?q=example.org&p=1")}) {
      EXPECT_NE(std::find(seen.begin(), seen.end(), target), seen.end()) << target;
    }
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const std::string& t) { return t.starts_with("/a?"); }),
              2);
    // In `seen`, steady's last page must come before the marker, which shows blocky's block
    // arrived in the middle of steady's walk.
    if (parallel) {
      const auto blocked = std::find(seen.begin(), seen.end(), "blocky answered");
      EXPECT_LT(std::find(seen.begin(), seen.end(), steadyLast), blocked);
    }
    files.push_back(test::ReadWholeFile(output));
    messages.push_back(services.messages);
  }
  // Blocky's kLinkA comes first, then steady's four links for example.com, then steady's kLinkOrg
  // for example.org. Blocky wrote nothing for example.org.
  EXPECT_EQ(files[0], Utf8ToGbk(kLinkA + "\r\n" + kLinkC + "\r\n" + kLinkA + "\r\n" + kLinkD +
                                "\r\n" + kLinkChinese + "\r\n" + kLinkOrg + "\r\n")
                          .Bytes());
  EXPECT_EQ(files[1], files[0]);
  EXPECT_EQ(messages[1], messages[0]);
}

// Each engine waits its own delay between its own requests, on its own
// thread: with a clock that never moves, every wait is the whole delay.
TEST(ParallelEngines, EachEngineKeepsItsOwnDelay) {
  std::mutex mutex;
  // Keyed by thread, valued by the URL up to '?' of that thread's requests, so each thread is tied
  // to the engine it walked.
  std::map<std::thread::id, std::string> engineOf;  // from the requests of each thread
  std::map<std::thread::id, std::vector<double>> sleeps;
  JobEnvironment environment;
  environment.walk.request = [&](const GbkText& url, const RequestOptions& options) {
    const std::string& target = url.Bytes();
    {
      std::lock_guard lock(mutex);
      engineOf[std::this_thread::get_id()] = target.substr(0, target.find('?'));
    }
    if (options.replyInfoOut != nullptr) options.replyInfoOut->status = 200;
    const bool last = target.ends_with("&p=3");
    return Bytes("<a class=\"r\" href=\"http://t.cn/?u=example.com&i=" + target.substr(9) +
                 "\">x</a>" + (last ? "" : "<a class=\"more\">"));
  };
  // With a clock stuck at 0, no time seems to pass between requests, so every recorded sleep is
  // the whole configured delay. random is also fixed so the sleeps can be compared exactly.
  environment.walk.now = [] { return 0.0; };
  // Records the delay under the thread that waited and returns at once, without consulting
  // `stopped`.
  environment.walk.sleep = [&](double seconds, const std::function<bool()>& /*stopped*/) {
    std::lock_guard lock(mutex);
    sleeps[std::this_thread::get_id()].push_back(seconds);
  };
  environment.walk.random = [] { return 0.0; };
  Settings settings;
  std::vector<std::string> problems;
  const std::string common = "link = <a class=\"r\" href=\"([^\"]+)\"\nnext = class=\"more\"\n";
  ApplyIniText(settings,
               "engines = slow, quick\n"
               "[engine slow]\nurl = http://s/slow?q={query}&p={page}\ndelay = 3\n" +
                   common + "[engine quick]\nurl = http://s/quick?q={query}&p={page}\ndelay = 1\n" +
                   common,
               "t.ini", problems);
  ASSERT_EQ(problems, std::vector<std::string>{});
  settings.parallelEngines = true;
  TempDir dir;
  SharedServices services("example.com");

  CollectionJob(services, settings, dir.File("so.txt"), environment);

  std::map<std::string, std::vector<double>> byEngine;
  // Joins the two maps by thread. A thread that asked for pages but never slept would map to an
  // empty list through operator[].
  for (const auto& [thread, engine] : engineOf) byEngine[engine] = sleeps[thread];
  // slow waits 3 seconds twice and quick 1 second twice. A thread shared by both engines, or a
  // delay shared between them, would mix these lists.
  EXPECT_EQ(byEngine, (std::map<std::string, std::vector<double>>{{"http://s/slow", {3.0, 3.0}},
                                                                  {"http://s/quick", {1.0, 1.0}}}));
}

}  // namespace
}  // namespace keldwick
