// The program's only window: the address box, the progress line, the four
// command buttons and the advertisement picture; job control, the tray and
// the promotion panel. Job threads reach the window only through the
// services the window hands each job, which turn into no-ops once the window
// has closed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "job/job_services.h"
#include "job/unfinished.h"
#include "settings/settings.h"
#include "text/text.h"
#include "ui/job_bridge.h"
#include "ui/job_control.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace keldwick {

class AdPicture;
class AddressTracker;
class PromotionPanel;
class ResultsWindow;
class TrayPresence;

namespace detail {
class WindowJobServices;
struct WindowLink;
}  // namespace detail

// What the window runs with: the program passes CurrentSettings(),
// DefaultOutputPath(), LoadSettings and SettingsFilePath(); tests pass their
// own. `openUrl` and `trayAvailable` left empty are the desktop's
// (QDesktopServices::openUrl, QSystemTrayIcon::isSystemTrayAvailable).
struct WindowConfig {
  Settings settings;
  // Where links go unless the settings name an `outputFile`.
  std::string outputPath;
  std::function<void(const QUrl&)> openUrl;
  std::function<bool()> trayAvailable;
  // Reads the settings afresh for each new job; empty: `settings` for all.
  std::function<Settings()> loadSettings;
  // The keldwick.ini that "设置" edits; empty: no file to edit.
  std::string settingsFile;
  // The unfinished-address file; empty: the one beside `outputPath`.
  std::string unfinishedFile;
  // Where the "结果" window's place and size are kept from one run to the
  // next; empty: for this run only.
  std::string windowStateFile;
};

// Returns the window's caption for a contact number.
QString WindowCaption(std::string_view contactNumber);
// Returns the outer rectangle of a window of outer size `size` opened from
// the main window's outer rectangle `main` on a screen's free area `screen`:
// beside it on the right where it fits, else on the left; else over the main
// window from `clear` (an offset into `main`) on, where it covers neither
// the command buttons on the left nor the row of buttons at the top, made
// smaller where the screen ends. Kept inside the screen as far as it can be.
QRect PlaceBeside(const QRect& main, const QSize& size, const QRect& screen, const QPoint& clear);

class MainWindow : public QWidget, public JobWindow {
  Q_OBJECT

 public:
  // The client area of an 800 x 412 window in a classic fixed frame (3-px
  // borders, 19-px caption).
  static constexpr QSize kClientSize{794, 387};

