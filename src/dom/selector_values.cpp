/*
 * Checks and takes apart selector values. UrlAlternatives splits a value at "||" outside quotes
 * and reads each alternative as a whole "xpath:" expression or as a selector followed by
 * "@attribute", keeping each piece's 0-based offset in the value. Translate runs a selector
 * through TranslateSelector, compiles it with XPathQuery and evaluates it on an empty
 * HtmlDocument, so errors that only show at evaluation surface too. SelectorProblem, ResultProblem
 * and ResultUrlProblem build on these and return a translated message, or "" when the value is
 * usable; character positions in messages count 1-based from the start of the whole value.
 */
#include "dom/selector_values.h"

#include "dom/html_document.h"
#include "dom/selector.h"
#include "i18n/i18n.h"

namespace keldwick {
namespace {

constexpr std::string_view kAlternativeSeparator = "||";

// Space and tab only, narrower than the blanks of selector.cpp.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// ":" and "." pass too, so a prefixed name such as xml:lang is accepted.
bool IsAttributeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == ':' || c == '.';
}

// A piece of a value and where it starts in it (0-based).
struct Piece {
  std::string_view text;
  // 0-based in the whole value, not in the alternative.
  std::size_t offset = 0;
};

// Leading blanks move offset, so positions stay exact; trailing ones leave it as is.
Piece Trimmed(Piece piece) {
  while (!piece.text.empty() && IsBlank(piece.text.front())) {
    piece.text.remove_prefix(1);
    ++piece.offset;
  }
  while (!piece.text.empty() && IsBlank(piece.text.back())) piece.text.remove_suffix(1);
  return piece;
}

// Splits at "||" outside quotes.
std::vector<Piece> Alternatives(std::string_view value) {
  // E.g. "a @href || b @src" gives "a @href" at 0 and "b @src" at 11.
  std::vector<Piece> pieces;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (value.substr(i).starts_with(kAlternativeSeparator)) {
      pieces.push_back(Trimmed({value.substr(start, i - start), start}));
      start = i + kAlternativeSeparator.size();
      // Skips the second "|" of the separator.
      ++i;
    }
  }
  // The last piece is always added, so an empty value gives one empty alternative.
  pieces.push_back(Trimmed({value.substr(start), start}));
  return pieces;
}

// Takes one alternative apart: the selector inside the container (none: the
// container itself) and the attribute, or a whole XPath expression. Returns
// the problem with it, or "".
std::string ReadAlternative(Piece piece, UrlAlternative& out) {
  // The text is kept even when the alternative is rejected.
  out.text = std::string(piece.text);
  if (piece.text.empty()) {
    return Tr("empty alternative at character %1", {std::to_string(piece.offset + 1)});
  }
  if (piece.text.starts_with("xpath:")) {
    // The prefix stays in selector, where TranslateSelector expects it; attribute stays empty.
    out.selector = std::string(piece.text);
    out.selectorOffset = piece.offset;
    out.xpath = true;
    return "";
  }
  // The attribute is the name after the last "@" outside quotes.
  char quote = 0;
  // Quoted "@"s, as in [title='@home'], are skipped; of the rest the last one wins.
  std::size_t at = std::string_view::npos;
  for (std::size_t i = 0; i < piece.text.size(); ++i) {
    const char c = piece.text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '@') {
      at = i;
    }
  }
  if (at == std::string_view::npos) {
    return Tr("expected @ATTRIBUTE at the end of the alternative at character %1",
              {std::to_string(piece.offset + 1)});
  }
  const std::string_view name = piece.text.substr(at + 1);
  for (std::size_t i = 0; i <= name.size(); ++i) {
    // The pass at i == size fails only an empty name; otherwise the first bad character is named.
    // "a @h!" at offset 0: at = 2, i = 1, position 0 + 2 + 2 + 1 = 5, the "!".
    if (i == name.size() ? name.empty() : !IsAttributeChar(name[i])) {
      return Tr("expected an attribute name after \"@\" at character %1",
                {std::to_string(piece.offset + at + 2 + i)});
    }
  }
  out.attribute = std::string(name);
  // Lower-cased, as the CSS reader does with attribute names.
  for (char& c : out.attribute) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const Piece selector = Trimmed({piece.text.substr(0, at), piece.offset});
  out.selector = std::string(selector.text);
  out.selectorOffset = selector.offset;
  return "";
}

// The problem with a selector, or ""; `offset` places the position of a
// translation error in the whole value.
std::string Translate(std::string_view selector, std::size_t offset) {
  const TranslatedSelector translated = TranslateSelector(selector);
  if (!translated.error.empty()) {
    return Tr("bad selector at character %1: %2",
              {std::to_string(offset + translated.position), translated.error});
  }
  // A translation can still fail to compile, so both steps are checked.
  const XPathQuery query(translated.xpath);
  if (!query.Valid()) return Tr("does not compile: %1", {query.Error()});
  // Evaluating on an empty document reports errors that only appear when the query runs.
  const HtmlDocument empty("", "UTF-8");
  const NodeList tried = empty.Select(query);
  if (!tried.error.empty()) return tried.error;
  return "";
}

}  // namespace

bool IsSelectorValue(std::string_view value) {
  return value.starts_with("css:") || value.starts_with("xpath:");
}

std::string SelectorProblem(std::string_view selector) { return Translate(selector, 0); }

std::string ResultProblem(std::string_view selector) {
  std::string problem = SelectorProblem(selector);
  // Only an xpath: expression can give non-elements; the CSS reader builds every step on a type or
  // "*".
  if (!problem.empty() || !selector.starts_with("xpath:")) return problem;
  const std::string xpath = TranslateSelector(selector).xpath;
  const std::size_t step = NonElementStepAt(xpath);
  if (step == std::string::npos) return "";
  // selector.size() - xpath.size() is the prefix with the blanks after it, since xpath is the
  // selector's tail; adding the 0-based step and one gives the 1-based character.
  return Tr(
      "a result container is an element, and the step at character %1 gives attributes or text",
      {std::to_string(selector.size() - xpath.size() + step + 1)});
}

std::vector<UrlAlternative> UrlAlternatives(std::string_view value) {
  std::vector<UrlAlternative> alternatives;
  for (const Piece& piece : Alternatives(value)) {
    UrlAlternative& alternative = alternatives.emplace_back();
    // Each piece yields an entry, a rejected one with its problem set.
    alternative.problem = ReadAlternative(piece, alternative);
  }
  return alternatives;
}

std::string ResultUrlProblem(std::string_view value) {
  for (const UrlAlternative& alternative : UrlAlternatives(value)) {
    if (!alternative.problem.empty()) return alternative.problem;
    // An alternative on the container itself has no selector to translate.
    if (alternative.selector.empty()) continue;
    std::string problem = Translate(alternative.selector, alternative.selectorOffset);
    if (!problem.empty()) return problem;
  }
  return "";
}

}  // namespace keldwick
