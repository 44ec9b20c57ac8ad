// A stand-in for the exchange: replies by exact URL, a record of every
// request with the options it carried, and a clock that moves only when the
// walk sleeps, so that waits show up in the record instead of taking time.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engines/engine_walk.h"
#include "temp_dir.h"
#include "text/codepage.h"

namespace keldwick::test {

struct FakeReply {
  std::int32_t status = 200;
  std::string body{};
  std::string location{};
  std::string setCookie{};  // "NAME=VALUE[; ATTRIBUTES]", a Set-Cookie line of the reply
  std::string headers{};    // extra header lines, each ending in CR LF
};

struct SeenRequest {
  std::string url;
  std::string proxy;
  std::string caFile;
  std::string userAgent;
  std::string headerText;
  std::string cookies;
  bool followRedirects = true;
};

class FakeWeb {
 public:
  void Serve(const std::string& url, FakeReply reply) { replies_[url] = std::move(reply); }
  void ServePage(const std::string& url, const std::string& body) { replies_[url] = {200, body}; }

  // The record: "GET url" for each request and "sleep S" for each wait.
  std::vector<std::string> log;
  std::vector<SeenRequest> requests;
  double clock = 1000;
  double randomValue = 0.5;

  WalkEnvironment Environment() {
    return {
        [this](const GbkText& url, const RequestOptions& options) { return Answer(url, options); },
        [this] { return clock; },
        [this](double seconds, const std::function<bool()>& /*stopped*/) {
          log.push_back("sleep " + std::to_string(seconds));
          clock += seconds;
        },
        [this] { return randomValue; },
    };
  }

  std::vector<std::string> Urls() const {
    std::vector<std::string> urls;
    for (const SeenRequest& request : requests) urls.push_back(request.url);
    return urls;
  }

 private:
  Bytes Answer(const GbkText& url, const RequestOptions& options) {
    SeenRequest seen;
    seen.url = GbkToUtf8(url);
    seen.proxy = options.proxy.value_or("");
    seen.caFile = options.caFile.value_or("");
    seen.userAgent = options.userAgent.value_or("");
    seen.headerText = options.headerText.value_or("");
    seen.cookies = options.cookieText != nullptr ? *options.cookieText : "";
    seen.followRedirects = options.followRedirects;
    requests.push_back(seen);
    log.push_back("GET " + seen.url);
    const auto found = replies_.find(seen.url);
    FakeReply reply = found != replies_.end() ? found->second : FakeReply{404};
    // Followed here as the exchange would, when the caller lets it.
    for (int hop = 0; options.followRedirects && !reply.location.empty() && hop < 5; ++hop) {
      const auto next = replies_.find(reply.location);
      reply = next != replies_.end() ? next->second : FakeReply{404};
    }
    if (options.cookieText != nullptr && !reply.setCookie.empty()) {
      *options.cookieText = options.cookieText->empty()
                                ? reply.setCookie
                                : *options.cookieText + "; " + reply.setCookie;
    }
    ReplyInfo info;
    info.status = reply.status;
    info.location = reply.location;
    const bool ok = reply.status == 200 || (reply.status / 100 == 3 && !options.followRedirects);
    if (!ok) info.failure = RequestFailure::kStatus;
    if (options.replyInfoOut != nullptr) *options.replyInfoOut = info;
    if (options.replyHeadersOut != nullptr) {
      // With the space the exchange adds after "Set-Cookie:".
      *options.replyHeadersOut =
          "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n" + reply.headers +
          (reply.setCookie.empty() ? "" : "Set-Cookie:  " + reply.setCookie + "\r\n");
    }
    return ok ? reply.body : Bytes();
  }

  std::map<std::string, FakeReply> replies_;
};

// The bytes of tests/fixtures/result_pages/NAME; a missing fixture fails loudly.
inline std::string Fixture(const std::string& name) {
  const std::string path = std::string(KELDWICK_FIXTURES_DIR) + "/" + name;
  const std::string bytes = ReadWholeFile(path);
  if (bytes.empty()) throw std::runtime_error("missing or empty fixture " + path);
  return bytes;
}

}  // namespace keldwick::test
