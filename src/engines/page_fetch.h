// What fetching a page for a walk brings back, shared by the walk and the
// fetching with its cookies, redirects and resolves.
#pragma once

#include <cstdint>
#include <string>

#include "engines/engine_walk.h"
#include "http/timed_request.h"
#include "text/text.h"

namespace keldwick {

struct EngineRunner::Fetched {
  Bytes body;
  Text headers;
  std::string url;  // of the final reply
  ReplyInfo info;
  bool blocked = false;
  std::string blockEvidence;
  bool stopped = false;  // the job was told to stop; no request was made
};

bool IsRedirect(std::int32_t status);

// Why an exchange gave no page: its own reason, a status other than 200
// named, or a reason-less failure.
FailedExchange FailureOf(const ReplyInfo& info);

}  // namespace keldwick
