// The bridge between job threads and the window: the services each job gets,
// and the job's end message.
#include "ui/job_bridge.h"

#include <utility>

#include "job/engine_tallies.h"
#include "job/unfinished.h"
#include "ui/window_link.h"

namespace keldwick {
namespace detail {

WindowJobServices::WindowJobServices(std::shared_ptr<WindowLink> link, JobWindow& window,
                                     std::shared_ptr<JobControl> control,
                                     std::shared_ptr<AddressTracker> tracker)
    : link_(std::move(link)),
      window_(&window),
      control_(std::move(control)),
      tracker_(std::move(tracker)) {}

std::string WindowJobServices::ReadInputText() {
  auto text = std::make_shared<std::string>();
  // The tracker takes the lines on the window's thread, in the same step
  // as the box is read: the unfinished list never lacks them in between.
  AwaitOnWindow(link_,
                [text, tracker = tracker_, window = window_](const std::function<void()>& finish) {
                  *text = window->ReadInputText();
                  tracker->SetInput(*text);
                  window->HandOverTaken();
                  finish();
                });
  return *text;
}

void WindowJobServices::ShowProgress(const std::string& text) {
  tracker_->SawProgress(text);
  PostToWindow(link_, [window = window_, text] { window->ShowProgress(text); });
}

void WindowJobServices::Record(const std::vector<JobEvent>& events) {
  tracker_->SawEvents(events);
  PostToWindow(link_, [window = window_, events] { window->RecordEvents(events); });
}

bool WindowJobServices::StopRequested() { return OpenWindow(*link_) == nullptr; }

void WindowJobServices::ShowTallies(const std::vector<EngineTally>& engines,
                                    const JobProgress& progress) {
  tallies_ = engines;
  PostToWindow(link_, [window = window_, job = job_, engines, progress] {
    window->ShowTallies(job, engines, progress);
  });
}

void WindowJobServices::ShowMessage(const std::string& given) {
  // A short line per engine after the job's own message.
  std::string text = given;
  for (const EngineTally& tally : tallies_) text += "\r\n" + TallyLine(tally);
  tracker_->SawEnd();
  // What the job leaves (after a block), or that it left nothing, is kept
  // at once, not only when the box or the window closes.
  PostToWindow(link_, [window = window_] { window->SaveUnfinished(); });
  AwaitOnWindow(link_, [window = window_, text](std::function<void()> finish) {
    window->OpenMessageBox(text, std::move(finish));
  });
}

void WindowJobServices::PausePoint() { control_->PausePoint(); }

void WindowJobServices::Finished(const JobOutcome& outcome) {
  tracker_->SawOutcome(outcome.remaining, outcome.left);
  PostToWindow(link_, [window = window_] { window->SaveUnfinished(); });
}

}  // namespace detail
}  // namespace keldwick
