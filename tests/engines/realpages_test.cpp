// The current definitions on result pages as the engines served them
// (tests/fixtures/realpages: the pages and the results people annotated on
// each). The pages of an engine are its pages 1, 2, 3 on a loopback engine,
// which also answers the engine's redirects. Every annotated result must be
// saved (a redirect as the address it stands for), nothing on the engine's
// own hosts, and at most two links per page that nobody annotated.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engines/engine_walk.h"
#include "engines/page_trial.h"
#include "http/gzip.h"
#include "http/timed_request.h"
#include "loopback_server.h"
#include "recording_services.h"
#include "settings/settings.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

const std::string kDir = KELDWICK_REALPAGES_DIR;

std::string ReadFile(const std::string& name) {
  std::ifstream in(kDir + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in || bytes.str().empty()) throw std::runtime_error("missing fixture " + kDir + "/" + name);
  return bytes.str();
}

// A fixture page, inflated by the same decoder that replies go through.
std::string Gunzip(const std::string& gz) {
  std::optional<Bytes> page = DecodeGzipBody(gz);
  if (!page || page->empty()) throw std::runtime_error("a fixture page does not inflate");
  return std::move(*page);
}

// The "url" values of an .expected.json file, in order (\uXXXX, \/ and \"
// decoded; the addresses are ASCII but may be written escaped).
std::vector<std::string> AnnotatedUrls(const std::string& json) {
  std::vector<std::string> urls;
  const std::string key = "\"url\": \"";
  for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at)) {
    at += key.size();
    std::string url;
    while (at < json.size() && json[at] != '"') {
      if (json[at] == '\\' && at + 1 < json.size()) {
        const char escaped = json[at + 1];
        if (escaped == 'u' && at + 5 < json.size()) {
          url += static_cast<char>(std::stoi(json.substr(at + 2, 4), nullptr, 16));
          at += 6;
          continue;
        }
        url += escaped;
        at += 2;
        continue;
      }
      url += json[at++];
    }
    urls.push_back(url);
  }
  return urls;
}

