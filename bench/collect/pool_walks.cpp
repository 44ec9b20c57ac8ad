// The pool of proxies on loopback: keldwick-cli walking the blocking fake
// engine (tests/support/loopback_proxy.h) through proxies that each connect
// from a loopback address of their own. Prints three figures, one a line:
//   proxy_scaling=X        time with 1 entry over time with 4 (delay 0.2 s)
//   block_completeness=X   pages reached over pages planned while the engine
//                          blocks every address after a few pages
//   block_time_vs_limit=X  that job's time over the least time the engine's
//                          limits allow
//
//   pool_walks KELDWICK_CLI
//
// KELDWICK_BENCH_QUICK=1 makes every job small.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "loopback_proxy.h"
#include "temp_dir.h"

extern char** environ;

namespace {

using keldwick::test::BlockingEngine;
using keldwick::test::LoopbackProxy;
using keldwick::test::TempDir;

struct Job {
  int exitCode = -1;
  double seconds = 0;
  std::string links;  // so.txt
};

// Runs a copy of `cli` with `ini` beside it over `addresses`, timed.
Job RunJob(const std::string& cli, const std::string& ini, int addresses) {
  TempDir dir;
  const std::string program = dir.File("keldwick-cli");
  std::filesystem::copy_file(cli, program);
  keldwick::test::WriteWholeFile(dir.File("keldwick.ini"), ini);
  std::string input;
  for (int a = 0; a < addresses; ++a) input += "a" + std::to_string(a) + ".test\n";
  keldwick::test::WriteWholeFile(dir.File("in"), input);
  std::vector<std::string> args = {program, "-o", dir.File("so.txt"), dir.File("in")};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind("KELDWICK_", 0) != 0) env.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, dir.File("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Job job;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(child, &status, 0);
    job.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  job.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  job.links = keldwick::test::ReadWholeFile(dir.File("so.txt"));
  if (job.exitCode != 0) {
    std::fprintf(stderr, "pool_walks: keldwick-cli ended with %d:\n%s", job.exitCode,
                 keldwick::test::ReadWholeFile(dir.File("err")).c_str());
  }
  return job;
}

// The ini of a job through `entries` proxies of `proxies` to `engine`.
std::string PoolIni(const std::vector<std::unique_ptr<LoopbackProxy>>& proxies, int entries,
                    const std::string& extra, const BlockingEngine& engine,
                    const std::string& delay) {
  std::string list;
  for (int n = 0; n < entries; ++n) list += (n == 0 ? "" : ", ") + proxies[n]->Url();
  return "engines = t\nproxies = " + list + "\n" + extra + engine.IniSection(delay);
}

// The lines of `links` that belong to the walk of `query`, in order.
std::string WalkOf(const std::string& links, const std::string& query) {
  std::string walk;
  for (std::size_t at = 0; at < links.size();) {
    std::size_t end = links.find("\r\n", at);
    end = end == std::string::npos ? links.size() : end + 2;
    const std::string line = links.substr(at, end - at);
    if (line.find("?" + query + "\r\n") != std::string::npos) walk += line;
    at = end;
  }
  return walk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pool_walks KELDWICK_CLI\n");
    return 2;
  }
  const std::string cli = argv[1];
  const char* quickValue = std::getenv("KELDWICK_BENCH_QUICK");
  const bool quick = quickValue != nullptr && std::string(quickValue) == "1";
  std::vector<std::unique_ptr<LoopbackProxy>> proxies;
  for (int n = 0; n < 4; ++n) {
    proxies.push_back(std::make_unique<LoopbackProxy>(keldwick::test::ProxySourceAddress(n)));
  }

  // 8 addresses x 10 pages, a delay of 0.2 s, through 1 entry and through 4.
  const int scalingAddresses = quick ? 4 : 8;
  const int scalingPages = quick ? 3 : 10;
  BlockingEngine steady(scalingPages, 0, 0);
  const Job one = RunJob(cli, PoolIni(proxies, 1, "", steady, "0.2"), scalingAddresses);
  const Job four = RunJob(cli, PoolIni(proxies, 4, "", steady, "0.2"), scalingAddresses);

  // 4 entries, each blocked after `before` pages for `blockSeconds`.
  const int addresses = quick ? 4 : 8;
  const int pages = 10;
  const int before = quick ? 5 : 15;
  const double blockSeconds = quick ? 1 : 5;
  BlockingEngine blocking(pages, before, blockSeconds);
  const std::string seconds = quick ? "1" : "5";
  const Job blocked = RunJob(
      cli, PoolIni(proxies, 4, "blockCooldown = " + seconds + "\nblockWait = 60\n", blocking, "0"),
      addresses);
  int reached = 0;
  bool identical = true;
  std::size_t expectedSize = 0;
  for (int a = 0; a < addresses; ++a) {
    const std::string query = "a" + std::to_string(a) + ".test";
    const std::string walk = WalkOf(blocked.links, query);
    const std::string expected = blocking.LinksOf(query);
    expectedSize += expected.size();
    identical = identical && walk == expected;
    for (int page = 1; page <= pages; ++page) {
      if (walk.find("http://r.example/" + std::to_string(page) + "/3?" + query + "\r\n") !=
          std::string::npos) {
        ++reached;
      }
    }
  }
  identical = identical && blocked.links.size() == expectedSize;
  // Every address may take `before` pages, then waits out the block.
  const double planned = static_cast<double>(addresses) * pages;
  const double windows = std::ceil(planned / (4.0 * before));
  const double least = (windows - 1) * blockSeconds;

  std::printf("pool walks: 1 entry %.2f s, 4 entries %.2f s (%d x %d pages, delay 0.2 s)\n",
              one.seconds, four.seconds, scalingAddresses, scalingPages);
  std::printf("blocking engine: %d x %d pages in %.2f s, least %.2f s, so.txt %s\n", addresses,
              pages, blocked.seconds, least,
              identical ? "as never blocked" : "NOT as never blocked");
  std::printf("proxy_scaling=%.2f block_completeness=%.2f block_time_vs_limit=%.2f\n",
              one.seconds / four.seconds, reached / planned, blocked.seconds / least);
  return one.exitCode == 0 && four.exitCode == 0 && blocked.exitCode == 0 ? 0 : 1;
}
