/*
 * Translates user selectors into XPath 1.0. TranslateSelector first rejects bytes that are not XML
 * text in UTF-8. It then either passes an "xpath:" expression through once ForeignFunctionAt has
 * vetted its calls, or hands the rest to Reader. Reader's recursive descent builds one XPath step
 * per compound selector and joins comma-separated complex selectors with " | ". Reader keeps one
 * cursor and the first error with its position, which TranslateSelector shifts by the length of
 * any prefix. ScanXPathNames and WalkTopLevel are light lexers over XPath text: the first tells
 * names from operators and calls, the second visits what lies outside quotes and brackets, and
 * NonElementStepAt builds on the second.
 */
#include "dom/selector.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "i18n/i18n.h"

namespace keldwick {
namespace {

// Tested with starts_with on the whole selector, so with a blank before it the text goes to the
// CSS reader instead.
constexpr std::string_view kXPathPrefix = "xpath:";
constexpr std::string_view kCssPrefix = "css:";

// CSS's five blanks; the XPath scanners below use the same set.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Names of types, attributes, classes and ids. Types and attributes go into
// the XPath as names, which may not begin with "-" or hold other bytes; HTML
// writes them in ASCII letters.
bool IsNameStart(char c) {
  // As in CSS, "-" and any byte of 0x80 or more may start a class or id; ReadXPathName narrows
  // this for types and attributes.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// Stricter than IsNameStart: only ASCII letters and "_", which can start both an XPath name and an
// HTML type or attribute name.
bool IsXPathNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsXPathNameChar(char c) { return IsXPathNameStart(c) || (c >= '0' && c <= '9') || c == '-'; }

// The 0-based byte where `text` stops being UTF-8 text that XPath can hold
// (characters of XML, blanks included), or npos.
std::size_t BadCharacterAt(std::string_view text) {
  // Empty text, or text of ASCII printables and the five blanks, runs to the end and gives npos.
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      // Control bytes other than the five blanks, NUL included, are not XML characters; 0x7F is
      // one and passes.
      if (byte < 0x20 && !IsBlank(static_cast<char>(byte))) return at;
      ++at;
      continue;
    }
    // The lead byte sets the sequence length; 0x80 to 0xC1 (continuation bytes, and C0 or C1,
    // which only give overlong two-byte forms) get 0 and fail.
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    // Leads above 0xF4 would start code points past U+10FFFF; a sequence cut off by the end fails
    // at its lead byte.
    if (length == 0 || byte > 0xF4 || at + length > text.size()) return at;
    // Keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E.g. C3 A9:
    // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    std::uint32_t code = byte & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return at;
      code = (code << 6) | (next & 0x3F);
    }
    // Two-byte overlongs are already excluded by the 0xC2 floor; surrogates and U+FFFE, U+FFFF are
    // not XML characters.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF) {
      return at;
    }
    at += length;
  }
  return std::string_view::npos;
}

// ASCII only: no byte of a multi-byte UTF-8 character lies in A to Z, so such characters pass
// unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The word test of `.class` and `[attr~=v]`: `value` is one of the
// blank-separated words of the attribute, wherever it stands among them.
std::string HasWord(const std::string& attribute, std::string_view value) {
  // E.g. "@class" and "nav" give contains(concat(' ', normalize-space(@class), ' '), ' nav '); the
  // blanks padding both sides keep "navbar" from matching. `attribute` is pasted in as XPath, not
  // quoted.
  return "contains(concat(' ', normalize-space(" + attribute + "), ' '), " +
         XPathLiteral(" " + std::string(value) + " ") + ")";
}

// A recursive-descent reader of the CSS subset. Each Read... returns false
// after setting the error and its position.
class Reader {
 public:
  // Holds a view, so `text` must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // "a, b" gives "descendant::a | descendant::b". A trailing comma fails in ReadCompound with
  // "expected a selector at the end".
  bool ReadList(std::string& xpath) {
    SkipBlanks();
    while (true) {
      std::string path;
      if (!ReadComplex(path)) return false;
      if (!xpath.empty()) xpath += " | ";
      xpath += path;
      SkipBlanks();
      if (AtEnd()) return true;
      if (Peek() != ',') return Fail("expected \",\" or the end of the selector");
      ++at_;
      SkipBlanks();
    }
  }

