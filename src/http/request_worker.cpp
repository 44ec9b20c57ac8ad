#include "http/request_worker.h"

#include <curl/curl.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "http/cookies.h"
#include "http/gzip.h"
#include "http/hand_off.h"
#include "http/proxy_url.h"
#include "http/request_headers.h"
#include "http/url.h"
#include "text/memory_stream.h"

namespace keldwick {
namespace {

using detail::ReplyFields;
using detail::RequestFields;

constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than one byte per second over this time is given up.
constexpr long kLowSpeedSeconds = 60;
constexpr int kMaxRedirects = 10;
// Idle handles (each with its kept-alive connection) kept per origin, and in all.
constexpr std::size_t kIdlePerOrigin = 4;
constexpr std::size_t kIdleInAll = 32;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct ShareDeleter {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;

// Owns a curl header list.
class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(head_); }
  HeaderList(HeaderList&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
  HeaderList& operator=(HeaderList&& other) noexcept {
    std::swap(head_, other.head_);
    return *this;
  }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  bool Append(const std::string& line) {
    curl_slist* grown = curl_slist_append(head_, line.c_str());
    if (grown == nullptr) return false;
    head_ = grown;
    return true;
  }
  curl_slist* Get() const { return head_; }

 private:
  curl_slist* head_ = nullptr;
};

}  // namespace

void InitRequestsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Every page, a few hundred KiB, is received, handed over and parsed in
    // buffers made and freed for it. Left to itself the allocator maps and
    // unmaps each such buffer, or trims it off the heap, and every page of
    // fresh memory then costs a fault, which on a virtual machine takes
    // longer than parsing the page. Kept in the heap, they are reused.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
  });
}

namespace {

bool ReuseSwitchedOff() {
  static const bool off = [] {
    const char* value = std::getenv("KELDWICK_NO_CONNECTION_REUSE");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return off;
}

// Name lookups and TLS sessions shared by every exchange. libcurl's shared
// connection cache is not safe between threads, so connections stay with the
// easy handles of the pool below, each used by one thread at a time.
class SessionShare {
 public:
  SessionShare() : share_(curl_share_init()) {
    if (!share_) return;
    CURLSH* s = share_.get();
    const bool ok = curl_share_setopt(s, CURLSHOPT_LOCKFUNC, Lock) == CURLSHE_OK &&
                    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, Unlock) == CURLSHE_OK &&
                    curl_share_setopt(s, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ok) share_.reset();
  }
  CURLSH* Get() const { return share_.get(); }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SessionShare*>(user)->LockOf(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<SessionShare*>(user)->LockOf(data).unlock();
  }
  std::mutex& LockOf(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return locks_[i < locks_.size() ? i : 0];
  }

  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  ShareHandle share_;
};

// Easy handles between exchanges, by origin; a handle keeps its kept-alive
// connection, so the next exchange with the same origin goes over it.
class HandlePool {
 public:
  EasyHandle Take(const Text& origin) {
    {
      std::lock_guard lock(mutex_);
      auto found = idle_.find(origin);
      if (found != idle_.end() && !found->second.empty()) {
        EasyHandle handle = std::move(found->second.back());
        found->second.pop_back();
        if (found->second.empty()) idle_.erase(found);
        --count_;
        curl_easy_reset(handle.get());
        return handle;
      }
    }
    return EasyHandle(curl_easy_init());
  }
  void Give(const Text& origin, EasyHandle handle) {
    std::lock_guard lock(mutex_);
    if (count_ >= kIdleInAll) return;
    std::vector<EasyHandle>& handles = idle_[origin];
    if (handles.size() >= kIdlePerOrigin) return;
    handles.push_back(std::move(handle));
    ++count_;
  }

