#include "http/request_worker.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "http/cookies.h"
#include "http/gzip.h"
#include "http/hand_off.h"
#include "http/url.h"
#include "text/memory_stream.h"

namespace keldwick {
namespace {

using detail::RequestFields;

constexpr const char* kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr std::string_view kAcceptLine =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*\r\n";
constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than one byte per second over this time is given up, so
// that a worker abandoned by its caller ends on its own.
constexpr long kLowSpeedSeconds = 60;
constexpr long kMaxRedirects = 10;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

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

enum class Method { kGet, kPost, kRefused };

Method MethodOf(std::string_view verb) {
  const Text upper = ToUpperCase(verb);
  if (verb.empty() || upper == "GET") return Method::kGet;
  if (upper == "POST") return Method::kPost;
  return Method::kRefused;
}

bool IsBlank(std::string_view field) { return RemoveAllSpaces(field).empty(); }

bool Lacks(std::string_view headers, std::string_view name) {
  return FindText(headers, name, 1, true) == -1;
}

// The caller's lines, then ours in a fixed order, each added only when the
// text composed so far lacks it.
Text ComposeHeaders(const RequestFields& f, Method method) {
  Text headers = f.headerText;
  if (Lacks(headers, "Accept: ")) headers += kAcceptLine;
  if (Lacks(headers, "Referer: ")) headers += ConcatText({"Referer: ", f.url, "\r\n"});
  if (Lacks(headers, "Accept-Language: ")) headers += "Accept-Language: zh-cn\r\n";
  if (!f.cookieText.empty()) headers += ConcatText({"Cookie: ", f.cookieText, "\r\n"});
  if (method == Method::kPost && !f.postData.empty()) {
    if (Lacks(headers, "Content-Type: ")) {
      headers += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    headers += ConcatText({"Content-Length: ", IntegerToText(TextLength(f.postData)), "\r\n"});
  }
  return headers;
}

// An empty value removes a line that curl would otherwise add on its own; a
// line of the same name given before it still goes out.
std::optional<HeaderList> ToHeaderList(std::string_view headers) {
  HeaderList list;
  for (const Text& line : SplitHeaderLines(headers)) {
    if (!line.empty() && !list.Append(line)) return std::nullopt;
  }
  if (!list.Append("Accept:") || !list.Append("Expect:")) return std::nullopt;
  return list;
}

bool IsHostByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Bytes that cannot stand in a request target become %XX byte by byte (the
// GBK bytes of a Chinese word included); everything else goes as it stands.
Text EncodeTarget(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"#<>\\^`{|}", c) != nullptr) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

// The address curl connects to, built from our own reading of the URL, or
// nothing when no server could be reached under that name and port (the
// exchange then fails as a refused connection does).
std::optional<Text> CurlAddress(std::string_view url) {
  const Text host = UrlHost(url, false);
  const std::int32_t port = UrlPort(url);
  if (host.empty() || port < 0 || port > 65535) return std::nullopt;
  for (const char c : host) {
    if (!IsHostByte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  const Text portPart = port == 0 ? Text() : ConcatText({":", IntegerToText(port)});
  return ConcatText({"http://", host, portPart, EncodeTarget(UrlPath(url))});
}

// What arrives during one transfer. Every status line starts a new response
// (redirects, authentication rounds, "100 Continue"), so only the final
// response's header block and body remain.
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

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Runs the transfer; false when it did not complete.
bool Transfer(CURL* easy, const Text& address, const RequestFields& f, Method method,
              const HeaderList& headers, Reception& reception) {
  curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kAgent);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.Get());
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  // Empty texts keep curl from taking a proxy, or hosts that skip it, from the
  // environment.
  curl_easy_setopt(easy, CURLOPT_PROXY, IsBlank(f.proxy) ? "" : f.proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  if (!IsBlank(f.userName)) curl_easy_setopt(easy, CURLOPT_USERNAME, f.userName.c_str());
  if (!IsBlank(f.password)) curl_easy_setopt(easy, CURLOPT_PASSWORD, f.password.c_str());
  if (!IsBlank(f.userName) || !IsBlank(f.password)) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &reception);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reception);

  // The verb goes into the request line as written ("get" stays "get").
  const bool standardVerb = f.verb.empty() || f.verb == "GET" || f.verb == "POST";
  if (method == Method::kPost && !f.postData.empty()) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(f.postData.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, f.postData.c_str());
    if (!standardVerb) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, f.verb.c_str());
  } else if (method == Method::kPost || !standardVerb) {
    // A POST without data goes out without a body and without length lines.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, f.verb.c_str());
  }
  return curl_easy_perform(easy) == CURLE_OK && !reception.tooLarge;
}

}  // namespace

bool RequestWorker(FileNumber handOff) {
  if (handOff == 0) return false;
  const std::optional<RequestFields> request = detail::ReadRequest(handOff);
  if (!request) return false;
  const RequestFields& f = *request;
  SeekToStart(handOff);
  DeleteData(handOff, static_cast<std::int32_t>(std::min<std::int64_t>(
                          FileLength(handOff), std::numeric_limits<std::int32_t>::max())));

  const Method method = MethodOf(f.verb);
  if (method == Method::kRefused) return false;
  InitCurlOnce();
  const EasyHandle easy(curl_easy_init());
  if (!easy) return false;
  const std::optional<HeaderList> headers = ToHeaderList(ComposeHeaders(f, method));
  if (!headers) return false;

  Reception reception;
  const std::optional<Text> address = CurlAddress(f.url);
  const bool transferred =
      address && Transfer(easy.get(), *address, f, method, *headers, reception);

  // A failed transfer still hands back the header block that arrived, but
  // neither a body nor its cookies.
  Text headerText = BytesToText(reception.headerBlock);
  Text cookieText = f.cookieText;
  if (FindText(headerText, "Set-Cookie:", 1, true) != -1) {
    headerText = ReplaceSubtext(headerText, "Set-Cookie:", Text("Set-Cookie: "), std::nullopt,
                                std::nullopt, true);
    if (transferred) cookieText = MergeSetCookies(cookieText, headerText);
  }
  Bytes body = transferred ? std::move(reception.body) : Bytes();
  if (FindText(headerText, "gzip", std::nullopt, false) != -1) body = InflateGzipBody(body);

  detail::WriteReply(handOff, {std::move(headerText), std::move(body), std::move(cookieText),
                               RequestFailure::kNone});
  return true;
}

}  // namespace keldwick
