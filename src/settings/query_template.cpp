#include "settings/query_template.h"

#include <optional>

#include "settings/ini_file.h"
#include "text/codepage.h"

namespace keldwick {

std::vector<Text> SplitQueryTemplates(std::string_view utf8, char separator) {
  std::vector<Text> templates;
  while (!utf8.empty()) {
    const std::size_t end = utf8.find(separator);
    const std::string_view piece = TrimIniBlanks(utf8.substr(0, end));
    utf8.remove_prefix(end == std::string_view::npos ? utf8.size() : end + 1);
    if (!piece.empty()) templates.push_back(Utf8ToGbk(piece));
  }
  if (templates.empty()) templates.emplace_back(kAddressPlaceholder);
  return templates;
}

Text ExpandQuery(const Text& queryTemplate, const Text& address) {
  // Stepping over double-byte characters: a GBK trail byte may be '{'.
  return ReplaceSubtext(queryTemplate, kAddressPlaceholder, address, std::nullopt, std::nullopt,
                        true);
}

}  // namespace keldwick
