#include "engines/parallel_walks.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace keldwick {
namespace {

// The front ends' services are written for the one job thread. Walks share
// them through this wrapper, which lets one call in at a time, except
// PausePoint: that one may block for as long as the job is held, and every
// walk must be able to wait in it at once, without holding up the others'
// progress texts.
class SharedServices final : public JobServices {
 public:
  explicit SharedServices(JobServices& services) : services_(services) {}

  std::string ReadInputText() override {
    std::lock_guard lock(callMutex_);
    return services_.ReadInputText();
  }
  void ShowProgress(const std::string& text) override {
    std::lock_guard lock(callMutex_);
    services_.ShowProgress(text);
  }
  void ShowPage(const std::string& caption, const std::string& query, std::int32_t page) override {
    std::lock_guard lock(callMutex_);
    services_.ShowPage(caption, query, page);
  }
  void ShowNotice(const std::string& text) override {
    std::lock_guard lock(callMutex_);
    services_.ShowNotice(text);
  }
  void ShowOutcome(const std::string& line) override {
    std::lock_guard lock(callMutex_);
    services_.ShowOutcome(line);
  }
  void ShowMessage(const std::string& text) override {
    std::lock_guard lock(callMutex_);
    services_.ShowMessage(text);
  }
  void PausePoint() override { services_.PausePoint(); }
  void Record(const std::vector<JobEvent>& events) override {
    std::lock_guard lock(callMutex_);
    services_.Record(events);
  }
  bool StopRequested() override {
    std::lock_guard lock(callMutex_);
    return services_.StopRequested();
  }

 private:
  JobServices& services_;
  std::mutex callMutex_;
};

}  // namespace

void RunWalksInParallel(JobServices& services, std::size_t count,
                        const std::function<void(std::size_t, JobServices&)>& walk) {
  SharedServices shared(services);
  std::vector<std::jthread> threads;
  threads.reserve(count);
  std::size_t started = 0;
  for (; started < count; ++started) {
    try {
      threads.emplace_back([&walk, &shared, started] { walk(started, shared); });
    } catch (const std::system_error&) {
      break;  // no thread to be had: the rest run here, one after another
    }
  }
  for (std::size_t i = started; i < count; ++i) walk(i, shared);
  for (std::jthread& thread : threads) thread.join();
}

WalkEnvironment SharedWalkEnvironment(WalkEnvironment& inner) {
  auto mutex = std::make_shared<std::mutex>();
  return {
      inner.request,
      [&inner, mutex] {
        std::lock_guard lock(*mutex);
        return inner.now();
      },
      inner.sleep,
      [&inner, mutex] {
        std::lock_guard lock(*mutex);
        return inner.random();
      },
  };
}

}  // namespace keldwick
