// Where the files go: next to a program whose directory can be written,
// else in the XDG directories, with their fallbacks.
#include "collect/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"

namespace keldwick {
namespace {

// With a writable program directory, both places are that directory. Otherwise the data and config
// variables each gain "/keldwick". A null, empty or relative value falls back under home, so "rel"
// and "" give "/h/.local/share/keldwick" and "/h/.config/keldwick".
TEST(Paths, ChooseFilePlaces) {
  const struct {
    const char* name;
    bool writable;
    const char* data;
    const char* config;
    const char* home;
    FilePlaces expected;
  } cases[] = {
      {"writable program directory", true, "/d", "/c", "/h", {"/opt/k", "/opt/k"}},
      {"XDG variables", false, "/d", "/c", "/h", {"/d/keldwick", "/c/keldwick"}},
      {"unset", false, nullptr, nullptr, "/h", {"/h/.local/share/keldwick", "/h/.config/keldwick"}},
      {"relative ignored",
       false,
       "rel",
       "",
       "/h",
       {"/h/.local/share/keldwick", "/h/.config/keldwick"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The arguments are the program directory, its writability, the data and config variables, and
    // home.
    const FilePlaces got = ChooseFilePlaces("/opt/k", c.writable, c.data, c.config, c.home);
    EXPECT_EQ(got.dataDirectory, c.expected.dataDirectory);
    EXPECT_EQ(got.configDirectory, c.expected.configDirectory);
  }
}

// Writability holds only for an existing directory; a missing path or a regular file gives false.
TEST(Paths, DirectoryWritableTriesAFile) {
  test::TempDir dir;
  EXPECT_TRUE(DirectoryWritable(dir.Path()));
  EXPECT_FALSE(DirectoryWritable(dir.File("missing")));
  test::WriteWholeFile(dir.File("file"), "x");
  EXPECT_FALSE(DirectoryWritable(dir.File("file")));
  // The remaining-lines file goes beside the given file, whatever that file's name.
  EXPECT_EQ(RemainingPathFor("/a/b/so.txt"), "/a/b/keldwick-unfinished.txt");
}

}  // namespace
}  // namespace keldwick
