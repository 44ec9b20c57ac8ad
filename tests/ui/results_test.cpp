// The "结果" window: rows from job events with blocks marked, counts per
// engine, the filter, copying, and which links and files it opens.
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include "ui/results_window.h"

using keldwick::EngineTally;
using keldwick::JobEvent;
using keldwick::ResultsModel;
using keldwick::ResultsWindow;

namespace {

JobEvent Link(const char* engine, const char* address, int page, const char* link) {
  JobEvent event;
  // Link builds a plain link row with this fixed time so that RowText can be compared as exact
  // text; kind keeps JobEvent's default, which Block and Unread override.
  event.unixTime = 1797472800;  // 2026-12-17T02:00:00Z
  event.engine = engine;
  event.address = address;
  event.page = page;
  event.link = link;
  return event;
}

JobEvent Block(const char* engine, const char* address, int page) {
  // Block keeps Link's time, engine, address and page, so a block row differs from a link row only
  // in its kind and its captcha link.
  JobEvent event = Link(engine, address, page, "https://wappass.example/captcha");
  event.kind = JobEvent::Kind::kBlock;
  return event;
}

// Progress fills only the three fields ShowTallies reads for the bar: addresses done, addresses
// total and seconds left.
keldwick::JobProgress Progress(int done, int total, double secondsLeft) {
  keldwick::JobProgress progress;
  progress.addressesDone = done;
  progress.addressesTotal = total;
  progress.secondsLeft = secondsLeft;
  return progress;
}

JobEvent Unread(const char* engine, const char* address, int page) {
  // Unread keeps the result-page URL as its link, and OpenRow falls back to that URL when no saved
  // page is set.
  JobEvent event = Link(engine, address, page, "https://www.baidu.com/s?wd=c.com&pn=0");
  event.kind = JobEvent::Kind::kUnread;
  return event;
}

}  // namespace

class ResultsTest : public QObject {
  Q_OBJECT

 private slots:
  void RowsCountsAndBlocks() {
    ResultsWindow window("/tmp/out/so.txt", [](const QUrl&) {});
    int insertions = 0;
    // This counts rowsInserted signals so the test can check how Append batches its inserts.
    connect(&window.Model(), &QAbstractItemModel::rowsInserted, this, [&] { ++insertions; });
    JobEvent titled = Link("baidu", "a.com", 2, "http://y.cn/?u=a.com");
    titled.title = "论坛 a.com";
    window.Append({Link("baidu", "a.com", 1, "http://x.cn/a.com/1"), titled});
    // Rows now run 0 a.com p1, 1 titled a.com p2, 2 block b.com, 3 sogou b.com, 4 unread c.com.
    window.Append({Block("baidu", "b.com", 3), Link("sogou", "b.com", 1, "http://z.cn/b.com"),
                   Unread("baidu", "c.com", 1)});
    window.Append({});
    QCOMPARE(insertions, 2);  // one insertion per batch, none for an empty one
    const ResultsModel& model = window.Model();
    // The batches add 2 + 3 + 0 rows, giving 5.
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(model.index(1, ResultsModel::kLink).data().toString(),
             QStringLiteral("http://y.cn/?u=a.com"));
    QCOMPARE(model.index(1, ResultsModel::kPage).data().toString(), QStringLiteral("2"));
    QCOMPARE(model.index(1, ResultsModel::kTitle).data().toString(), QStringLiteral("论坛 a.com"));
    QCOMPARE(model.headerData(ResultsModel::kTitle, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("标题"));
    QCOMPARE(model.index(2, ResultsModel::kEngine).data().toString(), QStringLiteral("baidu 拦截"));
    // A block row gets a background colour; a plain link row such as row 1 has none.
    QVERIFY(model.index(2, ResultsModel::kLink).data(Qt::BackgroundRole).isValid());
    QVERIFY(!model.index(1, ResultsModel::kLink).data(Qt::BackgroundRole).isValid());
    // A page not read has a row of its own, in a colour of its own.
    QCOMPARE(model.index(4, ResultsModel::kEngine).data().toString(), QStringLiteral("baidu 格式"));
    const QVariant unread = model.index(4, ResultsModel::kLink).data(Qt::BackgroundRole);
    QVERIFY(unread.isValid());
    QVERIFY(unread != model.index(2, ResultsModel::kLink).data(Qt::BackgroundRole));
    // Baidu has four rows, but only its two link rows count toward 2; the block and the unread
    // page are given in their own brackets, and sogou has one link.
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("ResultsCounts"))->text(),
             QStringLiteral("baidu 2 (拦截 1) (格式 1)   sogou 1"));
    // RowText joins time, engine, address, page, link and title with tabs, so a row with no title
    // ends in a tab.
    QCOMPARE(model.RowText(0),
             QStringLiteral("2026-12-17T02:00:00Z\tbaidu\ta.com\t1\thttp://x.cn/a.com/1\t"));
    QCOMPARE(model.RowText(1), QStringLiteral("2026-12-17T02:00:00Z\tbaidu\ta.com\t2\thttp://"
                                              "y.cn/?u=a.com\t论坛 a.com"));

