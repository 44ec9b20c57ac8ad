/*
 * Runs CollectionJob against the three built-in engines served by a loopback fake. Each test
 * serves canned result pages per request target and feeds the address list in through
 * RecordingServices. It then checks the appended output file (GBK lines ended by CR LF), the order
 * of page requests, the end message and the JobOutcome counts. The cases are pagination, a reset
 * page that ends only its own engine, blank and www-only lines, empty input, an unwritable output,
 * held links written at a later append, and refused connections.
 */
#include "job/collection_job.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_engines.h"
#include "recording_services.h"
#include "temp_dir.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

using test::FakeEngines;
using test::RecordingServices;
using test::TempDir;

// The GBK bytes of UTF-8 lines, each ended by CR LF.
std::string GbkLines(const std::vector<std::string>& lines) {
  std::string bytes;
  // Only the line itself is converted to GBK; the CR LF is added afterwards as plain bytes.
  for (const std::string& line : lines) bytes += Utf8ToGbk(line).Bytes() + "\r\n";
  return bytes;
}

const std::string kLinkA = "http://bbs.example.net/viewthread.php?tid=1&url=www.example.com";
const std::string kLinkC = "http://blog.sina.com.cn/s/blog_1.html?from=www.example.com";
const std::string kLinkD = "http://t.cn/x?u=www.example.com";
const std::string kLinkChinese = "http://bbs.example.net/帖子/1.html?来源=www.example.com";
const std::string kLinkOrg = "http://bbs.example.net/?u=example.org";

// Each address is walked by Baidu, then Sogou, then Yahoo. A page built with true offers a next
// page, so Baidu goes on to pn=10 and Sogou to page=2, while Yahoo stops after one page. Eight
// pages and six walks give the fourteen pause points checked below; Sogou's empty example.org page
// still counts as an append.
TEST(CollectionJob, TwoLinesAppendEachEnginesLinksInOrder) {
  FakeEngines engines;
  engines.Serve("/s?wd=www.example.com&pn=0",
                test::BaiduPage({kLinkA, "http://www.example.com/"}, true));
  engines.Serve("/s?wd=www.example.com&pn=10", test::BaiduPage({kLinkC}, false));
  engines.Serve("/web?query=www.example.com&page=1", test::SogouPage({kLinkA}, true));
  engines.Serve("/web?query=www.example.com&page=2", test::SogouPage({kLinkD, kLinkA}, false));
  engines.Serve("/s?q=www.example.com&page=1", test::YahooPage({kLinkA, kLinkChinese}, false));
  engines.Serve("/s?wd=example.org&pn=0", test::BaiduPage({kLinkOrg}, false));
  engines.Serve("/web?query=example.org&page=1", test::SogouPage({}, false));
  engines.Serve("/s?q=example.org&page=1", test::YahooPage({kLinkOrg}, false));
  TempDir dir;
  const std::string output = dir.File("so.txt");
  // The earlier content stays; the job only appends after it.
  test::WriteWholeFile(output, "earlier run\r\n");
  RecordingServices services("www.example.com\r\nexample.org\r\n");

  const JobOutcome outcome = CollectionJob(services, engines.HostSettings(), output);

  // Repeats are not dropped by default: kLinkA is saved three times, once per page that holds it,
  // in engine and page order.
  EXPECT_EQ(test::ReadWholeFile(output),
            "earlier run\r\n" + GbkLines({kLinkA, kLinkC, kLinkA, kLinkD, kLinkA, kLinkChinese,
                                          kLinkOrg, kLinkOrg}));
  // Baidu counts pn from 0 in steps of ten, while Sogou and Yahoo number their pages from 1.
  EXPECT_EQ(engines.Targets(), (std::vector<std::string>{
                                   "/s?wd=www.example.com&pn=0",
                                   "/s?wd=www.example.com&pn=10",
                                   "/web?query=www.example.com&page=1",
                                   "/web?query=www.example.com&page=2",
                                   "/s?q=www.example.com&page=1",
                                   "/s?wd=example.org&pn=0",
                                   "/web?query=example.org&page=1",
                                   "/s?q=example.org&page=1",
                               }));
  EXPECT_EQ(services.messages, std::vector<std::string>{"搜索保存完成"});
  EXPECT_EQ(outcome.unsavedLinks, 0);
  EXPECT_EQ(outcome.failedRequests, 0);
  // One before every page and one before every append.
  EXPECT_EQ(services.pausePoints, 8 + 6);
}

