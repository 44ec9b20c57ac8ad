// One engine's walk over its result pages for one address line: fetching
// each page, extracting, decoding and resolving its links, keeping those
// that name the address outside their own host, and telling a block apart
// from the last page. The walk returns what it found; the job appends it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dom/html_document.h"
#include "engines/found_link.h"
#include "engines/match_budget.h"
#include "engines/selected_result.h"
#include "engines/walk_environment.h"
#include "engines/walk_routes.h"
#include "engines/walk_services.h"
#include "http/timed_request.h"
#include "settings/engine_definition.h"
#include "text/codepage.h"
#include "text/text.h"

namespace keldwick {

class PageKeeper;
class PagePattern;
class PresenceSelector;
class ResultSelectors;
struct Settings;

// What one walk found. Texts are UTF-8.
struct EngineWalk {
  // The links that passed the address filter, each once, in the order found.
  std::vector<FoundLink> links;
  std::int32_t pagesFetched = 0;         // result pages requested, failed and blocked ones included
  std::int32_t linksSeen = 0;            // result links on those pages, before any filter
  std::int32_t failedRequests = 0;       // page requests without a usable reply
  std::vector<FailedExchange> failures;  // each failure met, pages and resolves
  std::int32_t blockedPage = 0;          // the page where the engine blocked; 0: none
  std::string blockEvidence;             // the Location or the URL of the page that showed it
  bool stopped = false;                  // the job was told to stop
  // Through a pool: the entry each page came through, by page number from 1.
  std::vector<std::string> pageEntries;

  // The reason of each failed page request.
  std::vector<FailedExchange> pageFailures;
  // A page that answered but could not be read, which ends the walk: its
  // markup is not what the definition reads, or a pattern ran out of its
  // limits on it.
  std::int32_t unreadPage = 0;  // 0: none
  std::string unreadUrl;
  // "" for markup the definition does not read, else why matching failed
  // and the key of the pattern, e.g. "正则表达式超出匹配上限（link）".
  std::string unreadReason;
  std::string unreadSaved;  // the file the unread page was kept in; "" when it was not
  // A walk that ended although the page offered a next one, since the page
  // brought nothing new.
  std::int32_t repeatedPage = 0;  // 0: none
  bool sameAsPrevious = false;  // its body was the previous page's; else all its results were seen
};

// A page that gives no result, has no next marker and still holds this many
// links to other hosts than the engine's is a page the definition does not
// read; fewer is an engine saying it found nothing.
constexpr std::int32_t kUnreadForeignLinks = 10;

// Each page's work (its patterns, and its parsing and queries as a
// document) gets this long before it counts as not read.
constexpr double kPageMatchSeconds = 3;

// When the work on a page that starts now must end.
inline std::chrono::steady_clock::time_point PageMatchDeadline() {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(kPageMatchSeconds));
}

// Whether `link`, once its site key is removed, still contains `needle`; an
// empty needle is in every text but the empty one. Both are UTF-8 as GBK can
// hold them (see FitToGbk).
bool LinkPassesFilter(std::string_view link, std::string_view needle);

// What one fetched page holds for a walk. Texts are UTF-8.
struct PageLinks {
  std::int32_t matches = 0;  // matches of the link pattern, or result containers found
  // Decoded, each character one GBK holds (see FitToGbk); before resolving
  // and filtering.
  std::vector<std::string> links;
  std::vector<bool> redirects;      // whether each link is an engine redirect
  std::vector<std::string> titles;  // the title of each link, "" without one
  bool blocked = false;             // the page is a verification page
  bool next = false;                // a further page follows
  // Set only on a page without results and next marker: its distinct links
  // to other hosts, up to kUnreadForeignLinks.
  std::int32_t foreignLinks = 0;
  // Why a pattern's search ended early, and the definition's key of that
  // pattern ("link", "next", "block"); the page then counts as not read.
  MatchStop matchStop = MatchStop::kNone;
  std::string matchKey;
  // The same for the page read as a document: why it holds less than the
  // page or its queries ended, or a query that failed on it (`queryFailed`);
  // `matchKey` names the key being read.
  PageWorkStop documentStop = PageWorkStop::kNone;
  bool queryFailed = false;
};

