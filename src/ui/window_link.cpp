#include "ui/window_link.h"

#include <utility>

#include <QMetaObject>
#include <QObject>

namespace keldwick {
namespace detail {

QObject* OpenWindow(WindowLink& link) {
  std::lock_guard lock(link.mutex);
  return link.window;
}

bool PostToWindow(const std::shared_ptr<WindowLink>& link, std::function<void()> work) {
  std::lock_guard lock(link->mutex);
  if (link->window == nullptr) {
    return false;
  }
  QMetaObject::invokeMethod(
      link->window,
      [link, work = std::move(work)] {
        if (OpenWindow(*link) != nullptr) {
          work();
        }
      },
      Qt::QueuedConnection);
  return true;
}

bool AwaitOnWindow(const std::shared_ptr<WindowLink>& link,
                   std::function<void(std::function<void()>)> start) {
  auto finished = std::make_shared<bool>(false);  // guarded by link->mutex
  std::function<void()> finish = [link, finished] {
    {
      std::lock_guard lock(link->mutex);
      *finished = true;
    }
    link->changed.notify_all();
  };
  const bool posted = PostToWindow(link, [start = std::move(start), finish] { start(finish); });
  if (!posted) {
    return false;
  }
  std::unique_lock lock(link->mutex);
  link->changed.wait(lock, [&] { return *finished || link->window == nullptr; });
  return *finished;
}

}  // namespace detail
}  // namespace keldwick
