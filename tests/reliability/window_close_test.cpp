// Closing the window while the job, having appended to the output file,
// waits for an engine page that never comes and the promotion request waits
// for a server that never answers: the program ends at once and normally,
// every line in the file is whole, and the addresses the job had not
// finished are kept beside it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_engines.h"
#include "loopback_server.h"
#include "temp_dir.h"
#include "text/text.h"

extern char** environ;

namespace keldwick {
namespace {

using test::LoopbackServer;
using test::OkReply;
using test::RawRequest;
using test::Reply;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 300;

std::string Link(const std::string& line, char engine) {
  return "http://bbs.other.net/view?u=" + line + "&e=" + engine;
}

// The first request for this target is never answered: the job, having
// appended for 40 lines, waits there.
constexpr std::string_view kHeldTarget = "/web?query=a40.example&page=1";

// Every page ends its walk with one link, so each job appends after every
// page and the file keeps growing while the window is closed.
Reply EnginePage(const RawRequest& request, std::atomic<bool>& held) {
  if (request.target == kHeldTarget && !held.exchange(true)) {
    Reply never;
    never.neverAnswer = true;
    return never;
  }
  const std::string& target = request.target;
  const std::size_t equals = target.find('=');
  const std::size_t amp = target.find('&');
  if (equals == std::string::npos || amp == std::string::npos) return Reply{OkReply("")};
  const std::string line = target.substr(equals + 1, amp - equals - 1);
  if (target.starts_with("/s?wd="))
    return Reply{OkReply(test::BaiduPage({Link(line, 'b')}, false))};
  if (target.starts_with("/web?")) return Reply{OkReply(test::SogouPage({Link(line, 's')}, false))};
  return Reply{OkReply(test::YahooPage({Link(line, 'y')}, false))};
}

// The window helper, started with its standard input on a pipe.
class Helper {
 public:
  explicit Helper(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) ADD_FAILURE() << "pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << args[0];
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    input_ = fds[1];
  }
  ~Helper() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  bool Running() {
    Poll();
    return pid_ > 0 && !status_;
  }
  void SendLine() { EXPECT_EQ(write(input_, "close\n", 6), 6); }
  // The wait status once the helper has ended within `limit`.
  std::optional<int> AwaitEnd(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Running() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

 private:
  void Poll() {
    int status = 0;
    if (pid_ > 0 && !status_ && waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  }
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
};

TEST(WindowClose, EndsAtOnceWithEveryAppendedLineWhole) {
  std::atomic<bool> held = false;
  LoopbackServer engine([&held](const RawRequest& request) { return EnginePage(request, held); });
  LoopbackServer promotion([](const RawRequest&) {
    Reply reply;
    reply.neverAnswer = true;
    return reply;
  });
  const test::TempDir dir;
  const std::string output = dir.File("so.txt");

  std::string lines;
  std::set<std::string> links;
  for (int i = 0; i < kLines; ++i) {
    const std::string line = "a" + std::to_string(i) + ".example";
    lines += line + "\n";
    for (const char engineKind : {'b', 's', 'y'}) links.insert(Link(line, engineKind));
  }
  Helper helper(
      {KELDWICK_WINDOW_CLOSE_HELPER, engine.HostAndPort(), promotion.HostAndPort(), lines, output});

  // Close once the promotion request and the job wait, the job having
  // appended for a while.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (helper.Running() && Clock::now() < deadline &&
         (promotion.Requests().empty() || !held || engine.Requests().size() < 90)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(helper.Running()) << "the helper ended before its window was closed";
  ASSERT_FALSE(promotion.Requests().empty());
  ASSERT_TRUE(held) << "no job asked for " << kHeldTarget;
  ASSERT_GE(engine.Requests().size(), 90u);
  helper.SendLine();

  // Far below the 90 s that the waiting requests could take.
  const std::optional<int> status = helper.AwaitEnd(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value()) << "still running after the window closed";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  const std::string file = test::ReadWholeFile(output);
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(file.ends_with("\r\n"));
  std::size_t count = 0;
  for (const Text& line : SplitText(file, Text("\r\n"))) {
    ++count;
    EXPECT_TRUE(links.contains(line)) << "not a whole link: " << line;
  }
  EXPECT_GT(count, 0u);
  RecordProperty("lines_written", static_cast<int>(count));

  // What the job had not walked on every engine is kept beside the output:
  // at least everything from the held job's line on, each address once.
  std::set<std::string> left;
  for (const Text& line :
       SplitText(test::ReadWholeFile(dir.File("keldwick-unfinished.txt")), Text("\n"))) {
    EXPECT_TRUE(left.insert(line).second) << "twice: " << line;
  }
  for (int i = 40; i < kLines; ++i) {
    const std::string line = "a" + std::to_string(i) + ".example";
    EXPECT_TRUE(left.contains(line)) << "not kept: " << line;
  }
  for (const std::string& line : left) {
    EXPECT_TRUE(lines.find(line + "\n") != std::string::npos) << "not an address: " << line;
  }
}

}  // namespace
}  // namespace keldwick
