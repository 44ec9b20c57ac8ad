/*
 * Runs one HTTP exchange on a detached worker thread while the calling thread waits under a
 * time-out. TimedRequest writes the request fields into a memory stream and starts a worker on a
 * shared Exchange. It then waits on the Exchange's condition variable until the worker sets done
 * or the time-out passes. On time-out the caller marks the exchange abandoned and returns an empty
 * body, leaving the stream for the worker to close. Otherwise it reads the reply from the stream,
 * closes it and fills the optional outputs.
 */
#include "http/timed_request.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "http/hand_off.h"
#include "http/request_worker.h"
#include "i18n/i18n.h"
#include "text/memory_stream.h"

namespace keldwick {
namespace {

constexpr std::int32_t kDefaultTimeoutSeconds = 90;

// Raised before each thread is started and lowered as the worker's last step, or at once when
// thread creation throws, so abandoned workers stay counted until they end.
std::atomic<std::int32_t> runningWorkers{0};

// Shared by the caller and its worker. The hand-off stream is closed by
// whichever of the two is last: the caller after reading the reply, or the
// worker when the caller has given up on it.
struct Exchange {
  explicit Exchange(FileNumber s) : stream(s) {}
  const FileNumber stream;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  // The same news for the worker's transfer, which checks it while it waits.
  std::atomic<bool> gaveUp{false};
};

void RunWorker(const std::shared_ptr<Exchange>& exchange) {
  // Memory running out inside one exchange fails that exchange only; the
  // caller then finds no reply marker.
  try {
    RequestWorker(exchange->stream, &exchange->gaveUp);
  } catch (const std::bad_alloc&) {
  }
  // done and abandoned are read and written under the same mutex, so exactly one side closes the
  // stream: the worker when the caller has already given up, else the caller after it wakes.
  bool closeHere = false;
  {
    std::lock_guard lock(exchange->mutex);
    exchange->done = true;
    closeHere = exchange->abandoned;
  }
  exchange->finished.notify_one();
  if (closeHere) CloseFile(exchange->stream);
  // Lowered only after the stream is closed, so a worker still closing its stream is counted.
  --runningWorkers;
}

// A left-out field is written as the empty text.
Text Given(const OptionalText& field) { return field ? *field : Text(); }

// Reads the status code and the Location header out of a reply header block.
void ReadReplyInfo(std::string_view headers, ReplyInfo& info) {
  if (headers.starts_with("HTTP/")) {
    const std::size_t space = headers.find(' ');
    if (space != std::string_view::npos) {
      // Example: "HTTP/1.1 404 Not Found" has its first space at 8, so the three characters from 9
      // give "404" and status 404.
      info.status = static_cast<std::int32_t>(TextToNumber(headers.substr(space + 1, 3)));
    }
  }
  for (const Text& line : SplitText(headers, Text("\r\n"))) {
    // The size test skips a bare "location:" line, and a later matching line overwrites an earlier
    // one.
    if (line.size() > 9 && StartsWithIgnoringCase(line, "location:")) {
      info.location = TrimBothEnds(std::string_view(line).substr(9));
    }
  }
}

}  // namespace

std::string_view FailureText(RequestFailure failure) {
  switch (failure) {
    case RequestFailure::kNone:
      return "";
    case RequestFailure::kHostNotFound:
      return Tr("host name not resolved");
    case RequestFailure::kConnectionRefused:
      return Tr("connection refused");
    case RequestFailure::kTimedOut:
      return Tr("request timed out");
    case RequestFailure::kCertificate:
      return Tr("certificate not trusted");
    case RequestFailure::kProxy:
      return Tr("the proxy refused the connection");
    case RequestFailure::kProxyMalformed:
      return Tr("the proxy address is malformed");
    case RequestFailure::kBodyTooLarge:
      return Tr("page larger than the size limit");
    case RequestFailure::kStatus:
      return Tr("server status is not 200");
    case RequestFailure::kUndecodable:
      return Tr("compressed page cannot be decoded");
    case RequestFailure::kOther:
      break;
  }
  return Tr("request failed");
}

std::string FailureReason(const FailedExchange& failed) {
  std::string reason(FailureText(failed.failure));
  if (failed.failure == RequestFailure::kStatus && failed.status > 0) {
    // Example: kStatus with status 404 gives the failure text followed by " (404)"; with status 0
    // the text stays bare.
    reason = Tr("%1 (%2)", {reason, std::to_string(failed.status)});
  }
  return reason;
}

Bytes TimedRequest(const Text& url, const RequestOptions& options) {
  const FileNumber stream = OpenMemoryStream();
  detail::RequestFields fields;
  fields.url = url;
  fields.verb = Given(options.verb);
  fields.proxy = Given(options.proxy);
  fields.userName = Given(options.userName);
  fields.password = Given(options.password);
  fields.headerText = Given(options.headerText);
  fields.postData = Given(options.postData);
  if (options.cookieText != nullptr) fields.cookieText = *options.cookieText;
  fields.userAgent = Given(options.userAgent);
  fields.caFile = Given(options.caFile);
  fields.followRedirects = options.followRedirects;
  // Cookies are carried only when the caller passed a cookie pointer; the same test decides
  // whether cookies are written back.
  fields.carryCookies = options.cookieText != nullptr;
  fields.reuseConnections = options.reuseConnections;
  detail::WriteRequest(stream, fields);
  // Example: 0 or -5 gives 90 seconds; 30 gives 30 seconds.
  const std::int32_t given = options.timeoutSeconds.value_or(0);
  const std::chrono::seconds timeout(given > 0 ? given : kDefaultTimeoutSeconds);

  InitRequestsOnce();
  auto exchange = std::make_shared<Exchange>(stream);
  ++runningWorkers;
  try {
    // The lambda holds its own copy of the shared pointer, so the Exchange outlives a caller that
    // returned on time-out.
    std::thread([exchange] { RunWorker(exchange); }).detach();
  } catch (const std::system_error&) {
    // The worker never ran, so the caller undoes the count, closes the stream itself and reports
    // kOther.
    --runningWorkers;
    CloseFile(stream);
    if (options.replyHeadersOut != nullptr) options.replyHeadersOut->clear();
    if (options.replyInfoOut != nullptr) *options.replyInfoOut = {0, {}, RequestFailure::kOther};
    return {};
  }

  {
    std::unique_lock lock(exchange->mutex);
    // The predicate covers spurious wakeups and a notify sent before the wait began; false means
    // done was still unset when time ran out.
    if (!exchange->finished.wait_for(lock, timeout, [&] { return exchange->done; })) {
      // Set under the lock while done is false, so the worker is sure to see abandoned and close
      // the stream itself.
      exchange->abandoned = true;
      exchange->gaveUp = true;
      lock.unlock();
      if (options.replyHeadersOut != nullptr) options.replyHeadersOut->clear();
      if (options.replyInfoOut != nullptr)
        *options.replyInfoOut = {0, {}, RequestFailure::kTimedOut};
      return {};
    }
  }

  // With no reply, headers and body stay empty and the caller's cookie text is left unchanged.
  std::optional<detail::ReplyFields> reply = detail::ReadReply(stream);
  CloseFile(stream);
  Text headers;
  Bytes body;
  if (reply) {
    headers = std::move(reply->headers);
    body = std::move(reply->body);
    if (options.cookieText != nullptr) *options.cookieText = std::move(reply->cookieText);
  }
  if (options.replyInfoOut != nullptr) {
    ReplyInfo info;
    ReadReplyInfo(headers, info);
    // No reply at all: the worker refused the request before sending it.
    info.failure = reply ? reply->failure : RequestFailure::kOther;
    *options.replyInfoOut = std::move(info);
  }
  if (options.replyHeadersOut != nullptr) *options.replyHeadersOut = std::move(headers);
  return body;
}

// A snapshot that may change as soon as it is read.
std::int32_t RunningRequestWorkers() { return runningWorkers.load(); }

}  // namespace keldwick
