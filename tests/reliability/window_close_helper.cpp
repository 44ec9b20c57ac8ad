// A window program for the close test: starts a job (three presses of the
// button, which start one while it runs) over the address
// lines read from argv[3] against the engine at argv[1], fetches the
// promotion from argv[2], appends to argv[4]; closes its window when a line
// arrives on standard input and then ends as the real program does.
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QString>

#include "ui/main_window.h"
#include "ui/program.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc != 5) {
    return 2;
  }
  keldwick::WindowConfig config;
  config.settings.engines = "baidu, sogou, yahoo";
  config.settings.baiduSearchHost = argv[1];
  config.settings.sogouSearchHost = argv[1];
  config.settings.yahooSearchHost = argv[1];
  config.settings.promotionServer = std::string("http://") + argv[2];
  config.outputPath = argv[4];
  config.openUrl = [](const QUrl&) {};
  config.trayAvailable = [] { return false; };
  keldwick::MainWindow window(config);
  window.ShowCentred();
  window.FetchPromotion();
  window.findChild<QPlainTextEdit*>(QStringLiteral("InputEdit"))
      ->setPlainText(QString::fromUtf8(argv[3]));
  auto* start = window.findChild<QPushButton*>(QStringLiteral("StartButton"));
  for (int job = 0; job < 3; ++job) {
    start->click();
  }

  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &window, &QWidget::close);
  keldwick::EndProcess(QApplication::exec());
}
