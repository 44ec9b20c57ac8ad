// A compiled regular expression run over a whole page held as UTF-8 (bytes
// that are not UTF-8 match nothing), with the matching rules of PatternObject (UTF, multi-line, a
// line feed as the only line break, global matches that never overlap), compiled once per engine
// instead of once per page, and without a round trip through GBK.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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
  // Whether it matches anywhere in `subject`.
  bool Search(std::string_view subject) const;
  // Calls `match` for each match from left to right with the group views
  // (1-based; an unset group is empty) and the group count; a matching error
  // ends the search with the matches before it.
  using MatchFunction = std::function<void(const std::string_view* groups, std::size_t count)>;
  void ForEachMatch(std::string_view subject, const MatchFunction& match) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace keldwick
