// A window program for the close test: runs one job over "a.example" (or the
// lines of argv[3]) against the engine at argv[1], writing to argv[2];
// closes the window when a line arrives on standard input, then ends the way
// the real program does.
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>

#include "ui/main_window.h"
#include "ui/program.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc != 3 && argc != 4) {
    return 2;
  }
  keldwick::WindowConfig config;
  config.settings.baiduSearchHost = argv[1];
  config.settings.sogouSearchHost = argv[1];
  config.settings.yahooSearchHost = argv[1];
  config.outputPath = argv[2];
  config.openUrl = [](const QUrl&) {};
  config.trayAvailable = [] { return false; };
  keldwick::MainWindow window(config);
  window.ShowCentred();
  window.findChild<QPlainTextEdit*>(QStringLiteral("InputEdit"))
      ->setPlainText(argc == 4 ? QString::fromUtf8(argv[3]) : QStringLiteral("a.example"));
  window.findChild<QPushButton*>(QStringLiteral("StartButton"))->click();

  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &window, &QWidget::close);
  keldwick::EndProcess(QApplication::exec());
}
