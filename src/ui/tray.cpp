// The tray: a minimised window hides behind a notification-area icon and
// comes back from it.
#include <cstddef>
#include <string_view>

#include "ui/gbk_qstring.h"
#include "ui/main_window.h"

namespace keldwick {

namespace {
constexpr std::size_t kTrayTipBytes = 62;
}  // namespace

QString TrayToolTip(const QString& caption) {
  const Text gbk = detail::ToGbk(caption);
  std::size_t end = 0;
  while (end < gbk.size()) {
    const std::size_t step = static_cast<unsigned char>(gbk[end]) >= 0x80 ? 2 : 1;
    if (end + step > kTrayTipBytes) {
      break;
    }
    end += step;
  }
  return detail::FromGbk(std::string_view(gbk).substr(0, end));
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
  trayIcon_->setToolTip(TrayToolTip(TrayText()));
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

}  // namespace keldwick
