#include "dom/html_document.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>

#include "i18n/i18n.h"

namespace keldwick {
namespace {

void Silent(void*, const char*, ...) {}

// The parser's global tables are set up once; walks parse on several
// threads at once. What the library would print of its own accord (an
// unknown function in a query) is this thread's to silence: errors come back
// as values.
void InitParserOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  thread_local const bool silenced = [] {
    xmlSetGenericErrorFunc(nullptr, Silent);
    return true;
  }();
  static_cast<void>(silenced);
}

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
         c == '-' || c == '_' || c == '.';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// Where the start tag that begins at `at` (on its "<" and name) ends, just
// past its ">"; npos when the page ends first. A quote counts only where it
// opens an attribute's value, as the parser reads it.
std::size_t EndOfStartTag(std::string_view page, std::size_t at) {
  std::size_t i = at;
  while (i < page.size() && page[i] != '>') {
    if (page[i] != '=') {
      ++i;
      continue;
    }
    ++i;
    while (i < page.size() && IsBlank(page[i])) ++i;
    if (i < page.size() && (page[i] == '"' || page[i] == '\'')) {
      const std::size_t close = page.find(page[i], i + 1);
      if (close == std::string_view::npos) return close;
      i = close + 1;
    }
  }
  return i < page.size() ? i + 1 : std::string_view::npos;
}

// The page with the bodies of its script and style elements left out, their
// tags kept. No selector reads those bodies, and on today's result pages they
// are about two thirds of the bytes, which the parser would otherwise take
// character by character. Tags are found as the parser finds them: text,
// comments and quoted attribute values are passed over, and a body ends at
// the first "</" and the element's name, in any letter case. Only for
// encodings in which "<", ">", "=" and quotes are always those characters.
std::string WithoutScriptBodies(std::string_view page) {
  std::string out;
  out.reserve(page.size());
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < page.size()) {
    const void* found = std::memchr(page.data() + i, '<', page.size() - i);
    if (found == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(found) - page.data());
    if (page.substr(i, 4) == "<!--") {
      const std::size_t end = page.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    std::size_t nameEnd = i + 1;
    while (nameEnd < page.size() && IsNameByte(page[nameEnd])) ++nameEnd;
    if (nameEnd == i + 1 || !std::isalpha(static_cast<unsigned char>(page[i + 1]))) {
      ++i;
      continue;
    }
    const std::string_view name = page.substr(i + 1, nameEnd - i - 1);
    const std::size_t bodyStart = EndOfStartTag(page, nameEnd);
    if (bodyStart == std::string_view::npos) break;
    i = bodyStart;
    if (!SameLetters(name, "script") && !SameLetters(name, "style")) continue;
    std::size_t end = bodyStart;
    while ((end = page.find("</", end)) != std::string_view::npos &&
           !SameLetters(page.substr(end + 2, name.size()), name)) {
      end += 2;
    }
    if (end == std::string_view::npos) break;  // the rest is its body, as the parser takes it
    out.append(page, copied, bodyStart - copied);
    copied = end;
    i = end;
  }
  out.append(page, copied);
  return out;
}

// Whether "<", ">", "=" and the quotes are single bytes that never stand
// inside another character: not so for UTF-16 or UTF-32.
bool AsciiCompatible(std::string_view encoding) {
  return !SameLetters(encoding.substr(0, 5), "utf-1") &&
         !SameLetters(encoding.substr(0, 5), "utf-3") && !SameLetters(encoding.substr(0, 3), "ucs");
}

struct DocFree {
  void operator()(xmlDoc* p) const { xmlFreeDoc(p); }
};
struct ContextFree {
  void operator()(xmlXPathContext* p) const { xmlXPathFreeContext(p); }
};
struct CompFree {
  void operator()(xmlXPathCompExpr* p) const { xmlXPathFreeCompExpr(p); }
};
struct ObjectFree {
  void operator()(xmlXPathObject* p) const { xmlXPathFreeObject(p); }
};
struct XmlFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};

