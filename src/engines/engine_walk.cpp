#include "engines/engine_walk.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "dom/selector_values.h"
#include "engines/page_fetch.h"
#include "engines/page_keeper.h"
#include "engines/page_pattern.h"
#include "engines/result_list.h"
#include "engines/result_selectors.h"
#include "http/url.h"
#include "i18n/i18n.h"
#include "pattern/site_key.h"
#include "settings/settings.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

// A pattern without metacharacters is searched as plain text, as the first
// collectors searched their markers.
bool IsLiteral(std::string_view pattern) {
  return pattern.find_first_of("\\^$.|?*+()[]{}") == std::string_view::npos;
}

}  // namespace

WalkEnvironment DefaultWalkEnvironment() {
  auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
  return {
      [](const GbkText& url, const RequestOptions& options) {
        return TimedRequest(url.Bytes(), options);
      },
      [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
      },
      [](double seconds, const std::function<bool()>& stopped) {
        // Short naps, so that a stop from a signal handler or a closing
        // window ends the wait within a few milliseconds.
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(seconds));
        while (!(stopped && stopped())) {
          const Clock::duration left = end - Clock::now();
          if (left <= Clock::duration::zero()) break;
          std::this_thread::sleep_for(
              std::min<Clock::duration>(left, std::chrono::milliseconds(10)));
        }
      },
      [generator] { return std::uniform_real_distribution<double>(0, 1)(*generator); },
  };
}

bool LinkPassesFilter(std::string_view link, std::string_view needle) {
  const std::string key = SiteKey(link);
  const std::string rest = RemoveEvery(link, key);
  // The empty needle is found wherever there is a byte to search.
  return needle.empty() ? !rest.empty() : rest.find(needle) != std::string::npos;
}

EngineRunner::EngineRunner(EngineDefinition definition, const Settings& settings,
                           WalkEnvironment& environment)
    : definition_(std::move(definition)), settings_(settings), environment_(environment) {
  progressPrefix_ = Tr("Analysing %1 data: ", {definition_.caption});
  ownLane_.proxy = settings_.proxy;
  // Patterns see links as GBK can hold them; a definition's values are all
  // such text (see ApplyEngineSections).
  const auto compile = [](const std::string& utf8, bool ignoreCase) {
    return std::make_shared<const PagePattern>(utf8, ignoreCase);
  };
  if (!definition_.result.empty()) {
    selectors_ = std::make_unique<const ResultSelectors>(definition_.result, definition_.resultUrl,
                                                         definition_.title);
  } else {
    link_ = compile(definition_.link, true);
  }
  if (IsSelectorValue(definition_.next)) {
    nextSelector_ = std::make_unique<const PresenceSelector>(definition_.next);
  } else if (IsLiteral(definition_.next)) {
    nextText_ = definition_.next;
  } else {
    next_ = compile(definition_.next, false);
  }
  if (IsSelectorValue(definition_.block)) {
    blockSelector_ = std::make_unique<const PresenceSelector>(definition_.block);
  } else if (!definition_.block.empty()) {
    block_ = compile(definition_.block, false);
  }
  if (!definition_.resolve.empty()) resolve_ = compile(definition_.resolve, true);
  std::string headers;
  for (const std::string& header : definition_.headers) headers += header + "\r\n";
  headerText_ = Utf8ToGbk(headers);
  userAgent_ = Utf8ToGbk(definition_.userAgent);
}

EngineRunner::~EngineRunner() = default;

std::string EngineRunner::PageUrl(const std::string& line, std::int32_t n) const {
  const std::string_view url = definition_.url;
  std::string out;
  std::size_t at = 0;
  while (at < url.size()) {
    const std::size_t open = url.find('{', at);
    if (open == std::string_view::npos) {
      out += url.substr(at);
      break;
    }
    out += url.substr(at, open - at);
    const std::string_view rest = url.substr(open);
    if (rest.starts_with("{query}")) {
      switch (definition_.queryEncoding) {
        case TextEncoding::kRaw:
          out += line;
          break;
        case TextEncoding::kGbk:
          out += PercentEncoded(Utf8ToGbk(line).Bytes());
          break;
        case TextEncoding::kUtf8:
        case TextEncoding::kAuto:
          out += PercentEncoded(line);
          break;
      }
      at = open + 7;
    } else if (rest.starts_with("{page}")) {
      out += std::to_string(definition_.firstPage + (std::int64_t{n} - 1) * definition_.pageStep);
      at = open + 6;
    } else if (rest.starts_with("{host}")) {
      out += SearchHostOf(definition_.name, settings_);
      at = open + 6;
    } else {
      out += '{';
      at = open + 1;
    }
  }
  return out;
}

