// The selector values of an engine definition as text: which `next` and
// `block` values are selectors, how a `result-url` value splits into its
// alternatives, and why a value cannot select, with the character where it
// fails. A definition is checked with these when it is read; the walk
// compiles the same values to read its pages.
//
// A `result-url` alternative is "@NAME" (an attribute of the container),
// "SELECTOR @NAME" (of the first element the selector finds inside the
// container) or "xpath:EXPRESSION" (the text of the first node it gives, from
// the container); alternatives are separated by "||".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace keldwick {

// Whether a `next` or `block` value is a selector ("css:..." or "xpath:...")
// rather than text or a regular expression.
bool IsSelectorValue(std::string_view value);

// Returns why `selector` cannot select elements ("bad selector at character
// N: ...", "does not compile: ...", a failure on an empty page), or "".
std::string SelectorProblem(std::string_view selector);

// SelectorProblem for `result`, which must give elements: an XPath whose
// last step gives attributes or text is refused too.
std::string ResultProblem(std::string_view selector);

// Returns why a `result-url` value cannot be read, with the character where
// it fails, or "".
std::string ResultUrlProblem(std::string_view value);

// One alternative of a `result-url` value taken apart.
struct UrlAlternative {
  std::string text;                // as the value gives it, blanks around it left out
  std::string selector;            // inside the container; "" for the container itself
  std::string attribute;           // lower-cased; "" for an XPath alternative
  bool xpath = false;              // `selector` is a whole "xpath:" expression
  std::size_t selectorOffset = 0;  // where `selector` starts in the value, from 0
  std::string problem;             // why the alternative cannot be taken apart; "" when it can
};

// The alternatives of a `result-url` value, in order; whether each selector
// compiles is ResultUrlProblem's to say.
std::vector<UrlAlternative> UrlAlternatives(std::string_view value);

}  // namespace keldwick
