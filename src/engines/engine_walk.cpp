#include "engines/engine_walk.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "dom/selector_values.h"
#include "engines/decode_steps.h"
#include "http/url.h"
#include "i18n/i18n.h"
#include "pattern/site_key.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

constexpr std::int32_t kTimeoutSeconds = 90;
// Redirects a walk follows itself (when it must see each Location) before it
// takes the page as failed.
constexpr int kMaxRedirectHops = 10;

bool IsRedirect(std::int32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Why an exchange gave no page: its own reason, a status other than 200
// named, or a reason-less failure.
FailedExchange FailureOf(const ReplyInfo& info) {
  if (info.failure == RequestFailure::kNone && info.status != 200 && info.status != 0) {
    return {RequestFailure::kStatus, info.status};
  }
  if (info.failure == RequestFailure::kNone) return RequestFailure::kOther;
  return {info.failure, info.failure == RequestFailure::kStatus ? info.status : 0};
}

// A pattern without metacharacters is searched as plain text, as the first
// collectors searched their markers.
bool IsLiteral(std::string_view pattern) {
  return pattern.find_first_of("\\^$.|?*+()[]{}") == std::string_view::npos;
}

// The charset named after "charset=" in `text`, lower-cased; "" without one.
std::string CharsetIn(std::string_view text) {
  const Text lower = ToLowerCase(text);
  const std::size_t at = lower.find("charset=");
  if (at == std::string::npos) return "";
  std::size_t start = at + 8;
  while (start < lower.size() && (lower[start] == '"' || lower[start] == '\'')) ++start;
  std::size_t end = start;
  while (end < lower.size() && (std::isalnum(static_cast<unsigned char>(lower[end])) != 0 ||
                                lower[end] == '-' || lower[end] == '_')) {
    ++end;
  }
  return lower.substr(start, end - start);
}

bool IsGbkCharset(std::string_view charset) {
  return charset == "gbk" || charset == "gb2312" || charset == "gb18030" || charset == "cp936";
}

bool StartsWithFolded(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lowerPrefix[i]) return false;
  }
  return true;
}

// The host of an absolute http(s) or scheme-relative link, as CanonicalHost
// gives it, without user or port; "" for any other link.
std::string LinkHost(std::string_view link) {
  std::size_t at = 0;
  if (StartsWithFolded(link, "http://")) {
    at = 7;
  } else if (StartsWithFolded(link, "https://")) {
    at = 8;
  } else if (link.starts_with("//")) {
    at = 2;
  } else {
    return "";
  }
  std::string_view host = link.substr(at);
  host = host.substr(0, host.find_first_of("/?#\\"));
  const std::size_t user = host.rfind('@');
  if (user != std::string_view::npos) host.remove_prefix(user + 1);
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return CanonicalHost(host);
}

// The domain whose hosts are the engine's own: the host without its first
// label ("www.baidu.com" gives "baidu.com", so "tieba.baidu.com" is its own
// too), or the host itself when it has two labels or is an address.
std::string OwnDomain(const std::string& host) {
  const bool address =
      host.find_first_not_of("0123456789.") == std::string::npos || host.starts_with('[');
  const std::size_t dot = host.find('.');
  if (address || dot == std::string::npos || host.find('.', dot + 1) == std::string::npos) {
    return host;
  }
  return host.substr(dot + 1);
}

}  // namespace

std::int32_t ForeignLinkCount(std::string_view page, std::string_view pageUrl,
                              std::int32_t enough) {
  const std::string domain = OwnDomain(LinkHost(pageUrl));
  std::set<std::string_view> foreign;
  std::size_t at = 0;
  while (static_cast<std::int32_t>(foreign.size()) < enough) {
    at = page.find_first_of("hH", at);
    if (at == std::string_view::npos) break;
    if (!StartsWithFolded(page.substr(at), "href")) {
      ++at;
      continue;
    }
    at += 4;
    while (at < page.size() &&
           (page[at] == ' ' || page[at] == '\t' || page[at] == '\n' || page[at] == '\r')) {
      ++at;
    }
    if (at >= page.size() || page[at] != '=') continue;
    ++at;
    while (at < page.size() && (page[at] == ' ' || page[at] == '\t')) ++at;
    std::size_t end = 0;
    if (at < page.size() && (page[at] == '"' || page[at] == '\'')) {
      end = page.find(page[at], at + 1);
      ++at;
    } else {
      end = page.find_first_of(" \t\r\n>", at);
    }
    if (end == std::string_view::npos) end = page.size();
    const std::string_view link = page.substr(at, end - at);
    at = end;
    const std::string host = LinkHost(link);
    if (host.empty() || host == domain || host.ends_with("." + domain)) continue;
    foreign.insert(link);
  }
  return static_cast<std::int32_t>(foreign.size());
}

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