// What went wrong in a query, in our words: the library gives only a code
// to a handler of its own.
const char* XPathErrorText(int code) {
  switch (code - XML_XPATH_EXPRESSION_OK) {
    case XPATH_NUMBER_ERROR:
      return TrNoop("bad number");
    case XPATH_UNFINISHED_LITERAL_ERROR:
      return TrNoop("unfinished string");
    case XPATH_START_LITERAL_ERROR:
      return TrNoop("expected a string");
    case XPATH_VARIABLE_REF_ERROR:
    case XPATH_UNDEF_VARIABLE_ERROR:
    case XPATH_FORBID_VARIABLE_ERROR:
      return TrNoop("variables are not available");
    case XPATH_INVALID_PREDICATE_ERROR:
      return TrNoop("bad predicate");
    case XPATH_EXPR_ERROR:
      return TrNoop("bad expression");
    case XPATH_UNCLOSED_ERROR:
      return TrNoop("missing closing bracket");
    case XPATH_UNKNOWN_FUNC_ERROR:
      return TrNoop("unknown function");
    case XPATH_INVALID_OPERAND:
      return TrNoop("bad operand");
    case XPATH_INVALID_TYPE:
      return TrNoop("wrong type");
    case XPATH_INVALID_ARITY:
      return TrNoop("wrong number of arguments");
    case XPATH_MEMORY_ERROR:
      return TrNoop("out of memory");
    case XPATH_UNDEF_PREFIX_ERROR:
      return TrNoop("unknown namespace prefix");
    case XPATH_ENCODING_ERROR:
      return TrNoop("not UTF-8");
    case XPATH_INVALID_CHAR_ERROR:
      return TrNoop("bad character");
    case XPATH_OP_LIMIT_EXCEEDED:
    case XPATH_RECURSION_LIMIT_EXCEEDED:
    case XPATH_STACK_ERROR:
      return TrNoop("too complex");
    default:
      return TrNoop("bad query");
  }
}

// Where a query's first error goes instead of standard error.
struct ErrorSink {
  std::string message;
  bool compiling = false;  // the offset counts only while compiling
};

void KeepError(void* userData, xmlError* error) {
  auto* sink = static_cast<ErrorSink*>(userData);
  if (!sink->message.empty() || error == nullptr) return;
  sink->message = Tr(XPathErrorText(error->code));
  if (sink->compiling && error->int1 >= 0) {
    sink->message += " at character " + std::to_string(error->int1 + 1);
  }
}

std::unique_ptr<xmlXPathContext, ContextFree> QuietContext(xmlDoc* doc, ErrorSink* errors) {
  std::unique_ptr<xmlXPathContext, ContextFree> context(xmlXPathNewContext(doc));
  if (context) {
    context->error = KeepError;
    context->userData = errors;
  }
  return context;
}

