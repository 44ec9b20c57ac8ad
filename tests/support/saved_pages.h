// The saved result pages in tests/fixtures/pages (stored as UTF-8; see the
// README there), for tests and benchmarks. A page that cannot be read is an
// error naming its path, never an empty page.
#pragma once

#include <string>
#include <string_view>

namespace keldwick::test {

struct SavedPage {
  std::string bytes;
  std::string error;  // empty when the page was read
};

// Returns the path of the saved page `name` (e.g. "baidu-1.html").
std::string SavedPagePath(std::string_view name);
// Reads the saved page `name`; an unreadable or empty file is an error.
SavedPage ReadSavedPage(std::string_view name);
// Returns the saved page `name`, or prints the error and ends the process
// with status 2: for benchmarks and tools, which have no test to fail.
std::string SavedPageOrExit(std::string_view name);

}  // namespace keldwick::test
