#include "text/files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "temp_dir.h"
#include "text/memory_stream.h"
#include "text/text.h"

namespace keldwick {
namespace {

using test::ReadWholeFile;
using test::TempDir;
using test::WriteWholeFile;

TEST(ProgramDirectory, IsTheDirectoryOfTheRunningProgram) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const Text& dir = ProgramDirectory();
  EXPECT_EQ(dir, exe.substr(0, exe.rfind('/')));
  EXPECT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '/');
  EXPECT_EQ(&ProgramDirectory(), &dir) << "computed once";

  const auto before = std::filesystem::current_path();
  ASSERT_TRUE(EnterProgramDirectory());
  EXPECT_EQ(std::filesystem::current_path().string(), dir);
  std::filesystem::current_path(before);
}

TEST(FileExists, FilesDirectoriesAndWildcards) {
  TempDir tmp;
  WriteWholeFile(tmp.File("so.txt"), "x");
  WriteWholeFile(tmp.File("a[1].txt"), "x");
  WriteWholeFile(tmp.File(".hidden"), "x");
  std::filesystem::create_directory(tmp.File("sub"));
  const struct {
    std::string path;
    bool want;
  } cases[] = {
      {tmp.File("so.txt"), true},  {tmp.File("missing.txt"), false}, {tmp.Path(), true},
      {tmp.File("sub"), true},     {tmp.File("*.txt"), true},        {tmp.File("s?.txt"), true},
      {tmp.File("*.dll"), false},  {tmp.File("su*"), true},          {tmp.File("a[1].txt"), true},
      {tmp.File("a1.txt"), false}, {tmp.File("*hidden"), true},      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(c.path), c.want) << c.path;
}

TEST(WriteFileBytes, ReplacesTheWholeFile) {
  TempDir tmp;
  const std::string path = tmp.File("support.bin");
  WriteWholeFile(path, "a much longer old content");
  EXPECT_TRUE(WriteFileBytes(path, {std::string("PK\0", 3), "", "tail"}));
  EXPECT_EQ(ReadWholeFile(path), std::string("PK\0tail", 7));
  EXPECT_TRUE(WriteFileBytes(path, {}));
  EXPECT_EQ(ReadWholeFile(path), "");
  EXPECT_FALSE(WriteFileBytes("", {"x"}));
  EXPECT_FALSE(WriteFileBytes(tmp.File("no/such/dir"), {"x"}));
  EXPECT_FALSE(WriteFileBytes("/dev/full", {"x"}));
}

TEST(OpenFile, ModesOnExistingAndMissingFiles) {
  const struct {
    std::int32_t mode;
    bool opensExisting;
    std::string existingAfter;  // content "old\r\n" before
    bool createsMissing;
  } cases[] = {
      {1, true, "old\r\n", false}, {2, true, "old\r\n", false}, {3, true, "old\r\n", false},
      {4, true, "", true},         {5, true, "old\r\n", true},  {6, true, "old\r\n", true},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string existing = tmp.File("existing.txt");
    const std::string missing = tmp.File("missing.txt");
    WriteWholeFile(existing, "old\r\n");

    const FileNumber f = OpenFile(existing, c.mode);
    EXPECT_EQ(f != 0, c.opensExisting) << "mode " << c.mode;
    CloseFile(f);
    EXPECT_EQ(ReadWholeFile(existing), c.existingAfter) << "mode " << c.mode;

    const FileNumber g = OpenFile(missing, c.mode);
    EXPECT_EQ(g != 0, c.createsMissing) << "mode " << c.mode;
    EXPECT_EQ(FileExists(missing), c.createsMissing) << "mode " << c.mode;
    if (g != 0) {
      EXPECT_EQ(FileLength(g), 0);
    }
    CloseFile(g);
  }
}

TEST(OpenFile, RejectsBadArguments) {
  TempDir tmp;
  const std::string path = tmp.File("so.txt");
  const struct {
    std::string path;
    std::int32_t mode;
    std::optional<std::int32_t> sharing;
  } cases[] = {
      {"", 6, std::nullopt},
      {path, 0, std::nullopt},
      {path, 7, std::nullopt},
      {path, 6, 0},
      {path, 6, 5},
      {tmp.Path(), 1, std::nullopt},
      {tmp.File("no/such/dir.txt"), 6, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenFile(c.path, c.mode, c.sharing), 0) << c.path << " mode " << c.mode;
  }
  for (std::int32_t sharing = 1; sharing <= 4; ++sharing) {
    const FileNumber f = OpenFile(path, 6, sharing);
    EXPECT_NE(f, 0) << "sharing " << sharing;
    CloseFile(f);
  }
}

TEST(WriteLine, AppendsAfterSeekToEnd) {
  TempDir tmp;
  const std::string path = tmp.File("so.txt");
  WriteWholeFile(path, "http://a/\r\n");
  const FileNumber f = OpenFile(path, 6);
  ASSERT_NE(f, 0);
  EXPECT_TRUE(SeekToEnd(f));
  EXPECT_TRUE(WriteLine(f, {"http://b/", "", "\xD6\xD0"}));
  EXPECT_EQ(FileLength(f), 11 + 11 + 2 + 4);
  CloseFile(f);
  EXPECT_EQ(ReadWholeFile(path), "http://a/\r\nhttp://b/\r\n\r\n\xD6\xD0\r\n");
}

