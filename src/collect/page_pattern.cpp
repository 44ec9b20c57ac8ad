/*
 * Wraps PCRE2 so that one compiled pattern can be run many times over a page. Impl holds the
 * compiled code, a match context carrying a JIT stack, and the capture-group count. Every search
 * goes through Impl::MatchAt, which uses JIT matching when it compiled and otherwise the
 * interpreter. Search reuses one match-data block per thread. ForEachMatch makes its own block and
 * walks the subject from left to right without overlap.
 */
#include "collect/page_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace keldwick {
namespace {

// When a match needs more than the maximum JIT stack, MatchAt repeats it with the interpreter
// instead.
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 1024 * 1024;

struct CodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct JitStackFree {
  void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};
struct CompileContextFree {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};

// The length of the UTF-8 character that starts at `at`.
PCRE2_SIZE CharLength(std::string_view subject, PCRE2_SIZE at) {
  // Steps over continuation bytes (10xxxxxx). For example, at the first byte of E4 B8 AD, end
  // reaches at+3 and the function returns 3; at must be below the subject's size.
  PCRE2_SIZE end = at + 1;
  while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) ++end;
  return end - at;
}

// Match data of this thread with room for at least `pairs` offset pairs,
// made once instead of for every search.
pcre2_match_data* ThreadMatchData(std::uint32_t pairs) {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataFree> data;
  thread_local std::uint32_t room = 0;
  if (!data || room < pairs) {
    data.reset(pcre2_match_data_create(pairs, nullptr));
    // If creation fails, room falls to 0 and null is returned, so the next call tries to create it
    // again.
    room = data ? pairs : 0;
  }
  return data.get();
}

}  // namespace

struct PagePattern::Impl {
  std::unique_ptr<pcre2_code, CodeFree> code;
  std::unique_ptr<pcre2_match_context, MatchContextFree> context{
      pcre2_match_context_create(nullptr)};
  std::unique_ptr<pcre2_jit_stack, JitStackFree> stack{
      pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)};
  std::uint32_t groups = 0;
  bool jit = false;

  int MatchAt(std::string_view subject, PCRE2_SIZE start, pcre2_match_data* data) const {
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc = jit ? pcre2_jit_match(code.get(), bytes, subject.size(), start, 0, data, context.get())
                 : pcre2_match(code.get(), bytes, subject.size(), start, 0, data, context.get());
    // Only the JIT stack limit causes a retry; any other negative code, including no match, is
    // returned unchanged.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      // The interpreter keeps its backtracking frames on the heap.
      rc = pcre2_match(code.get(), bytes, subject.size(), start, PCRE2_NO_JIT, data, context.get());
    }
    return rc;
  }
};

PagePattern::PagePattern(std::string_view utf8Pattern, bool ignoreCase)
    : impl_(std::make_unique<Impl>()) {
  std::unique_ptr<pcre2_compile_context, CompileContextFree> compileContext(
      pcre2_compile_context_create(nullptr));
  // Without a compile context, code stays empty and Valid() reports false.
  if (!compileContext) return;
  // Only LF ends a line for ^ and $, so a CR before an LF stays inside the line's text.
  pcre2_set_newline(compileContext.get(), PCRE2_NEWLINE_LF);
  // A page may hold bytes that are not UTF-8; they match nothing, and no
  // pass over the page has to find them first.
  std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_MULTILINE;
  if (ignoreCase) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8Pattern.data()),
                                  utf8Pattern.size(), options, &error, &offset,
                                  compileContext.get()));
  if (!impl_->code) return;
  // pcre2_jit_compile returns 0 on success; on any other result, jit stays false and every match
  // runs in the interpreter.
  impl_->jit = pcre2_jit_compile(impl_->code.get(), PCRE2_JIT_COMPLETE) == 0;
  if (impl_->context && impl_->stack) {
    pcre2_jit_stack_assign(impl_->context.get(), nullptr, impl_->stack.get());
  }
  pcre2_pattern_info(impl_->code.get(), PCRE2_INFO_CAPTURECOUNT, &impl_->groups);
}

PagePattern::~PagePattern() = default;
PagePattern::PagePattern(PagePattern&&) noexcept = default;
PagePattern& PagePattern::operator=(PagePattern&&) noexcept = default;

bool PagePattern::Valid() const { return impl_ && impl_->code; }

bool PagePattern::Search(std::string_view subject) const {
  if (!Valid()) return false;
  // Search calls no callback, so sharing this thread's match data cannot be disturbed during the
  // call.
  pcre2_match_data* data = ThreadMatchData(impl_->groups + 1);
  return data != nullptr && impl_->MatchAt(subject, 0, data) >= 0;
}

void PagePattern::ForEachMatch(std::string_view subject, const MatchFunction& match) const {
  if (!Valid()) return;
  // Its own match data: the callback may search with other patterns, which
  // use the thread's.
  const std::unique_ptr<pcre2_match_data, MatchDataFree> owned(
      pcre2_match_data_create(impl_->groups + 1, nullptr));
  pcre2_match_data* data = owned.get();
  if (data == nullptr) return;
  // Slot 0 is never filled; the callback receives a pointer to slot 1, so its first view is group
  // 1.
  std::vector<std::string_view> groups(impl_->groups + 1);
  PCRE2_SIZE start = 0;
  while (start <= subject.size()) {
    const int rc = impl_->MatchAt(subject, start, data);
    if (rc < 0) return;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    for (std::uint32_t g = 1; g <= impl_->groups; ++g) {
      const PCRE2_SIZE begin = ovector[2 * g];
      const PCRE2_SIZE end = ovector[2 * g + 1];
      // A positive rc is one more than the highest group that was set. With rc 3 and 4 groups,
      // groups 1 and 2 get views and 3 and 4 are empty; an empty capture also gives an empty view.
      const bool set = static_cast<std::uint32_t>(rc) > g || rc == 0;
      groups[g] = set && begin != PCRE2_UNSET && end > begin ? subject.substr(begin, end - begin)
                                                             : std::string_view();
    }
    const PCRE2_SIZE matchStart = ovector[0];
    const PCRE2_SIZE matchEnd = ovector[1];
    match(groups.data() + 1, impl_->groups);
    start = matchEnd;
    // An empty match would be found again at the same place. So the start moves one whole UTF-8
    // character: an empty match at 5 before a 2-byte character resumes at 7. At the subject's end,
    // the search stops.
    if (matchEnd <= matchStart) {
      if (start >= subject.size()) return;
      start += CharLength(subject, start);
    }
  }
}

}  // namespace keldwick
