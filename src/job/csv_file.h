// The CSV beside the output file: one row per appended link,
// time,engine,address,page,link,query, in UTF-8 with RFC 4180 quoting. A
// file begun before the query column keeps its five columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "job/output_file.h"
#include "text/text.h"

namespace keldwick {

// The header row of a new file, without line end.
std::string_view CsvHeader();

// Returns `field` quoted when it holds a comma, a double quote, CR or LF.
std::string CsvField(std::string_view field);

// Returns `unixTime` as "2026-12-17T02:00:00Z".
std::string UtcTimeText(std::int64_t unixTime);

// Returns `cell` with a single quote before it when it begins with "=", "+",
// "-", "@", a tab or a CR, so that a spreadsheet shows it as text instead of
// running it as a formula.
std::string InertCell(std::string_view cell);

// One row, without line end; texts are UTF-8. The link goes through
// InertCell. Without `query`, a row of a file without the query column.
std::string CsvRow(std::int64_t unixTime, std::string_view engine, std::string_view address,
                   std::int32_t page, std::string_view link,
                   std::optional<std::string_view> query = std::nullopt);

// One CSV file and the rows not yet saved to it, under the same rules as the
// output file (see OutputFile): whole rows, in order, retried at the next
// call, at most one failed write per call.
class CsvFile {
 public:
  explicit CsvFile(std::string path) : output_(std::move(path), LineEncoding::kUtf8) {}

  // Appends `rows` after the rows still unsaved, and after the header row
  // when the file is missing or empty.
  void Append(const TextList& rows);
  // Whether rows take the query column: true for a file that is missing or
  // empty (it gets the header with it), otherwise whether the file's first
  // line ends with that column. Decided once the file has a first line.
  bool QueryColumn();
  // Tries the unsaved rows once more.
  void Flush() { output_.Flush(); }
  // How many rows are not saved yet (the header is not counted).
  std::int32_t Unsaved() const { return output_.Unsaved() - (headerPending_ ? 1 : 0); }

 private:
  OutputFile output_;
  bool headerPending_ = false;  // the header waits among the unsaved rows
  std::optional<bool> queryColumn_;
};

}  // namespace keldwick
