#include "job/csv_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "job/output_file.h"

namespace keldwick {

std::string_view CsvHeader() { return "time,engine,address,page,link,query"; }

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
                   std::int32_t page, std::string_view link,
                   std::optional<std::string_view> query) {
  // A link comes from a page that anybody may write; a spreadsheet must not
  // take it for a formula.
  std::string row = UtcTimeText(unixTime) + "," + CsvField(engine) + "," + CsvField(address) + "," +
                    std::to_string(page) + "," + CsvField(InertCell(link));
  if (query) row += "," + CsvField(*query);
  return row;
}

bool CsvFile::QueryColumn() {
  if (queryColumn_) return *queryColumn_;
  // Non-blocking and only a plain file: a pipe in its place must not hold the
  // job, and gets the header like a new file. One read of the head, not the
  // shared whole-file reader: only the first line counts, and the file may
  // hold years of rows.
  const int fd = open(output_.Path().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st {};
  char head[4096];
  ssize_t got = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    do {
      got = read(fd, head, sizeof head);
    } while (got < 0 && errno == EINTR);
  }
  close(fd);
  if (got <= 0) return true;
  std::string_view first(head, static_cast<std::size_t>(got));
  first = first.substr(0, first.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  queryColumn_ = first.ends_with(",query");
  return *queryColumn_;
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