  const std::string& Error() const { return error_; }
  // 1-based within the text given to the reader, so a caller adds the length of any prefix it
  // removed.
  std::size_t Position() const { return errorAt_ + 1; }

 private:
  bool AtEnd() const { return at_ >= text_.size(); }
  // Returning '\0' at the end lets callers test a character without checking AtEnd first; no test
  // below accepts '\0'.
  char Peek() const { return AtEnd() ? '\0' : text_[at_]; }

  // `message`: an English text of the catalogue, looked up here.
  bool Fail(const char* message) {
    // Each Read... returns false at once after this, so the first failure is the one reported.
    error_ = Tr(message);
    // The cursor at the failure; ReadPseudo and ReadValue move at_ back first so the error points
    // at where the construct began.
    errorAt_ = at_;
    return false;
  }

  bool SkipBlanks() {
    const std::size_t start = at_;
    while (!AtEnd() && IsBlank(text_[at_])) ++at_;
    // True when a blank was skipped; ReadComplex needs this to tell a descendant combinator from
    // no combinator.
    return at_ > start;
  }

  bool ReadComplex(std::string& path) {
    std::string step;
    if (!ReadCompound(step)) return false;
    // The first compound is searched among all descendants of the context node, not only its
    // children.
    path = "descendant::" + step;
    while (true) {
      const bool blanks = SkipBlanks();
      // Blanks around ">" are optional: "a>b" and "a > b" both give descendant::a/b.
      if (Peek() == '>') {
        ++at_;
        SkipBlanks();
        if (!ReadCompound(step)) return false;
        path += "/" + step;
      } else if (blanks && !AtEnd() && Peek() != ',') {
        if (!ReadCompound(step)) return false;
        path += "/descendant::" + step;
      } else {
        return true;
      }
    }
  }

  // A type or "*" and the tests after it, as one XPath step.
  bool ReadCompound(std::string& step) {
    // If nothing is consumed there was neither type nor test, as for an empty selector or a
    // dangling "a >".
    const std::size_t start = at_;
    // No type means any element: ".a" gives *[...].
    std::string type = "*";
    if (Peek() == '*') {
      ++at_;
    } else if (IsNameStart(Peek())) {
      if (!ReadXPathName(type)) return false;
    }
    std::string tests;
    while (!AtEnd()) {
      const char c = Peek();
      // Tests follow the type with no blank between; a blank ends the compound and is left for
      // ReadComplex.
      if (c != '.' && c != '#' && c != '[' && c != ':') break;
      std::string test;
      if (c == ':') {
        if (!ReadPseudo(test)) return false;
      } else if (!ReadSimpleTest(test)) {
        return false;
      }
      // Each test is its own predicate: ".a.b" gives two bracketed word tests in a row.
      tests += "[" + test + "]";
    }
    if (at_ == start) {
      return Fail(AtEnd() ? TrNoop("expected a selector at the end")
                          : TrNoop("expected a selector"));
    }
    step = type + tests;
    return true;
  }

  // `.class`, `#id` or an attribute test, as an XPath predicate.
  bool ReadSimpleTest(std::string& test) {
    const char c = Peek();
    if (c == '.' || c == '#') {
      ++at_;
      if (!IsNameStart(Peek()))
        return Fail(c == '.' ? TrNoop("expected a class name") : TrNoop("expected an id"));
      // Classes and ids keep their case and may hold non-ASCII bytes, unlike types and attributes.
      const std::string name = ReadName();
      // "#main" gives @id = 'main'.
      test = c == '.' ? HasWord("@class", name) : "@id = " + XPathLiteral(name);
      return true;
    }
    if (c == '[') return ReadAttribute(test);
    // Reached from ReadPseudo when "(" is followed by something no simple selector begins with.
    return Fail("expected a selector");
  }