 private:
  std::mutex mutex_;
  std::map<Text, std::vector<EasyHandle>> idle_;
  std::size_t count_ = 0;
};

// Both live until the process ends: an abandoned worker may still be using
// them while the program shuts down.
SessionShare& Sessions() {
  static SessionShare* share = new SessionShare();
  return *share;
}
HandlePool& Pool() {
  static HandlePool* pool = new HandlePool();
  return *pool;
}

enum class Method { kGet, kPost, kRefused };

Method MethodOf(std::string_view verb) {
  const Text upper = ToUpperCase(verb);
  if (verb.empty() || upper == "GET") return Method::kGet;
  if (upper == "POST") return Method::kPost;
  return Method::kRefused;
}

bool IsBlank(std::string_view field) { return RemoveAllSpaces(field).empty(); }

bool IsHostByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// The address curl connects to, built from our own reading of the URL, or
// the reason why no server could be reached under that name and port.
struct Address {
  Text url;     // what curl is given
  Text origin;  // scheme, host and port: the key of a kept-alive connection
  RequestFailure failure = RequestFailure::kNone;
};

Address CurlAddress(std::string_view url) {
  const Text host = UrlHost(url, false);
  const std::int32_t port = UrlPort(url);
  if (host.empty()) return {{}, {}, RequestFailure::kHostNotFound};
  for (const char c : host) {
    if (!IsHostByte(static_cast<unsigned char>(c))) return {{}, {}, RequestFailure::kHostNotFound};
  }
  if (port < 0 || port > 65535) return {{}, {}, RequestFailure::kConnectionRefused};
  const Text portPart = port == 0 ? Text() : ConcatText({":", IntegerToText(port)});
  const Text origin = ConcatText({UrlScheme(url), "://", host, portPart});
  return {ConcatText({origin, EncodeTarget(UrlPath(url))}), origin, RequestFailure::kNone};
}

// What arrives during one transfer. Every status line starts a new response
// (authentication rounds, "100 Continue"), so only the final response's
// header block and body remain.
struct Reception {
  Text headerBlock;
  Bytes body;
  bool tooLarge = false;
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reception = *static_cast<Reception*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    reception.headerBlock.clear();
    reception.body.clear();
  }
  reception.headerBlock += line;
  // The body's length, when given, is taken as one allocation: a page of a
  // few hundred KiB that grows chunk by chunk is copied and its fresh memory
  // touched several times over.
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos &&
      ToLowerCase(TrimBothEnds(line.substr(0, colon))) == "content-length") {
    const unsigned long long length =
        std::strtoull(Text(line.substr(colon + 1)).c_str(), nullptr, 10);
    if (length > 0 && length <= kMaxBodyBytes) reception.body.reserve(length);
  }
  return line.size();
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reception = *static_cast<Reception*>(user);
  const std::size_t n = size * count;
  if (reception.body.size() + n > kMaxBodyBytes) {
    reception.tooLarge = true;
    return 0;
  }
  reception.body.append(data, n);
  return n;
}

// Called by curl at least once a second, also while it waits: a worker whose
// caller has given up stops here.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abandoned = static_cast<const std::atomic<bool>*>(user);
  return abandoned != nullptr && abandoned->load() ? 1 : 0;
}

// One hop of an exchange: the request as it goes out.
struct Hop {
  Address address;
  Method method = Method::kGet;
  Text verb;  // as the request line shows it
  bool sendCredentials = true;
  Text cookieText;
};

std::optional<HeaderList> ToHeaderList(const RequestFields& f, const Hop& hop) {
  HeaderList list;
  const TextList lines = RequestHeaderLines(
      {f.url, f.headerText, hop.cookieText, f.postData, hop.method == Method::kPost});
  for (const Text& line : lines) {
    if (!list.Append(line)) return std::nullopt;
  }
  // Empty values remove lines that curl would otherwise add on its own; a
  // line of the same name given before them still goes out.
  if (!list.Append("Accept:") || !list.Append("Expect:")) return std::nullopt;
  return list;
}

RequestFailure FailureOf(CURLcode code, bool viaProxy) {
  switch (code) {
    case CURLE_OK:
      return RequestFailure::kNone;
    case CURLE_COULDNT_RESOLVE_HOST:
      return RequestFailure::kHostNotFound;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return RequestFailure::kProxy;
    case CURLE_COULDNT_CONNECT:
      return viaProxy ? RequestFailure::kProxy : RequestFailure::kConnectionRefused;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return RequestFailure::kConnectionRefused;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:
      return RequestFailure::kTimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return RequestFailure::kCertificate;
    default:
      return RequestFailure::kOther;
  }
}

// Runs one transfer on `easy`.
CURLcode Transfer(CURL* easy, const RequestFields& f, const Hop& hop, bool reuse,
                  const HeaderList& headers, Reception& reception,
                  const std::atomic<bool>* abandoned) {
  curl_easy_setopt(easy, CURLOPT_URL, hop.address.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  const Text agent = HeaderSafe(f.userAgent);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, IsBlank(agent) ? kAgent : agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.Get());
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, abandoned);
  if (reuse && Sessions().Get() != nullptr) {
    curl_easy_setopt(easy, CURLOPT_SHARE, Sessions().Get());
  }
  if (!f.caFile.empty()) {
    // The named bundle replaces the system's certificates, not adds to them.
    curl_easy_setopt(easy, CURLOPT_CAINFO, f.caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  // Empty texts keep curl from taking a proxy, or hosts that skip it, from the
  // environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, IsBlank(f.proxy) ? "" : f.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (hop.sendCredentials) {
    if (!IsBlank(f.userName)) curl_easy_setopt(easy, CURLOPT_USERNAME, f.userName.c_str());
    if (!IsBlank(f.password)) curl_easy_setopt(easy, CURLOPT_PASSWORD, f.password.c_str());
    if (!IsBlank(f.userName) || !IsBlank(f.password)) {
      curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    }
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &reception);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reception);

  // The verb goes into the request line as written ("get" stays "get").
  const bool standardVerb = hop.verb.empty() || hop.verb == "GET" || hop.verb == "POST";
  if (hop.method == Method::kPost && !f.postData.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(f.postData.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, f.postData.c_str());
    if (!standardVerb) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.verb.c_str());
  } else if (hop.method == Method::kPost || !standardVerb) {
    // A POST without data goes out without a body and without length lines.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.verb.c_str());
  }
  return curl_easy_perform(easy);
}

