#include "ui/main_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStringDecoder>
#include <QTextOption>

#include "job/collection_job.h"
#include "job/engine_tallies.h"
#include "job/unfinished.h"
#include "settings/paths.h"
#include "text/codepage.h"
#include "text/whole_file.h"
#include "ui/ad_picture.h"
#include "ui/end_box.h"
#include "ui/file_words.h"
#include "ui/job_bridge.h"
#include "ui/program_icon.h"
#include "ui/promotion_panel.h"
#include "ui/results_window.h"
#include "ui/settings_dialog.h"
#include "ui/tray.h"
#include "ui/ui_text.h"
#include "ui/window_link.h"
#include "version/version.h"

namespace keldwick {

namespace {

const QColor kRed(255, 0, 0);

// What the window says about a job, in one place.
namespace words {
constexpr const char* kRunning = TrNoop("Running");
constexpr const char* kPaused = TrNoop("Paused");
// The job is held by more than one 暂停: %1 presses of 继续 let it go on.
constexpr const char* kPausedMore = TrNoop("Paused (press Resume %1 more times)");
constexpr const char* kStopping = TrNoop("Stopping...");
constexpr const char* kStopped = TrNoop("Stopped");
constexpr const char* kEnded = TrNoop("Ended");
constexpr const char* kStoppedBox = TrNoop("Search stopped");
constexpr const char* kLeft =
    TrNoop("%1 addresses not finished, kept in %2; they can be continued at the next start");
constexpr const char* kNoneLeft = TrNoop("No address is left unfinished");
constexpr const char* kOpen = TrNoop("Open...");
constexpr const char* kStop = TrNoop("Stop");
constexpr const char* kOpenTitle = TrNoop("Open an address list");
constexpr const char* kOpenFilter = TrNoop("Text files (*.txt);;All files (*)");
constexpr const char* kNotRead = TrNoop("The address list was not read: %1: %2");
constexpr const char* kNotText = TrNoop("not a text file");

// In the reader's language.
QString Words(const char* text) { return QTr(text); }
}  // namespace words

// The largest address list a file may give the box.
constexpr qint64 kMostAddressFileBytes = qint64{16} << 20;

void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

// The progress line: wraps at word boundaries (anywhere inside a word wider
// than the box, such as a long address), starts at the top and clips what
// does not fit.
class ProgressLabel final : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setClipRect(contentsRect());
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    painter.drawText(QRectF(contentsRect()), text(), option);
  }
};

