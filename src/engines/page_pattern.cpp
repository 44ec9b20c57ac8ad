#include "engines/page_pattern.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "pattern/pcre2_owner.h"

namespace keldwick {
namespace {

constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 1024 * 1024;
// Far above what a result pattern needs at one start position (a few
// thousand), far below the library's defaults, under which a pattern with
// nested repeats backtracks for minutes.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 50'000;
constexpr std::uint32_t kHeapLimitKiB = 128 * 1024;
// A search with a budget tries the start positions a window at a time and
// looks at the clock and the stop test between windows. A window grows while
// it is quick and shrinks when it is slow, so that a page on which every
// start position is costly still looks often, and an ordinary page takes a
// handful of searches, each with the library's scan for a first character.
constexpr PCRE2_SIZE kFirstWindow = 16 * 1024;
constexpr PCRE2_SIZE kSmallestWindow = 8;
constexpr PCRE2_SIZE kLargestWindow = PCRE2_SIZE{4} << 20;
constexpr auto kQuickWindow = std::chrono::milliseconds(2);
constexpr auto kSlowWindow = std::chrono::milliseconds(10);
// What Find returns when the budget or a stop ended the search: no pattern
// here has callouts, so the library never returns it of its own.
constexpr int kBudgetEnded = PCRE2_ERROR_CALLOUT;
// A stop ends a search only once it has run this long: the page under way
// when a stop comes is finished, unless its matching would hold the stop.
constexpr auto kStopGrace = std::chrono::milliseconds(100);

// The length of the UTF-8 character that starts at `at`.
PCRE2_SIZE CharLength(std::string_view subject, PCRE2_SIZE at) {
  PCRE2_SIZE end = at + 1;
  while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) ++end;
  return end - at;
}

// Match data of this thread with room for at least `pairs` offset pairs,
// made once instead of for every search.
pcre2_match_data* ThreadMatchData(std::uint32_t pairs) {
  thread_local Pcre2Owner<pcre2_match_data> data;
  thread_local std::uint32_t room = 0;
  if (!data || room < pairs) {
    data.reset(pcre2_match_data_create(pairs, nullptr));
    room = data ? pairs : 0;
  }
  return data.get();
}

MatchStop StopOf(int rc) {
  switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_NOMEMORY:
    case PCRE2_ERROR_JIT_STACKLIMIT:
      return MatchStop::kMatchLimit;
    default:
      return MatchStop::kError;
  }
}

}  // namespace

std::string_view MatchStopText(MatchStop stop) {
  switch (stop) {
    case MatchStop::kNone:
      return "";
    case MatchStop::kMatchLimit:
      return Tr("regular expression over its match limit");
    case MatchStop::kTimeBudget:
      return Tr("regular expression over its time limit");
    case MatchStop::kStopped:
      return Tr("stopped");
    case MatchStop::kError:
      break;
  }
  return Tr("regular expression match failed");
}

struct PagePattern::Impl {
  Pcre2Owner<pcre2_code> code;
  Pcre2Owner<pcre2_match_context> context{pcre2_match_context_create(nullptr)};
  Pcre2Owner<pcre2_jit_stack> stack{pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)};
  std::uint32_t groups = 0;
  bool jit = false;
  bool anchored = false;  // tries one start position only: no windows

  int MatchAt(std::string_view subject, PCRE2_SIZE start, pcre2_match_data* data,
              pcre2_match_context* with) const {
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc = jit ? pcre2_jit_match(code.get(), bytes, subject.size(), start, 0, data, with)
                 : pcre2_match(code.get(), bytes, subject.size(), start, 0, data, with);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      // The interpreter keeps its backtracking frames on the heap.
      rc = pcre2_match(code.get(), bytes, subject.size(), start, PCRE2_NO_JIT, data, with);
    }
    return rc;
  }

  // One search's budget and what it carries from match to match: a match
  // context of its own (for the offset limit), made once per search.
  struct Budgeted {
    const MatchBudget* budget = nullptr;
    Pcre2Owner<pcre2_match_context> context;
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    PCRE2_SIZE window = kFirstWindow;
    MatchStop stop = MatchStop::kNone;  // why a search that returns kBudgetEnded ended
  };

  Budgeted Begin(const MatchBudget* budget) const {
    Budgeted search;
    if (budget == nullptr || !context || anchored) return search;
    search.budget = budget;
    search.context.reset(pcre2_match_context_copy(context.get()));
    return search;
  }

  // Searches from `start` as MatchAt does; with a budget, a window of start
  // positions at a time.
  int Find(std::string_view subject, PCRE2_SIZE start, pcre2_match_data* data,
           Budgeted& search) const {
    if (search.budget == nullptr) return MatchAt(subject, start, data, context.get());
    if (!search.context) return PCRE2_ERROR_NOMEMORY;
    const MatchBudget& budget = *search.budget;
    for (PCRE2_SIZE from = start;;) {
      const auto began = std::chrono::steady_clock::now();
      if (began - search.began >= kStopGrace && budget.stop && budget.stop()) {
        search.stop = MatchStop::kStopped;
        return kBudgetEnded;
      }
      if (began >= budget.deadline) {
        search.stop = MatchStop::kTimeBudget;
        return kBudgetEnded;
      }
      PCRE2_SIZE& window = search.window;
      const PCRE2_SIZE last = subject.size() - from <= window ? subject.size() : from + window;
      pcre2_set_offset_limit(search.context.get(), last);
      const int rc = MatchAt(subject, from, data, search.context.get());
      if (rc != PCRE2_ERROR_NOMATCH || last >= subject.size()) return rc;
      const auto took = std::chrono::steady_clock::now() - began;
      if (took < kQuickWindow) window = std::min(window * 2, kLargestWindow);
      if (took > kSlowWindow) window = std::max(window / 2, kSmallestWindow);
      // The next window begins at the next character.
      from = last + 1;
      while (from < subject.size() && (static_cast<unsigned char>(subject[from]) & 0xC0) == 0x80) {
        ++from;
      }
    }
  }

  static MatchStop StopOfSearch(int rc, const Budgeted& search) {
    return rc == kBudgetEnded && search.stop != MatchStop::kNone ? search.stop : StopOf(rc);
  }
};

