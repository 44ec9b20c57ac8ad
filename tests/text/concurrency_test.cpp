// Request workers use the handle table and the code-page conversion from
// several threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "text/codepage.h"
#include "text/files.h"
#include "text/memory_stream.h"
#include "text/text.h"

namespace keldwick {
namespace {

TEST(Concurrency, StreamsAndConversionsOnManyThreads) {
  const std::string utf8 = "下一页 http://a/ 中文";
  std::vector<std::thread> threads;
  // One counter per thread, written only by that thread and read after join, so plain ints
  // suffice.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const FileNumber f = OpenMemoryStream();
        // The suffix makes each payload unique: for t = 2 and i = 7 it is "2007".
        const Text mine = Utf8ToGbk(utf8).Bytes() + std::to_string(t * 1000 + i);
        WriteItems(f, {TextItem(mine), BytesItem(mine)});
        SeekToStart(f);
        Text text;
        Bytes bytes;
        const bool ok = ReadItems(f, {TextSlot(text), BytesSlot(bytes)});
        CloseFile(f);
        // rfind(utf8, 0) == 0 checks that the decoded text begins with the original UTF-8.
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
