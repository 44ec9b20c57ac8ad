// Minimising to the tray and restoring from it, on an X display whose
// notification area is trayer (see run_with_tray.sh).
#include <QPlainTextEdit>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

#include "ui/main_window.h"

using keldwick::MainWindow;
using keldwick::WindowConfig;

namespace {

WindowConfig TrayConfig() {
  WindowConfig config;
  config.settings.contactNumber = "400-800-1234";
  config.outputPath = "/dev/null";
  config.openUrl = [](const QUrl&) {};
  return config;  // the tray check is the real one
}

const QPoint kCentred((1024 - MainWindow::kClientSize.width()) / 2,
                      (768 - MainWindow::kClientSize.height()) / 2);

}  // namespace

class TrayTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 20000); }

  void minimisingHidesBehindOneIcon() {
    MainWindow window(TrayConfig());
    window.ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.move(40, 30);  // a move by hand touches nothing
    QTest::qWait(50);
    QVERIFY(window.isVisible());
    QVERIFY(window.findChild<QSystemTrayIcon*>() == nullptr);

    for (int round = 0; round < 2; ++round) {
      window.showMinimized();
      QTRY_VERIFY(!window.isVisible());
      const QList<QSystemTrayIcon*> icons = window.findChildren<QSystemTrayIcon*>();
      QCOMPARE(icons.size(), 1);
      QVERIFY(icons.front()->isVisible());
      QCOMPARE(icons.front()->toolTip(), window.windowTitle());
      QVERIFY(!icons.front()->icon().isNull());

      Q_EMIT icons.front()->activated(QSystemTrayIcon::DoubleClick);
      QTest::qWait(50);
      QVERIFY(!window.isVisible());

      Q_EMIT icons.front()->activated(round == 0 ? QSystemTrayIcon::Trigger
                                                 : QSystemTrayIcon::Context);
      QTRY_VERIFY(window.isVisible());
      QCOMPARE(window.WindowPosition(), 0);
      QCOMPARE(window.frameGeometry().topLeft(), kCentred);
      QVERIFY(icons.front()->isVisible());  // the icon stays after a restore
    }
  }

  // Behind the tray the icon's tooltip says how the job stands.
  void trayToolTipSaysTheJobIsHeld() {
    WindowConfig config = TrayConfig();
    // The job is held before its first request and then stopped: nothing
    // is sent, but no default host is named either.
    config.settings.baiduSearchHost = "127.0.0.1:9";
    config.settings.sogouSearchHost = "127.0.0.1:9";
    config.settings.yahooSearchHost = "127.0.0.1:9";
    MainWindow window(config);
    window.ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<QPlainTextEdit*>(QStringLiteral("InputEdit"))
        ->setPlainText(QStringLiteral("a.example"));
    // The job reads the box through this thread's events, so the pause
    // comes before its first page.
    window.StartJob();
    window.PauseJob();
    window.showMinimized();
    QTRY_VERIFY(!window.isVisible());
    auto* icon = window.findChild<QSystemTrayIcon*>();
    QVERIFY(icon != nullptr);
    QTRY_VERIFY2(icon->toolTip().startsWith(QStringLiteral("已暂停 0/1 - Keldwick")),
                 qPrintable(icon->toolTip()));
    window.StopJob();
    QTRY_VERIFY2(icon->toolTip().startsWith(QStringLiteral("已停止")), qPrintable(icon->toolTip()));
    QTRY_VERIFY(window.NewestJob()->HasEnded());
  }

  void clickOnTheIconRestoresTheWindow() {
    MainWindow window(TrayConfig());
    window.ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showMinimized();
    QTRY_VERIFY(!window.isVisible());
    QVERIFY(window.findChild<QSystemTrayIcon*>()->isVisible());
    // trayer's panel holds this one icon; Qt does not know where the panel
    // put it, so the click goes to the middle of the panel.
    const int clicked = QProcess::execute(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("panel=$(xdotool search --sync --limit 1 --name '^panel$') && "
                        "xdotool mousemove --window \"$panel\" 12 16 click 1")});
    QCOMPARE(clicked, 0);
    QTRY_VERIFY(window.isVisible());
    QCOMPARE(window.frameGeometry().topLeft(), kCentred);
  }
};

QTEST_MAIN(TrayTest)
#include "tray_test.moc"