// A reset connection on Baidu's second page counts as one failed request and ends Baidu's walk. So
// pn=20 is never asked for even though it is served, and Sogou and Yahoo still run.
TEST(CollectionJob, FailedPageEndsOneEngineWhileTheOthersGoOn) {
  FakeEngines engines;
  engines.Serve("/s?wd=example.com&pn=0", test::BaiduPage({kLinkA}, true));
  engines.Reset("/s?wd=example.com&pn=10");
  engines.Serve("/s?wd=example.com&pn=20", test::BaiduPage({kLinkC}, false));
  engines.Serve("/web?query=example.com&page=1", test::SogouPage({kLinkD}, false));
  engines.Serve("/s?q=example.com&page=1", test::YahooPage({kLinkChinese}, false));
  TempDir dir;
  const std::string output = dir.File("so.txt");
  RecordingServices services("example.com");

  const JobOutcome outcome = CollectionJob(services, engines.HostSettings(), output);

  EXPECT_EQ(test::ReadWholeFile(output), GbkLines({kLinkA, kLinkD, kLinkChinese}));
  EXPECT_EQ(engines.Targets(), (std::vector<std::string>{
                                   "/s?wd=example.com&pn=0",
                                   "/s?wd=example.com&pn=10",
                                   "/web?query=example.com&page=1",
                                   "/s?q=example.com&page=1",
                               }));
  // A failed request adds a second line to the end message, after CR LF, with the count of
  // failures.
  EXPECT_EQ(services.messages,
            std::vector<std::string>{
                "搜索保存完成\r\n其中 1 个页面请求失败（网络错误或超时），结果可能不完整"});
  EXPECT_EQ(outcome.failedRequests, 1);
  EXPECT_EQ(outcome.unsavedLinks, 0);
}

// A blank line is no address; a line of only "www" leaves an empty needle,
// which every link holds.
TEST(CollectionJob, BlankLinesAreSkippedAndAWwwOnlyLineKeepsEveryLink) {
  // The blank lines never reach an engine. The www-only line is still searched as www, but its
  // needle is empty, so any link found is kept.
  FakeEngines engines;
  // This page is served under an empty query the job never asks for. Together with Sogou's
  // unserved page it makes the two failed requests, and only Yahoo's link is saved.
  engines.Serve("/s?wd=&pn=0", test::BaiduPage({"http://www.example.com/", ""}, false));
  engines.Serve("/s?q=www&page=1", test::YahooPage({"http://www.example.com/"}, false));
  TempDir dir;
  const std::string output = dir.File("so.txt");
  RecordingServices services("\r\n  \r\nwww\r\n");

  const JobOutcome outcome = CollectionJob(services, engines.HostSettings(), output);

  EXPECT_EQ(engines.Targets(), (std::vector<std::string>{
                                   "/s?wd=www&pn=0",
                                   "/web?query=www&page=1",
                                   "/s?q=www&page=1",
                               }));
  EXPECT_EQ(test::ReadWholeFile(output), GbkLines({"http://www.example.com/"}));
  EXPECT_EQ(outcome.failedRequests, 2);
  ASSERT_FALSE(services.notices.empty());
  // The blank-line count comes from the address tidying and is the first notice the job gives.
  EXPECT_EQ(services.notices.front(), "已跳过 2 个空行");
}

TEST(CollectionJob, AListWithoutAddressesAsksForThemAndMakesNoRequestAndNoFile) {
  // Both an empty input and one of only blanks and line breaks count as a list without addresses.
  for (const std::string input : {"", "\r\n \r\n\t"}) {
    FakeEngines engines;
    TempDir dir;
    const std::string output = dir.File("so.txt");
    RecordingServices services(input);

    const JobOutcome outcome = CollectionJob(services, engines.HostSettings(), output);

    EXPECT_TRUE(engines.Targets().empty());
    // With nothing to walk, no append is tried, so the output file is not even created.
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(services.messages, std::vector<std::string>{"请先输入网址"});
    EXPECT_TRUE(outcome.noAddresses);
    EXPECT_TRUE(outcome.remaining.empty());
  }
}

