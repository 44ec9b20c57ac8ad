// The "设置" dialog: every known engine listed, the file edited in place with
// its foreign lines and sections kept, bad values shown at their field, and
// the next job started with what the file says then.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>

#include "collect/settings.h"
#include "fake_engines.h"
#include "loopback_server.h"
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
  keldwick::test::LoopbackServer server{[](const keldwick::test::RawRequest&) {
    return keldwick::test::Reply{keldwick::test::OkReply(keldwick::test::BaiduPage({}, true))};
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
  void roundTripKeepsForeignLines() {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("keldwick.ini"));
    WriteFile(ini, kIni);
    SettingsDialog dialog(ini.toStdString());
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("EngineList"));
    QCOMPARE(Names(*list, true), (QStringList{"baidu", "sogou", "yahoo"}));
    QCOMPARE(Names(*list, false), (QStringList{"baidu", "sogou", "yahoo", "baidu-current",
                                               "sogou-current", "so360", "bing-cn", "mine"}));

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
    QVERIFY(dialog.Save());
    const std::string expected =
        "# my settings\r\n"
        "contactNumber = 400-1\r\n"
        "someday = maybe\r\n"
        "engines = baidu, mine, yahoo\r\n"
        "proxy = socks5h://127.0.0.1:1080\r\n"
        "csvFile = " +
        csv.toStdString() + "\r\nparallelEngines = true\r\n" +
        kIni.substr(kIni.find("\r\n[engine baidu]"));
    QCOMPARE(ReadFile(ini), expected);

    // The loader reads what was written, in the chosen order.
    keldwick::Settings settings;
    std::vector<std::string> problems;
    keldwick::ApplyIniText(settings, ReadFile(ini), "keldwick.ini", problems);
    QCOMPARE(settings.engines, std::string("baidu, mine, yahoo"));
    QCOMPARE(settings.proxy, std::string("socks5h://127.0.0.1:1080"));
    QVERIFY(settings.parallelEngines);

    // A second dialog shows what the file says now.
    SettingsDialog again(ini.toStdString());
    QCOMPARE(Names(*again.findChild<QListWidget*>(QStringLiteral("EngineList")), true),
             (QStringList{"baidu", "mine", "yahoo"}));
    QCOMPARE(again.findChild<QLineEdit*>(QStringLiteral("CsvFileEdit"))->text(), csv);
    QVERIFY(again.findChild<QCheckBox*>(QStringLiteral("ParallelEnginesBox"))->isChecked());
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
    start->click();
    const auto secondJob = window->NewestJob();
    QTRY_VERIFY(second.Requests() >= 2);
    const std::size_t firstSoFar = first.Requests();
    QTRY_VERIFY(first.Requests() > firstSoFar);  // the first job walks on where it began
    QCOMPARE(loads.load(), 2);
    window->close();  // stops both jobs before their next page
    QTRY_VERIFY(firstJob->HasEnded() && secondJob->HasEnded());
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
  }
  void proxyAndFileRules() {
    QFETCH(QString, proxy);
    QFETCH(bool, right);
    QCOMPARE(!ProxyProblem(proxy).has_value(), right);
  }

  void fileRules() {
    QTemporaryDir dir;
    QVERIFY(!FileProblem(QString()).has_value());
    QVERIFY(!FileProblem(dir.filePath(QStringLiteral("new.csv"))).has_value());
    QVERIFY(FileProblem(dir.filePath(QStringLiteral("no/new.csv"))).has_value());
    QVERIFY(FileProblem(dir.path()).has_value());  // a directory
    // Checking does not create the file.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("new.csv"))));
  }
};

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
