// What a collection job needs from the front end that runs it. The window
// and the command line each implement it; the job does not know which one
// runs it. Every member is called from the job's own thread.
#pragma once

#include "text/text.h"

namespace keldwick {

class JobServices {
 public:
  virtual ~JobServices() = default;
  // Returns the whole address list as GBK, lines separated by CR LF.
  virtual Text ReadInputText() = 0;
  // Shows a GBK progress text; an empty text shows nothing.
  virtual void ShowProgress(const Text& text) = 0;
  // Shows the job's end message (GBK) and returns when the user has seen it.
  virtual void ShowMessage(const Text& text) = 0;
  // Returns at once unless this job is held; then returns when released.
  virtual void PausePoint() = 0;
};

}  // namespace keldwick