bool HasSetCookie(std::string_view headerText) {
  return FindText(headerText, "Set-Cookie:", 1, true) != -1;
}

// The header block as handed back: every "Set-Cookie:" gains a space, so
// that a line which had one after the colon now has two.
Text RewriteSetCookies(Text headerText) {
  if (!HasSetCookie(headerText)) return headerText;
  return ReplaceSubtext(headerText, "Set-Cookie:", Text("Set-Cookie: "), std::nullopt, std::nullopt,
                        true);
}

// The cookie text after a reply; untouched when the reply sets none.
Text MergedCookies(const Text& cookieText, const Text& rewrittenHeaders) {
  return HasSetCookie(rewrittenHeaders) ? MergeSetCookies(cookieText, rewrittenHeaders)
                                        : cookieText;
}

// The content codings of a reply, in the order they were applied, from its
// Content-Encoding lines; "identity" is no coding.
TextList ContentCodings(std::string_view headerText) {
  TextList codings;
  for (const Text& line : SplitText(headerText, Text("\r\n"))) {
    const std::size_t colon = line.find(':');
    if (colon == Text::npos ||
        ToLowerCase(TrimBothEnds(line.substr(0, colon))) != "content-encoding")
      continue;
    for (const Text& item : SplitText(line.substr(colon + 1), Text(","))) {
      const Text coding = ToLowerCase(TrimBothEnds(item));
      if (!coding.empty() && coding != "identity") codings.push_back(coding);
    }
  }
  return codings;
}

// The body with its content codings undone, or nothing when one of them is
// not gzip or does not decode: such a body is no page to read.
std::optional<Bytes> DecodedBody(std::string_view headerText, Bytes body) {
  const TextList codings = ContentCodings(headerText);
  if (body.empty()) return body;
  for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding) {
    if (*coding != "gzip" && *coding != "x-gzip") return std::nullopt;
    std::optional<Bytes> decoded = DecodeGzipBody(body);
    if (!decoded) return std::nullopt;
    body = std::move(*decoded);
  }
  return body;
}

