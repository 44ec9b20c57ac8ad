// Fetching a URL on a worker thread under a time-out. Every failure, the
// time-out included, gives the empty body.
#pragma once

#include <cstdint>
#include <optional>

#include "text/text.h"

namespace keldwick {

struct RequestOptions {
  OptionalText verb;  // left out or empty: GET
  OptionalText proxy;
  OptionalText userName;
  OptionalText password;
  OptionalText headerText;  // whole lines, each ending in CR LF
  OptionalText postData;
  OptionalInt timeoutSeconds;       // left out, 0 or negative: 90
  Text* replyHeadersOut = nullptr;  // written when given
  Text* cookieText = nullptr;       // in and out; unchanged on failure
};

// Returns the reply body, empty on failure or time-out. Blocks the calling
// thread without polling; an abandoned worker never writes into anything the
// caller owns.
Bytes TimedRequest(const Text& url, const RequestOptions& options = {});

// Returns how many request workers are still running, abandoned ones included.
std::int32_t RunningRequestWorkers();

}  // namespace keldwick