PageCheck EngineRunner::CheckPage(const std::string& query, WalkServices& services) {
  PageCheck check;
  check.url = PageUrl(query, 1);
  MatchBudget budget;
  budget.stop = [&services] { return services.StopRequested(); };
  stopped_ = budget.stop;
  Fetched fetched = Fetch(check.url, true);
  stopped_ = nullptr;
  check.stopped = fetched.stopped;
  check.status = fetched.info.status;
  if (fetched.stopped) return check;
  if (fetched.blocked) {
    check.blocked = true;
    return check;
  }
  const bool failedPage = fetched.body.empty() || fetched.info.status != 200;
  if (failedPage) check.failure = FailureOf(fetched.info);
  budget.deadline = PageMatchDeadline();
  check.page = ExaminePage(fetched.body, fetched.headers, fetched.url, &budget);
  check.stopped = check.page.matchStop == MatchStop::kStopped ||
                  check.page.documentStop == PageWorkStop::kStopped;
  check.blocked = check.page.blocked;
  check.unread = !failedPage && !check.blocked && !check.stopped && PageNotRead(check.page);
  return check;
}

// What a walk carries from one page to the next.
struct EngineRunner::WalkState {
  std::string line;
  std::string needle;  // what a link must hold outside its site key
  // What earlier pages of this walk gave, to end a walk that brings nothing
  // new however many next pages the engine offers.
  Bytes previousBody;
  std::set<std::string> seen;
  ResultList passed;  // walk.links' addresses, to keep each once
  MatchBudget budget;
};

// One result page as it came and was read, through whichever entry of a
// pool answered it.
struct EngineRunner::PageVisit {
  Fetched fetched;
  PageLinks page;
  bool failedPage = false;
};

namespace {

bool PageWorkStopped(const PageLinks& page) {
  return page.matchStop == MatchStop::kStopped || page.documentStop == PageWorkStop::kStopped;
}

}  // namespace

// Waits at the pause point and tells the front end which page comes;
// false when the job was told to stop.
bool EngineRunner::AnnouncePage(const std::string& query, std::int32_t n, WalkServices& services,
                                EngineWalk& walk) const {
  const std::string suffix =
      Tr(" please wait a few minutes; the data is saved in %1 when done", {outputName_});
  services.PausePoint();
  if (services.StopRequested()) {
    walk.stopped = true;
    return false;
  }
  services.ShowPage(definition_.caption, query, n);
  services.ShowProgress(ConcatText({progressPrefix_, query, " ", IntegerToText(n), suffix}));
  return true;
}

// Fetches and reads one result page. Through a pool, a block or a proxy's
// failure asks the page again through another entry.
EngineRunner::PageVisit EngineRunner::VisitPage(const std::string& url, MatchBudget& budget,
                                                EngineWalk& walk) {
  PageVisit visit;
  for (bool again = true; again;) {
    visit.fetched = Fetch(url, true);
    if (visit.fetched.stopped) break;
    // Any final answer but 200 is a failed page, whatever its body says;
    // the body is still looked at for a block, as engines block with 403.
    visit.failedPage = visit.fetched.body.empty() || visit.fetched.info.status != 200;
    visit.page = PageLinks();
    if (!visit.fetched.blocked) {
      budget.deadline = PageMatchDeadline();
      visit.page =
          ExaminePage(visit.fetched.body, visit.fetched.headers, visit.fetched.url, &budget);
      if (PageWorkStopped(visit.page)) break;
    }
    again = AskAgain(visit.fetched.blocked || visit.page.blocked, visit.failedPage, true,
                     visit.fetched.info, walk);
  }
  return visit;
}

// Keeps the page with the keeper, among the unread pages when `unread`;
// returns the file it went to, "" when none.
std::string EngineRunner::KeepPage(const PageVisit& visit, std::int32_t n, const std::string& line,
                                   bool unread) {
  if (keeper_ == nullptr) return std::string();
  const Fetched& fetched = visit.fetched;
  return keeper_->Keep(
      {definition_.name, line, n, fetched.url, fetched.info.status,
       PageEncoding(fetched.body, fetched.headers) == TextEncoding::kGbk ? "gbk" : "utf-8",
       fetched.body},
      unread);
}

// Counts the page that came and what it was; false when it ends the walk:
// a block, a stop during its reading, or an answer that was no result page.
bool EngineRunner::RecordPage(const PageVisit& visit, std::int32_t n, const std::string& line,
                              EngineWalk& walk) {
  const Fetched& fetched = visit.fetched;
  ++walk.pagesFetched;
  if (routes_ != nullptr && lane_ != nullptr) {
    walk.pageEntries.resize(static_cast<std::size_t>(n));
    walk.pageEntries.back() = lane_->name;
  }
  if (fetched.blocked) {
    walk.blockedPage = n;
    walk.blockEvidence = fetched.blockEvidence;
    return false;
  }
  if (visit.failedPage) {
    ++walk.failedRequests;
    const FailedExchange failure = FailureOf(fetched.info);
    walk.failures.push_back(failure);
    walk.pageFailures.push_back(failure);
  }
  KeepPage(visit, n, line, false);
  if (PageWorkStopped(visit.page)) {
    walk.stopped = true;
    return false;
  }
  if (visit.page.blocked) {
    walk.blockedPage = n;
    walk.blockEvidence = fetched.url;
    return false;
  }
  // An error page's links are not results, nor its next marker a next page.
  return !visit.failedPage;
}

