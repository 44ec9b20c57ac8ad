// Selectors as a user may write them, translated to XPath: no crash; a
// selector either fails with a position inside it or gives an expression
// that compiles and runs on a page; a translated CSS selector calls only the
// string functions of the translation, so nothing outside the page is read;
// and the input as a quoted value is matched exactly, whatever quotes it has.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dom/html_document.h"
#include "dom/selector.h"
#include "fuzz_support.h"

namespace keldwick::fuzz {
namespace {

// The names followed by "(" in `xpath` outside string literals are all
// among the functions the translation uses.
bool CallsOnlyKnownFunctions(std::string_view xpath) {
  static constexpr std::string_view kKnown[] = {"contains",    "concat",    "normalize-space",
                                                "starts-with", "substring", "string-length",
                                                "not",         "true",      "false"};
  char quote = 0;
  std::size_t nameStart = std::string_view::npos;
  for (std::size_t i = 0; i < xpath.size(); ++i) {
    const char c = xpath[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      nameStart = std::string_view::npos;
      continue;
    }
    const bool nameChar = (c >= 'a' && c <= 'z') || c == '-';
    if (nameChar && nameStart == std::string_view::npos) nameStart = i;
    if (!nameChar) {
      if (c == '(' && nameStart != std::string_view::npos) {
        const std::string_view name = xpath.substr(nameStart, i - nameStart);
        bool known = false;
        for (const std::string_view k : kKnown) known = known || k == name;
        if (!known) return false;
      }
      nameStart = std::string_view::npos;
    }
  }
  return true;
}

std::string HtmlEscaped(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '"') {
      out += "&quot;";
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

void CheckSelector(std::string_view selector) {
  static const HtmlDocument page(
      "<div id=\"a\" class=\"x y\"><p lang=\"en\">t</p><a href=\"/b.html\">b</a></div>", "UTF-8");
  const TranslatedSelector translated = TranslateSelector(selector);
  if (!translated.error.empty()) {
    FUZZ_CHECK(translated.xpath.empty());
    FUZZ_CHECK(translated.position >= 1 && translated.position <= selector.size() + 1);
    return;
  }
  FUZZ_CHECK(!translated.xpath.empty());
  const XPathQuery query(translated.xpath);
  const NodeList found = page.Select(query);
  if (selector.starts_with("xpath:")) return;  // the user's own expression: may fail
  FUZZ_CHECK(query.Valid());
  FUZZ_CHECK(found.error.empty());
  FUZZ_CHECK(CallsOnlyKnownFunctions(translated.xpath));
}

// The value, stored in an attribute, is found by its literal and nothing
// else is.
void CheckLiteral(std::string_view value) {
  if (value.find_first_of(std::string_view("\0\r\n\t\f", 5)) != std::string_view::npos) return;
  if (value.find_first_not_of(' ') == std::string_view::npos) return;  // blanks only
  const std::string markup = "<p data-v=\"" + HtmlEscaped(value) + "\">1</p><p data-v=\"" +
                             HtmlEscaped(std::string(value) + "x") + "\">2</p>";
  const HtmlDocument document(markup, "UTF-8");
  const NodeList all = document.Select(XPathQuery("//p"));
  // The parser may mend a value that is not UTF-8; compare with what it read.
  if (all.nodes.size() != 2 || document.Attribute(all.nodes[0], "data-v") != value) return;
  const NodeList found = document.Select(XPathQuery("//p[@data-v = " + XPathLiteral(value) + "]"));
  FUZZ_CHECK(found.error.empty());
  FUZZ_CHECK(found.nodes.size() == 1);
  FUZZ_CHECK(document.Text(found.nodes[0]) == "1");
}

}  // namespace
}  // namespace keldwick::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  keldwick::fuzz::CheckSelector(input);
  keldwick::fuzz::CheckLiteral(input);
  return 0;
}
