// Helpers shared by the pattern tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "saved_pages.h"
#include "text/codepage.h"

namespace keldwick::test {

// The link patterns of the engine collectors.
constexpr const char* kBaiduLinkPattern = R"re(\}\)" href="(.*?)")re";
constexpr const char* kSogouLinkPattern = R"re(<a name="dttl" target="_blank" href="(.*?)")re";

// Expectations are written in UTF-8; the module works on GBK.
inline std::string Gbk(std::string_view utf8) { return Utf8ToGbk(utf8); }

// The bytes of a saved result page (stored as UTF-8); a page that cannot be
// read fails the test with its path.
inline std::string ReadPage(const std::string& name) {
  SavedPage page = ReadSavedPage(name);
  if (!page.error.empty()) ADD_FAILURE() << page.error;
  return std::move(page.bytes);
}

}  // namespace keldwick::test
