// The pool of proxies that walks are spread over: a list in a setting's
// value, or a file with one proxy URL a line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace keldwick {

// The entry that goes without a proxy.
inline constexpr std::string_view kDirectEntry = "direct";

struct ProxyList {
  std::vector<std::string> entries;  // proxy URLs as given, kDirectEntry for none
  // Not empty: why the list cannot be used (an entry refused, the file not
  // read), naming where; a password never appears in it.
  std::string problem;
  bool unreadable = false;  // the problem is that the file could not be read
};

// Reads a file of entries: one a line, blank lines and lines whose first
// non-blank character is '#' skipped. Each entry is checked as a proxy URL
// (see ProxyUrlProblem); the first refused one is named by file and line.
ProxyList ReadProxyFile(const std::string& path);

// Reads the value of the setting: a list of entries separated by commas when
// it holds a comma, "://" or is kDirectEntry alone, else the name of a file
// (see ReadProxyFile), relative to `folder` unless it is absolute or `folder`
// is empty. An empty value is an empty list. `where` starts each problem.
ProxyList ProxyListOfValue(std::string_view value, const std::string& folder,
                           const std::string& where);

// How an entry is named where a password must not show: "proxy-3" for the
// third entry of the list.
std::string ProxyEntryName(std::size_t index);

}  // namespace keldwick
