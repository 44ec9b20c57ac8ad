// Whole-file reads and replacements against every kind of target: they never
// wait on a FIFO, and a replacement never renames over anything but a
// regular file.
#include "text/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "temp_dir.h"

namespace keldwick {
namespace {

using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;
namespace fs = std::filesystem;

bool IsFifo(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

TEST(ReplaceWholeFile, EveryKindOfTarget) {
  using Kind = FileStatus::Kind;
  const struct {
    const char* name;
    std::function<void(const TempDir&)> prepare;  // makes dir/t
    SpecialTarget special;
    Kind kind;
    int error;
    std::function<void(const TempDir&)> check;
  } cases[] = {
      {"missing: created", [](const TempDir&) {}, SpecialTarget::kRefuse, Kind::kOk, 0,
       [](const TempDir& d) { EXPECT_EQ(ReadWholeFile(d.File("t")), "new\n"); }},
      {"regular: replaced", [](const TempDir& d) { WriteWholeFile(d.File("t"), "old old\n"); },
       SpecialTarget::kRefuse, Kind::kOk, 0,
       [](const TempDir& d) { EXPECT_EQ(ReadWholeFile(d.File("t")), "new\n"); }},
      {"a leftover temporary is taken over",
       [](const TempDir& d) { WriteWholeFile(d.File("t.new"), "half"); }, SpecialTarget::kRefuse,
       Kind::kOk, 0, [](const TempDir& d) { EXPECT_EQ(ReadWholeFile(d.File("t")), "new\n"); }},
      {"link to a file: the file replaced, the link kept",
       [](const TempDir& d) {
         fs::create_directory(d.File("sub"));
         WriteWholeFile(d.File("sub/real"), "old\n");
         fs::create_symlink("sub/real", d.File("t"));
       },
       SpecialTarget::kRefuse, Kind::kOk, 0,
       [](const TempDir& d) {
         EXPECT_TRUE(fs::is_symlink(d.File("t")));
         EXPECT_EQ(ReadWholeFile(d.File("sub/real")), "new\n");
       }},
      {"link to a link to nothing: the final target created",
       [](const TempDir& d) {
         fs::create_symlink(d.File("u"), d.File("t"));
         fs::create_symlink("v", d.File("u"));
       },
       SpecialTarget::kRefuse, Kind::kOk, 0,
       [](const TempDir& d) {
         EXPECT_TRUE(fs::is_symlink(d.File("t")) && fs::is_symlink(d.File("u")));
         EXPECT_EQ(ReadWholeFile(d.File("v")), "new\n");
       }},
      {"link loop", [](const TempDir& d) { fs::create_symlink("t", d.File("t")); },
       SpecialTarget::kWriteInPlace, Kind::kSystem, ELOOP,
       [](const TempDir& d) { EXPECT_TRUE(fs::is_symlink(d.File("t"))); }},
      {"directory: refused, nothing left beside it",
       [](const TempDir& d) { fs::create_directory(d.File("t")); }, SpecialTarget::kWriteInPlace,
       Kind::kSystem, EISDIR,
       [](const TempDir& d) {
         EXPECT_TRUE(fs::is_directory(d.File("t")));
         EXPECT_TRUE(fs::is_empty(d.File("t")));
       }},
      {"missing folder", [](const TempDir&) {}, SpecialTarget::kRefuse, Kind::kSystem, ENOENT,
       [](const TempDir&) {}},
      {"FIFO, refused", [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.File("t").c_str(), 0600), 0); },
       SpecialTarget::kRefuse, Kind::kNotRegular, 0,
       [](const TempDir& d) { EXPECT_TRUE(IsFifo(d.File("t"))); }},
      {"FIFO without a reader: not waited on",
       [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.File("t").c_str(), 0600), 0); },
       SpecialTarget::kWriteInPlace, Kind::kSystem, ENXIO,
       [](const TempDir& d) { EXPECT_TRUE(IsFifo(d.File("t"))); }},
      {"link to the null device: written into, never replaced",
       [](const TempDir& d) { fs::create_symlink("/dev/null", d.File("t")); },
       SpecialTarget::kWriteInPlace, Kind::kOk, 0,
       [](const TempDir& d) {
         EXPECT_TRUE(fs::is_symlink(d.File("t")));
         EXPECT_TRUE(fs::is_character_file("/dev/null"));
       }},
      {"link to the null device, refused",
       [](const TempDir& d) { fs::create_symlink("/dev/null", d.File("t")); },
       SpecialTarget::kRefuse, Kind::kNotRegular, 0,
       [](const TempDir& d) { EXPECT_TRUE(fs::is_symlink(d.File("t"))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    const std::string target =
        std::string(c.name) == "missing folder" ? dir.File("no/t") : dir.File("t");
    const FileStatus status = ReplaceWholeFile(target, "new\n", c.special);
    EXPECT_EQ(status.kind, c.kind) << DescribeFileStatus(status);
    EXPECT_EQ(status.error, c.error) << DescribeFileStatus(status);
    c.check(dir);
    // Whatever happened, no temporary is left.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target + ".new")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.File("sub/real.new"))));
  }
}

TEST(ReplaceWholeFile, FifoWithAReaderGetsTheBytes) {
  TempDir dir;
  const std::string fifo = dir.File("t");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open for reading (and writing, so that it never waits) by the test.
  const int reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(ReplaceWholeFile(fifo, "a.cn\nb.cn\n", SpecialTarget::kWriteInPlace).Ok());
  char buffer[64] = {};
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 10);
  EXPECT_EQ(std::string(buffer), "a.cn\nb.cn\n");
  ::close(reader);
  EXPECT_TRUE(IsFifo(fifo));
}

TEST(ReadRegularFile, RefusesWhatIsNoFileWithoutWaiting) {
  TempDir dir;
  WriteWholeFile(dir.File("file"), "a.cn\n");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  fs::create_symlink("file", dir.File("link"));
  using Kind = FileStatus::Kind;
  const struct {
    std::string path;
    std::size_t limit;
    Kind kind;
    std::string bytes;
  } cases[] = {
      {dir.File("file"), 100, Kind::kOk, "a.cn\n"},
      {dir.File("link"), 100, Kind::kOk, "a.cn\n"},
      {dir.File("file"), 4, Kind::kTooLarge, ""},
      {dir.File("fifo"), 100, Kind::kNotRegular, ""},  // no writer: open() alone would wait
      {dir.Path(), 100, Kind::kNotRegular, ""},
      {"/dev/zero", 100, Kind::kNotRegular, ""},
      {dir.File("missing"), 100, Kind::kSystem, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const FileBytes read = ReadRegularFile(c.path, c.limit);
    EXPECT_EQ(read.status.kind, c.kind);
    EXPECT_EQ(read.bytes, c.bytes);
  }
  EXPECT_TRUE(ReadRegularFile(dir.File("missing"), 100).status.Missing());
}

}  // namespace
}  // namespace keldwick
