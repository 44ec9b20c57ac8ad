#include "engines/page_fetch.h"

#include <ctime>
#include <utility>

#include "engines/page_pattern.h"
#include "engines/page_reading.h"
#include "http/url.h"
#include "settings/settings.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

constexpr std::int32_t kTimeoutSeconds = 90;
// Redirects a walk follows itself (when it must see each Location) before it
// takes the page as failed.
constexpr int kMaxRedirectHops = 10;

}  // namespace

bool IsRedirect(std::int32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

FailedExchange FailureOf(const ReplyInfo& info) {
  if (info.failure == RequestFailure::kNone && info.status != 200 && info.status != 0) {
    return {RequestFailure::kStatus, info.status};
  }
  if (info.failure == RequestFailure::kNone) return RequestFailure::kOther;
  return {info.failure, info.failure == RequestFailure::kStatus ? info.status : 0};
}

// Returns false when the job was told to stop, during the wait or before:
// then no request follows.
bool EngineRunner::WaitForTurn() {
  if (lane_->requested && definition_.delayMax > 0) {
    const double wait = definition_.delayMin +
                        (definition_.delayMax - definition_.delayMin) * environment_.random();
    const double due = lane_->lastRequest + wait;
    const double now = environment_.now();
    if (due > now) environment_.sleep(due - now, stopped_);
  }
  if (stopped_ && stopped_()) return false;
  lane_->requested = true;
  return true;
}

// Through a pool: whether the request is asked again, through the lane the
// routes hand out after a block or a proxy's failure through this one.
bool EngineRunner::AskAgain(bool blocked, bool failed, bool resultPage, const ReplyInfo& info,
                            EngineWalk& walk) {
  if (routes_ == nullptr) return false;
  const FailedExchange failure = FailureOf(info);
  NoLane why = NoLane::kStopped;
  WalkLane* next = nullptr;
  if (blocked) {
    next = routes_->Blocked(*lane_, why);
  } else if (failed && IsProxyFailure(failure)) {
    next = routes_->Failed(*lane_, failure, why);
  } else {
    routes_->Answered(*lane_, resultPage && !failed);
    return false;
  }
  lane_ = next;
  if (next == nullptr && why == NoLane::kStopped) walk.stopped = true;
  return next != nullptr;
}

bool EngineRunner::Blocks(std::string_view utf8) const {
  // A Location or a resolve's page: short, searched without a budget.
  return block_ && block_->Search(utf8);
}

// Follows redirects itself when it must test each Location for a block or
// carry cookies from every hop; otherwise the exchange follows them as the
// first collectors let it.
EngineRunner::Fetched EngineRunner::Fetch(const std::string& url, bool followRedirects) {
  Fetched fetched;
  fetched.url = url;
  // What goes out; a Location is taken byte for byte, and only the walk's
  // own copy of the URL reads it as GBK.
  GbkText wire = Utf8ToGbk(url);
  if (!WaitForTurn()) {
    fetched.stopped = true;
    return fetched;
  }
  RequestOptions options;
  options.verb = "GET";
  options.timeoutSeconds = kTimeoutSeconds;
  options.replyHeadersOut = &fetched.headers;
  options.replyInfoOut = &fetched.info;
  // A proxy URL and a file name go out as UTF-8; header lines in GBK.
  if (!lane_->proxy.empty()) options.proxy = lane_->proxy;
  if (!settings_.caFile.empty()) options.caFile = settings_.caFile;
  if (!userAgent_.Empty()) options.userAgent = userAgent_.Bytes();
  if (!headerText_.Empty()) options.headerText = headerText_.Bytes();
  // Kept cookies go by the engine's own jar, hop by hop; the exchange only
  // sends what the jar gives for each URL.
  Text cookieText;
  if (definition_.keepCookies) options.cookieText = &cookieText;
  const bool manual = !followRedirects || !definition_.block.empty() || definition_.keepCookies;
  options.followRedirects = !manual;
  for (int hop = 0;; ++hop) {
    if (definition_.keepCookies) {
      cookieText = lane_->cookies.HeaderFor(wire.Bytes(), std::time(nullptr));
    }
    if (routes_ != nullptr) routes_->Sent(*lane_);
    fetched.body = environment_.request(wire, options);
    if (definition_.keepCookies) {
      lane_->cookies.Store(fetched.headers, wire.Bytes(), std::time(nullptr));
    }
    if (!manual || !IsRedirect(fetched.info.status) || fetched.info.location.empty()) break;
    const std::string location = GbkToUtf8(fetched.info.location);
    if (Blocks(location)) {
      fetched.blocked = true;
      fetched.blockEvidence = location;
      break;
    }
    if (!followRedirects || hop + 1 >= kMaxRedirectHops) break;
    wire = GbkText(AbsoluteLink(fetched.info.location, wire.Bytes()));
    fetched.url = GbkToUtf8(wire);
  }
  lane_->lastRequest = environment_.now();
  return fetched;
}

// A page may carry one redirect many times, and every resolve may wait out
// the engine's delay: each is asked once per job. A block is not kept, as it
// ends the walk.
std::string EngineRunner::ResolveLink(const std::string& link, EngineWalk& walk) {
  if (const auto known = resolved_.find(link); known != resolved_.end()) return known->second;
  std::string target = ResolveOnce(link, walk);
  if (walk.blockEvidence.empty() && !walk.stopped) resolved_.emplace(link, target);
  return target;
}

// An engine redirect answers with a Location, or with a page whose meta
// refresh names the real URL; "" when neither came.
std::string EngineRunner::ResolveOnce(const std::string& link, EngineWalk& walk) {
  for (;;) {
    Fetched fetched = Fetch(link, false);
    if (fetched.stopped) {
      walk.stopped = true;
      return {};
    }
    const bool redirect =
        !fetched.blocked && IsRedirect(fetched.info.status) && !fetched.info.location.empty();
    std::string storage;
    std::string_view page;
    bool blocked = fetched.blocked;
    if (!blocked && !redirect) {
      page = PageSubject(fetched.body, fetched.headers, storage);
      blocked = PageBlocks(fetched.body, fetched.headers, page);
    }
    const std::string target = blocked || redirect ? std::string() : detail::MetaRefreshUrl(page);
    const bool failed = !blocked && !redirect && target.empty();
    if (AskAgain(blocked, failed, false, fetched.info, walk)) continue;
    if (walk.stopped) return {};
    if (fetched.blocked) {
      walk.blockEvidence = fetched.blockEvidence;
      return {};
    }
    if (redirect) return FitToGbk(AbsoluteLink(GbkToUtf8(fetched.info.location), link));
    if (blocked) {
      walk.blockEvidence = fetched.url;
      return {};
    }
    if (!target.empty()) return FitToGbk(AbsoluteLink(target, link));
    walk.failures.push_back(FailureOf(fetched.info));
    if (routes_ != nullptr && lane_ == nullptr) {
      // No entry is left to go on with: the walk fails as a page would.
      ++walk.failedRequests;
      walk.pageFailures.push_back(walk.failures.back());
    }
    return {};
  }
}

}  // namespace keldwick
