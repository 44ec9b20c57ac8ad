// The addresses a job has not walked on every chosen engine: followed from
// what the job shows and records, kept in a file beside the output so that
// a later job can take them up again.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "job/job_services.h"
#include "text/text.h"
#include "text/whole_file.h"

namespace keldwick {

// An address left unfinished, and the walks that did finish it: pairs of an
// engine's name and a query template. Texts are UTF-8.
struct UnfinishedAddress {
  std::string address;
  std::vector<std::pair<std::string, std::string>> done;
  bool operator==(const UnfinishedAddress&) const = default;
};

// Follows one job through its address lines (texts are UTF-8). The job walks the lines in
// order, and an engine that blocks is left out for the rest of the job; so
// what is unfinished is every line from the first block, or from the line
// under way when the job was cut short. Where the position cannot be told
// the tracker stays behind: it may keep a line too many, never one too few.
// Safe to use from the job's thread and another one at once.
class AddressTracker {
 public:
  // The job's input (CR LF); empty lines are not addresses.
  void SetInput(std::string_view input);
  // A progress text names the line under way.
  void SawProgress(std::string_view progress);
  // Links name their line (UTF-8); blocks fix the first unfinished line.
  void SawEvents(const std::vector<JobEvent>& events);
  // The job has walked all its lines (it shows its end message now).
  void SawEnd();
  // The job returned, naming the lines it left; they are taken as they are.
  void SawOutcome(const std::vector<std::string>& remaining);
  // The same, with the walks that did finish each line (the outcome's left).
  void SawOutcome(const std::vector<std::string>& remaining,
                  const std::vector<UnfinishedAddress>& left);
  // Addresses the job took up from an unfinished file, with the walks that
  // had finished them, for as long as the job has not named its own.
  void SetResumed(std::vector<UnfinishedAddress> resumed);
  // Lines (UTF-8) not walked on every engine when the job stops now.
  std::vector<std::string> CutShort() const;
  // CutShort() with the walks known to have finished each line.
  std::vector<UnfinishedAddress> CutShortAddresses() const;
  // Lines (UTF-8) not walked on every engine when the job ended by itself:
  // those from the first block on, none without a block.
  std::vector<std::string> AfterEnd() const;
  bool Blocked() const;

 private:
  std::vector<std::string> From(std::size_t index) const;
  std::size_t Find(std::string_view line, std::size_t from) const;

  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::size_t current_ = 0;
  std::optional<std::size_t> firstBlock_;
  bool ended_ = false;
  std::optional<std::vector<std::string>> remaining_;  // from the outcome
  std::vector<UnfinishedAddress> left_;                // from the outcome
  std::vector<UnfinishedAddress> resumed_;
};

// The first line of an unfinished file that records finished walks.
inline constexpr std::string_view kUnfinishedHeader =
    "# keldwick: unfinished addresses; a line that starts with a tab names an engine and a "
    "query template that finished the address above it";

// The text of an unfinished file: the addresses, one per line, and when some
// walk of them finished, kUnfinishedHeader first and under each address a
// line per finished walk: a tab, the engine's name, a tab, the template.
// There an address that starts with a tab or a backslash is written with a
// backslash before it, so that it never reads back as a record. Without any
// finished walk it is the plain list it always was (unless its first address
// is the header's text, which only the form with records keeps an address).
std::string UnfinishedText(const std::vector<UnfinishedAddress>& addresses);
// Reads either form; in a plain list every non-empty line is an address, in
// the form with records a line that starts with a backslash is the address
// after it.
std::vector<UnfinishedAddress> ParseUnfinishedAddresses(std::string_view text);
// Whether `text` is an unfinished file that records finished walks.
bool RecordsFinishedWalks(std::string_view text);

// Writes `lines` (UTF-8), one per line, to `path` as ReplaceWholeFile does:
// a reader sees the old list or the new one (an empty list makes an empty
// file), a symbolic link is followed, and a target that is not a regular
// file is treated as `special` says. Returns why it failed, in `words`, or
// "".
std::string WriteUnfinished(const std::string& path, const std::vector<std::string>& lines,
                            SpecialTarget special, FileWords words = FileCauseWords);
// The same with the walks that finished each address (see UnfinishedText).
std::string WriteUnfinishedAddresses(const std::string& path,
                                     const std::vector<UnfinishedAddress>& addresses,
                                     SpecialTarget special, FileWords words = FileCauseWords);
// The largest unfinished file read: a list of addresses, not a data set.
inline constexpr std::size_t kUnfinishedLimit = 64 * 1024 * 1024;
// Returns the addresses of an unfinished file's text (its non-empty lines
// when it is a plain list).
std::vector<std::string> ParseUnfinished(std::string_view text);
// Returns the non-empty lines of `path`, none when it is missing or is not
// a regular file (it is never waited on).
std::vector<std::string> ReadUnfinished(const std::string& path);

}  // namespace keldwick
