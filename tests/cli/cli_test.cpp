// keldwick-cli run as a child process against fake engines on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_engines.h"
#include "fake_web.h"
#include "gzip_support.h"
#include "job/unfinished.h"
#include "loopback_server.h"
#include "temp_dir.h"
#include "text/codepage.h"

// environ is the test process's own environment; Environment copies it, filtered, into each child.
extern char** environ;

namespace keldwick {
namespace {

using test::FakeEngines;
using test::TempDir;

// What one run left behind. exitCode comes from WaitBounded: the exit code, 128 plus the ending
// signal, or -1 for a hang; it also stays -1 when the program could not start. out and err are the
// bytes of standard output and standard error, taken from files, a pipe or the terminal, as the
// CliCall chose.
struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// One call, filled in by designated initializers; every field has a default, so a case names only
// what differs. The flags decide how RunCli wires descriptors 1 and 2. When errorReaderGone and
// errorOnTerminal are both set, errorReaderGone decides descriptor 2.
struct CliCall {
  std::vector<std::string> args{};
  std::string input{};                       // standard input
  std::map<std::string, std::string> env{};  // added to a KELDWICK_-free environment
  // The locale (LANG; LANGUAGE and LC_* are taken away), or none: most cases
  // check the English messages.
  std::optional<std::string> lang{};
  // The binary spawned. Cases that need a keldwick.ini or an engines.d beside it pass a copy made
  // by ProgramWithIni, because those files are read from the program's own folder.
  std::string program = KELDWICK_CLI_PATH;
  bool errorOnTerminal = false;  // standard error on a pseudo terminal
  // Set with TIOCSWINSZ on the master before the spawn, so the child sees this width from its
  // first query. A narrow width makes the progress line get cut.
  int terminalColumns = 0;       // its width; 0: as the terminal leaves it
  bool errorReaderGone = false;  // standard error a pipe nobody reads (`2>&1 | head -0`)
  // Standard output a pipe whose reader takes one line and leaves (`| head -1`).
  bool outputReaderTakesOneLine = false;
  bool outputIsPipe = false;  // standard output a pipe read to its end (`| cat`)
};

// Builds the child's environment from the test's own, dropping every KELDWICK_, LANG and LC_
// entry; LANGUAGE goes too, since it starts with LANG. A setting on the machine running the tests
// then cannot change engines, hosts or messages. With no `lang`, no LANG is set at all, and the
// cases that pass none expect the Chinese messages. `extra` is a std::map, so its entries follow
// in name order.
std::vector<std::string> Environment(const std::map<std::string, std::string>& extra,
                                     const std::optional<std::string>& lang) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name = *entry;
    if (!name.starts_with("KELDWICK_") && !name.starts_with("LANG") && !name.starts_with("LC_")) {
      env.emplace_back(*entry);
    }
  }
  if (lang) env.push_back("LANG=" + *lang);
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// Returns argv/envp in the form posix_spawn takes: one pointer into each string of `strings`, then
// a null pointer. The strings must outlive the pointers and must not change size, or the pointers
// dangle.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Everything the pseudo terminal's master side can still read.
std::string DrainMaster(int master) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Once the child has ended and nothing holds the slave side open, read gives 0 or an error
    // (EIO on Linux), which ends the drain. The master is blocking, so this is only called after
    // the child has been waited for.
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Waits for `child` and returns its exit status, 128 + the signal that ended
// it, or -1 when it had to be killed for not ending within a minute (a hang).
int WaitBounded(pid_t child) {
  // Polls with WNOHANG every 10 ms; 6000 polls of 10 ms make the one-minute bound. An EINTR still
  // steps `waited` through the for-increment, but skips the sleep.
  for (int waited = 0;; ++waited) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    // Without WUNTRACED, waitpid reports only an exit or a signal, so WTERMSIG is valid whenever
    // WIFEXITED is false. Example: SIGTERM gives 128 + 15 = 143.
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Any other waitpid error, such as no such child, also falls through to the kill below.
    if (done < 0 || waited == 6000) break;
    usleep(10000);
  }
  ADD_FAILURE() << "keldwick-cli did not end";
  // SIGKILL followed by a blocking waitpid reaps the hung child, so no zombie outlives the case.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

// Spawns the program with every descriptor set up first, waits for it and gathers out and err.
// Standard input is always a file holding call.input, empty when none is given, so the program
// never reads the test's own terminal. The TempDir `files` holds in, out and err and is removed on
// return, so everything is read before then.
CliRun RunCli(const CliCall& call) {
  TempDir files;
  test::WriteWholeFile(files.File("in"), call.input);
  std::vector<std::string> argv = {call.program};
  argv.insert(argv.end(), call.args.begin(), call.args.end());
  std::vector<std::string> env = Environment(call.env, call.lang);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(env);

  int master = -1;
  std::string errPath = files.File("err");
  if (call.errorOnTerminal) {
    // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal. grantpt
    // and unlockpt must come first, before the child can open the slave path that ptsname gives.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    // From here on, errPath is the slave's path, which the child opens as descriptor 2. The parent
    // keeps the master to read what arrives there.
    errPath = ptsname(master);
    if (call.terminalColumns > 0) {
      winsize size{};
      size.ws_row = 24;
      size.ws_col = static_cast<unsigned short>(call.terminalColumns);
      EXPECT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
    }
  }
  // Close-on-exec, so that the child holds no read end of its own.
  int errorPipe[2] = {-1, -1};
  int outputPipe[2] = {-1, -1};
  if (call.errorReaderGone) {
    EXPECT_EQ(pipe2(errorPipe, O_CLOEXEC), 0);
    // The read end is closed at once, so the child's descriptor 2 is a pipe that no one can ever
    // read. Its writes fail with EPIPE or raise SIGPIPE, as under `2>&1 | head -0`.
    close(errorPipe[0]);
  }
  const bool outputPiped = call.outputReaderTakesOneLine || call.outputIsPipe;
  if (outputPiped) {
    EXPECT_EQ(pipe2(outputPipe, O_CLOEXEC), 0);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 0 is the file of call.input. With no input the file is empty, so a program reading
  // standard input meets end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, files.File("in").c_str(), O_RDONLY, 0);
  if (outputPiped) {
    // dup2 onto descriptor 1 clears close-on-exec on the copy. The child therefore keeps the write
    // end, while the pipe's own descriptors close at exec.
    posix_spawn_file_actions_adddup2(&actions, outputPipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, files.File("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (call.errorReaderGone) {
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
  } else {
    // On the terminal the slave is opened read-write and with O_NOCTTY, so it does not become the
    // child's controlling terminal. Otherwise err is a file truncated for this run.
    posix_spawn_file_actions_addopen(
        &actions, 2, errPath.c_str(),
        call.errorOnTerminal ? O_RDWR | O_NOCTTY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t child = 0;
  const int spawned = posix_spawn(&child, call.program.c_str(), &actions, nullptr,
                                  argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends right after the spawn. With its own copy of the output
  // write end still open, the read loop below would never see end of file, because the pipe would
  // keep a writer after the child exits.
  if (errorPipe[1] >= 0) close(errorPipe[1]);
  if (outputPipe[1] >= 0) close(outputPipe[1]);
  CliRun run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << call.program;
    // A start failure returns exitCode -1 with empty out and err, after marking the case failed.
    return run;
  }
  // The pipe is read before the child is waited for. Otherwise a child writing more than the pipe
  // holds would block forever and never exit. Reading one byte at a time lets the one-line reader
  // stop right after the first LF, without taking anything past it.
  if (outputPiped) {
    char c = 0;
    while (read(outputPipe[0], &c, 1) == 1) {
      run.out += c;
      if (c == '\n' && call.outputReaderTakesOneLine) break;
    }
    // Closing the read end is the reader leaving: any later write by the child to standard output
    // meets a pipe with no reader.
    close(outputPipe[0]);
  }
  run.exitCode = WaitBounded(child);
  // Without a pipe, standard output went to the file `out`. It is read only after the child has
  // ended, so it is complete.
  if (!outputPiped) run.out = test::ReadWholeFile(files.File("out"));
  if (call.errorOnTerminal) {
    run.err = DrainMaster(master);
    close(master);
  } else {
    run.err = test::ReadWholeFile(errPath);
  }
  return run;
}

// Settings for the three classic engines. All three search hosts are the one loopback server, and
// KELDWICK_ENGINES picks them in this order, which is the order of the progress lines and table
// rows the cases expect.
std::map<std::string, std::string> HostsOf(const std::string& hostAndPort) {
  return {{"KELDWICK_ENGINES", "baidu, sogou, yahoo"},
          {"KELDWICK_BAIDU_SEARCH_HOST", hostAndPort},
          {"KELDWICK_SOGOU_SEARCH_HOST", hostAndPort},
          {"KELDWICK_YAHOO_SEARCH_HOST", hostAndPort}};
}

// The Chinese progress line of the classic walk, built from an engine caption, the line searched
// and a page number. It names so.txt as fixed text, whatever -o gives. Example: Progress("百度",
// "example.com", 1) is the line for Baidu's first page of example.com.
std::string Progress(const std::string& engine, const std::string& line, int page) {
  return "当前分析" + engine + "数据中：" + line + " " + std::to_string(page) +
         " 请耐心等待几分钟，完成后数据保存在so.txt";
}

const std::string kLinkA = "http://bbs.example.net/viewthread.php?tid=1&url=www.example.com";
// The only link here with characters outside ASCII, which is why the expected output goes through
// Utf8ToGbk.
const std::string kLinkChinese = "http://bbs.example.net/帖子/1.html?来源=www.example.com";
const std::string kLinkOrg = "http://bbs.example.net/?u=example.org";
const std::string kAnyLink = "http://www.example.com/";

// Serves one page per engine for "www.example.com", "" and "example.org"; a
// blank line is skipped, so the pages for "" are never asked for.
void ServeThreeLines(FakeEngines& engines) {
  // For the first address Baidu finds kLinkA, Sogou nothing and Yahoo kLinkChinese; for
  // example.org only Sogou finds kLinkOrg. Every page says there is no next page (false), so each
  // engine makes one request per address: 6 in all for the two non-blank lines. The links are
  // saved in the order kLinkA, kLinkChinese, kLinkOrg.
  engines.Serve("/s?wd=www.example.com&pn=0", test::BaiduPage({kLinkA}, false));
  engines.Serve("/web?query=www.example.com&page=1", test::SogouPage({}, false));
  engines.Serve("/s?q=www.example.com&page=1", test::YahooPage({kLinkChinese}, false));
  // These three targets catch a search for the blank line: their links would reach the file, and
  // the request count would rise past six.
  engines.Serve("/s?wd=&pn=0", test::BaiduPage({kAnyLink}, false));
  engines.Serve("/web?query=&page=1", test::SogouPage({kAnyLink}, false));
  engines.Serve("/s?q=&page=1", test::YahooPage({}, false));
  engines.Serve("/s?wd=example.org&pn=0", test::BaiduPage({}, false));
  engines.Serve("/web?query=example.org&page=1", test::SogouPage({kLinkOrg}, false));
  engines.Serve("/s?q=example.org&page=1", test::YahooPage({}, false));
}

// `message` (lines ended by LF) with the line of what came of the job after
// its first line: `links` saved to `path`, then `more`.
std::string WithSaved(const std::string& message, int links, const std::string& path,
                      const std::string& more = "") {
  // `message` must hold an LF. With none, find gives npos and substr(npos) throws
  // std::out_of_range. Example: WithSaved("搜索保存完成\n", 3, P) is "搜索保存完成\n已保存 3 条链接到 P\n". `more`
  // lands right after the path, before that LF.
  const std::size_t end = message.find('\n');
  return message.substr(0, end) + "\n已保存 " + std::to_string(links) + " 条链接到 " + path + more +
         message.substr(end);
}

// The notice about the blank line comes first. Then comes one page-1 line per engine for each
// non-blank address, in engine order: six lines after the notice.
std::string ThreeLinesProgress() {
  std::string err = "已跳过 1 个空行\n";
  for (const std::string line : {"www.example.com", "example.org"}) {
    for (const std::string engine : {"百度", "搜狗", "雅虎"})
      err += Progress(engine, line, 1) + "\n";
  }
  return err;
}

// What each engine gave over the two addresses, as the table after the end.
std::string ThreeLinesTable() {
  // Each row has 2 addresses and 2 pages (the blank line counts as neither) and 1 link found,
  // passed and saved. The columns for links already saved, over the limit, failed, unread and
  // blocked are all zero.
  return "搜索引擎  地址  页面  找到  通过  保存  已有  超限  失败  未读  拦截\n"
         "baidu        2     2     1     1     1     0     0     0     0     0\n"
         "sogou        2     2     1     1     1     0     0     0     0     0\n"
         "yahoo        2     2     1     1     1     0     0     0     0     0\n";
}

std::string ThreeLinesOutput() {
  // The output file is GBK with a CRLF after each link, in the order the links were saved.
  return Utf8ToGbk(kLinkA + "\r\n" + kLinkChinese + "\r\n" + kLinkOrg + "\r\n").Bytes();
}

// A program directory of its own, with keldwick.ini beside the program.
std::string ProgramWithIni(TempDir& dir, const std::string& ini) {
  // The copy lives in `dir`, so the ini written beside it is the one it reads. owner_all gives the
  // owner read, write and execute. copy_file fails if `dir` already holds a keldwick-cli, so each
  // TempDir takes one call.
  const std::string program = dir.File("keldwick-cli");
  std::filesystem::copy_file(KELDWICK_CLI_PATH, program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  test::WriteWholeFile(dir.File("keldwick.ini"), ini);
  return program;
}

TEST(KeldwickCli, RunsAJobOverAnAddressFile) {
  struct Case {
    const char* name;
    std::string input;
  };
  // The three inputs differ only in line ends, a final break and a leading UTF-8 byte-order mark.
  // Each must give the same requests, messages and file, so none of these may reach a query.
  const std::vector<Case> cases = {
      {"LF, empty line, no final break", "www.example.com\n\nexample.org"},
      {"CR LF with a final break", "www.example.com\r\n\r\nexample.org\r\n"},
      {"byte-order mark", "\xEF\xBB\xBFwww.example.com\n\nexample.org\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngines engines;
    ServeThreeLines(engines);
    TempDir dir;
    test::WriteWholeFile(dir.File("addresses.txt"), c.input);

    const CliRun run = RunCli({.args = {"-o", dir.File("so.txt"), dir.File("addresses.txt")},
                               .env = HostsOf(engines.HostAndPort())});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, WithSaved("搜索保存完成\n", 3, dir.File("so.txt")));
    EXPECT_EQ(run.err, ThreeLinesProgress() + ThreeLinesTable());
    EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), ThreeLinesOutput());
    // Two non-blank addresses times three engines, one page each.
    EXPECT_EQ(engines.Targets().size(), 6u);
  }
}

// The same numbers as JSON in a file, in place of the table; a file that
// cannot be written is refused before the job, or named after it.
TEST(KeldwickCli, StatisticsAsJson) {
  FakeEngines engines;
  ServeThreeLines(engines);
  TempDir dir;

  // With --stats-json the table leaves standard error, which then holds only the progress lines.
  const CliRun run = RunCli({.args = {"-o", dir.File("so.txt"), "--stats-json", dir.File("s.json")},
                             .input = "www.example.com\n\nexample.org\n",
                             .env = HostsOf(engines.HostAndPort())});

  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, ThreeLinesProgress());
  const std::string json = test::ReadWholeFile(dir.File("s.json"));
  // rfind(x, 0) == 0 checks that the JSON starts with x, so the fields must come in this fixed
  // order and indentation.
  EXPECT_EQ(
      json.rfind("{\n  \"stopped\": false,\n  \"engines\": [\n    {\n      \"name\": "
                 "\"baidu\",\n      \"caption\": \"百度（旧版页面）\",\n      \"addresses\": 2,\n",
                 0),
      0u)
      << json;
  EXPECT_NE(json.find("\"name\": \"yahoo\",\n      \"caption\": \"雅虎（旧版页面）\",\n      "
                      "\"addresses\": 2,\n"
                      "      \"pages\": 2,\n      \"linksSeen\": 1,\n      \"linksPassed\": 1,\n"
                      "      \"linksAppended\": 1,\n"),
            std::string::npos)
      << json;
  // The statistics file is readable by others, so it is not created with a private mode.
  EXPECT_EQ(std::filesystem::status(dir.File("s.json")).permissions() &
                std::filesystem::perms::others_read,
            std::filesystem::perms::others_read);

  std::filesystem::create_directory(dir.File("taken"));
  // A link to a file in a folder that is not there is refused before the job
  // too, as the file it points to will be written.
  std::filesystem::create_symlink(dir.File("missing/s.json"), dir.File("dangling"));
  // The three paths fail in different ways: a folder that is not there, an existing directory, and
  // a symbolic link whose target lies in that missing folder. Each must stop the run with 2 before
  // any request.
  for (const std::string& bad :
       {dir.File("missing/s.json"), dir.File("taken"), dir.File("dangling")}) {
    const CliRun refused = RunCli({.args = {"-o", dir.File("so.txt"), "--stats-json", bad},
                                   .input = "www.example.com\n",
                                   .env = HostsOf(engines.HostAndPort()),
                                   .lang = "en_US.UTF-8"});
    EXPECT_EQ(refused.exitCode, 2) << bad;
    EXPECT_NE(refused.err.find("cannot write the statistics to '" + bad + "'"), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "");
  }
  // Still the six requests of the first run: the refused runs asked nothing.
  EXPECT_EQ(engines.Targets().size(), 6u);  // the refused runs made no request
}

// /dev/stdout, /dev/fd/1 and /proc/self/fd/1 are standard output as it is,
// a pipe too: the statistics and the addresses left go into it, after the
// end message, and nothing is lost.
TEST(KeldwickCli, StandardOutputByItsNamesIntoAPipe) {
  FakeEngines engines;
  // a.test gives one link. b.test's page holds the block marker that the ini below sets for baidu,
  // so the second run is blocked at b.test.
  engines.Serve("/s?wd=a.test&pn=0", test::BaiduPage({"http://x.net/?a.test"}, false));
  engines.Serve("/s?wd=b.test&pn=0", "<p>captcha</p>");
  const std::string ini = "[engine baidu]\nblock = captcha\n";
  // All three names stand for the same descriptor 1, a pipe here, and both runs are repeated for
  // each spelling.
  for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string program = ProgramWithIni(dir, ini);

    const CliRun stats =
        RunCli({.args = {"-o", dir.File("so.txt"), "--engines", "baidu", "--stats-json", name},
                .input = "a.test\n",
                .env = HostsOf(engines.HostAndPort()),
                .program = program,
                .outputIsPipe = true});
    // The statistics follow the end message in the same pipe, so naming standard output as a file
    // adds to it without replacing what came before.
    EXPECT_EQ(stats.exitCode, 0) << stats.err;
    EXPECT_EQ(
        stats.out.rfind(
            WithSaved("搜索保存完成\n", 1, dir.File("so.txt")) + "{\n  \"stopped\": false,", 0),
        0u)
        << stats.out;
    EXPECT_NE(stats.out.find("\"linksAppended\": 1,"), std::string::npos) << stats.out;

    const CliRun left =
        RunCli({.args = {"-o", dir.File("so.txt"), "--engines", "baidu", "--remaining", name},
                .input = "a.test\nb.test\nc.test\n",
                .env = HostsOf(engines.HostAndPort()),
                .program = program,
                .outputIsPipe = true});
    // Exit 3 for the block. The unfinished file goes into the pipe after the end message and ends
    // with b.test and c.test, the addresses the block left; a.test was walked before it.
    EXPECT_EQ(left.exitCode, 3) << left.err;
    EXPECT_TRUE(left.out.ends_with("\nb.test\nc.test\n")) << left.out;
  }
}

// The option and the environment variable walk the engines at once: the
// same file and message, the same progress lines in an order of their own.
TEST(KeldwickCli, ParallelEnginesWriteTheSameFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* environment;  // KELDWICK_PARALLEL_ENGINES, or nullptr
  };
  // Parallel walking is chosen once by the option and once by KELDWICK_PARALLEL_ENGINES=1. Both
  // must give exactly the file and end message of the sequential run.
  const std::vector<Case> cases = {
      {"option", {"--parallel-engines"}, nullptr},
      {"environment", {}, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngines engines;
    ServeThreeLines(engines);
    TempDir dir;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", dir.File("so.txt")});
    std::map<std::string, std::string> env = HostsOf(engines.HostAndPort());
    if (c.environment != nullptr) env["KELDWICK_PARALLEL_ENGINES"] = c.environment;

    const CliRun run =
        RunCli({.args = args, .input = "www.example.com\n\nexample.org\n", .env = env});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, WithSaved("搜索保存完成\n", 3, dir.File("so.txt")));
    EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), ThreeLinesOutput());
    // Standard error is compared as sorted lines, because engines walking together print their
    // progress in an order of their own. Splitting at LF drops nothing but the empty piece after a
    // final LF; a text without a final LF keeps its last line whole.
    const auto sortedLines = [](const std::string& text) {
      std::vector<std::string> lines;
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
      }
      std::sort(lines.begin(), lines.end());
      return lines;
    };
    EXPECT_EQ(sortedLines(run.err), sortedLines(ThreeLinesProgress() + ThreeLinesTable()));
  }
}