bool IsFollowed(long status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// Reads the request from the hand-off and empties it for the reply.
std::optional<RequestFields> TakeRequest(FileNumber handOff) {
  std::optional<RequestFields> request = detail::ReadRequest(handOff);
  if (!request) return std::nullopt;
  SeekToStart(handOff);
  DeleteData(handOff, static_cast<std::int32_t>(std::min<std::int64_t>(
                          FileLength(handOff), std::numeric_limits<std::int32_t>::max())));
  return request;
}

// The first request of `f`; nothing for a verb that is refused.
std::optional<Hop> FirstHop(const RequestFields& f) {
  Hop hop;
  hop.verb = f.verb;
  hop.method = MethodOf(f.verb);
  if (hop.method == Method::kRefused) return std::nullopt;
  hop.address = CurlAddress(f.url);
  // A proxy that is no proxy URL would be read by curl as it sees fit, or
  // refused with a misleading reason; nothing is sent.
  if (!IsBlank(f.proxy) && !ProxyUrlProblem(TrimBothEnds(f.proxy)).empty()) {
    hop.address.failure = RequestFailure::kProxyMalformed;
  }
  hop.cookieText = f.cookieText;
  return hop;
}

// What the transfers of a request came to, its redirects followed.
struct Transfers {
  Reception reception;  // of the last transfer
  long status = 0;
  bool transferred = false;
  RequestFailure failure = RequestFailure::kNone;
};

// Takes `hop` to where the reply `transfers` got redirects it, or returns
// false when it is not followed.
bool FollowRedirect(const RequestFields& f, Hop& hop, const Text& firstOrigin, const Text& nextUrl,
                    Transfers& transfers, int redirects) {
  const long status = transfers.status;
  if (!f.followRedirects || !IsFollowed(status) || nextUrl.empty()) return false;
  if (redirects == kMaxRedirects) {
    transfers.transferred = false;
    transfers.failure = RequestFailure::kStatus;
    return false;
  }
  // Cookies a redirect sets go out on the request that follows it.
  if (f.carryCookies) {
    hop.cookieText = MergedCookies(hop.cookieText,
                                   RewriteSetCookies(BytesToText(transfers.reception.headerBlock)));
  }
  // As browsers do: a POST answered by 301, 302 or 303 becomes a GET.
  if (status == 303 || ((status == 301 || status == 302) && hop.method == Method::kPost)) {
    hop.method = Method::kGet;
    hop.verb = "GET";
  }
  hop.address = CurlAddress(nextUrl);
  // Credentials go to the first origin only.
  hop.sendCredentials = hop.address.origin == firstOrigin;
  return true;
}

// Runs the transfers of `f` from `hop` on; nothing when a transfer cannot
// be set up at all.
std::optional<Transfers> RunTransfers(const RequestFields& f, Hop& hop, bool reuse,
                                      const std::atomic<bool>* abandoned) {
  const bool viaProxy = !IsBlank(f.proxy);
  const Text firstOrigin = hop.address.origin;
  Transfers transfers;
  for (int redirects = 0;; ++redirects) {
    transfers.reception = {};
    if (hop.address.failure != RequestFailure::kNone) {
      transfers.failure = hop.address.failure;
      return transfers;
    }
    const std::optional<HeaderList> headers = ToHeaderList(f, hop);
    EasyHandle easy = reuse ? Pool().Take(hop.address.origin) : EasyHandle(curl_easy_init());
    if (!easy || !headers) return std::nullopt;
    Reception& reception = transfers.reception;
    const CURLcode code = Transfer(easy.get(), f, hop, reuse, *headers, reception, abandoned);
    transfers.status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &transfers.status);
    const char* next = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &next);
    const Text nextUrl = next != nullptr ? Text(next) : Text();
    transfers.transferred = code == CURLE_OK && !reception.tooLarge;
    if (!transfers.transferred) {
      transfers.failure =
          reception.tooLarge ? RequestFailure::kBodyTooLarge : FailureOf(code, viaProxy);
      long connectCode = 0;
      curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
      if (viaProxy && connectCode != 0 && connectCode / 100 != 2)
        transfers.failure = RequestFailure::kProxy;
      return transfers;
    }
    if (reuse) Pool().Give(hop.address.origin, std::move(easy));
    if (!FollowRedirect(f, hop, firstOrigin, nextUrl, transfers, redirects)) return transfers;
  }
}

// The reply to hand back for what the transfers came to. A failed transfer
// still hands back the header block that arrived, but neither a body nor its
// cookies.
ReplyFields ReplyOf(const RequestFields& f, const Hop& hop, Transfers transfers) {
  ReplyFields reply;
  reply.cookieText = f.cookieText;
  reply.failure = transfers.failure;
  const bool transferred = transfers.transferred;
  const long status = transfers.status;
  Text headerText = RewriteSetCookies(BytesToText(transfers.reception.headerBlock));
  if (transferred) reply.cookieText = MergedCookies(hop.cookieText, headerText);
  Bytes body = transferred ? std::move(transfers.reception.body) : Bytes();
  if (transferred && status != 200 && !(IsFollowed(status) && !f.followRedirects)) {
    reply.failure = status == 407 ? RequestFailure::kProxy : RequestFailure::kStatus;
  }
  // Decoded by what Content-Encoding says, never by the word "gzip" elsewhere
  // (a cookie value, a note); a body that does not decode is no page at all.
  std::optional<Bytes> decoded = DecodedBody(headerText, std::move(body));
  if (!decoded && reply.failure == RequestFailure::kNone) {
    reply.failure = RequestFailure::kUndecodable;
  }
  reply.headers = std::move(headerText);
  reply.body = decoded ? std::move(*decoded) : Bytes();
  return reply;
}

}  // namespace

bool RequestWorker(FileNumber handOff, const std::atomic<bool>* abandoned) {
  if (handOff == 0) return false;
  const std::optional<RequestFields> request = TakeRequest(handOff);
  if (!request) return false;
  const RequestFields& f = *request;
  std::optional<Hop> hop = FirstHop(f);
  if (!hop) return false;
  InitRequestsOnce();
  const bool reuse = f.reuseConnections && !ReuseSwitchedOff();
  std::optional<Transfers> transfers = RunTransfers(f, *hop, reuse, abandoned);
  if (!transfers) return false;
  detail::WriteReply(handOff, ReplyOf(f, *hop, std::move(*transfers)));
  return true;
}

}  // namespace keldwick
