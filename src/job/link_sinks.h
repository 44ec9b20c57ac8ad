// Where the links a job keeps go: each output is a sink with the same few
// operations, so that a new output is one more sink and not an edit in the
// job's loop. The job hands every sink the same links, in the order found.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "job/output_file.h"
#include "settings/settings.h"

namespace keldwick {

// One link a walk found. Texts are UTF-8.
struct FoundLink {
  std::string url;
  std::int32_t page = 0;  // 1, 2, ... of the walk that found it
  std::string title;      // empty when the definition reads none
};

// A link the job keeps, with the walk it came from.
struct SavedLink {
  std::int64_t unixTime = 0;  // seconds since 1970, UTC
  std::string engine;         // the engine definition's name
  std::string address;        // the address line
  std::string query;          // what was searched for
  FoundLink found;
  std::string entry{};  // through a pool of proxies, the entry of its page ("proxy-3")
};

class LinkSink {
 public:
  virtual ~LinkSink() = default;
  // Writes `links` after whatever is still unsaved; called after every
  // walk, also with no link, so that a sink can try its backlog again.
  virtual void Append(const std::vector<SavedLink>& links) = 0;
  // Tries what is still unsaved once more.
  virtual void Flush() = 0;
  // How many entries (lines, rows) are not saved yet.
  virtual std::int32_t Unsaved() const = 0;
  // The file the sink writes, for the end message; "" for none.
  virtual const std::string& Path() const = 0;
};

// A sink that writes one line per link to an output file, under its rules
// (see OutputFile); what a line holds is the sink's own.
class LineSink : public LinkSink {
 public:
  LineSink(const std::string& path, LineEncoding encoding) : file_(path, encoding) {}

  // Also with no link: the file is made, and its backlog tried again.
  void Append(const std::vector<SavedLink>& links) final;
  void Flush() final { file_.Flush(); }
  std::int32_t Unsaved() const final { return file_.Unsaved(); }
  const std::string& Path() const final { return file_.Path(); }

 protected:
  // Returns the line for `link` (UTF-8, without line end).
  virtual std::string Line(const SavedLink& link) const = 0;

 private:
  OutputFile file_;
};

// so.txt, or what -o names: one link a line in GBK.
std::unique_ptr<LinkSink> OutputSink(const std::string& path);

// The CSV rows beside it (see CsvFile).
std::unique_ptr<LinkSink> CsvSink(const std::string& path);

// One JSON object a line for each link (see json_lines_sink.cpp).
std::unique_ptr<LinkSink> JsonLinesSink(const std::string& path);

// The file outputs of a job: so.txt at `outputPath` first (the end message
// counts its unsaved links apart), then each further output whose setting
// names a file, in a fixed order.
std::vector<std::unique_ptr<LinkSink>> OpenFileSinks(const Settings& settings,
                                                     const std::string& outputPath);

}  // namespace keldwick
