#include "ui/promotion_panel.h"

#include <system_error>
#include <thread>
#include <utility>

#include "http/timed_request.h"
#include "text/codepage.h"
#include "ui/ad_picture.h"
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

PromotionPanel::PromotionPanel(std::string promotionServer, std::string softwareServer,
                               std::function<void(const QUrl&)> openUrl, AdPicture& picture,
                               std::shared_ptr<detail::WindowLink> link, QObject* parent)
    : QObject(parent),
      promotionServer_(std::move(promotionServer)),
      softwareServer_(std::move(softwareServer)),
      openUrl_(std::move(openUrl)),
      picture_(&picture),
      link_(std::move(link)) {}

void PromotionPanel::Fetch() {
  if (started_) {
    return;
  }
  started_ = true;
  if (promotionServer_.empty() && softwareServer_.empty()) {
    return;
  }
  // One request after another on a helper thread; a closed window ends the
  // sequence at the next step. The panel is used only in work posted to the
  // window's thread, which runs only while the window, and so its child the
  // panel, is there.
  auto fetch = [link = link_, panel = this, promotion = promotionServer_,
                software = softwareServer_] {
    if (!promotion.empty()) {
      const Bytes picture = TimedRequest(promotion + "/linkgg.gif");
      if (!detail::PostToWindow(link,
                                [panel, picture] { panel->picture_->SetPictureBytes(picture); })) {
        return;
      }
      // The server writes the link text in GBK.
      const std::string linkText = GbkToUtf8(BytesToText(TimedRequest(promotion + "/linkgg.txt")));
      if (!detail::PostToWindow(link, [panel, linkText] { panel->linkText_ = linkText; })) {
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

void PromotionPanel::OpenLink() { Open(linkText_); }

void PromotionPanel::OpenDownload() { Open(promotionServer_ + "/so.rar"); }

void PromotionPanel::Open(std::string_view target) {
  // Network text must not decide what runs: only web addresses are opened.
  if (const std::optional<QUrl> url = WebAddressToOpen(target)) {
    openUrl_(*url);
  }
}

}  // namespace keldwick