// Templates from a file (one per line) or the setting: every address once
// per template, the query searched, the address filtering; the file wins.
TEST(KeldwickCli, QueryTemplatesFromAFileOrTheSetting) {
  struct Case {
    const char* name;
    std::string file;     // --queries FILE when not empty
    const char* setting;  // KELDWICK_QUERIES, or nullptr
  };
  // The file case holds a CRLF line and a blank line, and neither may become a template. Its
  // setting, "{address}", would ask for the bare address, a target no page is served for, so the
  // exit of 0 shows that the file wins. The setting case gives the same two templates separated by
  // " | ".
  const std::vector<Case> cases = {
      {"file", "\"{address}\"\r\n\n{address} 留言板\n", "{address}"},
      {"setting", "", "\"{address}\" | {address} 留言板"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngines engines;
    // The quotes of the first template are sent as %22, and the second template's Chinese words go
    // out percent-encoded.
    engines.Serve("/s?wd=%22www.example.com%22&pn=0", test::BaiduPage({kLinkA}, false));
    engines.Serve("/s?wd=www.example.com%20%C1%F4%D1%D4%B0%E5&pn=0",
                  test::BaiduPage({kLinkChinese, kLinkOrg}, false));
    TempDir dir;
    std::vector<std::string> args = {"-o", dir.File("so.txt"), "--engines", "baidu"};
    if (!c.file.empty()) {
      test::WriteWholeFile(dir.File("queries.txt"), c.file);
      args.insert(args.end(), {"--queries", dir.File("queries.txt")});
    }
    std::map<std::string, std::string> env = HostsOf(engines.HostAndPort());
    if (c.setting != nullptr) env["KELDWICK_QUERIES"] = c.setting;

    const CliRun run = RunCli({.args = args, .input = "www.example.com\n", .env = env});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, WithSaved("搜索保存完成\n", 2, dir.File("so.txt")));
    // Standard error is compared up to the table's header. The progress lines name each query as
    // searched, not the bare address.
    EXPECT_EQ(run.err.substr(0, run.err.find("搜索引擎 ")),
              Progress("百度", "\"www.example.com\"", 1) + "\n" +
                  Progress("百度", "www.example.com 留言板", 1) + "\n");
    EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")),
              Utf8ToGbk(kLinkA + "\r\n" + kLinkChinese + "\r\n").Bytes());
  }
}

// A second run over the same addresses appends nothing with --skip-known (or
// the setting), and says what it skipped in the end message and the table.
TEST(KeldwickCli, OnlyNewLinksAndOnePerHost) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string second;   // what the second run appends
    std::string message;  // its end message, but for the line of what was saved
    int saved;            // links saved
    std::string row;      // its row of the table
  };
  const std::string kOther = "http://bbs.example.net/?p=2&url=www.example.com";
  // Rows read: addresses, pages, found, passed, saved, already saved, over the limit. Skip-known:
  // both links are already in the file, so 0 are saved and 2 counted as known. Per-host 1: both
  // links are on bbs.example.net, and the limit counts this job only. So kLinkA is appended again
  // although the file holds it, and kOther is over the limit: saved 1, known 0, over 1.
  const std::vector<Case> cases = {
      {"option",
       {"--skip-known"},
       {},
       "",
       "搜索保存完成\n跳过了 2 条已保存过的链接\n",
       0,
       "baidu        1     1     2     2     0     2     0"},
      {"setting",
       {},
       {{"KELDWICK_SKIP_KNOWN", "1"}},
       "",
       "搜索保存完成\n跳过了 2 条已保存过的链接\n",
       0,
       "baidu        1     1     2     2     0     2     0"},
      {"one per host, over the job only",
       {"--per-host", "1"},
       {},
       kLinkA + "\r\n",
       "搜索保存完成\n跳过了 1 条超出每个网站 1 条上限的链接\n",
       1,
       "baidu        1     1     2     2     1     0     1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngines engines;
    engines.Serve("/s?wd=www.example.com&pn=0", test::BaiduPage({kLinkA, kOther}, false));
    engines.Serve("/web?query=www.example.com&page=1", test::SogouPage({}, false));
    engines.Serve("/s?q=www.example.com&page=1", test::YahooPage({}, false));
    TempDir dir;
    std::map<std::string, std::string> env = HostsOf(engines.HostAndPort());
    const std::vector<std::string> args = {"-o", dir.File("so.txt")};
    // A first run without the option under test fills so.txt with both links, giving the second
    // run something already saved.
    const CliRun first = RunCli({.args = args, .input = "www.example.com\n", .env = env});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string firstFile = kLinkA + "\r\n" + kOther + "\r\n";
    ASSERT_EQ(test::ReadWholeFile(dir.File("so.txt")), firstFile);

    std::vector<std::string> secondArgs = args;
    secondArgs.insert(secondArgs.end(), c.args.begin(), c.args.end());
    // env.insert keeps any key already present; the case's keys are not among those of HostsOf.
    env.insert(c.env.begin(), c.env.end());
    const CliRun second = RunCli({.args = secondArgs, .input = "www.example.com\n", .env = env});

    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), firstFile + c.second);
    EXPECT_EQ(second.out, WithSaved(c.message, c.saved, dir.File("so.txt")));
    EXPECT_NE(second.err.find(c.row), std::string::npos) << second.err;
  }
  // A value that is not a whole number stops the run with 2.
  const CliRun bad =
      RunCli({.args = {"--per-host", "x"}, .env = HostsOf("127.0.0.1:9"), .lang = "en_US.UTF-8"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(
      bad.err.find("option '--per-host' needs a whole number of links (0: no limit), not 'x'"),
      std::string::npos)
      << bad.err;
}

// An address that looks like a record of a finished walk (it starts with a
// tab) is written so that it reads back as the address it is: the resumed
// run walks it instead of taking it for a walk already made.
TEST(KeldwickCli, RemainingAddressesThatStartWithATabReadBackAsAddresses) {
  TempDir dir;
  FakeEngines engines;
  engines.Serve("/t?q=b.test&p=1", "<div>captcha</div>");
  // Engines t and u come from the ini. Only t's page for b.test is served, and it holds the block
  // marker, so t stops at the first address and every address stays left for t. u's requests get
  // the fake engines' empty 404.
  std::string ini = "engines = t, u\n";
  for (const std::string name : {"t", "u"}) {
    ini += "[engine " + name + "]\nurl = http://" + engines.HostAndPort() + "/" + name +
           "?q={query}&p={page}\nlink = href=\"([^\"]*)\"\nnext = more\nblock = captcha\n";
  }
  const std::string program = ProgramWithIni(dir, ini);
  // The three input lines, two of them starting with a tab, are three addresses. The remaining
  // file must write them so that ParseUnfinishedAddresses reads three addresses back.
  const CliRun blocked =
      RunCli({.args = {"-o", dir.File("so.txt"), "--remaining", dir.File("left")},
              .input = "b.test\n\tu\tc.test\n\twww.tab.test\n",
              .program = program});
  EXPECT_EQ(blocked.exitCode, 3) << blocked.err;
  std::vector<std::string> addresses;
  for (const UnfinishedAddress& left :
       ParseUnfinishedAddresses(test::ReadWholeFile(dir.File("left")))) {
    addresses.push_back(left.address);
  }
  EXPECT_EQ(addresses.size(), 3u) << test::ReadWholeFile(dir.File("left"));

  // An empty page replaces the block so the resumed run can walk t. The count of /t? targets after
  // `before` must be 3, one per address left.
  engines.Serve("/t?q=b.test&p=1", "");
  const std::size_t before = engines.Targets().size();
  RunCli({.args = {"-o", dir.File("so.txt"), dir.File("left")}, .program = program});
  const std::vector<std::string> targets = engines.Targets();
  EXPECT_EQ(std::count_if(targets.begin() + static_cast<std::ptrdiff_t>(before), targets.end(),
                          [](const std::string& target) { return target.starts_with("/t?"); }),
            3)
      << "every address left is walked on the engine that blocked";
}

// One host is one quota however it is written: letter case, a trailing dot,
// its Unicode or its punycode form; in the job and in the output file alike.
TEST(KeldwickCli, PerHostCountsEveryFormOfAHostAsOne) {
  FakeEngines engines;
  // Five result links on one page, each carrying a.test, with hosts written in other letter cases,
  // with a trailing dot, and in Unicode and punycode forms.
  engines.Serve(
      "/s?wd=a.test&pn=0",
      test::BaiduPage({"http://d.evil.test/1?a.test", "http://D.Evil.Test./2?a.test",
                       "http://例子.evil.test/3?a.test", "http://xn--fsqu00a.evil.test./4?a.test",
                       "http://www.例子.EVIL.test/5?a.test"},
                      false));
  TempDir dir;
  // The output file already holds one link, in upper-case punycode without the trailing dot. With
  // --skip-known its host counts against the limit of 1.
  test::WriteWholeFile(dir.File("so.txt"), "http://XN--FSQU00A.evil.test/0\r\n");

  const CliRun run = RunCli(
      {.args = {"-o", dir.File("so.txt"), "--engines", "baidu", "--per-host", "1", "--skip-known"},
       .input = "a.test\n",
       .env = HostsOf(engines.HostAndPort())});

  // Of the five links only the first is appended, and four are counted over the per-host limit, as
  // the expected file and end message show.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")),
            "http://XN--FSQU00A.evil.test/0\r\nhttp://d.evil.test/1?a.test\r\n");
  EXPECT_NE(run.out.find("跳过了 4 条超出每个网站 1 条上限的链接"), std::string::npos) << run.out;
}

