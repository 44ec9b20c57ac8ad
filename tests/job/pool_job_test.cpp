// A job through a pool of loopback proxies, set up as a user writes
// keldwick.ini: what it records for the front ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/collection_job.h"
#include "loopback_proxy.h"
#include "recording_services.h"
#include "settings/settings.h"
#include "temp_dir.h"

namespace keldwick {
namespace {

// Each link is recorded with the entry its page came through, and the
// tallies name every entry; a page moved to another entry after a block
// names the one it came through.
TEST(PoolJob, EachLinkNamesTheEntryOfItsPage) {
  test::BlockingEngine engine(3, 2, 60);
  test::LoopbackProxy first(test::ProxySourceAddress(0));
  test::LoopbackProxy second(test::ProxySourceAddress(1));
  test::TempDir dir;
  test::WriteWholeFile(dir.File("keldwick.ini"), "engines = t\nproxies = " + first.Url() + ", " +
                                                     second.Url() + "\n" + engine.IniSection());
  std::vector<std::string> problems;
  const Settings settings = LoadSettings(dir.File("keldwick.ini"), problems);
  ASSERT_TRUE(problems.empty()) << problems.front();
  test::RecordingServices services("a0.test\r\n");

  const JobOutcome outcome = CollectionJob(services, settings, dir.File("so.txt"));

  EXPECT_TRUE(outcome.blocked.empty());
  std::vector<std::string> entries;
  for (const JobEvent& event : services.events) {
    entries.push_back(std::to_string(event.page) + " " + event.entry);
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"1 proxy-1", "1 proxy-1", "1 proxy-1", "2 proxy-1",
                                               "2 proxy-1", "2 proxy-1", "3 proxy-2", "3 proxy-2",
                                               "3 proxy-2"}));
  ASSERT_EQ(outcome.engines.size(), 1u);
  const std::vector<EntryTally>& tallies = outcome.engines.front().entries;
  ASSERT_EQ(tallies.size(), 2u);
  EXPECT_EQ(tallies[0].pages, 2);
  EXPECT_EQ(tallies[0].blocks, 1);
  EXPECT_EQ(tallies[1].pages, 1);
  EXPECT_EQ(outcome.engines.front().blocks, 1);
}

}  // namespace
}  // namespace keldwick
