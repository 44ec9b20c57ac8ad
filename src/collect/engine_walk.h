// One engine's walk over its result pages for one address line: fetching
// each page, extracting, decoding and resolving its links, keeping those
// that name the address outside their own host, and telling a block apart
// from the last page. The walk returns what it found; the job appends it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collect/engine_definition.h"
#include "collect/job_services.h"
#include "collect/page_pattern.h"
#include "collect/result_list.h"
#include "collect/settings.h"
#include "http/cookie_jar.h"
#include "http/timed_request.h"
#include "text/text.h"

namespace keldwick {

// What a walk takes from the world, replaceable by tests.
struct WalkEnvironment {
  std::function<Bytes(const Text& url, const RequestOptions& options)> request;
  std::function<double()> now;        // seconds on a steady clock
  std::function<void(double)> sleep;  // waits that many seconds
  std::function<double()> random;     // uniform in [0, 1)
};

// TimedRequest, the steady clock, a real sleep and a seeded generator.
WalkEnvironment DefaultWalkEnvironment();

// What one walk found.
struct EngineWalk {
  ResultList links;                      // GBK, in the order found
  std::vector<std::int32_t> pages;       // the page of each link
  std::int32_t pagesFetched = 0;         // result pages requested, failed and blocked ones included
  std::int32_t linksSeen = 0;            // result links on those pages, before any filter
  std::int32_t failedRequests = 0;       // page requests without a usable reply
  std::vector<RequestFailure> failures;  // each failure met, pages and resolves
  std::int32_t blockedPage = 0;          // the page where the engine blocked; 0: none
  Text blockEvidence;                    // the Location or the URL of the page that showed it (GBK)
  bool stopped = false;                  // the job was told to stop

  // The reason of each failed page request.
  std::vector<RequestFailure> pageFailures;
};

// Whether `link`, once its site key is removed, still contains `needle`.
bool LinkPassesFilter(const Text& link, const Text& needle);

// Decodes the HTML character references of `text` (GBK) that end with ";":
// every name of HTML's table (exact case; &amp; &lt; &gt; &quot; &apos;
// &nbsp; in any case) and numeric ones. A character without a GBK form
// becomes its UTF-8 bytes percent-encoded; anything else stays as it is.
Text DecodeEntities(const Text& text);

// Returns `link` made absolute against `base`, an absolute http(s) URL.
Text AbsoluteLink(const Text& link, const Text& base);

// Returns the URL of the first <meta http-equiv="refresh" ... URL=...> in
// `page`, or "".
Text MetaRefreshUrl(std::string_view page);

// What one fetched page holds for a walk.
struct PageLinks {
  std::int32_t matches = 0;     // matches of the link pattern
  TextList links;               // GBK, decoded; before resolving and filtering
  std::vector<bool> redirects;  // whether each link is an engine redirect
  bool blocked = false;         // the page is a verification page
  bool next = false;            // a further page follows
};

// An engine with its patterns and the state it keeps across the addresses of
// one job: cookies and the time of its last request.
class EngineRunner {
 public:
  EngineRunner(EngineDefinition definition, const Settings& settings, WalkEnvironment& environment);
  const EngineDefinition& Definition() const { return definition_; }
  // Walks pages 1, 2, ... for `line` (GBK) while `next` matches, up to
  // max-pages, until the engine blocks or `services` asks to stop.
  EngineWalk Walk(const Text& line, JobServices& services) { return Walk(line, line, services); }
  // The same, searching for `query` (GBK, the line put into a query
  // template) and keeping the links that name `line`.
  EngineWalk Walk(const Text& line, const Text& query, JobServices& services);
  // The URL of page `n` for `line`.
  Text PageUrl(const Text& line, std::int32_t n) const;
  // The work on one page once its body is there: page text, block test,
  // links with their decoding steps and redirect test, next-page test.
  PageLinks ExaminePage(std::string_view body, const Text& headers, const Text& pageUrl) const;

 private:
  struct Fetched;
  Fetched Fetch(const Text& url, bool followRedirects);
  void WaitForTurn();
  bool Blocks(std::string_view utf8) const;
  std::string_view PageSubject(std::string_view body, const Text& headers,
                               std::string& storage) const;
  Text ResolveLink(const Text& link, EngineWalk& walk);
  Text ResolveOnce(const Text& link, EngineWalk& walk);

  EngineDefinition definition_;
  const Settings& settings_;
  WalkEnvironment& environment_;
  Text progressPrefix_;  // GBK
  // Shared, so that runners copy cheaply; never changed after construction.
  std::shared_ptr<const PagePattern> link_;
  std::shared_ptr<const PagePattern> next_;     // null when `next` is plain text
  std::shared_ptr<const PagePattern> block_;    // null without `block`
  std::shared_ptr<const PagePattern> resolve_;  // null without `resolve`
  std::string nextText_;                        // `next` when it is plain text
  Text headerText_;
  CookieJar cookies_;              // with `cookies = keep`
  std::map<Text, Text> resolved_;  // each engine redirect of this job and its target ("": none)
  bool requested_ = false;
  double lastRequest_ = 0;
};

}  // namespace keldwick
