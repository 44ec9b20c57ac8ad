// A regular-expression object with 1-based match and group numbers over GBK
// texts. Ignore-case, multi-line and global matching are on unless given;
// "." takes a whole character; "\w" is ASCII only. Failures give empty
// results (empty text, 0) and leave the object usable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "text/text.h"

namespace keldwick {

class PatternObject {
 public:
  PatternObject();
  ~PatternObject();
  PatternObject(PatternObject&&) noexcept;
  PatternObject& operator=(PatternObject&&) noexcept;
  PatternObject(const PatternObject&) = delete;
  PatternObject& operator=(const PatternObject&) = delete;

  // Releases the pattern and the matches.
  void Dispose();
  // Returns a new object sharing the source's pattern and matches.
  static PatternObject Copy(const PatternObject& source);
  // Starts over with `pattern`; returns whether an instance was made (a
  // pattern that does not compile still makes one, whose Execute gives 0).
  bool Create(std::string_view pattern, std::optional<bool> ignoreCase = std::nullopt,
              std::optional<bool> multiline = std::nullopt,
              std::optional<bool> global = std::nullopt);
  // Returns the pattern of the last Create; empty without one.
  Text GetPattern() const;
  // Replaces the matches in `text` ($1..$9, $&, $$); fields stay unchanged.
  Text Replace(std::string_view text, std::string_view replacement) const;
  // Matches `text`; returns the number of matches.
  std::int32_t Execute(std::string_view text);
  // Returns the count of the last Execute as stored (0 after Create).
  std::int32_t MatchCount() const;
  // Whole text of match `match`; empty when it does not exist.
  Text MatchText(std::int32_t match) const;
  // Group `group` of match `match`; empty when either does not exist.
  Text SubMatch(std::int32_t match, std::int32_t group) const;
  // Number of groups of the first match; 0 without matches.
  std::int32_t SubMatchCount() const;

 private:
  struct Expression;
  struct Matches;
  std::shared_ptr<const Expression> expression_;
  std::shared_ptr<const Matches> matches_;
  std::int32_t matchCount_ = 0;
};

}  // namespace keldwick