// The host of an absolute URL, lower-cased.
std::string HostOf(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  std::string host = url.substr(scheme + 3, url.find_first_of("/?#:", scheme + 3) - scheme - 3);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

struct EngineCase {
  std::string engine;
  std::string prefix;  // of the fixture stems
  std::vector<std::string> pageUrls;
  std::set<std::string> ownHosts;
};

// One engine's pages behind a loopback server that takes every request of
// the walk: the walk's URL travels as the request target, so that nothing
// leaves this machine.
class LoopbackEngine {
 public:
  LoopbackEngine() : server_([this](const test::RawRequest& request) { return Answer(request); }) {}

  void Serve(const std::string& url, std::string reply) {
    std::lock_guard lock(mutex_);
    replies_[url] = std::move(reply);
  }
  std::vector<std::string> Asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  WalkEnvironment Environment() {
    return {
        [this](const GbkText& url, const RequestOptions& options) {
          return TimedRequest("http://" + server_.HostAndPort() + "/" + url.Bytes(), options);
        },
        [this] { return clock_; },
        [this](double seconds, const std::function<bool()>& /*stopped*/) { clock_ += seconds; },
        [] { return 0.5; },
    };
  }

 private:
  test::Reply Answer(const test::RawRequest& request) {
    std::lock_guard lock(mutex_);
    const std::string url = request.target.substr(1);
    asked_.push_back(url);
    const auto found = replies_.find(url);
    test::Reply reply;
    reply.bytes = found != replies_.end()
                      ? found->second
                      : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    return reply;
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> asked_;
  double clock_ = 1000;
  test::LoopbackServer server_;
};

TEST(RealPages, CurrentDefinitionsSaveEveryAnnotatedResult) {
  // The address "//": every absolute link names it outside its host, so the
  // address filter keeps all and the test sees all that the definition read.
  const std::vector<EngineCase> cases = {
      {"baidu-current",
       "baidu-",
       {"https://www.baidu.com/s?wd=%2F%2F&pn=0", "https://www.baidu.com/s?wd=%2F%2F&pn=10",
        "https://www.baidu.com/s?wd=%2F%2F&pn=20"},
       {"www.baidu.com", "baidu.com"}},
      {"sogou-current",
       "sogou-",
       {"https://www.sogou.com/web?query=%2F%2F&page=1&ie=utf8",
        "https://www.sogou.com/web?query=%2F%2F&page=2&ie=utf8",
        "https://www.sogou.com/web?query=%2F%2F&page=3&ie=utf8"},
       {"www.sogou.com", "sogou.com"}},
      {"so360",
       "360-",
       {"https://www.so.com/s?q=%2F%2F&pn=1", "https://www.so.com/s?q=%2F%2F&pn=2",
        "https://www.so.com/s?q=%2F%2F&pn=3"},
       {"www.so.com", "so.com"}},
  };
  // What each redirect stands for, as the pages name it.
  std::map<std::string, std::string> named;
  {
    std::istringstream lines(ReadFile("redirects.tsv"));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line.front() == '#') continue;
      const std::size_t tab1 = line.find('\t');
      const std::size_t tab2 = line.find('\t', tab1 + 1);
      named[line.substr(tab1 + 1, tab2 - tab1 - 1)] = line.substr(tab2 + 1);
    }
  }
  std::vector<std::string> stems;
  for (const auto& entry : std::filesystem::directory_iterator(kDir)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".html.gz")) stems.push_back(name.substr(0, name.size() - 8));
  }
  std::sort(stems.begin(), stems.end());
  ASSERT_EQ(stems.size(), 9u) << "the real pages are missing from " << kDir;

  for (const EngineCase& c : cases) {
    SCOPED_TRACE(c.engine);
    Settings settings;
    std::vector<std::string> problems;
    ApplyIniText(settings, "[engine " + c.engine + "]\nmax-pages = 3\n", "keldwick.ini", problems);
    ASSERT_EQ(problems, std::vector<std::string>{});
    const EngineDefinition* definition = FindEngine(settings.engineDefinitions, c.engine);
    ASSERT_NE(definition, nullptr);
    ASSERT_EQ(definition->link, "") << "read by selectors";

    LoopbackEngine loopback;
    std::vector<std::vector<std::string>> expected;  // per page
    std::set<std::string> namedRedirects;
    std::map<std::string, std::string> targets;  // of the redirects served
    std::vector<std::string> bodies;             // the pages, in order
    std::size_t page = 0;
    int synthetic = 0;
    for (const std::string& stem : stems) {
      if (!stem.starts_with(c.prefix)) continue;
      ASSERT_LT(page, c.pageUrls.size());
      bodies.push_back(Gunzip(ReadFile(stem + ".html.gz")));
      loopback.Serve(c.pageUrls[page],
                     test::OkReply(bodies.back(), "Content-Type: text/html; charset=utf-8\r\n"));
      std::vector<std::string> wanted;
      for (const std::string& url : AnnotatedUrls(ReadFile(stem + ".expected.json"))) {
        const auto redirect = named.find(url);
        if (redirect == named.end()) {
          // A further search on the engine's own host is never a result to
          // keep, annotated or not.
          if (!c.ownHosts.contains(HostOf(url))) wanted.push_back(url);
          continue;
        }
        std::string target = redirect->second;
        if (target.empty()) {
          target = "http://resolved" + std::to_string(++synthetic) + ".test/page";
        } else {
          namedRedirects.insert(url);
        }
        targets[url] = target;
        loopback.Serve(url, "HTTP/1.1 302 Found\r\nLocation: " + target +
                                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        wanted.push_back(target);
      }
      expected.push_back(wanted);
      ++page;
    }
    ASSERT_EQ(page, 3u);

    WalkEnvironment environment = loopback.Environment();
    EngineRunner runner(*definition, settings, environment);
    test::RecordingServices services;
    const EngineWalk walk = runner.Walk("//", services);

    EXPECT_EQ(walk.failedRequests, 0);
    EXPECT_EQ(walk.blockedPage, 0);
    std::vector<std::vector<std::string>> saved(3);
    std::set<std::string> walked;
    for (const FoundLink& link : walk.links) {
      EXPECT_FALSE(c.ownHosts.contains(HostOf(link.url))) << link.url;
      saved[static_cast<std::size_t>(link.page - 1)].push_back(link.url);
      walked.insert(link.url);
    }
    for (std::size_t p = 0; p < 3; ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      const std::set<std::string> got(saved[p].begin(), saved[p].end());
      int others = static_cast<int>(got.size());
      for (const std::string& url : expected[p]) {
        EXPECT_TRUE(got.contains(url)) << "not saved: " << url;
        others -= got.contains(url) ? 1 : 0;
      }
      EXPECT_LE(others, 2);
    }
    // Where the page names the address, the redirect is not asked at all.
    for (const std::string& asked : loopback.Asked()) {
      EXPECT_FALSE(namedRedirects.contains(asked)) << "resolved needlessly: " << asked;
    }
    // A trial of the definition on each saved page, without a request, gives
    // the links the walk saved: those kept for the address, and the targets
    // of the redirects it names.
    std::set<std::string> tried;
    for (std::size_t p = 0; p < bodies.size(); ++p) {
      const PageTrial trial =
          TryDefinition(*definition, settings, bodies[p],
                        Text("Content-Type: text/html; charset=utf-8\r\n"), "//", c.pageUrls[p]);
      EXPECT_FALSE(trial.unread);
      EXPECT_EQ(trial.firstEmptyKey, "");
      for (const TriedLink& link : trial.links) {
        if (link.verdict == LinkVerdict::kKept) tried.insert(link.link);
        if (link.verdict == LinkVerdict::kRedirect && targets.contains(link.link)) {
          tried.insert(targets[link.link]);
        }
      }
    }
    EXPECT_EQ(tried, walked);
    // Titles come with the links.
    std::size_t titled = 0;
    for (const FoundLink& link : walk.links) titled += link.title.empty() ? 0 : 1;
    EXPECT_GE(titled * 10, walk.links.size() * 9);
  }
}

}  // namespace
}  // namespace keldwick
