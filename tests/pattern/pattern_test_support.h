// Helpers shared by the pattern tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "collect/engine_definition.h"
#include "text/codepage.h"

namespace keldwick::test {

// The link patterns of the classic engines, from their definitions.
inline const char* const kBaiduLinkPattern = FindEngine(BuiltInEngines(), "baidu")->link.c_str();
inline const char* const kSogouLinkPattern = FindEngine(BuiltInEngines(), "sogou")->link.c_str();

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
