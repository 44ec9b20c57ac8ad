// The bridge between job threads and the window: the services each job gets,
// job start, pause and resume, and the job's end message.
#include <atomic>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <QAbstractButton>
#include <QMessageBox>
#include <QMetaObject>

#include "engines/job_services.h"
#include "job/collection_job.h"
#include "job/engine_tallies.h"
#include "job/unfinished.h"
#include "settings/paths.h"
#include "ui/gbk_qstring.h"
#include "ui/main_window.h"
#include "ui/window_link.h"

namespace keldwick {
namespace detail {

MainWindow* OpenWindow(WindowLink& link) {
  std::lock_guard lock(link.mutex);
  return link.window;
}

bool PostToWindow(const std::shared_ptr<WindowLink>& link, std::function<void(MainWindow&)> work) {
  std::lock_guard lock(link->mutex);
  if (link->window == nullptr) {
    return false;
  }
  QMetaObject::invokeMethod(
      link->window,
      [link, work = std::move(work)] {
        if (MainWindow* window = OpenWindow(*link)) {
          work(*window);
        }
      },
      Qt::QueuedConnection);
  return true;
}

bool AwaitOnWindow(const std::shared_ptr<WindowLink>& link,
                   std::function<void(MainWindow&, std::function<void()>)> start) {
  auto finished = std::make_shared<bool>(false);  // guarded by link->mutex
  std::function<void()> finish = [link, finished] {
    {
      std::lock_guard lock(link->mutex);
      *finished = true;
    }
    link->changed.notify_all();
  };
  const bool posted = PostToWindow(
      link, [start = std::move(start), finish](MainWindow& window) { start(window, finish); });
  if (!posted) {
    return false;
  }
  std::unique_lock lock(link->mutex);
  link->changed.wait(lock, [&] { return *finished || link->window == nullptr; });
  return *finished;
}

// The services one job gets from the window; they outlive the window safely.
class WindowJobServices final : public JobServices {
 public:
  WindowJobServices(std::shared_ptr<WindowLink> link, std::shared_ptr<JobControl> control,
                    std::shared_ptr<AddressTracker> tracker)
      : link_(std::move(link)), control_(std::move(control)), tracker_(std::move(tracker)) {}

  Text ReadInputText() override {
    auto text = std::make_shared<Text>();
    // The tracker takes the lines on the window's thread, in the same step
    // as the box is read: the unfinished list never lacks them in between.
    AwaitOnWindow(
        link_, [text, tracker = tracker_](MainWindow& window, const std::function<void()>& finish) {
          *text = window.ReadInputText();
          tracker->SetInput(*text);
          window.HandOverTaken();
          finish();
        });
    return *text;
  }

  void ShowProgress(const Text& text) override {
    tracker_->SawProgress(text);
    PostToWindow(link_, [text](MainWindow& window) { window.ShowProgress(text); });
  }

  void Record(const std::vector<JobEvent>& events) override {
    tracker_->SawEvents(events);
    PostToWindow(link_, [events](MainWindow& window) { window.RecordEvents(events); });
  }

  // A closed window stops its jobs before their next page.
  bool StopRequested() override { return OpenWindow(*link_) == nullptr; }

  // Kept for the end box; the results window shows them as they come.
  void ShowTallies(const std::vector<EngineTally>& engines, const JobProgress& progress) override {
    tallies_ = engines;
    PostToWindow(link_, [job = job_, engines, progress](MainWindow& window) {
      window.ShowTallies(job, engines, progress);
    });
  }

  void ShowMessage(const Text& given) override {
    // A short line per engine after the job's own message.
    Text text = given;
    for (const EngineTally& tally : tallies_) text += "\r\n" + Utf8ToGbk(TallyLine(tally));
    tracker_->SawEnd();
    // What the job leaves (after a block), or that it left nothing, is kept
    // at once, not only when the box or the window closes.
    PostToWindow(link_, [](MainWindow& window) { window.SaveUnfinished(); });
    AwaitOnWindow(link_, [text](MainWindow& window, std::function<void()> finish) {
      window.OpenMessageBox(text, std::move(finish));
    });
  }

  void PausePoint() override { control_->PausePoint(); }

  // The job returned: what it names as left undone is kept at once.
  void Finished(const JobOutcome& outcome) {
    tracker_->SawOutcome(outcome.remaining, outcome.left);
    PostToWindow(link_, [](MainWindow& window) { window.SaveUnfinished(); });
  }

 private:
  std::shared_ptr<WindowLink> link_;
  std::shared_ptr<JobControl> control_;
  std::shared_ptr<AddressTracker> tracker_;
  std::vector<EngineTally> tallies_;  // the latest, on the job's thread only
  // Tells this job's tallies from those of the other jobs of this run.
  std::uint64_t job_ = NextJobNumber();

  static std::uint64_t NextJobNumber() {
    static std::atomic<std::uint64_t> next{0};
    return ++next;
  }
};

}  // namespace detail

void MainWindow::StartJob() {
  newestJob_.reset();
  auto control = std::make_shared<JobControl>();
  auto services = std::static_pointer_cast<detail::WindowJobServices>(JobServicesFor(control));
  try {
    Settings settings = JobSettings();
    std::string output = JobOutputPath(settings);
    unfinishedPath_ = RemainingPathFor(output);
    // Addresses taken up from the unfinished file are walked only where they
    // were left.
    std::vector<UnfinishedAddress> resumed = WithFinishedWalks(taken_);
    jobs_.back().tracker->SetResumed(resumed);
    std::thread([services, control, settings = std::move(settings), output = std::move(output),
                 resumed = std::move(resumed)] {
      JobEnvironment environment;
      const JobOutcome outcome = CollectionJob(*services, settings, output, environment, resumed);
      services->Finished(outcome);
      control->MarkEnded();
    }).detach();
  } catch (const std::system_error&) {
    return;
  }
  newestJob_ = std::move(control);
}

std::shared_ptr<JobServices> MainWindow::JobServicesFor(std::shared_ptr<JobControl> control) {
  auto tracker = std::make_shared<AddressTracker>();
  // Jobs that ended without leaving anything need no record any more.
  std::erase_if(jobs_, [](const JobRecord& job) {
    return job.control->HasEnded() && job.tracker->CutShort().empty();
  });
  jobs_.push_back({control, tracker});
  return std::make_shared<detail::WindowJobServices>(link_, std::move(control), std::move(tracker));
}

void MainWindow::PauseJob() {
  if (newestJob_) {
    newestJob_->Hold();
  }
}

void MainWindow::ResumeJob() {
  if (newestJob_) {
    newestJob_->Release();
  }
}

void MainWindow::OpenMessageBox(const Text& text, std::function<void()> closed) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("信息："), detail::FromGbk(text),
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("MessageBox"));
  box->button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Wide enough that the lines about failed pages and blocks are read
  // whole; a box sized to its first line alone came out small.
  box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_label { min-width: 420px; }"));
  connect(box, &QObject::destroyed, [closed = std::move(closed)] { closed(); });
  box->show();
  box->adjustSize();
  // Centred on the window, not wherever the window system would put it.
  box->move(frameGeometry().center() - box->frameGeometry().center() + box->pos());
}

void MainWindow::Detach() {
  {
    std::lock_guard lock(link_->mutex);
    link_->window = nullptr;
  }
  link_->changed.notify_all();
  // A paused job goes on to its stop instead of waiting for a resume that
  // can no longer come.
  for (const JobRecord& job : jobs_) job.control->Stop();
}

}  // namespace keldwick
