// A gate that holds loopback server handlers until a test lets them go.
#pragma once

#include <condition_variable>
#include <mutex>

namespace keldwick::test {

// Holds every Wait() until Open(). Declare an OpenOnExit after the server
// whose handler waits, so the gate opens before the server joins it.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  struct OpenOnExit {
    Gate& gate;
    ~OpenOnExit() { gate.Open(); }
  };

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace keldwick::test
