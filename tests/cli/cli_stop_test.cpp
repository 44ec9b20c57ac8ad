// keldwick-cli stopped by SIGTERM in the middle of a walk: it ends with
// whole lines in the output, writes the addresses it left to --remaining,
// says so, and a later run over that file takes them up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_engines.h"
#include "gate.h"
#include "job/unfinished.h"
#include "loopback_server.h"
#include "temp_dir.h"

extern char** environ;

namespace keldwick {
namespace {

using test::Gate;
using test::LoopbackServer;
using test::OkReply;
using test::RawRequest;
using test::Reply;
using test::TempDir;

// Runs keldwick-cli with the classic engines at `host`; standard error goes
// to `errPath`.
pid_t StartCli(const std::string& host, const std::vector<std::string>& args,
               const std::string& errPath, const std::string& program = KELDWICK_CLI_PATH,
               const std::string& lang = "en_US.UTF-8") {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  // The messages checked below are the English ones unless `lang` says
  // otherwise.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name = *entry;
    if (!name.starts_with("KELDWICK_") && !name.starts_with("LANG") && !name.starts_with("LC_")) {
      env.emplace_back(*entry);
    }
  }
  env.emplace_back("LANG=" + lang);
  for (const char* name : {"KELDWICK_BAIDU_SEARCH_HOST=", "KELDWICK_SOGOU_SEARCH_HOST=",
                           "KELDWICK_YAHOO_SEARCH_HOST="}) {
    env.push_back(name + host);
  }
  env.emplace_back("KELDWICK_ENGINES=baidu, sogou, yahoo");
  std::vector<char*> argvPointers;
  for (std::string& s : argv) argvPointers.push_back(s.data());
  argvPointers.push_back(nullptr);
  std::vector<char*> envPointers;
  for (std::string& s : env) envPointers.push_back(s.data());
  envPointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPointers.data(),
                                  envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(KeldwickCliStop, SigtermEndsWithWholeLinesAndTheRemainingFile) {
  const std::string link1 = "http://bbs.other.example/view?u=a.example";
  const std::string link2 = link1 + "&page=2";
  std::atomic<bool> secondPageAsked = false;
  Gate gate;
  LoopbackServer engine([&](const RawRequest& request) {
    if (request.target == "/s?wd=a.example&pn=0") {
      return Reply{OkReply(test::BaiduPage({link1}, true))};
    }
    if (request.target == "/s?wd=a.example&pn=10") {
      secondPageAsked = true;
      gate.Wait();  // held until the signal has been sent
      return Reply{OkReply(test::BaiduPage({link2}, false))};
    }
    return Reply{OkReply("<html></html>")};  // no result, no next page
  });
  // Opened before the server joins its handler, whatever fails below.
  const Gate::OpenOnExit openOnExit{gate};
  TempDir dir;
  test::WriteWholeFile(dir.File("in"), "a.example\nb.example\n");
  const pid_t pid = StartCli(
      engine.HostAndPort(),
      {"-o", dir.File("so.txt"), "--remaining", dir.File("left"), dir.File("in")}, dir.File("err"));
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 3000 && !secondPageAsked; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(secondPageAsked);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  gate.Open();
  EXPECT_EQ(WaitExit(pid), 128 + SIGTERM);

  // The page under way when the signal came is finished and saved; nothing
  // after it is asked for.
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), link1 + "\r\n" + link2 + "\r\n");
  for (const RawRequest& request : engine.Requests()) {
    EXPECT_TRUE(request.target.starts_with("/s?wd=a.example")) << request.target;
  }
  // Baidu's walk of a.example ended with its last page; the file says so.
  EXPECT_EQ(test::ReadWholeFile(dir.File("left")),
            std::string(kUnfinishedHeader) + "\na.example\n\tbaidu\t{address}\nb.example\n");
  const std::string err = test::ReadWholeFile(dir.File("err"));
  EXPECT_NE(err.find("stopped; 2 addresses not walked on every engine, written to '" +
                     dir.File("left") + "'"),
            std::string::npos)
      << err;

