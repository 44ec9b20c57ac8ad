// The "设置" dialog: every known engine listed, the file edited in place with
// its foreign lines and sections kept, bad values shown at their field, and
// the next job started with what the file says then.
#include <sys/stat.h>

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include "fake_engines.h"
#include "loopback_server.h"
#include "settings/settings.h"
#include "ui/end_box.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

using keldwick::FileProblem;
using keldwick::ProxyProblem;
using keldwick::SettingsDialog;

namespace {

std::string ReadFile(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const QString& path, const std::string& bytes) {
  std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

// A file as a user leaves it: comments, an unknown line, CR LF, an override
// of a built-in engine and an engine of its own.
const std::string kIni =
    "# my settings\r\n"
    "contactNumber = 400-1\r\n"
    "someday = maybe\r\n"
    "engines = baidu, sogou, yahoo\r\n"
    "\r\n"
    "[engine baidu]\r\n"
    "# keep this\r\n"
    "max-pages = 3\r\n"
    "\r\n"
    "[engine mine]\r\n"
    "caption = 我的\r\n"
    "url = http://mine.test/?q={query}&p={page}\r\n"
    "link = href=\"([^\"]*)\"\r\n"
    "next = NEXT\r\n";

// A Baidu engine whose every page offers a next one: a job walks on until
// it is stopped.
struct EndlessEngine {
  // Each page its own body: a walk ends at a page that repeats the last.
  keldwick::test::LoopbackServer server{[](const keldwick::test::RawRequest& request) {
    return keldwick::test::Reply{keldwick::test::OkReply(keldwick::test::BaiduPage({}, true) +
                                                         "<!-- " + request.target + " -->")};
  }};
  std::string Host() const { return server.HostAndPort(); }
  std::size_t Requests() const { return server.Requests().size(); }
};

QStringList Names(const QListWidget& list, bool checkedOnly) {
  QStringList names;
  for (int row = 0; row < list.count(); ++row) {
    if (!checkedOnly || list.item(row)->checkState() == Qt::Checked) {
      names << list.item(row)->data(Qt::UserRole).toString();
    }
  }
  return names;
}

}  // namespace

class SettingsTest : public QObject {
  Q_OBJECT

