// The layout of the hand-off stream between TimedRequest and its worker,
// written once for both sides. The request direction is the marker "Pellwyn"
// and the request fields as Text items; the reply direction is the marker
// "Pellwyn_OK", the reply header block, the body (Bytes), the merged cookie
// text and the failure reason. Fields missing at the end of a stream read as
// their defaults, so a stream written with fewer fields is still understood.
#pragma once

#include <optional>
#include <string_view>

#include "http/timed_request.h"
#include "text/files.h"
#include "text/text.h"

namespace keldwick::detail {

inline constexpr std::string_view kRequestMarker = "Pellwyn";
inline constexpr std::string_view kReplyMarker = "Pellwyn_OK";

struct RequestFields {
  Text url, verb, proxy, userName, password, headerText, postData, cookieText;
  Text userAgent;                // empty: the classic agent text
  Text caFile;                   // empty: the system's certificates
  bool followRedirects = true;   // false: a 3xx reply is the result
  bool carryCookies = false;     // cookies set by a redirect go out on its next hop
  bool reuseConnections = true;  // share kept-alive connections between exchanges
};

struct ReplyFields {
  Text headers;
  Bytes body;
  Text cookieText;
  RequestFailure failure = RequestFailure::kNone;
};

// Writes the marker and `fields` at the stream's position.
void WriteRequest(FileNumber stream, const RequestFields& fields);
// Reads the request from the stream's start; nothing when the marker is not
// "Pellwyn" (the stream is then left as it was).
std::optional<RequestFields> ReadRequest(FileNumber stream);

void WriteReply(FileNumber stream, const ReplyFields& reply);
// Reads the reply from the stream's start; nothing when the marker is not
// "Pellwyn_OK" (as after a worker that wrote no reply).
std::optional<ReplyFields> ReadReply(FileNumber stream);

}  // namespace keldwick::detail
