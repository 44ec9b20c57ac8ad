// keldwick-cli --try-engine NAME PAGE [--address A] [--json]: a definition
// tried on a saved page, without a request, key by key.
#pragma once

#include <string>

#include "settings/settings.h"

namespace keldwick {

struct TryEngineCall {
  std::string engine;
  std::string page;     // a file, or "-" for standard input
  std::string address;  // "": no filter
  bool json = false;
};

struct CommandResult {
  int exitCode = 0;
  std::string out;         // for standard output
  std::string usageError;  // not empty: nothing was tried, and why
};

// Tries `call.engine` of `settings` on the page. Exit status 0 when the page
// gives results, 3 when it is a block page, 4 when it gives none (the text
// says whether a walk would take it as not read).
CommandResult TryEngine(const Settings& settings, const TryEngineCall& call);

}  // namespace keldwick