// --remaining names, under each address left, the engines that did finish
// it; 'keldwick-cli FILE' then makes only the walks left, and a plain list
// of addresses is still read as one.
TEST(KeldwickCli, RemainingAddressesResumeOnlyTheWalksLeft) {
  TempDir dir;
  // Every engine here reads links with one regex. It takes "more" as the next marker, which these
  // pages lack, so each walk is one page, and "captcha" as a block.
  const auto engineIni = [](const std::string& name, const std::string& host) {
    return "[engine " + name + "]\nurl = http://" + host + "/" + name +
           "?q={query}&p={page}\nlink = href=\"([^\"]*)\"\nnext = more\nblock = captcha\n";
  };
  FakeEngines first;
  // t finds a.test's link but is blocked at b.test, so t never walks c.test. u finds a link for
  // each address.
  first.Serve("/t?q=a.test&p=1", "<a href=\"http://t.net/?a.test\">");
  first.Serve("/t?q=b.test&p=1", "<div>captcha</div>");
  for (const std::string address : {"a.test", "b.test", "c.test"}) {
    first.Serve("/u?q=" + address + "&p=1", "<a href=\"http://u.net/?" + address + "\">");
  }
  std::string program =
      ProgramWithIni(dir, "engines = t, u\n" + engineIni("t", first.HostAndPort()) +
                              engineIni("u", first.HostAndPort()));
  const CliRun blocked =
      RunCli({.args = {"-o", dir.File("so.txt"), "--remaining", dir.File("left")},
              .input = "a.test\nb.test\nc.test\n",
              .program = program});
  EXPECT_EQ(blocked.exitCode, 3) << blocked.err;
  // Only b.test and c.test are listed, each with a record that u finished it with the template
  // {address}. a.test, finished on both engines, is absent.
  EXPECT_EQ(test::ReadWholeFile(dir.File("left")),
            std::string(kUnfinishedHeader) + "\nb.test\n\tu\t{address}\nc.test\n\tu\t{address}\n");

  FakeEngines second;
  for (const std::string address : {"a.test", "b.test", "c.test"}) {
    second.Serve("/t?q=" + address + "&p=1", "<a href=\"http://t.net/?" + address + "\">");
    second.Serve("/u?q=" + address + "&p=1", "<a href=\"http://u.net/?" + address + "\">");
  }
  // The ini now points both engines at the second server, whose targets show exactly what the
  // resumed run asked.
  test::WriteWholeFile(dir.File("keldwick.ini"), "engines = t, u\n" +
                                                     engineIni("t", second.HostAndPort()) +
                                                     engineIni("u", second.HostAndPort()));
  const CliRun resumed =
      RunCli({.args = {"-o", dir.File("so2.txt"), dir.File("left")}, .program = program});
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err;
  // Only t is asked, and only for the two addresses it left: the record under each address skips
  // u.
  EXPECT_EQ(second.Targets(), (std::vector<std::string>{"/t?q=b.test&p=1", "/t?q=c.test&p=1"}));
  EXPECT_EQ(test::ReadWholeFile(dir.File("so2.txt")),
            "http://t.net/?b.test\r\nhttp://t.net/?c.test\r\n");

  // A plain list, as older files are: every engine walks every address.
  test::WriteWholeFile(dir.File("plain"), "b.test\n");
  const CliRun plain =
      RunCli({.args = {"-o", dir.File("so3.txt"), dir.File("plain")}, .program = program});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  // Both engines walk b.test, t first, so both links appear in that order.
  EXPECT_EQ(test::ReadWholeFile(dir.File("so3.txt")),
            "http://t.net/?b.test\r\nhttp://u.net/?b.test\r\n");
}

TEST(KeldwickCli, ReadsStandardInputWithoutAFileOrWithDash) {
  // An empty tail and "-" both mean standard input, which holds CliCall::input.
  for (const std::vector<std::string>& tail :
       {std::vector<std::string>{}, std::vector<std::string>{"-"}}) {
    SCOPED_TRACE(tail.empty() ? "no file" : "-");
    FakeEngines engines;
    ServeThreeLines(engines);
    TempDir dir;
    std::vector<std::string> args = {"-o", dir.File("so.txt")};
    args.insert(args.end(), tail.begin(), tail.end());

    const CliRun run = RunCli({.args = args,
                               .input = "www.example.com\n\nexample.org\n",
                               .env = HostsOf(engines.HostAndPort())});

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), ThreeLinesOutput());
  }
}

TEST(KeldwickCli, ChineseAddressesAreSearchedAsGbk) {
  FakeEngines engines;
  TempDir dir;

  // No page is served, so all three requests fail with 404. Only the progress text and the request
  // target are checked.
  const CliRun run = RunCli({.args = {"-o", dir.File("so.txt")},
                             .input = "例子.中国\n",
                             .env = HostsOf(engines.HostAndPort())});

  // The progress text went through GBK and back.
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')), Progress("百度", "例子.中国", 1));
  const std::vector<std::string> targets = engines.Targets();
  ASSERT_EQ(targets.size(), 3u);
  // The address is sent as percent-encoded bytes, one escape per byte.
  EXPECT_EQ(targets[0], "/s?wd=%C0%FD%D7%D3.%D6%D0%B9%FA&pn=0");
}

TEST(KeldwickCli, WritesToSoTxtInTheProgramDirectoryByDefault) {
  FakeEngines engines;
  ServeThreeLines(engines);
  TempDir dir;
  const std::string program = dir.File("keldwick-cli");
  std::filesystem::copy_file(KELDWICK_CLI_PATH, program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  // With no -o, the output goes to so.txt beside the program, which is why the program is a copy
  // in `dir`.
  const CliRun run = RunCli({.input = "www.example.com\n\nexample.org\n",
                             .env = HostsOf(engines.HostAndPort()),
                             .program = program});

  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), ThreeLinesOutput());
}

TEST(KeldwickCli, ReportsUnsavedLinksWithExitStatusOne) {
  FakeEngines engines;
  ServeThreeLines(engines);
  TempDir dir;
  // The folder `missing` is never created, so the file cannot be opened and all three links go
  // unsaved.
  const std::string output = dir.File("missing/so.txt");

  const CliRun run = RunCli({.args = {"-o", output},
                             .input = "www.example.com\n\nexample.org\n",
                             .env = HostsOf(engines.HostAndPort())});

  EXPECT_EQ(run.exitCode, 1);
  // Exit 1. The line inserted after the first line says 0 links were saved.
  EXPECT_EQ(run.out, WithSaved("搜索完成，但有 3 条结果未能保存到 " + output + "\n", 0, output));
}

// The classic run names why requests failed too, a line of its own per
// engine and reason, and exits with 4: nothing was reached, which is not the
// same as nothing found.
TEST(KeldwickCli, FailedRequestsAreNamedAndExitWithFour) {
  FakeEngines engines;  // knows no target: every request gets an empty 404
  TempDir dir;

  // Two addresses times three engines: six failed pages.
  const CliRun run = RunCli({.args = {"-o", dir.File("so.txt")},
                             .input = "example.com\nexample.org\n",
                             .env = HostsOf(engines.HostAndPort())});

  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.out,
            WithSaved("搜索保存完成\n其中 6 个页面请求失败（网络错误或超时），结果可能不完整\n", 0,
                      dir.File("so.txt"), "，6 个页面未能读取"));
  std::string err;
  for (const std::string line : {"example.com", "example.org"}) {
    for (const auto& [caption, name] :
         {std::pair{"百度", "baidu"}, std::pair{"搜狗", "sogou"}, std::pair{"雅虎", "yahoo"}}) {
      err += Progress(caption, line, 1) + "\n";
      // A failure is told once per engine and reason, at the first address only. The same failures
      // at the second address show only in the table and the lines after it.
      if (line == "example.com") {
        err += std::string(caption) + "（" + name + "）请求失败：服务器状态码不是 200（404）\n";
      }
    }
  }
  err += "搜索引擎  地址  页面  找到  通过  保存  已有  超限  失败  未读  拦截\n";
  for (const char* name : {"baidu", "sogou", "yahoo"}) {
    // For every engine: 2 addresses, 2 pages, no links and 2 failed pages.
    err += std::string(name) + "        2     2     0     0     0     0     0     2     0     0\n";
  }
  for (const char* name : {"baidu", "sogou", "yahoo"}) {
    // After the table comes one line per engine and reason, with its count, here 2.
    err += std::string(name) + " 失败：服务器状态码不是 200（404） 2\n";
  }
  EXPECT_EQ(run.err, err);
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), "");
}

