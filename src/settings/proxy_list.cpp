/*
 * Builds the proxy pool from a setting's value or from a file of entries. ProxyListOfValue decides
 * which form the value has: a file name goes through ReadProxyFile, while a comma list is split
 * here. Both paths check each entry with EntryProblem and stop at the first refused one, clearing
 * the entries so that no partial pool is returned. Every problem quotes its entry through Shown,
 * so neither a password nor a raw control byte reaches the message.
 */
#include "settings/proxy_list.h"

#include "http/proxy_url.h"
#include "i18n/i18n.h"
#include "settings/ini_file.h"
#include "text/text.h"
#include "text/whole_file.h"

namespace keldwick {
namespace {

// A list of proxies is a few hundred lines; a file this large is something else.
constexpr std::size_t kMostProxyFileBytes = 4 << 20;

// Why `entry` cannot be an entry of the pool, or "".
std::string EntryProblem(std::string_view entry) {
  // "direct" is accepted before the URL check, since it is not a URL.
  if (entry == kDirectEntry) return "";
  if (entry.empty()) return std::string(Tr("an empty entry"));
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
  if (!file.problem.empty()) {
    list.problem =
        Tr("cannot read the proxy list '%1': %2", {EscapeControlBytes(path, "\\x"), file.problem});
    list.unreadable = true;
    return list;
  }
  std::string_view rest = file.bytes;
  // A UTF-8 byte order mark is skipped so that it is not read as part of the first entry.
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  // `number` counts every line, blank and comment lines included, so a problem names the line as
  // an editor shows it.
  for (int number = 1; !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = TrimIniBlanks(rest.substr(0, end));
    // A last line without a newline gives npos, which consumes the rest and ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (const std::string why = EntryProblem(line); !why.empty()) {
      list.problem =
          Tr("%1:%2: proxy %3 is not used: %4",
             {EscapeControlBytes(path, "\\x"), std::to_string(number), Shown(line), why});
      // A refused entry spoils the whole list: the caller gets the problem and no entries.
      list.entries.clear();
      return list;
    }
    list.entries.emplace_back(line);
  }
  // A file holding only blanks and comments is a problem, but `unreadable` stays false, so no
  // scheme hint is added for it.
  if (list.entries.empty()) {
    list.problem = Tr("the proxy list '%1' holds no entry", {EscapeControlBytes(path, "\\x")});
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
    // `path` is not empty here because an empty value has already returned.
    if (path.front() != '/' && !folder.empty()) path = folder + "/" + path;
    list = ReadProxyFile(path);
    if (!list.problem.empty()) {
      // A lone proxy without its scheme reads as a file name.
      list.problem = where + list.problem;
      // The hint is added only when the file could not be read and the value itself passes as a
      // proxy URL.
      if (list.unreadable && ProxyUrlProblem(value).empty()) {
        list.problem += Tr(" (a single proxy in the value is written with its scheme, http://%1)",
                           {EscapeControlBytes(ProxyWithoutPassword(value), "\\x")});
      }
    }
    return list;
  }
  std::size_t number = 0;
  while (!value.empty()) {
    ++number;
    const std::size_t comma = value.find(',');
    // Each piece is trimmed, and only then checked. In "a,,b" entry 2 is empty and refused as "an
    // empty entry". In "a," the loop ends after "a", so a trailing comma adds no entry.
    const std::string_view entry = TrimIniBlanks(value.substr(0, comma));
    value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
    if (const std::string why = EntryProblem(entry); !why.empty()) {
      list.problem = where + Tr("entry %1 of proxies, %2, is not used: %3",
                                {std::to_string(number), Shown(entry), why});
      list.entries.clear();
      return list;
    }
    list.entries.emplace_back(entry);
  }
  return list;
}

// `index` is 0-based and the name is 1-based: index 0 gives "proxy-1".
std::string ProxyEntryName(std::size_t index) { return "proxy-" + std::to_string(index + 1); }

}  // namespace keldwick
