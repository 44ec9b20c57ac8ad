// Walking an address's engines at the same time, one thread per engine.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engines/engine_walk.h"
#include "job/job_services.h"

namespace keldwick {

// The front ends' services are written for the one job thread. Walks on
// several threads share them through this wrapper, which lets one call in
// at a time, except PausePoint: that one may block for as long as the job is
// held, and every walk must be able to wait in it at once, without holding
// up the others' progress texts.
class SerialServices final : public JobServices {
 public:
  explicit SerialServices(JobServices& services) : services_(services) {}
  std::string ReadInputText() override;
  void ShowProgress(const std::string& text) override;
  void ShowPage(const std::string& caption, const std::string& query, std::int32_t page) override;
  void ShowOutcome(const std::string& line) override;
  void ShowNotice(const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  void PausePoint() override { services_.PausePoint(); }
  void Record(const std::vector<JobEvent>& events) override;
  void ShowTallies(const std::vector<EngineTally>& engines, const JobProgress& progress) override;
  std::string EngineChoiceHint(const std::string& name) override;
  bool StopRequested() override;

 private:
  JobServices& services_;
  std::mutex callMutex_;
};

// Runs walk(i, services) for i = 0 .. count-1, each on a thread of its own,
// and returns when every walk has returned. `services` is wrapped so that the
// walks may call it at once: every call but PausePoint is serialised.
// PausePoint is passed on as it is, from every walk's thread, so it must be
// safe to call from several threads at once: a held job then holds each walk
// at its next pause point. A walk must not throw.
void RunWalksInParallel(JobServices& services, std::size_t count,
                        const std::function<void(std::size_t, JobServices&)>& walk);

// `inner` for walks on several threads: its clock and random numbers are
// asked one caller at a time. request and sleep are passed on as they are,
// so that requests and waits overlap; they must be safe to call from several
// threads at once (the defaults are). `inner` must outlive the result.
WalkEnvironment SharedWalkEnvironment(WalkEnvironment& inner);

}  // namespace keldwick