QFont ProgressFont() {
  QFont font;
  // 宋体 where it is installed, else the CJK font the packages bring.
  font.setFamilies(
      {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei")});
  font.setPixelSize(14);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  return font;
}

}  // namespace

QString WindowCaption(std::string_view contactNumber) {
  return QStringLiteral("Keldwick ") + QString::fromUtf8(kVersionTag) + QTr(" - Phone: ") +
         QString::fromUtf8(contactNumber);
}

MainWindow::MainWindow(WindowConfig config, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      config_(std::move(config)),
      link_(std::make_shared<detail::WindowLink>()) {
  if (!config_.openUrl) {
    config_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  }
  if (!config_.trayAvailable) {
    config_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  }
  link_->window = this;
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(WindowCaption(config_.settings.contactNumber));
  setWindowIcon(QIcon(QPixmap::fromImage(ProgramIconImage())));
  setFixedSize(kClientSize);
  tray_ = new TrayPresence(*this, config_.trayAvailable);
  connect(tray_, &TrayPresence::Activated, this, &MainWindow::RestoreFromTray);
  BuildControls();
  results_ = new ResultsWindow(JobOutputPath(config_.settings), config_.openUrl, this);
  unfinishedPath_ = RemainingPathFor(JobOutputPath(config_.settings));
}

MainWindow::~MainWindow() { Detach(); }

void MainWindow::BuildControls() {
  startButton_ = AddButton(this, "StartButton", TrNoop("Start search"), {32, 8, 126, 27},
                           &MainWindow::StartJob);
  pauseButton_ =
      AddButton(this, "PauseButton", TrNoop("Pause"), {32, 35, 126, 27}, &MainWindow::PauseJob);
  resumeButton_ =
      AddButton(this, "ResumeButton", TrNoop("Resume"), {32, 62, 126, 27}, &MainWindow::ResumeJob);
  downloadButton_ = AddButton(this, "DownloadButton", TrNoop("Download the new version"),
                              {32, 90, 126, 27}, nullptr);

  adPicture_ = new AdPicture(this);
  adPicture_->setObjectName(QStringLiteral("AdPicture"));
  adPicture_->setGeometry(4, 123, 180, 250);
  promotion_ = new PromotionPanel(config_.settings.promotionServer, config_.settings.softwareServer,
                                  config_.openUrl, *adPicture_, link_, this);
  connect(downloadButton_, &QPushButton::clicked, promotion_, &PromotionPanel::OpenDownload);
  connect(adPicture_, &AdPicture::Pressed, promotion_, &PromotionPanel::OpenLink);

  auto* group = new QGroupBox(this);
  group->setObjectName(QStringLiteral("InputGroup"));
  group->setGeometry(190, 13, 592, 363);
  BuildAddressBox(group);
  BuildJobStatus(group);
  // Small buttons in the free part of the frame's top row, right of the
  // hint, so that no earlier control moves.
  openButton_ = AddButton(group, "OpenButton", words::kOpen, {164, 9, 66, 24},
                          &MainWindow::ChooseAddressFile);
  stopButton_ =
      AddButton(group, "StopButton", words::kStop, {368, 9, 66, 24}, &MainWindow::StopJob);
  settingsButton_ = AddButton(group, "SettingsButton", TrNoop("Settings"), {440, 9, 66, 24},
                              &MainWindow::ShowSettings);
  resultsButton_ = AddButton(group, "ResultsButton", TrNoop("Results"), {512, 9, 66, 24},
                             &MainWindow::ShowResults);
  ChainFocus();
  inputEdit_->setFocus();
  UpdateJobState();
}

QPushButton* MainWindow::AddButton(QWidget* parent, const char* name, const char* caption,
                                   const QRect& place, void (MainWindow::*action)()) {
  auto* button = new QPushButton(QTr(caption), parent);
  button->setObjectName(QLatin1String(name));
  button->setGeometry(place);
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setFocusPolicy(Qt::StrongFocus);
  if (action != nullptr) {
    connect(button, &QPushButton::clicked, this, action);
  }
  return button;
}

// The hint and the address box.
void MainWindow::BuildAddressBox(QWidget* group) {
  auto* hint = new QLabel(QTr("Enter addresses, one per line"), group);
  hint->setObjectName(QStringLiteral("InputHintLabel"));
  hint->setGeometry(13, 11, 144, 24);
  hint->setTextFormat(Qt::PlainText);
  hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  SetTextColour(hint, kRed);

  inputEdit_ = new QPlainTextEdit(group);
  inputEdit_->setObjectName(QStringLiteral("InputEdit"));
  // Shorter than the classic box by the job's status row below it.
  inputEdit_->setGeometry(10, 35, 568, 244);
  inputEdit_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  inputEdit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  inputEdit_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  inputEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  inputEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  inputEdit_->setTabChangesFocus(true);
  // A text file dropped on the box fills it (see eventFilter).
  inputEdit_->viewport()->installEventFilter(this);
  QPalette editPalette = inputEdit_->palette();
  for (QPalette::ColorGroup colourGroup : {QPalette::Active, QPalette::Inactive}) {
    editPalette.setColor(colourGroup, QPalette::Base, Qt::white);
    editPalette.setColor(colourGroup, QPalette::Text, Qt::black);
  }
  // The selection is shown only while the box has the focus.
  editPalette.setColor(QPalette::Inactive, QPalette::Highlight, Qt::white);
  editPalette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
  inputEdit_->setPalette(editPalette);
}

// Where the newest job stands: its state, and a bar with its addresses,
// links, time left, engine and page; below them the progress line.
void MainWindow::BuildJobStatus(QWidget* group) {
  jobStateLabel_ = new QLabel(group);
  jobStateLabel_->setObjectName(QStringLiteral("JobStateLabel"));
  jobStateLabel_->setGeometry(10, 283, 170, 24);
  jobStateLabel_->setTextFormat(Qt::PlainText);
  jobStateLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  jobProgressBar_ = new QProgressBar(group);
  jobProgressBar_->setObjectName(QStringLiteral("JobProgressBar"));
  jobProgressBar_->setGeometry(184, 283, 394, 24);
  jobProgressBar_->setRange(0, 1);
  jobProgressBar_->setValue(0);
  jobProgressBar_->setTextVisible(true);
  jobProgressBar_->setFormat(QString());

  progressLabel_ = new ProgressLabel(group);
  progressLabel_->setObjectName(QStringLiteral("ProgressLabel"));
  progressLabel_->setGeometry(18, 315, 552, 40);
  progressLabel_->setTextFormat(Qt::PlainText);
  progressLabel_->setWordWrap(true);
  progressLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  progressLabel_->setFont(ProgressFont());
  SetTextColour(progressLabel_, kRed);
}

// Tab goes down the command buttons, into the address box and along the
// frame's buttons; Ctrl+Enter starts a job from anywhere in the window, the
// address box included (where Enter alone breaks the line).
void MainWindow::ChainFocus() {
  setTabOrder(startButton_, pauseButton_);
  setTabOrder(pauseButton_, resumeButton_);
  setTabOrder(resumeButton_, downloadButton_);
  setTabOrder(downloadButton_, inputEdit_);
  setTabOrder(inputEdit_, openButton_);
  setTabOrder(openButton_, stopButton_);
  setTabOrder(stopButton_, settingsButton_);
  setTabOrder(settingsButton_, resultsButton_);
  for (const QKeySequence& keys :
       {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, [this] {
      if (startButton_->isEnabled()) {
        StartJob();
      }
    });
  }
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // At start the address box has the focus, ready for a paste.
  if (focusWidget() == nullptr) {
    inputEdit_->setFocus();
  }
}

std::string MainWindow::ReadInputText() const {
  QString text = inputEdit_->toPlainText();
  text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  return FitToGbk(text.toStdString());
}

void MainWindow::ShowProgress(const std::string& text) {
  progressLabel_->setText(QString::fromStdString(text));
}

int MainWindow::WindowPosition() const {
  if (isMinimized()) {
    return 2;
  }
  return isMaximized() ? 3 : 0;
}

namespace {

QPoint CentredTopLeft(const QRect& outer) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    return outer.topLeft();
  }
  const QRect area = screen->geometry();
  return {area.x() + (area.width() - outer.width()) / 2,
          area.y() + (area.height() - outer.height()) / 2};
}

}  // namespace