  explicit MainWindow(WindowConfig config, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Returns the address box's text, lines separated by CR LF, "?" for each
  // character GBK cannot hold (the addresses go out to GBK engines).
  std::string ReadInputText() const override;
  // Shows a progress text; an empty text shows nothing.
  void ShowProgress(const std::string& text) override;
  // Returns 2 while minimised, 3 while maximised, else 0.
  int WindowPosition() const;
  // Restores a minimised or maximised window and centres its outer rectangle
  // on the primary screen; does nothing while the window is hidden.
  void CentreOnScreen();
  // Shows the window centred on the primary screen (start-up).
  void ShowCentred();

  // Starts a new job on a new thread and tracks it as the newest; does
  // nothing while the newest job still runs (a double click starts one job).
  void StartJob();
  // Asks the running job to stop before its next page, as closing the
  // window does; its end box says what it saved and left.
  void StopJob();
  // Whether the newest job is still walking (its end box not yet shown).
  bool JobRunning() const { return running_; }
  // Puts the addresses of a text file (UTF-8, or GBK when it is not UTF-8)
  // into the address box after what it holds; a file that cannot be read is
  // named on the progress line and the box is left as it was.
  void LoadAddressFile(const QString& path);
  // Opens the "打开…" file chooser, which calls LoadAddressFile.
  void ChooseAddressFile();
  // Raises the newest job's suspension count.
  void PauseJob();
  // Lowers the newest job's suspension count, not below 0.
  void ResumeJob();
  // Returns the services of a job held through `control`: callable from any
  // thread, they reach the window on its own thread and do nothing (an empty
  // text, no wait) once the window has closed.
  std::shared_ptr<JobServices> JobServicesFor(std::shared_ptr<JobControl> control);
  // Returns the settings a new job would start with, and its output file.
  Settings JobSettings() const;
  std::string JobOutputPath(const Settings& settings) const;
  // Shows the "结果" window: the first time where it was last (see
  // `windowStateFile`), or else beside or centred on this window.
  void ShowResults();
  ResultsWindow* Results() const { return results_; }
  // Shows the "设置" dialog.
  void ShowSettings();
  // Offers the addresses a blocked or interrupted job left last time, when
  // there are any ("继续上次未完成的 N 个网址"). The file is read only when it
  // is a regular file, and never waited on; anything else is named on the
  // progress line.
  void OfferUnfinished();
  // Writes what every job of this run left unfinished: a blocked job's lines
  // from the block on, a running job's lines from the one under way, and an
  // earlier run's lines that no job has taken up yet (also those put into the
  // address box, until a job reads the box).
  void SaveUnfinished() override;
  // Returns the unfinished-address file: beside the output of the newest
  // job, or of the settings at start before any job.
  std::string UnfinishedFile() const;
  // Returns the newest job's control block, or null before the first start.
  std::shared_ptr<JobControl> NewestJob() const { return newestJob_; }

  // The tray tooltip's text (before its cut to 62 bytes): the newest job's
  // state and addresses before the caption.
  QString TrayText() const;

  // Hides a minimised window behind the tray icon; with no notification
  // area the window stays minimised in the taskbar.
  void HideToTray();
  // Kinds 1 and 3 show the window, restored and centred; others do nothing.
  void RestoreFromTray(int kind);

  // Fetches the picture, the link text and the software-server file, once,
  // on a helper thread; the results come back to the window's thread.
  void FetchPromotion();
  // The fetched link text, read as GBK.
  const std::string& LinkText() const;

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  // Makes a push button of the window: its name, caption and place, and
  // what a click does (null: wired by the caller).
  QPushButton* AddButton(QWidget* parent, const char* name, const char* caption, const QRect& place,
                         void (MainWindow::*action)());
  void BuildAddressBox(QWidget* group);
  void BuildJobStatus(QWidget* group);
  void ChainFocus();
  // Shows the job's end message without blocking the window; `closed` runs
  // once when the box goes away.
  void OpenMessageBox(const std::string& text, std::function<void()> closed) override;
  void Detach();
  // Keeps the results window's place and size in `windowStateFile`.
  void SaveResultsPlace();
  void RecordEvents(const std::vector<JobEvent>& events) override;
  // A job has read the address box: the addresses taken from the last run's
  // list are followed by that job from now on.
  void HandOverTaken() override;
  // `lines` with the walks that had finished them, as the offered file said.
  std::vector<UnfinishedAddress> WithFinishedWalks(const std::vector<std::string>& lines) const;
  void ShowTallies(std::uint64_t job, const std::vector<EngineTally>& engines,
                   const JobProgress& progress) override;
  void ShowPage(const JobControl& control, const std::string& caption, const std::string& query,
                std::int32_t page) override;
  void JobThrough(const JobControl& control) override;
  void JobReturned(const JobControl& control, const JobOutcome& outcome) override;
  // Shows where the newest job stands: its state, the buttons that apply,
  // the progress bar and the tray tooltip.
  void UpdateJobState();
  QString JobStateText() const;

  // A job of this run as far as unfinished addresses go.
  struct JobRecord {
    std::shared_ptr<JobControl> control;
    std::shared_ptr<AddressTracker> tracker;
  };
  // What a new job is handed and what follows its addresses, made together.
  struct TrackedJob {
    std::shared_ptr<detail::WindowJobServices> services;
    std::shared_ptr<AddressTracker> tracker;
  };
  // Records a new job held through `control` and makes its services.
  TrackedJob TrackJob(std::shared_ptr<JobControl> control);

  WindowConfig config_;
  std::shared_ptr<detail::WindowLink> link_;
  std::shared_ptr<JobControl> newestJob_;
  PromotionPanel* promotion_ = nullptr;
  TrayPresence* tray_ = nullptr;

  QPushButton* startButton_ = nullptr;
  QPushButton* pauseButton_ = nullptr;
  QPushButton* resumeButton_ = nullptr;
  QPushButton* downloadButton_ = nullptr;
  AdPicture* adPicture_ = nullptr;
  QPlainTextEdit* inputEdit_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  QPushButton* settingsButton_ = nullptr;
  QPushButton* stopButton_ = nullptr;
  QPushButton* openButton_ = nullptr;
  QLabel* jobStateLabel_ = nullptr;
  QProgressBar* jobProgressBar_ = nullptr;
  // The newest job: running until its end box shows or it returns.
  bool running_ = false;
  std::string jobOutput_;
  std::int64_t jobLinks_ = 0;  // links the newest job has saved
  JobProgress jobProgress_;
  QString pageCaption_;
  std::int32_t pageNumber_ = 0;
  QPushButton* resultsButton_ = nullptr;
  ResultsWindow* results_ = nullptr;
  bool resultsPlaced_ = false;
  std::vector<JobEvent> recordedBeforeResults_;
  std::vector<JobRecord> jobs_;
  std::vector<std::string> carriedOver_;  // offered from the last run, not taken
  std::vector<std::string> taken_;        // put into the box, not yet read by a job
  // The walks that had finished the offered addresses, as the file said.
  std::vector<UnfinishedAddress> finishedWalks_;
  std::string unfinishedPath_;  // beside the newest job's output
  std::string savedPath_;       // where the list was last read or written
};

}  // namespace keldwick