// Unsaved links (1), then a block (3), then a failed request or a page not
// read (4).
TEST(KeldwickCli, ExitStatusPrecedence) {
  // t finds a link on a.test and blocks at b.test. u asks /missing, which always gives 404. v gets
  // a page of ten links to other hosts, which it cannot read as results.
  FakeEngines engines;
  engines.Serve("/t?q=a.test&p=1", "<a href=\"http://x.net/?a.test\">");
  engines.Serve("/t?q=b.test&p=1", "<div>captcha</div>");
  std::string foreign;  // a page of other markup, with links to other hosts
  for (int i = 0; i < 10; ++i) foreign += "<a href='http://s" + std::to_string(i) + ".test/'>";
  engines.Serve("/v?q=a.test", foreign);
  engines.Serve("/v?q=b.test", foreign);
  // The order of engines does not change the outcome. Unsaved links (the missing folder) give 1
  // whatever else happened. Without them, a block gives 3 over failed or unread pages, and those
  // alone give 4.
  const struct {
    const char* name;
    std::string engines;
    bool unsaved;
    int exitCode;
  } cases[] = {
      {"failed", "u", false, 4},
      {"not read", "v", false, 4},
      {"not read and blocked", "v, t", false, 3},
      {"failed and blocked", "t, u", false, 3},
      {"failed, blocked and unsaved", "t, u", true, 1},
      {"failed and unsaved", "u, t", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string host = engines.HostAndPort();
    const std::string program = ProgramWithIni(
        dir, "[engine t]\nurl = http://" + host +
                 "/t?q={query}&p={page}\nlink = href=\"([^\"]*)\"\nnext = more\nblock = captcha\n"
                 "[engine u]\nurl = http://" +
                 host + "/missing?q={query}\nlink = href=\"([^\"]*)\"\nnext = more\n" +
                 "[engine v]\nurl = http://" + host +
                 "/v?q={query}\nlink = href=\"([^\"]*)\"\nnext = more\n");
    // The missing folder leaves t's one link unsaved.
    const std::string output = dir.File(c.unsaved ? "missing/so.txt" : "so.txt");

    const CliRun run = RunCli({.args = {"-o", output, "--engines", c.engines},
                               .input = "a.test\nb.test\n",
                               .program = program});

    EXPECT_EQ(run.exitCode, c.exitCode);
    // The letters in c.engines decide which messages are checked: u's failure goes to standard
    // error, v's unread page to the end message on standard output.
    if (c.engines.find('u') != std::string::npos) {
      EXPECT_NE(run.err.find("（u）请求失败：服务器状态码不是 200（404）\n"), std::string::npos)
          << run.err;
    }
    if (c.engines.find('v') != std::string::npos) {
      EXPECT_NE(
          run.out.find("（v）在 a.test 的第 1 页读不出结果（页面格式与定义不符）；另有 1 次同样\n"),
          std::string::npos)
          << run.out;
    }
  }
}

// Builds a raw HTTP/1.1 reply from a status line, extra header lines (each ending in CRLF, or
// empty) and a body. Content-Length is the body's size, and Connection: close is added. Example:
// ("404 Not Found", "", "x") gives "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\nConnection:
// close\r\n\r\nx".
std::string ReplyWithStatus(const std::string& statusLine, const std::string& headers,
                            const std::string& body) {
  return "HTTP/1.1 " + statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         headers + "Connection: close\r\n\r\n" + body;
}

// A final answer other than 200 is a failed page with its status named, even
// with a body full of results: its links are not taken and the run exits
// with 4. A block is looked for on it first, as engines block with 403 pages.
TEST(KeldwickCli, AnAnswerOtherThan200IsAFailedPageWhateverItsBody) {
  FakeEngines engines;
  const std::string host = engines.HostAndPort();
  const std::string results = "<a href=\"http://x.net/?a.test\"> more";
  // Baidu's 500 page holds a result and says there is a next page (true). Neither the link nor
  // that next page may be taken.
  engines.ServeReply("/s?wd=a.test&pn=0",
                     ReplyWithStatus("500 Internal Server Error", "",
                                     test::BaiduPage({"http://x.net/?a.test"}, true)));
  engines.ServeReply("/e?q=a.test", ReplyWithStatus("404 Not Found", "", results));
  engines.ServeReply("/r?q=a.test",
                     ReplyWithStatus("302 Found", "Location: http://" + host + "/gone\r\n", ""));
  engines.ServeReply("/gone", ReplyWithStatus("410 Gone", "", results));
  // A 403 whose body holds the block marker counts as a block (exit 3), not as a failed page.
  engines.ServeReply("/b?q=a.test", ReplyWithStatus("403 Forbidden", "", "<p>captcha</p>"));
  const struct {
    const char* name;
    std::string engines;
    int exitCode;
    std::string named;  // on standard error
  } cases[] = {
      {"the classic walk", "baidu", 4, "百度（baidu）请求失败：服务器状态码不是 200（500）\n"},
      {"a definition's walk", "e", 4, "（e）请求失败：服务器状态码不是 200（404）\n"},
      {"after a redirect", "r", 4, "（r）请求失败：服务器状态码不是 200（410）\n"},
      {"a block page", "b", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string ini;
    // Every case's program gets all three definitions, and --engines picks the one under test.
    // "baidu" is the classic engine, pointed at the same host by HostsOf.
    for (const std::string name : {"e", "r", "b"}) {
      ini += "[engine " + name + "]\nurl = http://" + host + "/" + name +
             "?q={query}\nlink = href=\"([^\"]*)\"\nnext = more\nblock = captcha\n";
    }
    const std::string program = ProgramWithIni(dir, ini);

    const CliRun run = RunCli({.args = {"-o", dir.File("so.txt"), "--engines", c.engines,
                                        "--stats-json", dir.File("stats.json")},
                               .input = "a.test\n",
                               .env = HostsOf(host),
                               .program = program});

    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), "");
    const std::string stats = test::ReadWholeFile(dir.File("stats.json"));
    // The statistics count the page as failed for status 4, or as a block for status 3.
    EXPECT_NE(stats.find(c.exitCode == 4 ? "\"failedPages\": 1" : "\"blocks\": 1"),
              std::string::npos)
        << stats;
  }
  // No next page was asked of an error page.
  for (const std::string& target : engines.Targets()) {
    // pn=10 would be Baidu's second page, which the 500 page's next-page mark must not lead to.
    EXPECT_EQ(target.find("pn=10"), std::string::npos) << target;
  }
}

// Columns a UTF-8 text takes on a terminal: two for each character of three
// bytes or more (the Chinese texts here), one for the others.
std::size_t Columns(std::string_view utf8) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    // The lead byte gives the sequence length: below 0x80 one byte, below 0xE0 two, below 0xF0
    // three, otherwise four. Example: "[##] 百度" is five ASCII bytes plus two three-byte
    // characters, so 5 + 2 + 2 = 9 columns.
    const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    columns += bytes >= 3 ? 2 : 1;
    at += bytes;
  }
  return columns;
}

// On a terminal one line says where the job stands (a bar, addresses done of
// all, links saved, time left, engine and page) and is rewritten in place;
// why a request failed stays on a line of its own, with the progress line
// drawn again below it; the line ends before the table. The terminal turns
// each "\n" into "\r\n".

std::string RepeatText(std::string_view piece, std::size_t times) {
  // reserve sizes the result once, at piece.size() times `times` bytes.
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A definition of one engine on this server reading results with `result`
// (links as `href`), and a next marker that never matches.
std::string SelectorEngine(const std::string& host, const std::string& result,
                           const std::string& more = "") {
  // result-url tries the container's own @href, then an a element's @href. "NEXT-PAGE" never
  // appears on the pages served, so every walk reads one page. `more` adds keys to the definition,
  // such as page-encoding.
  return "[engine s]\nurl = http://" + host + "/s?q={query}&p={page}\nresult = " + result +
         "\nresult-url = @href || a @href\nnext = NEXT-PAGE\n" + more;
}

// Page work that cannot finish, or a query that fails on the page, is a page
// not read, named with its key, never an engine that found nothing.
TEST(KeldwickCli, PageWorkThatCannotFinishIsAPageNotRead) {
  // 20,000 result blocks make the page large enough for the slow queries below to run long.
  const std::string results =
      RepeatText(R"(<div class="r"><a href="http://x.test/?a.test">t</a></div>)", 20'000);
  // Each case gives a result selector, the page served and the reason the end message must name,
  // along with the key (result) whose work failed. The 16 MiB case repeats the four-byte "<br>" 4
  // << 20 = 4,194,304 times, which makes 16,777,216 bytes.
  const struct {
    const char* name;
    std::string result;
    std::string page;
    std::string reason;
  } cases[] = {
      {"quadratic XPath", "xpath://*[count(preceding::*) > 0]", results,
       "页面处理超出时间上限（result）"},
      {"a query that fails on the page", "xpath://div[count(1) > 0]", results,
       "选择器查询出错（result）"},
      {"150,000 attributes", "div.r",
       "<div" + RepeatText(" a", 150'000) + ">" + results.substr(0, 1'000),
       "页面超出大小上限（result）"},
      // Once 12 s and 718 MiB of parsing.
      {"16 MiB of <br>", "div.r", results.substr(0, 1'000) + RepeatText("<br>", 4 << 20),
       "页面超出大小上限（result）"},
      {"200,000 <br>", "div.r", results.substr(0, 1'000) + RepeatText("<br>", 200'000),
       "页面超出大小上限（result）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngines engines;
    engines.Serve("/s?q=a.test&p=1", c.page);
    TempDir dir;
    const std::string program =
        ProgramWithIni(dir, SelectorEngine(engines.HostAndPort(), c.result));

    const auto began = std::chrono::steady_clock::now();
    const CliRun run = RunCli({.args = {"-o", dir.File("so.txt"), "--engines", "s"},
                               .input = "a.test\n",
                               .program = program});

    // Under 10 s, even for work that could run far longer: the limits stop the page's work early.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    // 4 means a page not read, as opposed to 0 for an engine that simply found nothing.
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(run.out.find("（s）在 a.test 的第 1 页读不出结果（" + c.reason + "）"),
              std::string::npos)
        << run.out;
  }
}

// Results after 300 levels of nesting, after a zero byte, or after bytes
// that are not GBK in a GBK page, are found.
TEST(KeldwickCli, ResultsAfterDeepNestingOrAZeroByteAreFound) {
  // One result the definition reads. Each case puts something in front of it that must not stop
  // the parse.
  const std::string link = R"(<div class="r"><a href="http://x.test/?a.test">t</a></div>)";
  // std::string("<!-- \0 -->", 10) passes the length, so the zero byte and everything after it
  // stay: five bytes, the zero, then four more. The GBK literal is split after \xFF\xFF because a
  // hex escape takes every hex digit that follows, so "\xFFb" would be one escape.
  const struct {
    const char* name;
    std::string page;
    std::string more;  // of the definition
  } cases[] = {
      {"300 levels", RepeatText("<div>", 300) + link, ""},
      {"a zero byte", std::string("<!-- \0 -->", 10) + link, ""},
      {"bytes that are no GBK in a GBK page",
       "<p>a\xFF\xFF"
       "b</p>" +
           link,
       "page-encoding = gbk\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngines engines;
    engines.Serve("/s?q=a.test&p=1", c.page);
    TempDir dir;
    const std::string program =
        ProgramWithIni(dir, SelectorEngine(engines.HostAndPort(), "div.r", c.more));

    const CliRun run = RunCli({.args = {"-o", dir.File("so.txt"), "--engines", "s"},
                               .input = "a.test\n",
                               .program = program});

    // Exit 0 and the one link saved, in each case.
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), "http://x.test/?a.test\r\n");
  }
}

// The README's recipe: a built-in engine read by a pattern of one's own.
TEST(KeldwickCli, ABuiltInReadByAPatternOfOnesOwn) {
  FakeEngines engines;
  // A result in the h3 class="t" form that the link pattern below matches.
  engines.Serve("/s?wd=a.test&pn=0", R"(<h3 class="t"><a href="http://x.test/?a.test">t</a></h3>)");
  TempDir dir;
  // result and result-url are given empty, so only the link pattern reads the page. The check
  // below shows that the built-in's other keys then raise no error about a title needing a result.
  const std::string program =
      ProgramWithIni(dir, "[engine baidu-current]\nurl = http://" + engines.HostAndPort() +
                              "/s?wd={query}&pn={page}\nresult =\nresult-url =\n"
                              "link = <h3 class=\"t\"><a href=\"([^\"]+)\"\ndelay = 0\n");

  const CliRun run = RunCli({.args = {"-o", dir.File("so.txt"), "--engines", "baidu-current"},
                             .input = "a.test\n",
                             .program = program});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("title needs result"), std::string::npos) << run.err;
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), "http://x.test/?a.test\r\n");
}

TEST(KeldwickCli, RewritesTheProgressLineOnATerminal) {
  FakeEngines engines;
  TempDir dir;

  const CliRun run = RunCli({.args = {"-o", dir.File("so.txt")},
                             .input = "example.com\n",
                             .env = HostsOf(engines.HostAndPort()),
                             .errorOnTerminal = true,
                             .terminalColumns = 120});

  EXPECT_EQ(run.exitCode, 4);
  // One drawing of the progress line: a carriage return to column 0, the bar in brackets, the
  // text, then ESC [ K to erase anything an earlier, longer drawing left to its right.
  const auto line = [](const std::string& bar, const std::string& text) {
    return "\r[" + bar + "] " + text + "\x1b[K";
  };
  // The bar has ten cells: all '-' while no address is done, all '#' once 1 of 1 is.
  const std::string none = "----------";
  std::string err;
  std::string left;  // no time left to go by before the first page
  for (const auto& [caption, name] :
       {std::pair{"百度", "baidu"}, std::pair{"搜狗", "sogou"}, std::pair{"雅虎", "yahoo"}}) {
    const std::string standing =
        "0 / 1 个网址，已保存 0 条链接" + left + "，" + caption + " example.com 第 1 页";
    // For each engine: the line is drawn, the failure is written over it from column 0 and ended
    // with CRLF (the terminal's form of LF), and the line is drawn again below it.
    err += line(none, standing) + "\r" + caption + "（" + name +
           "）请求失败：服务器状态码不是 200（404）\x1b[K\r\n" + line(none, standing);
    // From the second drawing onward, each line carries an estimate of the time left.
    left = "，剩余约 0 秒";
    // The tallies after the walk bring the time left.
    err += line(none,
                "0 / 1 个网址，已保存 0 条链接" + left + "，" + caption + " example.com 第 1 页");
  }
  // The last drawing has the full bar. Its CRLF ends the line, so the table starts on a line of
  // its own.
  err += line("##########", "1 / 1 个网址，已保存 0 条链接，雅虎 example.com 第 1 页") + "\r\n";
  // The table and the lines after it follow, each LF arriving as CRLF from the terminal.
  err += "搜索引擎  地址  页面  找到  通过  保存  已有  超限  失败  未读  拦截\r\n";
  for (const char* name : {"baidu", "sogou", "yahoo"}) {
    err +=
        std::string(name) + "        1     1     0     0     0     0     0     1     0     0\r\n";
  }
  for (const char* name : {"baidu", "sogou", "yahoo"}) {
    err += std::string(name) + " 失败：服务器状态码不是 200（404） 1\r\n";
  }
  EXPECT_EQ(run.err, err);

  // On a narrow terminal the line is cut to its width, so that "\r" finds
  // its start again.
  const CliRun narrow = RunCli({.args = {"-o", dir.File("so.txt")},
                                .input = "example.com\n",
                                .env = HostsOf(engines.HostAndPort()),
                                .errorOnTerminal = true,
                                .terminalColumns = 40});
  // Counts each drawing, from "\r[" to ESC [ K. The failure lines start with "\r" and a caption,
  // not "[", so they are not counted. Each drawing must fit in 39 columns, one less than the
  // width, so the cursor never wraps and "\r" finds the same line's start.
  std::size_t lines = 0;
  for (std::size_t at = narrow.err.find("\r["); at != std::string::npos;
       at = narrow.err.find("\r[", at + 1)) {
    const std::size_t end = narrow.err.find("\x1b[K", at);
    ASSERT_NE(end, std::string::npos);
    // `shown` starts at '[' and stops before the escape, so only visible text is measured.
    const std::string shown = narrow.err.substr(at + 1, end - at - 1);
    EXPECT_LE(Columns(shown), 39u) << shown;
    ++lines;
  }
  // At least four drawings, so a run that drew nothing cannot pass the width check.
  EXPECT_GE(lines, 4u);
}

TEST(KeldwickCli, HelpAndVersion) {
  const CliRun version = RunCli({.args = {"--version"}});
  EXPECT_EQ(version.exitCode, 0);
  // --version goes to standard output and exits with 0.
  EXPECT_EQ(version.out, "keldwick-cli V120201\n");

  const CliRun help = RunCli({.args = {"--help"}, .lang = "en_US.UTF-8"});
  EXPECT_EQ(help.exitCode, 0);
  // Help starts with the usage line on standard output, and standard error stays empty.
  EXPECT_EQ(help.out.rfind("Usage: keldwick-cli [-o FILE] [ADDRESS_FILE | -]\n", 0), 0u);
  EXPECT_EQ(help.err, "");
}

TEST(KeldwickCli, UsageErrorsNameTheirCauseAndExitWithTwo) {
  TempDir dir;
  test::WriteWholeFile(dir.File("a.txt"), "example.com\n");
  struct Case {
    std::vector<std::string> args;
    std::string named;  // must appear on standard error
  };
  // Each case must exit 2, print nothing on standard output and name its cause on standard error.
  // --output is not an alias of -o. dir.File("") names no file that can be read.
  const std::vector<Case> cases = {
      {{"-x"}, "unknown option '-x'"},
      {{"--output", "x"}, "unknown option '--output'"},
      {{"-o"}, "option '-o' needs a file name"},
      {{dir.File("missing.txt")}, "cannot read address file '" + dir.File("missing.txt") + "'"},
      {{dir.File("")}, "cannot read address file '" + dir.File("") + "'"},
      {{dir.File("a.txt"), dir.File("a.txt")}, "more than one address file"},
      {{"--queries"}, "option '--queries' needs a file name"},
      {{"--queries", dir.File("missing.txt"), dir.File("a.txt")},
       "cannot read query file '" + dir.File("missing.txt") + "'"},
      {{"--queries", dir.File("bad.txt"), dir.File("a.txt")},
       "query file '" + dir.File("bad.txt") + "', line 2: a control byte"},
  };
  // Written after the cases are listed, since they hold only its path. The file's second line
  // carries an ESC byte, which is the control byte named.
  test::WriteWholeFile(dir.File("bad.txt"), "{address}\n{address}\x1b[2J\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    const CliRun run =
        RunCli({.args = c.args, .env = HostsOf("127.0.0.1:9"), .lang = "en_US.UTF-8"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
  }
}

// Outputs that are not plain files: every link that did not reach them is
// reported, with exit status 1, and nothing blocks.
TEST(KeldwickCli, OutputsThatTakeNoLinksReportThemAll) {
  TempDir dir;
  // Opening a FIFO for writing blocks until a reader comes, yet the run must end and count the
  // links as unsaved.
  const std::string fifo = dir.File("fifo");  // nobody reads it
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // /dev/full fails every write for lack of space. The missing folder makes the file impossible to
  // create.
  for (const std::string& output : {fifo, std::string("/dev/full"), dir.File("missing/so.txt")}) {
    SCOPED_TRACE(output);
    FakeEngines engines;
    ServeThreeLines(engines);

    const CliRun run = RunCli({.args = {"-o", output},
                               .input = "www.example.com\n\nexample.org\n",
                               .env = HostsOf(engines.HostAndPort())});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, WithSaved("搜索完成，但有 3 条结果未能保存到 " + output + "\n", 0, output));
  }
}

// `-o /dev/stdout | head -1`: the job ends, and is not killed, once the reader
// has gone; how many links reached the pipe before depends on timing.
TEST(KeldwickCli, AnOutputPipeWhoseReaderLeavesEndsTheJob) {
  FakeEngines engines;
  ServeThreeLines(engines);

  // -o /dev/stdout sends the links into the pipe whose reader takes one line.
  const CliRun run = RunCli({.args = {"-o", "/dev/stdout"},
                             .input = "www.example.com\n\nexample.org\n",
                             .env = HostsOf(engines.HostAndPort()),
                             .outputReaderTakesOneLine = true});

  // 0 or 1: whether a later link is written after the reader has gone, and so goes unsaved,
  // depends on timing.
  EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode;
  // run.out holds only what the reader took before leaving: the first saved link and its CRLF.
  EXPECT_EQ(run.out, kLinkA + "\r\n");
}

// `2>&1 | head -1`: progress stops, the job goes on and saves its links.
TEST(KeldwickCli, AClosedStandardErrorStopsOnlyTheProgress) {
  FakeEngines engines;
  ServeThreeLines(engines);
  TempDir dir;

  // Standard error is the pipe with no reader. Progress writes fail there, yet all six requests
  // are made and the three links saved.
  const CliRun run = RunCli({.args = {"-o", dir.File("so.txt")},
                             .input = "www.example.com\n\nexample.org\n",
                             .env = HostsOf(engines.HostAndPort()),
                             .errorReaderGone = true});

  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, WithSaved("搜索保存完成\n", 3, dir.File("so.txt")));
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), ThreeLinesOutput());
  EXPECT_EQ(engines.Targets().size(), 6u);
}