  bool ReadPseudo(std::string& test) {
    const std::size_t start = at_;
    ++at_;  // ':'
    // Lower-cased, so ":NOT(" is read as ":not(".
    const std::string name = IsNameStart(Peek()) ? Lower(ReadName()) : "";
    if (name != "not" || Peek() != '(') {
      // Points the error at the ":" rather than past the name.
      at_ = start;
      return Fail("only :not(...) is supported");
    }
    ++at_;
    SkipBlanks();
    std::string inner;
    // ":not(*)" gives not(true()), which no element passes.
    if (Peek() == '*') {
      ++at_;
      inner = "true()";
    } else if (IsNameStart(Peek())) {
      std::string type;
      if (!ReadXPathName(type)) return false;
      // self:: tests the candidate's own type: "*:not(p)" gives *[not(self::p)].
      inner = "self::" + type;
    } else if (Peek() == ':') {
      return Fail(":not() takes one simple selector: a type, .class, #id or [attr]");
    } else if (!ReadSimpleTest(inner)) {
      return false;
    }
    SkipBlanks();
    // Only one simple selector fits, so ":not(.a.b)" fails here at the second ".".
    if (Peek() != ')') return Fail("expected \")\": :not() takes one simple selector");
    ++at_;
    test = "not(" + inner + ")";
    return true;
  }

  bool ReadAttribute(std::string& test) {
    ++at_;  // '['
    SkipBlanks();
    if (!IsNameStart(Peek())) return Fail("expected an attribute name");
    std::string name;
    if (!ReadXPathName(name)) return false;
    const std::string attribute = "@" + name;
    SkipBlanks();
    // "[href]" tests presence: the node set @href is true when it is not empty.
    if (Peek() == ']') {
      ++at_;
      test = attribute;
      return true;
    }
    // Plain "=" is consumed below; the other operators consume their first character here and "="
    // below.
    char op = '=';
    if (Peek() != '=') {
      op = Peek();
      if (op != '~' && op != '^' && op != '$' && op != '*') {
        return Fail("expected \"]\" or one of = ~= ^= $= *=");
      }
      ++at_;
      if (Peek() != '=') return Fail("expected \"=\"");
    }
    ++at_;
    SkipBlanks();
    std::string value;
    if (!ReadValue(value)) return false;
    SkipBlanks();
    if (Peek() != ']') return Fail("expected \"]\"");
    ++at_;
    const std::string literal = XPathLiteral(value);
    // An empty value or, for a word, one with blanks in it, matches nothing.
    switch (op) {
      case '=':
        test = attribute + " = " + literal;
        break;
      case '~':
        test = value.empty() || value.find_first_of(" \t\n\r\f") != std::string::npos
                   ? "false()"
                   : HasWord(attribute, value);
        break;
      case '^':
        test = value.empty() ? "false()" : "starts-with(" + attribute + ", " + literal + ")";
        break;
      // E.g. for [href$=".pdf"] and an href "a.pdf" of 5 characters, the tail starts at 5 - 4 + 1
      // = 2 and is ".pdf".
      case '$':
        // XPath 1.0 has no ends-with: compare the tail of the same length.
        test = value.empty() ? "false()"
                             : "substring(" + attribute + ", string-length(" + attribute +
                                   ") - string-length(" + literal + ") + 1) = " + literal;
        break;
      default:  // '*'
        test = value.empty() ? "false()" : "contains(" + attribute + ", " + literal + ")";
        break;
    }
    return true;
  }

  bool ReadValue(std::string& value) {
    const char quote = Peek();
    if (quote != '"' && quote != '\'') {
      // An unquoted value is a run of name characters, so [a=x y] stops at the blank and fails on
      // "y" with "expected ]".
      if (!IsNameChar(Peek())) return Fail("expected a value: a name or a quoted string");
      while (!AtEnd() && IsNameChar(text_[at_])) value += text_[at_++];
      return true;
    }
    const std::size_t opening = at_;
    ++at_;
    while (true) {
      if (AtEnd()) {
        // Points the error at the opening quote.
        at_ = opening;
        return Fail("the quoted value has no closing quote");
      }
      const char c = text_[at_];
      if (c == quote) break;
      // The error points at the backslash. With no escapes, a quoted value cannot hold its own
      // quote, so no value can hold both kinds.
      if (c == '\\') return Fail("escapes are not supported in a quoted value");
      // Spaces and tabs may stand in a quoted value; the other blanks may not.
      if (c == '\n' || c == '\r' || c == '\f') return Fail("a line break in a quoted value");
      value += c;
      ++at_;
    }
    ++at_;
    return true;
  }