    // Through a pool of proxies, a link's row names the entry of its page.
    JobEvent pooled = Link("baidu", "d.com", 1, "http://w.cn/d.com");
    pooled.entry = "proxy-2";
    window.Append({pooled});
    // This is row 5, because five rows came before it; the entry name is shown after the engine.
    QCOMPARE(model.index(5, ResultsModel::kEngine).data().toString(),
             QStringLiteral("baidu 经 proxy-2"));
  }

  // The panel adds up the jobs of this run per engine, kept current as each
  // job reports; the bar counts every job's addresses.
  void TalliesPanelAndProgress() {
    ResultsWindow window("so.txt", [](const QUrl&) {});
    auto* table = window.findChild<QTableWidget*>(QStringLiteral("ResultsTallies"));
    auto* bar = window.findChild<QProgressBar*>(QStringLiteral("ResultsProgress"));
    QCOMPARE(table->rowCount(), 0);
    // Column 3 holds the links found, and the index checks below rely on this column order.
    QCOMPARE(table->horizontalHeaderItem(3)->text(), QStringLiteral("找到"));

    EngineTally baidu;
    baidu.name = "baidu";
    baidu.caption = "百度";
    baidu.addresses = 1;
    baidu.pages = 3;
    baidu.linksSeen = 30;
    baidu.linksPassed = 4;
    baidu.linksAppended = 4;
    baidu.failures = {{"请求超时", 1}};
    // Sogou copies baidu's counts, then drops the failure, adds one block and one pool entry, so
    // that each column below has a case.
    EngineTally sogou = baidu;
    sogou.name = "sogou";
    sogou.caption = "搜狗";
    sogou.failures = {};
    sogou.blocks = 1;
    sogou.entries = {{"proxy-2", "http://u:***@h:1", 5, 4, 1, 0, 30, ""}};
    window.ShowTallies(1, {baidu}, Progress(0, 4, 200));
    QCOMPARE(table->rowCount(), 1);
    // With job 1 alone the bar reads 0 of 4 addresses, and 200 s is shown as 3 分 20 秒.
    QCOMPARE(bar->text(), QStringLiteral("0 / 4 个网址，剩余约 3 分 20 秒"));

    window.ShowTallies(2, {sogou, baidu}, Progress(1, 2, 30));
    // Job 1 reports again, and its new tally replaces its old one instead of adding to it;
    // otherwise baidu's pages would come to 9, not 6.
    window.ShowTallies(1, {baidu, sogou}, Progress(1, 4, 150));  // replaces job 1's
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("百度（baidu）"));
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("6"));  // pages of both jobs
    // Each job's baidu has one 请求超时 failure, so the column shows 2 and the tooltip totals that
    // reason across both jobs.
    QCOMPARE(table->item(0, 8)->text(), QStringLiteral("2"));  // failed
    QCOMPARE(table->item(0, 8)->toolTip(), QStringLiteral("请求超时 2"));
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("搜狗（sogou）"));
    // Sogou has one block in each job, giving 2.
    QCOMPARE(table->item(1, 10)->text(), QStringLiteral("2"));  // blocks
    // Through a pool, each entry of each job.
    QCOMPARE(table->item(1, 0)->toolTip(),
             QStringLiteral("via proxy-2 (http://u:***@h:1): requests 5, pages 4, blocks 1, "
                            "failures 0, benched 30 s\n"
                            "via proxy-2 (http://u:***@h:1): requests 5, pages 4, blocks 1, "
                            "failures 0, benched 30 s"));
    // Baidu has no pool entries, so its name cell has no tooltip.
    QCOMPARE(table->item(0, 0)->toolTip(), QString());
    // Done is 1 + 1 and total is 4 + 2 over both jobs' latest reports.
    QCOMPARE(bar->value(), 2);
    QCOMPARE(bar->maximum(), 6);
    QCOMPARE(bar->text(), QStringLiteral("2 / 6 个网址，剩余约 2 分 30 秒"));

    window.ShowTallies(1, {baidu, sogou}, Progress(4, 4, 0));
    window.ShowTallies(2, {sogou, baidu}, Progress(2, 2, 0));
    // Once both jobs report every address done with 0 s left, the time-left part is left out.
    QCOMPARE(bar->text(), QStringLiteral("6 / 6 个网址"));
  }

  void TimeLeftAsRead() {
    const struct {
      double seconds;
      const char* text;
    } cases[] = {{0, "约 0 秒"},           {44.6, "约 45 秒"},       {59.4, "约 59 秒"},
                 {60, "约 1 分 0 秒"},     {200, "约 3 分 20 秒"},   {3599, "约 59 分 59 秒"},
                 {3600, "约 1 小时 0 分"}, {7530, "约 2 小时 5 分"}, {-5, "约 0 秒"}};
    for (const auto& c : cases) {
      QCOMPARE(keldwick::TimeLeftText(c.seconds), QString::fromUtf8(c.text));
    }
  }

  void FilterAndCopy() {
    ResultsWindow window("so.txt", [](const QUrl&) {});
    window.Append({Link("baidu", "a.com", 1, "http://x.cn/a.com/1"),
                   Link("sogou", "b.com", 1, "http://y.cn/B.COM"),
                   Link("sogou", "a.com", 2, "http://z.cn/a.com/2")});
    window.SetFilter(QStringLiteral("b.com"));
    // Only row 1 matches: its address is b.com and its link is B.COM.
    QCOMPARE(window.VisibleRows(), 1);  // any column, any case
    window.SetFilter(QStringLiteral("sogou"));
    QCOMPARE(window.VisibleRows(), 2);
    // Rows arriving while a filter is set are filtered too.
    window.Append({Link("baidu", "c.com", 1, "http://c.cn/c.com"),
                   Link("sogou", "c.com", 1, "http://d.cn/c.com")});
    // The two sogou rows from before plus the new sogou c.com row give 3.
    QCOMPARE(window.VisibleRows(), 3);

    auto* table = window.findChild<QTableView*>(QStringLiteral("ResultsTable"));
    // The view's rows are the filtered ones, model rows 1, 2 and 4, so view row 2 is model row 4
    // and view row 0 is model row 1.
    table->selectionModel()->select(table->model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString copied = window.CopySelection();
    // The copy follows model order (row 1, then row 4), not the order of selection, and ends each
    // row with a newline.
    QCOMPARE(copied, window.Model().RowText(1) + QLatin1Char('\n') + window.Model().RowText(4) +
                         QLatin1Char('\n'));
    QCOMPARE(QApplication::clipboard()->text(), copied);
    window.SetFilter(QString());
    // Clearing the filter shows all five rows again.
    QCOMPARE(window.VisibleRows(), 5);
  }

  // Only http(s) links are opened; file paths, other schemes and commands
  // that a result page could carry open nothing.
  void OpensOnlyWebAddresses() {
    QList<QUrl> opened;
    ResultsWindow window("/data/k/so.txt", [&](const QUrl& url) { opened << url; });
    window.Append({Link("b", "a", 1, "http://x.cn/a"), Link("b", "a", 1, "file:///etc/passwd"),
                   Link("b", "a", 1, "javascript:alert(1)"), Link("b", "a", 1, "/bin/sh -c x"),
                   Link("b", "a", 1, " HTTPS://y.cn/a "), Link("b", "a", 1, "https://")});
    const bool expected[] = {true, false, false, false, true, false};
    for (int row = 0; row < 6; ++row) {
      QCOMPARE(window.OpenRow(row), expected[row]);
    }
    // Each opened URL is the trimmed link, and only the two accepted rows reach the callback.
    QCOMPARE(opened, (QList<QUrl>{QUrl(QStringLiteral("http://x.cn/a")),
                                  QUrl(QStringLiteral("HTTPS://y.cn/a"))}));
    // A row past the end opens nothing and returns false.
    QVERIFY(!window.OpenRow(99));

    // A page that could not be read opens the folder it was kept in.
    JobEvent unread = Unread("b", "a", 1);
    unread.savedPage = "/data/k/keldwick-unread-pages/b-a-1.html";
    // These become rows 6 and 7; only row 6 has a saved page.
    window.Append({unread, Unread("b", "a", 2)});
    opened.clear();
    QVERIFY(window.OpenRow(6));
    QCOMPARE(opened,
             (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/data/k/keldwick-unread-pages"))}));
    QVERIFY(window.OpenRow(7));  // not kept: its URL opens

    opened.clear();
    // Both of these come from the output path given to the constructor: the file itself, then its
    // folder.
    window.OpenOutputFile();
    window.OpenOutputFolder();
    QCOMPARE(opened, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/data/k/so.txt")),
                                  QUrl::fromLocalFile(QStringLiteral("/data/k"))}));
  }
};

QTEST_MAIN(ResultsTest)
#include "results_test.moc"