std::string MetaRefreshUrl(std::string_view page) {
  std::string lower(page);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::size_t at = 0;
  while ((at = lower.find("<meta", at)) != std::string::npos) {
    const std::size_t end = lower.find('>', at);
    if (end == std::string::npos) return {};
    const std::string_view tag = std::string_view(lower).substr(at, end - at);
    const std::size_t url = tag.find("url=");
    if (tag.find("refresh") != std::string_view::npos && url != std::string_view::npos) {
      std::size_t start = at + url + 4;
      while (start < end && (page[start] == '\'' || page[start] == ' ')) ++start;
      std::size_t stop = start;
      while (stop < end && page[stop] != '\'' && page[stop] != '"' && page[stop] != ' ') ++stop;
      return detail::DecodeEntities(page.substr(start, stop - start));
    }
    at = end;
  }
  return {};
}

struct EngineRunner::Fetched {
  Bytes body;
  Text headers;
  std::string url;  // of the final reply
  ReplyInfo info;
  bool blocked = false;
  std::string blockEvidence;
  bool stopped = false;  // the job was told to stop; no request was made
};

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

// Returns false when the job was told to stop, during the wait or before:
// then no request follows.
bool EngineRunner::WaitForTurn() {
  if (lane_->requested && definition_.delayMax > 0) {
    const double wait = definition_.delayMin +
                        (definition_.delayMax - definition_.delayMin) * environment_.random();
    const double due = lane_->lastRequest + wait;
    const double now = environment_.now();
    if (due > now) environment_.sleep(due - now, stopped_);
  }
  if (stopped_ && stopped_()) return false;
  lane_->requested = true;
  return true;
}

// Through a pool: whether the request is asked again, through the lane the
// routes hand out after a block or a proxy's failure through this one.
bool EngineRunner::AskAgain(bool blocked, bool failed, bool resultPage, const ReplyInfo& info,
                            EngineWalk& walk) {
  if (routes_ == nullptr) return false;
  const FailedExchange failure = FailureOf(info);
  NoLane why = NoLane::kStopped;
  WalkLane* next = nullptr;
  if (blocked) {
    next = routes_->Blocked(*lane_, why);
  } else if (failed && IsProxyFailure(failure)) {
    next = routes_->Failed(*lane_, failure, why);
  } else {
    routes_->Answered(*lane_, resultPage && !failed);
    return false;
  }
  lane_ = next;
  if (next == nullptr && why == NoLane::kStopped) walk.stopped = true;
  return next != nullptr;
}

bool EngineRunner::Blocks(std::string_view utf8) const {
  // A Location or a resolve's page: short, searched without a budget.
  return block_ && block_->Search(utf8);
}

