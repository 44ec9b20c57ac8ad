#include "pattern/pattern_object.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pattern/pcre2_owner.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

using CodePtr = Pcre2Owner<pcre2_code>;
using CompileContextPtr = Pcre2Owner<pcre2_compile_context>;
using MatchContextPtr = Pcre2Owner<pcre2_match_context>;
using MatchDataPtr = Pcre2Owner<pcre2_match_data>;
using JitStackPtr = Pcre2Owner<pcre2_jit_stack>;

// A compiled pattern. It is never changed after compilation, so objects and
// threads may share it; matching state lives in per-call match data.
struct Compiled {
  CodePtr code;
  bool jit = false;
  std::uint32_t groupCount = 0;
};

// Distinct patterns kept per thread and flags. The tool uses a handful; the
// bound only stops a caller that builds patterns from data from growing the
// cache without end.
constexpr std::size_t kCacheLimit = 64;

constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 1024 * 1024;

std::shared_ptr<const Compiled> Compile(const std::string& utf8Pattern, bool ignoreCase,
                                        bool multiline) {
  CompileContextPtr context(pcre2_compile_context_create(nullptr));
  if (!context) return nullptr;
  // Only a line feed is a line break, whatever default the library was built
  // with: "." then matches everything else, "\r" included.
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  // No PCRE2_UCP: "\w", "\d" and "\b" stay ASCII, as the tool's patterns expect.
  std::uint32_t options = PCRE2_UTF;
  if (ignoreCase) options |= PCRE2_CASELESS;
  // Without multi-line, "$" matches at the very end only, not before a final
  // line feed.
  options |= multiline ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8Pattern.data()), utf8Pattern.size(),
                             options, &error, &errorOffset, context.get()));
  if (!code) return nullptr;
  auto compiled = std::make_shared<Compiled>();
  compiled->jit = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0;
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &compiled->groupCount);
  compiled->code = std::move(code);
  return compiled;
}

// The match context of this thread, carrying a JIT stack larger than the
// default 32 KB so that long subjects rarely need the slower interpreter.
pcre2_match_context* ThreadMatchContext() {
  struct Resources {
    MatchContextPtr context{pcre2_match_context_create(nullptr)};
    JitStackPtr stack{pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)};
    Resources() {
      if (context && stack) pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
    }
  };
  thread_local Resources resources;
  return resources.context.get();
}

// Match data of this thread with room for at least `pairs` offset pairs:
// made once, not for every Execute of every link's site key.
pcre2_match_data* ThreadMatchData(std::uint32_t pairs) {
  thread_local MatchDataPtr data;
  thread_local std::uint32_t room = 0;
  if (!data || room < pairs) {
    data.reset(pcre2_match_data_create(pairs, nullptr));
    room = data ? pairs : 0;
  }
  return data.get();
}

// Hashes texts and text views alike, for look-ups without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One match attempt from `start`. Subjects come from GbkToUtf8, which yields
// valid UTF-8 by construction (an invalid GBK sequence becomes U+FFFD), so no
// call asks PCRE2 to check it: the check scans the rest of the subject on
// every call, which makes a global loop over a page quadratic, and even once
// per page it costs as much as the GBK conversion.
int MatchAt(const Compiled& compiled, std::string_view subject, PCRE2_SIZE start,
            pcre2_match_data* data, pcre2_match_context* context) {
  const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
  int rc = 0;
  if (compiled.jit) {
    rc = pcre2_jit_match(compiled.code.get(), bytes, subject.size(), start, 0, data, context);
  } else {
    rc = pcre2_match(compiled.code.get(), bytes, subject.size(), start, PCRE2_NO_UTF_CHECK, data,
                     context);
  }
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    // The interpreter keeps its backtracking frames on the heap.
    rc = pcre2_match(compiled.code.get(), bytes, subject.size(), start,
                     PCRE2_NO_JIT | PCRE2_NO_UTF_CHECK, data, context);
  }
  return rc;
}

// The length of the UTF-8 character that starts at `at`.
PCRE2_SIZE CharLength(std::string_view subject, PCRE2_SIZE at) {
  PCRE2_SIZE end = at + 1;
  while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) ++end;
  return end - at;
}

