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
#include "ui/main_window.h"
#include "ui/results_window.h"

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

void Press(MainWindow& window, const char* name) {
  window.findChild<QPushButton*>(QLatin1String(name))->click();
}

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

    Press(*window, "PauseButton");
    Press(*window, "PauseButton");
    QCOMPARE(job->SuspensionCount(), 2);
    QTRY_VERIFY(job->IsWaiting());  // a request under way finishes first
    const std::size_t held = engine.CountFor("wd=a.example");
    auto* progress = window->findChild<QLabel*>(QStringLiteral("ProgressLabel"));
    const QString shown = progress->text();
    QTest::qWait(100);
    QCOMPARE(engine.CountFor("wd=a.example"), held);

    Press(*window, "ResumeButton");
    QCOMPARE(job->SuspensionCount(), 1);
    QTest::qWait(100);
    QVERIFY(job->IsWaiting());
    QCOMPARE(engine.CountFor("wd=a.example"), held);
    QCOMPARE(progress->text(), shown);

    Press(*window, "ResumeButton");
    QCOMPARE(job->SuspensionCount(), 0);
    QTRY_VERIFY(engine.CountFor("wd=a.example") > held + 1);
    QTRY_VERIFY(progress->text() != shown);
    Press(*window, "ResumeButton");  // not below 0
    QCOMPARE(job->SuspensionCount(), 0);

    QVERIFY(FinishJobs(engine, window, {job}));
  }

  void pauseHoldsOnlyTheNewerOfTwoJobs() {
    EndlessEngine engine;
    auto window = std::make_unique<MainWindow>(EngineConfig(engine.Host(), output_.File("so.txt")));
    SetInput(*window, QStringLiteral("first.example"));
    Press(*window, "StartButton");
    const std::shared_ptr<JobControl> first = window->NewestJob();
    QTRY_VERIFY(engine.CountFor("wd=first.example") >= 1);  // it has read the box
    SetInput(*window, QStringLiteral("second.example"));
    Press(*window, "StartButton");
    const std::shared_ptr<JobControl> second = window->NewestJob();
    QVERIFY(second != first);
    QTRY_VERIFY(engine.CountFor("wd=second.example") >= 1);

    Press(*window, "PauseButton");
    QTRY_VERIFY(second->IsWaiting());
    QCOMPARE(first->SuspensionCount(), 0);
    const std::size_t secondHeld = engine.CountFor("wd=second.example");
    const std::size_t firstSoFar = engine.CountFor("wd=first.example");
    QTRY_VERIFY(engine.CountFor("wd=first.example") > firstSoFar + 2);  // runs on
    QCOMPARE(engine.CountFor("wd=second.example"), secondHeld);

    QVERIFY(FinishJobs(engine, window, {first, second}));
  }

  void pausedJobStaysHeldWhenReplaced() {
    EndlessEngine engine;
    auto window = std::make_unique<MainWindow>(EngineConfig(engine.Host(), output_.File("so.txt")));
    SetInput(*window, QStringLiteral("old.example"));
    Press(*window, "StartButton");
    const std::shared_ptr<JobControl> old = window->NewestJob();
    Press(*window, "PauseButton");
    QTRY_VERIFY(old->IsWaiting());
    SetInput(*window, QStringLiteral("new.example"));
    Press(*window, "StartButton");
    QTRY_VERIFY(engine.CountFor("wd=new.example") >= 1);
    Press(*window, "ResumeButton");  // reaches the new job only
    QCOMPARE(old->SuspensionCount(), 1);
    QVERIFY(old->IsWaiting());
    const std::size_t oldHeld = engine.CountFor("wd=old.example");
    QTRY_VERIFY(engine.CountFor("wd=new.example") >= 3);
    QCOMPARE(engine.CountFor("wd=old.example"), oldHeld);

    QVERIFY(FinishJobs(engine, window, {old, window->NewestJob()}));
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
    QMessageBox* box = nullptr;
    QTRY_VERIFY((box = window.findChild<QMessageBox*>()) != nullptr);
    // The classic text, then a short line per engine.
    QCOMPARE(box->text(),
             QStringLiteral(
                 "搜索保存完成\r\n"
                 "百度（旧版页面）（baidu）：1 个地址，1 页，找到 2 条，通过 1 条，保存 1 条\r\n"
                 "搜狗（旧版页面）（sogou）：1 个地址，1 页，找到 0 条，通过 0 条，保存 0 条\r\n"
                 "雅虎（旧版页面）（yahoo）：1 个地址，1 页，找到 0 条，通过 0 条，保存 0 条"));
    // The results window's panel got the same numbers while the job ran.
    auto* tallies = window.Results()->findChild<QTableWidget*>(QStringLiteral("ResultsTallies"));
    QCOMPARE(tallies->rowCount(), 3);
    QCOMPARE(tallies->item(0, 0)->text(), QStringLiteral("百度（旧版页面）（baidu）"));
    QCOMPARE(tallies->item(0, 3)->text(), QStringLiteral("2"));  // seen
    QCOMPARE(tallies->item(0, 5)->text(), QStringLiteral("1"));  // appended
    QCOMPARE(window.Results()->findChild<QProgressBar*>(QStringLiteral("ResultsProgress"))->text(),
             QStringLiteral("1 / 1 个网址"));
    QVERIFY(!job->HasEnded());  // waits for the box
    QCOMPARE(
        window.findChild<QLabel*>(QStringLiteral("ProgressLabel"))->text(),
        QStringLiteral("当前分析雅虎数据中：a.example 1 请耐心等待几分钟，完成后数据保存在so.txt"));
    QFile file(QString::fromStdString(output));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toStdString(), link + "\r\n");

    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(job->HasEnded());
    Press(window, "PauseButton");  // an ended job is not held
    QCOMPARE(job->SuspensionCount(), 0);
  }

 private:
  keldwick::test::TempDir output_;
};

QTEST_MAIN(JobTest)
#include "job_test.moc"