// Follows redirects itself when it must test each Location for a block or
// carry cookies from every hop; otherwise the exchange follows them as the
// first collectors let it.
EngineRunner::Fetched EngineRunner::Fetch(const std::string& url, bool followRedirects) {
  Fetched fetched;
  fetched.url = url;
  // What goes out; a Location is taken byte for byte, and only the walk's
  // own copy of the URL reads it as GBK.
  GbkText wire = Utf8ToGbk(url);
  if (!WaitForTurn()) {
    fetched.stopped = true;
    return fetched;
  }
  RequestOptions options;
  options.verb = "GET";
  options.timeoutSeconds = kTimeoutSeconds;
  options.replyHeadersOut = &fetched.headers;
  options.replyInfoOut = &fetched.info;
  // A proxy URL and a file name go out as UTF-8; header lines in GBK.
  if (!lane_->proxy.empty()) options.proxy = lane_->proxy;
  if (!settings_.caFile.empty()) options.caFile = settings_.caFile;
  if (!userAgent_.Empty()) options.userAgent = userAgent_.Bytes();
  if (!headerText_.Empty()) options.headerText = headerText_.Bytes();
  // Kept cookies go by the engine's own jar, hop by hop; the exchange only
  // sends what the jar gives for each URL.
  Text cookieText;
  if (definition_.keepCookies) options.cookieText = &cookieText;
  const bool manual = !followRedirects || !definition_.block.empty() || definition_.keepCookies;
  options.followRedirects = !manual;
  for (int hop = 0;; ++hop) {
    if (definition_.keepCookies) {
      cookieText = lane_->cookies.HeaderFor(wire.Bytes(), std::time(nullptr));
    }
    if (routes_ != nullptr) routes_->Sent(*lane_);
    fetched.body = environment_.request(wire, options);
    if (definition_.keepCookies) {
      lane_->cookies.Store(fetched.headers, wire.Bytes(), std::time(nullptr));
    }
    if (!manual || !IsRedirect(fetched.info.status) || fetched.info.location.empty()) break;
    const std::string location = GbkToUtf8(fetched.info.location);
    if (Blocks(location)) {
      fetched.blocked = true;
      fetched.blockEvidence = location;
      break;
    }
    if (!followRedirects || hop + 1 >= kMaxRedirectHops) break;
    wire = GbkText(AbsoluteLink(fetched.info.location, wire.Bytes()));
    fetched.url = GbkToUtf8(wire);
  }
  lane_->lastRequest = environment_.now();
  return fetched;
}

// The encoding of a page: the definition's, or the one its reply header or
// meta tag names.
TextEncoding EngineRunner::PageEncoding(std::string_view body, const Text& headers) const {
  TextEncoding encoding = definition_.pageEncoding;
  if (encoding == TextEncoding::kAuto) {
    std::string charset;
    for (const Text& line : SplitText(headers, Text("\r\n"))) {
      if (ToLowerCase(std::string_view(line).substr(0, 13)) == "content-type:") {
        charset = CharsetIn(line);
      }
    }
    if (charset.empty()) charset = CharsetIn(body.substr(0, 4096));
    encoding = IsGbkCharset(charset) ? TextEncoding::kGbk : TextEncoding::kUtf8;
  }
  return encoding;
}

namespace {

// The page as UTF-8, as the patterns see it: the body itself, or a copy in
// `storage` of a GBK body turned into UTF-8 or of a body with zero bytes,
// each of which is U+FFFD, as a document reads it, rather than the end of
// the page.
std::string_view PatternText(std::string_view body, TextEncoding encoding, std::string& storage) {
  if (encoding == TextEncoding::kGbk) {
    storage = GbkToUtf8(body);
  } else if (body.find('\0') != std::string_view::npos) {
    storage = body;
  } else {
    return body;
  }
  if (storage.find('\0') == std::string::npos) return storage;
  std::string replaced;
  replaced.reserve(storage.size() + 16);
  for (const char c : storage) {
    if (c == '\0') {
      replaced += "\xEF\xBF\xBD";
    } else {
      replaced += c;
    }
  }
  storage = std::move(replaced);
  return storage;
}

}  // namespace

std::string_view EngineRunner::PageSubject(std::string_view body, const Text& headers,
                                           std::string& storage) const {
  return PatternText(body, PageEncoding(body, headers), storage);
}

namespace {

// The page as a document, read in the page's encoding. A GBK page is
// turned into UTF-8 first, as the patterns see it: the parser's own decoding
// ends the page, without a word, at the first bytes that are no GBK.
HtmlDocument PageDocument(std::string_view body, TextEncoding encoding,
                          const PageBudget* budget = nullptr) {
  if (encoding == TextEncoding::kGbk) return HtmlDocument(GbkToUtf8(body), "UTF-8", budget);
  return HtmlDocument(body, "UTF-8", budget);
}

std::string_view PageWorkStopText(PageWorkStop stop) {
  switch (stop) {
    case PageWorkStop::kNone:
      return "";
    case PageWorkStop::kTimeBudget:
      return Tr("page processing over its time limit");
    case PageWorkStop::kStopped:
      return Tr("stopped");
    case PageWorkStop::kTooLarge:
      return Tr("page over the size limit");
    case PageWorkStop::kTooDeep:
      return Tr("page nested deeper than the limit");
    case PageWorkStop::kCutShort:
      break;
  }
  return Tr("page not read to its end");
}

}  // namespace

