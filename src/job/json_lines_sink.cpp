// The JSON Lines output: one object a line for every link kept, UTF-8,
// appended under the rules of every other output (whole lines, in order,
// retried; a pipe or device written into, never replaced), for scripts that
// read results as they come.
#include <string>

#include "job/csv_file.h"
#include "job/link_sinks.h"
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

class JsonLinesFileSink final : public LineSink {
 public:
  explicit JsonLinesFileSink(const std::string& path) : LineSink(path, LineEncoding::kUtf8) {}

 private:
  std::string Line(const SavedLink& link) const override { return JsonLine(link); }
};

}  // namespace

std::unique_ptr<LinkSink> JsonLinesSink(const std::string& path) {
  return std::make_unique<JsonLinesFileSink>(path);
}

}  // namespace keldwick
