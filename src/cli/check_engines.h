// keldwick-cli --check-engines [--query Q]: one request per chosen engine
// with the real settings, and a table of what each answered.
#pragma once

#include <string>

#include "job/job_services.h"
#include "settings/settings.h"

namespace keldwick {

// The word searched when none is given: one every engine has results for.
inline constexpr const char* kCheckQuery = "新闻";

struct CheckOutcome {
  int exitCode = 0;   // 0 every engine reads, 3 one blocks, 4 one does not read
  std::string table;  // for standard output
};

// Asks each engine of `settings.engines` for page 1 of `query` (UTF-8) and
// says for each whether it was reached, blocked, read (results found, or a
// page not read), whether the next marker was there, and how long it took.
CheckOutcome CheckEngines(const Settings& settings, const std::string& query,
                          JobServices& services);

}  // namespace keldwick
