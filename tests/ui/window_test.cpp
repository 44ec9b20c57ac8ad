// The window on its own: controls and their places, captions, colours and
// fonts, the address box and progress line as the job reaches them from its
// thread, the end message, centring, minimising without a tray, and the
// promotion panel against a loopback promotion server.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "gate.h"
#include "loopback_server.h"
#include "picture_fixtures.h"
#include "settings/settings.h"
#include "temp_dir.h"
#include "ui/ad_picture.h"
#include "ui/end_box.h"
#include "ui/main_window.h"
#include "ui/promotion_panel.h"
#include "ui/results_window.h"
#include "ui/tray.h"

using keldwick::EndBox;
using keldwick::JobControl;
using keldwick::MainWindow;
using keldwick::WindowConfig;
using keldwick::test::Gate;
using keldwick::test::LoopbackServer;
using keldwick::test::OkReply;
using keldwick::test::RawRequest;
using keldwick::test::Reply;

// Registers std::string as a Qt metatype so the data tables of readsInputWithCrLf and
// webAddressesOnlyAreOpened can hold it in addColumn and QFETCH; without it those columns do not
// compile.
Q_DECLARE_METATYPE(std::string)

namespace {

// The exact colour the hint and progress labels must carry in their palettes; LowestRedRow matches
// rendered pixels more loosely, because antialiased text blends this colour with the background.
const QColor kRed(255, 0, 0);

// Records the URLs the window hands to the desktop.
struct OpenedUrls {
  // Every URL the window asked to open, in call order, so a test can check both what was opened
  // and that nothing was.
  QList<QUrl> urls;
  // The returned function captures this, so the OpenedUrls must outlive every window whose config
  // holds the function.
  std::function<void(const QUrl&)> Opener() {
    return [this](const QUrl& url) { urls.push_back(url); };
  }
};

// Each test window writes its output to /dev/null, never reaches a tray because trayAvailable says
// no, and hands URLs either to `opened` or to nothing, so no test opens anything on the desktop.
WindowConfig TestConfig(OpenedUrls* opened = nullptr) {
  WindowConfig config;
  config.settings.contactNumber = "010-1234 转 8";
  config.outputPath = "/dev/null";
  // With no recorder the URLs the window opens are dropped; the lambda converts to the
  // std::function the other branch returns.
  config.openUrl = opened != nullptr ? opened->Opener() : [](const QUrl&) {};
  config.trayAvailable = [] { return false; };
  return config;
}

// Finds a descendant at any depth by object name; it yields nullptr when no child has that name or
// the child is of another type, and most callers dereference the result at once, so the control
// must exist.
template <typename T>
T* Child(const QWidget& window, const char* name) {
  return window.findChild<T*>(QLatin1String(name));
}

// Uses the full screen geometry, not the available one, and rounds down. On the 1024 by 768 test
// screen a 794 by 388 frame gives (1024 - 794) / 2 = 115 and (768 - 388) / 2 = 190.
QPoint CentredTopLeft(const QRect& outer) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  return {(screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2};
}

// The lowest row of the label's rendering that holds red text, -1 for none.
int LowestRedRow(QLabel& label) {
  // grab() renders the label at its current size, so the result depends on the label's fixed
  // geometry and on its wrapped text.
  const QImage image = label.grab().toImage();
  // Scans from the bottom row upwards and stops at the first reddish pixel, so a single pass tells
  // how far down the text reaches.
  for (int y = image.height() - 1; y >= 0; --y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Loose thresholds let antialiased edge pixels of red glyphs count, while white background
      // and black text never match.
      if (c.red() > 200 && c.green() < 90 && c.blue() < 90) {
        return y;
      }
    }
  }
  // No reddish pixel anywhere, as with an empty label.
  return -1;
}

// A promotion server that serves a picture, a link text and the software
// file, recording the order of the requests.
struct PromotionServer {
  // The handler reads this member at request time, so a test may replace it before the window
  // fetches, as promotionLinkThatIsNoWebAddressOpensNothing does. The trailing CR LF checks that
  // the window trims it before opening the link.
  std::string linkText = "http://ad.example/landing?id=7\r\n";
  // Declared after linkText so that linkText is built before the server can call the handler; the
  // handler captures this, so a PromotionServer must stay where it was made and must not be
  // copied.
  LoopbackServer server{[this](const RawRequest& request) {
    if (request.target == "/linkgg.gif") {
      return Reply{OkReply(keldwick::test::EncodeWithQt(keldwick::test::FourColourImage(), "BMP"))};
    }
    if (request.target == "/linkgg.txt") {
      return Reply{OkReply(linkText)};
    }
    // Every other target, /url.txt included, gets the same one-line reply.
    return Reply{OkReply("http://example.invalid/\r\n")};
  }};
  // Scheme plus host and port with no trailing slash, in the form the promotionServer and
  // softwareServer settings take.
  std::string Base() const { return "http://" + server.HostAndPort(); }
  // Copies the targets in arrival order, so tests compare the whole request sequence and not just
  // its count.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const RawRequest& request : server.Requests()) {
      targets.push_back(request.target);
    }
    return targets;
  }
};

}  // namespace