// Appends the offset pairs (whole match, then every group) of the matches of
// `subject` from left to right: all of them when `global`, else the first.
// Each search starts where the previous match ended, and after an empty match
// one character further, so matches never overlap and the loop always ends.
// A matching error (such as the match limit) ends the search; the matches
// found before it are kept.
void FindAll(const Compiled& compiled, std::string_view subject, bool global,
             std::vector<PCRE2_SIZE>& offsets) {
  const std::size_t pairs = compiled.groupCount + 1;
  pcre2_match_data* data = ThreadMatchData(static_cast<std::uint32_t>(pairs));
  if (data == nullptr) return;
  pcre2_match_context* context = ThreadMatchContext();
  PCRE2_SIZE start = 0;
  while (start <= subject.size()) {
    const int rc = MatchAt(compiled, subject, start, data, context);
    if (rc < 0) return;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    const std::size_t setPairs = rc == 0 ? pairs : std::min<std::size_t>(rc, pairs);
    offsets.insert(offsets.end(), ovector, ovector + 2 * setPairs);
    offsets.insert(offsets.end(), 2 * (pairs - setPairs), PCRE2_UNSET);
    if (!global) return;
    start = ovector[1];
    if (ovector[1] <= ovector[0]) {
      if (start >= subject.size()) return;
      start += CharLength(subject, start);
    }
  }
}

// Appends `replacement` with "$1".."$9", "$&" and "$$" expanded for the match
// whose offset pairs begin at `pairs`. Every other "$" is literal, and so is
// "$n" when the pattern has fewer than n groups.
void ExpandReplacement(std::string_view replacement, std::string_view subject,
                       const PCRE2_SIZE* pairs, std::uint32_t groupCount, std::string& out) {
  const auto appendGroup = [&](std::uint32_t group) {
    const PCRE2_SIZE begin = pairs[2 * group];
    const PCRE2_SIZE end = pairs[2 * group + 1];
    if (begin != PCRE2_UNSET && end > begin) out.append(subject.substr(begin, end - begin));
  };
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c == '$' && i + 1 < replacement.size()) {
      const char next = replacement[i + 1];
      if (next == '$') {
        out += '$';
        ++i;
        continue;
      }
      if (next == '&') {
        appendGroup(0);
        ++i;
        continue;
      }
      if (next >= '1' && next <= '9' && static_cast<std::uint32_t>(next - '0') <= groupCount) {
        appendGroup(static_cast<std::uint32_t>(next - '0'));
        ++i;
        continue;
      }
    }
    out += c;
  }
}

}  // namespace

struct PatternObject::Expression {
  Text pattern;
  bool global = true;
  // Null when the pattern does not compile.
  std::shared_ptr<const Compiled> compiled;
};

// The matches of one Execute: the subject as UTF-8 and, per match, the offset
// pairs of the whole match and of every group; texts are cut out and turned
// back into GBK only when asked for.
struct PatternObject::Matches {
  std::string subject;
  std::uint32_t groupCount = 0;
  std::vector<PCRE2_SIZE> offsets;

  std::size_t Count() const { return offsets.size() / (2 * (std::size_t{groupCount} + 1)); }

  // The text of `group` (0 = whole match) of the 1-based `match`; empty when
  // either does not exist or the group took no part.
  Text Group(std::int32_t match, std::int32_t group) const {
    if (match < 1 || static_cast<std::size_t>(match) > Count()) return {};
    if (group < 0 || static_cast<std::uint32_t>(group) > groupCount) return {};
    const std::size_t at =
        (static_cast<std::size_t>(match) - 1) * 2 * (std::size_t{groupCount} + 1) +
        2 * static_cast<std::size_t>(group);
    const PCRE2_SIZE begin = offsets[at];
    const PCRE2_SIZE end = offsets[at + 1];
    if (begin == PCRE2_UNSET || end <= begin) return {};
    return Utf8ToGbk(std::string_view(subject).substr(begin, end - begin)).Bytes();
  }
};

