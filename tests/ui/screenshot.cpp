// Takes the README's picture of the window with a job running: a loopback
// fake engine answers slowly with endless result pages, a loopback promotion
// server sends the advertisement picture. With a second and third file name
// it also takes the "结果" window and the "设置" dialog. Run under a
// display, e.g.
//   xvfb-run -a -s "-screen 0 1024x768x24" ui_screenshot docs/window.png
//     [docs/results.png docs/settings.png]
#include <chrono>
#include <thread>

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "fake_engines.h"
#include "loopback_server.h"
#include "ui/ad_picture.h"
#include "ui/main_window.h"
#include "ui/results_window.h"
#include "ui/settings_dialog.h"

namespace {

std::string AdvertisementBmp() {
  QImage image(180, 250, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient background(0, 0, 0, 250);
  background.setColorAt(0, QColor(28, 74, 140));
  background.setColorAt(1, QColor(10, 30, 70));
  painter.fillRect(image.rect(), background);
  painter.setPen(Qt::white);
  QFont font(QStringLiteral("WenQuanYi Micro Hei"));
  font.setPixelSize(22);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRect(0, 40, 180, 40), Qt::AlignCenter, QStringLiteral("Keldwick"));
  font.setPixelSize(15);
  font.setBold(false);
  painter.setFont(font);
  painter.drawText(QRect(10, 100, 160, 100), Qt::AlignCenter | Qt::TextWordWrap,
                   QStringLiteral("找到能留外链的页面\n一行一个网址"));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "BMP");
  return bytes.toStdString();
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc != 2 && argc != 4) {
    return 2;
  }
  using keldwick::test::OkReply;
  using keldwick::test::Reply;
  keldwick::test::LoopbackServer engine([](const keldwick::test::RawRequest& request) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Two result links that mention the address: "/s?wd=ADDRESS&pn=N". The
    // first address ends at its third page, so that its links are saved;
    // the second one walks on.
    const std::size_t begin = request.target.find('=') + 1;
    const std::string address = request.target.substr(begin, request.target.find('&') - begin);
    const std::string page = request.target.substr(request.target.rfind('=') + 1);
    return Reply{OkReply(keldwick::test::BaiduPage(
        {"http://bbs.example-forum.net/thread-" + page + "1.html?site=" + address,
         "http://blog.example-notes.cn/links/" + address + "/" + page},
        address != "www.example.com" || page != "20"))};
  });
  const std::string picture = AdvertisementBmp();
  keldwick::test::LoopbackServer promotion([&](const keldwick::test::RawRequest& request) {
    return Reply{OkReply(request.target == "/linkgg.gif" ? picture : "")};
  });

  keldwick::WindowConfig config;
  config.settings.baiduSearchHost = engine.HostAndPort();
  config.settings.engines = "baidu";  // nothing but the loopback engine
  config.settings.promotionServer = "http://" + promotion.HostAndPort();
  config.settings.contactNumber = "400-000-0000";
  config.outputPath = "/dev/null";
  config.openUrl = [](const QUrl&) {};
  keldwick::MainWindow window(config);
  window.ShowCentred();
  window.findChild<QPlainTextEdit*>(QStringLiteral("InputEdit"))
      ->setPlainText(QStringLiteral("www.example.com\nexample.org\nshop.example.net\n"));
  window.findChild<QPushButton*>(QStringLiteral("StartButton"))->click();

  const auto* progress = window.findChild<QLabel*>(QStringLiteral("ProgressLabel"));
  const auto* ad = window.findChild<keldwick::AdPicture*>(QStringLiteral("AdPicture"));
  const bool ready = QTest::qWaitFor(
      [&] {
        return ad->HasPicture() && window.Results()->Model().rowCount() > 0 &&
               progress->text().contains(QStringLiteral("example.org 3 "));
      },
      20000);
  if (!ready || !window.grab().save(QString::fromLocal8Bit(argv[1]))) {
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
