// The message that ends a job that ran.
#pragma once

#include <string>

#include "job/job_outcome.h"
#include "settings/settings.h"

namespace keldwick {

// The end message (lines ended by CR LF): whether every link was saved,
// then the failed requests, the rows the further outputs did not save, the
// engines that blocked, the pages not read, and the skips the settings
// asked for.
std::string EndMessage(const JobOutcome& outcome, const Settings& settings,
                       const std::string& outputPath);

}  // namespace keldwick
