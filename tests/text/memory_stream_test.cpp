/*
 * Tests the in-memory stream. A text item is its bytes plus a zero byte; a bytes item is a
 * four-byte little-endian length followed by the bytes. Further cases cover how ReadItems fails
 * and where it leaves the position, how WriteBytes overwrites at the position, and how DeleteData
 * removes from the position.
 */
#include "text/memory_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace keldwick {
namespace {

using namespace std::string_literals;

// The whole content of a stream; leaves the position at the end.
Bytes Content(FileNumber f) {
  SeekToStart(f);
  return ReadBytes(f, static_cast<std::int32_t>(FileLength(f)));
}

class MemoryStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { f_ = OpenMemoryStream(); }
  void TearDown() override { CloseFile(f_); }
  // Zero is an invalid handle until SetUp opens a stream.
  FileNumber f_ = 0;
};

TEST_F(MemoryStreamTest, ItemsRoundTripByteForByte) {
  ASSERT_NE(f_, 0);
  EXPECT_EQ(FileLength(f_), 0);
  const Bytes body = "\x1F\x8B\0\x01"s;
  EXPECT_TRUE(WriteItems(f_, {TextItem("Pellwyn_OK"), BytesItem(body), TextItem("\xD6\xD0")}));
  // 11 bytes for "Pellwyn_OK" and its zero, 4 for the length 4 plus the 4 body bytes (one of them
  // zero), then 3 for the GBK pair and its zero: 22 bytes in all.
  EXPECT_EQ(Content(f_),
            "Pellwyn_OK\0"s
            "\x04\0\0\0"s
            "\x1F\x8B\0\x01"s
            "\xD6\xD0\0"s);

  SeekToStart(f_);
  Text marker = "old", text = "old";
  Bytes bytes = "old";
  EXPECT_TRUE(ReadItems(f_, {TextSlot(marker), BytesSlot(bytes), TextSlot(text)}));
  EXPECT_EQ(marker, "Pellwyn_OK");
  EXPECT_EQ(bytes, body);
  EXPECT_EQ(text, "\xD6\xD0");
  EXPECT_EQ(ReadBytes(f_, 1), "") << "position just after the last item";
}

TEST_F(MemoryStreamTest, EmptyItems) {
  // A default-made view (null data) is an empty value like any other.
  EXPECT_TRUE(WriteItems(f_, {TextItem(""), BytesItem(std::string_view{}), TextItem({})}));
  EXPECT_TRUE(WriteBytes(f_, {std::string_view{}}));
  // Six zero bytes: 1 ends the first empty text, 4 hold the length 0, 1 ends the last text; the
  // empty WriteBytes adds none.
  EXPECT_EQ(Content(f_), "\0\0\0\0\0\0"s);
  SeekToStart(f_);
  Text a = "x", c = "x";
  Bytes b = "x";
  EXPECT_TRUE(ReadItems(f_, {TextSlot(a), BytesSlot(b), TextSlot(c)}));
  EXPECT_EQ(a, "");
  EXPECT_EQ(b, "");
  EXPECT_EQ(c, "");
}

TEST_F(MemoryStreamTest, ReadItemsFailureRestoresPositionAndAssignsPartially) {
  // In every case the slots read before the failure keep their values, the failing slot becomes
  // empty, and later slots keep "untouched". A final text with no zero byte takes the rest of the
  // stream, but only when the rest is not empty.
  const struct {
    const char* name;
    Bytes content;
    bool ok;
    Text first;  // "untouched" when the first slot fails
    Bytes second;
    Text third;  // keeps "untouched" unless all three were read
  } cases[] = {
      {"text at the end of the stream", "", false, "", "untouched", "untouched"},
      {"bytes where a text was written, length too large", "Pellwyn\0abcdefgh\0"s, false, "Pellwyn",
       "", "untouched"},
      {"fewer than four bytes for the length", "a\0\x01\0"s, false, "a", "", "untouched"},
      {"length larger than the rest", "a\0\x05\0\0\0abcd"s, false, "a", "", "untouched"},
      {"last text without a zero byte is the rest", "a\0\x01\0\0\0zrest"s, true, "a", "z", "rest"},
      {"nothing left for the last text", "a\0\x01\0\0\0z"s, false, "a", "z", ""},
  };
  for (const auto& c : cases) {
    const FileNumber f = OpenMemoryStream();
    WriteBytes(f, {c.content});
    SeekToStart(f);
    Text first = "untouched", third = "untouched";
    Bytes second = "untouched";
    EXPECT_EQ(ReadItems(f, {TextSlot(first), BytesSlot(second), TextSlot(third)}), c.ok) << c.name;
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(second, c.second) << c.name;
    EXPECT_EQ(third, c.third) << c.name;
    if (!c.ok) {
      // Reading 1000 bytes returns the whole content only if the failed ReadItems put the position
      // back where it began.
      EXPECT_EQ(ReadBytes(f, 1000), c.content) << c.name << ": position back at the start";
    }
    CloseFile(f);
  }
}