TEST(WriteLine, WritesAtThePositionOrAlwaysAtTheEndInMode6) {
  TempDir tmp;
  const std::string path = tmp.File("lines.txt");
  WriteWholeFile(path, "abcdef");
  FileNumber f = OpenFile(path, 5);
  EXPECT_TRUE(WriteLine(f, {"X"}));
  EXPECT_TRUE(SeekToStart(f));
  EXPECT_TRUE(WriteLine(f, {""}));
  CloseFile(f);
  EXPECT_EQ(ReadWholeFile(path), "\r\n\ndef");

  // A mode 6 writer never overwrites what is there, even after SeekToStart.
  f = OpenFile(path, 6);
  EXPECT_TRUE(SeekToStart(f));
  EXPECT_TRUE(WriteLine(f, {"Y"}));
  CloseFile(f);
  EXPECT_EQ(ReadWholeFile(path), "\r\n\ndefY\r\n");
}

TEST(WriteLine, FailsOnReadOnlyAndFullFiles) {
  TempDir tmp;
  const std::string path = tmp.File("r.txt");
  WriteWholeFile(path, "keep");
  FileNumber f = OpenFile(path, 1);
  ASSERT_NE(f, 0);
  EXPECT_FALSE(WriteLine(f, {"x"}));
  CloseFile(f);
  EXPECT_EQ(ReadWholeFile(path), "keep");

  f = OpenFile("/dev/full", 2);
  ASSERT_NE(f, 0);
  EXPECT_FALSE(WriteLine(f, {"x"}));
  CloseFile(f);
}

TEST(Handles, ZeroClosedAndNeverIssuedAreInvalid) {
  TempDir tmp;
  const FileNumber closedFile = OpenFile(tmp.File("c.txt"), 6);
  CloseFile(closedFile);
  const FileNumber closedStream = OpenMemoryStream();
  CloseFile(closedStream);
  for (const FileNumber f :
       {FileNumber{0}, closedFile, closedStream, FileNumber{-5}, FileNumber{2000000000}}) {
    EXPECT_FALSE(SeekToStart(f)) << f;
    EXPECT_FALSE(SeekToEnd(f)) << f;
    EXPECT_FALSE(WriteLine(f, {"x"})) << f;
    EXPECT_EQ(FileLength(f), -1) << f;
    EXPECT_FALSE(WriteBytes(f, {"x"})) << f;
    EXPECT_EQ(ReadBytes(f, 4), "") << f;
    EXPECT_FALSE(WriteItems(f, {TextItem("x")})) << f;
    Text t = "unchanged";
    EXPECT_FALSE(ReadItems(f, {TextSlot(t)})) << f;
    EXPECT_EQ(t, "unchanged") << f;
    EXPECT_FALSE(DeleteData(f, 1)) << f;
    CloseFile(f);
  }
  EXPECT_EQ(ReadWholeFile(tmp.File("c.txt")), "");
  // A new handle never revives a closed one.
  const FileNumber fresh = OpenMemoryStream();
  EXPECT_NE(fresh, closedStream);
  EXPECT_NE(fresh, closedFile);
  CloseFile(fresh);
}

TEST(Handles, StreamOperationsDoNotApplyToDiskFiles) {
  TempDir tmp;
  const FileNumber f = OpenFile(tmp.File("d.txt"), 6);
  ASSERT_NE(f, 0);
  EXPECT_FALSE(WriteBytes(f, {"x"}));
  EXPECT_FALSE(WriteItems(f, {TextItem("x")}));
  EXPECT_EQ(ReadBytes(f, 1), "");
  EXPECT_FALSE(DeleteData(f, 1));
  CloseFile(f);
  EXPECT_EQ(ReadWholeFile(tmp.File("d.txt")), "");
}

// Two processes append to one file as collection jobs do: afterwards every
// line is whole and none is lost.
TEST(WriteLine, TwoProcessesAppendWholeLines) {
  TempDir tmp;
  const std::string path = tmp.File("so.txt");
  constexpr int kLines = 500;
  const auto lineOf = [](int writer, int i) {
    return "http://w" + std::to_string(writer) + "/" + std::string(i % 300, 'x') + "/" +
           std::to_string(i);
  };
  pid_t children[2];
  for (int writer = 0; writer < 2; ++writer) {
    children[writer] = ::fork();
    ASSERT_GE(children[writer], 0);
    if (children[writer] == 0) {
      const FileNumber f = OpenFile(path, 6);
      bool ok = f != 0;
      for (int i = 0; i < kLines; ++i) {
        ok = SeekToEnd(f) && ok;
        ok = WriteLine(f, {lineOf(writer, i)}) && ok;
      }
      CloseFile(f);
      ::_exit(ok ? 0 : 1);
    }
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::map<std::string, int> seen;
  for (const Text& line : SplitText(ReadWholeFile(path), Text("\r\n"))) ++seen[line];
  EXPECT_EQ(seen.size(), 2u * kLines);
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(seen[lineOf(writer, i)], 1) << lineOf(writer, i);
  }
}

}  // namespace
}  // namespace keldwick
