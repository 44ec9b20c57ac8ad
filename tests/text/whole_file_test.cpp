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

#include "i18n/i18n.h"
#include "temp_dir.h"

namespace keldwick {
namespace {

using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;
namespace fs = std::filesystem;

// The cause of a problem as these tests name it, to compare causes rather
// than the words of a language.
std::string Code(const FileCause& cause) {
  // There is no default case, so a kSystem cause leaves the switch and becomes "system " followed
  // by its errno number.
  switch (cause.kind) {
    case FileCause::Kind::kNotRegular:
      return "not regular";
    case FileCause::Kind::kTooLarge:
      return "too large";
    case FileCause::Kind::kSystem:
      break;
  }
  return "system " + std::to_string(cause.error);
}

// This builds expected codes. The error defaults to 0 for kinds that carry none.
std::string Code(FileCause::Kind kind, int error = 0) { return Code(FileCause{kind, error}); }

// lstat looks at the path itself, so a link to a FIFO would not count as one.
bool IsFifo(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// Each case prepares dir/t, then replaces it with "new\n", using Code to turn a cause into the
// compared text; "" means success. With kRefuse, a target that is not a regular file gives "not
// regular". With kWriteInPlace, the target is opened and written instead, and a FIFO without a
// reader fails with ENXIO. Link chains are followed to the final target, and the links themselves
// stay.
TEST(ReplaceWholeFile, EveryKindOfTarget) {
  using Kind = FileCause::Kind;
  const struct {
    const char* name;
    std::function<void(const TempDir&)> prepare;  // makes dir/t
    SpecialTarget special;
    std::string problem;  // "" or Code()
    std::function<void(const TempDir&)> check;
  } cases[] = {
      {"missing: created", [](const TempDir&) {}, SpecialTarget::kRefuse, "",
       [](const TempDir& d) { EXPECT_EQ(ReadWholeFile(d.File("t")), "new\n"); }},
      {"regular: replaced", [](const TempDir& d) { WriteWholeFile(d.File("t"), "old old\n"); },
       SpecialTarget::kRefuse, "",
       [](const TempDir& d) { EXPECT_EQ(ReadWholeFile(d.File("t")), "new\n"); }},
      {"a leftover temporary is taken over",
       [](const TempDir& d) { WriteWholeFile(d.File("t.new"), "half"); }, SpecialTarget::kRefuse,
       "", [](const TempDir& d) { EXPECT_EQ(ReadWholeFile(d.File("t")), "new\n"); }},
      {"link to a file: the file replaced, the link kept",
       [](const TempDir& d) {
         fs::create_directory(d.File("sub"));
         WriteWholeFile(d.File("sub/real"), "old\n");
         fs::create_symlink("sub/real", d.File("t"));
       },
       SpecialTarget::kRefuse, "",
       [](const TempDir& d) {
         EXPECT_TRUE(fs::is_symlink(d.File("t")));
         EXPECT_EQ(ReadWholeFile(d.File("sub/real")), "new\n");
       }},
      {"link to a link to nothing: the final target created",
       [](const TempDir& d) {
         fs::create_symlink(d.File("u"), d.File("t"));
         fs::create_symlink("v", d.File("u"));
       },
       SpecialTarget::kRefuse, "",
       [](const TempDir& d) {
         EXPECT_TRUE(fs::is_symlink(d.File("t")) && fs::is_symlink(d.File("u")));
         EXPECT_EQ(ReadWholeFile(d.File("v")), "new\n");
       }},
      {"link loop", [](const TempDir& d) { fs::create_symlink("t", d.File("t")); },
       SpecialTarget::kWriteInPlace, Code(Kind::kSystem, ELOOP),
       [](const TempDir& d) { EXPECT_TRUE(fs::is_symlink(d.File("t"))); }},
      {"directory: refused, nothing left beside it",
       [](const TempDir& d) { fs::create_directory(d.File("t")); }, SpecialTarget::kWriteInPlace,
       Code(Kind::kSystem, EISDIR),
       [](const TempDir& d) {
         EXPECT_TRUE(fs::is_directory(d.File("t")));
         EXPECT_TRUE(fs::is_empty(d.File("t")));
       }},
      {"missing folder", [](const TempDir&) {}, SpecialTarget::kRefuse, Code(Kind::kSystem, ENOENT),
       [](const TempDir&) {}},
      {"FIFO, refused", [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.File("t").c_str(), 0600), 0); },
       SpecialTarget::kRefuse, Code(Kind::kNotRegular),
       [](const TempDir& d) { EXPECT_TRUE(IsFifo(d.File("t"))); }},
      {"FIFO without a reader: not waited on",
       [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.File("t").c_str(), 0600), 0); },
       SpecialTarget::kWriteInPlace, Code(Kind::kSystem, ENXIO),
       [](const TempDir& d) { EXPECT_TRUE(IsFifo(d.File("t"))); }},
      {"link to the null device: written into, never replaced",
       [](const TempDir& d) { fs::create_symlink("/dev/null", d.File("t")); },
       SpecialTarget::kWriteInPlace, "",
       [](const TempDir& d) {
         EXPECT_TRUE(fs::is_symlink(d.File("t")));
         EXPECT_TRUE(fs::is_character_file("/dev/null"));
       }},
      {"link to the null device, refused",
       [](const TempDir& d) { fs::create_symlink("/dev/null", d.File("t")); },
       SpecialTarget::kRefuse, Code(Kind::kNotRegular),
       [](const TempDir& d) { EXPECT_TRUE(fs::is_symlink(d.File("t"))); }},
  };
  // Each case gets its own temporary directory, so no case sees another's leftovers.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    // This case points into a directory that does not exist, so ENOENT is expected.
    const std::string target =
        std::string(c.name) == "missing folder" ? dir.File("no/t") : dir.File("t");
    EXPECT_EQ(ReplaceWholeFile(target, "new\n", c.special, Code), c.problem);
    c.check(dir);
    // Whatever happened, no temporary is left.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target + ".new")));
    // When t is a link, the temporary would sit beside the final target, so that spot is checked
    // too.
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
  ASSERT_EQ(ReplaceWholeFile(fifo, "a.cn\nb.cn\n", SpecialTarget::kWriteInPlace), "");
  char buffer[64] = {};
  // The 10 bytes are exactly the length of "a.cn\nb.cn\n". The FIFO is written in place, not
  // renamed over.
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 10);
  EXPECT_EQ(std::string(buffer), "a.cn\nb.cn\n");
  ::close(reader);
  EXPECT_TRUE(IsFifo(fifo));
}

