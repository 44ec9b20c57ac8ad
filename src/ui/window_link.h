// Internal to the window: how job and helper threads reach the window's
// thread, safely before and after it closes.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace keldwick {
namespace detail {

// What job and request threads share with the window. `window` is cleared,
// under the mutex, when the window closes; a thread that finds it set while
// holding the mutex may post to it, since the window cannot go away before
// the mutex is released.
struct WindowLink {
  std::mutex mutex;
  std::condition_variable changed;
  QObject* window = nullptr;
};

// Returns the window, or null once it has closed.
QObject* OpenWindow(WindowLink& link);

// Queues `work` for the window's thread; false once the window has closed.
// Work queued before the close and not yet run is dropped, so `work` may use
// the window it was written for.
bool PostToWindow(const std::shared_ptr<WindowLink>& link, std::function<void()> work);

// Runs `start` on the window's thread and waits until it calls the finish
// function it is given, or until the window closes; returns whether it
// finished. Never waits on a closed window, so a job cannot hang on a
// window that is going away.
bool AwaitOnWindow(const std::shared_ptr<WindowLink>& link,
                   std::function<void(std::function<void()>)> start);

}  // namespace detail
}  // namespace keldwick
