// Where the files go: next to a program that is not installed, else in the
// XDG directories, with their fallbacks.
#include "settings/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace keldwick {
namespace {

TEST(Paths, ChooseFilePlaces) {
  const struct {
    const char* name;
    bool installed;
    const char* data;
    const char* config;
    const char* home;
    FilePlaces expected;
  } cases[] = {
      {"not installed", false, "/d", "/c", "/h", {"/opt/k", "/opt/k"}},
      {"XDG variables", true, "/d", "/c", "/h", {"/d/keldwick", "/c/keldwick"}},
      {"unset", true, nullptr, nullptr, "/h", {"/h/.local/share/keldwick", "/h/.config/keldwick"}},
      {"relative ignored",
       true,
       "rel",
       "",
       "/h",
       {"/h/.local/share/keldwick", "/h/.config/keldwick"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FilePlaces got = ChooseFilePlaces("/opt/k", c.installed, c.data, c.config, c.home);
    EXPECT_EQ(got.dataDirectory, c.expected.dataDirectory);
    EXPECT_EQ(got.configDirectory, c.expected.configDirectory);
  }
}

// The marker decides, not whether the directory can be written: a writable
// directory with the marker is installed, one without it is not.
TEST(Paths, InstalledCopyIsRecognisedByTheMarker) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.File("bin"));
  EXPECT_FALSE(InstalledCopy(dir.File("bin"), "../share/keldwick/installed"));
  std::filesystem::create_directories(dir.File("share/keldwick/installed"));
  EXPECT_FALSE(InstalledCopy(dir.File("bin"), "../share/keldwick/installed")) << "a directory";
  std::filesystem::remove(dir.File("share/keldwick/installed"));
  test::WriteWholeFile(dir.File("share/keldwick/installed"), "");
  EXPECT_TRUE(InstalledCopy(dir.File("bin"), "../share/keldwick/installed"));
  EXPECT_EQ(RemainingPathFor("/a/b/so.txt"), "/a/b/keldwick-unfinished.txt");
}

}  // namespace
}  // namespace keldwick
