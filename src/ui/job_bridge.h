// The bridge between job threads and the window: the services each job gets.
// It knows the window only as a JobWindow, so that the window depends on the
// bridge and not the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "job/collection_job.h"
#include "job/job_services.h"
#include "text/text.h"
#include "ui/job_control.h"

namespace keldwick {

class AddressTracker;

// What a job needs of the window. The bridge calls it on the window's thread
// only, and only while the window is open.
class JobWindow {
 public:
  virtual ~JobWindow() = default;
  // Returns the address box's text, lines separated by CR LF, "?" for each
  // character GBK cannot hold (the addresses go out to GBK engines).
  virtual std::string ReadInputText() const = 0;
  // A job has read the address box: the addresses taken from the last run's
  // list are followed by that job from now on.
  virtual void HandOverTaken() = 0;
  // Shows a progress text; an empty text shows nothing.
  virtual void ShowProgress(const std::string& text) = 0;
  // Shows which page the job `control` is about to fetch.
  virtual void ShowPage(const JobControl& control, const std::string& caption,
                        const std::string& query, std::int32_t page) = 0;
  virtual void RecordEvents(const std::vector<JobEvent>& events) = 0;
  virtual void ShowTallies(std::uint64_t job, const std::vector<EngineTally>& engines,
                           const JobProgress& progress) = 0;
  // The job `control` has walked all it will walk and shows its end message.
  virtual void JobThrough(const JobControl& control) = 0;
  // The job `control` has returned; a stopped one shows no end message of
  // its own.
  virtual void JobReturned(const JobControl& control, const JobOutcome& outcome) = 0;
  // Writes what every job of this run left unfinished.
  virtual void SaveUnfinished() = 0;
  // Shows the job's end message without blocking the window; `closed` runs
  // once when the box goes away.
  virtual void OpenMessageBox(const std::string& text, std::function<void()> closed) = 0;
};

namespace detail {

struct WindowLink;

// The newest of what a job shows, handed to the window by one queued call
// at a time: a window that falls behind (a busy or slow machine) skips to
// the newest state instead of replaying every page it missed.
struct LatestView {
  struct Page {
    std::string caption;
    std::string query;
    std::int32_t number = 0;
  };
  struct Tallies {
    std::vector<EngineTally> engines;
    JobProgress progress;
  };
  std::mutex mutex;
  bool queued = false;  // a call is on its way to the window
  std::optional<std::string> progress;
  std::optional<Page> page;
  std::optional<Tallies> tallies;
};

// The services one job gets from the window; they outlive the window safely.
class WindowJobServices final : public JobServices {
 public:
  WindowJobServices(std::shared_ptr<WindowLink> link, JobWindow& window,
                    std::shared_ptr<JobControl> control, std::shared_ptr<AddressTracker> tracker);

  std::string ReadInputText() override;
  void ShowProgress(const std::string& text) override;
  void ShowPage(const std::string& caption, const std::string& query, std::int32_t page) override;
  void Record(const std::vector<JobEvent>& events) override;
  // A closed window, or 停止, stops the job before its next page.
  bool StopRequested() override;
  // Kept for the end box; the results window shows them as they come.
  void ShowTallies(const std::vector<EngineTally>& engines, const JobProgress& progress) override;
  void ShowOutcome(const std::string& line) override { outcome_ = line; }
  void ShowMessage(const std::string& given) override;
  void PausePoint() override;

  // The job returned: what it names as left undone is kept at once.
  void Finished(const JobOutcome& outcome);

 private:
  // Queues the window's update unless one is already on its way, which
  // will show what `change` has put into the view.
  void Update(const std::function<void(LatestView&)>& change);

  std::shared_ptr<WindowLink> link_;
  // Used only in work posted to the window's thread, which runs only while
  // the window is open.
  JobWindow* window_;
  std::shared_ptr<JobControl> control_;
  std::shared_ptr<AddressTracker> tracker_;
  std::shared_ptr<LatestView> view_ = std::make_shared<LatestView>();
  std::vector<EngineTally> tallies_;  // the latest, on the job's thread only
  std::string outcome_;               // likewise
  // Tells this job's tallies from those of the other jobs of this run.
  std::uint64_t job_ = NextJobNumber();

  static std::uint64_t NextJobNumber() {
    static std::atomic<std::uint64_t> next{0};
    return ++next;
  }
};

}  // namespace detail
}  // namespace keldwick