void MainWindow::CentreOnScreen() {
  if (!isVisible()) {
    return;
  }
  if (WindowPosition() != 0) {
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
  }
  const QPoint target = CentredTopLeft(frameGeometry());
  if (frameGeometry().topLeft() != target) {
    move(target);
  }
}

void MainWindow::ShowCentred() {
  // Placed before it is mapped, so that it appears where it belongs.
  move(CentredTopLeft(frameGeometry()));
  show();
  activateWindow();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && WindowPosition() == 2) {
    // Hidden once the window system has finished minimising.
    QMetaObject::invokeMethod(this, &MainWindow::HideToTray, Qt::QueuedConnection);
  } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    FetchPromotion();
  }
}

void MainWindow::FetchPromotion() { promotion_->Fetch(); }

const std::string& MainWindow::LinkText() const { return promotion_->LinkText(); }

QString MainWindow::TrayText() const {
  // The job's state first, so that the tooltip's 62 bytes keep it.
  const QString state = JobStateText();
  if (state.isEmpty()) {
    return windowTitle();
  }
  return QStringLiteral("%1 %2/%3 - %4")
      .arg(state)
      .arg(jobProgress_.addressesDone)
      .arg(jobProgress_.addressesTotal)
      .arg(windowTitle());
}

void MainWindow::HideToTray() {
  if (WindowPosition() != 2 || !isVisible()) {
    return;
  }
  tray_->HideWindow(TrayText());
}

void MainWindow::RestoreFromTray(int kind) {
  if (kind != 1 && kind != 3) {
    return;
  }
  setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
  show();
  raise();
  activateWindow();
  CentreOnScreen();
}

