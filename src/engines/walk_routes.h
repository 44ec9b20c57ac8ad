// Where a walk's requests go when walks are spread over a pool of proxies:
// the entry a walk goes through, and what a block or a proxy's failure
// through it does to the walk.
#pragma once

#include <cstdint>
#include <string>

#include "http/cookie_jar.h"
#include "http/timed_request.h"

namespace keldwick {

// One entry of the pool as one engine sees it: its proxy, its cookies and
// the time of its last request, so that the engine's delay holds per entry.
// A lane serves one walk at a time.
struct WalkLane {
  std::string name;   // how the entry is shown, "proxy-3"
  std::string proxy;  // "" goes direct
  CookieJar cookies;  // with `cookies = keep`
  bool requested = false;
  double lastRequest = 0;  // on the walk environment's clock
};

// Why a walk got no lane.
enum class NoLane : std::uint8_t {
  kStopped,  // the job was told to stop, also during a wait
  kBlocked,  // every entry is set aside for the engine, longer than the job may wait
  kDropped,  // every entry failed and was dropped; `failure` says how the last one did
};

// Hands lanes to one walk. Every call may wait (for a lane another walk
// holds, or for a cool-down to end) and returns at once on a stop.
class WalkRoutes {
 public:
  virtual ~WalkRoutes() = default;
  // The lane for the walk's first request; null when there is none, and why.
  virtual WalkLane* Take(NoLane& why, FailedExchange& failure) = 0;
  // A request is about to go through `lane`.
  virtual void Sent(WalkLane& lane) = 0;
  // A reply came through `lane`; `page` for a result page that was read.
  virtual void Answered(WalkLane& lane, bool page) = 0;
  // The engine blocked through `lane`, which is set aside and given up.
  // Returns the lane to ask the same request again through, or null (why).
  virtual WalkLane* Blocked(WalkLane& lane, NoLane& why) = 0;
  // A request through `lane` failed for a reason of the proxy's (see
  // IsProxyFailure). Returns the lane to ask it again through (the same
  // one while it is not dropped), or null (why, and the failure stands).
  virtual WalkLane* Failed(WalkLane& lane, const FailedExchange& failure, NoLane& why) = 0;
  // The walk is through with `lane`.
  virtual void Release(WalkLane& lane) = 0;
};

// Whether `failure` says more about the way there than about the engine:
// refused, timed out, TLS, or the proxy's own refusal (407).
inline bool IsProxyFailure(const FailedExchange& failure) {
  switch (failure.failure) {
    case RequestFailure::kConnectionRefused:
    case RequestFailure::kTimedOut:
    case RequestFailure::kCertificate:
    case RequestFailure::kProxy:
      return true;
    case RequestFailure::kStatus:
      return failure.status == 407;
    default:
      return false;
  }
}

}  // namespace keldwick
