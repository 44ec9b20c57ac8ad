/*
 * Runs an engine definition over a page already at hand, with a walk environment whose request
 * returns no bytes, whose sleep returns at once, and whose clock and random both read 0. For each
 * link, it judges what a walk would do with it, and it names the first definition key that yielded
 * nothing. The address is fitted to GBK once. That form builds the default page URL and, with
 * every "www" removed, becomes the filter needle.
 */
#include "engines/page_trial.h"

#include <algorithm>
#include <set>
#include <utility>

#include "i18n/i18n.h"
#include "pattern/site_key.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

// The tests run in order. A repeated redirect counts as a repeat, and a redirect is never filtered
// here, because a walk filters the address it resolves to.
LinkVerdict Verdict(const std::string& link, bool redirect, const std::string& needle,
                    bool filtered, std::set<std::string>& seen) {
  if (link.empty()) return LinkVerdict::kEmpty;
  // seen records every non-empty link, whatever verdict that link then gets.
  if (!seen.insert(link).second) return LinkVerdict::kRepeat;
  if (redirect) return LinkVerdict::kRedirect;
  if (!filtered) return LinkVerdict::kNotFiltered;
  if (LinkPassesFilter(link, needle)) return LinkVerdict::kKept;
  // When the filter refuses a link but the needle still appears somewhere in it, the verdict is
  // kAddressOnlyInSiteKey.
  return link.find(needle) != std::string::npos ? LinkVerdict::kAddressOnlyInSiteKey
                                                : LinkVerdict::kAddressMissing;
}

std::string FirstEmptyKey(const EngineDefinition& definition, const PageTrial& trial) {
  const PageLinks& page = trial.page;
  if (page.blocked) return "";
  // An unread page names the key it failed at, page.matchKey.
  if (!UnreadReason(page).empty()) return page.matchKey;
  if (!definition.result.empty()) {
    if (trial.trace.containers.empty()) return "result";
    if (page.links.empty()) return "result-url";
    if (!definition.title.empty() &&
        std::all_of(page.titles.begin(), page.titles.end(),
                    [](const std::string& title) { return title.empty(); })) {
      return "title";
    }
  } else if (std::all_of(page.links.begin(), page.links.end(),
                         [](const std::string& link) { return link.empty(); })) {
    return "link";
  }
  // When every key found something, the page fails only when it has no next page.
  return page.next ? "" : "next";
}

// TrNoop only marks the text for translation, and LinkVerdictText translates it when asked.
const char* LinkVerdictEnglish(LinkVerdict verdict) {
  switch (verdict) {
    case LinkVerdict::kKept:
      return TrNoop("kept for the address");
    case LinkVerdict::kNotFiltered:
      return TrNoop("found (no --address given, not filtered)");
    case LinkVerdict::kEmpty:
      return TrNoop("not kept: nothing left after the decoding steps");
    case LinkVerdict::kRepeat:
      return TrNoop("not kept: the same link came earlier on the page");
    case LinkVerdict::kRedirect:
      return TrNoop(
          "an engine redirect (resolve): a walk asks the engine where it leads and filters that "
          "address");
    case LinkVerdict::kAddressMissing:
      return TrNoop("not kept: the address is not in the link");
    case LinkVerdict::kAddressOnlyInSiteKey:
      return TrNoop("not kept: the address is only in the link's own site");
  }
  return "";
}

}  // namespace

std::string_view LinkVerdictText(LinkVerdict verdict) { return Tr(LinkVerdictEnglish(verdict)); }

PageTrial TryDefinition(const EngineDefinition& definition, const Settings& settings,
                        std::string_view body, const Text& headers, const std::string& address,
                        std::string pageUrl) {
  // No request is ever made: the runner only reads.
  WalkEnvironment none{
      [](const GbkText&, const RequestOptions&) { return Bytes(); },
      [] { return 0.0; },
      [](double, const std::function<bool()>&) {},
      [] { return 0.0; },
  };
  const EngineRunner runner(definition, settings, none);
  const std::string line = FitToGbk(address);
  PageTrial trial;
  trial.pageUrl = pageUrl.empty() ? runner.PageUrl(line, 1) : std::move(pageUrl);
  MatchBudget budget;
  // The budget has a deadline but no stop test, so only time can end the matching.
  budget.deadline = PageMatchDeadline();
  trial.page = runner.ExaminePage(body, headers, trial.pageUrl, &budget, &trial.trace);
  trial.unread = !trial.page.blocked && PageNotRead(trial.page);
  // As the walk filters: the address without its "www".
  const std::string needle = RemoveEvery(line, "www");
  std::set<std::string> seen;
  // The links, titles, redirects, trace.found and trace.container lists are read at the same
  // index, so ExaminePage must fill them in step.
  for (std::size_t i = 0; i < trial.page.links.size(); ++i) {
    TriedLink tried;
    tried.found = trial.trace.found[i];
    tried.link = trial.page.links[i];
    tried.title = trial.page.titles[i];
    tried.container = trial.trace.container[i];
    // Filtering applies only when an address was given. With an empty address, each new link that
    // is not a redirect gets kNotFiltered.
    tried.verdict = Verdict(tried.link, trial.page.redirects[i], needle, !address.empty(), seen);
    trial.links.push_back(std::move(tried));
  }
  trial.firstEmptyKey = FirstEmptyKey(definition, trial);
  return trial;
}

}  // namespace keldwick