QRect PlaceBeside(const QRect& main, const QSize& size, const QRect& screen, const QPoint& clear) {
  const int gap = 8;
  QRect place(QPoint(main.right() + 1 + gap, main.top()), size);
  if (place.right() > screen.right()) {
    place.moveLeft(main.left() - gap - size.width());
    if (place.left() < screen.left()) {
      // No room beside it: over the address box, as large as the screen
      // leaves it there.
      place.moveTopLeft(main.topLeft() + clear);
      place.setRight(std::min(place.right(), screen.right()));
      place.setBottom(std::min(place.bottom(), screen.bottom()));
    }
  }
  // Inside the screen; a window larger than the screen keeps its top left
  // corner (and its title bar) on it.
  place.moveLeft(
      std::max(screen.left(), std::min(place.left(), screen.right() + 1 - place.width())));
  place.moveTop(
      std::max(screen.top(), std::min(place.top(), screen.bottom() + 1 - place.height())));
  return place;
}

void MainWindow::ShowResults() {
  results_->SetOutputPath(JobOutputPath(JobSettings()));
  if (!resultsPlaced_) {
    resultsPlaced_ = true;
    results_->installEventFilter(this);
    bool restored = false;
    // The frame is not known before the window is shown: this window's
    // own frame stands in for it.
    const QSize frame = frameGeometry().size() - geometry().size();
    if (!config_.windowStateFile.empty()) {
      const QSettings state(QString::fromStdString(config_.windowStateFile), QSettings::IniFormat);
      restored =
          results_->restoreGeometry(state.value(QStringLiteral("results/geometry")).toByteArray());
    }
    // A place restored onto a screen that is gone, or beyond the edge of
    // a smaller one, is brought back onto the screen by restoreGeometry.
    if (!restored) {
      const QScreen* screen =
          this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
      const QRect area = screen != nullptr ? screen->availableGeometry() : frameGeometry();
      // Clear of the command buttons on the left and of the row of buttons
      // at the top of the address frame.
      const QPoint clear = geometry().topLeft() - frameGeometry().topLeft() + QPoint(190, 48);
      const QRect place = PlaceBeside(frameGeometry(), results_->size() + frame, area, clear);
      results_->resize(place.size() - frame);
      results_->move(place.topLeft());
    }
  }
  results_->show();
  results_->raise();
  results_->activateWindow();
}

void MainWindow::SaveResultsPlace() {
  if (config_.windowStateFile.empty() || !resultsPlaced_) {
    return;
  }
  QSettings state(QString::fromStdString(config_.windowStateFile), QSettings::IniFormat);
  state.setValue(QStringLiteral("results/geometry"), results_->saveGeometry());
  state.sync();
}

