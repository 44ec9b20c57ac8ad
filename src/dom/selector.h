// Selectors as users write them, in a CSS subset, translated to XPath 1.0
// that runs from a context node (the document, or a result container):
//
//   type  *  .class  #id  [attr]  [attr=v]  [attr~=v]  [attr^=v]  [attr$=v]
//   [attr*=v]  :not(simple)  A B (descendant)  A > B (child)  A, B
//
// Values are names or quoted strings. "xpath:" before a selector takes the
// rest as XPath 1.0 as it is; "css:" is allowed and changes nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keldwick {

// An XPath expression, or why the selector has none. A selector that does
// not parse is always an error, never a different query.
struct TranslatedSelector {
  std::string xpath;     // "" on error
  std::string error;     // "" on success
  std::size_t position;  // on error: the 1-based byte of the selector where it failed
  bool chain = false;    // a CSS selector's translation: see XPathQuery
};

// Translates `selector` (UTF-8) to XPath selecting its elements among the
// descendants of the context node.
TranslatedSelector TranslateSelector(std::string_view selector);

// Where an XPath 1.0 expression calls a function that is not one of XPath
// 1.0's own (document(), an extension, a prefixed name): the 0-based byte of
// its name, or npos. A query reads the page and nothing else.
std::size_t ForeignFunctionAt(std::string_view xpath);

// Where an XPath 1.0 expression may give nodes other than elements: the
// 0-based byte of a last step on the attribute or namespace axis, or of
// text(), comment() or processing-instruction(), in any of its union
// branches; npos when none does.
std::size_t NonElementStepAt(std::string_view xpath);

// Returns `value` as an XPath 1.0 string literal: in single or double quotes,
// or as concat() of both kinds when it holds both.
std::string XPathLiteral(std::string_view value);

}  // namespace keldwick