  // A type or attribute name, lower-cased, as HTML's parser keeps them.
  bool ReadXPathName(std::string& name) {
    const std::size_t start = at_;
    // The error points at the start: a "-" or a non-ASCII byte cannot begin a type or attribute.
    if (!IsXPathNameStart(Peek())) return Fail("a type or attribute name begins with a letter");
    while (!AtEnd() && IsXPathNameChar(text_[at_])) ++at_;
    // The only name characters IsXPathNameChar lacks are bytes of 0x80 and up, so this catches a
    // non-ASCII letter inside the name, with the error at it.
    if (!AtEnd() && IsNameChar(text_[at_])) {
      return Fail("a type or attribute name holds only ASCII letters, digits, \"-\" and \"_\"");
    }
    name = Lower(text_.substr(start, at_ - start));
    return true;
  }

  // Callers have checked IsNameStart first, so the result is never empty.
  std::string ReadName() {
    const std::size_t start = at_;
    while (!AtEnd() && IsNameChar(text_[at_])) ++at_;
    return std::string(text_.substr(start, at_ - start));
  }

  std::string_view text_;
  // 0-based cursor; each Read... leaves it past what it consumed.
  std::size_t at_ = 0;
  std::string error_;
  // 0-based; Position adds one.
  std::size_t errorAt_ = 0;
};

// XPath 1.0's own functions; anything else a query calls reaches outside
// XPath 1.0, and some of what libraries add reads files.
constexpr std::string_view kXPathFunctions[] = {"last",
                                                "position",
                                                "count",
                                                "id",
                                                "local-name",
                                                "namespace-uri",
                                                "name",
                                                "string",
                                                "concat",
                                                "starts-with",
                                                "contains",
                                                "substring-before",
                                                "substring-after",
                                                "substring",
                                                "string-length",
                                                "normalize-space",
                                                "translate",
                                                "boolean",
                                                "not",
                                                "true",
                                                "false",
                                                "lang",
                                                "number",
                                                "sum",
                                                "floor",
                                                "ceiling",
                                                "round"};

// Node-type tests look like calls: ForeignFunctionAt lets them pass, and NonElementStepIn reports
// each but node().
constexpr std::string_view kNodeTypes[] = {"node", "text", "comment", "processing-instruction"};

bool IsXPathNameByte(char c) {
  // "." and bytes of 0x80 and up may continue an XPath name; ":" is handled by XPathNameEnd.
  return IsXPathNameChar(c) || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// The end of the XPath name (a QName, "prefix:*" included) that starts at
// `at`.
std::size_t XPathNameEnd(std::string_view text, std::size_t at) {
  while (at < text.size() && IsXPathNameByte(text[at])) ++at;
  // A single ":" joins a prefix, while "::" is an axis separator and ends the name; a ":" as the
  // last byte is left out.
  if (at + 1 < text.size() && text[at] == ':' && text[at + 1] != ':') {
    ++at;
    if (text[at] == '*') return at + 1;
    while (at < text.size() && IsXPathNameByte(text[at])) ++at;
  }
  return at;
}

std::size_t SkipXPathBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

// Calls `name(start, end, call)` for each name of an XPath expression that
// is a function name or node type (`call`: a "(" follows) or a name test,
// telling the operators and, or, div and mod apart as XPath's lexical rules
// do: a name is an operator only where an operator may stand. Stops when the
// callback returns false.
template <typename NameFunction>
void ScanXPathNames(std::string_view text, NameFunction name) {
  std::size_t at = 0;
  // An operand is expected at the start, so a leading "and" is a name.
  bool operatorMayFollow = false;
  while (at < text.size()) {
    const char c = text[at];
    if (IsBlank(c)) {
      ++at;
    } else if (c == '"' || c == '\'') {
      // An unclosed quote ends the scan, and no later names are reported.
      const std::size_t close = text.find(c, at + 1);
      if (close == std::string_view::npos) return;
      at = close + 1;
      operatorMayFollow = true;
    } else if ((c >= '0' && c <= '9') || c == '.') {
      while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || text[at] == '.')) ++at;
      // Numbers, and "." or ".." as abbreviated steps, leave an operand behind.
      operatorMayFollow = true;
    } else if (c == '$') {
      // Variable names are skipped and never reported.
      at = XPathNameEnd(text, at + 1);
      operatorMayFollow = true;
    } else if (c == ')' || c == ']') {
      ++at;
      operatorMayFollow = true;
    } else if (c == '*') {
      ++at;
      // After an operand "*" multiplies and an operand comes next; otherwise it is a name test and
      // an operator may follow.
      operatorMayFollow = !operatorMayFollow;  // a name test, or multiplication
    } else if (IsXPathNameStart(c) || static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t end = XPathNameEnd(text, at);
      const std::string_view word = text.substr(at, end - at);
      // In "a and b", "and" follows the operand "a" and so is the operator.
      if (operatorMayFollow && (word == "and" || word == "or" || word == "div" || word == "mod")) {
        operatorMayFollow = false;
      } else {
        const std::size_t next = SkipXPathBlanks(text, end);
        // Blanks may stand before the "(", as in "count (x)".
        const bool call = next < text.size() && text[next] == '(';
        // Axis names such as "child" in "child::p" are not reported, and an operand is still
        // expected after them.
        const bool axis = text.substr(next, 2) == "::";
        if (!axis && !name(at, end, call)) return;
        operatorMayFollow = !call && !axis;
      }
      at = end;
    } else {
      // "(", "[", ",", "@", "::" and the operators: a name after them is
      // never an operator.
      ++at;
      operatorMayFollow = false;
    }
  }
}

