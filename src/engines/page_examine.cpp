#include "engines/page_reading.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "engines/decode_steps.h"
#include "engines/engine_walk.h"
#include "engines/page_charset.h"
#include "engines/page_pattern.h"
#include "engines/result_selectors.h"
#include "http/url.h"
#include "i18n/i18n.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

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

// Counts the distinct links (href attributes) of `page` to hosts other than
// those of `pageUrl`'s domain, up to `enough`.
std::int32_t ForeignLinkCount(std::string_view page, std::string_view pageUrl,
                              std::int32_t enough) {
  const std::string domain = OwnDomain(HostOfLink(pageUrl));
  std::set<std::string_view> foreign;
  std::size_t at = 0;
  while (static_cast<std::int32_t>(foreign.size()) < enough) {
    at = page.find_first_of("hH", at);
    if (at == std::string_view::npos) break;
    if (!StartsWithIgnoringCase(page.substr(at), "href")) {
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
    const std::string host = HostOfLink(link);
    if (host.empty() || host == domain || host.ends_with("." + domain)) continue;
    foreign.insert(link);
  }
  return static_cast<std::int32_t>(foreign.size());
}

}  // namespace

namespace detail {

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

}  // namespace detail

// The encoding of a page: the definition's, or the one its reply header or
// meta tag names.
TextEncoding EngineRunner::PageEncoding(std::string_view body, const Text& headers) const {
  return PageCharset(body, headers, definition_.pageEncoding);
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

// One page on its way through ExaminePage: its forms, each made only when
// something reads it, and what its reading met.
class EngineRunner::PageReading {
 public:
  PageReading(std::string_view body, TextEncoding encoding, const MatchBudget* budget,
              PageLinks& page)
      : body_(body), encoding_(encoding), budget_(budget), page_(page) {}

  // The page as UTF-8, as the patterns see it.
  std::string_view Utf8() {
    if (!storage_) {
      storage_.emplace();
      subject_ = PatternText(Decoded(), TextEncoding::kUtf8, *storage_);
    }
    return subject_;
  }
  // The page as a document; `key` is noted when it is the first to read it.
  const HtmlDocument& Document(const char* key) {
    if (!parsed_) {
      parsed_.emplace(PageDocument(Decoded(), TextEncoding::kUtf8, budget_));
      documentKey_ = key;
    }
    return *parsed_;
  }
  const MatchBudget& Bound() const { return budget_ != nullptr ? *budget_ : unbounded_; }
  const MatchBudget* Budget() const { return budget_; }

  // A query that failed on the page, or ran out of its budget, says nothing
  // sure about the page either: true when `error` says so.
  bool Unread(const std::string& error, const char* key) {
    if (error.empty()) return false;
    const PageWorkStop stop = parsed_->Stopped();
    const bool outOfBudget = stop == PageWorkStop::kTimeBudget || stop == PageWorkStop::kStopped;
    page_.documentStop = outOfBudget ? stop : PageWorkStop::kNone;
    page_.queryFailed = !outOfBudget;
    page_.matchKey = key;
    return true;
  }
  // A pattern that ran out of its limits says nothing about the page: a
  // block page must not pass for a result page, nor the last page for one
  // more. True when `stop` says so.
  bool Failed(MatchStop stop, const char* key) {
    if (stop == MatchStop::kNone) return false;
    page_.matchStop = stop;
    page_.matchKey = key;
    return true;
  }
  // What a document that holds part of its page found is kept, and the page
  // named as not read: true when it holds part.
  bool DocumentCutShort() {
    if (!parsed_ || parsed_->Stopped() == PageWorkStop::kNone) return false;
    page_.documentStop = parsed_->Stopped();
    page_.matchKey = documentKey_;
    return true;
  }

 private:
  // The body in UTF-8: itself, or a GBK body turned into UTF-8 once for the
  // patterns and the document both.
  std::string_view Decoded() {
    if (encoding_ != TextEncoding::kGbk) return body_;
    if (!decoded_) decoded_ = GbkToUtf8(body_);
    return *decoded_;
  }

  std::string_view body_;
  TextEncoding encoding_;
  const MatchBudget* budget_;
  const MatchBudget unbounded_;
  PageLinks& page_;
  std::optional<std::string> decoded_;  // a GBK body in UTF-8
  std::optional<std::string> storage_;
  std::string_view subject_;
  std::optional<HtmlDocument> parsed_;
  const char* documentKey_ = "";  // the key that first read the page as a document
};

// Reads the block test; false when its reading failed.
bool EngineRunner::ReadBlock(PageReading& reading, PageLinks& page) const {
  std::string error;
  if (blockSelector_) {
    page.blocked = blockSelector_->Present(reading.Document("block"), &error);
    return !reading.Unread(error, "block");
  }
  return !(block_ &&
           reading.Failed(block_->Search(reading.Utf8(), reading.Bound(), page.blocked), "block"));
}

// Reads the results, by selectors or by `link`, into `page`; false when
// their reading failed.
bool EngineRunner::ReadResults(PageReading& reading, PageLinks& page, const std::string& pageUrl,
                               PageTrace* trace) const {
  if (selectors_) {
    std::string error;
    for (SelectedResult& result : selectors_->Read(reading.Document("result"), &error)) {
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
    return !reading.Unread(error, "result");
  }
  const MatchStop linkStop = link_->ForEachMatch(
      reading.Utf8(),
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
      reading.Budget());
  return !reading.Failed(linkStop, "link");
}

// Reads the next-page test; false when its reading failed.
bool EngineRunner::ReadNext(PageReading& reading, PageLinks& page) const {
  if (nextSelector_) {
    std::string error;
    page.next = nextSelector_->Present(reading.Document("next"), &error);
    return !reading.Unread(error, "next");
  }
  if (next_)
    return !reading.Failed(next_->Search(reading.Utf8(), reading.Bound(), page.next), "next");
  page.next = reading.Utf8().find(nextText_) != std::string::npos;
  return true;
}

PageLinks EngineRunner::ExaminePage(std::string_view body, const Text& headers,
                                    const std::string& pageUrl, const MatchBudget* budget,
                                    PageTrace* trace) const {
  PageLinks page;
  const TextEncoding encoding = PageEncoding(body, headers);
  if (trace != nullptr) trace->encoding = encoding;
  PageReading reading(body, encoding, budget, page);
  if (!ReadBlock(reading, page) || page.blocked) return page;
  if (!ReadResults(reading, page, pageUrl, trace)) return page;
  if (!ReadNext(reading, page)) return page;
  if (reading.DocumentCutShort()) return page;
  if (page.links.empty() && !page.next) {
    page.foreignLinks = ForeignLinkCount(reading.Utf8(), pageUrl, kUnreadForeignLinks);
  }
  return page;
}

std::string UnreadReason(const PageLinks& page) {
  std::string_view why = MatchStopText(page.matchStop);
  if (why.empty()) why = PageWorkStopText(page.documentStop);
  if (why.empty() && page.queryFailed) why = Tr("selector query failed");
  if (why.empty()) return "";
  return Tr("%1 (%2)", {why, page.matchKey});
}

}  // namespace keldwick