 private slots:
  // A settings file without an engines line runs today's engines.
  void noEnginesLineChecksTodaysEngines() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("keldwick.ini"));
    WriteFile(ini, "contactNumber = 400-1\r\n");
    // A definition in a file of its own is listed with that file.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("engines.d")));
    WriteFile(dir.filePath(QStringLiteral("engines.d/so360.ini")),
              "[engine so360]\r\ncaption = 三六零\r\n");
    SettingsDialog dialog(ini.toStdString());
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("EngineList"));
    QCOMPARE(Names(*list, true),
             (QStringList{"baidu-current", "sogou-current", "so360", "bing-cn"}));
    QCOMPARE(list->item(2)->text(), QStringLiteral("so360  三六零  —  engines.d/so360.ini:1"));
  }

  void roundTripKeepsForeignLines() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("keldwick.ini"));
    WriteFile(ini, kIni);
    SettingsDialog dialog(ini.toStdString());
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("EngineList"));
    QCOMPARE(Names(*list, true), (QStringList{"baidu", "sogou", "yahoo"}));
    QCOMPARE(Names(*list, false), (QStringList{"baidu", "sogou", "yahoo", "baidu-current",
                                               "sogou-current", "so360", "bing-cn", "mine"}));
    // The classic engines are told apart from today's of the same caption.
    // Each says where its definition comes from.
    QCOMPARE(list->item(0)->text(), QStringLiteral("baidu  百度（旧版页面）  —  keldwick.ini:6"));
    QCOMPARE(list->item(3)->text(), QStringLiteral("baidu-current  百度  —  内置"));
    QCOMPARE(list->item(7)->text(), QStringLiteral("mine  我的  —  keldwick.ini:10"));

    // Nothing changed: nothing written.
    QVERIFY(dialog.Save());
    QCOMPARE(ReadFile(ini), kIni);

    // Sogou off, mine on and moved up to second place, a proxy.
    list->item(1)->setCheckState(Qt::Unchecked);
    list->item(7)->setCheckState(Qt::Checked);
    list->setCurrentRow(7);
    auto* up = dialog.findChild<QPushButton*>(QStringLiteral("EngineUp"));
    for (int i = 0; i < 6; ++i) {
      up->click();
    }
    dialog.findChild<QLineEdit*>(QStringLiteral("ProxyEdit"))
        ->setText(QStringLiteral("socks5h://127.0.0.1:1080"));
    const QString csv = dir.filePath(QStringLiteral("rows.csv"));
    dialog.findChild<QLineEdit*>(QStringLiteral("CsvFileEdit"))->setText(csv);
    auto* parallel = dialog.findChild<QCheckBox*>(QStringLiteral("ParallelEnginesBox"));
    QVERIFY(!parallel->isChecked());
    parallel->setChecked(true);
    auto* skipKnown = dialog.findChild<QCheckBox*>(QStringLiteral("SkipKnownBox"));
    QVERIFY(!skipKnown->isChecked());
    skipKnown->setChecked(true);
    auto* queries = dialog.findChild<QPlainTextEdit*>(QStringLiteral("QueriesEdit"));
    QCOMPARE(queries->toPlainText(), QString());
    queries->setPlainText(QStringLiteral("\"{address}\"\n\n {address} 留言板 \n"));
    QVERIFY(dialog.Save());
    const std::string expected =
        "# my settings\r\n"
        "contactNumber = 400-1\r\n"
        "someday = maybe\r\n"
        "engines = baidu, mine, yahoo\r\n"
        "proxy = socks5h://127.0.0.1:1080\r\n"
        "csvFile = " +
        csv.toStdString() +
        "\r\nqueries = \"{address}\" | {address} 留言板\r\nparallelEngines = true\r\nskipKnown = "
        "true\r\n" +
        kIni.substr(kIni.find("\r\n[engine baidu]"));
    QCOMPARE(ReadFile(ini), expected);

    // The loader reads what was written, in the chosen order.
    keldwick::Settings settings;
    std::vector<std::string> problems;
    keldwick::ApplyIniText(settings, ReadFile(ini), "keldwick.ini", problems);
    QCOMPARE(settings.engines, std::string("baidu, mine, yahoo"));
    QCOMPARE(settings.proxy, std::string("socks5h://127.0.0.1:1080"));
    QVERIFY(settings.parallelEngines);
    QVERIFY(settings.skipKnown);
    QCOMPARE(settings.queries.size(), std::size_t{2});
    QCOMPARE(settings.queries[1], std::string("{address} 留言板"));

    // A second dialog shows what the file says now.
    SettingsDialog again(ini.toStdString());
    QCOMPARE(Names(*again.findChild<QListWidget*>(QStringLiteral("EngineList")), true),
             (QStringList{"baidu", "mine", "yahoo"}));
    QCOMPARE(again.findChild<QLineEdit*>(QStringLiteral("CsvFileEdit"))->text(), csv);
    QVERIFY(again.findChild<QCheckBox*>(QStringLiteral("ParallelEnginesBox"))->isChecked());
    QVERIFY(again.findChild<QCheckBox*>(QStringLiteral("SkipKnownBox"))->isChecked());
    QCOMPARE(again.findChild<QPlainTextEdit*>(QStringLiteral("QueriesEdit"))->toPlainText(),
             QStringLiteral("\"{address}\"\n{address} 留言板"));
    // The same templates, spaced otherwise: nothing written.
    const std::string saved = ReadFile(ini);
    again.findChild<QPlainTextEdit*>(QStringLiteral("QueriesEdit"))
        ->setPlainText(QStringLiteral("  \"{address}\"\n{address} 留言板\n\n"));
    QVERIFY(again.Save());
    QCOMPARE(ReadFile(ini), saved);
  }

  // Settings are read for each new job; a running job keeps its own.
  void nextJobTakesTheNewSettings() {
    EndlessEngine first;
    EndlessEngine second;
    std::mutex mutex;
    std::string host = first.Host();
    std::atomic<int> loads = 0;
    keldwick::WindowConfig config;
    config.outputPath = "/dev/null";
    config.openUrl = [](const QUrl&) {};
    config.trayAvailable = [] { return false; };
    config.unfinishedFile = QTemporaryDir().filePath(QStringLiteral("u")).toStdString();
    config.loadSettings = [&] {
      ++loads;
      std::lock_guard lock(mutex);
      keldwick::Settings settings;
      settings.engines = "baidu";
      settings.baiduSearchHost = host;
      return settings;
    };
    auto window = std::make_unique<keldwick::MainWindow>(config);
    window->show();
    window->findChild<QPlainTextEdit*>(QStringLiteral("InputEdit"))
        ->setPlainText(QStringLiteral("a.example"));
    auto* start = window->findChild<QPushButton*>(QStringLiteral("StartButton"));
    start->click();
    const auto firstJob = window->NewestJob();
    QTRY_VERIFY(first.Requests() >= 2);
    {
      std::lock_guard lock(mutex);
      host = second.Host();  // as the dialog would have saved it
    }
    const std::size_t firstSoFar = first.Requests();
    QTRY_VERIFY(first.Requests() > firstSoFar);  // the first job walks on where it began
    QCOMPARE(second.Requests(), std::size_t{0});
    window->findChild<QPushButton*>(QStringLiteral("StopButton"))->click();
    keldwick::EndBox* box = nullptr;
    QTRY_VERIFY((box = window->findChild<keldwick::EndBox*>()) != nullptr);
    box->OkButton()->click();
    QTRY_VERIFY(firstJob->HasEnded());
    start->click();
    const auto secondJob = window->NewestJob();
    QVERIFY(secondJob != firstJob);
    QTRY_VERIFY(second.Requests() >= 2);
    QCOMPARE(loads.load(), 2);
    window->close();  // stops the job before its next page
    QTRY_VERIFY(secondJob->HasEnded());
  }

  // "设置" opens the dialog on the window's settings file, once however often
  // it is pressed; saving there is what the next job loads.
  void settingsButtonOpensOneDialog() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("keldwick.ini"));
    WriteFile(ini, kIni);
    keldwick::WindowConfig config;
    config.outputPath = dir.filePath(QStringLiteral("so.txt")).toStdString();
    config.openUrl = [](const QUrl&) {};
    config.trayAvailable = [] { return false; };
    config.settingsFile = ini.toStdString();
    keldwick::MainWindow window(config);
    window.show();
    auto* button = window.findChild<QPushButton*>(QStringLiteral("SettingsButton"));
    button->click();
    button->click();
    QCOMPARE(window.findChildren<SettingsDialog*>().size(), 1);
    SettingsDialog* dialog = window.findChild<SettingsDialog*>();
    QVERIFY(dialog->isVisible() && !dialog->isModal());
    dialog->findChild<QLineEdit*>(QStringLiteral("ProxyEdit"))
        ->setText(QStringLiteral("http://127.0.0.1:3128"));
    QVERIFY(dialog->Save());
    QVERIFY(ReadFile(ini).find("proxy = http://127.0.0.1:3128\r\n") != std::string::npos);
  }

  void badValuesAreShownAtTheirField() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("keldwick.ini"));
    WriteFile(ini, kIni);
    SettingsDialog dialog(ini.toStdString());
    dialog.show();
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("EngineList"));
    for (int row = 0; row < list->count(); ++row) {
      list->item(row)->setCheckState(Qt::Unchecked);
    }
    dialog.findChild<QLineEdit*>(QStringLiteral("ProxyEdit"))->setText(QStringLiteral("proxy"));
    dialog.findChild<QLineEdit*>(QStringLiteral("OutputFileEdit"))
        ->setText(dir.filePath(QStringLiteral("missing/so.txt")));
    QVERIFY(!dialog.Save());
    QCOMPARE(ReadFile(ini), kIni);
    for (const char* name : {"EnginesProblem", "ProxyProblem", "OutputFileProblem"}) {
      auto* label = dialog.findChild<QLabel*>(QLatin1String(name));
      QVERIFY2(label->isVisible() && !label->text().isEmpty(), name);
    }
    QVERIFY(!dialog.findChild<QLabel*>(QStringLiteral("CsvFileProblem"))->isVisible());

    // A settings file that cannot be written says so and keeps the old one.
    list->item(0)->setCheckState(Qt::Checked);
    dialog.findChild<QLineEdit*>(QStringLiteral("ProxyEdit"))->clear();
    dialog.findChild<QLineEdit*>(QStringLiteral("OutputFileEdit"))->clear();
    SettingsDialog nowhere(dir.filePath(QStringLiteral("missing/keldwick.ini")).toStdString());
    nowhere.show();
    nowhere.findChild<QLineEdit*>(QStringLiteral("ProxyEdit"))
        ->setText(QStringLiteral("http://p.test:8080"));
    QVERIFY(!nowhere.Save());
    QVERIFY(nowhere.findChild<QLabel*>(QStringLiteral("SettingsFileProblem"))->isVisible());
  }

  // The pool of proxies: one entry a line in the dialog, a list in the file;
  // a line that is no proxy, or a pool beside a single proxy, is refused.
  void proxyPoolOneEntryALine() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("keldwick.ini"));
    WriteFile(ini, kIni);
    {
      SettingsDialog dialog(ini.toStdString());
      dialog.show();
      auto* pool = dialog.findChild<QPlainTextEdit*>(QStringLiteral("ProxiesEdit"));
      auto* problem = dialog.findChild<QLabel*>(QStringLiteral("ProxiesProblem"));
      pool->setPlainText(QStringLiteral("http://a.test:1\nftp://b.test:2\n"));
      QVERIFY(!dialog.Save());
      QVERIFY(problem->isVisible() && problem->text().startsWith(QStringLiteral("第 2 行")));
      pool->setPlainText(QStringLiteral("http://a.test:1\n\n direct \n"));
      dialog.findChild<QLineEdit*>(QStringLiteral("ProxyEdit"))
          ->setText(QStringLiteral("http://p.test:8080"));
      QVERIFY(!dialog.Save());
      QCOMPARE(problem->text(), QStringLiteral("代理与代理池只能填一个"));
      dialog.findChild<QLineEdit*>(QStringLiteral("ProxyEdit"))->clear();
      QVERIFY(dialog.Save());
    }
    std::vector<std::string> problems;
    QCOMPARE(keldwick::LoadSettings(ini.toStdString(), problems).proxies,
             (std::vector<std::string>{"http://a.test:1", "direct"}));
    SettingsDialog again(ini.toStdString());
    QCOMPARE(again.findChild<QPlainTextEdit*>(QStringLiteral("ProxiesEdit"))->toPlainText(),
             QStringLiteral("http://a.test:1\ndirect"));
  }

  // A relative file name is checked where the job will look for it, in the
  // settings file's folder, not in the window's working folder.
  void relativeFilesAreCheckedInTheSettingsFolder() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString ini = dir.filePath(QStringLiteral("keldwick.ini"));
    WriteFile(ini, kIni);
    SettingsDialog dialog(ini.toStdString());
    dialog.show();
    dialog.findChild<QLineEdit*>(QStringLiteral("OutputFileEdit"))
        ->setText(QStringLiteral("sub/so.txt"));
    dialog.findChild<QLineEdit*>(QStringLiteral("CsvFileEdit"))
        ->setText(QStringLiteral("nosuch/rows.csv"));
    QVERIFY(!dialog.Save());
    QVERIFY(!dialog.findChild<QLabel*>(QStringLiteral("OutputFileProblem"))->isVisible());
    auto* csv = dialog.findChild<QLabel*>(QStringLiteral("CsvFileProblem"));
    QVERIFY(csv->isVisible());
    QVERIFY2(csv->text().contains(dir.filePath(QStringLiteral("nosuch"))), qPrintable(csv->text()));
    dialog.findChild<QLineEdit*>(QStringLiteral("CsvFileEdit"))
        ->setText(QStringLiteral("sub/rows.csv"));
    QVERIFY(dialog.Save());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("sub/so.txt"))));
  }

  void proxyAndFileRules_data() {
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<bool>("right");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("http") << "http://127.0.0.1:8080" << true;
    QTest::newRow("socks5h with user") << "socks5h://u:p@proxy.test:1080" << true;
    QTest::newRow("no scheme") << "127.0.0.1:8080" << false;
    QTest::newRow("other scheme") << "ftp://p.test:21" << false;
    QTest::newRow("no host") << "http://" << false;
    QTest::newRow("a path") << "http://p.test:1/x" << false;
    QTest::newRow("words") << "my proxy" << false;
    // As the settings will judge it when they read it back.
    QTest::newRow("IPv6") << "http://[::1]:3128" << true;
    QTest::newRow("port 0") << "http://127.0.0.1:0" << false;
    QTest::newRow("port above 65535") << "http://127.0.0.1:65536" << false;
  }
  void proxyAndFileRules() {
    QFETCH(QString, proxy);
    QFETCH(bool, right);
    QCOMPARE(!ProxyProblem(proxy).has_value(), right);
  }

  // Each problem is Chinese throughout and names what is wrong: the folder
  // when the folder is missing, not the file.
  void fileRules_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem");  // "" when none; %1 the directory
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("new file") << "new.csv"
                              << "";
    QTest::newRow("missing folder") << "no/new.csv"
                                    << "不能写入：文件夹不存在：%1/no";
    QTest::newRow("a folder") << "."
                              << "不能写入：这是文件夹，不是文件：%1/.";
    QTest::newRow("below a file") << "plain/new.csv"
                                  << "不能写入：路径中有一段不是文件夹：%1/plain/new.csv";
    QTest::newRow("FIFO without a reader") << "fifo"
                                           << "不能写入：这是没有读取方的管道：%1/fifo";
  }
  void fileRules() {
    QFETCH(QString, name);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    WriteFile(dir.filePath(QStringLiteral("plain")), "x");
    QCOMPARE(mkfifo(dir.filePath(QStringLiteral("fifo")).toLocal8Bit().constData(), 0600), 0);
    const QString path = name.isEmpty() ? name : dir.path() + QLatin1Char('/') + name;
    const std::optional<QString> found = FileProblem(path);
    QCOMPARE(found.value_or(QString()), problem.isEmpty() ? problem : problem.arg(dir.path()));
    // Checking does not create the file.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("new.csv"))));
  }

  // With only the CSV file changed, every other line stays byte for byte,
  // however its value is spelt.
  void unchangedValuesKeepTheirBytes() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("keldwick.ini"));
    const std::string before =
        "engines = baidu,sogou,yahoo\r\n"
        "proxy =   http://127.0.0.1:3128  \r\n"
        "outputFile=o.txt\n"
        "parallelEngines = Yes\r\n";
    WriteFile(ini, before);
    SettingsDialog dialog(ini.toStdString());
    const QString csv = dir.filePath(QStringLiteral("rows.csv"));
    dialog.findChild<QLineEdit*>(QStringLiteral("CsvFileEdit"))->setText(csv);
    QVERIFY(dialog.Save());
    QCOMPARE(QString::fromStdString(ReadFile(ini)),
             QString::fromStdString(before + "csvFile = " + csv.toStdString() + "\r\n"));
    // The engine list is compared name by name: the same names in another
    // order are a change.
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("EngineList"));
    list->setCurrentRow(1);
    dialog.findChild<QPushButton*>(QStringLiteral("EngineUp"))->click();
    QVERIFY(dialog.Save());
    QVERIFY(ReadFile(ini).rfind("engines = sogou, baidu, yahoo\r\n", 0) == 0);
  }

  // Tab goes through the fields in the order the dialog shows them, top to
  // bottom and left to right, and then on to the buttons.
  void tabFollowsTheLayout() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("keldwick.ini"));
    WriteFile(ini, kIni);
    SettingsDialog dialog(ini.toStdString());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QList<QWidget*> shown;
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
      bool inside = false;  // a part of a list, not a field of its own
      for (QWidget* up = widget->parentWidget(); up != &dialog; up = up->parentWidget()) {
        inside = inside || qobject_cast<QAbstractScrollArea*>(up) != nullptr;
      }
      if (!inside && widget->isVisible() && widget->isEnabled() &&
          (widget->focusPolicy() & Qt::TabFocus) != 0) {
        shown << widget;
      }
    }
    const auto place = [&dialog](const QWidget* widget) {
      return widget->mapTo(&dialog, QPoint(0, 0));
    };
    std::sort(shown.begin(), shown.end(), [&](const QWidget* a, const QWidget* b) {
      const QPoint pa = place(a);
      const QPoint pb = place(b);
      // Widgets side by side (a row of buttons, a list with its buttons)
      // start within a few pixels of each other.
      return std::abs(pa.y() - pb.y()) > 4 ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QVERIFY(shown.size() >= 8);
    QList<QWidget*> chain;
    QWidget* widget = shown.front();
    for (qsizetype i = 0; i < shown.size(); ++i) {
      chain << widget;
      do {
        widget = widget->nextInFocusChain();
      } while (!shown.contains(widget));
    }
    QStringList expectedNames;
    QStringList chainNames;
    for (qsizetype i = 0; i < shown.size(); ++i) {
      expectedNames << shown[i]->objectName() + QLatin1Char(':') +
                           shown[i]->metaObject()->className();
      chainNames << chain[i]->objectName() + QLatin1Char(':') + chain[i]->metaObject()->className();
    }
    QCOMPARE(chainNames, expectedNames);
  }
};

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
