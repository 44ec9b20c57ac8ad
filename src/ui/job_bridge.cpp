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

void WindowJobServices::Update(const std::function<void(LatestView&)>& change) {
  {
    std::lock_guard lock(view_->mutex);
    change(*view_);
    if (view_->queued) {
      return;
    }
    view_->queued = true;
  }
  PostToWindow(link_, [window = window_, view = view_, control = control_, job = job_] {
    std::optional<std::string> progress;
    std::optional<LatestView::Page> page;
    std::optional<LatestView::Tallies> tallies;
    {
      std::lock_guard lock(view->mutex);
      view->queued = false;
      progress.swap(view->progress);
      page.swap(view->page);
      tallies.swap(view->tallies);
    }
    if (tallies) {
      window->ShowTallies(job, tallies->engines, tallies->progress);
    }
    if (page) {
      window->ShowPage(*control, page->caption, page->query, page->number);
    }
    if (progress) {
      window->ShowProgress(*progress);
    }
  });
}

void WindowJobServices::ShowProgress(const std::string& text) {
  tracker_->SawProgress(text);
  Update([&text](LatestView& view) { view.progress = text; });
}

void WindowJobServices::ShowPage(const std::string& caption, const std::string& query,
                                 std::int32_t page) {
  Update([&](LatestView& view) { view.page = LatestView::Page{caption, query, page}; });
}

void WindowJobServices::Record(const std::vector<JobEvent>& events) {
  tracker_->SawEvents(events);
  PostToWindow(link_, [window = window_, events] { window->RecordEvents(events); });
}

bool WindowJobServices::StopRequested() {
  return control_->StopRequested() || OpenWindow(*link_) == nullptr;
}

void WindowJobServices::ShowTallies(const std::vector<EngineTally>& engines,
                                    const JobProgress& progress) {
  tallies_ = engines;
  Update([&](LatestView& view) { view.tallies = LatestView::Tallies{engines, progress}; });
}

void WindowJobServices::ShowMessage(const std::string& given) {
  // What came of the job after the message's first line, and a short line
  // per engine after the job's own message.
  std::string text = WithOutcomeLine(given, outcome_);
  for (const EngineTally& tally : tallies_) text += "\r\n" + TallyLine(tally);
  tracker_->SawEnd();
  // What the job leaves (after a block), or that it left nothing, is kept
  // at once, not only when the box or the window closes.
  PostToWindow(link_, [window = window_, control = control_] {
    window->SaveUnfinished();
    window->JobThrough(*control);
  });
  AwaitOnWindow(link_, [window = window_, text](std::function<void()> finish) {
    window->OpenMessageBox(text, std::move(finish));
  });
}

void WindowJobServices::PausePoint() { control_->PausePoint(); }

void WindowJobServices::Finished(const JobOutcome& outcome) {
  tracker_->SawOutcome(outcome.remaining, outcome.left);
  PostToWindow(link_, [window = window_, control = control_, outcome] {
    window->SaveUnfinished();
    window->JobReturned(*control, outcome);
  });
}

}  // namespace detail
}  // namespace keldwick
