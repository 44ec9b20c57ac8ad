// The "结果" window: rows from job events with blocks marked, counts per
// engine, the filter, copying, and which links and files it opens.
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>
#include <QTest>

#include "ui/results_window.h"

using keldwick::JobEvent;
using keldwick::ResultsModel;
using keldwick::ResultsWindow;

namespace {

JobEvent Link(const char* engine, const char* address, int page, const char* link) {
  JobEvent event;
  event.unixTime = 1797472800;  // 2026-12-17T02:00:00Z
  event.engine = engine;
  event.address = address;
  event.page = page;
  event.link = link;
  return event;
}

JobEvent Block(const char* engine, const char* address, int page) {
  JobEvent event = Link(engine, address, page, "https://wappass.example/captcha");
  event.kind = JobEvent::Kind::kBlock;
  return event;
}

}  // namespace

class ResultsTest : public QObject {
  Q_OBJECT

 private slots:
  void RowsCountsAndBlocks() {
    ResultsWindow window("/tmp/out/so.txt", [](const QUrl&) {});
    int insertions = 0;
    connect(&window.Model(), &QAbstractItemModel::rowsInserted, this, [&] { ++insertions; });
    window.Append({Link("baidu", "a.com", 1, "http://x.cn/a.com/1"),
                   Link("baidu", "a.com", 2, "http://y.cn/?u=a.com")});
    window.Append({Block("baidu", "b.com", 3), Link("sogou", "b.com", 1, "http://z.cn/b.com")});
    window.Append({});
    QCOMPARE(insertions, 2);  // one insertion per batch, none for an empty one
    const ResultsModel& model = window.Model();
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.index(1, ResultsModel::kLink).data().toString(),
             QStringLiteral("http://y.cn/?u=a.com"));
    QCOMPARE(model.index(1, ResultsModel::kPage).data().toString(), QStringLiteral("2"));
    QCOMPARE(model.index(2, ResultsModel::kEngine).data().toString(), QStringLiteral("baidu 拦截"));
    QVERIFY(model.index(2, ResultsModel::kLink).data(Qt::BackgroundRole).isValid());
    QVERIFY(!model.index(1, ResultsModel::kLink).data(Qt::BackgroundRole).isValid());
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("ResultsCounts"))->text(),
             QStringLiteral("baidu 2 (拦截 1)   sogou 1"));
    QCOMPARE(model.RowText(0),
             QStringLiteral("2026-12-17T02:00:00Z\tbaidu\ta.com\t1\thttp://x.cn/a.com/1"));
  }

  void FilterAndCopy() {
    ResultsWindow window("so.txt", [](const QUrl&) {});
    window.Append({Link("baidu", "a.com", 1, "http://x.cn/a.com/1"),
                   Link("sogou", "b.com", 1, "http://y.cn/B.COM"),
                   Link("sogou", "a.com", 2, "http://z.cn/a.com/2")});
    window.SetFilter(QStringLiteral("b.com"));
    QCOMPARE(window.VisibleRows(), 1);  // any column, any case
    window.SetFilter(QStringLiteral("sogou"));
    QCOMPARE(window.VisibleRows(), 2);
    // Rows arriving while a filter is set are filtered too.
    window.Append({Link("baidu", "c.com", 1, "http://c.cn/c.com"),
                   Link("sogou", "c.com", 1, "http://d.cn/c.com")});
    QCOMPARE(window.VisibleRows(), 3);

    auto* table = window.findChild<QTableView*>(QStringLiteral("ResultsTable"));
    table->selectionModel()->select(table->model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString copied = window.CopySelection();
    QCOMPARE(copied, window.Model().RowText(1) + QLatin1Char('\n') + window.Model().RowText(4) +
                         QLatin1Char('\n'));
    QCOMPARE(QApplication::clipboard()->text(), copied);
    window.SetFilter(QString());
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
    QCOMPARE(opened, (QList<QUrl>{QUrl(QStringLiteral("http://x.cn/a")),
                                  QUrl(QStringLiteral("HTTPS://y.cn/a"))}));
    QVERIFY(!window.OpenRow(99));

    opened.clear();
    window.OpenOutputFile();
    window.OpenOutputFolder();
    QCOMPARE(opened, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/data/k/so.txt")),
                                  QUrl::fromLocalFile(QStringLiteral("/data/k"))}));
  }
};

QTEST_MAIN(ResultsTest)
#include "results_test.moc"
