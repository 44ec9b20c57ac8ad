/*
 * Asks each engine named in the engines setting for page 1 of the query, through an EngineRunner
 * built with the default walk environment, and times each request. Each engine becomes one row of
 * the table. An engine without a usable definition gets a row but no request. A stop request ends
 * the loop, and the rows so far are printed. The exit code comes from the flags the loop keeps:
 * any block gives 3, every engine reading results gives 0, anything else gives 4.
 */
#include "cli/check_engines.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "engines/engine_walk.h"
#include "i18n/i18n.h"
#include "job/engine_tallies.h"
#include "text/codepage.h"
#include "text/text.h"

namespace keldwick {
namespace {

constexpr int kExitBlocked = 3;
constexpr int kExitIncomplete = 4;

// A cell that a step never reaches keeps "-"; an unreachable engine, for example, shows "-" for
// blocked, readable, next and time.
struct Row {
  std::string engine;
  std::string reachable;
  std::string blocked = "-";
  std::string readable = "-";
  std::string next = "-";
  std::string time = "-";
};

// Pads by display columns, not bytes, so that wide CJK text lines up. Text already as wide as
// `width` or wider gets no padding.
std::string Padded(std::string_view text, std::size_t width) {
  const std::size_t shown = DisplayWidth(text);
  return std::string(text) + std::string(width > shown ? width - shown : 0, ' ');
}

}  // namespace

CheckOutcome CheckEngines(const Settings& settings, const std::string& query,
                          JobServices& services) {
  CheckOutcome outcome;
  bool anyBlocked = false;
  bool allRead = true;
  std::vector<Row> rows;
  WalkEnvironment environment = DefaultWalkEnvironment();
  // The query is fitted to GBK before the runner uses it.
  const std::string line = FitToGbk(query);
  for (const std::string& name : EngineNames(settings.engines)) {
    if (services.StopRequested()) break;
    Row row;
    row.engine = EscapeControlBytes(name, "\\x");
    const EngineDefinition* definition = FindEngine(settings.engineDefinitions, name);
    if (definition == nullptr || !definition->problems.empty()) {
      row.reachable = definition == nullptr ? Tr("unknown engine") : Tr("definition not usable");
      allRead = false;
      rows.push_back(std::move(row));
      continue;
    }
    EngineRunner runner(*definition, settings, environment);
    const auto start = std::chrono::steady_clock::now();
    const PageCheck check = runner.CheckPage(line, services);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A stopped check adds no row for this engine.
    if (check.stopped) break;
    char time[32];
    std::snprintf(time, sizeof time, "%.2f", seconds);
    row.time = Tr("%1 s", {time});
    // A block page counts as reached even when its status is 0, so only an unblocked status 0 is
    // treated as no answer.
    if (check.status == 0 && !check.blocked) {
      row.reachable = Tr("no: %1", {FailureReason(check.failure)});
      allRead = false;
      rows.push_back(std::move(row));
      continue;
    }
    row.reachable = Tr("yes (%1)", {std::to_string(check.status)});
    row.blocked = check.blocked ? Tr("yes") : Tr("no");
    if (check.blocked) {
      anyBlocked = true;
      allRead = false;
      rows.push_back(std::move(row));
      continue;
    }
    if (check.failure.failure != RequestFailure::kNone) {
      row.readable = Tr("failed: %1", {FailureReason(check.failure)});
      allRead = false;
    } else if (check.unread) {
      row.readable = Tr("page not read");
      allRead = false;
    } else if (check.page.links.empty()) {
      row.readable = Tr("no results");
      allRead = false;
    } else {
      row.readable = Tr("%1 results", {std::to_string(check.page.links.size())});
    }
    row.next = check.page.next ? Tr("yes") : Tr("no");
    rows.push_back(std::move(row));
  }
  // An empty engine list gives exit code 4, not 0.
  if (rows.empty()) allRead = false;
  const Row heading{std::string(Tr("engine")),    std::string(Tr("reachable")),
                    std::string(Tr("blocked")),   std::string(Tr("readable")),
                    std::string(Tr("next page")), std::string(Tr("time"))};
  // The time column is last and is not padded, so only the first five cells are measured.
  std::size_t widths[5] = {};
  const auto measure = [&](const Row& r) {
    const std::string_view cells[5] = {r.engine, r.reachable, r.blocked, r.readable, r.next};
    for (std::size_t c = 0; c < 5; ++c) widths[c] = std::max(widths[c], DisplayWidth(cells[c]));
  };
  measure(heading);
  for (const Row& r : rows) measure(r);
  const auto print = [&](const Row& r) {
    outcome.table +=
        ConcatText({Padded(r.engine, widths[0] + 2), Padded(r.reachable, widths[1] + 2),
                    Padded(r.blocked, widths[2] + 2), Padded(r.readable, widths[3] + 2),
                    Padded(r.next, widths[4] + 2), r.time, "\n"});
  };
  print(heading);
  for (const Row& r : rows) print(r);
  // A block outranks an incomplete read.
  outcome.exitCode = anyBlocked ? kExitBlocked : allRead ? 0 : kExitIncomplete;
  return outcome;
}

}  // namespace keldwick
