// Cookie merging and URL decomposition over arbitrary header and URL texts:
// header lines split and join back, a value never runs past its ";", a
// header without cookie lines changes nothing, and the host, path and port
// of a URL are pieces of it that agree with one another.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "http/cookies.h"
#include "http/url.h"
#include "text/text.h"

namespace keldwick::fuzz {
namespace {

void CheckHeaderLines(std::string_view headerText) {
  const TextList lines = SplitHeaderLines(headerText);
  FUZZ_CHECK(!lines.empty());
  Text joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FUZZ_CHECK(lines[i].find("\r\n") == Text::npos);
    if (i > 0) joined += "\r\n";
    joined += lines[i];
  }
  FUZZ_CHECK(joined == headerText || joined + "\r\n" == headerText);
}

void CheckValue(std::string_view text, std::string_view name) {
  const Text value = ValueAfterName(text, name);
  FUZZ_CHECK(value.empty() || text.find(value) != std::string_view::npos);
  FUZZ_CHECK(FindText(value, ";", std::nullopt, false) == -1);
}

void CheckMerge(std::string_view cookieText, std::string_view headerText) {
  const Text merged = MergeSetCookies(cookieText, headerText);
  std::size_t bound = cookieText.size();
  bool anyCookieLine = false;
  for (const Text& line : SplitHeaderLines(headerText)) {
    if (!line.starts_with("Set-Cookie: ")) continue;
    anyCookieLine = true;
    // A merge adds at most "; ", the name, "=" and the value, each a piece
    // of the line.
    bound += 2 * line.size() + 3;
    const Text name = SetCookieName(line);
    FUZZ_CHECK(name.empty() || line.substr(12, name.size()) == name);
    CheckValue(line, name);
  }
  FUZZ_CHECK(merged.size() <= bound);
  if (!anyCookieLine) {
    const std::string_view expected =
        cookieText.starts_with(';') ? cookieText.substr(1) : cookieText;
    FUZZ_CHECK(merged == expected);
  }
}

void CheckUrl(std::string_view url) {
  const Text host = UrlHost(url);
  const Text hostAndPort = UrlHost(url, true);
  const Text path = UrlPath(url);
  const std::int32_t port = UrlPort(url);

  FUZZ_CHECK(hostAndPort.starts_with(host));
  FUZZ_CHECK(FindText(host, ":", std::nullopt, false) == -1);
  const Text lowerUrl = ToLowerCase(url);
  FUZZ_CHECK(hostAndPort.empty() || lowerUrl.find(hostAndPort) != Text::npos);
  FUZZ_CHECK(ToLowerCase(host) == host);

  FUZZ_CHECK(!path.empty() && path[0] == '/');
  FUZZ_CHECK(path == "/" || url.ends_with(path));

  const std::int32_t colon = FindText(hostAndPort, ":", std::nullopt, false);
  if (colon == -1) {
    FUZZ_CHECK(port == (UrlScheme(url) == "https" ? 443 : 80));
    FUZZ_CHECK(host == hostAndPort);
  } else {
    FUZZ_CHECK(host == LeftText(hostAndPort, colon - 1));
    const double number = TextToNumber(RightText(hostAndPort, TextLength(hostAndPort) - colon));
    if (number > -2e9 && number < 2e9) FUZZ_CHECK(port == static_cast<std::int32_t>(number));
  }
}

}  // namespace
}  // namespace keldwick::fuzz

// Layout: the cookie text, the header text and the URL, each ended by a zero
// byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keldwick::fuzz::FuzzInput in(data, size);
  const std::string_view cookieText = in.Part();
  const std::string_view headerText = in.Part();
  const std::string_view url = in.Part();
  keldwick::fuzz::CheckHeaderLines(headerText);
  keldwick::fuzz::CheckValue(headerText, cookieText);
  keldwick::fuzz::CheckMerge(cookieText, headerText);
  keldwick::fuzz::CheckUrl(url);
  keldwick::fuzz::CheckUrl(headerText);
  return 0;
}
