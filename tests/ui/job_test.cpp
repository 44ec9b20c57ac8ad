// Job control against a loopback fake engine: start, pause and resume with
// the suspension count, two jobs side by side, a job that runs to its end,
// and closing the window while jobs run. A program that ends at once when
// its window closes is tests/reliability/window_close_test.
#include <algorithm>
#include <atomic>

#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "fake_engines.h"
#include "loopback_server.h"
#include "temp_dir.h"
#include "ui/end_box.h"
#include "ui/main_window.h"
#include "ui/results_window.h"

using keldwick::EndBox;
using keldwick::JobControl;
using keldwick::MainWindow;
using keldwick::WindowConfig;
using keldwick::test::BaiduPage;
using keldwick::test::LoopbackServer;
using keldwick::test::OkReply;
using keldwick::test::RawRequest;
using keldwick::test::Reply;

namespace {

// Every Baidu page offers a next page while `endless`, so a job walks on
// until the test lets it finish; then every page ends its walk.
class EndlessEngine {
 public:
  EndlessEngine()
      : server_([this](const RawRequest& request) {
          const bool baidu = request.target.starts_with("/s?wd=");
          // Each page its own body: a walk ends at a page that repeats the last.
          return Reply{
              OkReply(BaiduPage({}, baidu && endless_) + "<!-- " + request.target + " -->")};
        }) {}

  std::string Host() const { return server_.HostAndPort(); }
  void Finish() { endless_ = false; }
  // Requests so far whose target contains `word`.
  std::size_t CountFor(const std::string& word) const {
    const std::vector<RawRequest> requests = server_.Requests();
    return static_cast<std::size_t>(std::count_if(
        requests.begin(), requests.end(),
        [&](const RawRequest& request) { return request.target.find(word) != std::string::npos; }));
  }

 private:
  std::atomic<bool> endless_ = true;
  LoopbackServer server_;
};

WindowConfig EngineConfig(const std::string& host, const std::string& outputPath) {
  WindowConfig config;
  config.settings.engines = "baidu, sogou, yahoo";
  config.settings.baiduSearchHost = host;
  config.settings.sogouSearchHost = host;
  config.settings.yahooSearchHost = host;
  config.outputPath = outputPath;
  config.openUrl = [](const QUrl&) {};
  config.trayAvailable = [] { return false; };
  return config;
}

QPushButton* Button(MainWindow& window, const char* name) {
  return window.findChild<QPushButton*>(QLatin1String(name));
}

void Press(MainWindow& window, const char* name) { Button(window, name)->click(); }

void SetInput(MainWindow& window, const QString& text) {
  window.findChild<QPlainTextEdit*>(QStringLiteral("InputEdit"))->setPlainText(text);
}

// Lets every job finish: releases their holds, ends the walks, closes the
// window (which answers their end messages) and waits for them to return.
bool FinishJobs(EndlessEngine& engine, std::unique_ptr<MainWindow>& window,
                const std::vector<std::shared_ptr<JobControl>>& jobs) {
  for (const auto& job : jobs) {
    while (job->SuspensionCount() > 0) {
      job->Release();
    }
  }
  engine.Finish();
  window->close();
  window.reset();
  return QTest::qWaitFor([&] {
    return std::all_of(jobs.begin(), jobs.end(), [](const auto& job) { return job->HasEnded(); });
  });
}

}  // namespace

class JobTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:

  // Closing the window stops a paused job: it makes no further request and
  // ends without waiting for a resume that cannot come.
  void closingTheWindowEndsAPausedJob() {
    EndlessEngine engine;
    auto window = std::make_unique<MainWindow>(EngineConfig(engine.Host(), output_.File("so.txt")));
    SetInput(*window, QStringLiteral("a.example"));
    Press(*window, "StartButton");
    const std::shared_ptr<JobControl> job = window->NewestJob();
    QVERIFY(job != nullptr);
    QTRY_VERIFY(engine.CountFor("wd=a.example") >= 1);
    Press(*window, "PauseButton");
    QTRY_VERIFY(job->IsWaiting());
    const std::size_t held = engine.CountFor("wd=a.example");

    window->close();
    window.reset();

    QTRY_VERIFY(job->HasEnded());
    QCOMPARE(engine.CountFor("wd=a.example"), held);
    engine.Finish();
  }

  // The suspension count as specified, and the window saying all along
  // that the job is held: its state, the buttons and the tray text.
  void pauseHoldsTheJobUntilEveryPauseIsResumed() {
    EndlessEngine engine;
    auto window = std::make_unique<MainWindow>(EngineConfig(engine.Host(), output_.File("so.txt")));
    Press(*window, "PauseButton");  // before any start: nothing to hold
    Press(*window, "ResumeButton");
    QVERIFY(window->NewestJob() == nullptr);

    SetInput(*window, QStringLiteral("a.example"));
    Press(*window, "StartButton");
    const std::shared_ptr<JobControl> job = window->NewestJob();
    QVERIFY(job != nullptr);
    QTRY_VERIFY(engine.CountFor("wd=a.example") >= 2);
    auto* state = window->findChild<QLabel*>(QStringLiteral("JobStateLabel"));
    QCOMPARE(state->text(), QStringLiteral("运行中"));
    QVERIFY(!Button(*window, "ResumeButton")->isEnabled());

    Press(*window, "PauseButton");
    Press(*window, "PauseButton");
    QCOMPARE(job->SuspensionCount(), 2);
    QCOMPARE(state->text(), QStringLiteral("已暂停（还需按 2 次继续）"));
    QVERIFY(window->TrayText().startsWith(QStringLiteral("已暂停")));
    QTRY_VERIFY(job->IsWaiting());  // a request under way finishes first
    const std::size_t held = engine.CountFor("wd=a.example");
    // The window settles on the page the job is held before: the last one
    // requested (Baidu's page n is requested as the n-th).
    auto* progress = window->findChild<QLabel*>(QStringLiteral("ProgressLabel"));
    const QString shown =
        QStringLiteral("当前分析百度数据中：a.example %1 请耐心等待几分钟，完成后数据保存在so.txt")
            .arg(held);
    QTRY_COMPARE(progress->text(), shown);
    auto* bar = window->findChild<QProgressBar*>(QStringLiteral("JobProgressBar"));
    QTRY_VERIFY(bar->text().endsWith(QStringLiteral("，百度 第 %1 页").arg(held)));
    QVERIFY(!bar->text().contains(QStringLiteral("剩余")));  // no time left while held
    QTest::qWait(100);
    QCOMPARE(engine.CountFor("wd=a.example"), held);

    Press(*window, "ResumeButton");
    QCOMPARE(job->SuspensionCount(), 1);
    QCOMPARE(state->text(), QStringLiteral("已暂停"));
    QVERIFY(Button(*window, "ResumeButton")->isEnabled());
    QTest::qWait(100);
    QVERIFY(job->IsWaiting());
    QCOMPARE(engine.CountFor("wd=a.example"), held);
    QCOMPARE(progress->text(), shown);

    Press(*window, "ResumeButton");
    QCOMPARE(job->SuspensionCount(), 0);
    QCOMPARE(state->text(), QStringLiteral("运行中"));
    QVERIFY(!Button(*window, "ResumeButton")->isEnabled());  // not below 0
    QTRY_VERIFY(engine.CountFor("wd=a.example") > held + 1);
    QTRY_VERIFY(progress->text() != shown);

    QVERIFY(FinishJobs(engine, window, {job}));
  }

  // While a job runs, 开始搜索 (a double click, Ctrl+Enter) starts no other:
  // every page is fetched once.
  void aJobRunsOnceHoweverStartIsPressed() {
    EndlessEngine engine;
    auto window = std::make_unique<MainWindow>(EngineConfig(engine.Host(), output_.File("so.txt")));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    SetInput(*window, QStringLiteral("a.example"));
    auto* input = window->findChild<QPlainTextEdit*>(QStringLiteral("InputEdit"));
    QPushButton* start = Button(*window, "StartButton");
    // A double click as the button sees it: two presses and releases.
    QTest::mouseClick(start, Qt::LeftButton);
    QTest::mouseClick(start, Qt::LeftButton);
    QTest::mouseDClick(start, Qt::LeftButton);
    const std::shared_ptr<JobControl> job = window->NewestJob();
    QVERIFY(job != nullptr);
    QVERIFY(!start->isEnabled());
    QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
    start->click();
    QCOMPARE(input->toPlainText(), QStringLiteral("a.example"));  // no line break added
    QCOMPARE(window->NewestJob(), job);
    QTRY_VERIFY(engine.CountFor("wd=a.example") >= 3);
    QCOMPARE(engine.CountFor("wd=a.example&pn=0"), std::size_t{1});
    QVERIFY(FinishJobs(engine, window, {job}));
  }

  // Ctrl+Enter in the address box starts the job, as 开始搜索 does.
  void controlEnterStartsTheJob() {
    EndlessEngine engine;
    auto window = std::make_unique<MainWindow>(EngineConfig(engine.Host(), output_.File("so.txt")));
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    SetInput(*window, QStringLiteral("a.example"));
    auto* input = window->findChild<QPlainTextEdit*>(QStringLiteral("InputEdit"));
    QCOMPARE(window->focusWidget(), input);
    QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
    const std::shared_ptr<JobControl> job = window->NewestJob();
    QVERIFY(job != nullptr);
    QTRY_VERIFY(engine.CountFor("wd=a.example") >= 1);
    QCOMPARE(input->toPlainText(), QStringLiteral("a.example"));
    QVERIFY(FinishJobs(engine, window, {job}));
  }

  // 停止 ends the job as closing the window does: no further page, the
  // addresses left in the unfinished file, and an end box that says so.
  void stopEndsTheJobAndKeepsWhatIsLeft() {
    EndlessEngine engine;
    const std::string output = output_.File("stopped.txt");
    MainWindow window(EngineConfig(engine.Host(), output));
    window.show();
    SetInput(window, QStringLiteral("a.example\nb.example\n"));
    QVERIFY(!Button(window, "StopButton")->isEnabled());
    Press(window, "StartButton");
    const std::shared_ptr<JobControl> job = window.NewestJob();
    QTRY_VERIFY(engine.CountFor("wd=a.example") >= 2);
    Press(window, "PauseButton");  // a held job stops as well
    Press(window, "StopButton");
    QVERIFY(!Button(window, "StopButton")->isEnabled());
    EndBox* box = nullptr;
    QTRY_VERIFY((box = window.findChild<EndBox*>()) != nullptr);
    const std::size_t fetched = engine.CountFor("wd=");
    const QString unfinished = QString::fromStdString(window.UnfinishedFile());
    QCOMPARE(box->text(), QStringLiteral("搜索已停止\r\n已保存 0 条链接到 %1\r\n"
                                         "2 个网址未搜索完，已记入 %2，下次启动时可继续")
                              .arg(QString::fromStdString(output), unfinished));
    QTRY_VERIFY(job->HasEnded());
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("JobStateLabel"))->text(),
             QStringLiteral("已停止"));
    QVERIFY(Button(window, "StartButton")->isEnabled());
    QFile left(unfinished);
    QVERIFY(left.open(QIODevice::ReadOnly));
    const QByteArray kept = left.readAll();
    QVERIFY(kept.contains("a.example\n"));
    QVERIFY(kept.contains("b.example\n"));
    QTest::qWait(100);
    QCOMPARE(engine.CountFor("wd="), fetched);
    box->OkButton()->click();
    engine.Finish();
  }

  void jobRunsToItsEndMessage() {
    const std::string link = "http://bbs.other.example/view?u=a.example";
    LoopbackServer engine([&](const RawRequest& request) {
      if (request.target == "/s?wd=a.example&pn=0") {
        return Reply{OkReply(BaiduPage({link, "http://www.a.example/about"}, false))};
      }
      return Reply{OkReply(BaiduPage({}, false))};
    });
    const std::string output = output_.File("end.txt");
    MainWindow window(EngineConfig(engine.HostAndPort(), output));
    window.show();
    SetInput(window, QStringLiteral("a.example\n"));
    Press(window, "StartButton");
    const std::shared_ptr<JobControl> job = window.NewestJob();
    EndBox* box = nullptr;
    QTRY_VERIFY((box = window.findChild<EndBox*>()) != nullptr);
    // The classic text, then a short line per engine.
    QCOMPARE(box->text(),
             QStringLiteral(
                 "搜索保存完成\r\n已保存 1 条链接到 %1\r\n"
                 "百度（旧版页面）（baidu）：1 个地址，1 页，找到 2 条，通过 1 条，保存 1 条\r\n"
                 "搜狗（旧版页面）（sogou）：1 个地址，1 页，找到 0 条，通过 0 条，保存 0 条\r\n"
                 "雅虎（旧版页面）（yahoo）：1 个地址，1 页，找到 0 条，通过 0 条，保存 0 条")
                 .arg(QString::fromStdString(output)));
    // The window's own status row says the same.
    QCOMPARE(window.findChild<QProgressBar*>(QStringLiteral("JobProgressBar"))->text(),
             QStringLiteral("1 / 1 个网址，已保存 1 条链接"));
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("JobStateLabel"))->text(),
             QStringLiteral("已结束"));
    // The results window's panel got the same numbers while the job ran.
    auto* tallies = window.Results()->findChild<QTableWidget*>(QStringLiteral("ResultsTallies"));
    QCOMPARE(tallies->rowCount(), 3);
    QCOMPARE(tallies->item(0, 0)->text(), QStringLiteral("百度（旧版页面）（baidu）"));
    QCOMPARE(tallies->item(0, 3)->text(), QStringLiteral("2"));  // seen
    QCOMPARE(tallies->item(0, 5)->text(), QStringLiteral("1"));  // appended
    QCOMPARE(window.Results()->findChild<QProgressBar*>(QStringLiteral("ResultsProgress"))->text(),
             QStringLiteral("1 / 1 个网址"));
    QVERIFY(!job->HasEnded());  // waits for the box
    // The progress names the file the links really go to.
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("ProgressLabel"))->text(),
             QStringLiteral(
                 "当前分析雅虎数据中：a.example 1 请耐心等待几分钟，完成后数据保存在end.txt"));
    QFile file(QString::fromStdString(output));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toStdString(), link + "\r\n");

    box->OkButton()->click();
    QTRY_VERIFY(job->HasEnded());
    Press(window, "PauseButton");  // an ended job is not held
    QCOMPARE(job->SuspensionCount(), 0);
  }

 private:
  keldwick::test::TempDir output_;
};

QTEST_MAIN(JobTest)
#include "job_test.moc"