void MainWindow::ShowSettings() {
  // One dialog at a time: two could each save over the other's values.
  if (SettingsDialog* open = findChild<SettingsDialog*>()) {
    open->raise();
    open->activateWindow();
    return;
  }
  auto* dialog = new SettingsDialog(config_.settingsFile, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
}

Settings MainWindow::JobSettings() const {
  return config_.loadSettings ? config_.loadSettings() : config_.settings;
}

std::string MainWindow::JobOutputPath(const Settings& settings) const {
  return settings.outputFile.empty() ? config_.outputPath : settings.outputFile;
}

std::string MainWindow::UnfinishedFile() const {
  return config_.unfinishedFile.empty() ? unfinishedPath_ : config_.unfinishedFile;
}

void MainWindow::RecordEvents(const std::vector<JobEvent>& events) { results_->Append(events); }

void MainWindow::ShowTallies(std::uint64_t job, const std::vector<EngineTally>& engines,
                             const JobProgress& progress) {
  results_->ShowTallies(job, engines, progress);
  // One job runs at a time: what comes is the newest job's. Its status
  // bar needs only the sum of the links saved.
  jobLinks_ = 0;
  for (const EngineTally& tally : engines) {
    jobLinks_ += tally.linksAppended;
  }
  jobProgress_ = progress;
  UpdateJobState();
}

void MainWindow::ShowPage(const JobControl& control, const std::string& caption,
                          const std::string& query, std::int32_t page) {
  static_cast<void>(query);  // the progress line names it
  if (&control != newestJob_.get()) {
    return;
  }
  pageCaption_ = QString::fromStdString(caption);
  pageNumber_ = page;
  UpdateJobState();
}

void MainWindow::JobThrough(const JobControl& control) {
  if (&control == newestJob_.get()) {
    running_ = false;
    UpdateJobState();
  }
}

void MainWindow::JobReturned(const JobControl& control, const JobOutcome& outcome) {
  if (&control != newestJob_.get()) {
    return;
  }
  running_ = false;
  UpdateJobState();
  if (!outcome.stopped) {
    return;
  }
  // A stopped job shows no end message of its own: the window says what it
  // saved and what it left for the next start.
  QString text = words::Words(words::kStoppedBox) + QStringLiteral("\r\n") +
                 QString::fromStdString(OutcomeLine(outcome, jobOutput_)) + QStringLiteral("\r\n");
  if (outcome.remaining.empty()) {
    text += words::Words(words::kNoneLeft);
  } else {
    text += words::Words(words::kLeft)
                .arg(static_cast<qsizetype>(outcome.remaining.size()))
                .arg(QString::fromStdString(UnfinishedFile()));
  }
  OpenMessageBox(text.toStdString(), [] {});
}

QString MainWindow::JobStateText() const {
  if (!newestJob_) {
    return {};
  }
  if (!running_) {
    return words::Words(newestJob_->StopRequested() ? words::kStopped : words::kEnded);
  }
  if (newestJob_->StopRequested()) {
    return words::Words(words::kStopping);
  }
  const std::int32_t held = newestJob_->SuspensionCount();
  if (held == 1) {
    return words::Words(words::kPaused);
  }
  if (held > 1) {
    return words::Words(words::kPausedMore).arg(held);
  }
  return words::Words(words::kRunning);
}

void MainWindow::UpdateJobState() {
  const bool held = running_ && newestJob_->SuspensionCount() > 0;
  const bool stopping = running_ && newestJob_->StopRequested();
  startButton_->setEnabled(!running_);
  pauseButton_->setEnabled(running_ && !stopping);
  resumeButton_->setEnabled(held && !stopping);
  stopButton_->setEnabled(running_ && !stopping);

  const QString state = JobStateText();
  jobStateLabel_->setText(state);
  if (!newestJob_) {
    jobProgressBar_->setFormat(QString());
    return;
  }
  const int total = std::max(jobProgress_.addressesTotal, 0);
  const int done = std::clamp(jobProgress_.addressesDone, 0, total);
  jobProgressBar_->setRange(0, std::max(total, 1));
  jobProgressBar_->setValue(done);
  // Time left means nothing while the job is held.
  const bool timeLeft = running_ && !held && !stopping;
  QString format = QString::fromStdString(
      StandingText(done, total, jobLinks_, timeLeft ? jobProgress_.secondsLeft : -1,
                   pageCaption_.toStdString(), running_ ? pageNumber_ : 0));
  // The bar's text is drawn as a format: a literal % stays one.
  format.replace(QLatin1Char('%'), QLatin1String("%%"));
  jobProgressBar_->setFormat(format);
  tray_->SetText(TrayText());
}

void MainWindow::OfferUnfinished() {
  const std::string path = UnfinishedFile();
  const FileBytes read = ReadRegularFile(path, kUnfinishedLimit, WindowFileWords);
  if (!read.problem.empty()) {
    if (!read.missing) {
      progressLabel_->setText(
          QTr("The addresses left unfinished last time were not read: %1: %2")
              .arg(QString::fromStdString(read.problem), QString::fromStdString(path)));
    }
    return;
  }
  savedPath_ = path;
  carriedOver_ = ParseUnfinished(read.bytes);
  finishedWalks_ = ParseUnfinishedAddresses(read.bytes);
  if (carriedOver_.empty()) {
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, QTr("Information:"),
                              QTr("Continue the %1 addresses left unfinished last time")
                                  .arg(static_cast<qsizetype>(carriedOver_.size())),
                              QMessageBox::Yes | QMessageBox::No, this);
  box->setObjectName(QStringLiteral("UnfinishedBox"));
  box->button(QMessageBox::Yes)->setText(QTr("Yes"));
  box->button(QMessageBox::No)->setText(QTr("No"));
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box] {
    if (box->clickedButton() != box->button(QMessageBox::Yes)) {
      return;  // kept in the file for the next time
    }
    QString lines;
    for (const std::string& line : carriedOver_) {
      lines += QString::fromStdString(line) + QLatin1Char('\n');
    }
    QString text = inputEdit_->toPlainText();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) {
      text += QLatin1Char('\n');
    }
    inputEdit_->setPlainText(text + lines);
    // Still in the file, until a job has walked them.
    taken_.insert(taken_.end(), carriedOver_.begin(), carriedOver_.end());
    carriedOver_.clear();
  });
  box->show();
  box->move(frameGeometry().center() - box->rect().center());
}

