#include "collect/csv_file.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "collect/output_file.h"

namespace keldwick {

std::string_view CsvHeader() { return "time,engine,address,page,link"; }

std::string CsvField(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string out = "\"";
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string UtcTimeText(std::int64_t unixTime) {
  const auto time = static_cast<std::time_t>(unixTime);
  std::tm parts{};
  if (gmtime_r(&time, &parts) == nullptr) return "1970-01-01T00:00:00Z";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string InertCell(std::string_view cell) {
  if (cell.empty() || std::string_view("=+-@\t\r").find(cell.front()) == std::string_view::npos) {
    return std::string(cell);
  }
  return "'" + std::string(cell);
}

std::string CsvRow(std::int64_t unixTime, std::string_view engine, std::string_view address,
                   std::int32_t page, std::string_view link) {
  // A link comes from a page that anybody may write; a spreadsheet must not
  // take it for a formula.
  return UtcTimeText(unixTime) + "," + CsvField(engine) + "," + CsvField(address) + "," +
         std::to_string(page) + "," + CsvField(InertCell(link));
}

void CsvFile::Append(const TextList& rows) {
  std::error_code error;
  const auto size = std::filesystem::file_size(output_.Path(), error);
  if (!headerPending_ && output_.Unsaved() == 0 && (error || size == 0)) {
    // Two jobs starting on one new file may both write the header; a reader
    // then sees it again as a row, which is better than a file without one.
    TextList withHeader = {Text(CsvHeader())};
    withHeader.insert(withHeader.end(), rows.begin(), rows.end());
    headerPending_ = output_.Append(withHeader) == 0;
    return;
  }
  const std::int32_t saved = output_.Append(rows);
  if (headerPending_ && saved > 0) headerPending_ = false;
}

}  // namespace keldwick
