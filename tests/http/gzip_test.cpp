#include "http/gzip.h"

#include <gtest/gtest.h>

#include "gzip_support.h"

namespace keldwick {
namespace {

using test::Gzip;
using test::Noise;

TEST(Gzip, DecodesWholeStreams) {
  const std::string cases[] = {
      "", "hello",
      Noise(100'000),                       // many input windows
      std::string(1'000'000, 'x') + "end",  // many output pieces from one window
  };
  for (const std::string& plain : cases) {
    SCOPED_TRACE(plain.size());
    EXPECT_EQ(InflateGzipBody(Gzip(plain)), plain);
  }
}

TEST(Gzip, NotGzipGivesEmpty) {
  EXPECT_EQ(InflateGzipBody(""), "");
  EXPECT_EQ(InflateGzipBody("<html>gzip</html>"), "");
  // Raw zlib framing is not gzip.
  std::string zlibFramed(64, '\0');
  uLongf size = zlibFramed.size();
  compress(reinterpret_cast<Bytef*>(zlibFramed.data()), &size,
           reinterpret_cast<const Bytef*>("abc"), 3);
  zlibFramed.resize(size);
  EXPECT_EQ(InflateGzipBody(zlibFramed), "");
}

TEST(Gzip, CutOrDamagedStreamsKeepWhatWasDecoded) {
  const std::string plain = Noise(200'000);
  const std::string packed = Gzip(plain);

  const Bytes half = InflateGzipBody(std::string_view(packed).substr(0, packed.size() / 2));
  EXPECT_GT(half.size(), 0u);
  EXPECT_LT(half.size(), plain.size());
  EXPECT_EQ(half, plain.substr(0, half.size()));

  // A wrong CRC is only found behind the data.
  std::string badCrc = packed;
  badCrc[badCrc.size() - 8] = static_cast<char>(badCrc[badCrc.size() - 8] ^ 0x55);
  EXPECT_EQ(InflateGzipBody(badCrc), plain);
  EXPECT_EQ(InflateGzipBody(std::string_view(packed).substr(0, 10)), "");
}

TEST(Gzip, StopsAfterTheFirstMember) {
  EXPECT_EQ(InflateGzipBody(Gzip("ab") + Gzip("cd")), "ab");
  EXPECT_EQ(InflateGzipBody(Gzip("ab") + "trailing"), "ab");
}

TEST(Gzip, DecodedSizeIsCapped) {
  const std::string mib(std::size_t{1} << 20, 'z');
  const std::size_t mibs = kMaxBodyBytes / mib.size();
  EXPECT_EQ(InflateGzipBody(Gzip(mib, mibs)).size(), kMaxBodyBytes);
  // One byte more and the reply counts as failed.
  EXPECT_EQ(InflateGzipBody(Gzip(mib, mibs, "!")), "");
}

}  // namespace
}  // namespace keldwick
