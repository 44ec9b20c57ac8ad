// The selector keys of an engine definition, checked and compiled: `result`
// (each result container), `result-url` (the link, as alternatives tried in
// order), `title`, and `next` and `block` when they are selectors.
//
// A `result-url` alternative is "@NAME" (an attribute of the container),
// "SELECTOR @NAME" (of the first element the selector finds inside the
// container) or "xpath:EXPRESSION" (the text of the first node it gives, from
// the container); alternatives are separated by "||".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dom/html_document.h"

namespace keldwick {

// Whether a `next` or `block` value is a selector ("css:..." or "xpath:...")
// rather than text or a regular expression.
bool IsSelectorValue(std::string_view value);

// Returns why `selector` cannot select elements ("bad selector at character
// N: ...", "does not compile: ...", a failure on an empty page), or "".
std::string SelectorProblem(std::string_view selector);

// SelectorProblem for `result`, which must give elements: an XPath whose
// last step gives attributes or text is refused too.
std::string ResultProblem(std::string_view selector);

// Returns why a `result-url` value cannot be read, with the character where
// it fails, or "".
std::string ResultUrlProblem(std::string_view value);

// One result as its container gave it; texts UTF-8.
struct SelectedResult {
  std::string url;    // "" when no alternative gave one
  std::string title;  // "" without a title selector or text
  // The alternative that gave `url`, counted from 1 in the value; 0: none.
  std::int32_t alternative = 0;
  // Without a url: what each alternative met, e.g. "h3 a @href: no element".
  std::string miss;
};

// The compiled selectors of one definition. Queries cache inside: one
// thread at a time.
class ResultSelectors {
 public:
  // Compiles what is given; values that do not compile select nothing
  // (the definition's check has reported them).
  ResultSelectors(std::string_view result, std::string_view resultUrl, std::string_view title);
  ~ResultSelectors();
  ResultSelectors(ResultSelectors&&) noexcept;
  ResultSelectors& operator=(ResultSelectors&&) noexcept;

  // Every container `result` finds, in document order. A query that fails
  // on the page (it ran out of the page's budget, or cannot run on it) sets
  // `error`; the results before it are given.
  std::vector<SelectedResult> Read(const HtmlDocument& document,
                                   std::string* error = nullptr) const;

 private:
  std::string Misses(const HtmlDocument& document, DomNode container) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A compiled `next` or `block` selector: the page matches when it finds
// anything.
class PresenceSelector {
 public:
  explicit PresenceSelector(std::string_view selector);
  // A query that fails on the page sets `error` and finds nothing.
  bool Present(const HtmlDocument& document, std::string* error = nullptr) const;

 private:
  std::optional<XPathQuery> query_;
};

}  // namespace keldwick
