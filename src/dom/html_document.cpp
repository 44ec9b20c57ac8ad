#include "dom/html_document.h"

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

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

// Where the start tag that begins at `at` (just past its "<" and name) ends,
// just past its ">"; npos when the page ends first. A quote counts only where
// it opens an attribute's value, as the parser reads it. `attributes` counts
// the names that follow a blank: the attributes, as the parser will take
// them.
std::size_t EndOfStartTag(std::string_view page, std::size_t at, std::size_t& attributes) {
  std::size_t i = at;
  bool afterBlank = true;
  while (i < page.size() && page[i] != '>') {
    if (page[i] != '=') {
      const bool blank = IsBlank(page[i]);
      if (afterBlank && !blank && page[i] != '/') ++attributes;
      afterBlank = blank;
      ++i;
      continue;
    }
    ++i;
    afterBlank = false;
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
// `mostAttributes` is the most attributes one start tag has.
std::string WithoutScriptBodies(std::string_view page, std::size_t& mostAttributes) {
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
    std::size_t attributes = 0;
    const std::size_t bodyStart = EndOfStartTag(page, nameEnd, attributes);
    mostAttributes = std::max(mostAttributes, attributes);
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

// Frees an object of the library with the function the library gives for it.
template <auto Free>
struct Freeing {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using DocFree = Freeing<xmlFreeDoc>;
using ContextFree = Freeing<xmlXPathFreeContext>;
using CompFree = Freeing<xmlXPathFreeCompExpr>;
using ObjectFree = Freeing<xmlXPathFreeObject>;
// xmlFree is a variable the library sets, not a function.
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

// Queries under a budget. The library's XPath evaluation calls nothing of
// ours while it runs, but looks at its context's operation limit at every
// step; a watcher thread lowers that limit once the page's time is out or
// the job is told to stop, which ends the query at its next step.
struct WatchedPage {
  xmlXPathContext* context = nullptr;
  const PageBudget* budget = nullptr;
  std::chrono::steady_clock::time_point stopFrom;  // a stop counts from here on
  std::atomic<PageWorkStop> ended{PageWorkStop::kNone};
};

// The limit a query runs under until the watcher lowers it: none to speak
// of, but not 0, which the library takes for no limit and then never looks.
constexpr unsigned long kUnlimitedOps = ULONG_MAX / 2;

void EndQueries(WatchedPage& page, PageWorkStop why) {
  page.ended.store(why);
  std::atomic_ref<unsigned long>(page.context->opLimit).store(1);
}

class QueryWatch {
 public:
  // Never destroyed: its thread may still wait when the program ends.
  static QueryWatch& Instance() {
    static QueryWatch* const watch = new QueryWatch;
    return *watch;
  }

  void Add(WatchedPage* page) {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    pages_.push_back(page);
    if (pages_.size() == 1) wake_.notify_one();
  }

  // Once it returns, the watcher no longer looks at `page`.
  void Remove(WatchedPage* page) {
    std::lock_guard lock(mutex_);
    pages_.erase(std::find(pages_.begin(), pages_.end(), page));
  }

 private:
  static constexpr auto kInterval = std::chrono::milliseconds(10);

  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      if (pages_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto now = std::chrono::steady_clock::now();
      for (WatchedPage* page : pages_) {
        if (page->ended.load() != PageWorkStop::kNone) continue;
        if (now >= page->budget->deadline) {
          EndQueries(*page, PageWorkStop::kTimeBudget);
        } else if (now >= page->stopFrom && page->budget->stop && page->budget->stop()) {
          EndQueries(*page, PageWorkStop::kStopped);
        }
      }
      wake_.wait_for(lock, kInterval);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<WatchedPage*> pages_;
  std::thread thread_;
};

// The parser's own limits are lifted (its depth limit of 256 would end the
// page silently); these bounds take their place. The parser calls these
// for every element and comment, and they end it when the page is over a
// bound or its budget.
struct ParseWatch {
  const PageBudget* budget = nullptr;
  std::chrono::steady_clock::time_point stopFrom;
  startElementSAXFunc startElement = nullptr;
  commentSAXFunc comment = nullptr;
  endDocumentSAXFunc endDocument = nullptr;
  std::size_t nodes = 0;
  bool reachedEnd = false;
  PageWorkStop stop = PageWorkStop::kNone;
};

// How many nodes the parser makes between two looks at the clock.
constexpr std::size_t kNodesBetweenLooks = 256;

// `attributes`: the element's, as name and value pairs ending in null.
bool MayGoOn(htmlParserCtxtPtr parser, bool element, const xmlChar** attributes = nullptr) {
  auto& watch = *static_cast<ParseWatch*>(parser->_private);
  if (watch.stop != PageWorkStop::kNone) return false;
  PageWorkStop why = PageWorkStop::kNone;
  const std::size_t before = watch.nodes;
  ++watch.nodes;
  for (const xmlChar** at = attributes; at != nullptr && *at != nullptr; at += 2) ++watch.nodes;
  if (watch.nodes > kMaxDocumentNodes) {
    why = PageWorkStop::kTooLarge;
  } else if (element && parser->nameNr >= kMaxDocumentDepth) {
    why = PageWorkStop::kTooDeep;
  } else if (watch.budget != nullptr &&
             watch.nodes / kNodesBetweenLooks != before / kNodesBetweenLooks) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= watch.budget->deadline) {
      why = PageWorkStop::kTimeBudget;
    } else if (now >= watch.stopFrom && watch.budget->stop && watch.budget->stop()) {
      why = PageWorkStop::kStopped;
    }
  }
  if (why == PageWorkStop::kNone) return true;
  watch.stop = why;
  xmlStopParser(parser);
  return false;
}

void WatchedStartElement(void* context, const xmlChar* name, const xmlChar** attributes) {
  auto* parser = static_cast<htmlParserCtxtPtr>(context);
  if (MayGoOn(parser, true, attributes)) {
    static_cast<ParseWatch*>(parser->_private)->startElement(context, name, attributes);
  }
}

void WatchedComment(void* context, const xmlChar* value) {
  auto* parser = static_cast<htmlParserCtxtPtr>(context);
  if (MayGoOn(parser, false)) static_cast<ParseWatch*>(parser->_private)->comment(context, value);
}

void WatchedEndDocument(void* context) {
  auto* parser = static_cast<htmlParserCtxtPtr>(context);
  auto& watch = *static_cast<ParseWatch*>(parser->_private);
  watch.reachedEnd = true;
  if (watch.endDocument != nullptr) watch.endDocument(context);
}

using ParserFree = Freeing<htmlFreeParserCtxt>;

// Parses `page` under the bounds and `budget`; the document, or null.
xmlDoc* ParseBounded(std::string_view page, const std::string& encoding, const PageBudget* budget,
                     std::chrono::steady_clock::time_point began, PageWorkStop& stop) {
  // No network, no DTD of any kind, and the encoding we were given rather
  // than the one the page claims; errors are the page's, not ours to print.
  constexpr int kOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NODEFDTD |
                           HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_COMPACT |
                           HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;
  const std::unique_ptr<htmlParserCtxt, ParserFree> parser(htmlNewParserCtxt());
  if (!parser || parser->sax == nullptr) return nullptr;
  ParseWatch watch;
  watch.budget = budget;
  watch.stopFrom = began + kPageStopGrace;
  watch.startElement = parser->sax->startElement;
  watch.comment = parser->sax->comment;
  watch.endDocument = parser->sax->endDocument;
  parser->_private = &watch;
  if (watch.startElement != nullptr) parser->sax->startElement = WatchedStartElement;
  if (watch.comment != nullptr) parser->sax->comment = WatchedComment;
  parser->sax->endDocument = WatchedEndDocument;
  const int size = page.size() > INT_MAX ? INT_MAX : static_cast<int>(page.size());
  xmlDoc* doc =
      htmlCtxtReadMemory(parser.get(), page.data(), size, nullptr, encoding.c_str(), kOptions);
  stop = watch.stop != PageWorkStop::kNone ? watch.stop
         : watch.reachedEnd                ? PageWorkStop::kNone
                                           : PageWorkStop::kCutShort;
  return doc;
}

// The page with each zero byte as U+FFFD, as HTML reads it, rather than an
// end of the page: in UTF-8 its bytes, in any other encoding a character
// reference, which reads the same in text and attribute values.
void ReplaceZeroBytes(std::string& page, bool utf8) {
  if (page.find('\0') == std::string::npos) return;
  const std::string_view replacement = utf8 ? "\xEF\xBF\xBD" : "&#xFFFD;";
  std::string out;
  out.reserve(page.size() + 16);
  for (const char c : page) {
    if (c == '\0') {
      out += replacement;
    } else {
      out += c;
    }
  }
  page = std::move(out);
}

bool OutOfBudget(PageWorkStop stop) {
  return stop == PageWorkStop::kTimeBudget || stop == PageWorkStop::kStopped;
}

// The error of a query on a document that stopped.
std::string StopError(PageWorkStop stop) {
  switch (stop) {
    case PageWorkStop::kTimeBudget:
      return std::string(Tr("the page's time ran out"));
    case PageWorkStop::kStopped:
      return std::string(Tr("stopped"));
    case PageWorkStop::kTooLarge:
      return std::string(Tr("the page is larger than a document may be"));
    case PageWorkStop::kTooDeep:
      return std::string(Tr("the page nests deeper than a document may"));
    case PageWorkStop::kCutShort:
    case PageWorkStop::kNone:
      break;
  }
  return std::string(Tr("the page was not read to its end"));
}

bool IsDescendantStep(std::string_view step) { return step.starts_with("descendant"); }

// The top-level pieces of `text` split at `separator` ('|' or '/'), outside
// brackets, parentheses and quotes; empty when a piece would be empty.
std::vector<std::string> TopLevelPieces(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    const char c = at < text.size() ? text[at] : separator;
    if (at < text.size() && (c == '"' || c == '\'')) {
      const std::size_t close = text.find(c, at + 1);
      if (close == std::string_view::npos) return {};
      at = close;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      --depth;
    } else if (c == separator && depth == 0) {
      std::string_view piece = text.substr(start, at - start);
      while (!piece.empty() && IsBlank(piece.front())) piece.remove_prefix(1);
      while (!piece.empty() && IsBlank(piece.back())) piece.remove_suffix(1);
      if (piece.empty()) return {};
      pieces.emplace_back(piece);
      start = at + 1;
    }
  }
  return pieces;
}

}  // namespace

struct XPathQuery::Impl {
  std::string expression;
  std::string error;
  std::unique_ptr<xmlXPathCompExpr, CompFree> compiled;
  // A chain's union branches, each a list of steps; or, for any other
  // expression with several union branches, each branch whole.
  std::vector<std::vector<std::unique_ptr<xmlXPathCompExpr, CompFree>>> branches;
  std::vector<bool> descendant;  // of a chain's steps, in the order of the branches
  bool chain = false;
};

namespace {

std::unique_ptr<xmlXPathCompExpr, CompFree> CompileQuiet(const std::string& expression,
                                                         ErrorSink& sink) {
  const auto context = QuietContext(nullptr, &sink);
  if (!context) return nullptr;
  return std::unique_ptr<xmlXPathCompExpr, CompFree>(
      xmlXPathCtxtCompile(context.get(), reinterpret_cast<const xmlChar*>(expression.c_str())));
}

}  // namespace

XPathQuery::XPathQuery(std::string_view expression, bool chain) : impl_(std::make_unique<Impl>()) {
  InitParserOnce();
  impl_->expression = expression;
  if (impl_->expression.find('\0') != std::string::npos) {
    impl_->error = Tr("a zero byte in the expression");
    return;
  }
  ErrorSink sink;
  sink.compiling = true;
  impl_->compiled = CompileQuiet(impl_->expression, sink);
  if (!impl_->compiled) {
    impl_->error = sink.message.empty() ? std::string(Tr("bad query")) : sink.message;
    return;
  }
  // Each union branch on its own, so that a query waits for no merge of
  // large node sets, during which the library looks at no limit; a chain
  // also a step at a time. Pieces that do not compile alone leave the
  // expression whole.
  const std::vector<std::string> branches = TopLevelPieces(impl_->expression, '|');
  if (branches.size() < 2 && !chain) return;
  std::vector<std::vector<std::unique_ptr<xmlXPathCompExpr, CompFree>>> compiled;
  std::vector<bool> descendant;
  for (const std::string& branch : branches) {
    std::vector<std::string> steps{branch};
    if (chain) steps = TopLevelPieces(branch, '/');
    if (steps.empty()) return;
    compiled.emplace_back();
    for (const std::string& step : steps) {
      ErrorSink quiet;
      compiled.back().push_back(CompileQuiet(step, quiet));
      if (!compiled.back().back()) return;
      descendant.push_back(IsDescendantStep(step));
    }
  }
  impl_->branches = std::move(compiled);
  impl_->descendant = std::move(descendant);
  impl_->chain = chain;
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
  const PageBudget* budget = nullptr;
  std::chrono::steady_clock::time_point began;
  PageWorkStop stop = PageWorkStop::kNone;
  WatchedPage watched;
  bool watching = false;

  ~Impl() {
    if (watching) QueryWatch::Instance().Remove(&watched);
  }

  // Whether queries may go on: false once the budget is out, looked at on
  // this thread between queries.
  // A document that holds part of its page (a bound cut it) is still
  // queried: what it holds is reported, and the page named as not read.
  bool MayQuery() {
    if (!OutOfBudget(stop) && watching) {
      // The watcher looks at the clock and the stop test for a watched page.
      if (const PageWorkStop ended = watched.ended.load(); ended != PageWorkStop::kNone) {
        stop = ended;
      }
    }
    return !OutOfBudget(stop);
  }

  // Evaluates `compiled` from `node`; false with `error` set when it fails.
  bool Evaluate(xmlXPathCompExpr* compiled, xmlNode* node, std::vector<xmlNode*>& out,
                std::string& error) {
    xmlXPathContext* xpath = context.get();
    errors.message.clear();
    xpath->node = node;
    xpath->contextSize = -1;
    xpath->proximityPosition = -1;
    if (watching) {
      xpath->opCount = 0;
      std::atomic_ref<unsigned long>(xpath->opLimit).store(kUnlimitedOps);
    }
    // After the limit is set: a watcher that ended the page before it is
    // seen here.
    if (!MayQuery()) {
      error = StopError(stop);
      return false;
    }
    const std::unique_ptr<xmlXPathObject, ObjectFree> result(xmlXPathCompiledEval(compiled, xpath));
    if (!MayQuery()) {
      error = StopError(stop);
      return false;
    }
    if (!result) {
      error = errors.message.empty() ? std::string(Tr("the query failed")) : errors.message;
      return false;
    }
    if (result->type != XPATH_NODESET) {
      error = Tr("the query gives a value, not elements");
      return false;
    }
    const xmlNodeSet* set = result->nodesetval;
    if (set == nullptr) return true;
    for (int i = 0; i < set->nodeNr; ++i) {
      xmlNode* found = set->nodeTab[i];
      // A namespace node is a copy that dies with the result; a page has
      // none worth taking.
      if (found == nullptr || found->type == XML_NAMESPACE_DECL) continue;
      out.push_back(found);
    }
    return true;
  }

  // Sorts `nodes` in document order and drops repeats.
  static void InDocumentOrder(std::vector<xmlNode*>& nodes) {
    std::unordered_set<xmlNode*> seen;
    std::erase_if(nodes, [&](xmlNode* node) { return !seen.insert(node).second; });
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](xmlNode* a, xmlNode* b) { return xmlXPathCmpNodes(a, b) == 1; });
  }

  // An element's place in document order, as xmlXPathOrderDocElems left it.
  static std::ptrdiff_t Order(const xmlNode* element) {
    return -reinterpret_cast<std::ptrdiff_t>(element->content);
  }

  // Drops each element that has an ancestor among `nodes` (elements in
  // document order): a descendant step from it finds nothing that one from
  // that ancestor does not. An element lies inside the last one kept when
  // its place is not past the place of that one's last element.
  static void Outermost(std::vector<xmlNode*>& nodes) {
    if (nodes.size() < 2) return;
    std::ptrdiff_t end = 0;
    std::erase_if(nodes, [&](xmlNode* node) {
      if (node->type != XML_ELEMENT_NODE) return false;
      if (Order(node) <= end) return true;
      xmlNode* last = node;
      while (xmlNode* child = xmlLastElementChild(last)) last = child;
      end = Order(last);
      return false;
    });
  }

  bool Run(const XPathQuery::Impl& query, xmlNode* start, std::vector<xmlNode*>& out,
           std::string& error) {
    if (query.branches.empty()) return Evaluate(query.compiled.get(), start, out, error);
    std::size_t stepIndex = 0;
    for (const auto& steps : query.branches) {
      std::vector<xmlNode*> from{start};
      for (const auto& step : steps) {
        const bool descendant = query.descendant[stepIndex++];
        if (descendant) Outermost(from);
        std::vector<xmlNode*> found;
        for (xmlNode* node : from) {
          if (!Evaluate(step.get(), node, found, error)) return false;
        }
        // From disjoint subtrees in order, a descendant step's nodes come in
        // order already.
        if (!descendant && from.size() > 1) InDocumentOrder(found);
        from = std::move(found);
      }
      out.insert(out.end(), from.begin(), from.end());
    }
    InDocumentOrder(out);
    return true;
  }
};