bool EngineRunner::PageBlocks(std::string_view body, const Text& headers,
                              std::string_view subject) const {
  if (blockSelector_)
    return blockSelector_->Present(PageDocument(body, PageEncoding(body, headers)));
  return Blocks(subject);
}

// A page may carry one redirect many times, and every resolve may wait out
// the engine's delay: each is asked once per job. A block is not kept, as it
// ends the walk.
std::string EngineRunner::ResolveLink(const std::string& link, EngineWalk& walk) {
  if (const auto known = resolved_.find(link); known != resolved_.end()) return known->second;
  std::string target = ResolveOnce(link, walk);
  if (walk.blockEvidence.empty() && !walk.stopped) resolved_.emplace(link, target);
  return target;
}

// An engine redirect answers with a Location, or with a page whose meta
// refresh names the real URL; "" when neither came.
std::string EngineRunner::ResolveOnce(const std::string& link, EngineWalk& walk) {
  for (;;) {
    Fetched fetched = Fetch(link, false);
    if (fetched.stopped) {
      walk.stopped = true;
      return {};
    }
    const bool redirect =
        !fetched.blocked && IsRedirect(fetched.info.status) && !fetched.info.location.empty();
    std::string storage;
    std::string_view page;
    bool blocked = fetched.blocked;
    if (!blocked && !redirect) {
      page = PageSubject(fetched.body, fetched.headers, storage);
      blocked = PageBlocks(fetched.body, fetched.headers, page);
    }
    const std::string target = blocked || redirect ? std::string() : MetaRefreshUrl(page);
    const bool failed = !blocked && !redirect && target.empty();
    if (AskAgain(blocked, failed, false, fetched.info, walk)) continue;
    if (walk.stopped) return {};
    if (fetched.blocked) {
      walk.blockEvidence = fetched.blockEvidence;
      return {};
    }
    if (redirect) return FitToGbk(AbsoluteLink(GbkToUtf8(fetched.info.location), link));
    if (blocked) {
      walk.blockEvidence = fetched.url;
      return {};
    }
    if (!target.empty()) return FitToGbk(AbsoluteLink(target, link));
    walk.failures.push_back(FailureOf(fetched.info));
    if (routes_ != nullptr && lane_ == nullptr) {
      // No entry is left to go on with: the walk fails as a page would.
      ++walk.failedRequests;
      walk.pageFailures.push_back(walk.failures.back());
    }
    return {};
  }
}

// Takes one link through the definition's decoding steps; values read by
// selectors come with their entities decoded by the parser already.
void EngineRunner::AddLink(PageLinks& page, const std::string& pageUrl, std::string link,
                           std::string title, bool decoded) const {
  link = ApplyDecodeSteps(std::move(link), definition_.decode, pageUrl, decoded);
  // As the output file will hold it, so that links equal there are equal
  // here, and the address filter sees what it always saw.
  link = FitToGbk(link);
  page.redirects.push_back(resolve_ && !link.empty() && resolve_->Search(link));
  page.links.push_back(std::move(link));
  page.titles.push_back(std::move(title));
}

bool PageNotRead(const PageLinks& page) {
  return !UnreadReason(page).empty() ||
         (page.links.empty() && !page.next && page.foreignLinks >= kUnreadForeignLinks);
}

