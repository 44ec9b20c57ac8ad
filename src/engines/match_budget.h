// What bounds the reading of one page, and why a search over it ended early.
#pragma once

#include <cstdint>
#include <string_view>

#include "dom/html_document.h"

namespace keldwick {

// Why a search ended before the end of the page.
enum class MatchStop : std::uint8_t {
  kNone,        // searched to the end
  kMatchLimit,  // the match, depth or memory limit: the pattern backtracks without end
  kTimeBudget,  // the page's budget of time ran out
  kStopped,     // the job was told to stop
  kError,       // any other matching error
};

// A short UTF-8 description of `stop` for progress lines and messages ("" for
// kNone).
std::string_view MatchStopText(MatchStop stop);

// What bounds a search besides the limits: a deadline on the steady clock and
// a stop test, both looked at every few start positions while the pattern
// runs, so that either ends even one long search within a few milliseconds.
// The same budget bounds the page read as a document.
using MatchBudget = PageBudget;

}  // namespace keldwick
