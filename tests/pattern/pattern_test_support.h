// Helpers shared by the pattern tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "saved_pages.h"
#include "settings/engine_definition.h"
#include "text/codepage.h"

namespace keldwick::test {

// The link patterns of the classic engines, from their definitions.
inline const char* const kBaiduLinkPattern = FindEngine(BuiltInEngines(), "baidu")->link.c_str();
inline const char* const kSogouLinkPattern = FindEngine(BuiltInEngines(), "sogou")->link.c_str();

// Expectations are written in UTF-8; the module works on GBK.
inline std::string Gbk(std::string_view utf8) { return Utf8ToGbk(utf8).Bytes(); }

// The bytes of a saved result page (stored as UTF-8); a page that cannot be
// read fails the test with its path.
inline std::string ReadPage(const std::string& name) {
  SavedPage page = ReadSavedPage(name);
  if (!page.error.empty()) ADD_FAILURE() << page.error;
  return std::move(page.bytes);
}

}  // namespace keldwick::test
