// Reading a result page by the selector keys of an engine definition,
// compiled: `result` (each result container), `result-url` (the link, as
// alternatives tried in order; see dom/selector_values.h), `title`, and
// `next` and `block` when they are selectors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dom/html_document.h"
#include "engines/selected_result.h"

namespace keldwick {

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