void MainWindow::HandOverTaken() {
  // The job follows the addresses it read from the box; those the user
  // removed from the box before starting it are let go.
  taken_.clear();
}

std::vector<UnfinishedAddress> MainWindow::WithFinishedWalks(
    const std::vector<std::string>& lines) const {
  std::vector<UnfinishedAddress> addresses;
  for (const std::string& line : lines) {
    addresses.push_back({line, {}});
    for (const UnfinishedAddress& known : finishedWalks_) {
      if (known.address == line) {
        addresses.back().done = known.done;
        break;
      }
    }
  }
  return addresses;
}

void MainWindow::SaveUnfinished() {
  std::vector<std::string> offered = carriedOver_;
  offered.insert(offered.end(), taken_.begin(), taken_.end());
  std::vector<UnfinishedAddress> lines = WithFinishedWalks(offered);
  std::set<std::string> seen(offered.begin(), offered.end());
  for (const JobRecord& job : jobs_) {
    for (UnfinishedAddress& line : job.tracker->CutShortAddresses()) {
      if (seen.insert(line.address).second) {
        lines.push_back(std::move(line));
      }
    }
  }
  const std::string path = UnfinishedFile();
  const auto removeRegular = [](const std::string& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      ::unlink(file.c_str());
      return true;
    }
    return false;
  };
  // An empty list leaves no file. A name that is no regular file of its own
  // (a link) is emptied instead, and anything else is refused.
  struct stat info {};
  std::string problem;
  if (!lines.empty()) {
    problem = WriteUnfinishedAddresses(path, lines, SpecialTarget::kRefuse, WindowFileWords);
  } else if (!removeRegular(path) && ::lstat(path.c_str(), &info) == 0) {
    problem = WriteUnfinishedAddresses(path, lines, SpecialTarget::kRefuse, WindowFileWords);
  }
  if (!problem.empty()) {
    progressLabel_->setText(
        QTr("The unfinished addresses were not saved: %1: %2")
            .arg(QString::fromStdString(problem), QString::fromStdString(path)));
    return;
  }
  // The list moved with the output: the old copy would offer it twice.
  if (!savedPath_.empty() && savedPath_ != path) {
    removeRegular(savedPath_);
  }
  savedPath_ = path;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Jobs still walking end with the process: what they have not walked is
  // kept for the next start.
  SaveUnfinished();
  if (results_->isVisible()) {
    SaveResultsPlace();
  }
  Detach();
  tray_->HideIcon();
  QWidget::closeEvent(event);
}

// Jobs: the window starts them, holds their control blocks and hands each
// its services (job_bridge.h).

void MainWindow::StartJob() {
  // One job at a time: a second press (a double click) would fetch every
  // page twice and append every link twice.
  if (running_) {
    return;
  }
  newestJob_.reset();
  auto control = std::make_shared<JobControl>();
  const TrackedJob job = TrackJob(control);
  try {
    Settings settings = JobSettings();
    std::string output = JobOutputPath(settings);
    unfinishedPath_ = RemainingPathFor(output);
    jobOutput_ = output;
    // Addresses taken up from the unfinished file are walked only where they
    // were left.
    std::vector<UnfinishedAddress> resumed = WithFinishedWalks(taken_);
    job.tracker->SetResumed(resumed);
    std::thread([services = job.services, control, settings = std::move(settings),
                 output = std::move(output), resumed = std::move(resumed)] {
      JobEnvironment environment;
      const JobOutcome outcome = CollectionJob(*services, settings, output, environment, resumed);
      services->Finished(outcome);
      control->MarkEnded();
    }).detach();
  } catch (const std::system_error&) {
    UpdateJobState();
    return;
  }
  newestJob_ = std::move(control);
  running_ = true;
  jobLinks_ = 0;
  jobProgress_ = {};
  pageCaption_.clear();
  pageNumber_ = 0;
  UpdateJobState();
}

