// What a walk takes from the world (requests, the clock, sleeping, random
// numbers), apart from the walk itself, so that a job can hold one without
// the walk's headers.
#pragma once

#include <functional>

#include "http/timed_request.h"
#include "text/codepage.h"

namespace keldwick {

// What a walk takes from the world, replaceable by tests.
struct WalkEnvironment {
  // One exchange; `url` is as it goes out, an address in it in the engine's
  // query encoding and any other character in GBK, as the classic engines
  // take it.
  std::function<Bytes(const GbkText& url, const RequestOptions& options)> request;
  std::function<double()> now;  // seconds on a steady clock
  // Waits that many seconds, or less once `stopped` says so: it is asked
  // often enough that a stop ends the wait at once.
  std::function<void(double seconds, const std::function<bool()>& stopped)> sleep;
  std::function<double()> random;  // uniform in [0, 1)
};

// TimedRequest, the steady clock, a real sleep and a seeded generator.
WalkEnvironment DefaultWalkEnvironment();

}  // namespace keldwick
