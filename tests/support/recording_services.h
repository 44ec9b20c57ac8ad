// JobServices for tests: a fixed address text, and a record of everything the
// job shows, with a hook at every pause point.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "job/job_services.h"

namespace keldwick::test {

class RecordingServices final : public JobServices {
 public:
  explicit RecordingServices(std::string input = {}) : input_(std::move(input)) {}

  std::string ReadInputText() override { return input_; }
  void ShowProgress(const std::string& text) override { progress.push_back(text); }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void PausePoint() override {
    ++pausePoints;
    if (onPause) onPause(pausePoints);
  }
  void ShowNotice(const std::string& text) override { notices.push_back(text); }
  void Record(const std::vector<JobEvent>& batch) override {
    events.insert(events.end(), batch.begin(), batch.end());
  }
  bool StopRequested() override {
    return (stopAtPause > 0 && pausePoints >= stopAtPause) || (stopWhen && stopWhen());
  }

  std::vector<std::string> progress;
  std::vector<std::string> messages;
  int pausePoints = 0;
  std::function<void(int)> onPause;  // gets the number of this pause point
  std::vector<std::string> notices;
  std::vector<JobEvent> events;
  int stopAtPause = 0;             // > 0: stop requested from this pause point on
  std::function<bool()> stopWhen;  // when given: stop requested once it says so

 private:
  std::string input_;
};

}  // namespace keldwick::test