// Calls `visit(at)` for every character of text[from, to) that stands
// outside quotes and outside brackets, "(" and "[" included, and
// `open(at)` for each "(" or "[" at that level. A quote that does not close
// before `to` ends the walk.
template <typename Visit, typename Open>
void WalkTopLevel(std::string_view text, std::size_t from, std::size_t to, Visit visit, Open open) {
  // "(" and "[" share one depth counter.
  int depth = 0;
  for (std::size_t at = from; at < to; ++at) {
    const char c = text[at];
    if (c == '"' || c == '\'') {
      const std::size_t close = text.find(c, at + 1);
      if (close == std::string_view::npos || close >= to) return;
      // Lands on the closing quote; the loop's ++at steps past it.
      at = close;
    } else if (c == '(' || c == '[') {
      if (depth == 0) open(at);
      ++depth;
    } else if (c == ')' || c == ']') {
      --depth;
    } else if (depth == 0) {
      visit(at);
    }
  }
}

// The union branches of an expression at its top level: their start and end.
std::vector<std::pair<std::size_t, std::size_t>> UnionBranches(std::string_view text,
                                                               std::size_t from, std::size_t to) {
  // E.g. "a | b[x|y]" gives the branches "a " and " b[x|y]": the "|" inside the predicate is below
  // the top level.
  std::vector<std::pair<std::size_t, std::size_t>> branches;
  std::size_t start = from;
  WalkTopLevel(
      text, from, to,
      [&](std::size_t at) {
        if (text[at] != '|') return;
        branches.emplace_back(start, at);
        start = at + 1;
      },
      [](std::size_t) {});
  branches.emplace_back(start, to);
  return branches;
}

