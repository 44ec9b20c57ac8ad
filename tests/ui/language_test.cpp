// The window in one language: run once under an English locale and once
// under a Chinese one (two ctest entries), every text a person reads in the
// main window, the results window and the settings dialog is in that
// language, and so are the toolkit's own edit-box menus when it is Chinese.
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "i18n/i18n.h"
#include "temp_dir.h"
#include "ui/main_window.h"
#include "ui/program.h"
#include "ui/settings_dialog.h"

namespace {

using keldwick::CurrentLanguage;
using keldwick::Language;

bool HasCjk(const QString& text) {
  for (const QChar c : text) {
    if ((c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) ||
        (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF)) {
      return true;
    }
  }
  return false;
}

// Every text of `root` and its children that a person reads: captions,
// labels, placeholders, headings and the window title.
QStringList ShownTexts(const QWidget& root) {
  QStringList texts{root.windowTitle()};
  for (const auto* button : root.findChildren<QAbstractButton*>()) texts << button->text();
  for (const auto* label : root.findChildren<QLabel*>()) texts << label->text();
  for (const auto* group : root.findChildren<QGroupBox*>()) texts << group->title();
  for (const auto* edit : root.findChildren<QLineEdit*>()) texts << edit->placeholderText();
  for (const auto* edit : root.findChildren<QPlainTextEdit*>()) texts << edit->placeholderText();
  for (const auto* table : root.findChildren<QTableView*>()) {
    const QAbstractItemModel* model = table->model();
    for (int c = 0; model != nullptr && c < model->columnCount(); ++c) {
      texts << model->headerData(c, Qt::Horizontal).toString();
    }
  }
  texts.removeAll(QString());
  return texts;
}

// In English no text holds Chinese; in Chinese every text that holds words
// holds Chinese, besides names that stay as typed (so.txt, the program's
// name with its version, an engine's name).
void CheckOneLanguage(const QStringList& texts) {
  const bool english = CurrentLanguage() == Language::kEnglish;
  for (const QString& text : texts) {
    if (english) {
      QVERIFY2(!HasCjk(text), qPrintable(text));
      continue;
    }
    QString words = text;
    for (const char* name : {"so.txt", "Keldwick", "V120201", "baidu", "sogou", "yahoo", "so360",
                             "bing-cn", "current", "CSV", "{address}", "socks5h"}) {
      words.remove(QLatin1String(name));
    }
    bool hasLetters = false;
    for (int i = 0; i + 1 < words.size(); ++i) {
      hasLetters = hasLetters || (words[i].isLetter() && words[i + 1].isLetter() &&
                                  words[i].unicode() < 0x80 && words[i + 1].unicode() < 0x80);
    }
    QVERIFY2(!hasLetters || HasCjk(text), qPrintable(text));
  }
}

keldwick::WindowConfig TestConfig(const std::string& ini) {
  keldwick::WindowConfig config;
  config.outputPath = "/dev/null";
  config.openUrl = [](const QUrl&) {};
  config.trayAvailable = [] { return false; };
  config.settingsFile = ini;
  return config;
}

}  // namespace

class LanguageTest : public QObject {
  Q_OBJECT

 private slots:
  void TheWindowsSpeakOneLanguage() {
    keldwick::test::TempDir dir;
    const std::string ini = dir.File("keldwick.ini");
    keldwick::MainWindow window(TestConfig(ini));
    window.show();
    const auto* start = window.findChild<QPushButton*>(QStringLiteral("StartButton"));
    QVERIFY(start != nullptr);
    QCOMPARE(start->text(), CurrentLanguage() == Language::kEnglish ? QStringLiteral("Start search")
                                                                    : QStringLiteral("开始搜索"));
    CheckOneLanguage(ShownTexts(window));

    window.findChild<QPushButton*>(QStringLiteral("ResultsButton"))->click();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top != &window && top->isVisible()) CheckOneLanguage(ShownTexts(*top));
    }
    keldwick::SettingsDialog dialog(ini);
    CheckOneLanguage(ShownTexts(dialog));
  }

  void TheToolkitsMenusFollow() {
    keldwick::InstallToolkitTranslations();
    const QString copy = QCoreApplication::translate("QLineEdit", "&Copy");
    if (CurrentLanguage() == Language::kEnglish) {
      QCOMPARE(copy, QStringLiteral("&Copy"));
    } else {
      QVERIFY2(HasCjk(copy), qPrintable(copy));
    }
  }
};

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