// Each slot builds its own MainWindow and servers, so only the process environment and the
// clipboard carry from one test to the next.
class WindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Each row gives a control's geometry inside its parent and its origin mapped into the window.
  // For InputGroup children the mapped point is the group's origin (190, 13) plus the place:
  // InputEdit gives 190 + 10 = 200 and 13 + 35 = 48.
  void controlsStandAtTheirPlaces_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QPoint>("inWindow");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("tabStop");
    const QString window = QStringLiteral("MainWindow");
    const QString group = QStringLiteral("InputGroup");
    // The four stacked buttons of the left column are children of the window itself, so place and
    // inWindow agree.
    QTest::newRow("StartButton") << "StartButton" << window << QRect(32, 8, 126, 27)
                                 << QPoint(32, 8) << "开始搜索" << true;
    QTest::newRow("PauseButton") << "PauseButton" << window << QRect(32, 35, 126, 27)
                                 << QPoint(32, 35) << "暂停" << true;
    QTest::newRow("ResumeButton") << "ResumeButton" << window << QRect(32, 62, 126, 27)
                                  << QPoint(32, 62) << "继续" << true;
    QTest::newRow("DownloadButton") << "DownloadButton" << window << QRect(32, 90, 126, 27)
                                    << QPoint(32, 90) << "新版下载" << true;
    // The picture has neither a caption nor a tab stop, so the caption check falls through to the
    // empty string.
    QTest::newRow("AdPicture") << "AdPicture" << window << QRect(4, 123, 180, 250) << QPoint(4, 123)
                               << "" << false;
    QTest::newRow("InputGroup") << "InputGroup" << window << QRect(190, 13, 592, 363)
                                << QPoint(190, 13) << "" << false;
    // 190 + 13 = 203 and 13 + 11 = 24.
    QTest::newRow("InputHintLabel") << "InputHintLabel" << group << QRect(13, 11, 144, 24)
                                    << QPoint(203, 24) << "输入网址一行一个" << false;
    // Shorter than the classic box by the job's status row.
    QTest::newRow("InputEdit") << "InputEdit" << group << QRect(10, 35, 568, 244) << QPoint(200, 48)
                               << "" << true;
    // The status row sits between the address box (ending at y 279) and the progress line (from y
    // 315).
    QTest::newRow("JobStateLabel")
        << "JobStateLabel" << group << QRect(10, 283, 170, 24) << QPoint(200, 296) << "" << false;
    QTest::newRow("JobProgressBar")
        << "JobProgressBar" << group << QRect(184, 283, 394, 24) << QPoint(374, 296) << "" << false;
    QTest::newRow("ProgressLabel")
        << "ProgressLabel" << group << QRect(18, 315, 552, 40) << QPoint(208, 328) << "" << false;
    // The small buttons in the free part of the frame's top row.
    QTest::newRow("OpenButton") << "OpenButton" << group << QRect(164, 9, 66, 24) << QPoint(354, 22)
                                << "打开…" << true;
    QTest::newRow("StopButton") << "StopButton" << group << QRect(368, 9, 66, 24) << QPoint(558, 22)
                                << "停止" << true;
    QTest::newRow("SettingsButton")
        << "SettingsButton" << group << QRect(440, 9, 66, 24) << QPoint(630, 22) << "设置" << true;
    QTest::newRow("ResultsButton")
        << "ResultsButton" << group << QRect(512, 9, 66, 24) << QPoint(702, 22) << "结果" << true;
  }
  // Checks in turn the parent, the geometry, the mapped position, the visibility, the tab stop and
  // the caption, with the caption read as each widget kind holds it.
  void controlsStandAtTheirPlaces() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QPoint, inWindow);
    QFETCH(QString, caption);
    QFETCH(bool, tabStop);
    MainWindow window(TestConfig());
    // The window must be shown, or isVisible fails and the layout may not have set the geometry.
    window.show();
    auto* control = window.findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), place);
    QCOMPARE(control->mapTo(&window, QPoint(0, 0)), inWindow);
    QVERIFY(control->isVisible());
    // Any focus policy that includes the TabFocus bit counts as a tab stop, StrongFocus among
    // them.
    QCOMPARE((control->focusPolicy() & Qt::TabFocus) != 0, tabStop);
    QString shown;
    // Every button among the rows is a QPushButton, so the unchecked casts below hold. No button
    // may be default or auto-default, so no button claims the Return key.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      shown = button->text();
      QVERIFY(!qobject_cast<QPushButton*>(button)->isDefault());
      QVERIFY(!qobject_cast<QPushButton*>(button)->autoDefault());
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
      shown = label->text();
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(control)) {
      shown = edit->toPlainText();
    } else if (auto* box = qobject_cast<QGroupBox*>(control)) {
      shown = box->title();
    }
    QCOMPARE(shown, caption);
  }

  // Nothing is shown here: size limits, flags, caption and icon are all set by the constructor.
  void windowIsFixedWithCaptionAndIcon() {
    MainWindow window(TestConfig());
    // The caption is built from the contactNumber that TestConfig sets.
    QCOMPARE(window.windowTitle(), QStringLiteral("Keldwick V120201 - 咨询电话：010-1234 转 8"));
    // Equal minimum and maximum sizes make the window fixed; together with the missing maximise
    // hint, the user cannot resize it.
    QCOMPARE(window.minimumSize(), MainWindow::kClientSize);
    QCOMPARE(window.maximumSize(), MainWindow::kClientSize);
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowStaysOnTopHint));
    // The icon offers exactly one size, and its pixmap must keep an alpha channel so the corners
    // stay transparent.
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    QCOMPARE(sizes, QList<QSize>{QSize(32, 32)});
    QVERIFY(window.windowIcon().pixmap(32, 32).toImage().hasAlphaChannel());
  }

  void labelsAndBoxHaveTheirLook() {
    MainWindow window(TestConfig());
    auto* hint = Child<QLabel>(window, "InputHintLabel");
    auto* progress = Child<QLabel>(window, "ProgressLabel");
    auto* edit = Child<QPlainTextEdit>(window, "InputEdit");
    QCOMPARE(hint->palette().color(QPalette::WindowText), kRed);
    QCOMPARE(progress->palette().color(QPalette::WindowText), kRed);
    QCOMPARE(hint->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    // Plain text keeps any '<' in a job's progress text from being read as markup.
    QCOMPARE(progress->textFormat(), Qt::PlainText);

    const QFont font = progress->font();
    QCOMPARE(font.pixelSize(), 14);
    QCOMPARE(font.families().value(0), QStringLiteral("宋体"));
    QCOMPARE(font.weight(), QFont::Normal);
    QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());
    // QFontInfo reports the family the system actually resolved; it must be one of the requested
    // families, so this test needs that font installed rather than a fallback.
    const QString resolved = QFontInfo(font).family();
    QVERIFY2(font.families().contains(resolved), qPrintable(resolved));

    QCOMPARE(edit->palette().color(QPalette::Base), QColor(Qt::white));
    QCOMPARE(edit->palette().color(QPalette::Text), QColor(Qt::black));
    QCOMPARE(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(edit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(!edit->isReadOnly());
  }

  // The typed text comes back with each LF turned into CR LF, pasted CR LF kept single, blank
  // lines and spaces kept, and a character with no GBK form replaced by '?'.
  void readsInputWithCrLf_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<std::string>("expected");
    QTest::newRow("empty") << "" << std::string();
    QTest::newRow("two lines") << "a.example\nb.example" << std::string("a.example\r\nb.example");
    QTest::newRow("line break at the end") << "a.example\n" << std::string("a.example\r\n");
    QTest::newRow("empty line between")
        << "a.example\n\nb.example" << std::string("a.example\r\n\r\nb.example");
    QTest::newRow("pasted CR LF") << "a.example\r\nb.example"
                                  << std::string("a.example\r\nb.example");
    QTest::newRow("spaces kept") << " a.example " << std::string(" a.example ");
    QTest::newRow("chinese") << "中文.example" << std::string("中文.example");
    QTest::newRow("no GBK form") << "a\u0E01b.example" << std::string("a?b.example");
  }
  // At start the address box has the focus; the usual keys select, copy
  // and paste in it.
  void addressBoxHasTheFocusAndTheUsualKeys() {
    MainWindow window(TestConfig());
    window.ShowCentred();
    // Focus exists only in an active window, so the focusWidget check must wait for activation.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* input = Child<QPlainTextEdit>(window, "InputEdit");
    QCOMPARE(QApplication::focusWidget(), input);
    QTest::keyClicks(input, QStringLiteral("a.example"));
    // Ctrl+A selects all and Ctrl+C copies; the clipboard check needs a platform clipboard to be
    // present.
    QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(input, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("a.example"));
    // Ctrl+End clears the selection and moves to the end, so Return and the paste append a second
    // line instead of replacing the first.
    QTest::keyClick(input, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(input, Qt::Key_Return);
    QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(input->toPlainText(), QStringLiteral("a.example\na.example"));
  }

  // A text file dropped on the address box, or chosen with "打开…", adds its
  // lines after what the box holds: UTF-8, or GBK as a Chinese Windows
  // system saves it. A file that is not text is named and leaves the box as
  // it was.
  void addressFilesFillTheBox() {
    QTemporaryDir dir;
    // Returns the full path; write errors are not checked, since the temporary directory is
    // writable.
    const auto write = [&](const char* name, const QByteArray& bytes) {
      QFile file(dir.filePath(QString::fromLatin1(name)));
      file.open(QIODevice::WriteOnly);
      file.write(bytes);
      return file.fileName();
    };
    // A byte-order mark and CR LF line ends: the expected text shows the mark dropped and every
    // loaded line ending in a newline.
    const QString utf8 = write("utf8.txt",
                               "\xEF\xBB\xBF"
                               "a.example\r\n站点.example\r\n");
    const QString gbk = write("gbk.txt", "\xD5\xBE\xB5\xE3.test\n");  // 站点.test
    // A PNG signature with NUL bytes, which the window must reject as not text.
    const QString binary = write("picture.png", QByteArray("\x89PNG\0\0", 6));
    MainWindow window(TestConfig());
    window.ShowCentred();
    auto* input = Child<QPlainTextEdit>(window, "InputEdit");
    // The box ends without a newline; the loaded lines still start on a line of their own.
    input->setPlainText(QStringLiteral("typed.example"));

    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(utf8)});
    // A QPlainTextEdit takes drag and drop on its viewport, so the events go there and not to the
    // edit itself.
    QWidget* target = input->viewport();
    // A real drag drops only when the enter event was accepted, so acceptance is checked before
    // the drop is sent.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    QCOMPARE(input->toPlainText(), QStringLiteral("typed.example\na.example\n站点.example\n"));

    Child<QPushButton>(window, "OpenButton")->click();
    QFileDialog* chooser = nullptr;
    QTRY_VERIFY((chooser = window.findChild<QFileDialog*>()) != nullptr && chooser->isVisible());
    // A non-modal chooser leaves the window usable while it is open.
    QVERIFY(!chooser->isModal());
    QCOMPARE(chooser->fileMode(), QFileDialog::ExistingFile);
    // The choice as the dialog reports it (the desktop's own dialog may
    // stand in for Qt's, which a test cannot drive).
    emit chooser->fileSelected(gbk);
    QCOMPARE(input->toPlainText(),
             QStringLiteral("typed.example\na.example\n站点.example\n站点.test\n"));

    const QString before = input->toPlainText();
    // Called directly, the same path the drop and the chooser take; the box is left untouched and
    // the progress line names the file.
    window.LoadAddressFile(binary);
    QCOMPARE(input->toPlainText(), before);
    QCOMPARE(Child<QLabel>(window, "ProgressLabel")->text(),
             QStringLiteral("网址列表没有读取：不是文本文件：%1").arg(binary));
    // Only the prefix is checked, since the reason for a missing file is worded elsewhere.
    window.LoadAddressFile(dir.filePath(QStringLiteral("missing.txt")));
    QCOMPARE(input->toPlainText(), before);
    QVERIFY(Child<QLabel>(window, "ProgressLabel")
                ->text()
                .startsWith(QStringLiteral("网址列表没有读取：")));
  }

  void readsInputWithCrLf() {
    QFETCH(QString, typed);
    QFETCH(std::string, expected);
    MainWindow window(TestConfig());
    // No show is needed: ReadInputText reads the document, not the rendered text.
    Child<QPlainTextEdit>(window, "InputEdit")->setPlainText(typed);
    QCOMPARE(window.ReadInputText(), expected);
  }

  void longLinesWrapButStayOneLine() {
    MainWindow window(TestConfig());
    // The window must be shown so the edit has a width to wrap at.
    window.show();
    auto* edit = Child<QPlainTextEdit>(window, "InputEdit");
    const QString longLine = QString(300, QLatin1Char('x')) + QStringLiteral(".example");
    edit->setPlainText(longLine + QStringLiteral("\nb.example"));
    // The first block wraps onto several visual lines, yet ReadInputText adds no break for a soft
    // wrap.
    QVERIFY(edit->document()->firstBlock().layout()->lineCount() > 1);
    QCOMPARE(window.ReadInputText(), longLine.toStdString() + "\r\nb.example");
  }

  void jobThreadReadsInputAndShowsProgress() {
    MainWindow window(TestConfig());
    Child<QPlainTextEdit>(window, "InputEdit")->setPlainText(QStringLiteral("站点.example\n"));
    // The services object is what a job thread calls; it is tied to this window and to the given
    // JobControl.
    auto services = window.JobServicesFor(std::make_shared<JobControl>());
    const std::string progress = "当前分析百度数据中：站点.example 1 请耐心等待几分钟";
    std::atomic<bool> done = false;
    std::string read;
    std::thread job([&] {
      // Run from a foreign thread, the read waits for the GUI thread to answer, so this thread
      // must not be joined before QTRY_VERIFY spins the event loop, or the two would wait on each
      // other.
      read = services->ReadInputText();
      services->ShowProgress(progress);
      done = true;
    });
    QTRY_VERIFY(done);  // answered by this thread's event loop
    job.join();
    QCOMPARE(read, std::string("站点.example\r\n"));
    auto* label = Child<QLabel>(window, "ProgressLabel");
    QTRY_COMPARE(label->text(),
                 QStringLiteral("当前分析百度数据中：站点.example 1 请耐心等待几分钟"));

    // An empty progress text clears the label.
    std::thread([&] { services->ShowProgress(""); }).join();
    QTRY_COMPARE(label->text(), QString());
  }

  // A job that shows progress faster than the window takes it: the window
  // gets one update with the newest text, not a queue of stale ones to
  // replay page by page.
  void progressReachesTheWindowNewestFirst() {
    MainWindow window(TestConfig());
    auto services = window.JobServicesFor(std::make_shared<JobControl>());
    // Counts the queued calls posted to the window; each cross-thread invocation arrives as one
    // MetaCall event.
    struct CountCalls : QObject {
      int calls = 0;
      bool eventFilter(QObject*, QEvent* event) override {
        calls += event->type() == QEvent::MetaCall ? 1 : 0;
        return false;
      }
    } counter;
    window.installEventFilter(&counter);
    // join() blocks the GUI thread, so all 4000 updates are posted before the window handles any
    // of them.
    std::thread([&] {
      for (int page = 1; page <= 2000; ++page) {
        services->ShowProgress("当前分析百度数据中：a.example " + std::to_string(page));
        services->ShowPage("百度", "a.example", page);
      }
    }).join();
    QCoreApplication::processEvents();
    QCOMPARE(Child<QLabel>(window, "ProgressLabel")->text(),
             QStringLiteral("当前分析百度数据中：a.example 2000"));
    // Exactly one queued call for 2000 progress texts and 2000 page reports: the two kinds share
    // one pending update that always carries the newest values.
    QCOMPARE(counter.calls, 1);
  }

  void progressWrapsAndIsCutAtTheBottom() {
    MainWindow window(TestConfig());
    window.show();
    auto* label = Child<QLabel>(window, "ProgressLabel");
    window.ShowProgress("当前分析百度数据中：a.example 1");
    const int oneLine = LowestRedRow(*label);
    // One line of text stays within the top 20 rows of the 40-pixel label.
    QVERIFY(oneLine >= 0 && oneLine < 20);
    // A single address wider than the label still wraps onto the second line
    // rather than running off to the right.
    window.ShowProgress(std::string(200, 'w') + ".example");
    // A 200-character word with no break point still reaches the second line.
    QVERIFY(LowestRedRow(*label) >= 20);
    window.ShowProgress(std::string(400, 'w') + " 请耐心等待几分钟");
    // Text longer than two lines is cut: the label keeps the 552 by 40 size given in the placement
    // table.
    QCOMPARE(label->size(), QSize(552, 40));
  }

  void endMessageLeavesTheWindowUsable() {
    MainWindow window(TestConfig());
    window.show();
    auto services = window.JobServicesFor(std::make_shared<JobControl>());
    std::atomic<bool> returned = false;
    // ShowMessage blocks the job thread until the box is answered.
    std::thread job([&] {
      services->ShowMessage("搜索保存完成");
      returned = true;
    });
    EndBox* box = nullptr;
    QTRY_VERIFY((box = window.findChild<EndBox*>()) != nullptr && box->isVisible());
    QCOMPARE(box->windowTitle(), QStringLiteral("信息："));
    QCOMPARE(box->text(), QStringLiteral("搜索保存完成"));
    QCOMPARE(box->findChildren<QPushButton*>().size(), 1);
    QCOMPARE(box->OkButton()->text(), QStringLiteral("确定"));
    // The box is not modal, and the main window stays enabled while it shows.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(window.isEnabled());
    // Gives the job time to return, which it must not do before the click.
    QTest::qWait(50);
    QVERIFY(!returned);  // the job waits for the user
    box->OkButton()->click();
    QTRY_VERIFY(returned);
    job.join();
  }

  // The end box: centred on the window, never modal, its whole text in
  // view: as wide as its longest line (nothing cut at the right edge), a
  // long list scrolling inside a box that stays on the screen. Esc closes it.
  void endBoxShowsItsWholeText_data() {
    // `scrolls` says whether the box's vertical scroll bar must have any range; only the 200-line
    // list needs one.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("a block and a failure")
        << QStringLiteral(
               "搜索保存完成\r\n已保存 12 条链接到 /home/user/.local/share/keldwick/so.txt\r\n"
               "其中 3 个页面请求失败（网络错误或超时），结果可能不完整\r\n"
               "百度（baidu-current）在 www.a-rather-long-address.example.com 的第 4 页被拦截"
               "（验证页面），此后跳过了 12 个地址")
        << false;
    // 201 lines joined by CR LF, far taller than the screen.
    QString many = QStringLiteral("搜索保存完成");
    for (int i = 0; i < 200; ++i) {
      many += QStringLiteral("\r\n百度（baidu）在 site%1.example 的第 1 页读不出结果").arg(i);
    }
    QTest::newRow("a long list") << many << true;
    // One 400-character word, wider than the screen, that cannot wrap: it needs horizontal
    // scrolling, not vertical.
    QTest::newRow("one line wider than the screen")
        << QStringLiteral("搜索保存完成\r\n") + QString(400, QLatin1Char('w')) << false;
  }
  void endBoxShowsItsWholeText() {
    QFETCH(QString, text);
    QFETCH(bool, scrolls);
    MainWindow window(TestConfig());
    window.ShowCentred();
    auto services = window.JobServicesFor(std::make_shared<JobControl>());
    std::atomic<bool> returned = false;
    std::thread job([&] {
      services->ShowMessage(text.toStdString());
      returned = true;
    });
    // A failed check returns early: the closed window lets the job go.
    struct Join {
      std::thread& job;
      MainWindow& window;
      ~Join() {
        window.close();
        job.join();
      }
    } join{job, window};
    EndBox* box = nullptr;
    QTRY_VERIFY((box = window.findChild<EndBox*>()) != nullptr && box->isVisible());
    QVERIFY(!box->isModal());
    QCOMPARE(box->text(), text);
    // The available geometry leaves out panels, so the box must stay clear of them.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(screen.contains(box->frameGeometry()));
    auto* label = box->findChild<QLabel*>(QStringLiteral("MessageText"));
    QVERIFY(label != nullptr);
    // Every line fits the label's width, or wraps inside it: the label is
    // as tall as its wrapped text (once the box's layout has settled).
    QTRY_VERIFY(label->height() >= label->heightForWidth(label->width()));
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    int longest = 0;
    for (const QString& line : lines) {
      longest = std::max(longest, label->fontMetrics().horizontalAdvance(line));
    }
    // Only lines narrower than half the screen must fit unwrapped; longer ones may wrap or scroll.
    if (longest < screen.width() / 2) {
      QVERIFY(label->width() >= longest);
    }
    auto* scroll = box->findChild<QScrollArea*>(QStringLiteral("MessageScroll"));
    // What does not fit (one word wider than the screen) can be scrolled to.
    QTRY_VERIFY(scroll->viewport()->width() >= label->width() ||
                scroll->horizontalScrollBar()->maximum() >=
                    label->width() - scroll->viewport()->width());
    QCOMPARE(scroll->verticalScrollBar()->maximum() > 0, scrolls);
    const QPoint offset = box->frameGeometry().center() - window.frameGeometry().center();
    // A box that scrolls may be moved to stay on the screen, so only the others must be centred,
    // within two pixels.
    if (!scrolls) {
      QVERIFY2(offset.manhattanLength() <= 2,
               qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    }
    QTest::keyClick(box, Qt::Key_Escape);
    QTRY_VERIFY(returned);
    // Esc both releases the job and removes the box, so no EndBox child is left.
    QVERIFY(window.findChild<EndBox*>() == nullptr);
  }

  void endMessageClosedWhileInTheTrayKeepsTheProgram() {
    MainWindow window(TestConfig());
    window.show();
    // A hidden window stands for one minimised to the tray: the box is then the only visible
    // window.
    window.hide();  // as behind the tray icon
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    auto services = window.JobServicesFor(std::make_shared<JobControl>());
    std::atomic<bool> returned = false;
    std::thread job([&] {
      services->ShowMessage("done");
      returned = true;
    });
    EndBox* box = nullptr;
    QTRY_VERIFY((box = window.findChild<EndBox*>()) != nullptr && box->isVisible());
    box->OkButton()->click();
    QTRY_VERIFY(returned);
    job.join();
    // Closing that last visible window must not emit lastWindowClosed, or the application would
    // quit while it still sits in the tray.
    QCOMPARE(lastClosed.count(), 0);
  }

  void jobCallsEndWhenTheWindowCloses() {
    // Held by pointer so the window can be destroyed while the services object lives on.
    auto window = std::make_unique<MainWindow>(TestConfig());
    window->show();
    auto services = window->JobServicesFor(std::make_shared<JobControl>());
    std::atomic<bool> returned = false;
    std::thread job([&] {
      services->ShowMessage("done");
      returned = true;
    });
    QTRY_VERIFY(window->findChild<EndBox*>() != nullptr);
    window->close();  // the box is still open; the job must not hang on it
    QTRY_VERIFY(returned);
    job.join();
    // Destroys the window; `services` is shared and outlives it.
    window.reset();
    // Afterwards every call returns at once and touches nothing.
    std::thread([&] {
      QCOMPARE(services->ReadInputText(), std::string());
      services->ShowProgress("x");
      services->ShowMessage("x");
    }).join();
  }

  void opensCentredAndCentresAgain() {
    MainWindow window(TestConfig());
    window.ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The numbers below hold only on the 1024 by 768 test display.
    QCOMPARE(screen.size(), QSize(1024, 768));
    QCOMPARE(window.frameGeometry().topLeft(), CentredTopLeft(window.frameGeometry()));
    QCOMPARE(window.frameGeometry().topLeft(), QPoint(115, 190));  // no frame here
    window.move(10, 20);
    // Kind 2, which TrayEventKind gives for a double click, keeps a position the user chose; kinds
    // 1 and 3 centre the window again.
    window.RestoreFromTray(2);
    QCOMPARE(window.pos(), QPoint(10, 20));
    window.RestoreFromTray(1);
    QCOMPARE(window.frameGeometry().topLeft(), QPoint(115, 190));
    window.move(10, 20);
    window.RestoreFromTray(3);
    QCOMPARE(window.frameGeometry().topLeft(), QPoint(115, 190));
  }

  // Each row is the main window's frame, the wanted size and the expected place, all on a 1920 by
  // 1080 screen.
  void resultsWindowPlace_data() {
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("place");
    QTest::newRow("room on the right")
        << QRect(100, 200, 800, 412) << QSize(900, 520) << QRect(908, 200, 900, 520);
    QTest::newRow("room on the left only")
        << QRect(1000, 200, 800, 412) << QSize(900, 520) << QRect(92, 200, 900, 520);
    QTest::newRow("no room: over the address box, clear of the buttons")
        << QRect(500, 300, 800, 412) << QSize(900, 520) << QRect(693, 371, 900, 520);
    QTest::newRow("low on the screen: kept on it")
        << QRect(1000, 900, 800, 170) << QSize(900, 520) << QRect(92, 560, 900, 520);
    QTest::newRow("larger than the screen: made smaller")
        << QRect(100, 200, 800, 412) << QSize(2000, 1200) << QRect(293, 271, 1627, 809);
  }
  void resultsWindowPlace() {
    QFETCH(QRect, main);
    QFETCH(QSize, size);
    QFETCH(QRect, place);
    // The fourth argument is the offset from the main frame's origin used when neither side has
    // room.
    QCOMPARE(keldwick::PlaceBeside(main, size, QRect(0, 0, 1920, 1080), QPoint(193, 71)), place);
  }

  // "结果" opens clear of the window's buttons (the 1024-pixel screen has no
  // room beside it), and where the user left it at the next run.
  void resultsWindowOpensClearOfTheButtonsAndStaysWhereItWasLeft() {
    QTemporaryDir dir;
    WindowConfig config = TestConfig();
    // Both windows below share this file, which carries the results window's geometry from one run
    // to the next.
    config.windowStateFile = dir.filePath(QStringLiteral("keldwick-window.ini")).toStdString();
    const QRect moved(30, 40, 600, 300);
    {
      MainWindow window(config);
      window.ShowCentred();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      window.findChild<QPushButton*>(QStringLiteral("ResultsButton"))->click();
      QVERIFY(QTest::qWaitForWindowExposed(window.Results()));
      const QRect results = window.Results()->frameGeometry();
      QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(results));
      // findChildren also returns the results window's buttons, since that window is a child of
      // the main one; the window() check skips them.
      for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->window() != &window) {
          continue;  // the results window's own
        }
        // Each button's rectangle in screen coordinates, comparable with the results window's
        // frame.
        const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
        QVERIFY2(!results.intersects(onScreen), qPrintable(button->objectName()));
      }
      window.Results()->setGeometry(moved);
      window.Results()->close();
      // Shown again in this run, it stays where it was left.
      window.ShowResults();
      QCOMPARE(window.Results()->geometry(), moved);
      window.close();
    }
    // A fresh window built from the same config reads the geometry from windowStateFile and shows
    // the results window where the first run left it.
    MainWindow window(config);
    window.ShowCentred();
    window.ShowResults();
    QVERIFY(QTest::qWaitForWindowExposed(window.Results()));
    QCOMPARE(window.Results()->geometry(), moved);
  }

  void minimisesInTheTaskbarWithoutATray() {
    MainWindow window(TestConfig());
    window.ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // 0 stands for normal; after showMinimized the value is 2.
    QCOMPARE(window.WindowPosition(), 0);
    window.showMinimized();
    QCOMPARE(window.WindowPosition(), 2);
    QTest::qWait(20);  // the queued hide-to-tray has run
    // With trayAvailable false the window stays visible in the taskbar, and no tray icon is ever
    // made.
    QVERIFY(window.isVisible());
    QCOMPARE(window.WindowPosition(), 2);
    QVERIFY(window.findChild<QSystemTrayIcon*>() == nullptr);
    window.showNormal();
    QCOMPARE(window.WindowPosition(), 0);
  }

  // Only a single-line http or https address with a host is opened. Surrounding blanks and the CR
  // LF are trimmed, and QUrl lower-cases the scheme and host; any other text, or an address that
  // does not fill the whole trimmed text, gives nothing.
  void webAddressesOnlyAreOpened_data() {
    QTest::addColumn<std::string>("target");
    QTest::addColumn<QString>("opened");
    QTest::newRow("http") << std::string("http://ad.example/x?a=1") << "http://ad.example/x?a=1";
    QTest::newRow("https with CR LF")
        << std::string("https://ad.example/\r\n") << "https://ad.example/";
    QTest::newRow("surrounding blanks")
        << std::string(" \t http://ad.example/ \r\n") << "http://ad.example/";
    QTest::newRow("upper-case scheme") << std::string("HTTP://AD.example/") << "http://ad.example/";
    QTest::newRow("empty") << std::string() << "";
    QTest::newRow("blank") << std::string(" \r\n") << "";
    QTest::newRow("scheme without host") << std::string("http://") << "";
    QTest::newRow("file url") << std::string("file:///etc/passwd") << "";
    QTest::newRow("absolute path") << std::string("/usr/bin/xterm") << "";
    QTest::newRow("command") << std::string("xterm -e sh") << "";
    QTest::newRow("windows program") << std::string("C:\\Windows\\calc.exe") << "";
    QTest::newRow("other scheme") << std::string("ftp://ad.example/so.rar") << "";
    QTest::newRow("javascript") << std::string("javascript:alert(1)") << "";
    QTest::newRow("http later in text") << std::string("run http://ad.example/") << "";
    QTest::newRow("two lines") << std::string("x\r\nhttp://ad.example/") << "";
  }
  void webAddressesOnlyAreOpened() {
    QFETCH(std::string, target);
    QFETCH(QString, opened);
    // An empty optional means the window opens nothing.
    const std::optional<QUrl> url = keldwick::WebAddressToOpen(target);
    QCOMPARE(url.has_value(), !opened.isEmpty());
    if (url) {
      QCOMPARE(url->toString(), opened);
    }
  }

  void trayToolTipKeepsSixtyTwoBytes() {
    // Fourteen characters after the 29-byte prefix make 57 bytes, under the cap, so nothing is
    // cut.
    const QString caption = keldwick::WindowCaption("电话号码一二三四五六七八九十");
    // 29 bytes of prefix, then two bytes a character.
    QCOMPARE(keldwick::TrayToolTip(caption),
             QStringLiteral("Keldwick V120201 - 咨询电话：电话号码一二三四五六七八九十"));
    // Nineteen characters; sixteen of them bring the total to 61 bytes.
    const QString longer = keldwick::WindowCaption("电话号码一二三四五六七八九十甲乙丙丁戊");
    // The 17th character would end at byte 63: it is left out whole.
    QCOMPARE(keldwick::TrayToolTip(longer),
             QStringLiteral("Keldwick V120201 - 咨询电话：电话号码一二三四五六七八九十甲乙"));
    // One more byte in front: 62 bytes exactly.
    const QString odd = keldwick::WindowCaption("x电话号码一二三四五六七八九十甲乙丙");
    // 29 + 1 + 16 × 2 = 62, so the sixteenth character still fits.
    QCOMPARE(keldwick::TrayToolTip(odd),
             QStringLiteral("Keldwick V120201 - 咨询电话：x电话号码一二三四五六七八九十甲乙"));
    // The kinds RestoreFromTray takes in opensCentredAndCentresAgain; any other activation maps to
    // 0.
    QCOMPARE(keldwick::TrayEventKind(QSystemTrayIcon::Trigger), 1);
    QCOMPARE(keldwick::TrayEventKind(QSystemTrayIcon::DoubleClick), 2);
    QCOMPARE(keldwick::TrayEventKind(QSystemTrayIcon::Context), 3);
    QCOMPARE(keldwick::TrayEventKind(QSystemTrayIcon::MiddleClick), 0);
  }

  void promotionFetchesInOrderOnce() {
    PromotionServer promotion;
    OpenedUrls opened;
    WindowConfig config = TestConfig(&opened);
    // Both servers point at the one loopback server, so all three requests show in one ordered
    // list.
    config.settings.promotionServer = promotion.Base();
    config.settings.softwareServer = promotion.Base();
    MainWindow window(config);
    window.ShowCentred();
    // Waiting for activation gives the window's fetch its chance to start before the count is
    // checked.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Exactly three requests, in the order picture, link text, software file.
    QTRY_COMPARE(promotion.Targets().size(), std::size_t{3});
    QCOMPARE(promotion.Targets(),
             (std::vector<std::string>{"/linkgg.gif", "/linkgg.txt", "/url.txt"}));
    auto* picture = Child<keldwick::AdPicture>(window, "AdPicture");
    QTRY_VERIFY(picture->HasPicture());
    // LinkText is the reply as received, CR LF included.
    QTRY_COMPARE(window.LinkText(), promotion.linkText);

    // Later activations fetch nothing more.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // A direct call fetches nothing either: each window fetches once.
    window.FetchPromotion();
    // Gives any stray request time to arrive before the count is checked.
    QTest::qWait(100);
    QCOMPARE(promotion.Targets().size(), std::size_t{3});

    // The link text with its CR LF opens the address it holds.
    QTest::mouseClick(picture, Qt::LeftButton);
    // The CR LF is trimmed before the link is opened.
    QCOMPARE(opened.urls, QList<QUrl>{QUrl(QStringLiteral("http://ad.example/landing?id=7"))});
    Child<QPushButton>(window, "DownloadButton")->click();
    QCOMPARE(opened.urls.back(), QUrl(QString::fromStdString(promotion.Base() + "/so.rar")));
  }

  // The servers as a user gives them, "http://host:port" in keldwick.ini or
  // in the environment, reach the window through the settings loader: the
  // three requests arrive and "新版下载" opens the download address.
  void promotionServersFromTheIniFileAndTheEnvironment() {
    // Both sources in turn, each with its own server, directory and window.
    for (const bool fromEnvironment : {false, true}) {
      PromotionServer promotion;
      keldwick::test::TempDir dir;
      const std::string ini = dir.File("keldwick.ini");
      // The variables are set before LoadSettings reads them and unset straight after, so neither
      // the next round nor the other tests see them; in this case the ini file is never written.
      if (fromEnvironment) {
        ::setenv("KELDWICK_PROMOTION_SERVER", promotion.Base().c_str(), 1);
        ::setenv("KELDWICK_SOFTWARE_SERVER", promotion.Base().c_str(), 1);
      } else {
        keldwick::test::WriteWholeFile(ini, "promotionServer = " + promotion.Base() +
                                                "\nsoftwareServer = " + promotion.Base() + "\n");
      }
      std::vector<std::string> problems;
      OpenedUrls opened;
      WindowConfig config = TestConfig(&opened);
      config.settings = keldwick::LoadSettings(ini, problems);
      ::unsetenv("KELDWICK_PROMOTION_SERVER");
      ::unsetenv("KELDWICK_SOFTWARE_SERVER");
      // Loading reports no problems, the missing ini file included.
      QCOMPARE(problems, std::vector<std::string>{});
      MainWindow window(config);
      window.ShowCentred();
      QTRY_COMPARE(promotion.Targets(),
                   (std::vector<std::string>{"/linkgg.gif", "/linkgg.txt", "/url.txt"}));
      QTRY_COMPARE(window.LinkText(), promotion.linkText);
      Child<QPushButton>(window, "DownloadButton")->click();
      QCOMPARE(opened.urls,
               QList<QUrl>{QUrl(QString::fromStdString(promotion.Base() + "/so.rar"))});
    }
  }

  // A value keldwick.ini gives but that is refused stops the job before any
  // request, and the end box says which, instead of the job going on with
  // the default.
  void refusedSettingValueMakesNoRequest() {
    // Every engine host in the ini file points at this server, so any request the job sends would
    // show in its list.
    LoopbackServer engine([](const RawRequest&) { return Reply{OkReply("<p>nothing</p>")}; });
    keldwick::test::TempDir dir;
    const std::string ini = dir.File("keldwick.ini");
    keldwick::test::WriteWholeFile(
        ini, "engines = baidu, sogou, yahoo\nbaiduSearchHost = " + engine.HostAndPort() +
                 "\nsogouSearchHost = " + engine.HostAndPort() +
                 "\nyahooSearchHost = " + engine.HostAndPort() + "\nperHost = lots\n");
    WindowConfig config = TestConfig();
    config.outputPath = dir.File("so.txt");
    // The window loads its settings through this function at start, and its own checks must find
    // the refused value.
    config.loadSettings = [ini] {
      std::vector<std::string> problems;
      return keldwick::LoadSettings(ini, problems);
    };
    MainWindow window(config);
    window.show();
    Child<QPlainTextEdit>(window, "InputEdit")->setPlainText(QStringLiteral("a.example"));
    Child<QPushButton>(window, "StartButton")->click();
    keldwick::EndBox* box = nullptr;
    QTRY_VERIFY((box = window.findChild<keldwick::EndBox*>()) != nullptr && box->isVisible());
    QVERIFY2(box->text().startsWith(QStringLiteral("设置有误，未发出任何请求：")) &&
                 box->text().contains(QStringLiteral("perHost 的值 \"lots\" 未被采用")),
             qPrintable(box->text()));
    // Nothing was sent before the user answered the box.
    QCOMPARE(engine.Requests().size(), std::size_t{0});
    box->OkButton()->click();
    QTRY_VERIFY(window.NewestJob()->HasEnded());
    // Nothing was sent after it either: the job ended without going on with the default.
    QCOMPARE(engine.Requests().size(), std::size_t{0});
  }

  void promotionLinkThatIsNoWebAddressOpensNothing() {
    PromotionServer promotion;
    // A file URL, not a web address; with softwareServer left empty, only the two promotion
    // requests are made.
    promotion.linkText = "file:///usr/bin/xterm";
    OpenedUrls opened;
    WindowConfig config = TestConfig(&opened);
    config.settings.promotionServer = promotion.Base();
    MainWindow window(config);
    window.ShowCentred();
    QTRY_COMPARE(window.LinkText(), promotion.linkText);
    QTest::mouseClick(Child<keldwick::AdPicture>(window, "AdPicture"), Qt::LeftButton);
    QVERIFY(opened.urls.empty());
    QCOMPARE(promotion.Targets(), (std::vector<std::string>{"/linkgg.gif", "/linkgg.txt"}));
  }

  void emptyServersMakeNoRequest() {
    // Only softwareServer is set, so the window requests /url.txt alone and neither the picture
    // nor the link text.
    PromotionServer software;
    OpenedUrls opened;
    WindowConfig config = TestConfig(&opened);
    config.settings.softwareServer = software.Base();
    MainWindow window(config);
    window.ShowCentred();
    QTRY_COMPARE(software.Targets(), std::vector<std::string>{"/url.txt"});
    QTest::mouseClick(Child<keldwick::AdPicture>(window, "AdPicture"), Qt::LeftButton);
    Child<QPushButton>(window, "DownloadButton")->click();
    QVERIFY(opened.urls.empty());  // no link text; "/so.rar" alone is no address
    // With no promotion server no picture was ever fetched.
    QVERIFY(!Child<keldwick::AdPicture>(window, "AdPicture")->HasPicture());
  }

  void closingTheWindowSkipsTheRemainingRequests() {
    // The picture request waits until the window is gone.
    Gate gate;
    LoopbackServer server([&](const RawRequest& request) {
      if (request.target == "/linkgg.gif") {
        // Holds the picture request until the gate opens, so the window closes while it is still
        // pending.
        gate.Wait();
      }
      return Reply{OkReply("x")};
    });
    // Declared after the server, so it is destroyed first: the gate opens before the server joins
    // its waiting handler, even when a check fails early.
    const Gate::OpenOnExit openOnExit{gate};
    WindowConfig config = TestConfig();
    config.settings.promotionServer = "http://" + server.HostAndPort();
    config.settings.softwareServer = config.settings.promotionServer;
    auto window = std::make_unique<MainWindow>(config);
    window->ShowCentred();
    // Only the first, held request has arrived.
    QTRY_COMPARE(server.Requests().size(), std::size_t{1});
    window->close();
    // The window is destroyed while its first request is still pending.
    window.reset();
    gate.Open();
    // Leaves time for the link text and software requests, if any, to arrive.
    QTest::qWait(200);
    // Still one request: the link text and software file requests were skipped once the window was
    // gone.
    QCOMPARE(server.Requests().size(), std::size_t{1});
  }
};

// Builds the application object the widgets need, then runs every private slot in turn, each
// paired with its _data table by name.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
