#include "ui/main_window.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextOption>

#include "collect/collection_job.h"
#include "collect/job_services.h"
#include "http/timed_request.h"
#include "text/codepage.h"
#include "ui/ad_picture.h"
#include "ui/program_icon.h"

namespace keldwick {
namespace detail {

// What job and request threads share with the window. `window` is cleared,
// under the mutex, when the window closes; a thread that finds it set while
// holding the mutex may post to it, since the window cannot go away before
// the mutex is released.
struct WindowLink {
  std::mutex mutex;
  std::condition_variable changed;
  MainWindow* window = nullptr;
};

namespace {

MainWindow* OpenWindow(WindowLink& link) {
  std::lock_guard lock(link.mutex);
  return link.window;
}

// Queues `work` for the window's thread; false once the window has closed.
// Work queued before the close and not yet run is dropped.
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

// Runs `start` on the window's thread and waits until it calls the finish
// function it is given, or until the window closes; returns whether it
// finished. Never waits on a closed window, so a job cannot hang on a
// window that is going away.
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

}  // namespace

// The services one job gets from the window; they outlive the window safely.
class WindowJobServices final : public JobServices {
 public:
  WindowJobServices(std::shared_ptr<WindowLink> link, std::shared_ptr<JobControl> control)
      : link_(std::move(link)), control_(std::move(control)) {}

  Text ReadInputText() override {
    auto text = std::make_shared<Text>();
    AwaitOnWindow(link_, [text](MainWindow& window, const std::function<void()>& finish) {
      *text = window.ReadInputText();
      finish();
    });
    return *text;
  }

  void ShowProgress(const Text& text) override {
    PostToWindow(link_, [text](MainWindow& window) { window.ShowProgress(text); });
  }

  void ShowMessage(const Text& text) override {
    AwaitOnWindow(link_, [text](MainWindow& window, std::function<void()> finish) {
      window.OpenMessageBox(text, std::move(finish));
    });
  }

  void PausePoint() override { control_->PausePoint(); }

 private:
  std::shared_ptr<WindowLink> link_;
  std::shared_ptr<JobControl> control_;
};

}  // namespace detail

namespace {

constexpr char kCaptionPrefix[] = "Keldwick V120201 - 咨询电话：";
constexpr std::size_t kTrayTipBytes = 62;
const QColor kRed(255, 0, 0);

QString FromGbk(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

Text ToGbk(const QString& text) { return Utf8ToGbk(text.toStdString()); }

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
  return QString::fromUtf8(kCaptionPrefix) + FromGbk(contactNumber);
}

QString TrayToolTip(const QString& caption) {
  const Text gbk = ToGbk(caption);
  std::size_t end = 0;
  while (end < gbk.size()) {
    const std::size_t step = static_cast<unsigned char>(gbk[end]) >= 0x80 ? 2 : 1;
    if (end + step > kTrayTipBytes) {
      break;
    }
    end += step;
  }
  return FromGbk(std::string_view(gbk).substr(0, end));
}

int TrayEventKind(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      return 1;
    case QSystemTrayIcon::DoubleClick:
      return 2;
    case QSystemTrayIcon::Context:
      return 3;
    default:
      return 0;
  }
}

std::optional<QUrl> WebAddressToOpen(std::string_view target) {
  const QString text = FromGbk(target).trimmed();
  if (!text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
      !text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
    return std::nullopt;
  }
  const QUrl url(text);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    return std::nullopt;
  }
  return url;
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
  BuildControls();
}

MainWindow::~MainWindow() { Detach(); }

void MainWindow::BuildControls() {
  struct ButtonRow {
    const char* name;
    const char* caption;
    QRect place;
    void (MainWindow::*action)();
    QPushButton* MainWindow::*member;
  };
  const ButtonRow buttons[] = {
      {"StartButton",
       "开始搜索",
       {32, 8, 126, 27},
       &MainWindow::StartJob,
       &MainWindow::startButton_},
      {"PauseButton", "暂停", {32, 35, 126, 27}, &MainWindow::PauseJob, &MainWindow::pauseButton_},
      {"ResumeButton",
       "继续",
       {32, 62, 126, 27},
       &MainWindow::ResumeJob,
       &MainWindow::resumeButton_},
      {"DownloadButton",
       "新版下载",
       {32, 90, 126, 27},
       &MainWindow::OpenDownload,
       &MainWindow::downloadButton_},
  };
  for (const ButtonRow& row : buttons) {
    auto* button = new QPushButton(QString::fromUtf8(row.caption), this);
    button->setObjectName(QLatin1String(row.name));
    button->setGeometry(row.place);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    connect(button, &QPushButton::clicked, this, row.action);
    this->*row.member = button;
  }

  adPicture_ = new AdPicture(this);
  adPicture_->setObjectName(QStringLiteral("AdPicture"));
  adPicture_->setGeometry(4, 123, 180, 250);
  connect(adPicture_, &AdPicture::Pressed, this, &MainWindow::OpenLink);

  auto* group = new QGroupBox(this);
  group->setObjectName(QStringLiteral("InputGroup"));
  group->setGeometry(190, 13, 592, 363);

  auto* hint = new QLabel(QStringLiteral("输入网址一行一个"), group);
  hint->setObjectName(QStringLiteral("InputHintLabel"));
  hint->setGeometry(13, 11, 144, 24);
  hint->setTextFormat(Qt::PlainText);
  hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  SetTextColour(hint, kRed);

  inputEdit_ = new QPlainTextEdit(group);
  inputEdit_->setObjectName(QStringLiteral("InputEdit"));
  inputEdit_->setGeometry(10, 35, 568, 272);
  inputEdit_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  inputEdit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  inputEdit_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  inputEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  inputEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  inputEdit_->setTabChangesFocus(true);
  QPalette editPalette = inputEdit_->palette();
  for (QPalette::ColorGroup colourGroup : {QPalette::Active, QPalette::Inactive}) {
    editPalette.setColor(colourGroup, QPalette::Base, Qt::white);
    editPalette.setColor(colourGroup, QPalette::Text, Qt::black);
  }
  // The selection is shown only while the box has the focus.
  editPalette.setColor(QPalette::Inactive, QPalette::Highlight, Qt::white);
  editPalette.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
  inputEdit_->setPalette(editPalette);

  progressLabel_ = new ProgressLabel(group);
  progressLabel_->setObjectName(QStringLiteral("ProgressLabel"));
  progressLabel_->setGeometry(18, 315, 552, 40);
  progressLabel_->setTextFormat(Qt::PlainText);
  progressLabel_->setWordWrap(true);
  progressLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  progressLabel_->setFont(ProgressFont());
  SetTextColour(progressLabel_, kRed);

  setTabOrder(startButton_, pauseButton_);
  setTabOrder(pauseButton_, resumeButton_);
  setTabOrder(resumeButton_, downloadButton_);
  setTabOrder(downloadButton_, inputEdit_);
}

