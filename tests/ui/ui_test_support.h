// Helpers the window tests share: a gate that holds server handlers, and
// result pages of the fake Baidu engine.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "text/codepage.h"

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

// A Baidu result page (GBK) with `links` and, when `hasNext`, the next-page
// marker that keeps the walk going.
inline std::string BaiduPage(const std::vector<std::string>& links, bool hasNext) {
  std::string page = "<html><body>\n";
  for (const std::string& link : links) {
    page +=
        R"html(<h3><a onmousedown="return c({'fm':'as'})" href=")html" + link + "\">t</a></h3>\n";
  }
  if (hasNext) {
    page += R"(<a href="/s?pn=10" class="n">下一页&gt;</a>)";
  }
  return Utf8ToGbk(page + "</body></html>\n");
}

}  // namespace keldwick::test