HtmlDocument::HtmlDocument(std::string_view bytes, std::string_view encoding,
                           const PageBudget* budget)
    : impl_(std::make_unique<Impl>()) {
  InitParserOnce();
  impl_->budget = budget;
  impl_->began = std::chrono::steady_clock::now();
  const std::string encodingName(encoding);
  std::size_t mostAttributes = 0;
  std::string light;
  if (bytes.size() > kMaxDocumentBytes) {
    impl_->stop = PageWorkStop::kTooLarge;
  } else if (AsciiCompatible(encoding)) {
    light = WithoutScriptBodies(bytes, mostAttributes);
    ReplaceZeroBytes(light, SameLetters(encoding, "utf-8") || SameLetters(encoding, "utf8"));
  } else {
    light = bytes;
  }
  // The parser checks each attribute against those before it.
  if (mostAttributes > kMaxElementAttributes) impl_->stop = PageWorkStop::kTooLarge;
  if (impl_->stop == PageWorkStop::kNone && !light.empty()) {
    impl_->doc.reset(ParseBounded(light, encodingName, budget, impl_->began, impl_->stop));
  }
  if (!impl_->doc) impl_->doc.reset(htmlNewDocNoDtD(nullptr, nullptr));
  if (!impl_->doc) return;
  // Elements numbered in document order, so that ordering them takes no walk
  // of the tree.
  xmlXPathOrderDocElems(impl_->doc.get());
  impl_->context = QuietContext(impl_->doc.get(), &impl_->errors);
  if (impl_->context && budget != nullptr && !OutOfBudget(impl_->stop)) {
    impl_->watched.context = impl_->context.get();
    impl_->watched.budget = budget;
    impl_->watched.stopFrom = impl_->began + kPageStopGrace;
    impl_->context->opLimit = kUnlimitedOps;
    QueryWatch::Instance().Add(&impl_->watched);
    impl_->watching = true;
  }
}

HtmlDocument::~HtmlDocument() = default;
HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;

PageWorkStop HtmlDocument::Stopped() const {
  impl_->MayQuery();
  return impl_->stop;
}

NodeList HtmlDocument::Select(const XPathQuery& query, DomNode context) const {
  NodeList list;
  if (!query.Valid()) {
    list.error = query.Error();
    return list;
  }
  if (impl_->context == nullptr) {
    list.error = Tr("out of memory");
    return list;
  }
  if (!impl_->MayQuery()) {
    list.error = StopError(impl_->stop);
    return list;
  }
  xmlNode* start = context.IsDocument() ? reinterpret_cast<xmlNode*>(impl_->doc.get())
                                        : static_cast<xmlNode*>(context.node_);
  std::vector<xmlNode*> found;
  if (!impl_->Run(*query.impl_, start, found, list.error)) return list;
  list.nodes.reserve(found.size());
  for (xmlNode* node : found) list.nodes.push_back(DomNode(node));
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
