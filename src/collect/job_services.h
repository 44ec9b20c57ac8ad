// What a collection job needs from the front end that runs it. The window
// and the command line each implement it; the job does not know which one
// runs it. Every member is called from the job's own thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/text.h"

namespace keldwick {

// One thing a job wrote down: a link appended to the output, or an engine
// that blocked the walk. Texts are UTF-8.
struct JobEvent {
  enum class Kind : std::uint8_t { kLink, kBlock };
  Kind kind = Kind::kLink;
  std::int64_t unixTime = 0;  // seconds since 1970, UTC
  std::string engine;         // the engine definition's name
  std::string address;        // the address line
  std::int32_t page = 0;      // 1, 2, ...
  std::string link;           // the link; for a block, what showed it
};

class JobServices {
 public:
  virtual ~JobServices() = default;
  // Returns the whole address list as GBK, lines separated by CR LF.
  virtual Text ReadInputText() = 0;
  // Shows a GBK progress text; an empty text shows nothing.
  virtual void ShowProgress(const Text& text) = 0;
  // Shows a GBK notice that should stay in view (a block, why requests
  // failed); the default shows it as progress.
  virtual void ShowNotice(const Text& text) { ShowProgress(text); }
  // Shows the job's end message (GBK) and returns when the user has seen it.
  virtual void ShowMessage(const Text& text) = 0;
  // Returns at once unless this job is held; then returns when released.
  virtual void PausePoint() = 0;
  // Receives what the job appended (links) or met (blocks), in batches, after
  // each append. The default ignores them.
  virtual void Record(const std::vector<JobEvent>& events) { static_cast<void>(events); }
  // Returns true once the job should stop before its next page (the program
  // is closing or was told to end). The default never stops.
  virtual bool StopRequested() { return false; }
};

}  // namespace keldwick