TEST(KeldwickCli, ControlBytesReachTheTerminalEscaped) {
  FakeEngines engines;
  TempDir dir;

  // The first line holds an OSC sequence (ESC ] ... BEL) and a lone CR. The literal is split after
  // \x07 so that "b" is not read as another hex digit.
  const CliRun run = RunCli({.args = {"-o", dir.File("so.txt")},
                             .input = "a\x1B]0;title\x07"
                                      "b\rc.com\n",
                             .env = HostsOf(engines.HostAndPort())});

  EXPECT_EQ(run.exitCode, 4);  // its engines answer 404
  // In the progress line each control byte appears as \x with two upper-case hex digits, so the
  // terminal never acts on it.
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
            Progress("百度", "a\\x1B]0;title\\x07b\\x0Dc.com", 1));
  // Every byte on standard error is printable or LF: no ESC, BEL or CR reaches the terminal.
  for (const char c : run.err) {
    EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << static_cast<int>(c);
  }
}

TEST(KeldwickCli, AnEndlessAddressFileIsRefused) {
  // /dev/zero never ends. The reader stops at 64 MiB and refuses the file with 2.
  const CliRun run =
      RunCli({.args = {"/dev/zero"}, .env = HostsOf("127.0.0.1:9"), .lang = "en_US.UTF-8"});

  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("cannot read address file '/dev/zero': larger than 64 MiB"),
            std::string::npos)
      << run.err;
}

// Settings problems are named at start-up. One that only passes a line over
// (an ini that cannot be read, an unknown name, a character GBK lacks) lets
// the job run; a value that is refused stops it before any request, with 2,
// rather than let the default stand in for it (the real search host the user
// meant to avoid).
TEST(KeldwickCli, RefusedSettingValuesStopTheRunNoticesDoNot) {
  FakeEngines engines;
  engines.Serve("/web?query=a.test&page=1", test::SogouPage({"http://x.net/?a.test"}, false));
  const std::string host = engines.HostAndPort();
  // Cases with exit 0 expect the notice named and the job done; cases with 2 expect the refusal
  // named and nothing done. An empty `named` always passes the find check, since find("") is 0.
  const struct {
    const char* name;
    std::string ini;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    int exitCode;
    std::string named;
    bool iniIsDirectory = false;
  } cases[] = {
      {"an ini that is a directory",
       "",
       {},
       {},
       0,
       "cannot read (not a plain file); defaults used",
       true},
      {"an unknown name", "colour = red\n", {}, {}, 0, "unknown setting \"colour\""},
      {"a line that is no setting", "just words\n", {}, {}, 0, "expected name=value"},
      {"a search host with a scheme",
       "",
       {{"KELDWICK_BAIDU_SEARCH_HOST", "http://" + host}},
       {},
       2,
       "keldwick-cli: no request is made with a setting that was refused: "
       "KELDWICK_BAIDU_SEARCH_HOST: value of baiduSearchHost \"http://" +
           host + "\" is not used: give the host without a scheme\n"},
      {"a search host with a path in keldwick.ini, of an engine that does not run",
       "yahooSearchHost = " + host + "/s\n",
       {},
       {},
       2,
       "value of yahooSearchHost \"" + host + "/s\" is not used: give the host without a path"},
      {"a per-host limit that is no number",
       "perHost = lots\n",
       {},
       {},
       2,
       "value of perHost \"lots\" is not used"},
      {"the same replaced by the option", "perHost = lots\n", {}, {"--per-host", "1"}, 0, ""},
      {"a switch that is no switch",
       "",
       {{"KELDWICK_SKIP_KNOWN", "maybe"}},
       {},
       2,
       "KELDWICK_SKIP_KNOWN: value must be 1, true"},
      {"a refused value given again usable",
       "skipKnown = maybe\n",
       {{"KELDWICK_SKIP_KNOWN", "no"}},
       {},
       0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string program = ProgramWithIni(dir, c.ini);
    // The ini is replaced by a directory of the same name, so reading it fails as "not a plain
    // file".
    if (c.iniIsDirectory) {
      std::filesystem::remove(dir.File("keldwick.ini"));
      std::filesystem::create_directory(dir.File("keldwick.ini"));
    }
    // Every case runs Sogou alone, at the loopback server, and lays its own environment over this
    // one.
    std::map<std::string, std::string> env = {{"KELDWICK_SOGOU_SEARCH_HOST", host}};
    // Assigning by key lets a case replace the values set above.
    for (const auto& [name, value] : c.env) env[name] = value;
    std::vector<std::string> args = {"--engines", "sogou", "-o", dir.File("so.txt")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::size_t before = engines.Targets().size();

    const CliRun run = RunCli(
        {.args = args, .input = "a.test\n", .env = env, .lang = "en_US.UTF-8", .program = program});

    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    // A refused value stops everything: no output, no request, and so.txt is never created.
    if (c.exitCode == 2) {
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(engines.Targets().size(), before);
      EXPECT_FALSE(std::filesystem::exists(dir.File("so.txt")));
    } else {
      // Otherwise the job ran, gave the English end message and saved Sogou's one link.
      EXPECT_EQ(run.out.rfind("Search finished and saved\n", 0), 0u) << run.out;
      EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), "http://x.net/?a.test\r\n");
    }
  }
}

// Engines that all fail to run leave a run with nothing to do: that is a usage
// error, named, before any request, wherever the list came from.
TEST(KeldwickCli, ARunWithoutAnEngineThatCanRunExitsWithTwo) {
  FakeEngines engines;
  const struct {
    const char* name;
    std::string ini;
    std::map<std::string, std::string> env;
    std::string named;
  } cases[] = {
      {"keldwick.ini", "engines = nosuch\n", {}, "no engine can run: unknown engine 'nosuch'"},
      {"the environment",
       "",
       {{"KELDWICK_ENGINES", "nosuch, other"}},
       "no engine can run: unknown engine 'nosuch'; unknown engine 'other'"},
      {"a definition refused",
       "engines = mine\n[engine mine]\nurl = http://" + engines.HostAndPort() +
           "/m?q={query}\nlink = (unclosed\n",
       {},
       "no engine can run: engine 'mine' cannot run: "},
      {"an empty list",
       "engines = ,\n",
       {},
       "no engine can run: the setting engines names no engine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string program = ProgramWithIni(dir, c.ini);

    // env is only the case's own, without HostsOf. The engines come from the ini or from
    // KELDWICK_ENGINES.
    const CliRun run = RunCli({.args = {"-o", dir.File("so.txt")},
                               .input = "a.test\n",
                               .env = c.env,
                               .lang = "en_US.UTF-8",
                               .program = program});

    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir.File("so.txt")));
  }
  // No case made any request to the fake server.
  EXPECT_EQ(engines.Targets(), std::vector<std::string>{});
}

