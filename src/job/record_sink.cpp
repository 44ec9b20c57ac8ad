#include "job/record_sink.h"

#include <utility>

namespace keldwick {

void RecordSink::Append(const std::vector<SavedLink>& links) {
  std::vector<JobEvent> events;
  events.reserve(links.size() + noted_.size());
  for (const SavedLink& link : links) {
    events.push_back({JobEvent::Kind::kLink, link.unixTime, link.engine, link.address,
                      link.found.page, link.found.url, link.found.title, "", link.entry});
  }
  for (JobEvent& event : noted_) events.push_back(std::move(event));
  noted_.clear();
  if (!events.empty()) services_->Record(events);
}

}  // namespace keldwick
