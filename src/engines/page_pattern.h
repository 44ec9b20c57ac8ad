// A compiled regular expression run over a whole page held as UTF-8 (bytes
// that are not UTF-8 match nothing), with the matching rules of PatternObject (UTF, multi-line, a
// line feed as the only line break, global matches that never overlap), compiled once per engine
// instead of once per page, and without a round trip through GBK.
//
// Patterns come from users and pages from servers, so a search is bounded:
// a match limit and a depth limit end a pattern that backtracks without end,
// and a budget can end a search that takes too long over the whole page (a
// pattern whose work grows with the square of the page) or that the job no
// longer wants. A search that ends so says why; it never passes for "no
// more matches".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engines/match_budget.h"

namespace keldwick {

class PagePattern {
 public:
  // Compiles `utf8Pattern`; Valid() is false when it does not compile.
  PagePattern(std::string_view utf8Pattern, bool ignoreCase);
  ~PagePattern();
  PagePattern(PagePattern&&) noexcept;
  PagePattern& operator=(PagePattern&&) noexcept;
  PagePattern(const PagePattern&) = delete;
  PagePattern& operator=(const PagePattern&) = delete;

  bool Valid() const;
  // Whether it matches anywhere in `subject`; false also when the search
  // ended early.
  bool Search(std::string_view subject) const;
  // The same, with a budget; `found` is set only when the search did not end
  // early.
  MatchStop Search(std::string_view subject, const MatchBudget& budget, bool& found) const;
  // Calls `match` for each match from left to right with the group views
  // (1-based; an unset group is empty) and the group count. Returns why the
  // search ended before the end of the page; the matches before that point
  // have been passed on.
  using MatchFunction = std::function<void(const std::string_view* groups, std::size_t count)>;
  MatchStop ForEachMatch(std::string_view subject, const MatchFunction& match,
                         const MatchBudget* budget = nullptr) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace keldwick