TEST(KeldwickCli, EngineOptionsNameTheirCauseAndExitWithTwo) {
  // A '#' inside the --engines value is taken as part of an engine name, and the message asks
  // whether a comment was meant.
  const struct {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"--engines", "baidu, nosuch"}, "unknown engine 'nosuch'"},
      {{"--engines", "baidu   # run it"},
       "unknown engine 'baidu   # run it': did you mean a comment?"},
      {{"--engines", " , "}, "option '--engines' needs at least one engine name"},
      {{"--engines"}, "option '--engines' needs a value"},
      {{"--proxy"}, "option '--proxy' needs a value"},
      {{"--csv", ""}, "option '--csv' needs a file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    const CliRun run = RunCli({.args = c.args, .input = "a.test\n", .lang = "en_US.UTF-8"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
  }
  const CliRun help = RunCli({.args = {"--help"}, .lang = "en_US.UTF-8"});
  // Help lists each of these options with the name of its argument.
  for (const std::string option :
       {"--engines LIST", "--proxy URL", "--csv FILE", "--list-engines", "--stats-json FILE"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

// A proxy that is given but refused, on the command line, in the environment
// or in keldwick.ini, ends the program before any request with status 2.
TEST(KeldwickCli, ARefusedProxyMakesNoRequestAndExitsWithTwo) {
  FakeEngines engines;
  ServeThreeLines(engines);
  // The CR in the environment value appears in the message as \x0D, escaped like every control
  // byte. The keldwick.ini case checks the list of accepted schemes.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string ini;
    std::string named;
  } cases[] = {
      {"option",
       {"--proxy", "http://127.0.0.1:3128/x"},
       {},
       "",
       "option '--proxy': 'http://127.0.0.1:3128/x' is not a proxy URL: a proxy URL has no path"},
      {"environment",
       {},
       {{"KELDWICK_PROXY", "http://127.0.0.1:3128\r"}},
       "",
       "keldwick-cli: no request is made without the proxy that was given: KELDWICK_PROXY: "
       "value of proxy \"http://127.0.0.1:3128\\x0D\" is not used: it holds a control byte"},
      {"keldwick.ini",
       {},
       {},
       "proxy = socks9://127.0.0.1:1080\n",
       "is not used: the scheme is not http, https, socks4, socks4a, socks5 or socks5h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", dir.File("so.txt")});
    std::map<std::string, std::string> env = HostsOf(engines.HostAndPort());
    env.insert(c.env.begin(), c.env.end());
    const std::string program = ProgramWithIni(dir, c.ini);

    const CliRun run = RunCli({.args = args,
                               .input = "www.example.com\n",
                               .env = env,
                               .lang = "en_US.UTF-8",
                               .program = program});

    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // No request reached the fake engines, and no output file was made.
    EXPECT_EQ(engines.Targets(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(dir.File("so.txt")));
  }
  const CliRun help = RunCli({.args = {"--help"}, .lang = "en_US.UTF-8"});
  // Help documents exit status 2 for a refused setting.
  EXPECT_NE(help.out.find("2  usage error, a proxy or another setting given but refused"),
            std::string::npos);
}

TEST(KeldwickCli, ListsEveryKnownEngineWithWhereItWasDefined) {
  TempDir dir;
  const std::string program = ProgramWithIni(
      dir,
      "[engine mine]\ncaption = 我的\nurl = http://m.test/?q={query}\nlink = (a)\nnext = n\n"
      "[engine broken]\nurl = http://b.test/\n");
  std::filesystem::create_directory(dir.File("engines.d"));
  test::WriteWholeFile(dir.File("engines.d/so360.ini"), "\n[engine so360]\ncaption = 360\n");

  const CliRun run = RunCli({.args = {"--list-engines"}, .program = program});

  EXPECT_EQ(run.exitCode, 0);
  const TextList lines = SplitText(run.out, Text("\n"));
  // Seven built-ins plus mine and broken. so360 from engines.d redefines a built-in: it keeps its
  // place at index 5 and shows its new caption and source.
  ASSERT_EQ(lines.size(), 9u) << run.out;  // seven built in, two from the file
  EXPECT_EQ(lines[5].rfind("so360\t360\thttps://www.so.com/", 0), 0u) << lines[5];
  EXPECT_TRUE(lines[5].ends_with("\t" + dir.File("engines.d/so360.ini") + ":2")) << lines[5];
  EXPECT_EQ(lines[0], "baidu\t百度（旧版页面）\thttp://{host}/s?wd={query}&pn={page}\tlink\t内置");
  EXPECT_EQ(lines[6].rfind("bing-cn\t必应\thttps://cn.bing.com/", 0), 0u);
  EXPECT_NE(lines[6].find("\tresult, result-url, title\t内置"), std::string::npos);
  EXPECT_EQ(lines[7],
            "mine\t我的\thttp://m.test/?q={query}\tlink\t" + dir.File("keldwick.ini") + ":1");
  EXPECT_EQ(lines[8].rfind(
                "broken\t\thttp://b.test/\t\t" + dir.File("keldwick.ini") + ":6\t（无法使用：", 0),
            0u);
  EXPECT_NE(run.err.find(dir.File("keldwick.ini") + ":6：搜索引擎 broken：缺少 link"),
            std::string::npos);
}

// --try-engine reads a saved page with a definition as the settings give it,
// makes no request, and says what each key found; a key that finds nothing
// is named, and the exit status says whether the page gave results.
TEST(KeldwickCli, TryEngineSaysWhatEachKeyFound) {
  // A saved so360 page among the fixtures.
  const std::string so360 = std::string(KELDWICK_FIXTURES_DIR) + "/so360.html";
  TempDir dir;
  const std::string page = dir.File("mine.html");
  // Five links. Links 1 and 5 are the same link; 2 is relative, with an &amp;; 3 has the address
  // only as its own host; 4 lacks the address.
  test::WriteWholeFile(page,
                       "<a href=\"http://bbs.example.net/?u=www.example.com\">1</a>"
                       "<a href=\"/r?u=www.example.com&amp;x=1\">2</a>"
                       "<a href=\"http://www.example.com/a\">3</a>"
                       "<a href=\"http://other.example.net/\">4</a>"
                       "<a href=\"http://bbs.example.net/?u=www.example.com\">5</a>");
  const std::string mine =
      "[engine mine]\nurl = http://m.test/s?q={query}\nlink = href=\"([^\"]*)\"\nnext = 下一页\n";
  // Each case gives the ini beside the program, the arguments, the exit status (0 read, 4 no
  // results, 3 a block page) and texts the report must hold.
  const struct {
    const char* name;
    std::string ini;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> said;
  } cases[] = {
      {"a built-in reads its page",
       "",
       {"--try-engine", "so360", so360, "--address", "www.example.com"},
       0,
       {"result: 3 container(s)\n",
        "  1  result-url alternative 1 (h3.res-title a @data-mdurl): "
        "http://bbs.example.net/forum/1?site=www.example.com\n     title: 论坛\n",
        "  2  result-url alternative 2 (h3.res-title a @data-url): "
        "http://old.example.org/?u=www.example.com\n",
        "  3  http://direct.example.net/x?u=www.example.com  (container 3)\n     kept for the "
        "address\n",
        "next: matched\n", "results: 3, kept for the address: 3, engine redirects: 0\n",
        "first key that found nothing: none\n", "verdict: read\n"}},
      {"links the filter does not keep",
       "",
       {"--try-engine", "so360", "--address", "elsewhere.test", so360},
       0,
       {"     not kept: the address is not in the link\n", "results: 3, kept for the address: 0"}},
      {"no container",
       "[engine so360]\nresult = li.res-item\n",
       {"--try-engine", "so360", so360},
       4,
       {"result: 0 container(s)\n", "first key that found nothing: result\n",
        "verdict: no results"}},
      {"no alternative gives a link",
       "[engine so360]\nresult-url = h3 a @data-gone || p.nothing @href\n",
       {"--try-engine", "so360", so360},
       4,
       {"  1  no link: h3 a @data-gone: no data-gone attribute, or an empty one; p.nothing "
        "@href: no element\n",
        "first key that found nothing: result-url\n"}},
      {"a block page",
       "",
       {"--try-engine", "bing-cn", std::string(KELDWICK_FIXTURES_DIR) + "/bing-captcha.html"},
       3,
       {"block: matched\n", "verdict: a block page"}},
      {"a definition by pattern, its decoding steps and the filter",
       mine,
       {"--try-engine", "mine", page, "--address", "www.example.com"},
       0,
       {"link: 5 match(es)\n", "next: not matched\n",
        "  2  http://m.test/r?u=www.example.com&x=1\n     found: /r?u=www.example.com&amp;x=1\n"
        "     kept for the address\n",
        "  3  http://www.example.com/a\n     not kept: the address is only in the link's own "
        "site\n",
        "  5  http://bbs.example.net/?u=www.example.com\n     not kept: the same link came "
        "earlier on the page\n",
        "first key that found nothing: next\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir programDir;
    // A fresh program folder for each case, so each ini is the only one read.
    const std::string program = ProgramWithIni(programDir, c.ini);
    const CliRun run = RunCli({.args = c.args, .lang = "en_US.UTF-8", .program = program});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    for (const std::string& said : c.said) {
      EXPECT_NE(run.out.find(said), std::string::npos) << said << "\n" << run.out;
    }
  }

  // A page kept by --save-pages is read from the URL it came from.
  test::WriteWholeFile(dir.File("t-a.test-1.html"), "<a href=\"r?u=www.example.com\">");
  // The .info beside the page gives the URL the page came from, and relative links resolve against
  // it: "r?u=..." under /dir/s becomes /dir/r?u=....
  test::WriteWholeFile(dir.File("t-a.test-1.info"),
                       "url: http://saved.test/dir/s?q=a.test\ntime: 2026-12-17T02:00:00Z\n"
                       "status: 200\ncharset: utf-8\n");
  const CliRun saved = RunCli({.args = {"--try-engine", "mine", dir.File("t-a.test-1.html")},
                               .lang = "en_US.UTF-8",
                               .program = ProgramWithIni(dir, mine)});
  EXPECT_EQ(saved.exitCode, 0) << saved.err;
  EXPECT_NE(saved.out.find("page URL: http://saved.test/dir/s?q=a.test\n"), std::string::npos)
      << saved.out;
  EXPECT_NE(saved.out.find("  1  http://saved.test/dir/r?u=www.example.com\n"), std::string::npos)
      << saved.out;

  // The same for a script, the page from standard input.
  const CliRun json = RunCli({.args = {"--try-engine", "so360", "--json", "-"},
                              .input = test::ReadWholeFile(so360),
                              .lang = "en_US.UTF-8"});
  // --json with "-" reads the page from standard input. The JSON names the page "-" and gives
  // firstEmptyKey "" when no key came up empty.
  EXPECT_EQ(json.exitCode, 0) << json.err;
  for (const std::string said :
       {"\"engine\": \"so360\"", "\"page\": \"-\"", "\"next\": true", "\"matches\": 3",
        "{\"alternative\": 2, \"url\": \"http://old.example.org/?u=www.example.com\", \"title\": "
        "\"旧页面\", \"miss\": \"\"}",
        "\"verdict\": \"not-filtered\"", "\"firstEmptyKey\": \"\""}) {
    EXPECT_NE(json.out.find(said), std::string::npos) << said << "\n" << json.out;
  }
}

TEST(KeldwickCli, TryEngineNamesWhatCannotBeTried) {
  TempDir dir;
  // folder.html is a directory, not a page.
  std::filesystem::create_directory(dir.File("folder.html"));
  // broken's link is an unclosed group, so the definition cannot be tried.
  const std::string program =
      ProgramWithIni(dir, "[engine broken]\nurl = http://b.test/\nlink = (\nnext = n\n");
  const struct {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"--try-engine", "nosuch", "-"}, "unknown engine 'nosuch'"},
      {{"--try-engine", "broken", "-"}, "engine 'broken' cannot be tried: "},
      {{"--try-engine", "so360", dir.File("missing.html")}, "': No such file or directory"},
      {{"--try-engine", "so360", dir.File("folder.html")}, "': not a regular file"},
      {{"--try-engine", "so360"}, "option '--try-engine' needs an engine name and a page"},
      {{"--json", "-"}, "option '--json' goes with '--try-engine'"},
      {{"--address", "a.test", "-"}, "option '--address' goes with '--try-engine'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    const CliRun run = RunCli({.args = c.args, .lang = "en_US.UTF-8", .program = program});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
  }
}

// --save-pages keeps every page a walk reads as it arrived after
// decompression, within savePagesLimit; a page that could not be read is kept
// beside the output file without being asked, and the end message says where.
TEST(KeldwickCli, SavedPagesAreThePagesReadByteForByte) {
  FakeEngines engines;
  // Pages 1 and 2 end with the next marker "more" and page 3 lacks it, so the walk stops after
  // three requests. Page 1 carries Chinese text, so its bytes are checked too.
  const std::vector<std::string> pages = {"<a href=\"http://x.net/?a.test\"> more 第一页",
                                          "<a href=\"http://x.net/2?a.test\"> more",
                                          "<a href=\"http://x.net/3?a.test\"> 末页"};
  for (std::size_t p = 0; p < pages.size(); ++p) {
    // Each page is sent gzip-compressed with its own Content-Length. The saved file must hold the
    // page as it was before compression.
    const std::string gzipped = test::Gzip(pages[p]);
    engines.ServeReply("/t?q=a.test&p=" + std::to_string(p + 1),
                       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                       "Content-Encoding: gzip\r\nContent-Length: " +
                           std::to_string(gzipped.size()) + "\r\n\r\n" + gzipped);
  }
  std::string foreign;
  for (int i = 0; i < 12; ++i) foreign += "<a href='http://s" + std::to_string(i) + ".test/'>";
  engines.Serve("/t?q=b.test&p=1", foreign);
  const std::string engine = "[engine t]\ncaption = 测试\nurl = http://" + engines.HostAndPort() +
                             "/t?q={query}&p={page}\nlink = href=\"([^\"]*)\"\nnext = more\n";
  TempDir dir;
  // savePagesLimit = 2, against three pages read.
  const std::string program = ProgramWithIni(dir, "savePagesLimit = 2\n" + engine);

  const CliRun run = RunCli(
      {.args = {"-o", dir.File("so.txt"), "--engines", "t", "--save-pages", dir.File("pages")},
       .input = "a.test\n",
       .program = program});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("pages"))) {
    names.insert(entry.path().filename().string());
  }
  // Only pages 2 and 3 are on disk, each with its .info; page 1 is not.
  EXPECT_EQ(names, (std::set<std::string>{"t-a.test-2.html", "t-a.test-2.info", "t-a.test-3.html",
                                          "t-a.test-3.info"}));
  EXPECT_EQ(test::ReadWholeFile(dir.File("pages/t-a.test-2.html")), pages[1]);
  EXPECT_EQ(test::ReadWholeFile(dir.File("pages/t-a.test-3.html")), pages[2]);
  const std::string info = test::ReadWholeFile(dir.File("pages/t-a.test-3.info"));
  EXPECT_EQ(info.rfind("url: http://" + engines.HostAndPort() + "/t?q=a.test&p=3\ntime: ", 0), 0u)
      << info;
  // The .info holds the URL, a time ending in Z, the status and the charset from the reply's
  // Content-Type.
  EXPECT_TRUE(info.ends_with("Z\nstatus: 200\ncharset: utf-8\n")) << info;
  EXPECT_FALSE(std::filesystem::exists(dir.File("keldwick-unread-pages")));
  EXPECT_EQ(run.out.find("读不出结果的页面"), std::string::npos) << run.out;

  // Without the option, only the page that could not be read.
  const CliRun unread = RunCli({.args = {"-o", dir.File("so.txt"), "--engines", "t"},
                                .input = "b.test\n",
                                .program = program});
  // The page of foreign links gives no results, so the exit is 4. Without --save-pages the page is
  // still kept, in keldwick-unread-pages beside so.txt.
  EXPECT_EQ(unread.exitCode, 4);
  EXPECT_EQ(test::ReadWholeFile(dir.File("keldwick-unread-pages/t-b.test-1.html")), foreign);
  EXPECT_NE(
      unread.out.find("\n读不出结果的页面已保存在 " + dir.File("keldwick-unread-pages") + "\n"),
      std::string::npos)
      << unread.out;
  EXPECT_FALSE(std::filesystem::exists(dir.File("pages/t-b.test-1.html")));
}

