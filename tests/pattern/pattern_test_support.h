// Helpers shared by the pattern tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "text/codepage.h"

namespace keldwick::test {

// The link patterns of the engine collectors.
constexpr const char* kBaiduLinkPattern = R"re(\}\)" href="(.*?)")re";
constexpr const char* kSogouLinkPattern = R"re(<a name="dttl" target="_blank" href="(.*?)")re";

// Expectations are written in UTF-8; the module works on GBK.
inline std::string Gbk(std::string_view utf8) { return Utf8ToGbk(utf8); }

// The bytes of a saved result page (stored as UTF-8); empty when unreadable.
inline std::string ReadPage(const std::string& name) {
  std::ifstream in(std::string(KELDWICK_PAGES_DIR) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace keldwick::test
