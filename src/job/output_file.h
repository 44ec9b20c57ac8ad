// Appending result lines to an output file (so.txt, or what -o names: a file,
// a pipe, a device), one line per entry in GBK ended by CR LF, never overwriting
// what other jobs or programs append meanwhile, and never leaving a piece of a
// line for the next line to glue onto.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace keldwick {

// Returns so.txt in the data directory (CurrentFilePlaces()).
std::string DefaultOutputPath();

// How lines are written: so.txt is GBK; files of the program's own (the CSV)
// are UTF-8.
enum class LineEncoding : std::uint8_t { kGbk, kUtf8 };

// One output and the lines not yet saved to it. Lines are saved in the order
// they were given; a line that cannot be written whole waits, with all lines
// after it, for the next call.
class OutputFile {
 public:
  explicit OutputFile(std::string path, LineEncoding encoding = LineEncoding::kGbk);

  const std::string& Path() const { return path_; }

  // Opens the output for writing and appending only (a missing file is
  // created, also for an empty list), writes the unsaved lines and then
  // `lines` (UTF-8, written in the file's encoding, control bytes escaped),
  // and closes it. Stops at the first line that fails (an error, a short
  // write, a closed pipe, no reader), so a call costs at most one failed
  // write however long the backlog. Returns how many lines this call saved,
  // the older unsaved ones first.
  std::int32_t Append(const std::vector<std::string>& lines);
  // Tries the unsaved lines once more; does nothing when there are none.
  void Flush();
  // How many lines are not saved yet.
  std::int32_t Unsaved() const { return static_cast<std::int32_t>(unsaved_.size()); }

 private:
  std::string path_;
  LineEncoding encoding_;
  std::deque<std::string> unsaved_;  // as written
  // A pipe or device was left inside a line, which cannot be taken back.
  bool insideLine_ = false;
};

}  // namespace keldwick