  // A later run over the file takes up both addresses, and leaves none.
  const std::size_t before = engine.Requests().size();
  const pid_t again =
      StartCli(engine.HostAndPort(),
               {"-o", dir.File("so2.txt"), "--remaining", dir.File("left2"), dir.File("left")},
               dir.File("err2"));
  ASSERT_GT(again, 0);
  EXPECT_EQ(WaitExit(again), 0);
  std::vector<std::string> targets;
  const std::vector<RawRequest> requests = engine.Requests();
  for (std::size_t i = before; i < requests.size(); ++i) targets.push_back(requests[i].target);
  EXPECT_NE(std::find(targets.begin(), targets.end(), "/s?wd=b.example&pn=0"), targets.end());
  EXPECT_NE(std::find(targets.begin(), targets.end(), "/web?query=a.example&page=1"),
            targets.end());
  // Only the walks left: Baidu is not asked about a.example again.
  EXPECT_EQ(std::find(targets.begin(), targets.end(), "/s?wd=a.example&pn=0"), targets.end());
  EXPECT_EQ(test::ReadWholeFile(dir.File("left2")), "");
}

// On a terminal, where the progress line is rewritten in place, the stop
// message starts on a line of its own.
void StopOnATerminal(const std::string& lang, const std::string& stopped) {
  std::atomic<bool> secondPageAsked = false;
  Gate gate;
  LoopbackServer engine([&](const RawRequest& request) {
    if (request.target == "/s?wd=a.example&pn=10") {
      secondPageAsked = true;
      gate.Wait();
    }
    return Reply{OkReply(test::BaiduPage({"http://bbs.other.example/?u=a.example"},
                                         request.target == "/s?wd=a.example&pn=0"))};
  });
  const Gate::OpenOnExit openOnExit{gate};
  TempDir dir;
  test::WriteWholeFile(dir.File("in"), "a.example\n");
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const pid_t pid = StartCli(engine.HostAndPort(), {"-o", dir.File("so.txt"), dir.File("in")},
                             ptsname(terminal), KELDWICK_CLI_PATH, lang);
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 3000 && !secondPageAsked; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(secondPageAsked);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  gate.Open();
  EXPECT_EQ(WaitExit(pid), 128 + SIGTERM);
  std::string err;
  char buffer[4096];
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
    err.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  const std::size_t stop = err.find(stopped);
  ASSERT_NE(stop, std::string::npos) << err;
  ASSERT_GE(stop, 2u);
  EXPECT_EQ(err.substr(stop - 2, 2), "\r\n") << err;
  EXPECT_NE(err.find("\r["), std::string::npos) << err;  // the progress line was there
}

TEST(KeldwickCliStop, TheStopMessageStartsItsOwnLineOnATerminal) {
  // The stop message in the reader's language, Chinese as the progress
  // line when the locale is Chinese.
  for (const auto& [lang, stopped] :
       {std::pair{"en_US.UTF-8", "keldwick-cli: stopped; 1 address not walked on every engine:"},
        std::pair{"zh_CN.UTF-8", "keldwick-cli: 已停止；1 个网址没有在每个搜索引擎上搜索完："}}) {
    SCOPED_TRACE(lang);
    StopOnATerminal(lang, stopped);
  }
}