PageLinks EngineRunner::ExaminePage(std::string_view body, const Text& headers,
                                    const std::string& pageUrl, const MatchBudget* budget,
                                    PageTrace* trace) const {
  PageLinks page;
  const TextEncoding encoding = PageEncoding(body, headers);
  if (trace != nullptr) trace->encoding = encoding;
  // Each form of the page is made only when something reads it.
  std::optional<std::string> storage;
  std::string_view subject;
  const auto utf8 = [&]() -> std::string_view {
    if (!storage) {
      storage.emplace();
      subject = PatternText(body, encoding, *storage);
    }
    return subject;
  };
  std::optional<HtmlDocument> parsed;
  const char* documentKey = "";  // the key that first read the page as a document
  const auto document = [&](const char* key) -> const HtmlDocument& {
    if (!parsed) {
      parsed.emplace(PageDocument(body, encoding, budget));
      documentKey = key;
    }
    return *parsed;
  };
  const MatchBudget unbounded;
  const MatchBudget& bound = budget != nullptr ? *budget : unbounded;
  // A query that failed on the page, or ran out of its budget, says nothing
  // sure about the page either.
  const auto unread = [&](const std::string& error, const char* key) {
    if (error.empty()) return false;
    const PageWorkStop stop = parsed->Stopped();
    const bool outOfBudget = stop == PageWorkStop::kTimeBudget || stop == PageWorkStop::kStopped;
    page.documentStop = outOfBudget ? stop : PageWorkStop::kNone;
    page.queryFailed = !outOfBudget;
    page.matchKey = key;
    return true;
  };
  // A pattern that ran out of its limits says nothing about the page: a
  // block page must not pass for a result page, nor the last page for one
  // more.
  const auto failed = [&](MatchStop stop, const char* key) {
    if (stop == MatchStop::kNone) return false;
    page.matchStop = stop;
    page.matchKey = key;
    return true;
  };
  std::string error;
  if (blockSelector_) {
    page.blocked = blockSelector_->Present(document("block"), &error);
    if (unread(error, "block")) return page;
  } else if (block_ && failed(block_->Search(utf8(), bound, page.blocked), "block")) {
    return page;
  }
  if (page.blocked) return page;
  if (selectors_) {
    for (SelectedResult& result : selectors_->Read(document("result"), &error)) {
      ++page.matches;
      if (trace != nullptr) {
        trace->containers.push_back(result);
        if (!result.url.empty()) {
          trace->found.push_back(result.url);
          trace->container.push_back(page.matches - 1);
        }
      }
      if (!result.url.empty()) {
        AddLink(page, pageUrl, std::move(result.url), std::move(result.title), true);
      }
    }
    if (unread(error, "result")) return page;
  } else {
    const MatchStop linkStop = link_->ForEachMatch(
        utf8(),
        [&](const std::string_view* groups, std::size_t count) {
          ++page.matches;
          std::string_view found;
          for (std::size_t g = 0; g < count && found.empty(); ++g) found = groups[g];
          if (trace != nullptr) {
            trace->found.emplace_back(found);
            trace->container.push_back(-1);
          }
          AddLink(page, pageUrl, std::string(found), {}, false);
        },
        budget);
    if (failed(linkStop, "link")) return page;
  }
  if (nextSelector_) {
    page.next = nextSelector_->Present(document("next"), &error);
    if (unread(error, "next")) return page;
  } else if (next_) {
    if (failed(next_->Search(utf8(), bound, page.next), "next")) return page;
  } else {
    page.next = utf8().find(nextText_) != std::string::npos;
  }
  // What a document that holds part of its page found is kept, and the page
  // named as not read.
  if (parsed && parsed->Stopped() != PageWorkStop::kNone) {
    page.documentStop = parsed->Stopped();
    page.matchKey = documentKey;
    return page;
  }
  if (page.links.empty() && !page.next) {
    page.foreignLinks = ForeignLinkCount(utf8(), pageUrl, kUnreadForeignLinks);
  }
  return page;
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
  budget.deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(kPageMatchSeconds));
  check.page = ExaminePage(fetched.body, fetched.headers, fetched.url, &budget);
  check.stopped = check.page.matchStop == MatchStop::kStopped ||
                  check.page.documentStop == PageWorkStop::kStopped;
  check.blocked = check.page.blocked;
  check.unread = !failedPage && !check.blocked && !check.stopped && PageNotRead(check.page);
  return check;
}

std::string UnreadReason(const PageLinks& page) {
  std::string_view why = MatchStopText(page.matchStop);
  if (why.empty()) why = PageWorkStopText(page.documentStop);
  if (why.empty() && page.queryFailed) why = Tr("selector query failed");
  if (why.empty()) return "";
  return Tr("%1 (%2)", {why, page.matchKey});
}

