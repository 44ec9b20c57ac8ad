/*
 * Builds engine result pages for tests and serves canned replies at exact request targets on a
 * loopback server. The replies map is guarded by a mutex because `Answer` runs on the server's
 * worker threads while a test may still be calling `Serve`. `HostSettings` points all three engine
 * hosts at this one server, so a walk's requests land here. `Targets` reads back the server's own
 * request record.
 */
#include "fake_engines.h"

#include "text/codepage.h"

namespace keldwick::test {
namespace {

// Each link sits between `linkOpen` and `linkClose`, and `next` comes last in the body; an empty
// `next` leaves the page with no next-page marker.
std::string Page(const std::vector<std::string>& links, const std::string& linkOpen,
                 const std::string& linkClose, const std::string& next) {
  std::string page = "<html><head><title>搜索结果</title></head><body>\n";
  for (const std::string& link : links) page += linkOpen + link + linkClose;
  page += next;
  page += "</body></html>\n";
  return page;
}

const char* const kBaiduLinkOpen =
    R"html(<h3 class="t"><a onmousedown="return c({'fm':'as'})" href=")html";
const char* const kLinkClose = "\" target=\"_blank\">网页标题</a></h3>\n";

}  // namespace

std::string BaiduPage(const std::vector<std::string>& links, bool hasNext) {
  // The page is built as UTF-8 and converted to GBK, and `.Bytes()` returns the raw encoded bytes.
  return Utf8ToGbk(Page(links, kBaiduLinkOpen, kLinkClose,
                        hasNext ? R"(<a href="/s?pn=10" class="n">下一页&gt;</a>)" : ""))
      .Bytes();
}

std::string SogouPage(const std::vector<std::string>& links, bool hasNext) {
  return Utf8ToGbk(
             Page(links, R"(<h3 class="pt"><a name="dttl" target="_blank" href=")", kLinkClose,
                  hasNext ? R"(<a id="sogou_next" href="?page=2" class="np">下一页</a>)" : ""))
      .Bytes();
}

// Reuses the Baidu link form but skips the GBK conversion, so the page stays UTF-8.
std::string YahooPage(const std::vector<std::string>& links, bool hasNext) {
  return Page(links, kBaiduLinkOpen, kLinkClose,
              hasNext ? R"(<a href="/s?page=2" class="next">下一页</a>)" : "");
}

FakeEngines::FakeEngines()
    : server_([this](const RawRequest& request) { return Answer(request); }) {}

void FakeEngines::Serve(const std::string& target, const std::string& body) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier entry for the target, so a test can change a page between requests.
  replies_[target] = Reply{OkReply(body)};
}

void FakeEngines::ServeReply(const std::string& target, const std::string& reply) {
  std::lock_guard lock(mutex_);
  replies_[target] = Reply{reply};
}

void FakeEngines::Reset(const std::string& target) {
  std::lock_guard lock(mutex_);
  replies_[target] = Reply{"", true};
}

Settings FakeEngines::HostSettings() const {
  Settings settings;
  settings.engines = "baidu, sogou, yahoo";
  settings.baiduSearchHost = server_.HostAndPort();
  settings.sogouSearchHost = server_.HostAndPort();
  settings.yahooSearchHost = server_.HostAndPort();
  return settings;
}

std::vector<std::string> FakeEngines::Targets() const {
  std::vector<std::string> targets;
  for (const RawRequest& request : server_.Requests()) targets.push_back(request.target);
  return targets;
}

Reply FakeEngines::Answer(const RawRequest& request) {
  std::lock_guard lock(mutex_);
  const auto found = replies_.find(request.target);
  if (found != replies_.end()) return found->second;
  // With "Connection: close", the server ends the connection after this reply.
  return Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
}

}  // namespace keldwick::test
