#include "ui/tray.h"

#include <cstddef>
#include <string_view>
#include <utility>

#include <QWidget>

#include "ui/gbk_qstring.h"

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

TrayPresence::TrayPresence(QWidget& window, std::function<bool()> available)
    : QObject(&window), window_(&window), available_(std::move(available)) {}

void TrayPresence::HideWindow(const QString& text) {
  // Without a notification area a hidden window could never be brought
  // back, so it stays minimised in the taskbar.
  if (!available_()) {
    return;
  }
  window_->hide();
  if (icon_ == nullptr) {
    icon_ = new QSystemTrayIcon(this);
    icon_->setObjectName(QStringLiteral("TrayIcon"));
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              Q_EMIT Activated(TrayEventKind(reason));
            });
  }
  icon_->setIcon(window_->windowIcon());
  icon_->setToolTip(TrayToolTip(text));
  icon_->show();
}

void TrayPresence::SetText(const QString& text) {
  if (icon_ != nullptr) {
    icon_->setToolTip(TrayToolTip(text));
  }
}

void TrayPresence::HideIcon() {
  if (icon_ != nullptr) {
    icon_->hide();
  }
}

}  // namespace keldwick
