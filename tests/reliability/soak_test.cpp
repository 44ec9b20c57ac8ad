// Four collection jobs at once, as four presses of "开始搜索" start them: 500
// pages each against one loopback engine, every job appending to the same
// output file. Afterwards the file holds exactly the expected lines, none
// torn or merged, each job's lines in its own order; memory stays flat; a
// job held at its pause point makes no request until it is released; the
// four threads' progress reaches one shared progress line.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_engines.h"
#include "http/timed_request.h"
#include "job/collection_job.h"
#include "temp_dir.h"
#include "text/text.h"

namespace keldwick {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kJobs = 4;
constexpr int kLinesPerJob = 20;
// Pages per line for Baidu, Sogou and Yahoo: 25 per line, 500 per job.
constexpr std::array<int, 3> kPagesPerLine = {9, 8, 8};
constexpr int kPagesPerJob =
    kLinesPerJob * (kPagesPerLine[0] + kPagesPerLine[1] + kPagesPerLine[2]);
static_assert(kPagesPerJob == 500);

std::string Line(int job, int line) {
  return "site" + std::to_string(job) + "-" + std::to_string(line) + ".example";
}

// Each page offers one link that its job keeps (the line stands outside the
// link's host) and one that it drops (the line is the host).
std::string KeptLink(const std::string& line, int engine, int page) {
  return "http://bbs.other.net/view?u=" + line + "&e=" + std::to_string(engine) +
         "&p=" + std::to_string(page);
}
std::string DroppedLink(const std::string& line, int engine, int page) {
  return "http://www." + line + "/e" + std::to_string(engine) + "p" + std::to_string(page) +
         ".html";
}

std::string Target(int engine, const std::string& line, int page) {
  switch (engine) {
    case 0:
      return "/s?wd=" + line + "&pn=" + std::to_string(page * 10 - 10);
    case 1:
      return "/web?query=" + line + "&page=" + std::to_string(page);
    default:
      return "/s?q=" + line + "&page=" + std::to_string(page);
  }
}

// Small pages keep the soak quick; the filler makes a page body large
// enough that one kept per request would show in the memory figures.
std::string Page(int engine, const std::vector<std::string>& links, bool hasNext) {
  const std::string filler = "<!--" + std::string(16 * 1024, 'f') + "-->";
  switch (engine) {
    case 0:
      return filler + test::BaiduPage(links, hasNext);
    case 1:
      return filler + test::SogouPage(links, hasNext);
    default:
      return filler + test::YahooPage(links, hasNext);
  }
}

// Serves every page of every job; returns each job's lines in the order the
// job must write them.
std::array<std::vector<std::string>, kJobs> ServeAllPages(test::FakeEngines& engines) {
  std::array<std::vector<std::string>, kJobs> expected;
  for (int job = 0; job < kJobs; ++job) {
    for (int l = 0; l < kLinesPerJob; ++l) {
      const std::string line = Line(job, l);
      for (int engine = 0; engine < 3; ++engine) {
        const int pages = kPagesPerLine[static_cast<std::size_t>(engine)];
        for (int page = 1; page <= pages; ++page) {
          const std::string kept = KeptLink(line, engine, page);
          engines.Serve(Target(engine, line, page),
                        Page(engine, {kept, DroppedLink(line, engine, page)}, page < pages));
          expected[static_cast<std::size_t>(job)].push_back(kept);
        }
      }
    }
  }
  return expected;
}

// The pause gate a front end gives a job: while held, the job waits at its
// next pause point.
class PauseGate {
 public:
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  // Job thread.
  void Pass() {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    released_.wait(lock, [this] { return !held_; });
    waiting_ = false;
  }
  bool Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  bool waiting_ = false;
};

// The one progress line that every job writes, like the window's label.
class ProgressLine {
 public:
  // `onCount` runs with the number of texts shown so far, on the job thread.
  explicit ProgressLine(std::function<void(int)> onCount) : onCount_(std::move(onCount)) {}
  void Show(const std::string& text) {
    int count = 0;
    {
      std::lock_guard lock(mutex_);
      latest_ = text;
      count = ++count_;
    }
    onCount_(count);
  }
  std::string Latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
  }
  int Count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::string latest_;
  int count_ = 0;
  std::function<void(int)> onCount_;
};

class SoakServices final : public JobServices {
 public:
  SoakServices(std::string input, PauseGate& gate, ProgressLine& progress)
      : input_(std::move(input)), gate_(gate), progress_(progress) {}

  std::string ReadInputText() override { return input_; }
  void ShowProgress(const std::string& text) override {
    ++pages;
    progress_.Show(text);
  }
  void ShowMessage(const std::string& text) override { message = text; }
  void PausePoint() override { gate_.Pass(); }

  std::atomic<int> pages{0};  // one progress text per page request
  std::string message;        // read after the job's thread has ended

