#include "settings/proxy_list.h"

#include <optional>

#include "http/proxy_url.h"
#include "settings/ini_file.h"
#include "text/text.h"
#include "text/whole_file.h"

namespace keldwick {
namespace {

// A list of proxies is a few hundred lines; a file this large is something else.
constexpr std::size_t kMostProxyFileBytes = 4 << 20;

// Why `entry` cannot be an entry of the pool, or nothing.
std::optional<std::string> EntryProblem(std::string_view entry) {
  if (entry == kDirectEntry) return std::nullopt;
  if (entry.empty()) return "an empty entry";
  return ProxyUrlProblem(entry);
}

// The entry quoted for a problem: without its password, control bytes shown.
std::string Shown(std::string_view entry) {
  return "\"" + EscapeControlBytes(ProxyWithoutPassword(entry), "\\x") + "\"";
}

}  // namespace

ProxyList ReadProxyFile(const std::string& path) {
  ProxyList list;
  const FileBytes file = ReadRegularFile(path, kMostProxyFileBytes);
  if (!file.status.Ok()) {
    list.problem = "cannot read the proxy list '" + EscapeControlBytes(path, "\\x") +
                   "': " + DescribeFileStatus(file.status);
    return list;
  }
  std::string_view rest = file.bytes;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  for (int number = 1; !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = TrimIniBlanks(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (const std::optional<std::string> why = EntryProblem(line)) {
      list.problem = EscapeControlBytes(path, "\\x") + ":" + std::to_string(number) + ": proxy " +
                     Shown(line) + " is not used: " + *why;
      list.entries.clear();
      return list;
    }
    list.entries.emplace_back(line);
  }
  if (list.entries.empty()) {
    list.problem = "the proxy list '" + EscapeControlBytes(path, "\\x") + "' holds no entry";
  }
  return list;
}

ProxyList ProxyListOfValue(std::string_view value, const std::string& folder,
                           const std::string& where) {
  ProxyList list;
  if (value.empty()) return list;
  const bool inValue = value.find(',') != std::string_view::npos ||
                       value.find("://") != std::string_view::npos || value == kDirectEntry;
  if (!inValue) {
    std::string path(value);
    if (path.front() != '/' && !folder.empty()) path = folder + "/" + path;
    list = ReadProxyFile(path);
    if (!list.problem.empty()) {
      // A lone proxy without its scheme reads as a file name.
      const bool unread = list.problem.starts_with("cannot read");
      list.problem = where + list.problem;
      if (unread && !ProxyUrlProblem(value)) {
        list.problem += " (a single proxy in the value is written with its scheme, http://" +
                        EscapeControlBytes(ProxyWithoutPassword(value), "\\x") + ")";
      }
    }
    return list;
  }
  std::size_t number = 0;
  while (!value.empty()) {
    ++number;
    const std::size_t comma = value.find(',');
    const std::string_view entry = TrimIniBlanks(value.substr(0, comma));
    value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
    if (const std::optional<std::string> why = EntryProblem(entry)) {
      list.problem = where + "entry " + std::to_string(number) + " of proxies, " + Shown(entry) +
                     ", is not used: " + *why;
      list.entries.clear();
      return list;
    }
    list.entries.emplace_back(entry);
  }
  return list;
}

std::string ProxyEntryName(std::size_t index) { return "proxy-" + std::to_string(index + 1); }

}  // namespace keldwick