EngineWalk EngineRunner::Walk(const std::string& line, const std::string& query,
                              WalkServices& services) {
  const std::string_view suffix =
      Tr(" please wait a few minutes; the data is saved in so.txt when done");
  EngineWalk walk;
  const std::string needle = RemoveEvery(line, "www");
  // What earlier pages of this walk gave, to end a walk that brings nothing
  // new however many next pages the engine offers.
  Bytes previousBody;
  std::set<std::string> seen;
  ResultList passed;  // walk.links' addresses, to keep each once
  MatchBudget budget;
  budget.stop = [&services] { return services.StopRequested(); };
  stopped_ = budget.stop;
  bool more = true;
  for (std::int32_t n = 1; more; ++n) {
    if (definition_.maxPages > 0 && n > definition_.maxPages) break;
    services.PausePoint();
    if (services.StopRequested()) {
      walk.stopped = true;
      break;
    }
    services.ShowPage(definition_.caption, query, n);
    services.ShowProgress(ConcatText({progressPrefix_, query, " ", IntegerToText(n), suffix}));
    const std::string url = PageUrl(query, n);
    Fetched fetched;
    PageLinks page;
    bool failedPage = false;
    // Through a pool, a block or a proxy's failure asks the page again
    // through another entry.
    for (bool again = true; again;) {
      fetched = Fetch(url, true);
      if (fetched.stopped) break;
      // Any final answer but 200 is a failed page, whatever its body says;
      // the body is still looked at for a block, as engines block with 403.
      failedPage = fetched.body.empty() || fetched.info.status != 200;
      page = PageLinks();
      if (!fetched.blocked) {
        budget.deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(kPageMatchSeconds));
        page = ExaminePage(fetched.body, fetched.headers, fetched.url, &budget);
        if (page.matchStop == MatchStop::kStopped || page.documentStop == PageWorkStop::kStopped) {
          break;
        }
      }
      again = AskAgain(fetched.blocked || page.blocked, failedPage, true, fetched.info, walk);
    }
    if (fetched.stopped || walk.stopped) {
      walk.stopped = true;
      break;
    }
    ++walk.pagesFetched;
    if (routes_ != nullptr && lane_ != nullptr) {
      walk.pageEntries.resize(static_cast<std::size_t>(n));
      walk.pageEntries.back() = lane_->name;
    }
    if (fetched.blocked) {
      walk.blockedPage = n;
      walk.blockEvidence = fetched.blockEvidence;
      break;
    }
    if (failedPage) {
      ++walk.failedRequests;
      const FailedExchange failure = FailureOf(fetched.info);
      walk.failures.push_back(failure);
      walk.pageFailures.push_back(failure);
    }
    const auto keep = [&](bool unread) {
      if (keeper_ == nullptr) return std::string();
      return keeper_->Keep(
          {definition_.name, line, n, fetched.url, fetched.info.status,
           PageEncoding(fetched.body, fetched.headers) == TextEncoding::kGbk ? "gbk" : "utf-8",
           fetched.body},
          unread);
    };
    keep(false);
    if (page.matchStop == MatchStop::kStopped || page.documentStop == PageWorkStop::kStopped) {
      walk.stopped = true;
      break;
    }
    if (page.blocked) {
      walk.blockedPage = n;
      walk.blockEvidence = fetched.url;
      break;
    }
    // An error page's links are not results, nor its next marker a next page.
    if (failedPage) break;
    walk.linksSeen += static_cast<std::int32_t>(page.links.size());
    const bool sameBody = n > 1 && fetched.body == previousBody;
    const bool nothingNew = !page.links.empty() && std::all_of(page.links.begin(), page.links.end(),
                                                               [&](const std::string& link) {
                                                                 return seen.contains(link);
                                                               });
    if (page.next && (sameBody || nothingNew)) {
      walk.repeatedPage = n;
      walk.sameAsPrevious = sameBody;
      break;
    }
    seen.insert(page.links.begin(), page.links.end());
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
      const std::int32_t before = passed.Count();
      if (LinkPassesFilter(link, needle)) AddIfAbsent(link, passed);
      if (passed.Count() > before) walk.links.push_back({std::move(link), n, page.titles[i]});
    }
    if (walk.blockedPage != 0 || walk.stopped || (routes_ != nullptr && lane_ == nullptr)) break;
    if (std::string reason = UnreadReason(page); !reason.empty()) {
      walk.unreadPage = n;
      walk.unreadUrl = fetched.url;
      walk.unreadReason = std::move(reason);
      walk.unreadSaved = keep(true);
      break;
    }
    if (fetched.info.status == 200 && !fetched.body.empty() && PageNotRead(page)) {
      walk.unreadPage = n;
      walk.unreadUrl = fetched.url;
      walk.unreadSaved = keep(true);
      break;
    }
    previousBody = std::move(fetched.body);
    more = page.next;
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
