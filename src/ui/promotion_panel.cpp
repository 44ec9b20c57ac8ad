// The promotion panel: the picture, link text and software-server file
// fetched once on a helper thread, and the web addresses the panel opens.
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "http/timed_request.h"
#include "text/codepage.h"
#include "ui/ad_picture.h"
#include "ui/main_window.h"
#include "ui/window_link.h"

namespace keldwick {

std::optional<QUrl> WebAddressToOpen(std::string_view target) {
  const QString text = QString::fromUtf8(target).trimmed();
  if (!text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
      !text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
    return std::nullopt;
  }
  const QUrl url(text);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    return std::nullopt;
  }
  return url;
}

void MainWindow::FetchPromotion() {
  if (promotionStarted_) {
    return;
  }
  promotionStarted_ = true;
  const std::string promotion = config_.settings.promotionServer;
  const std::string software = config_.settings.softwareServer;
  if (promotion.empty() && software.empty()) {
    return;
  }
  // One request after another on a helper thread; a closed window ends the
  // sequence at the next step. The window is used only in work posted to its
  // thread, which runs only while it is open.
  auto fetch = [link = link_, window = this, promotion, software] {
    if (!promotion.empty()) {
      const Bytes picture = TimedRequest(promotion + "/linkgg.gif");
      if (!detail::PostToWindow(link,
                                [window, picture] { window->SetPromotionPicture(picture); })) {
        return;
      }
      // The server writes the link text in GBK.
      const std::string linkText = GbkToUtf8(BytesToText(TimedRequest(promotion + "/linkgg.txt")));
      if (!detail::PostToWindow(link, [window, linkText] { window->linkText_ = linkText; })) {
        return;
      }
    }
    if (!software.empty() && detail::OpenWindow(*link) != nullptr) {
      // Fetched for the server's sake only: the reply changes nothing here.
      TimedRequest(software + "/url.txt");
    }
  };
  try {
    std::thread(std::move(fetch)).detach();
  } catch (const std::system_error&) {
  }
}

void MainWindow::SetPromotionPicture(const Bytes& bytes) { adPicture_->SetPictureBytes(bytes); }

void MainWindow::OpenLink() { OpenTarget(linkText_); }

void MainWindow::OpenDownload() { OpenTarget(config_.settings.promotionServer + "/so.rar"); }

void MainWindow::OpenTarget(std::string_view target) {
  // Network text must not decide what runs: only web addresses are opened.
  if (const std::optional<QUrl> url = WebAddressToOpen(target)) {
    config_.openUrl(*url);
  }
}

}  // namespace keldwick
