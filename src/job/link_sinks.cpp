#include "job/link_sinks.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "job/csv_file.h"
#include "job/output_file.h"

namespace keldwick {
namespace {

class OutputFileSink final : public LineSink {
 public:
  explicit OutputFileSink(const std::string& path) : LineSink(path, LineEncoding::kGbk) {}

 private:
  std::string Line(const SavedLink& link) const override { return link.found.url; }
};

class CsvFileSink final : public LinkSink {
 public:
  explicit CsvFileSink(const std::string& path) : path_(path), file_(path) {
    // Decided before the first walk: a file begun without the query column
    // keeps its five columns.
    queryColumn_ = file_.QueryColumn();
  }

  void Append(const std::vector<SavedLink>& links) override {
    if (links.empty() && file_.Unsaved() == 0) return;
    std::vector<std::string> rows;
    rows.reserve(links.size());
    for (const SavedLink& link : links) {
      rows.push_back(
          CsvRow(link.unixTime, link.engine, link.address, link.found.page, link.found.url,
                 queryColumn_ ? std::optional<std::string_view>(link.query) : std::nullopt));
    }
    file_.Append(rows);
  }
  void Flush() override { file_.Flush(); }
  std::int32_t Unsaved() const override { return file_.Unsaved(); }
  const std::string& Path() const override { return path_; }

 private:
  std::string path_;
  CsvFile file_;
  bool queryColumn_ = true;
};

}  // namespace

void LineSink::Append(const std::vector<SavedLink>& links) {
  std::vector<std::string> lines;
  lines.reserve(links.size());
  for (const SavedLink& link : links) lines.push_back(Line(link));
  file_.Append(lines);
}

std::unique_ptr<LinkSink> OutputSink(const std::string& path) {
  return std::make_unique<OutputFileSink>(path);
}

std::unique_ptr<LinkSink> CsvSink(const std::string& path) {
  return std::make_unique<CsvFileSink>(path);
}

std::vector<std::unique_ptr<LinkSink>> OpenFileSinks(const Settings& settings,
                                                     const std::string& outputPath) {
  // The outputs beside so.txt, each with the setting that names its file: a
  // new output is one more row.
  struct FurtherOutput {
    std::string Settings::*path;
    std::unique_ptr<LinkSink> (*open)(const std::string& path);
  };
  static constexpr FurtherOutput kFurtherOutputs[] = {
      {&Settings::csvFile, CsvSink},
      {&Settings::jsonlFile, JsonLinesSink},
  };
  std::vector<std::unique_ptr<LinkSink>> sinks;
  sinks.push_back(OutputSink(outputPath));
  for (const FurtherOutput& output : kFurtherOutputs) {
    const std::string& path = settings.*output.path;
    if (!path.empty()) sinks.push_back(output.open(path));
  }
  return sinks;
}

}  // namespace keldwick