 private:
  std::string input_;
  PauseGate& gate_;
  ProgressLine& progress_;
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer runtime; GCC ships no header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();

// Under the sanitizers resident memory says little: AddressSanitizer keeps
// freed blocks in a quarantine of up to 256 MB, ThreadSanitizer adds shadow
// for every new request thread. The allocator's count of live bytes is what
// must stay flat there.
long MemoryKib() { return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024); }
#else
long MemoryKib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
#endif

// Holds `gate`, waits until the job stands at its pause point, checks that
// it makes no request while held, and releases it. False when the job ended
// before it reached a pause point.
bool HoldAndRelease(PauseGate& gate, const SoakServices& services, const std::atomic<bool>& ended) {
  gate.Hold();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!gate.Waiting() && !ended && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool waiting = gate.Waiting();
  if (waiting) {
    const int pages = services.pages;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(services.pages, pages) << "a held job went on";
    EXPECT_TRUE(gate.Waiting());
  }
  gate.Release();
  return waiting;
}

TEST(Soak, FourJobsShareTheOutputFileWithoutLosingOrTearingALine) {
  test::FakeEngines engines;
  const std::array<std::vector<std::string>, kJobs> expected = ServeAllPages(engines);
  const Settings settings = engines.HostSettings();
  test::TempDir dir;
  const std::string output = dir.File("so.txt");

  std::atomic<long> memoryAfter100{0};
  ProgressLine progress([&](int count) {
    if (count == 100) memoryAfter100 = MemoryKib();
  });
  std::array<PauseGate, kJobs> gates;
  std::array<std::unique_ptr<SoakServices>, kJobs> services;
  std::array<JobOutcome, kJobs> outcomes;
  std::array<std::atomic<bool>, kJobs> ended{};
  std::vector<std::thread> jobs;
  for (std::size_t k = 0; k < kJobs; ++k) {
    Text input;
    for (int l = 0; l < kLinesPerJob; ++l) input += Line(static_cast<int>(k), l) + "\r\n";
    services[k] = std::make_unique<SoakServices>(input, gates[k], progress);
    jobs.emplace_back([&, k] {
      outcomes[k] = CollectionJob(*services[k], settings, output);
      ended[k] = true;
    });
  }

  // Hold and release the jobs in turn while they run, as "暂停" and "继续" do.
  int holds = 0;
  const auto allEnded = [&] {
    return std::all_of(ended.begin(), ended.end(), [](const auto& e) { return e.load(); });
  };
  for (std::size_t k = 0; !allEnded(); k = (k + 1) % kJobs) {
    if (!ended[k] && HoldAndRelease(gates[k], *services[k], ended[k])) ++holds;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (std::thread& job : jobs) job.join();
  const long memoryAtEnd = MemoryKib();
  EXPECT_GT(holds, 0);

  for (std::size_t k = 0; k < kJobs; ++k) {
    SCOPED_TRACE("job " + std::to_string(k));
    EXPECT_EQ(outcomes[k].unsavedLinks, 0);
    EXPECT_EQ(outcomes[k].failedRequests, 0);
    EXPECT_EQ(services[k]->message, "搜索保存完成");
    EXPECT_EQ(services[k]->pages, kPagesPerJob);
  }
  EXPECT_EQ(progress.Count(), kJobs * kPagesPerJob);
  EXPECT_TRUE(progress.Latest().starts_with("当前分析雅虎数据中：site"));

  // Every line ends in CR LF and holds exactly one link; each job's lines
  // come in its own order, whatever the others wrote in between.
  const std::string file = test::ReadWholeFile(output);
  ASSERT_TRUE(file.ends_with("\r\n"));
  std::array<std::vector<std::string>, kJobs> written;
  std::size_t lines = 0;
  for (const std::string& line : SplitText(file, Text("\r\n"))) {
    ++lines;
    ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    ASSERT_EQ(line.find("http://", 1), std::string::npos) << "merged: " << line;
    const std::size_t at = line.find("?u=site");
    ASSERT_NE(at, std::string::npos) << "torn: " << line;
    const std::size_t job = static_cast<std::size_t>(line[at + 7] - '0');
    ASSERT_LT(job, kJobs) << line;
    written[job].push_back(line);
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kJobs * kPagesPerJob));
  for (std::size_t k = 0; k < kJobs; ++k) EXPECT_EQ(written[k], expected[k]) << "job " << k;

  // Pages 100 to 2000 leave no trace: a leak of one page body per request
  // would show as 30 MB here.
  const long grownMib = (memoryAtEnd - memoryAfter100) / 1024;
  RecordProperty("memory_growth_mib", static_cast<int>(grownMib));
  EXPECT_LT(grownMib, 16);

  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (RunningRequestWorkers() != 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(RunningRequestWorkers(), 0);
}

}  // namespace
}  // namespace keldwick
