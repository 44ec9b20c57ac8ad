// Takes the README's picture of the window with a job running, as a new user
// sees it: today's Baidu definition walks a loopback fake engine that answers
// slowly with endless result pages. With a second and third file name it also
// takes the "结果" window and the "设置" dialog; with --check PICTURE it
// compares instead of writing (the ctest entry ui_screenshot_test). Run under
// a display, e.g.
//   xvfb-run -a -s "-screen 0 1024x768x24" ui_screenshot docs/window.png
//     [docs/results.png docs/settings.png]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "loopback_server.h"
#include "ui/main_window.h"
#include "ui/results_window.h"
#include "ui/settings_dialog.h"

namespace {

// Today's Baidu result page for `address`: two results that mention it and
// the next-page marker while `more`.
std::string CurrentBaiduPage(const std::string& address, const std::string& page, bool more) {
  std::string html = "<html><body><div id=\"content_left\">";
  for (const std::string& url :
       {"http://bbs.example-forum.net/thread-" + page + "1.html?site=" + address,
        "http://blog.example-notes.cn/links/" + address + "/" + page}) {
    html += "<div class=\"result c-container\" mu=\"" + url + "\"><h3><a href=\"" + url +
            "\">留言板 " + page + "</a></h3></div>";
  }
  html += "</div>";
  if (more) html += "<a href=\"/s?pn=10\" class=\"n\">下一页&gt;</a>";
  return html + "</body></html>";
}

// The share of pixels that differ between two pictures of the same size by
// more than a little in any colour; 1 when the sizes differ.
double DifferentPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 1;
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  std::int64_t different = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int column = 0; column < x.width(); ++column) {
      if (std::abs(qRed(p[column]) - qRed(q[column])) > 48 ||
          std::abs(qGreen(p[column]) - qGreen(q[column])) > 48 ||
          std::abs(qBlue(p[column]) - qBlue(q[column])) > 48) {
        ++different;
      }
    }
  }
  return static_cast<double>(different) / (static_cast<double>(x.width()) * x.height());
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // --check PICTURE: take the picture and compare it with PICTURE instead of
  // writing it, so that the README's picture cannot drift from the window.
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && argc != 4 && !check) {
    return 2;
  }
  using keldwick::test::OkReply;
  using keldwick::test::Reply;
  keldwick::test::LoopbackServer engine([](const keldwick::test::RawRequest& request) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // "/s?wd=ADDRESS&pn=N". The first address ends at its third page, so that
    // its links are saved; the second one walks on.
    const std::size_t begin = request.target.find('=') + 1;
    const std::string address = request.target.substr(begin, request.target.find('&') - begin);
    const std::string page = request.target.substr(request.target.rfind('=') + 1);
    return Reply{
        OkReply(CurrentBaiduPage(address, page, address != "www.example.com" || page != "20"))};
  });

  // Today's Baidu, as a new user runs it, only at the loopback engine.
  keldwick::WindowConfig config;
  config.settings.engines = "baidu-current";
  for (keldwick::EngineDefinition& definition : config.settings.engineDefinitions) {
    if (definition.name != "baidu-current") continue;
    definition.url = "http://" + engine.HostAndPort() + "/s?wd={query}&pn={page}";
    definition.delayMin = definition.delayMax = 0;
    definition.resolve.clear();
  }
  config.outputPath = "/dev/null";
  config.openUrl = [](const QUrl&) {};
  keldwick::MainWindow window(config);
  window.ShowCentred();
  window.findChild<QPlainTextEdit*>(QStringLiteral("InputEdit"))
      ->setPlainText(QStringLiteral("www.example.com\nexample.org\nshop.example.net\n"));
  window.findChild<QPushButton*>(QStringLiteral("StartButton"))->click();

  const auto* progress = window.findChild<QLabel*>(QStringLiteral("ProgressLabel"));
  const bool ready = QTest::qWaitFor(
      [&] {
        return window.Results()->Model().rowCount() > 0 &&
               progress->text().contains(QStringLiteral("example.org 3 "));
      },
      20000);
  if (!ready) {
    std::fprintf(stderr, "ui_screenshot: the job did not reach its third page of example.org\n");
    return 1;
  }
  if (check) {
    const QImage kept(QString::fromLocal8Bit(argv[2]));
    const QImage taken = window.grab().toImage();
    const double share = DifferentPixels(kept, taken);
    // The time left and the counts may differ by a digit; a control that
    // moved, came or went changes far more.
    if (kept.isNull() || share > 0.01) {
      std::fprintf(stderr,
                   "ui_screenshot: %s (%dx%d) is not the window as it is now (%dx%d, %.1f%% "
                   "of the pixels differ); take it again with\n"
                   "  xvfb-run -a -s \"-screen 0 1024x768x24\" ui_screenshot %s\n",
                   argv[2], kept.width(), kept.height(), taken.width(), taken.height(), 100 * share,
                   argv[2]);
      return 1;
    }
    return 0;
  }
  if (!window.grab().save(QString::fromLocal8Bit(argv[1]))) {
    return 1;
  }
  if (argc == 4) {
    window.ShowResults();
    window.Results()->resize(760, 300);
    QTest::qWait(300);
    if (!window.Results()->grab().save(QString::fromLocal8Bit(argv[2]))) {
      return 1;
    }
    keldwick::SettingsDialog settings("/nonexistent/keldwick.ini");
    settings.show();
    QTest::qWait(300);
    if (!settings.grab().save(QString::fromLocal8Bit(argv[3]))) {
      return 1;
    }
  }
  return 0;
}