// Whether a page that offers a next one brings nothing new: its body is the
// previous page's, or every result of it was seen before.
bool EngineRunner::RepeatsEarlierPages(const PageVisit& visit, std::int32_t n,
                                       const WalkState& state, EngineWalk& walk) const {
  const PageLinks& page = visit.page;
  const bool sameBody = n > 1 && visit.fetched.body == state.previousBody;
  const bool nothingNew = !page.links.empty() && std::all_of(page.links.begin(), page.links.end(),
                                                             [&](const std::string& link) {
                                                               return state.seen.contains(link);
                                                             });
  if (!page.next || !(sameBody || nothingNew)) return false;
  walk.repeatedPage = n;
  walk.sameAsPrevious = sameBody;
  return true;
}

// Resolves the page's engine redirects and keeps each link that passes the
// address filter, once; false when the walk ends on the way (a block, a
// stop, no entry of the pool left).
bool EngineRunner::TakeLinks(const PageLinks& page, std::int32_t n, WalkState& state,
                             EngineWalk& walk, WalkServices& services) {
  state.seen.insert(page.links.begin(), page.links.end());
  for (std::size_t i = 0; i < page.links.size(); ++i) {
    std::string link = page.links[i];
    if (page.redirects[i]) {
      // Every resolve may wait out the engine's delay; a stop must not wait
      // for the rest of the page.
      if (services.StopRequested()) {
        walk.stopped = true;
        break;
      }
      link = ResolveLink(link, walk);
      if (walk.stopped || (routes_ != nullptr && lane_ == nullptr)) break;
      if (!walk.blockEvidence.empty()) {
        walk.blockedPage = n;
        break;
      }
      if (link.empty()) continue;
    }
    const std::int32_t before = state.passed.Count();
    if (LinkPassesFilter(link, state.needle)) AddIfAbsent(link, state.passed);
    if (state.passed.Count() > before) walk.links.push_back({std::move(link), n, page.titles[i]});
  }
  return walk.blockedPage == 0 && !walk.stopped && !(routes_ != nullptr && lane_ == nullptr);
}

// Whether the page is one the definition does not read, which ends the
// walk with the page kept among the unread ones.
bool EngineRunner::EndsUnread(const PageVisit& visit, std::int32_t n, const std::string& line,
                              EngineWalk& walk) {
  const Fetched& fetched = visit.fetched;
  std::string reason = UnreadReason(visit.page);
  if (reason.empty() &&
      !(fetched.info.status == 200 && !fetched.body.empty() && PageNotRead(visit.page))) {
    return false;
  }
  walk.unreadPage = n;
  walk.unreadUrl = fetched.url;
  walk.unreadReason = std::move(reason);
  walk.unreadSaved = KeepPage(visit, n, line, true);
  return true;
}

EngineWalk EngineRunner::Walk(const std::string& line, const std::string& query,
                              WalkServices& services) {
  EngineWalk walk;
  WalkState state;
  state.line = line;
  state.needle = RemoveEvery(line, "www");
  state.budget.stop = [&services] { return services.StopRequested(); };
  stopped_ = state.budget.stop;
  bool more = true;
  for (std::int32_t n = 1; more; ++n) {
    if (definition_.maxPages > 0 && n > definition_.maxPages) break;
    if (!AnnouncePage(query, n, services, walk)) break;
    PageVisit visit = VisitPage(PageUrl(query, n), state.budget, walk);
    if (visit.fetched.stopped || walk.stopped) {
      walk.stopped = true;
      break;
    }
    if (!RecordPage(visit, n, line, walk)) break;
    walk.linksSeen += static_cast<std::int32_t>(visit.page.links.size());
    if (RepeatsEarlierPages(visit, n, state, walk)) break;
    if (!TakeLinks(visit.page, n, state, walk, services)) break;
    if (EndsUnread(visit, n, line, walk)) break;
    state.previousBody = std::move(visit.fetched.body);
    more = visit.page.next;
  }
  stopped_ = nullptr;
  return walk;
}

EngineWalk EngineRunner::Walk(const std::string& line, const std::string& query,
                              WalkServices& services, WalkRoutes& routes) {
  NoLane why = NoLane::kStopped;
  FailedExchange failure;
  WalkLane* lane = routes.Take(why, failure);
  if (lane == nullptr) {
    // Not a page was asked: the walk ends as its first page would have.
    EngineWalk walk;
    if (why == NoLane::kStopped) {
      walk.stopped = true;
    } else if (why == NoLane::kBlocked) {
      walk.blockedPage = 1;
    } else {
      walk.failedRequests = 1;
      walk.failures.push_back(failure);
      walk.pageFailures.push_back(failure);
    }
    return walk;
  }
  routes_ = &routes;
  lane_ = lane;
  EngineWalk walk = Walk(line, query, services);
  if (lane_ != nullptr) routes.Release(*lane_);
  routes_ = nullptr;
  lane_ = &ownLane_;
  return walk;
}

}  // namespace keldwick
