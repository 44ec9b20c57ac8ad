// Unfinished addresses in the window: a job whose engine blocks fills the
// results table (links and the block), keeps the addresses it left beside
// the output, and the next window offers to put them back.
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "loopback_server.h"
#include "ui/main_window.h"
#include "ui/results_window.h"

using keldwick::EngineDefinition;
using keldwick::MainWindow;
using keldwick::ResultsModel;
using keldwick::WindowConfig;
using keldwick::test::LoopbackServer;
using keldwick::test::OkReply;
using keldwick::test::RawRequest;
using keldwick::test::Reply;

namespace {

std::string ReadFile(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One engine at `host` that answers a.test with a link and blocks at b.test.
WindowConfig BlockingEngineConfig(const std::string& host, const QString& outputPath) {
  EngineDefinition engine;
  engine.name = "fake";
  engine.caption = "假引擎";
  engine.url = "http://" + host + "/?q={query}&p={page}";
  engine.link = "href=\"([^\"]*)\"";
  engine.next = "NEXT";
  engine.block = "captcha";
  WindowConfig config;
  config.settings.engineDefinitions = {engine};
  config.settings.engines = "fake";
  config.outputPath = outputPath.toStdString();
  config.openUrl = [](const QUrl&) {};
  config.trayAvailable = [] { return false; };
  return config;
}

}  // namespace

class UnfinishedTest : public QObject {
  Q_OBJECT

 private slots:
  void blockedJobLeavesItsAddressesForTheNextStart() {
    LoopbackServer engine([](const RawRequest& request) {
      if (request.target == "/?q=a.test&p=1") {
        return Reply{OkReply("<a href=\"http://x.net/?a.test\">r</a>")};
      }
      if (request.target == "/?q=b.test&p=1") {
        return Reply{OkReply("<title>captcha</title>")};
      }
      return Reply{OkReply("")};
    });
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("so.txt"));
    const QString unfinished = dir.filePath(QStringLiteral("keldwick-unfinished.txt"));
    {
      MainWindow window(BlockingEngineConfig(engine.HostAndPort(), output));
      window.show();
      window.findChild<QPlainTextEdit*>(QStringLiteral("InputEdit"))
          ->setPlainText(QStringLiteral("a.test\nb.test\nc.test\n"));
      window.findChild<QPushButton*>(QStringLiteral("StartButton"))->click();
      QMessageBox* box = nullptr;
      QTRY_VERIFY((box = window.findChild<QMessageBox*>()) != nullptr);
      QVERIFY(box->text().contains(QStringLiteral("拦截")));
      // Kept as soon as the job has ended, before anyone closes anything.
      box->button(QMessageBox::Ok)->click();
      QTRY_COMPARE(ReadFile(unfinished), std::string("b.test\nc.test\n"));
      QCOMPARE(ReadFile(output), std::string("http://x.net/?a.test\r\n"));

      // The results table has the link and the block, marked.
      window.findChild<QPushButton*>(QStringLiteral("ResultsButton"))->click();
      QVERIFY(window.Results()->isVisible());
      const ResultsModel& model = window.Results()->Model();
      QTRY_COMPARE(model.rowCount(), 2);
      QCOMPARE(model.index(0, ResultsModel::kLink).data().toString(),
               QStringLiteral("http://x.net/?a.test"));
      QCOMPARE(model.index(0, ResultsModel::kAddress).data().toString(), QStringLiteral("a.test"));
      QCOMPARE(model.index(1, ResultsModel::kEngine).data().toString(),
               QStringLiteral("fake 拦截"));
      QCOMPARE(model.index(1, ResultsModel::kAddress).data().toString(), QStringLiteral("b.test"));
      QVERIFY(window.Results()->OpenRow(0));
      // A block row names the page that showed it, which the user may open.
      QVERIFY(model.index(1, ResultsModel::kLink)
                  .data()
                  .toString()
                  .contains(QStringLiteral("/?q=b.test&p=1")));
      window.close();
    }
    // Closing with no job running keeps the list as it is.
    QCOMPARE(ReadFile(unfinished), std::string("b.test\nc.test\n"));

    // Declined: the list stays for another time.
    {
      MainWindow window(BlockingEngineConfig(engine.HostAndPort(), output));
      window.show();
      window.OfferUnfinished();
      QMessageBox* offer = nullptr;
      QTRY_VERIFY((offer = window.findChild<QMessageBox*>(QStringLiteral("UnfinishedBox"))) !=
                  nullptr);
      QCOMPARE(offer->text(), QStringLiteral("继续上次未完成的 2 个网址"));
      QVERIFY(!offer->isModal());
      offer->button(QMessageBox::No)->click();
      window.close();
    }
    QCOMPARE(ReadFile(unfinished), std::string("b.test\nc.test\n"));

    // Taken: the addresses are in the box, and the file is gone.
    MainWindow window(BlockingEngineConfig(engine.HostAndPort(), output));
    window.show();
    auto* edit = window.findChild<QPlainTextEdit*>(QStringLiteral("InputEdit"));
    edit->setPlainText(QStringLiteral("typed.test"));
    window.OfferUnfinished();
    QMessageBox* offer = nullptr;
    QTRY_VERIFY((offer = window.findChild<QMessageBox*>(QStringLiteral("UnfinishedBox"))) !=
                nullptr);
    offer->button(QMessageBox::Yes)->click();
    QCOMPARE(edit->toPlainText(), QStringLiteral("typed.test\nb.test\nc.test\n"));
    QVERIFY(!std::filesystem::exists(unfinished.toStdString()));
  }

  void nothingToOfferWithoutAFile() {
    QTemporaryDir dir;
    MainWindow window(BlockingEngineConfig("127.0.0.1:9", dir.filePath(QStringLiteral("so.txt"))));
    window.show();
    window.OfferUnfinished();
    QTest::qWait(20);
    QVERIFY(window.findChild<QMessageBox*>(QStringLiteral("UnfinishedBox")) == nullptr);
  }
};

QTEST_MAIN(UnfinishedTest)
#include "unfinished_test.moc"
