// The links a job that appends only new links must not append again: those
// already in the output file when the job starts, and those it has appended
// since. With a per-host limit, how many links each host already has.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "job/job_services.h"
#include "job/link_sinks.h"
#include "text/codepage.h"

namespace keldwick {

class KnownLinks {
 public:
  // Reads the output file at `path`, once, as a stream of lines ended by LF
  // or CR LF; a last line without its line break counts too. A missing file,
  // or one that is not a plain file (a pipe, a device), holds no link.
  // With `countHosts`, every distinct link also counts for its host. Returns
  // "" or why the file could not be read (then nothing is known from it).
  std::string Load(const std::string& path, bool countHosts);

  // Whether `link` (as the output file holds it, without line break) is
  // known, byte for byte.
  bool Contains(const GbkText& link) const;
  // Makes `link` known; false when it already was.
  bool Add(const GbkText& link);
  // How many links `host` (as SiteHost in http/url.h gives it) has; Note adds one.
  std::int32_t HostCount(const std::string& host) const;
  void NoteHost(const std::string& host) { ++hosts_[host]; }
  std::size_t Count() const { return count_; }

 private:
  std::string_view Entry(std::uint64_t slot) const;
  // The slot where `link` is, or the free slot where it would go.
  std::size_t Find(std::string_view link, std::uint64_t hash) const;
  void Resize(std::size_t slots);

  std::string file_;   // the file's bytes; lines end at '\n' or at its end
  std::string added_;  // links added since, each followed by '\n'
  // Open addressing, at most three quarters full. A slot holds 0 when free,
  // else the top 24 bits of the link's hash and 1 + where its line starts
  // (in file_, or past its end in added_).
  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
  std::unordered_map<std::string, std::int32_t> hosts_;
};

// What decides a found link's fate before it goes out.
struct SiftRules {
  bool skipKnown = false;    // not a link of the output file or of this job
  std::int32_t perHost = 0;  // at most this many per host; 0: no limit
};

// Returns the links of `found` that go out, in their order: with
// `rules.skipKnown` those `known` does not hold (compared as the output file
// holds them), with `rules.perHost` those whose host is under its limit; the
// others are counted in `tally` (skippedKnown, skippedPerHost). What goes
// out becomes known.
std::vector<FoundLink> SiftLinks(std::vector<FoundLink> found, const SiftRules& rules,
                                 KnownLinks& known, EngineTally& tally);

}  // namespace keldwick