// Waits up to `seconds` for `pid` and returns its raw wait status, or -1.
int WaitStatus(pid_t pid, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// An engine whose delay is 20 s: SIGTERM during the wait before page 2 ends
// the program at once, without asking for page 2.
TEST(KeldwickCliStop, SigtermEndsTheDelayAtOnce) {
  std::atomic<int> asked = 0;
  LoopbackServer engine([&](const RawRequest&) {
    ++asked;
    return Reply{OkReply("<a href=\"http://x.test/?a.example\"> more")};
  });
  TempDir dir;
  test::WriteWholeFile(dir.File("keldwick.ini"),
                       "[engine slow]\nurl = http://" + engine.HostAndPort() +
                           "/s?q={query}&p={page}\nlink = href=\"([^\"]*)\"\nnext = more\n"
                           "delay = 20\n");
  test::WriteWholeFile(dir.File("in"), "a.example\n");
  const std::string program = dir.File("keldwick-cli");
  std::filesystem::copy_file(KELDWICK_CLI_PATH, program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const pid_t pid = StartCli(engine.HostAndPort(),
                             {"--engines", "slow", "-o", dir.File("so.txt"), dir.File("in")},
                             dir.File("err"), program);
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 3000 && asked == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(asked, 1);
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const int status = WaitStatus(pid, 10);
  ASSERT_NE(status, -1) << "still waiting out the delay";
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count(),
            5.0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), "http://x.test/?a.example\r\n");
}

// SIGTERM, then SIGINT while the page under way is still held: the second
// signal, of either kind, ends the program at once.
TEST(KeldwickCliStop, ASecondSignalEndsTheProgramAtOnce) {
  std::atomic<bool> asked = false;
  Gate gate;
  LoopbackServer engine([&](const RawRequest&) {
    asked = true;
    gate.Wait();
    return Reply{OkReply("<html></html>")};
  });
  const Gate::OpenOnExit openOnExit{gate};
  TempDir dir;
  test::WriteWholeFile(dir.File("in"), "a.example\n");
  const pid_t pid =
      StartCli(engine.HostAndPort(), {"-o", dir.File("so.txt"), dir.File("in")}, dir.File("err"));
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 3000 && !asked; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(asked);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  const int status = WaitStatus(pid, 10);
  gate.Open();
  ASSERT_NE(status, -1) << "the second signal did not end it";
  // Whichever of the two the kernel delivers first is the one caught.
  EXPECT_TRUE(WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM))
      << status;
}

// SIGINT while a selector definition reads a page whose queries take tens
// of seconds (20,000 results under a quadratic XPath, or a union of 3,000
// branches): the program ends at once.
TEST(KeldwickCliStop, SigintEndsAPagesQueries) {
  std::string results;
  for (int i = 0; i < 20'000; ++i) {
    results += R"(<div class="r"><a href="http://x.test/?a.example">t</a></div>)";
  }
  std::string union3000 = "xpath://div[@class='r']";
  for (int i = 1; i < 3'000; ++i) union3000 += " | //div[@class='r']";
  for (const std::string& result : {std::string("xpath://*[count(preceding::*) > 0]"), union3000}) {
    SCOPED_TRACE(result.substr(0, 40));
    std::atomic<bool> asked = false;
    LoopbackServer engine([&](const RawRequest&) {
      asked = true;
      return Reply{OkReply(results)};
    });
    TempDir dir;
    test::WriteWholeFile(dir.File("keldwick.ini"),
                         "[engine s]\nurl = http://" + engine.HostAndPort() +
                             "/s?q={query}&p={page}\nresult = " + result +
                             "\nresult-url = a @href\nnext = NEXT-PAGE\n");
    test::WriteWholeFile(dir.File("in"), "a.example\n");
    const std::string program = dir.File("keldwick-cli");
    std::filesystem::copy_file(KELDWICK_CLI_PATH, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const pid_t pid =
        StartCli(engine.HostAndPort(), {"--engines", "s", "-o", dir.File("so.txt"), dir.File("in")},
                 dir.File("err"), program);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 3000 && !asked; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(asked);
    // Into the page's work, before its three seconds are out.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const int status = WaitStatus(pid, 10);
    ASSERT_NE(status, -1) << "still reading the page";
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count(),
              2.0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << status;
  }
}

}  // namespace
}  // namespace keldwick
