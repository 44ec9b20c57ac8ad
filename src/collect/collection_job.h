// One collection run: for every address line, Baidu, Sogou and Yahoo in this
// order, each engine's links appended to the output file, then the end
// message.
#pragma once

#include <cstdint>
#include <string>

#include "collect/job_services.h"
#include "collect/settings.h"

namespace keldwick {

struct JobOutcome {
  std::int32_t unsavedLinks = 0;    // links that could not be written
  std::int32_t failedRequests = 0;  // page requests that came back empty
};

// Lets freed buffers of up to a few MiB stay in the process for the next page
// instead of going back to the system (glibc only). Front ends call it first
// thing in main, before any other thread exists: mallopt is not thread-safe.
void KeepPageBuffers();

// Runs the job on the calling thread (never the window's) and returns after
// the end message was shown. Links that cannot be appended to `outputPath`
// are tried again at the next append and once more at the end; the message
// names what is still unsaved and how many page requests failed.
JobOutcome CollectionJob(JobServices& services, const Settings& settings,
                         const std::string& outputPath);

}  // namespace keldwick