// Whether a page that answered with a body is one the definition does not
// read: its reading ended early (see UnreadReason), or it gave no result and
// no next marker and still holds kUnreadForeignLinks links to other hosts.
bool PageNotRead(const PageLinks& page);

// What ExaminePage met on its way, for a person mending a definition.
struct PageTrace {
  TextEncoding encoding = TextEncoding::kUtf8;  // how the page was read
  // Read by selectors: every container `result` found, its url as found.
  std::vector<SelectedResult> containers;
  // For each of PageLinks::links: the text the page gave before the decoding
  // steps, and the container it came from (-1: a match of `link`).
  std::vector<std::string> found;
  std::vector<std::int32_t> container;
};

// What one request for an engine's first result page met, for a check of
// the engine before a job.
struct PageCheck {
  std::string url;                                // of the page asked for, UTF-8
  std::int32_t status = 0;                        // the final answer's; 0: none came
  FailedExchange failure{RequestFailure::kNone};  // why no usable page came
  bool blocked = false;  // a block page, or a Location the block pattern matches
  PageLinks page;        // what the page held, when it came and did not block
  bool unread = false;   // a walk would report the page as not read
  bool stopped = false;  // the job was told to stop before the request
};

// Why a page counts as not read, with the key concerned, e.g.
// "正则表达式超出匹配上限（link）"; "" when it was read.
std::string UnreadReason(const PageLinks& page);

// An engine with its patterns and the state it keeps across the addresses of
// one job: cookies and the time of its last request.
class EngineRunner {
 public:
  EngineRunner(EngineDefinition definition, const Settings& settings, WalkEnvironment& environment);
  ~EngineRunner();
  EngineRunner(const EngineRunner&) = delete;
  EngineRunner& operator=(const EngineRunner&) = delete;
  const EngineDefinition& Definition() const { return definition_; }
  // Walks pages 1, 2, ... for `line` (UTF-8, each character one GBK holds)
  // while `next` matches, up to max-pages, until the engine blocks or
  // `services` asks to stop.
  EngineWalk Walk(const std::string& line, WalkServices& services) {
    return Walk(line, line, services);
  }
  // The same, searching for `query` (the line put into a query template) and
  // keeping the links that name `line`.
  EngineWalk Walk(const std::string& line, const std::string& query, WalkServices& services);
  // Asks for page 1 of `query` once, with the walk's own request and
  // reading, following no result's redirect.
  PageCheck CheckPage(const std::string& query, WalkServices& services);
  // Keeps every page the walk reads with `keeper`, and each page it cannot
  // read among the unread pages; null: none.
  void KeepPages(PageKeeper* keeper) { keeper_ = keeper; }
  // Names the file the job appends to (its name without the folder) in the
  // progress text; so.txt until told.
  void NameOutput(std::string fileName) { outputName_ = std::move(fileName); }
  // The same through the lanes `routes` hands out: a block or a proxy's
  // failure asks the same request again through the next lane, and the walk
  // ends as blocked, failed or stopped only when there is none.
  EngineWalk Walk(const std::string& line, const std::string& query, WalkServices& services,
                  WalkRoutes& routes);
  // The URL of page `n` for `line`, UTF-8: a raw query holds the line as it
  // is, and goes out in GBK (see WalkEnvironment::request).
  std::string PageUrl(const std::string& line, std::int32_t n) const;
  // The work on one page once its body is there: page text, block test,
  // links with their decoding steps and redirect test, next-page test, and
  // on a page without either, its foreign links. `budget` bounds the
  // patterns' searches.
  // With `trace`, what each key met is kept there as well.
  PageLinks ExaminePage(std::string_view body, const Text& headers, const std::string& pageUrl,
                        const MatchBudget* budget = nullptr, PageTrace* trace = nullptr) const;

