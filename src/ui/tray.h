// Internal to the window: the tray, where a minimised window hides behind a
// notification-area icon and comes back from it.
#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class QWidget;

namespace keldwick {

// Returns the tray tooltip for a caption: its first 62 bytes in GBK, never ending
// in half a character.
QString TrayToolTip(const QString& caption);
// Returns the TrayEvent kind of a tray activation: 1 click, 2 double click,
// 3 context request, 0 for anything else.
int TrayEventKind(QSystemTrayIcon::ActivationReason reason);

// The icon of one window, made the first time the window hides behind it;
// a child of that window.
class TrayPresence final : public QObject {
  Q_OBJECT

 public:
  // `available` says whether there is a notification area.
  TrayPresence(QWidget& window, std::function<bool()> available);

  // Hides the window behind the icon, whose tooltip is `text` cut to fit;
  // with no notification area the window stays minimised in the taskbar.
  void HideWindow(const QString& text);
  // Puts `text`, cut to fit, on the icon, once there is one.
  void SetText(const QString& text);
  // Hides the icon (the window closes).
  void HideIcon();

 Q_SIGNALS:
  // The icon was activated: its TrayEventKind.
  void Activated(int kind);

 private:
  QWidget* window_;
  std::function<bool()> available_;
  QSystemTrayIcon* icon_ = nullptr;
};

}  // namespace keldwick