PatternObject::PatternObject() = default;
PatternObject::~PatternObject() = default;
PatternObject::PatternObject(PatternObject&&) noexcept = default;
PatternObject& PatternObject::operator=(PatternObject&&) noexcept = default;

void PatternObject::Dispose() {
  matches_.reset();
  expression_.reset();
}

PatternObject PatternObject::Copy(const PatternObject& source) {
  PatternObject copy;
  copy.expression_ = source.expression_;
  copy.matches_ = source.matches_;
  copy.matchCount_ = source.matchCount_;
  return copy;
}

bool PatternObject::Create(std::string_view pattern, std::optional<bool> ignoreCase,
                           std::optional<bool> multiline, std::optional<bool> global) {
  matches_.reset();
  expression_.reset();
  // Expressions are kept per thread, one per pattern and flags, and shared:
  // the collectors and the site key make a fresh object per page and per
  // link with the same few patterns. A pattern that does not compile is kept
  // as an expression without a compiled form.
  using Cache =
      std::unordered_map<Text, std::shared_ptr<const Expression>, TextHash, std::equal_to<>>;
  thread_local std::array<Cache, 8> caches;
  const bool caseless = ignoreCase.value_or(true);
  const bool lines = multiline.value_or(true);
  const bool all = global.value_or(true);
  Cache& cache = caches[(caseless ? 4u : 0u) | (lines ? 2u : 0u) | (all ? 1u : 0u)];
  auto found = cache.find(pattern);
  if (found == cache.end()) {
    if (cache.size() >= kCacheLimit) cache.clear();
    auto expression = std::make_shared<Expression>();
    expression->pattern = Text(pattern);
    expression->global = all;
    expression->compiled = Compile(GbkToUtf8(pattern), caseless, lines);
    found = cache.emplace(Text(pattern), std::move(expression)).first;
  }
  expression_ = found->second;
  matchCount_ = 0;
  return true;
}

Text PatternObject::GetPattern() const { return expression_ ? expression_->pattern : Text(); }

Text PatternObject::Replace(std::string_view text, std::string_view replacement) const {
  if (!expression_ || !expression_->compiled) return {};
  const Compiled& compiled = *expression_->compiled;
  const std::string subject = GbkToUtf8(text);
  const std::string with = GbkToUtf8(replacement);
  std::vector<PCRE2_SIZE> offsets;
  FindAll(compiled, subject, expression_->global, offsets);
  std::string out;
  PCRE2_SIZE copied = 0;
  const std::size_t stride = 2 * (std::size_t{compiled.groupCount} + 1);
  for (std::size_t at = 0; at < offsets.size(); at += stride) {
    const PCRE2_SIZE begin = offsets[at];
    out.append(subject, copied, begin - copied);
    ExpandReplacement(with, subject, &offsets[at], compiled.groupCount, out);
    copied = std::max(begin, offsets[at + 1]);
  }
  out.append(subject, copied);
  return Utf8ToGbk(out).Bytes();
}

std::int32_t PatternObject::Execute(std::string_view text) {
  matches_.reset();
  matchCount_ = 0;
  if (!expression_ || !expression_->compiled) return 0;
  const Compiled& compiled = *expression_->compiled;
  auto matches = std::make_shared<Matches>();
  matches->subject = GbkToUtf8(text);
  matches->groupCount = compiled.groupCount;
  FindAll(compiled, matches->subject, expression_->global, matches->offsets);
  matchCount_ = static_cast<std::int32_t>(
      std::min<std::size_t>(matches->Count(), std::numeric_limits<std::int32_t>::max()));
  matches_ = std::move(matches);
  return matchCount_;
}

std::int32_t PatternObject::MatchCount() const { return matchCount_; }

Text PatternObject::MatchText(std::int32_t match) const {
  return matches_ ? matches_->Group(match, 0) : Text();
}

Text PatternObject::SubMatch(std::int32_t match, std::int32_t group) const {
  if (!matches_ || group < 1) return {};
  return matches_->Group(match, group);
}

std::int32_t PatternObject::SubMatchCount() const {
  if (matchCount_ == 0 || !matches_ || matches_->Count() == 0) return 0;
  return static_cast<std::int32_t>(matches_->groupCount);
}

}  // namespace keldwick
