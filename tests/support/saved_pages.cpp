/*
 * Reads saved pages by path under KELDWICK_PAGES_DIR and turns an open failure, a read failure or
 * an empty file into an error text naming the path.
 */
#include "saved_pages.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace keldwick::test {

std::string SavedPagePath(std::string_view name) {
  return std::string(KELDWICK_PAGES_DIR) + "/" + std::string(name);
}

SavedPage ReadSavedPage(std::string_view name) {
  const std::string path = SavedPagePath(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, "cannot open the saved page " + path};
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Reaching the end of the file sets eofbit, not badbit, so only a real read error lands here.
  if (in.bad()) return {{}, "cannot read the saved page " + path};
  if (bytes.empty()) return {{}, "the saved page " + path + " is empty"};
  return {std::move(bytes), {}};
}

std::string SavedPageOrExit(std::string_view name) {
  SavedPage page = ReadSavedPage(name);
  if (!page.error.empty()) {
    std::fprintf(stderr, "%s\n", page.error.c_str());
    // Status 2 marks a page that could not be read.
    std::exit(2);
  }
  return std::move(page.bytes);
}

}  // namespace keldwick::test
