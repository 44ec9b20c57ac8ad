// The request header lines over arbitrary URLs, caller lines, cookie texts
// and post data: no line carries a control byte or starts with a space (which
// would fold it into the line before), and the Referer, when ours, is the URL
// encoded like a request target.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "http/request_headers.h"
#include "text/text.h"

namespace keldwick::fuzz {
namespace {

bool IsControl(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c < 0x20 || c == 0x7F;
}

void CheckLines(const HeaderInputs& in) {
  const TextList lines = RequestHeaderLines(in);
  bool ownReferer = false;
  for (const Text& line : lines) {
    FUZZ_CHECK(!line.empty());
    FUZZ_CHECK(line[0] != ' ');
    for (const char ch : line) FUZZ_CHECK(!IsControl(ch));
    if (line.ends_with(ConcatText({"Referer: ", EncodeTarget(in.url)}))) ownReferer = true;
  }
  // The caller's text decides whether our Referer line is added; when it
  // lacks the name, ours is there (behind a last caller line that has no
  // CR LF of its own, as it always was).
  if (FindText(HeaderSafe(in.headerText), "Referer: ", 1, true) == -1) FUZZ_CHECK(ownReferer);
}

void CheckEncoding(std::string_view text) {
  const Text encoded = EncodeTarget(text);
  for (const char ch : encoded) {
    FUZZ_CHECK(!IsControl(ch) && ch != ' ' && static_cast<unsigned char>(ch) < 0x80);
  }
  const Text safe = HeaderSafe(text);
  FUZZ_CHECK(safe.size() == text.size());
  for (const char ch : safe) FUZZ_CHECK(!IsControl(ch));
}

}  // namespace
}  // namespace keldwick::fuzz

// Layout: one flag byte (bit 0: POST), then the URL, the header text, the
// cookie text and the post data, each ended by a zero byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keldwick::fuzz::FuzzInput in(data, size);
  const bool post = (in.Byte() & 1) != 0;
  keldwick::HeaderInputs inputs;
  inputs.url = in.Part();
  inputs.headerText = in.Part();
  inputs.cookieText = in.Part();
  inputs.postData = in.Part();
  inputs.post = post;
  keldwick::fuzz::CheckLines(inputs);
  keldwick::fuzz::CheckEncoding(inputs.url);
  keldwick::fuzz::CheckEncoding(inputs.headerText);
  return 0;
}
