/*
 * Checks that ProgramDirectory matches the directory of /proc/self/exe, is computed once, and can
 * be entered. It also checks that every stream call refuses zero, closed, negative and
 * never-issued handles without touching its output.
 */
#include "text/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "text/memory_stream.h"
#include "text/text.h"

namespace keldwick {
namespace {

TEST(ProgramDirectory, IsTheDirectoryOfTheRunningProgram) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const Text& dir = ProgramDirectory();
  // The expected directory is everything before the last '/' of the executable path.
  EXPECT_EQ(dir, exe.substr(0, exe.rfind('/')));
  EXPECT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '/');
  // Both calls return the same object by reference.
  EXPECT_EQ(&ProgramDirectory(), &dir) << "computed once";

  const auto before = std::filesystem::current_path();
  ASSERT_TRUE(EnterProgramDirectory());
  EXPECT_EQ(std::filesystem::current_path().string(), dir);
  // Restores the working directory so later tests see the one they started with.
  std::filesystem::current_path(before);
}

TEST(Handles, ZeroClosedAndNeverIssuedAreInvalid) {
  const FileNumber closedStream = OpenMemoryStream();
  CloseFile(closedStream);
  for (const FileNumber f : {FileNumber{0}, closedStream, FileNumber{-5}, FileNumber{2000000000}}) {
    EXPECT_FALSE(SeekToStart(f)) << f;
    EXPECT_EQ(FileLength(f), -1) << f;
    EXPECT_FALSE(WriteBytes(f, {"x"})) << f;
    EXPECT_EQ(ReadBytes(f, 4), "") << f;
    EXPECT_FALSE(WriteItems(f, {TextItem("x")})) << f;
    Text t = "unchanged";
    EXPECT_FALSE(ReadItems(f, {TextSlot(t)})) << f;
    // A refused read must leave the slot as it was.
    EXPECT_EQ(t, "unchanged") << f;
    EXPECT_FALSE(DeleteData(f, 1)) << f;
    CloseFile(f);
  }
  // A new handle never revives a closed one.
  const FileNumber fresh = OpenMemoryStream();
  EXPECT_NE(fresh, closedStream);
  CloseFile(fresh);
}

}  // namespace
}  // namespace keldwick
