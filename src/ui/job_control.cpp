/*
 * Implements the shared control block: one mutex guards the suspension count and the stopped and
 * ended flags, and a condition variable wakes the job thread at its pause point once Release
 * brings the count to 0 or Stop is called.
 */
#include "ui/job_control.h"

namespace keldwick {

void JobControl::Hold() {
  std::lock_guard lock(mutex_);
  if (!ended_) {
    ++count_;
  }
}

void JobControl::Release() {
  {
    std::lock_guard lock(mutex_);
    if (ended_ || count_ == 0) {
      return;
    }
    --count_;
  }
  released_.notify_all();
}

void JobControl::PausePoint() {
  std::unique_lock lock(mutex_);
  // Set before waiting, so IsWaiting reports a held job; with the count at 0 the wait returns at
  // once.
  waiting_ = count_ > 0;
  released_.wait(lock, [this] { return count_ == 0 || stopped_; });
  waiting_ = false;
}

void JobControl::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  released_.notify_all();
}

void JobControl::MarkEnded() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

bool JobControl::StopRequested() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::int32_t JobControl::SuspensionCount() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool JobControl::IsWaiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool JobControl::HasEnded() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace keldwick