// A loopback port where nothing listens: connections to it are refused.
std::string RefusingHostAndPort() {
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
  // The socket is closed without a listen, so connections to that port are refused while nothing
  // else takes it.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// --check-engines asks each chosen engine once, with the settings a job
// uses, and tells the four outcomes apart; only engines on loopback.
TEST(KeldwickCli, CheckEnginesTellsEachEnginesStateApart) {
  FakeEngines engines;
  // The target asked when --query is not given. reads gives two links and the next marker.
  engines.Serve("/reads?q=%E6%96%B0%E9%97%BB&p=1",
                "<a href=\"http://x.net/1\"> <a href=\"http://x.net/2\"> more");
  engines.Serve("/reads?q=weather&p=1", "<a href=\"http://x.net/w\">");
  engines.Serve("/blocks?q=%E6%96%B0%E9%97%BB&p=1", "<div>captcha</div>");
  std::string foreign;
  for (int i = 0; i < 12; ++i) foreign += "<a href='http://s" + std::to_string(i) + ".test/'>";
  engines.Serve("/unread?q=%E6%96%B0%E9%97%BB&p=1", foreign);
  // refuses points at the port from RefusingHostAndPort. All four engines send user-agent
  // checker/1.
  std::string ini = "engines = reads, blocks, unread, refuses\n";
  for (const auto& [name, host] :
       std::vector<std::pair<std::string, std::string>>{{"reads", engines.HostAndPort()},
                                                        {"blocks", engines.HostAndPort()},
                                                        {"unread", engines.HostAndPort()},
                                                        {"refuses", RefusingHostAndPort()}}) {
    ini += "[engine " + name + "]\nurl = http://" + host + "/" + name +
           "?q={query}&p={page}\nlink = href=\"([^\"]*)\"\nnext = more\nblock = captcha\n"
           "user-agent = checker/1\n";
  }
  TempDir dir;
  const std::string program = ProgramWithIni(dir, ini);

  const CliRun run =
      RunCli({.args = {"--check-engines"}, .lang = "en_US.UTF-8", .program = program});

  // 3, because one engine blocks.
  EXPECT_EQ(run.exitCode, 3) << run.err;
  const TextList lines = SplitText(run.out, Text("\n"));
  // A header row, then one row per engine.
  ASSERT_EQ(lines.size(), 5u) << run.out;
  const struct {
    std::string start;
    std::string cells;
  } rows[] = {
      {"engine ", "reachable  blocked  readable  next page  time"},
      {"reads ", "yes (200)  no  2 results  yes"},
      {"blocks ", "yes (200)  yes  -  -"},
      {"unread ", "yes (200)  no  page not read  no"},
      {"refuses ", "no: "},
  };
  for (std::size_t r = 0; r < 5; ++r) {
    SCOPED_TRACE(rows[r].start);
    EXPECT_EQ(lines[r].rfind(rows[r].start, 0), 0u) << lines[r];
    std::string squeezed;  // the cells with their padding taken to two blanks
    for (const char c : lines[r]) {
      // Cuts each run of blanks to at most two, so "yes (200)      no" becomes "yes (200)  no".
      if (c != ' ' || !squeezed.ends_with("  ")) squeezed += c;
    }
    EXPECT_NE(squeezed.find(rows[r].cells), std::string::npos) << squeezed;
  }
  // The time column of the last row ends in " s".
  EXPECT_TRUE(lines[4].ends_with(" s")) << lines[4];
  // refuses was never reached, so the server saw three requests, one per engine, in the ini's
  // order.
  EXPECT_EQ(engines.Targets(), (std::vector<std::string>{"/reads?q=%E6%96%B0%E9%97%BB&p=1",
                                                         "/blocks?q=%E6%96%B0%E9%97%BB&p=1",
                                                         "/unread?q=%E6%96%B0%E9%97%BB&p=1"}));
  // With the definition's own request headers, as a job sends them.
  const std::vector<std::string> sent = engines.Requests()[0].headerLines;
  // Requests()[0] is the request made by reads.
  EXPECT_NE(std::find(sent.begin(), sent.end(), "User-Agent: checker/1"), sent.end());

  // Without the block, a page not read or an engine not reached gives 4;
  // every engine reading gives 0.
  const CliRun unread =
      RunCli({.args = {"--check-engines", "--engines", "reads, unread"}, .program = program});
  EXPECT_EQ(unread.exitCode, 4) << unread.out;
  const CliRun refused =
      RunCli({.args = {"--check-engines", "--engines", "refuses"}, .program = program});
  EXPECT_EQ(refused.exitCode, 4) << refused.out;
  // --query weather asks /reads?q=weather, which gives one link. No lang is given, so the cells
  // are Chinese.
  const CliRun reads =
      RunCli({.args = {"--check-engines", "--engines", "reads", "--query", "weather"},
              .program = program});
  EXPECT_EQ(reads.exitCode, 0) << reads.out;
  EXPECT_NE(reads.out.find("是（200）  否    1 条结果"), std::string::npos) << reads.out;
}

// An engine from keldwick.ini that blocks on the second address: the first
// address's links are saved (also as CSV rows), the block is told at once
// and in the end message, and the exit status says so.
TEST(KeldwickCli, BlockedEngineExitsWithThreeAndCsvRowsAreWritten) {
  FakeEngines engines;
  // a.test has a link, and b.test holds the block marker.
  engines.Serve("/t?q=a.test&p=1", "<a href=\"http://x.net/?a.test\">");
  engines.Serve("/t?q=b.test&p=1", "<div>captcha</div>");
  TempDir dir;
  const std::string program = ProgramWithIni(
      dir, "[engine t]\ncaption = 测试\nurl = http://" + engines.HostAndPort() +
               "/t?q={query}&p={page}\nlink = href=\"([^\"]*)\"\nnext = more\nblock = captcha\n");

  const CliRun run =
      RunCli({.args = {"-o", dir.File("so.txt"), "--engines", "t", "--csv", dir.File("links.csv")},
              .input = "a.test\nb.test\nc.test\n",
              .program = program});

  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")), "http://x.net/?a.test\r\n");
  const std::string csv = test::ReadWholeFile(dir.File("links.csv"));
  // A header row, then rows of: a UTC time ending in Z, engine, address, page, link and query.
  EXPECT_EQ(csv.rfind("time,engine,address,page,link,query\r\n", 0), 0u) << csv;
  EXPECT_NE(csv.find("Z,t,a.test,1,http://x.net/?a.test,a.test\r\n"), std::string::npos) << csv;
  EXPECT_EQ(
      run.out,
      WithSaved(
          "搜索保存完成\n测试（t）在 b.test 的第 1 页被拦截（验证页面），此后跳过了 1 个地址\n", 1,
          dir.File("so.txt"), "，测试（t）被拦截"));
  EXPECT_NE(run.err.find("测试（t）在 b.test 的第 1 页被拦截（验证页面），本次不再使用\n"),
            std::string::npos)
      << run.err;
  // After the block, c.test is never asked of t.
  EXPECT_EQ(engines.Targets(), (std::vector<std::string>{"/t?q=a.test&p=1", "/t?q=b.test&p=1"}));
}

// --remaining writes into what it names but never replaces what is not a
// regular file: a link is followed to its file, a device or a FIFO with a
// reader is written into, and a FIFO without a reader or a directory is
// refused with the reason, without a wait and without a file left beside it.
TEST(KeldwickCli, RemainingNeverReplacesWhatIsNoRegularFile) {
  FakeEngines engines;
  engines.Serve("/t?q=a.test&p=1", "<a href=\"http://x.net/?a.test\">");
  engines.Serve("/t?q=b.test&p=1", "<div>captcha</div>");
  TempDir dir;
  const std::string program =
      ProgramWithIni(dir, "[engine t]\nurl = http://" + engines.HostAndPort() +
                              "/t?q={query}&p={page}\nlink = href=\"([^\"]*)\"\nnext = more\n"
                              "block = captcha\n");
  // lstat gives the type of the path itself rather than of what a link points to, so a link must
  // still be a link afterwards.
  const auto kind = [](const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & S_IFMT : 0;
  };
  // What the remaining file should hold: a.test was walked, b.test blocked t, and c.test was
  // skipped.
  const std::string left = "b.test\nc.test\n";
  const struct {
    const char* name;
    std::function<int(const std::string&)> prepare;  // returns a descriptor to read, or -1
    int exitCode;
    std::string error;  // on standard error
    mode_t kindAfter;
  } cases[] = {
      {"link to a file",
       [&](const std::string& target) {
         test::WriteWholeFile(target + ".real", "old\n");
         std::filesystem::create_symlink(target + ".real", target);
         return -1;
       },
       3, "", S_IFLNK},
      {"link to the null device",
       [](const std::string& target) {
         std::filesystem::create_symlink("/dev/null", target);
         return -1;
       },
       3, "", S_IFLNK},
      {"FIFO with a reader",
       [](const std::string& target) {
         EXPECT_EQ(::mkfifo(target.c_str(), 0600), 0);
         // On Linux, opening a FIFO with O_RDWR does not wait and makes this process a reader, so
         // the program finds one. O_NONBLOCK keeps the read below from waiting.
         return ::open(target.c_str(), O_RDWR | O_NONBLOCK);
       },
       3, "", S_IFIFO},
      {"FIFO without a reader",
       [](const std::string& target) {
         // With no reader the FIFO is refused at once. The remaining addresses go unwritten, which
         // gives exit 1, ahead of the block's 3.
         EXPECT_EQ(::mkfifo(target.c_str(), 0600), 0);
         return -1;
       },
       1, "': a FIFO without a reader, or a socket\n", S_IFIFO},
      {"directory",
       [](const std::string& target) {
         // A directory is refused too, with 1.
         std::filesystem::create_directory(target);
         return -1;
       },
       1, "': Is a directory\n", S_IFDIR},
  };
  // Each case gets its own target name: left1, left2 and so on.
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir.File("left" + std::to_string(++number));
    const int reader = c.prepare(target);
    const CliRun run =
        RunCli({.args = {"-o", dir.File("so.txt"), "--engines", "t", "--remaining", target},
                .input = "a.test\nb.test\nc.test\n",
                .lang = "en_US.UTF-8",
                .program = program});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(kind(target), c.kindAfter);
    // No temporary target + ".new" stays beside any target, whether the write worked or not.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target + ".new")));
    if (!c.error.empty()) {
      EXPECT_NE(run.err.find("cannot write the remaining addresses to '" + target + c.error),
                std::string::npos)
          << run.err;
    }
    if (c.kindAfter == S_IFLNK && std::string(c.name) == "link to a file") {
      // The link's target now holds the remaining addresses in place of "old", while the link
      // itself stayed a link.
      EXPECT_EQ(test::ReadWholeFile(target + ".real"), left);
    }
    if (reader >= 0) {
      char buffer[64] = {};
      // The FIFO's reader gets exactly the remaining addresses.
      EXPECT_EQ(::read(reader, buffer, sizeof buffer - 1), static_cast<ssize_t>(left.size()));
      EXPECT_EQ(std::string(buffer), left);
      ::close(reader);
    }
  }
  // The link to /dev/null was written through, and /dev/null is still a character device.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

// The English words of the message catalogue (its msgid texts) that no
// Chinese message keeps: names that stay as typed in both languages (so.txt,
// keldwick.ini, option and key names) are left out, so a Chinese line that
// holds one of these words has English of the program's own in it.
std::set<std::string> EnglishCatalogueWords() {
  // Reads the Chinese catalogue from the source tree.
  const std::string po = test::ReadWholeFile(KELDWICK_SOURCE_DIR "/po/zh_CN.po");
  const auto words = [](std::string_view text) {
    std::set<std::string> found;
    std::string word;
    // A word is a run of letters, lower-cased. The blank added at the end flushes the last word,
    // and words under three letters are ignored.
    for (const char c : std::string(text) + " ") {
      if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else {
        if (word.size() >= 3) found.insert(word);
        word.clear();
      }
    }
    return found;
  };
  std::set<std::string> english;
  std::set<std::string> kept;
  std::string_view rest = po;
  bool inId = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // inId stays on across a msgid's continuation lines until msgstr. msgid_plural lines start
    // with msgid too.
    if (line.starts_with("msgid")) inId = true;
    if (line.starts_with("msgstr")) inId = false;
    if (line.starts_with("#")) continue;
    // "\n" and the like inside the quoted text are not words.
    std::string text;
    // Each backslash and the character after it become a blank, so "line\nnext" gives the words
    // line and next, not line and nnext.
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        ++i;
        text += ' ';
      } else {
        text += line[i];
      }
    }
    for (const std::string& word : words(text)) (inId ? english : kept).insert(word);
  }
  // Drops every word that also appears in a translation, since a Chinese message keeps such a word
  // as typed.
  for (const std::string& word : kept) english.erase(word);
  // Removes the po keywords; "plural" comes from msgid_plural, split at the underscore.
  for (const char* keyword : {"msgid", "msgstr", "plural"}) english.erase(keyword);
  return english;
}

bool HasCjk(std::string_view line) {
  // U+3000 to U+9FFF and U+FF00 to U+FFEF (full-width punctuation) in UTF-8.
  for (std::size_t i = 0; i + 2 < line.size(); ++i) {
    // i + 2 < size leaves room for a whole three-byte sequence. 0xE3 to 0xE9 lead U+3000 to
    // U+9FFF; 0xEF followed by 0xBC to 0xBF starts U+FF00 to U+FFFF.
    const auto b = static_cast<unsigned char>(line[i]);
    const auto next = static_cast<unsigned char>(line[i + 1]);
    if ((b >= 0xE3 && b <= 0xE9) || (b == 0xEF && next >= 0xBC && next <= 0xBF)) return true;
  }
  return false;
}