TEST_F(MemoryStreamTest, ReadItemsFailureInTheMiddleReturnsToItsOwnStart) {
  WriteItems(f_, {TextItem("a"), TextItem("b")});
  SeekToStart(f_);
  Text a, b;
  EXPECT_TRUE(ReadItems(f_, {TextSlot(a)}));
  // The first slot reads "b", then the second slot fails and empties b; the position returns to 2,
  // where this call started, not to 0.
  EXPECT_FALSE(ReadItems(f_, {TextSlot(b), TextSlot(b)}));
  EXPECT_EQ(b, "");
  EXPECT_TRUE(ReadItems(f_, {TextSlot(b)}));
  EXPECT_EQ(b, "b");
}

TEST_F(MemoryStreamTest, BytesOverwriteAndExtendAtThePosition) {
  EXPECT_TRUE(WriteBytes(f_, {"abc", "", "def"}));
  EXPECT_TRUE(SeekToStart(f_));
  // Writing at 0 overwrites "ab" with "XY" instead of inserting; the position moves to 2, so the
  // next read gets "cd".
  EXPECT_TRUE(WriteBytes(f_, {"XY"}));
  EXPECT_EQ(ReadBytes(f_, 2), "cd");
  // At position 4, "1234" overwrites "ef" and then extends the stream by 2 bytes, giving length 8.
  EXPECT_TRUE(WriteBytes(f_, {"1234"}));
  EXPECT_EQ(FileLength(f_), 8);
  EXPECT_EQ(Content(f_), "XYcd1234");
  EXPECT_TRUE(SeekToStart(f_));
  EXPECT_EQ(ReadBytes(f_, 0), "");
  // A negative count reads nothing, like 0.
  EXPECT_EQ(ReadBytes(f_, -1), "");
  EXPECT_EQ(ReadBytes(f_, 6), "XYcd12");
  EXPECT_EQ(ReadBytes(f_, 6), "34") << "fewer at the end";
  EXPECT_EQ(ReadBytes(f_, 6), "") << "empty at the end";
}

TEST(DeleteData, RemovesFromThePosition) {
  const struct {
    const char* name;
    std::int32_t position;
    std::int32_t n;
    Bytes after;  // content after DeleteData, then "Z" written at the position
  } cases[] = {
      {"whole stream from 0", 0, 6, "Z"},
      {"more than the stream from 0", 0, 100, "Z"},
      {"n 0 changes nothing", 2, 0, "abZdef"},
      {"negative n changes nothing", 2, -4, "abZdef"},
      {"middle: rest moves down, position to the new end", 2, 2, "abefZ"},
      {"up to the end: position stays", 2, 4, "abZ"},
      {"past the end: position stays", 2, 50, "abZ"},
      {"at the end: nothing to remove", 6, 3, "abcdefZ"},
  };
  for (const auto& c : cases) {
    const FileNumber f = OpenMemoryStream();
    WriteBytes(f, {"abcdef"});
    SeekToStart(f);
    // Reading `position` bytes places the position there; the "Z" written afterwards shows where
    // DeleteData left it.
    ReadBytes(f, c.position);
    EXPECT_TRUE(DeleteData(f, c.n)) << c.name;
    WriteBytes(f, {"Z"});
    EXPECT_EQ(Content(f), c.after) << c.name;
    CloseFile(f);
  }
}

TEST_F(MemoryStreamTest, EmptiedStreamTakesNewContentFromZero) {
  WriteItems(f_, {TextItem("Pellwyn"), TextItem("GET")});
  SeekToStart(f_);
  // Deleting the full length from position 0 empties the stream, so the next item starts at byte
  // 0.
  EXPECT_TRUE(DeleteData(f_, static_cast<std::int32_t>(FileLength(f_))));
  EXPECT_EQ(FileLength(f_), 0);
  EXPECT_TRUE(WriteItems(f_, {TextItem("ok")}));
  EXPECT_EQ(Content(f_), "ok\0"s);
}

}  // namespace
}  // namespace keldwick
