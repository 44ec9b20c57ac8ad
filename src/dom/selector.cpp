#include "dom/selector.h"

#include <optional>
#include <vector>

namespace keldwick {
namespace {

constexpr std::string_view kXPathPrefix = "xpath:";
constexpr std::string_view kCssPrefix = "css:";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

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
  return "contains(concat(' ', normalize-space(" + attribute + "), ' '), " +
         XPathLiteral(" " + std::string(value) + " ") + ")";
}

// A recursive-descent reader of the CSS subset. Each Read... returns false
// after setting the error and its position.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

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
  std::size_t Position() const { return errorAt_ + 1; }

 private:
  bool AtEnd() const { return at_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[at_]; }

  bool Fail(std::string message) {
    error_ = std::move(message);
    errorAt_ = at_;
    return false;
  }

  bool SkipBlanks() {
    const std::size_t start = at_;
    while (!AtEnd() && IsBlank(text_[at_])) ++at_;
    return at_ > start;
  }

  bool ReadComplex(std::string& path) {
    std::string step;
    if (!ReadCompound(step)) return false;
    path = "descendant::" + step;
    while (true) {
      const bool blanks = SkipBlanks();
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
    const std::size_t start = at_;
    std::string type = "*";
    if (Peek() == '*') {
      ++at_;
    } else if (IsNameStart(Peek())) {
      type = Lower(ReadName());
    }
    std::string tests;
    while (!AtEnd()) {
      const char c = Peek();
      if (c != '.' && c != '#' && c != '[' && c != ':') break;
      std::string test;
      if (c == ':') {
        if (!ReadPseudo(test)) return false;
      } else if (!ReadSimpleTest(test)) {
        return false;
      }
      tests += "[" + test + "]";
    }
    if (at_ == start) {
      return Fail(AtEnd() ? "expected a selector at the end" : "expected a selector");
    }
    step = type + tests;
    return true;
  }

  // `.class`, `#id` or an attribute test, as an XPath predicate.
  bool ReadSimpleTest(std::string& test) {
    const char c = Peek();
    if (c == '.' || c == '#') {
      ++at_;
      if (!IsNameStart(Peek())) return Fail(c == '.' ? "expected a class name" : "expected an id");
      const std::string name = ReadName();
      test = c == '.' ? HasWord("@class", name) : "@id = " + XPathLiteral(name);
      return true;
    }
    if (c == '[') return ReadAttribute(test);
    return Fail("expected a selector");
  }

  bool ReadPseudo(std::string& test) {
    const std::size_t start = at_;
    ++at_;  // ':'
    const std::string name = IsNameStart(Peek()) ? Lower(ReadName()) : "";
    if (name != "not" || Peek() != '(') {
      at_ = start;
      return Fail("only :not(...) is supported");
    }
    ++at_;
    SkipBlanks();
    std::string inner;
    if (Peek() == '*') {
      ++at_;
      inner = "true()";
    } else if (IsNameStart(Peek())) {
      inner = "self::" + Lower(ReadName());
    } else if (Peek() == ':') {
      return Fail(":not() takes one simple selector: a type, .class, #id or [attr]");
    } else if (!ReadSimpleTest(inner)) {
      return false;
    }
    SkipBlanks();
    if (Peek() != ')') return Fail("expected \")\": :not() takes one simple selector");
    ++at_;
    test = "not(" + inner + ")";
    return true;
  }

  bool ReadAttribute(std::string& test) {
    ++at_;  // '['
    SkipBlanks();
    if (!IsNameStart(Peek())) return Fail("expected an attribute name");
    const std::string attribute = "@" + Lower(ReadName());
    SkipBlanks();
    if (Peek() == ']') {
      ++at_;
      test = attribute;
      return true;
    }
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
      if (!IsNameChar(Peek())) return Fail("expected a value: a name or a quoted string");
      while (!AtEnd() && IsNameChar(text_[at_])) value += text_[at_++];
      return true;
    }
    const std::size_t opening = at_;
    ++at_;
    while (true) {
      if (AtEnd()) {
        at_ = opening;
        return Fail("the quoted value has no closing quote");
      }
      const char c = text_[at_];
      if (c == quote) break;
      if (c == '\\') return Fail("escapes are not supported in a quoted value");
      if (c == '\n' || c == '\r' || c == '\f') return Fail("a line break in a quoted value");
      value += c;
      ++at_;
    }
    ++at_;
    return true;
  }

  std::string ReadName() {
    const std::size_t start = at_;
    while (!AtEnd() && IsNameChar(text_[at_])) ++at_;
    return std::string(text_.substr(start, at_ - start));
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string error_;
  std::size_t errorAt_ = 0;
};

}  // namespace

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
  if (selector.find('\0') != std::string_view::npos) {
    return {"", "a zero byte in the selector", selector.find('\0') + 1};
  }
  if (selector.starts_with(kXPathPrefix)) {
    std::string_view rest = selector.substr(kXPathPrefix.size());
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) return {"", "an empty XPath expression", kXPathPrefix.size() + 1};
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
  return {xpath, "", 0};
}

}  // namespace keldwick
