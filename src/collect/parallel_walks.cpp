#include "collect/parallel_walks.h"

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

  Text ReadInputText() override {
    std::lock_guard lock(callMutex_);
    return services_.ReadInputText();
  }
  void ShowProgress(const Text& text) override {
    std::lock_guard lock(callMutex_);
    services_.ShowProgress(text);
  }
  void ShowMessage(const Text& text) override {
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
                        const std::function<void(std::size_t, JobServices&)>& walk,
                        const std::function<void(std::size_t, JobServices&)>& taken) {
  SharedServices shared(services);
  std::vector<std::jthread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back([&walk, &shared, i] { walk(i, shared); });
    } catch (const std::system_error&) {
      // No thread to be had: the walks from here on run on this thread, each
      // at its turn, as a sequential job would run them.
      break;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (i < threads.size()) {
      threads[i].join();
    } else {
      walk(i, shared);
    }
    taken(i, shared);
  }
}

}  // namespace keldwick