// Baidu finds two links and Yahoo one, so three stay unsaved. Sogou's unserved page is the one
// failed request named in the second message line.
TEST(CollectionJob, UnwritableOutputIsReportedWithTheUnsavedCount) {
  struct Case {
    const char* name;
    std::string outputName;  // inside the test directory
  };
  // A path under a missing directory and the test directory itself both fail as append targets.
  for (const Case& c : {Case{"missing directory", "missing/so.txt"}, Case{"a directory", "."}}) {
    SCOPED_TRACE(c.name);
    FakeEngines engines;
    engines.Serve("/s?wd=example.com&pn=0", test::BaiduPage({kLinkA, kLinkC}, false));
    engines.Serve("/s?q=example.com&page=1", test::YahooPage({kLinkD}, false));
    TempDir dir;
    const std::string output = dir.File(c.outputName);
    RecordingServices services("example.com");

    const JobOutcome outcome = CollectionJob(services, engines.HostSettings(), output);

    EXPECT_EQ(outcome.unsavedLinks, 3);
    EXPECT_EQ(
        services.messages,
        std::vector<std::string>{"搜索完成，但有 3 条结果未能保存到 " + output +
                                 "\r\n其中 1 个页面请求失败（网络错误或超时），结果可能不完整"});
  }
}

// The output's directory is missing at Baidu's append, so Baidu's two links are held. The
// directory is made at pause point 4, just before Sogou's append, and the held links then go out
// first, ahead of Sogou's and Yahoo's.
TEST(CollectionJob, UnsavedLinksAreWrittenFirstAtTheNextAppend) {
  FakeEngines engines;
  engines.Serve("/s?wd=example.com&pn=0", test::BaiduPage({kLinkA, kLinkC}, false));
  engines.Serve("/web?query=example.com&page=1", test::SogouPage({kLinkD}, false));
  engines.Serve("/s?q=example.com&page=1", test::YahooPage({kLinkChinese}, false));
  TempDir dir;
  const std::string output = dir.File("later/so.txt");
  RecordingServices services("example.com");
  // Pause points: 1 Baidu page, 2 Baidu append, 3 Sogou page, 4 Sogou append.
  services.onPause = [&](int pausePoint) {
    if (pausePoint == 4) std::filesystem::create_directory(dir.File("later"));
  };

  const JobOutcome outcome = CollectionJob(services, engines.HostSettings(), output);

  EXPECT_EQ(test::ReadWholeFile(output), GbkLines({kLinkA, kLinkC, kLinkD, kLinkChinese}));
  EXPECT_EQ(outcome.unsavedLinks, 0);
  EXPECT_EQ(services.messages, std::vector<std::string>{"搜索保存完成"});
}

// A port that nobody listens on: bound, then closed again.
std::string RefusingHost() {
  // Binding with port 0, as the zeroed sin_port leaves it, lets the system pick a free loopback
  // port.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // getsockname reads back the chosen port. Closing the socket afterwards leaves nothing listening
  // there, so connections to it are refused.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// All three engines point at the refusing port. Two addresses on three engines give six refused
// first-page requests, each ending its walk.
TEST(CollectionJob, RefusedConnectionsAreCountedInTheEndMessage) {
  Settings settings;
  settings.engines = "baidu, sogou, yahoo";
  settings.baiduSearchHost = RefusingHost();
  settings.sogouSearchHost = settings.baiduSearchHost;
  settings.yahooSearchHost = settings.baiduSearchHost;
  TempDir dir;
  const std::string output = dir.File("so.txt");
  RecordingServices services("example.com\r\nexample.org");

  const JobOutcome outcome = CollectionJob(services, settings, output);

  EXPECT_EQ(outcome.failedRequests, 6);
  EXPECT_EQ(outcome.unsavedLinks, 0);
  EXPECT_EQ(services.messages,
            std::vector<std::string>{
                "搜索保存完成\r\n其中 6 个页面请求失败（网络错误或超时），结果可能不完整"});
  // The output is still created, empty, because each walk's append runs even when it has nothing
  // to write; this differs from a list without addresses.
  EXPECT_TRUE(std::filesystem::exists(output));
  EXPECT_EQ(test::ReadWholeFile(output), "");
}

}  // namespace
}  // namespace keldwick
