// What a walk needs from the front end that runs it: progress texts, a
// place to pause, and whether to stop. The job's own interface (job_services.h
// in src/job) extends it. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace keldwick {

class WalkServices {
 public:
  virtual ~WalkServices() = default;
  // Shows a progress text; an empty text shows nothing.
  virtual void ShowProgress(const std::string& text) = 0;
  // Says which page a walk is about to fetch: the engine's caption, the
  // query and the page number (1, 2, ...), as a front end shows them
  // apart from the progress text. The default ignores it.
  virtual void ShowPage(const std::string& caption, const std::string& query, std::int32_t page) {
    static_cast<void>(caption);
    static_cast<void>(query);
    static_cast<void>(page);
  }
  // Returns at once unless this job is held; then returns when released.
  // With engines walked in parallel, each walk's thread calls it, so it must
  // be safe to call from several threads at once.
  virtual void PausePoint() = 0;
  // Returns true once the job should stop before its next page (the program
  // is closing or was told to end). The default never stops. While a page's
  // query runs, a watcher thread asks it too (see PageBudget), so it must be
  // safe to call from any thread.
  virtual bool StopRequested() { return false; }
};

}  // namespace keldwick
