// The CSV beside the output file: one row per appended link,
// time,engine,address,page,link, in UTF-8 with RFC 4180 quoting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/text.h"

namespace keldwick {

// The header row, without line end.
std::string_view CsvHeader();

// Returns `field` quoted when it holds a comma, a double quote, CR or LF.
std::string CsvField(std::string_view field);

// Returns `unixTime` as "2026-12-17T02:00:00Z".
std::string UtcTimeText(std::int64_t unixTime);

// One row, without line end; texts are UTF-8.
std::string CsvRow(std::int64_t unixTime, std::string_view engine, std::string_view address,
                   std::int32_t page, std::string_view link);

// Appends `rows` to the file at `path` through AppendLines, after the header
// row when the file is missing or empty; returns the rows not written (the
// header is never among them).
TextList AppendCsvRows(const std::string& path, const TextList& rows);

}  // namespace keldwick
