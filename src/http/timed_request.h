// Fetching a URL on a worker thread under a time-out. Every failure, the
// time-out included, gives the empty body.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace keldwick {

// Why an exchange gave no usable reply. The empty body stays the result at
// the edges; this is the reason behind it.
enum class RequestFailure : std::uint8_t {
  kNone,
  kHostNotFound,       // the host name could not be resolved
  kConnectionRefused,  // nothing listens, or the connection was reset
  kTimedOut,           // the caller's time-out or the transfer's own ran out
  kCertificate,        // the server's certificate is not trusted
  kProxy,              // the proxy refused or could not be reached
  kProxyMalformed,     // the proxy text is not a proxy URL; nothing was sent
  kBodyTooLarge,       // the body went over kMaxBodyBytes
  kStatus,             // a final status other than 200
  kUndecodable,        // the body's Content-Encoding did not decode
  kOther,
};

// Returns a short UTF-8 description of `failure` for progress lines and
// messages ("" for kNone).
std::string_view FailureText(RequestFailure failure);

// A failed exchange as a walk reports it: why, and for kStatus the final
// status that came (0 when none is known).
struct FailedExchange {
  RequestFailure failure = RequestFailure::kOther;
  std::int32_t status = 0;
  FailedExchange() = default;
  // A reason alone converts, as most reasons have no status to name.
  FailedExchange(RequestFailure why, std::int32_t code = 0)  // NOLINT(google-explicit-constructor)
      : failure(why), status(code) {}
  auto operator<=>(const FailedExchange&) const = default;
};

// FailureText of the reason, with the status named for kStatus:
// "服务器状态码不是 200（404）".
std::string FailureReason(const FailedExchange& failed);

// What a caller may want besides the body.
struct ReplyInfo {
  std::int32_t status = 0;  // status of the final reply, 0 when none arrived
  Text location;            // its Location header, when it has one
  RequestFailure failure = RequestFailure::kNone;
};

struct RequestOptions {
  OptionalText verb;   // left out or empty: GET
  OptionalText proxy;  // "host:port", "http://host:port" or "socks5h://host:port",
                       // with "user:password@" before the host when needed
  OptionalText userName;
  OptionalText password;
  OptionalText headerText;  // whole lines, each ending in CR LF
  OptionalText postData;
  OptionalInt timeoutSeconds;       // left out, 0 or negative: 90
  Text* replyHeadersOut = nullptr;  // written when given
  Text* cookieText = nullptr;       // in and out; unchanged on failure. When given,
                                    // cookies a redirect sets go out on the next hop
  OptionalText userAgent;           // left out: the classic agent text
  OptionalText caFile;              // a PEM bundle trusted instead of the system's
  bool followRedirects = true;      // false: a 3xx reply is the result itself
  // Exchanges with the same origin share one kept-alive connection, and TLS
  // sessions are resumed. False (or KELDWICK_NO_CONNECTION_REUSE=1 in the
  // environment, read once): a connection of its own, closed after it.
  bool reuseConnections = true;
  ReplyInfo* replyInfoOut = nullptr;  // written when given
};

// Returns the reply body, empty on failure or time-out. Blocks the calling
// thread without polling; an abandoned worker never writes into anything the
// caller owns, and stops its transfer within about a second.
Bytes TimedRequest(const Text& url, const RequestOptions& options = {});

// Returns how many request workers are still running, abandoned ones included.
std::int32_t RunningRequestWorkers();

}  // namespace keldwick
