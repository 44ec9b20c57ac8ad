// JobServices for tests: a fixed address text, and a record of everything the
// job shows, with a hook at every pause point.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "collect/job_services.h"
#include "text/codepage.h"

namespace keldwick::test {

class RecordingServices final : public JobServices {
 public:
  explicit RecordingServices(Text input = {}) : input_(std::move(input)) {}

  Text ReadInputText() override { return input_; }
  // Kept as UTF-8 so that failures print readably.
  void ShowProgress(const Text& text) override { progress.push_back(GbkToUtf8(text)); }
  void ShowMessage(const Text& text) override { messages.push_back(GbkToUtf8(text)); }
  void PausePoint() override {
    ++pausePoints;
    if (onPause) onPause(pausePoints);
  }

  std::vector<std::string> progress;
  std::vector<std::string> messages;
  int pausePoints = 0;
  std::function<void(int)> onPause;  // gets the number of this pause point

 private:
  Text input_;
};

}  // namespace keldwick::test
