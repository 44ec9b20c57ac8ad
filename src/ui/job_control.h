// The control block of one collection job: its suspension count, the pause
// point the job waits at while the count is above 0, and whether the job has
// ended. Shared between the window (which holds and releases) and the job
// thread (which passes pause points); safe to use from both.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace keldwick {

class JobControl {
 public:
  // Raises the suspension count by one; does nothing once the job has ended.
  void Hold();
  // Lowers the suspension count by one, not below 0; does nothing once the
  // job has ended.
  void Release();
  // Job thread: returns at once while the count is 0, else when it falls to
  // 0 or the job is stopped.
  void PausePoint();
  // Ends every pause from now on and asks the job to stop before its next
  // page: the user pressed 停止, or the window that could resume it is gone.
  void Stop();
  // Returns whether Stop() was called.
  bool StopRequested() const;
  // Job thread: records that the job has returned.
  void MarkEnded();

  std::int32_t SuspensionCount() const;
  // Returns whether the job thread is waiting at a pause point right now.
  bool IsWaiting() const;
  bool HasEnded() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::int32_t count_ = 0;
  bool waiting_ = false;
  bool ended_ = false;
  bool stopped_ = false;
};

}  // namespace keldwick