// NonElementStepAt over text[from, to).
std::size_t NonElementStepIn(std::string_view text, std::size_t from, std::size_t to) {
  for (auto [begin, end] : UnionBranches(text, from, to)) {
    // The last step: what follows the last "/" outside brackets, without
    // its predicates.
    std::size_t step = begin;
    std::size_t stepEnd = end;
    WalkTopLevel(
        text, begin, end,
        [&](std::size_t at) {
          if (text[at] != '/') return;
          step = at + 1;
          stepEnd = end;
        },
        [&](std::size_t at) {
          // A top-level "[" ends the step's test for the checks below; a later "/" starts a new
          // step and resets the end.
          if (text[at] == '[') stepEnd = at;
        });
    step = SkipXPathBlanks(text, step);
    // A blank branch, or one ending in "/", has no last step to check.
    if (step >= stepEnd) continue;
    // "(a | @b)" is checked branch by branch through the recursion.
    if (text[step] == '(') {
      // A parenthesised expression: its own last steps.
      const std::size_t close = text.rfind(')', stepEnd - 1);
      if (close != std::string_view::npos && close > step) {
        const std::size_t inner = NonElementStepIn(text, step + 1, close);
        if (inner != std::string_view::npos) return inner;
      }
      continue;
    }
    const std::string_view rest = text.substr(step, stepEnd - step);
    // "@x", or the attribute or namespace axis with optional blanks before "::"; a child named
    // "attributes" has no "::" after it and is not taken.
    if (rest.starts_with('@') || rest.starts_with("attribute") || rest.starts_with("namespace")) {
      const std::size_t axisEnd = SkipXPathBlanks(text, XPathNameEnd(text, step));
      if (rest.starts_with('@') || text.substr(axisEnd, 2) == "::") return step;
    }
    std::size_t test = step;
    // After an axis such as child:: or self:: the node test begins.
    if (const std::size_t colons = rest.find("::"); colons != std::string_view::npos) {
      test = SkipXPathBlanks(text, step + colons + 2);
    }
    const std::size_t testEnd = XPathNameEnd(text, test);
    const std::string_view type = text.substr(test, testEnd - test);
    const std::size_t open = SkipXPathBlanks(text, testEnd);
    // "//p/text()" gives the byte where "text" begins; node() is not reported.
    if (type != "node" && open < stepEnd && text[open] == '(' &&
        std::find(std::begin(kNodeTypes), std::end(kNodeTypes), type) != std::end(kNodeTypes)) {
      return step;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// Only names followed by "(" matter: XPath 1.0's functions and the node types pass, and any other
// name, a prefixed one included, stops the scan. "//a[document('x')]" gives 4.
std::size_t ForeignFunctionAt(std::string_view xpath) {
  std::size_t found = std::string_view::npos;
  ScanXPathNames(xpath, [&](std::size_t start, std::size_t end, bool call) {
    if (!call) return true;
    const std::string_view word = xpath.substr(start, end - start);
    if (std::find(std::begin(kXPathFunctions), std::end(kXPathFunctions), word) !=
            std::end(kXPathFunctions) ||
        std::find(std::begin(kNodeTypes), std::end(kNodeTypes), word) != std::end(kNodeTypes)) {
      return true;
    }
    found = start;
    return false;
  });
  return found;
}

std::size_t NonElementStepAt(std::string_view xpath) {
  return NonElementStepIn(xpath, 0, xpath.size());
}

// E.g. a'b"c gives concat('a', "'", 'b"c'); any value holding both kinds yields at least two
// arguments.
std::string XPathLiteral(std::string_view value) {
  if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
  if (value.find('"') == std::string_view::npos) return "\"" + std::string(value) + "\"";
  // Both kinds: single-quoted pieces, each single quote between them in
  // double quotes.
  std::string out = "concat(";
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t quote = value.find('\'', start);
    // When quote is npos, npos - start still reaches past the end, and substr takes the rest.
    const std::string_view piece = value.substr(start, quote - start);
    if (!piece.empty()) {
      out += (first ? "'" : ", '") + std::string(piece) + "'";
      first = false;
    }
    if (quote == std::string_view::npos) break;
    out += first ? "\"'\"" : ", \"'\"";
    first = false;
    start = quote + 1;
  }
  return out + ")";
}

TranslatedSelector TranslateSelector(std::string_view selector) {
  if (const std::size_t bad = BadCharacterAt(selector); bad != std::string_view::npos) {
    // `bad` is 0-based; positions are 1-based.
    return {"", std::string(Tr("a byte that is not a character of text")), bad + 1};
  }
  if (selector.starts_with(kXPathPrefix)) {
    std::string_view rest = selector.substr(kXPathPrefix.size());
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) {
      // The position just after "xpath:", where the expression should begin.
      return {"", std::string(Tr("an empty XPath expression")), kXPathPrefix.size() + 1};
    }
    // The prefix plus the blanks skipped after it, so that a 0-based byte in rest maps back into
    // the selector.
    const std::size_t offset = selector.size() - rest.size();
    if (const std::size_t call = ForeignFunctionAt(rest); call != std::string_view::npos) {
      const std::size_t end = XPathNameEnd(rest, call);
      return {"",
              Tr("%1() is not a function of XPath 1.0: a query reads the page and nothing else",
                 {rest.substr(call, end - call)}),
              offset + call + 1};
    }
    // Returned without its leading blanks, and with chain left false.
    return {std::string(rest), "", 0};
  }
  std::size_t offset = 0;
  if (selector.starts_with(kCssPrefix)) {
    offset = kCssPrefix.size();
    selector.remove_prefix(offset);
  }
  Reader reader(selector);
  std::string xpath;
  if (!reader.ReadList(xpath)) return {"", reader.Error(), offset + reader.Position()};
  // position is 0 on success in both branches.
  return {xpath, "", 0, true};
}

}  // namespace keldwick
