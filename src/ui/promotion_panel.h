// Internal to the window: the promotion beside the command buttons. The
// picture, the link text and the software-server file are fetched once on a
// helper thread; the panel opens the link text and the download, both only
// when they are web addresses.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QUrl>

#include "text/text.h"

namespace keldwick {

class AdPicture;

namespace detail {
struct WindowLink;
}  // namespace detail

// Returns the URL to hand to the desktop for a target: only an http:// or
// https:// URL with a host once surrounding white space is removed.
std::optional<QUrl> WebAddressToOpen(std::string_view target);

class PromotionPanel final : public QObject {
  Q_OBJECT

 public:
  // Fetches from the promotion and software servers (either may be empty:
  // nothing asked there), shows the picture in `picture` and opens
  // addresses through `openUrl`. What is fetched comes back on the thread
  // of the window behind `link`, and only while that window is open; the
  // panel is a child of that window.
  PromotionPanel(std::string promotionServer, std::string softwareServer,
                 std::function<void(const QUrl&)> openUrl, AdPicture& picture,
                 std::shared_ptr<detail::WindowLink> link, QObject* parent);

  // Fetches the picture, the link text and the software-server file, once;
  // later calls do nothing.
  void Fetch();
  // Opens the fetched link text, when it is a web address.
  void OpenLink();
  // Opens promotionServer + "/so.rar", when it is a web address.
  void OpenDownload();
  // The fetched link text, read as GBK.
  const std::string& LinkText() const { return linkText_; }

 private:
  void Open(std::string_view target);

  std::string promotionServer_;
  std::string softwareServer_;
  std::function<void(const QUrl&)> openUrl_;
  AdPicture* picture_;
  std::shared_ptr<detail::WindowLink> link_;
  std::string linkText_;
  bool started_ = false;
};

}  // namespace keldwick