// The catalogue words of `line`, as whole words in any case.
std::vector<std::string> CatalogueWordsIn(std::string_view line,
                                          const std::set<std::string>& catalogue) {
  std::vector<std::string> found;
  std::string word;
  // Splits words as EnglishCatalogueWords does, but keeps every occurrence in order. The empty
  // word between two non-letters is looked up too, and it is never in the set.
  for (const char c : std::string(line) + " ") {
    if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      if (catalogue.contains(word)) found.push_back(word);
      word.clear();
    }
  }
  return found;
}

// A job that fails and is blocked, its usage error and its help, under an
// English locale, a Chinese one and none: each line is in one language.
// The data the lines carry (addresses, the engines' names, paths) is taken
// out before the check; the built-in engine's caption is the program's own.
TEST(KeldwickCli, EveryLineIsInOneLanguage) {
  const std::set<std::string> catalogue = EnglishCatalogueWords();
  // More than 100 words shows the catalogue was read and parsed.
  ASSERT_GT(catalogue.size(), 100u);
  FakeEngines engines;
  // baidu (built in) cannot read a.test's page and fails on b.test's; t
  // blocks on b.test.
  engines.Serve("/s?wd=a.test&pn=0", "<html><a href='http://x.test/'>x</a></html>");
  // t finds a link for a.test and is blocked at b.test. Baidu's pages for b.test and c.test are
  // not served and fail with 404, so the job exits with 3.
  engines.Serve("/t?q=a.test&p=1", "<a href=\"http://y.test/?a.test\">y</a>");
  engines.Serve("/t?q=b.test&p=1", "captcha");
  struct Case {
    std::optional<std::string> lang;
    bool english;
  };
  // The unset locale must give Chinese, the same as zh_CN.
  for (const Case& c :
       {Case{"en_US.UTF-8", true}, Case{"zh_CN.UTF-8", false}, Case{std::nullopt, false}}) {
    SCOPED_TRACE(c.lang.value_or("unset"));
    TempDir dir;
    const std::string host = engines.HostAndPort();
    const std::string program =
        ProgramWithIni(dir, "[engine t]\ncaption = T\nurl = http://" + host +
                                "/t?q={query}&p={page}\nlink = href=\"([^\"]*)\"\nnext = more\n"
                                "block = captcha\n");
    std::map<std::string, std::string> env = HostsOf(host);
    const CliRun job = RunCli({.args = {"-o", dir.File("so.txt"), "--engines", "baidu, t"},
                               .input = "a.test\nb.test\nc.test\n",
                               .env = env,
                               .lang = c.lang,
                               .program = program});
    EXPECT_EQ(job.exitCode, 3) << job.err;
    // --per-host without its value is a usage error, exit 2.
    const CliRun usage = RunCli({.args = {"--per-host"}, .lang = c.lang, .program = program});
    EXPECT_EQ(usage.exitCode, 2);
    const CliRun help = RunCli({.args = {"--help"}, .lang = c.lang, .program = program});

    // All four outputs are checked as one text.
    std::string all = job.out + job.err + usage.err + help.out;
    for (const std::string& data : {dir.File(""), host, std::string("127.0.0.1")}) {
      // Removes every occurrence of the folder path, the host and port, and the bare address, so
      // data counts as neither English nor Chinese.
      for (std::size_t at; (at = all.find(data)) != std::string::npos;) all.erase(at, data.size());
    }
    bool sawEnglish = false;
    bool sawChinese = false;
    std::string_view rest = all;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      const std::vector<std::string> words = CatalogueWordsIn(line, catalogue);
      sawEnglish = sawEnglish || !words.empty();
      sawChinese = sawChinese || HasCjk(line);
      // English lines must hold no CJK. Every other line, with or without Chinese, must hold no
      // catalogue word.
      if (c.english) {
        EXPECT_FALSE(HasCjk(line)) << line;
      } else if (HasCjk(line)) {
        EXPECT_EQ(words, std::vector<std::string>{}) << line;
      } else {
        // A line without Chinese holds only data and numbers: a table row.
        EXPECT_EQ(words, std::vector<std::string>{}) << line;
      }
    }
    // The locale decides which language appears at all: an English run must show catalogue words,
    // and a Chinese one CJK text.
    EXPECT_EQ(sawEnglish, c.english);
    EXPECT_EQ(sawChinese, !c.english);
  }
}

}  // namespace
}  // namespace keldwick

namespace keldwick {
namespace {

// A keldwick.ini that leaves the choice of engines alone and only points
// today's four engines at the loopback server (one page each, no wait, no
// redirect lookups that would leave the machine).
std::string CurrentEnginesAt(const std::string& host) {
  std::string ini;
  // Each engine's URL path starts with its own prefix, so the server can tell who asked. max-pages
  // 1 and delay 0 keep each walk to one page, asked at once.
  for (const auto& [name, url] : std::vector<std::pair<std::string, std::string>>{
           {"baidu-current", "/baidu/s?wd={query}&pn={page}"},
           {"sogou-current", "/sogou/web?query={query}&page={page}"},
           {"so360", "/so360/s?q={query}&pn={page}"},
           {"bing-cn", "/bing/search?q={query}&first={page}"}}) {
    ini += "[engine " + name + "]\nurl = http://" + host + url +
           "\ndelay = 0\nmax-pages = 1\nresolve =\n";
  }
  return ini;
}

TEST(KeldwickCli, TodaysEnginesRunWhenNoEngineIsChosen) {
  const std::map<std::string, std::string> pages = {{"/baidu/", "baidu-2025.html"},
                                                    {"/sogou/", "sogou.html"},
                                                    {"/so360/", "so360.html"},
                                                    {"/bing/", "bing.html"}};
  std::vector<std::string> asked;
  std::mutex mutex;
  // The handler may run on the server's thread, so `asked` is guarded by the mutex both here and
  // where it is read below.
  test::LoopbackServer server([&](const test::RawRequest& request) {
    std::lock_guard lock(mutex);
    for (const auto& [prefix, fixture] : pages) {
      if (request.target.rfind(prefix, 0) == 0) {
        asked.push_back(prefix);
        return test::Reply{test::OkReply(test::Fixture(fixture))};
      }
    }
    // Anything else, such as a next page, gets an empty 404.
    return test::Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
  });
  TempDir dir;
  const std::string program = ProgramWithIni(dir, CurrentEnginesAt(server.HostAndPort()));

  const CliRun run = RunCli(
      {.args = {"-o", dir.File("so.txt")}, .input = "www.example.com\n", .program = program});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  {
    std::lock_guard lock(mutex);
    // With no engines chosen, all four are asked once each, in this order.
    EXPECT_EQ(asked, (std::vector<std::string>{"/baidu/", "/sogou/", "/so360/", "/bing/"}));
  }
  const std::string saved = test::ReadWholeFile(dir.File("so.txt"));
  for (const std::string link : {"http://bbs.example.net/thread-9.html?ref=www.example.com",
                                 "http://wiki.example.net/w?ref=www.example.com",
                                 "http://bbs.example.net/forum/1?site=www.example.com",
                                 "http://plain.example.net/?u=www.example.com"}) {
    EXPECT_NE(saved.find(link + "\r\n"), std::string::npos) << link;
  }
}

// Addresses as a spreadsheet or a browser's address bar gives them: one walk
// of each address, each change said once on a line of its own.
TEST(KeldwickCli, PastedAddressesAreTidiedAndWalkedOnce) {
  FakeEngines engines;
  engines.Serve("/s?wd=www.example.com&pn=0",
                test::BaiduPage({"http://bbs.example.net/?u=www.example.com"}, false));
  engines.Serve("/s?wd=example.com&pn=0",
                test::BaiduPage({"http://bbs.example.net/?v=example.com"}, false));
  TempDir dir;

  // The five lines are: the address with blanks, scheme and final slash; example.com; a blank
  // line; the first line again; and example.com in upper case.
  const CliRun run = RunCli(
      {.args = {"-o", dir.File("so.txt"), "--engines", "baidu"},
       .input =
           "  http://www.example.com/ \nexample.com\n\n  http://www.example.com/ \nEXAMPLE.com\n",
       .env = HostsOf(engines.HostAndPort())});

  EXPECT_EQ(run.exitCode, 0);
  // Only two walks: the repeated line and the upper-case example.com fold into the first two.
  EXPECT_EQ(engines.Targets(),
            (std::vector<std::string>{"/s?wd=www.example.com&pn=0", "/s?wd=example.com&pn=0"}));
  EXPECT_EQ(
      test::ReadWholeFile(dir.File("so.txt")),
      "http://bbs.example.net/?u=www.example.com\r\nhttp://bbs.example.net/?v=example.com\r\n");
  // Each kind of change is told once, with its count, in this order, before any progress line.
  EXPECT_EQ(run.err.rfind("已去掉 1 个网址两边的空白\n"
                          "已去掉 1 个网址开头的 http:// 或 https://\n"
                          "已去掉 1 个网址末尾的 /\n"
                          "已跳过 1 个空行\n"
                          "已去掉 2 个重复网址\n",
                          0),
            0u)
      << run.err;

  // Only blank lines leave nothing to walk: exit 2, the prompt on standard output, and no request
  // beyond the two above.
  const CliRun empty = RunCli({.args = {"-o", dir.File("so.txt"), "--engines", "baidu"},
                               .input = "\n  \n",
                               .env = HostsOf(engines.HostAndPort())});
  EXPECT_EQ(empty.exitCode, 2);
  EXPECT_EQ(empty.out, "请先输入网址\n");
  EXPECT_EQ(engines.Targets().size(), 2u);
}

// A classic engine that reads nothing of today's page names the engine that
// does, as the command line chooses it.
TEST(KeldwickCli, AnUnreadClassicPageNamesTheOptionThatChoosesTodaysEngine) {
  // Twelve results in a layout other than the classic Baidu page's, each link carrying the
  // address.
  std::string page = "<html><body><div id=\"content_left\">";
  for (int i = 0; i < 12; ++i) {
    const std::string url = "http://bbs" + std::to_string(i) + ".example.net/t?u=www.example.com";
    page += "<div class=\"result c-container\" mu=\"" + url + "\"><h3><a href=\"" + url +
            "\">结果</a></h3></div>";
  }
  page += "</div></body></html>";
  FakeEngines engines;
  engines.Serve("/s?wd=www.example.com&pn=0", test::OkReply(page));
  TempDir dir;

  const CliRun run = RunCli({.args = {"-o", dir.File("so.txt"), "--engines", "baidu"},
                             .input = "www.example.com\n",
                             .env = HostsOf(engines.HostAndPort())});

  EXPECT_EQ(run.exitCode, 4);
  // The hint names both the option and the setting that choose the engine for this page.
  EXPECT_NE(run.err.find("可用 --engines baidu-current 或 keldwick.ini 中的 engines 设置改选"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("设置”"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace keldwick

namespace keldwick {
namespace {

// Every link kept is also one JSON object a line, from the option or the
// setting; a title the definition reads goes along, its quotes escaped; lines that cannot be
// written are named and exit with 1.
TEST(KeldwickCli, JsonLinesHoldEveryLinkKept) {
  FakeEngines engines;
  // Two results. The first link has &amp; and %22 in it, and its title has quotes and a tab. The
  // second has an empty title.
  engines.Serve("/t?q=a.test&p=1",
                "<div class=\"r\"><a href=\"http://x.net/?a.test&amp;q=%22\">Say \"hi\"\t"
                "标题</a></div><div class=\"r\"><a href=\"http://y.net/a.test\"></a></div>");
  const std::string ini = "[engine t]\nurl = http://" + engines.HostAndPort() +
                          "/t?q={query}&p={page}\nresult = div.r\nresult-url = a @href\n"
                          "title = a\nnext = more\n";
  // Every line ends with these fields, after a "time" field whose value ends in Z.
  const std::string tail =
      ", \"engine\": \"t\", \"address\": \"a.test\", \"query\": \"a.test\", \"page\": 1, ";
  // The link's &amp; comes out as &. The title's quotes are escaped and its tab becomes a blank.
  const std::vector<std::string> expected = {
      tail + "\"link\": \"http://x.net/?a.test&q=%22\", \"title\": \"Say \\\"hi\\\" 标题\"}",
      tail + "\"link\": \"http://y.net/a.test\", \"title\": \"\"}"};
  for (const bool bySetting : {false, true}) {
    SCOPED_TRACE(bySetting ? "jsonlFile" : "--jsonl");
    TempDir dir;
    const std::string program =
        ProgramWithIni(dir, (bySetting ? "jsonlFile = links.jsonl\n" : "") + ini);
    std::vector<std::string> args = {"-o", dir.File("so.txt"), "--engines", "t"};
    if (!bySetting) args.insert(args.end(), {"--jsonl", dir.File("links.jsonl")});

    const CliRun run = RunCli({.args = args, .input = "a.test\n", .program = program});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string jsonl = test::ReadWholeFile(dir.File("links.jsonl"));
    // SplitUtf8 at CRLF must give two lines, and the file must end with a CRLF after the last one.
    std::vector<std::string> lines = SplitUtf8(jsonl, "\r\n");
    ASSERT_EQ(lines.size(), 2u) << jsonl;
    EXPECT_TRUE(jsonl.ends_with("}\r\n"));
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(lines[i].rfind("{\"time\": \"20", 0), 0u) << lines[i];
      // Compares everything after the time value's closing Z".
      EXPECT_EQ(lines[i].substr(lines[i].find("Z\"") + 2), expected[i]) << lines[i];
    }
  }

  TempDir dir;
  const std::string program = ProgramWithIni(dir, ini);
  // /dev/full refuses the JSON lines, which gives exit 1, while so.txt still receives both links.
  const CliRun full =
      RunCli({.args = {"-o", dir.File("so.txt"), "--engines", "t", "--jsonl", "/dev/full"},
              .input = "a.test\n",
              .program = program});
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_NE(full.out.find("另有 2 行未能保存到 /dev/full"), std::string::npos) << full.out;
  EXPECT_EQ(test::ReadWholeFile(dir.File("so.txt")),
            "http://x.net/?a.test&q=%22\r\nhttp://y.net/a.test\r\n");
}

}  // namespace
}  // namespace keldwick
