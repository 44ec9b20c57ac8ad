#include "job/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "temp_dir.h"

namespace keldwick {
namespace {

using test::ReadWholeFile;
using test::TempDir;

TEST(OutputFile, AppendsAfterWhatIsThere) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // absent: no file
    std::vector<std::string> lines;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"empty list creates the file", std::nullopt, {}, ""},
      {"empty list leaves a file alone", "a\r\n", {}, "a\r\n"},
      {"three after two", "a\r\nb\r\n", {"c", "d", "e"}, "a\r\nb\r\nc\r\nd\r\ne\r\n"},
      // A last line without a break may be what a full disk left: the first
      // link must not be glued onto it.
      {"cut last line is ended first",
       "a\r\nhttp://bbs1890",
       {"b"},
       "a\r\nhttp://bbs1890\r\nb\r\n"},
      {"a lone CR does not end a line", "a\r", {"b"}, "a\r\r\nb\r\n"},
      {"empty entry is a line of its own", std::nullopt, {"x", "", "y"}, "x\r\n\r\ny\r\n"},
      // The output file is GBK: "啊\\" goes out as B0 A1 5C, and a character
      // GBK has no form for as "?".
      {"written in GBK", std::nullopt, {"啊\\", "a\xF0\x9F\x98\x80"}, "\xB0\xA1\x5C\r\na?\r\n"},
      {"control bytes escaped",
       std::nullopt,
       {"http://a/\r\nX-Injected: 1", "b\tc\x7F\x1B[2J"},
       "http://a/%0D%0AX-Injected: 1\r\nb%09c%7F%1B[2J\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("so.txt");
    if (c.before) test::WriteWholeFile(path, *c.before);
    OutputFile output(path);

    EXPECT_EQ(output.Append(c.lines), static_cast<std::int32_t>(c.lines.size()));

    EXPECT_EQ(output.Unsaved(), 0);
    EXPECT_EQ(ReadWholeFile(path), c.after);
  }
}

TEST(OutputFile, KeepsWhatItCannotWriteInOrderForTheNextCall) {
  TempDir dir;
  const std::string path = dir.File("out/so.txt");
  OutputFile output(path);

  EXPECT_EQ(output.Append({"a", "b"}), 0);
  EXPECT_EQ(output.Append({"c"}), 0);
  EXPECT_EQ(output.Unsaved(), 3);
  EXPECT_FALSE(std::filesystem::exists(dir.File("out")));

  std::filesystem::create_directory(dir.File("out"));
  EXPECT_EQ(output.Append({"d"}), 4);
  EXPECT_EQ(output.Unsaved(), 0);
  output.Flush();
  EXPECT_EQ(ReadWholeFile(path), "a\r\nb\r\nc\r\nd\r\n");

  for (const std::string& bad : {std::string(), std::string("a\0b", 3), dir.File("out")}) {
    OutputFile unusable(bad);
    EXPECT_EQ(unusable.Append({"x"}), 0);
    EXPECT_EQ(unusable.Unsaved(), 1);
  }
}

TEST(OutputFile, FlushWithNothingUnsavedDoesNotTouchTheFile) {
  TempDir dir;
  OutputFile output(dir.File("so.txt"));
  output.Flush();
  EXPECT_FALSE(std::filesystem::exists(dir.File("so.txt")));
}

// The number of write(2) calls this process has made so far.
std::optional<long long> WriteCalls() {
  std::ifstream io("/proc/self/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value) {
    if (name == "syscw:") return value;
  }
  return std::nullopt;
}

// Retrying a backlog that cannot be written costs one failed write per call,
// not one per unsaved line: the cost of a job stays linear in its links.
TEST(OutputFile, AnUnwritableOutputCostsOneWritePerCall) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::optional<long long> before = WriteCalls();
  if (!before) GTEST_SKIP() << "/proc/self/io has no write count";
  OutputFile output("/dev/full");
  constexpr int kCalls = 300;
  for (int i = 0; i < kCalls; ++i) output.Append({"http://a/" + std::to_string(i)});
  output.Flush();
  const long long writes = *WriteCalls() - *before;

  EXPECT_EQ(output.Unsaved(), kCalls);
  // One per call and one for the flush; the count is the whole process's, so
  // room is left for a stray write elsewhere (a sanitizer's). Retrying the
  // whole backlog each time would take kCalls * (kCalls + 1) / 2.
  EXPECT_LE(writes, 2 * kCalls);
  EXPECT_GE(writes, kCalls);
}

// Sets the largest file this process may write, SIGXFSZ ignored so that a
// write past it fails instead of ending the process; restored at the end.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit before_{};
  sighandler_t previous_;
};

// A disk that fills in the middle of a line: the piece written is taken back,
// and the line is written whole once there is room.
TEST(OutputFile, AFullDiskLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.File("so.txt");
  test::WriteWholeFile(path, "a\r\n");
  OutputFile output(path);
  {
    const FileSizeLimit limit(3 + 12);
    EXPECT_EQ(output.Append({"b", "http://bbs189012345.example.net/", "c"}), 1);
    EXPECT_EQ(ReadWholeFile(path), "a\r\nb\r\n");
    EXPECT_EQ(output.Append({"d"}), 0);
    EXPECT_EQ(output.Unsaved(), 3);
    EXPECT_EQ(ReadWholeFile(path), "a\r\nb\r\n");
  }
  output.Flush();
  EXPECT_EQ(output.Unsaved(), 0);
  EXPECT_EQ(ReadWholeFile(path), "a\r\nb\r\nhttp://bbs189012345.example.net/\r\nc\r\nd\r\n");
}

// Ends the process when a test step hangs instead of ending.
class HangGuard {
 public:
  HangGuard() { alarm(60); }
  ~HangGuard() { alarm(0); }
};

TEST(OutputFile, AFifoWithoutAReaderFailsAtOnce) {
  const HangGuard guard;
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  OutputFile output(fifo);

  EXPECT_EQ(output.Append({"a", std::string(100000, 'x')}), 0);
  EXPECT_EQ(output.Unsaved(), 2);
}

// A reader that goes away while lines are written (`-o /dev/stdout | head -1`):
// the write fails with EPIPE instead of ending the process or blocking, and
// every line not written is reported.
TEST(OutputFile, AReaderThatLeavesMakesTheRestUnsaved) {
  const HangGuard guard;
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
  // Keeps the read below from seeing an end before the output is opened.
  const int idle = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(idle, 0);
  std::vector<std::string> lines(100, std::string(2000, 'x'));  // more than a pipe holds
  OutputFile output(fifo);
  std::int32_t saved = -1;
  std::thread writer([&] { saved = output.Append(lines); });
  char line[2002];
  EXPECT_EQ(read(reader, line, sizeof line), static_cast<ssize_t>(sizeof line));
  close(reader);
  writer.join();
  close(idle);

  EXPECT_GE(saved, 1);
  EXPECT_LT(saved, 100);
  EXPECT_EQ(output.Unsaved(), 100 - saved);
}

}  // namespace
}  // namespace keldwick
