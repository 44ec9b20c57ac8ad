/*
 * Splits a template setting into trimmed, GBK-fitted templates and substitutes an address into one
 * template.
 */
#include "settings/query_template.h"

#include <optional>

#include "settings/ini_file.h"
#include "text/codepage.h"

namespace keldwick {

std::vector<std::string> SplitQueryTemplates(std::string_view utf8, char separator) {
  std::vector<std::string> templates;
  while (!utf8.empty()) {
    const std::size_t end = utf8.find(separator);
    const std::string_view piece = TrimIniBlanks(utf8.substr(0, end));
    utf8.remove_prefix(end == std::string_view::npos ? utf8.size() : end + 1);
    // The trim comes before the emptiness test, so "a| |b" gives two templates.
    if (!piece.empty()) templates.push_back(FitToGbk(piece));
  }
  if (templates.empty()) templates.emplace_back(kAddressPlaceholder);
  return templates;
}

std::string ExpandQuery(std::string_view queryTemplate, std::string_view address) {
  // In UTF-8 no byte of a longer character is '{', so a byte-wise search
  // finds only whole placeholders.
  std::string out;
  for (;;) {
    const std::size_t at = queryTemplate.find(kAddressPlaceholder);
    out += queryTemplate.substr(0, at);
    // When nothing is found, substr(0, npos) has already appended the whole remaining tail.
    if (at == std::string_view::npos) return out;
    out += address;
    // The search goes on in the template, never in `out`, so an address that itself holds
    // "{address}" is not expanded again.
    queryTemplate.remove_prefix(at + kAddressPlaceholder.size());
  }
}

}  // namespace keldwick