Text MainWindow::ReadInputText() const {
  QString text = inputEdit_->toPlainText();
  text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
  return ToGbk(text);
}

void MainWindow::ShowProgress(const Text& text) { progressLabel_->setText(FromGbk(text)); }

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

void MainWindow::StartJob() {
  newestJob_.reset();
  auto control = std::make_shared<JobControl>();
  std::shared_ptr<JobServices> services = JobServicesFor(control);
  try {
    std::thread([services, control, settings = config_.settings, output = config_.outputPath] {
      CollectionJob(*services, settings, output);
      control->MarkEnded();
    }).detach();
  } catch (const std::system_error&) {
    return;
  }
  newestJob_ = std::move(control);
}

std::shared_ptr<JobServices> MainWindow::JobServicesFor(std::shared_ptr<JobControl> control) {
  return std::make_shared<detail::WindowJobServices>(link_, std::move(control));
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

void MainWindow::HideToTray() {
  if (WindowPosition() != 2 || !isVisible()) {
    return;
  }
  // Without a notification area a hidden window could never be brought
  // back, so it stays minimised in the taskbar.
  if (!config_.trayAvailable()) {
    return;
  }
  hide();
  if (trayIcon_ == nullptr) {
    trayIcon_ = new QSystemTrayIcon(this);
    trayIcon_->setObjectName(QStringLiteral("TrayIcon"));
    connect(trayIcon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              RestoreFromTray(TrayEventKind(reason));
            });
  }
  trayIcon_->setIcon(windowIcon());
  trayIcon_->setToolTip(TrayToolTip(windowTitle()));
  trayIcon_->show();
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

void MainWindow::FetchPromotion() {
  if (promotionStarted_) {
    return;
  }
  promotionStarted_ = true;
  const Text promotion = config_.settings.promotionServer;
  const Text software = config_.settings.softwareServer;
  if (promotion.empty() && software.empty()) {
    return;
  }
  // One request after another on a helper thread; a closed window ends the
  // sequence at the next step.
  auto fetch = [link = link_, promotion, software] {
    if (!promotion.empty()) {
      const Bytes picture = TimedRequest(promotion + "/linkgg.gif");
      if (!detail::PostToWindow(
              link, [picture](MainWindow& window) { window.SetPromotionPicture(picture); })) {
        return;
      }
      const Text linkText = BytesToText(TimedRequest(promotion + "/linkgg.txt"));
      if (!detail::PostToWindow(link,
                                [linkText](MainWindow& window) { window.linkText_ = linkText; })) {
        return;
      }
    }
    if (!software.empty() && detail::OpenWindow(*link) != nullptr) {
      // Fetched for the server's sake only: the reply changes nothing here.
      TimedRequest(software + "/url.txt");
    }
  };
  try {
    std::thread(std::move(fetch)).detach();
  } catch (const std::system_error&) {
  }
}

void MainWindow::SetPromotionPicture(const Bytes& bytes) { adPicture_->SetPictureBytes(bytes); }

void MainWindow::OpenLink() { OpenTarget(linkText_); }

void MainWindow::OpenDownload() { OpenTarget(config_.settings.promotionServer + "/so.rar"); }

void MainWindow::OpenTarget(std::string_view target) {
  // Network text must not decide what runs: only web addresses are opened.
  if (const std::optional<QUrl> url = WebAddressToOpen(target)) {
    config_.openUrl(*url);
  }
}

void MainWindow::OpenMessageBox(const Text& text, std::function<void()> closed) {
  auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("信息："), FromGbk(text),
                              QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("MessageBox"));
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QObject::destroyed, [closed = std::move(closed)] { closed(); });
  box->show();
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

void MainWindow::closeEvent(QCloseEvent* event) {
  Detach();
  if (trayIcon_ != nullptr) {
    trayIcon_->hide();
  }
  QWidget::closeEvent(event);
}

void MainWindow::Detach() {
  {
    std::lock_guard lock(link_->mutex);
    link_->window = nullptr;
  }
  link_->changed.notify_all();
}

}  // namespace keldwick
