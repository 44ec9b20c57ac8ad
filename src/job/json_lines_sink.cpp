// The JSON Lines output: one object a line for every link kept, UTF-8,
// appended under the rules of every other output (whole lines, in order,
// retried; a pipe or device written into, never replaced), for scripts that
// read results as they come.
#include <string>
#include <vector>

#include "job/csv_file.h"
#include "job/link_sinks.h"
#include "job/output_file.h"
#include "text/json_text.h"

namespace keldwick {
namespace {

std::string JsonLine(const SavedLink& link) {
  return "{\"time\": " + JsonString(UtcTimeText(link.unixTime)) +
         ", \"engine\": " + JsonString(link.engine) + ", \"address\": " + JsonString(link.address) +
         ", \"query\": " + JsonString(link.query) +
         ", \"page\": " + std::to_string(link.found.page) +
         ", \"link\": " + JsonString(link.found.url) +
         ", \"title\": " + JsonString(link.found.title) + "}";
}

class JsonLinesFileSink final : public LinkSink {
 public:
  explicit JsonLinesFileSink(const std::string& path) : file_(path, LineEncoding::kUtf8) {}

  void Append(const std::vector<SavedLink>& links) override {
    if (links.empty() && file_.Unsaved() == 0) return;
    std::vector<std::string> lines;
    lines.reserve(links.size());
    for (const SavedLink& link : links) lines.push_back(JsonLine(link));
    file_.Append(lines);
  }
  void Flush() override { file_.Flush(); }
  std::int32_t Unsaved() const override { return file_.Unsaved(); }
  const std::string& Path() const override { return file_.Path(); }

 private:
  OutputFile file_;
};

}  // namespace

std::unique_ptr<LinkSink> JsonLinesSink(const std::string& path) {
  return std::make_unique<JsonLinesFileSink>(path);
}

}  // namespace keldwick
