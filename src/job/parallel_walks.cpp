#include "job/parallel_walks.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace keldwick {

std::string SerialServices::ReadInputText() {
  std::lock_guard lock(callMutex_);
  return services_.ReadInputText();
}
void SerialServices::ShowProgress(const std::string& text) {
  std::lock_guard lock(callMutex_);
  services_.ShowProgress(text);
}
void SerialServices::ShowPage(const std::string& caption, const std::string& query,
                              std::int32_t page) {
  std::lock_guard lock(callMutex_);
  services_.ShowPage(caption, query, page);
}
void SerialServices::ShowOutcome(const std::string& line) {
  std::lock_guard lock(callMutex_);
  services_.ShowOutcome(line);
}
void SerialServices::ShowNotice(const std::string& text) {
  std::lock_guard lock(callMutex_);
  services_.ShowNotice(text);
}
void SerialServices::ShowMessage(const std::string& text) {
  std::lock_guard lock(callMutex_);
  services_.ShowMessage(text);
}
void SerialServices::Record(const std::vector<JobEvent>& events) {
  std::lock_guard lock(callMutex_);
  services_.Record(events);
}
void SerialServices::ShowTallies(const std::vector<EngineTally>& engines,
                                 const JobProgress& progress) {
  std::lock_guard lock(callMutex_);
  services_.ShowTallies(engines, progress);
}
std::string SerialServices::EngineChoiceHint(const std::string& name) {
  std::lock_guard lock(callMutex_);
  return services_.EngineChoiceHint(name);
}
bool SerialServices::StopRequested() {
  std::lock_guard lock(callMutex_);
  return services_.StopRequested();
}

void RunWalksInParallel(JobServices& services, std::size_t count,
                        const std::function<void(std::size_t, JobServices&)>& walk) {
  SerialServices shared(services);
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