std::string CollapseBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (const char c : text) {
    if (IsBlank(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace

struct XPathQuery::Impl {
  std::string expression;
  std::string error;
  std::unique_ptr<xmlXPathCompExpr, CompFree> compiled;
};

XPathQuery::XPathQuery(std::string_view expression) : impl_(std::make_unique<Impl>()) {
  InitParserOnce();
  impl_->expression = expression;
  if (impl_->expression.find('\0') != std::string::npos) {
    impl_->error = Tr("a zero byte in the expression");
    return;
  }
  ErrorSink sink;
  sink.compiling = true;
  const auto context = QuietContext(nullptr, &sink);
  if (!context) {
    impl_->error = Tr("out of memory");
    return;
  }
  impl_->compiled.reset(xmlXPathCtxtCompile(
      context.get(), reinterpret_cast<const xmlChar*>(impl_->expression.c_str())));
  if (!impl_->compiled)
    impl_->error = sink.message.empty() ? std::string(Tr("bad query")) : sink.message;
}

XPathQuery::~XPathQuery() = default;
XPathQuery::XPathQuery(XPathQuery&&) noexcept = default;
XPathQuery& XPathQuery::operator=(XPathQuery&&) noexcept = default;

bool XPathQuery::Valid() const { return impl_ && impl_->compiled; }
const std::string& XPathQuery::Error() const { return impl_->error; }
const std::string& XPathQuery::Expression() const { return impl_->expression; }

struct HtmlDocument::Impl {
  std::unique_ptr<xmlDoc, DocFree> doc;
  ErrorSink errors;  // of the query being run
  std::unique_ptr<xmlXPathContext, ContextFree> context;
};

HtmlDocument::HtmlDocument(std::string_view bytes, std::string_view encoding)
    : impl_(std::make_unique<Impl>()) {
  InitParserOnce();
  // No network, no DTD of any kind, and the encoding we were given rather
  // than the one the page claims; errors are the page's, not ours to print.
  constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NODEFDTD |
                           HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_COMPACT |
                           HTML_PARSE_IGNORE_ENC;
  const std::string encodingName(encoding);
  const std::string light =
      AsciiCompatible(encoding) ? WithoutScriptBodies(bytes) : std::string(bytes);
  if (!light.empty()) {
    const int size = light.size() > INT_MAX ? INT_MAX : static_cast<int>(light.size());
    impl_->doc.reset(htmlReadMemory(light.data(), size, nullptr, encodingName.c_str(), kOptions));
  }
  if (!impl_->doc) impl_->doc.reset(htmlNewDocNoDtD(nullptr, nullptr));
  if (impl_->doc) impl_->context = QuietContext(impl_->doc.get(), &impl_->errors);
}

HtmlDocument::~HtmlDocument() = default;
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;

NodeList HtmlDocument::Select(const XPathQuery& query, DomNode context) const {
  NodeList list;
  if (!query.Valid()) {
    list.error = query.Error();
    return list;
  }
  xmlXPathContext* xpath = impl_->context.get();
  if (xpath == nullptr) {
    list.error = Tr("out of memory");
    return list;
  }
  impl_->errors.message.clear();
  xpath->node = context.IsDocument() ? reinterpret_cast<xmlNode*>(impl_->doc.get())
                                     : static_cast<xmlNode*>(context.node_);
  xpath->contextSize = -1;
  xpath->proximityPosition = -1;
  const std::unique_ptr<xmlXPathObject, ObjectFree> result(
      xmlXPathCompiledEval(query.impl_->compiled.get(), xpath));
  if (!result) {
    list.error =
        impl_->errors.message.empty() ? std::string(Tr("the query failed")) : impl_->errors.message;
    return list;
  }
  if (result->type != XPATH_NODESET) {
    list.error = Tr("the query gives a value, not elements");
    return list;
  }
  const xmlNodeSet* set = result->nodesetval;
  if (set == nullptr) return list;
  list.nodes.reserve(static_cast<std::size_t>(set->nodeNr));
  for (int i = 0; i < set->nodeNr; ++i) {
    xmlNode* node = set->nodeTab[i];
    // A namespace node is a copy that dies with the result; a page has none
    // worth taking.
    if (node == nullptr || node->type == XML_NAMESPACE_DECL) continue;
    list.nodes.push_back(DomNode(node));
  }
  return list;
}

std::string HtmlDocument::Attribute(DomNode node, std::string_view name) const {
  const auto* element = static_cast<const xmlNode*>(node.node_);
  if (element == nullptr || element->type != XML_ELEMENT_NODE) return {};
  for (const xmlAttr* attribute = element->properties; attribute != nullptr;
       attribute = attribute->next) {
    const auto* attributeName = reinterpret_cast<const char*>(attribute->name);
    if (std::strlen(attributeName) != name.size() ||
        std::memcmp(attributeName, name.data(), name.size()) != 0) {
      continue;
    }
    const xmlNode* child = attribute->children;
    if (child == nullptr) return {};
    if (child->next == nullptr && child->type == XML_TEXT_NODE && child->content != nullptr) {
      return reinterpret_cast<const char*>(child->content);
    }
    const std::unique_ptr<xmlChar, XmlFree> value(
        xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attribute)));
    return value ? reinterpret_cast<const char*>(value.get()) : "";
  }
  return {};
}

std::string HtmlDocument::Text(DomNode node) const {
  const xmlNode* target = node.IsDocument() ? reinterpret_cast<const xmlNode*>(impl_->doc.get())
                                            : static_cast<const xmlNode*>(node.node_);
  if (target == nullptr) return {};
  const std::unique_ptr<xmlChar, XmlFree> content(xmlNodeGetContent(target));
  return content ? CollapseBlanks(reinterpret_cast<const char*>(content.get())) : "";
}

}  // namespace keldwick
