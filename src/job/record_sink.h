// The front end's record (JobServices::Record) as one more output of the
// job: every link kept, and with them what else a walk met (a block, a page
// not read), one batch a walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engines/job_services.h"
#include "job/link_sinks.h"

namespace keldwick {

class RecordSink final : public LinkSink {
 public:
  explicit RecordSink(JobServices& services) : services_(&services) {}

  // Where batches go from now on: walks through a pool share their services
  // in a serialised form while they run.
  void SendTo(JobServices& services) { services_ = &services; }
  // Keeps `event` for the next batch, after its links.
  void Note(JobEvent event) { noted_.push_back(std::move(event)); }

  // Sends the links and what was noted since the last batch; nothing when
  // there is neither.
  void Append(const std::vector<SavedLink>& links) override;
  void Flush() override {}
  // The front end takes every batch.
  std::int32_t Unsaved() const override { return 0; }
  const std::string& Path() const override { return path_; }

 private:
  JobServices* services_;
  std::vector<JobEvent> noted_;
  const std::string path_;  // none: the record is no file
};

}  // namespace keldwick