PagePattern::PagePattern(std::string_view utf8Pattern, bool ignoreCase)
    : impl_(std::make_unique<Impl>()) {
  Pcre2Owner<pcre2_compile_context> compileContext(pcre2_compile_context_create(nullptr));
  if (!compileContext) return;
  pcre2_set_newline(compileContext.get(), PCRE2_NEWLINE_LF);
  // A page may hold bytes that are not UTF-8; they match nothing, and no
  // pass over the page has to find them first.
  std::uint32_t options =
      PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_MULTILINE | PCRE2_USE_OFFSET_LIMIT;
  if (ignoreCase) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  const auto compile = [&](std::string_view pattern) {
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                         &error, &offset, compileContext.get());
  };
  // The pattern must compile as written; only then is it wrapped.
  impl_->code.reset(compile(utf8Pattern));
  if (!impl_->code) return;
  std::uint32_t all = 0;
  pcre2_pattern_info(impl_->code.get(), PCRE2_INFO_ALLOPTIONS, &all);
  impl_->anchored = (all & PCRE2_ANCHORED) != 0;
  impl_->jit = pcre2_jit_compile(impl_->code.get(), PCRE2_JIT_COMPLETE) == 0;
  if (impl_->context) {
    if (impl_->stack) pcre2_jit_stack_assign(impl_->context.get(), nullptr, impl_->stack.get());
    pcre2_set_match_limit(impl_->context.get(), kMatchLimit);
    pcre2_set_depth_limit(impl_->context.get(), kDepthLimit);
    pcre2_set_heap_limit(impl_->context.get(), kHeapLimitKiB);
  }
  pcre2_pattern_info(impl_->code.get(), PCRE2_INFO_CAPTURECOUNT, &impl_->groups);
}

PagePattern::~PagePattern() = default;
PagePattern::PagePattern(PagePattern&&) noexcept = default;
PagePattern& PagePattern::operator=(PagePattern&&) noexcept = default;

bool PagePattern::Valid() const { return impl_ && impl_->code; }

bool PagePattern::Search(std::string_view subject) const {
  bool found = false;
  return Search(subject, MatchBudget{}, found) == MatchStop::kNone && found;
}

MatchStop PagePattern::Search(std::string_view subject, const MatchBudget& budget,
                              bool& found) const {
  found = false;
  if (!Valid()) return MatchStop::kNone;
  pcre2_match_data* data = ThreadMatchData(impl_->groups + 1);
  if (data == nullptr) return MatchStop::kError;
  Impl::Budgeted search = impl_->Begin(&budget);
  const int rc = impl_->Find(subject, 0, data, search);
  if (rc >= 0) {
    found = true;
    return MatchStop::kNone;
  }
  if (rc == PCRE2_ERROR_NOMATCH) return MatchStop::kNone;
  return Impl::StopOfSearch(rc, search);
}

MatchStop PagePattern::ForEachMatch(std::string_view subject, const MatchFunction& match,
                                    const MatchBudget* budget) const {
  if (!Valid()) return MatchStop::kNone;
  // Its own match data: the callback may search with other patterns, which
  // use the thread's.
  const Pcre2Owner<pcre2_match_data> owned(pcre2_match_data_create(impl_->groups + 1, nullptr));
  pcre2_match_data* data = owned.get();
  if (data == nullptr) return MatchStop::kError;
  Impl::Budgeted search = impl_->Begin(budget);
  std::vector<std::string_view> groups(impl_->groups + 1);
  PCRE2_SIZE start = 0;
  while (start <= subject.size()) {
    const int rc = impl_->Find(subject, start, data, search);
    if (rc == PCRE2_ERROR_NOMATCH) return MatchStop::kNone;
    if (rc < 0) return Impl::StopOfSearch(rc, search);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    for (std::uint32_t g = 1; g <= impl_->groups; ++g) {
      const PCRE2_SIZE begin = ovector[2 * g];
      const PCRE2_SIZE end = ovector[2 * g + 1];
      const bool set = static_cast<std::uint32_t>(rc) > g || rc == 0;
      groups[g] = set && begin != PCRE2_UNSET && end > begin ? subject.substr(begin, end - begin)
                                                             : std::string_view();
    }
    const PCRE2_SIZE matchStart = ovector[0];
    const PCRE2_SIZE matchEnd = ovector[1];
    match(groups.data() + 1, impl_->groups);
    start = matchEnd;
    if (matchEnd <= matchStart) {
      if (start >= subject.size()) return MatchStop::kNone;
      start += CharLength(subject, start);
    }
  }
  return MatchStop::kNone;
}

}  // namespace keldwick
