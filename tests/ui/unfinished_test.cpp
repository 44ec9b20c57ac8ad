// Unfinished addresses in the window: a job whose engine blocks fills the
// results table (links and the block), keeps the addresses it left beside
// the output, and the next window offers to put them back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "job/unfinished.h"
#include "loopback_server.h"
#include "settings/settings.h"
#include "ui/end_box.h"
#include "ui/main_window.h"
#include "ui/results_window.h"

using keldwick::EndBox;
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

// Answers "是" to the offer of the last run's addresses.
void Take(MainWindow& window) {
  window.OfferUnfinished();
  QMessageBox* offer = nullptr;
  QTRY_VERIFY((offer = window.findChild<QMessageBox*>(QStringLiteral("UnfinishedBox"))) != nullptr);
  offer->button(QMessageBox::Yes)->click();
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
      EndBox* box = nullptr;
      QTRY_VERIFY((box = window.findChild<EndBox*>()) != nullptr);
      QVERIFY(box->text().contains(QStringLiteral("拦截")));
      QCOMPARE(box->OkButton()->text(), QStringLiteral("确定"));
      // Kept as soon as the job has ended, before anyone closes anything.
      box->OkButton()->click();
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

    // Taken: the addresses are in the box, and still in the file until a
    // job has walked them: closing the window first loses nothing.
    {
      MainWindow window(BlockingEngineConfig(engine.HostAndPort(), output));
      window.show();
      auto* edit = window.findChild<QPlainTextEdit*>(QStringLiteral("InputEdit"));
      edit->setPlainText(QStringLiteral("typed.test"));
      Take(window);
      QCOMPARE(edit->toPlainText(), QStringLiteral("typed.test\nb.test\nc.test\n"));
      QCOMPARE(ReadFile(unfinished), std::string("b.test\nc.test\n"));
      window.close();
    }
    QCOMPARE(ReadFile(unfinished), std::string("b.test\nc.test\n"));
  }

  // The job that takes the addresses decides what stays: what it did not
  // finish, like any job; nothing once it has walked them all.
  void takenAddressesStayUntilAJobHasWalkedThem() {
    std::atomic<bool> blocks = true;
    LoopbackServer engine([&blocks](const RawRequest& request) {
      if (request.target == "/?q=c.test&p=1" && blocks) {
        return Reply{OkReply("<title>captcha</title>")};
      }
      return Reply{OkReply("<a href=\"http://x.net/?" + request.target.substr(4, 6) + "\">r</a>")};
    });
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("so.txt"));
    const QString unfinished = dir.filePath(QStringLiteral("keldwick-unfinished.txt"));
    std::ofstream(unfinished.toStdString(), std::ios::binary) << "b.test\nc.test\nd.test\n";

    for (const bool blocked : {true, false}) {
      blocks = blocked;
      MainWindow window(BlockingEngineConfig(engine.HostAndPort(), output));
      window.show();
      Take(window);
      window.findChild<QPushButton*>(QStringLiteral("StartButton"))->click();
      EndBox* box = nullptr;
      QTRY_VERIFY((box = window.findChild<EndBox*>()) != nullptr);
      if (blocked) {
        QTRY_COMPARE(ReadFile(unfinished), std::string("c.test\nd.test\n"));
      } else {
        QTRY_VERIFY(!std::filesystem::exists(unfinished.toStdString()));
      }
      window.close();
    }
    QCOMPARE(ReadFile(output), std::string("http://x.net/?b.test\r\n"
                                           "http://x.net/?c.test\r\n"
                                           "http://x.net/?d.test\r\n"));
  }

  // A taken address is walked only on the engines that had not finished it,
  // as the file records them; the file then goes.
  void takenAddressesAreWalkedOnlyWhereTheyWereLeft() {
    LoopbackServer engine([](const RawRequest& request) {
      return Reply{OkReply("<a href=\"http://x.net" + request.target + "?b.test\">r</a>")};
    });
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("so.txt"));
    const QString unfinished = dir.filePath(QStringLiteral("keldwick-unfinished.txt"));
    std::ofstream(unfinished.toStdString(), std::ios::binary)
        << keldwick::kUnfinishedHeader << "\nb.test\n\tfake\t{address}\n";
    WindowConfig config = BlockingEngineConfig(engine.HostAndPort(), output);
    EngineDefinition other = config.settings.engineDefinitions[0];
    other.name = "other";
    other.url = "http://" + engine.HostAndPort() + "/other?q={query}&p={page}";
    config.settings.engineDefinitions.push_back(other);
    config.settings.engines = "fake, other";
    MainWindow window(config);
    window.show();
    Take(window);
    window.findChild<QPushButton*>(QStringLiteral("StartButton"))->click();
    QTRY_VERIFY(window.findChild<EndBox*>() != nullptr);
    QTRY_VERIFY(!std::filesystem::exists(unfinished.toStdString()));
    QCOMPARE(engine.Requests().size(), std::size_t{1});
    QCOMPARE(engine.Requests()[0].target, std::string("/other?q=b.test&p=1"));
    window.close();
  }

  // `outputFile` moves the unfinished file with so.txt: it is written there
  // and offered from there at the next start, whether the setting comes from
  // keldwick.ini or from the environment.
  void unfinishedFileGoesBesideTheOutputFile_data() {
    QTest::addColumn<bool>("fromEnvironment");
    QTest::newRow("keldwick.ini") << false;
    QTest::newRow("environment") << true;
  }
  void unfinishedFileGoesBesideTheOutputFile() {
    QFETCH(bool, fromEnvironment);
    LoopbackServer engine([](const RawRequest& request) {
      if (request.target == "/?q=b.test&p=1") {
        return Reply{OkReply("<title>captcha</title>")};
      }
      return Reply{OkReply("")};
    });
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("out")));
    const QString ini = dir.filePath(QStringLiteral("keldwick.ini"));
    const QString movedOutput = dir.filePath(QStringLiteral("out/o.txt"));
    std::ofstream(ini.toStdString(), std::ios::binary)
        << (fromEnvironment ? "" : "outputFile = " + movedOutput.toStdString() + "\n")
        << "engines = fake\n"
           "[engine fake]\n"
           "url = http://"
        << engine.HostAndPort()
        << "/?q={query}&p={page}\n"
           "link = href=\"([^\"]*)\"\n"
           "next = NEXT\n"
           "block = captcha\n";
    if (fromEnvironment) {
      qputenv("KELDWICK_OUTPUT_FILE", movedOutput.toUtf8());
    }
    const auto load = [path = ini.toStdString()] {
      std::vector<std::string> problems;
      return keldwick::LoadSettings(path, problems);
    };
    WindowConfig config;
    config.settings = load();
    config.loadSettings = load;
    config.outputPath = dir.filePath(QStringLiteral("so.txt")).toStdString();
    config.openUrl = [](const QUrl&) {};
    config.trayAvailable = [] { return false; };
    const std::string besideOutput =
        dir.filePath(QStringLiteral("out/keldwick-unfinished.txt")).toStdString();
    {
      MainWindow window(config);
      window.show();
      QCOMPARE(window.UnfinishedFile(), besideOutput);
      window.findChild<QPlainTextEdit*>(QStringLiteral("InputEdit"))
          ->setPlainText(QStringLiteral("a.test\nb.test\n"));
      window.findChild<QPushButton*>(QStringLiteral("StartButton"))->click();
      QTRY_COMPARE(ReadFile(QString::fromStdString(besideOutput)), std::string("b.test\n"));
      window.close();
    }
    QVERIFY(!std::filesystem::exists(
        dir.filePath(QStringLiteral("keldwick-unfinished.txt")).toStdString()));
    MainWindow window(config);
    window.show();
    window.OfferUnfinished();
    QMessageBox* offer = nullptr;
    QTRY_VERIFY((offer = window.findChild<QMessageBox*>(QStringLiteral("UnfinishedBox"))) !=
                nullptr);
    QCOMPARE(offer->text(), QStringLiteral("继续上次未完成的 1 个网址"));
    qunsetenv("KELDWICK_OUTPUT_FILE");
  }

  // An unfinished file that is a FIFO is neither waited on at start nor
  // replaced: the progress line says why it was not read or written.
  void aFifoIsNotWaitedOnNorReplaced() {
    LoopbackServer engine([](const RawRequest& request) {
      if (request.target == "/?q=b.test&p=1") {
        return Reply{OkReply("<title>captcha</title>")};
      }
      return Reply{OkReply("")};
    });
    QTemporaryDir dir;
    const QString unfinished = dir.filePath(QStringLiteral("keldwick-unfinished.txt"));
    const std::string fifo = unfinished.toStdString();
    QCOMPARE(mkfifo(fifo.c_str(), 0600), 0);
    // Should the window wait for a writer, one comes after a while, so that
    // the test fails instead of hanging.
    std::thread rescue([&fifo] {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    });
    MainWindow window(
        BlockingEngineConfig(engine.HostAndPort(), dir.filePath(QStringLiteral("so.txt"))));
    window.show();
    QElapsedTimer timer;
    timer.start();
    window.OfferUnfinished();
    QVERIFY2(timer.elapsed() < 2000, "waited on the FIFO");
    rescue.join();
    auto* progress = window.findChild<QLabel*>(QStringLiteral("ProgressLabel"));
    QCOMPARE(progress->text(),
             QStringLiteral("上次未完成的网址没有读取：不是普通文件（管道、设备或文件夹）：") +
                 unfinished);
    QVERIFY(window.findChild<QMessageBox*>(QStringLiteral("UnfinishedBox")) == nullptr);

    window.findChild<QPlainTextEdit*>(QStringLiteral("InputEdit"))
        ->setPlainText(QStringLiteral("a.test\nb.test\n"));
    window.findChild<QPushButton*>(QStringLiteral("StartButton"))->click();
    QTRY_COMPARE(
        progress->text(),
        QStringLiteral("未完成的网址没有保存：不是普通文件（管道、设备或文件夹）：") + unfinished);
    struct stat info {};
    QVERIFY(lstat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
    window.close();
    QVERIFY(lstat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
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