// The 5-byte file is too large for a limit of 4 and yields no bytes. A FIFO, a directory and a
// character device are refused without opening them for a read that could wait.
TEST(ReadRegularFile, RefusesWhatIsNoFileWithoutWaiting) {
  TempDir dir;
  WriteWholeFile(dir.File("file"), "a.cn\n");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  fs::create_symlink("file", dir.File("link"));
  using Kind = FileCause::Kind;
  const struct {
    std::string path;
    std::size_t limit;
    std::string problem;  // "" or Code()
    std::string bytes;
  } cases[] = {
      {dir.File("file"), 100, "", "a.cn\n"},
      {dir.File("link"), 100, "", "a.cn\n"},
      {dir.File("file"), 4, Code(Kind::kTooLarge), ""},
      {dir.File("fifo"), 100, Code(Kind::kNotRegular), ""},  // no writer: open() alone would wait
      {dir.Path(), 100, Code(Kind::kNotRegular), ""},
      {"/dev/zero", 100, Code(Kind::kNotRegular), ""},
      {dir.File("missing"), 100, Code(Kind::kSystem, ENOENT), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const FileBytes read = ReadRegularFile(c.path, c.limit, Code);
    EXPECT_EQ(read.problem, c.problem);
    EXPECT_EQ(read.bytes, c.bytes);
    // missing is set only for the path that does not exist, not for other failures.
    EXPECT_EQ(read.missing, c.path == dir.File("missing"));
  }
  // The catalogue's words unless a caller gives its own.
  EXPECT_EQ(ReadRegularFile(dir.File("fifo"), 100).problem, Tr("not a regular file"));
}

}  // namespace
}  // namespace keldwick
