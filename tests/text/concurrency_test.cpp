// Jobs and request workers use the handle table, the output file and the
// code-page conversion from several threads at once.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "text/codepage.h"
#include "text/files.h"
#include "text/memory_stream.h"
#include "text/text.h"

namespace keldwick {
namespace {

TEST(Concurrency, TwoAppendersNeverSplitOrLoseLines) {
  test::TempDir tmp;
  const std::string path = tmp.File("so.txt");
  constexpr int kLines = 2000;
  const auto lineOf = [](int writer, int i) {
    return "http://w" + std::to_string(writer) + "/" + std::string(i % 500, 'x') + "/" +
           std::to_string(i);
  };
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 2; ++writer) {
    writers.emplace_back([&, writer] {
      // Each job opens the file for every append, as the collection job does.
      for (int i = 0; i < kLines; ++i) {
        const FileNumber f = OpenFile(path, 6);
        SeekToEnd(f);
        WriteLine(f, {lineOf(writer, i)});
        CloseFile(f);
      }
    });
  }
  for (auto& t : writers) t.join();

  std::map<std::string, int> seen;
  for (const Text& line : SplitText(test::ReadWholeFile(path), Text("\r\n"))) ++seen[line];
  EXPECT_EQ(seen.size(), 2u * kLines);
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(seen[lineOf(writer, i)], 1) << lineOf(writer, i);
  }
}

TEST(Concurrency, StreamsAndConversionsOnManyThreads) {
  const std::string utf8 = "下一页 http://a/ 中文";
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const FileNumber f = OpenMemoryStream();
        const Text mine = Utf8ToGbk(utf8).Bytes() + std::to_string(t * 1000 + i);
        WriteItems(f, {TextItem(mine), BytesItem(mine)});
        SeekToStart(f);
        Text text;
        Bytes bytes;
        const bool ok = ReadItems(f, {TextSlot(text), BytesSlot(bytes)});
        CloseFile(f);
        if (!ok || text != mine || bytes != mine || GbkToUtf8(text).rfind(utf8, 0) != 0) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace keldwick