 private:
  struct Fetched;
  Fetched Fetch(const std::string& url, bool followRedirects);
  bool WaitForTurn();
  bool AskAgain(bool blocked, bool failed, bool resultPage, const ReplyInfo& info,
                EngineWalk& walk);
  bool Blocks(std::string_view utf8) const;
  TextEncoding PageEncoding(std::string_view body, const Text& headers) const;
  std::string_view PageSubject(std::string_view body, const Text& headers,
                               std::string& storage) const;
  bool PageBlocks(std::string_view body, const Text& headers, std::string_view subject) const;
  void AddLink(PageLinks& page, const std::string& pageUrl, std::string link, std::string title,
               bool decoded) const;
  std::string ResolveLink(const std::string& link, EngineWalk& walk);
  std::string ResolveOnce(const std::string& link, EngineWalk& walk);
  // The steps of reading a page.
  class PageReading;
  bool ReadBlock(PageReading& reading, PageLinks& page) const;
  bool ReadResults(PageReading& reading, PageLinks& page, const std::string& pageUrl,
                   PageTrace* trace) const;
  bool ReadNext(PageReading& reading, PageLinks& page) const;
  // The steps of a walk, page by page.
  struct WalkState;
  struct PageVisit;
  bool AnnouncePage(const std::string& query, std::int32_t n, WalkServices& services,
                    EngineWalk& walk) const;
  PageVisit VisitPage(const std::string& url, MatchBudget& budget, EngineWalk& walk);
  std::string KeepPage(const PageVisit& visit, std::int32_t n, const std::string& line,
                       bool unread);
  bool RecordPage(const PageVisit& visit, std::int32_t n, const std::string& line,
                  EngineWalk& walk);
  bool RepeatsEarlierPages(const PageVisit& visit, std::int32_t n, const WalkState& state,
                           EngineWalk& walk) const;
  bool TakeLinks(const PageLinks& page, std::int32_t n, WalkState& state, EngineWalk& walk,
                 WalkServices& services);
  bool EndsUnread(const PageVisit& visit, std::int32_t n, const std::string& line,
                  EngineWalk& walk);

  EngineDefinition definition_;
  const Settings& settings_;
  WalkEnvironment& environment_;
  std::string progressPrefix_;
  std::string outputName_ = "so.txt";
  // Shared, so that runners copy cheaply; never changed after construction.
  std::shared_ptr<const PagePattern> link_;  // null when results are read by selectors
  // Selector queries cache inside them: a runner is used by one thread at a
  // time, and its selectors are its own.
  std::unique_ptr<const ResultSelectors> selectors_;  // null when read by `link`
  std::unique_ptr<const PresenceSelector> nextSelector_;
  std::unique_ptr<const PresenceSelector> blockSelector_;
  std::shared_ptr<const PagePattern> next_;     // null when `next` is plain text
  std::shared_ptr<const PagePattern> block_;    // null without `block`
  std::shared_ptr<const PagePattern> resolve_;  // null without `resolve`
  std::string nextText_;                        // `next` when it is plain text
  std::function<bool()> stopped_;               // the job's stop test, during a walk
  // The definition's header lines and agent text as they go out, in GBK.
  GbkText headerText_;
  GbkText userAgent_;
  // Each engine redirect of this job and its target ("": none).
  std::map<std::string, std::string> resolved_;
  bool requested_ = false;
  double lastRequest_ = 0;
  PageKeeper* keeper_ = nullptr;
  // Requests go through `lane_`: the runner's own, with the proxy setting,
  // or during a walk through a pool the one `routes_` handed out (null once
  // none is left).
  WalkLane ownLane_;
  WalkLane* lane_ = &ownLane_;
  WalkRoutes* routes_ = nullptr;
};

}  // namespace keldwick
