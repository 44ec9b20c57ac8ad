// A gzip-coded reply of about 1 MB that expands to 1 GiB: decoding stops at
// the 64 MiB cap, the reply counts as failed (empty body), and the peak
// memory of the process grows by far less than the expansion. Alone in its
// binary, so that the peak is measured from a low start.
#include <sys/resource.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "http/gzip.h"
#include "http/timed_request.h"
#include "loopback_server.h"

namespace keldwick {
namespace {

using test::LoopbackServer;
using test::OkReply;
using test::RawRequest;
using test::Reply;

constexpr std::size_t kExpandedBytes = std::size_t{1} << 30;

// The gzip stream of kExpandedBytes zero bytes.
std::string GzipOfZeros() {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 9, Z_RLE), Z_OK);
  const std::vector<unsigned char> zeros(std::size_t{1} << 20, 0);
  std::string out;
  unsigned char buffer[1 << 16];
  for (std::size_t fed = 0; fed < kExpandedBytes; fed += zeros.size()) {
    stream.next_in = const_cast<unsigned char*>(zeros.data());
    stream.avail_in = static_cast<uInt>(zeros.size());
    const int flush = fed + zeros.size() == kExpandedBytes ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = buffer;
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  EXPECT_EQ(stream.total_in, kExpandedBytes);
  deflateEnd(&stream);
  return out;
}

long PeakRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(GzipBomb, ExpansionPastTheCapFailsWithoutExhaustingMemory) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "shadow memory swamps the figure, and one worker shows no thread interplay";
#endif
  const std::string body = GzipOfZeros();
  ASSERT_LT(body.size(), std::size_t{2} << 20);
  LoopbackServer server(
      [&](const RawRequest&) { return Reply{OkReply(body, "Content-Encoding: gzip\r\n")}; });
  const long before = PeakRssKib();

  RequestOptions options;
  options.timeoutSeconds = 60;
  EXPECT_EQ(TimedRequest("http://" + server.HostAndPort() + "/", options), "");

  // The cap allows 64 MiB of decoded body and its growth; sanitizer
  // bookkeeping adds to that. A decoder without the cap would need 1 GiB.
  const long grownMib = (PeakRssKib() - before) / 1024;
  RecordProperty("peak_rss_growth_mib", static_cast<int>(grownMib));
  EXPECT_LT(grownMib, 400);
}

}  // namespace
}  // namespace keldwick