void MainWindow::StopJob() {
  if (running_) {
    newestJob_->Stop();
    UpdateJobState();
  }
}

std::shared_ptr<JobServices> MainWindow::JobServicesFor(std::shared_ptr<JobControl> control) {
  return TrackJob(std::move(control)).services;
}

MainWindow::TrackedJob MainWindow::TrackJob(std::shared_ptr<JobControl> control) {
  auto tracker = std::make_shared<AddressTracker>();
  // Jobs that ended without leaving anything need no record any more.
  std::erase_if(jobs_, [](const JobRecord& job) {
    return job.control->HasEnded() && job.tracker->CutShort().empty();
  });
  jobs_.push_back({control, tracker});
  auto services =
      std::make_shared<detail::WindowJobServices>(link_, *this, std::move(control), tracker);
  return {std::move(services), std::move(tracker)};
}

void MainWindow::PauseJob() {
  if (newestJob_) {
    newestJob_->Hold();
    UpdateJobState();
  }
}

void MainWindow::ResumeJob() {
  if (newestJob_) {
    newestJob_->Release();
    UpdateJobState();
  }
}

void MainWindow::OpenMessageBox(const std::string& text, std::function<void()> closed) {
  auto* box = new EndBox(QString::fromStdString(text), this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QObject::destroyed, [closed = std::move(closed)] { closed(); });
  box->show();
  // Centred on the window, not wherever the window system would put it.
  box->move(frameGeometry().center() - box->frameGeometry().center() + box->pos());
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == results_ && event->type() == QEvent::Hide) {
    SaveResultsPlace();
  } else if (watched == inputEdit_->viewport()) {
    // A file dropped on the address box fills it with its lines; dropped
    // text goes in as the box itself puts it.
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      auto* drag = static_cast<QDropEvent*>(event);
      if (drag->mimeData()->hasUrls() && drag->mimeData()->urls().front().isLocalFile()) {
        drag->acceptProposedAction();
        return true;
      }
    } else if (event->type() == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(event);
      if (drop->mimeData()->hasUrls() && drop->mimeData()->urls().front().isLocalFile()) {
        for (const QUrl& url : drop->mimeData()->urls()) {
          if (url.isLocalFile()) {
            LoadAddressFile(url.toLocalFile());
          }
        }
        drop->acceptProposedAction();
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::LoadAddressFile(const QString& path) {
  const std::string name = path.toStdString();
  const FileBytes read =
      ReadRegularFile(name, static_cast<std::size_t>(kMostAddressFileBytes), WindowFileWords);
  if (!read.problem.empty()) {
    progressLabel_->setText(
        words::Words(words::kNotRead).arg(QString::fromStdString(read.problem), path));
    return;
  }
  std::string_view bytes = read.bytes;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  }
  if (bytes.find('\0') != std::string_view::npos) {
    progressLabel_->setText(words::Words(words::kNotRead).arg(words::Words(words::kNotText), path));
    return;
  }
  // UTF-8 as the command line reads it; a list saved on a Chinese Windows
  // system is GBK.
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString lines = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (utf8.hasError()) {
    lines = QString::fromStdString(GbkToUtf8(bytes));
  }
  QString text = inputEdit_->toPlainText();
  if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) {
    text += QLatin1Char('\n');
  }
  QString added = std::move(lines);
  added.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  inputEdit_->setPlainText(text + added);
  inputEdit_->setFocus();
}

void MainWindow::ChooseAddressFile() {
  // One chooser at a time, never blocking the window.
  if (auto* open = findChild<QFileDialog*>(QStringLiteral("OpenAddressesDialog"))) {
    open->raise();
    open->activateWindow();
    return;
  }
  auto* dialog = new QFileDialog(this, words::Words(words::kOpenTitle), QString(),
                                 words::Words(words::kOpenFilter));
  dialog->setObjectName(QStringLiteral("OpenAddressesDialog"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::fileSelected, this, &MainWindow::LoadAddressFile);
  dialog->show();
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
