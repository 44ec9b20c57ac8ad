// keldwick-cli with a pool of proxies, run as a user runs it: a keldwick.ini
// beside the program, proxies on loopback in front of an engine that blocks
// each of them after a few pages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback_proxy.h"
#include "temp_dir.h"

extern char** environ;

namespace keldwick {
namespace {

using test::BlockingEngine;
using test::LoopbackProxy;
using test::TempDir;

struct CliRun {
  int exitCode = -1;
  std::string err;
  double seconds = 0;
};

// A copy of keldwick-cli in `dir` with `ini` beside it.
std::string ProgramWithIni(const TempDir& dir, const std::string& ini) {
  const std::string program = dir.File("keldwick-cli");
  std::filesystem::copy_file(KELDWICK_CLI_PATH, program,
                             std::filesystem::copy_options::overwrite_existing);
  test::WriteWholeFile(dir.File("keldwick.ini"), ini);
  return program;
}

// Runs the program in `dir` on `input` with `args`, without KELDWICK_
// variables; `whileRunning` is called with the path of standard error and
// the child's id once it runs.
// With `lang`, the program runs under that locale alone (its messages in
// that language); without, under the test's own.
CliRun RunCli(const TempDir& dir, const std::vector<std::string>& args, const std::string& input,
              const std::function<void(const std::string&, pid_t)>& whileRunning = {},
              const std::string& lang = "") {
  test::WriteWholeFile(dir.File("in"), input);
  std::vector<std::string> argv = {dir.File("keldwick-cli")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name(*entry);
    if (name.starts_with("KELDWICK_")) continue;
    if (!lang.empty() && (name.starts_with("LANG") || name.starts_with("LC_"))) continue;
    env.emplace_back(*entry);
  }
  if (!lang.empty()) env.push_back("LANG=" + lang);
  const auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  };
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envPointers = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, dir.File("in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, dir.File("out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, dir.File("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  CliRun run;
  const int spawned = posix_spawn(&child, argv[0].c_str(), &actions, nullptr, argvPointers.data(),
                                  envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  if (whileRunning) whileRunning(dir.File("err"), child);
  int status = 0;
  for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
    if (waited == 12000) {
      ADD_FAILURE() << "keldwick-cli did not end";
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = test::ReadWholeFile(dir.File("err"));
  return run;
}

// `count` proxies, the n-th sending from ProxySourceAddress(n).
std::vector<std::unique_ptr<LoopbackProxy>> Proxies(int count) {
  std::vector<std::unique_ptr<LoopbackProxy>> proxies;
  for (int n = 0; n < count; ++n) {
    proxies.push_back(std::make_unique<LoopbackProxy>(test::ProxySourceAddress(n)));
  }
  return proxies;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A block through one entry moves the walk to another: every page is reached
// through a proxy, each link is written once, the job ends with 0, and each
// block is named once per entry. A password is written nowhere.
TEST(KeldwickCliPool, BlockMovesTheWalkToAnotherEntry) {
  BlockingEngine engine(4, 3, 60);
  const auto proxies = Proxies(3);
  TempDir dir;
  std::string withPassword = proxies[1]->Url();
  withPassword.insert(7, "user:s3cret@");
  test::WriteWholeFile(dir.File("proxies.txt"), "# three of them\n" + proxies[0]->Url() + "\n\n" +
                                                    withPassword + "\n" + proxies[2]->Url() + "\n");
  ProgramWithIni(dir,
                 "engines = t\nproxies = proxies.txt\nblockCooldown = 60\n" + engine.IniSection());

  const CliRun run = RunCli(dir,
                            {"-o", dir.File("so.txt"), "--stats-json", dir.File("stats.json"),
                             "--remaining", dir.File("left.txt")},
                            "a0.test\na1.test\n");

  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string links = test::ReadWholeFile(dir.File("so.txt"));
  // Each walk keeps its own order; the two may interleave.
  for (const std::string query : {"a0.test", "a1.test"}) {
    std::string walk;
    for (std::size_t at = 0; at < links.size();) {
      const std::size_t end = links.find("\r\n", at) + 2;
      const std::string line = links.substr(at, end - at);
      if (line.find("?" + query + "\r\n") != std::string::npos) walk += line;
      at = end;
    }
    EXPECT_EQ(walk, engine.LinksOf(query)) << links;
  }
  EXPECT_EQ(links.size(), engine.LinksOf("a0.test").size() * 2);
  int pages = 0;
  for (const auto& [peer, count] : engine.PagesBy()) {
    EXPECT_NE(peer, "127.0.0.1") << "a page went without a proxy";
    pages += count;
  }
  EXPECT_EQ(pages, 8);
  EXPECT_EQ(Count(run.err, "测试 经 proxy-1 被拦截，1 分钟内不再使用"), 1u) << run.err;
  EXPECT_EQ(Count(run.err, "测试 经 proxy-2 被拦截，1 分钟内不再使用"), 1u) << run.err;
  const std::string stats = test::ReadWholeFile(dir.File("stats.json"));
  EXPECT_NE(stats.find("\"entry\": \"proxy-2\""), std::string::npos) << stats;
  EXPECT_NE(stats.find("user:***@"), std::string::npos) << stats;
  for (const std::string& written :
       std::vector<std::string>{run.err, stats, links, test::ReadWholeFile(dir.File("out")),
                                test::ReadWholeFile(dir.File("left.txt"))}) {
    EXPECT_EQ(written.find("s3cret"), std::string::npos) << written;
  }
}

// Every entry set aside, and blockWait 0: the engine is left out as without
// a pool, with exit status 3 and the address in the unfinished file.
TEST(KeldwickCliPool, EveryEntryBenchedWithoutWaitLeavesTheEngineOut) {
  BlockingEngine engine(4, 2, 60);
  const auto proxies = Proxies(1);
  TempDir dir;
  ProgramWithIni(dir, "engines = t\nproxies = " + proxies[0]->Url() + "\n" + engine.IniSection());

  const CliRun run =
      RunCli(dir, {"-o", dir.File("so.txt"), "--remaining", dir.File("left.txt")}, "a0.test\n");

  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_EQ(test::ReadWholeFile(dir.File("left.txt")), "a0.test\n");
  EXPECT_NE(run.err.find("测试 经 proxy-1 被拦截，30 分钟内不再使用"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("本次不再使用"), std::string::npos) << run.err;

  // The same in English, a line of one language.
  const CliRun english = RunCli(dir, {"-o", dir.File("so.txt")}, "a0.test\n", {}, "en_US.UTF-8");
  EXPECT_NE(english.err.find("测试 blocked through proxy-1; not used for 30 minutes\n"),
            std::string::npos)
      << english.err;
}

// With blockWait long enough the engine waits for its entry to come back and
// the job ends complete; a stop during such a wait ends it at once.
TEST(KeldwickCliPool, TheEngineComesBackAfterItsCooldown) {
  BlockingEngine engine(4, 2, 1);
  const auto proxies = Proxies(1);
  TempDir dir;
  ProgramWithIni(dir, "engines = t\nproxies = " + proxies[0]->Url() +
                          "\nblockCooldown = 1\nblockWait = 30\n" + engine.IniSection());

  const CliRun run = RunCli(dir, {"-o", dir.File("so.txt")}, "a0.test\n");

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), engine.LinksOf("a0.test"));
  EXPECT_NE(run.err.find("测试 的代理都在冷却中，等到 "), std::string::npos) << run.err;
}

TEST(KeldwickCliPool, AStopEndsTheWaitAtOnce) {
  BlockingEngine engine(4, 2, 600);
  const auto proxies = Proxies(1);
  TempDir dir;
  ProgramWithIni(dir, "engines = t\nproxies = " + proxies[0]->Url() +
                          "\nblockCooldown = 600\nblockWait = 600\n" + engine.IniSection());
  std::chrono::steady_clock::time_point stoppedAt;

  const CliRun run = RunCli(dir, {"-o", dir.File("so.txt"), "--remaining", dir.File("left.txt")},
                            "a0.test\n", [&](const std::string& err, pid_t child) {
                              for (int i = 0; i < 1000; ++i) {
                                if (test::ReadWholeFile(err).find("冷却中") != std::string::npos)
                                  break;
                                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                              }
                              stoppedAt = std::chrono::steady_clock::now();
                              kill(child, SIGTERM);
                            });

  EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.err;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count(),
            5.0);
  EXPECT_EQ(test::ReadWholeFile(dir.File("left.txt")), "a0.test\n");
}

// An entry that refuses connections is dropped, named once with its reason,
// and the walks go on through the others.
TEST(KeldwickCliPool, ARefusingEntryIsDropped) {
  BlockingEngine engine(2, 0, 0);
  const auto proxies = Proxies(1);
  TempDir dir;
  const std::string refusing = "http://127.0.0.1:" + std::to_string(test::RefusingPort());
  ProgramWithIni(dir, "engines = t\nproxies = " + refusing + ", " + proxies[0]->Url() + "\n" +
                          engine.IniSection());

  const CliRun run = RunCli(dir, {"-o", dir.File("so.txt")}, "a0.test\na1.test\n");

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Count(run.err, "proxy-1（" + refusing + "）连续 3 次请求失败（"), 1u) << run.err;
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")).size(), engine.LinksOf("a0.test").size() * 2);
}

// Walks through a pool are readied as the job's own: they keep the pages
// --save-pages asks for, and their progress names the file the links go to.
TEST(KeldwickCliPool, PooledWalksKeepPagesAndNameTheOutput) {
  BlockingEngine engine(2, 0, 0);
  const auto proxies = Proxies(2);
  TempDir dir;
  ProgramWithIni(dir, "engines = t\nproxies = " + proxies[0]->Url() + ", " + proxies[1]->Url() +
                          "\n" + engine.IniSection());

  const CliRun run = RunCli(dir, {"-o", dir.File("links.txt"), "--save-pages", dir.File("pages")},
                            "a0.test\na1.test\n");

  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("pages"))) {
    kept += entry.path().extension() == ".html" ? 1 : 0;
  }
  EXPECT_EQ(kept, 4u);
  EXPECT_EQ(Count(run.err, "完成后数据保存在links.txt"), 4u) << run.err;
  EXPECT_EQ(Count(run.err, "so.txt"), 0u) << run.err;
}

// A refused entry stops the run before any request, naming file and line; a
// pool and a single proxy together are refused too; "direct" goes without.
// No password shows, a single proxy's neither.
TEST(KeldwickCliPool, EntriesAreCheckedBeforeAnyRequest) {
  BlockingEngine engine(1, 0, 0);
  TempDir dir;
  test::WriteWholeFile(dir.File("bad.txt"), "# pool\nhttp://127.0.0.1:9\nftp://u:pw9@h:1\n");
  struct Case {
    const char* name;
    std::string ini;
    std::vector<std::string> args;
    int exitCode;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"entry refused in a file given in keldwick.ini",
       "proxies = bad.txt\n",
       {},
       2,
       dir.File("bad.txt") + ":3: proxy \"ftp://u:***@h:1\" is not used: the scheme is not"},
      {"entry refused in --proxies",
       "",
       {"--proxies", dir.File("bad.txt")},
       2,
       dir.File("bad.txt") + ":3: proxy \"ftp://u:***@h:1\" is not used"},
      {"entry refused in the value",
       "proxies = direct, socks9://h:1\n",
       {},
       2,
       "entry 2 of proxies"},
      {"proxy and proxies",
       "proxy = http://127.0.0.1:9\nproxies = direct\n",
       {},
       2,
       "proxy and proxies are both given"},
      {"a single proxy refused", "proxy = http://u:pw9@h:x\n", {}, 2, "\"http://u:***@h:x\""},
      {"a single proxy refused on the command line",
       "",
       {"--proxy", "http://u:pw9@h:x"},
       2,
       "'http://u:***@h:x' is not a proxy URL"},
      {"a cool-down of no time, which would ask a blocking engine without end",
       "proxies = direct\nblockCooldown = 0\n",
       {},
       2,
       "value of blockCooldown \"0\" is not used"},
      {"direct", "proxies = direct\n", {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramWithIni(dir, "engines = t\n" + c.ini + engine.IniSection());
    std::vector<std::string> args = {"-o", dir.File("so.txt")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun run = RunCli(dir, args, "a0.test\n", {}, "en_US.UTF-8");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("pw9"), std::string::npos) << run.err;
  }
  EXPECT_EQ(engine.PagesBy(), (std::map<std::string, int>{{"127.0.0.1", 1}}));
}

}  // namespace
}  // namespace keldwick
