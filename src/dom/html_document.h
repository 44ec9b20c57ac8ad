// A result page as a document: parsed by an HTML parser that recovers from
// broken markup, never touches the network, loads no DTD and no external
// entity, and selects with XPath 1.0. Texts out are UTF-8. A document and the
// queries run on it belong to one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace keldwick {

// What bounds the work on one page: a deadline on the steady clock and a
// stop test. A document asks the stop test from a thread of its own while a
// query runs (the query cannot), so the test must be safe to call from
// another thread, as an atomic or a mutex makes it.
struct PageBudget {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::function<bool()> stop;  // unset: never
};

// Why a document holds less than its page, or why its queries ended.
enum class PageWorkStop : std::uint8_t {
  kNone,
  kTimeBudget,  // the page's time ran out
  kStopped,     // the job was told to stop
  kTooLarge,    // more bytes, elements or attributes than one page may have
  kTooDeep,     // elements nested deeper than one page may have them
  kCutShort,    // the parser ended before the end of the page
};

// What one page read as a document may hold: result pages have up to 2,000
// elements and 3,000 attributes, 40 levels deep, and 1 MiB at most; each node
// costs the parser about 200 bytes, and the attributes of one element a time
// that grows with the square of their count.
constexpr std::size_t kMaxDocumentBytes = std::size_t{8} << 20;
constexpr std::size_t kMaxDocumentNodes = 200'000;  // elements, attributes and comments
constexpr std::size_t kMaxElementAttributes = 1'000;
constexpr int kMaxDocumentDepth = 1'000;
// A stop ends a page's work only once it has run this long: the page under
// way when a stop comes is finished, unless its work would hold the stop.
constexpr auto kPageStopGrace = std::chrono::milliseconds(100);

// A compiled XPath 1.0 expression. Move-only; evaluating it caches inside it,
// so one thread at a time uses it.
class XPathQuery {
 public:
  // Compiles `expression`; when it does not compile, Valid() is false and
  // Error() says why. A `chain` is a union of relative location paths whose
  // predicates ask no position, as selectors are translated: it runs a step
  // at a time, which gives the same nodes without the library's merging of
  // overlapping node sets, whose time grows with the square of the page.
  explicit XPathQuery(std::string_view expression, bool chain = false);
  ~XPathQuery();
  XPathQuery(XPathQuery&&) noexcept;
  XPathQuery& operator=(XPathQuery&&) noexcept;
  XPathQuery(const XPathQuery&) = delete;
  XPathQuery& operator=(const XPathQuery&) = delete;

  bool Valid() const;
  const std::string& Error() const;
  const std::string& Expression() const;

 private:
  friend class HtmlDocument;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A node of a document (an element, an attribute, a text), valid while its
// document lives. A default one stands for the document itself.
class DomNode {
 public:
  DomNode() = default;
  bool IsDocument() const { return node_ == nullptr; }

 private:
  friend class HtmlDocument;
  explicit DomNode(void* node) : node_(node) {}
  void* node_ = nullptr;
};

// The nodes a query selected, in document order, or why it failed: a query
// that gives no node set (a number, a string) or calls an unknown function.
struct NodeList {
  std::vector<DomNode> nodes;
  std::string error;  // "" when the query ran
};

class HtmlDocument {
 public:
  // Parses `bytes`, read in `encoding` ("UTF-8", "GBK"). Never fails: broken
  // markup is recovered, and bytes that give no document give an empty one.
  // A zero byte is read as U+FFFD, as HTML reads it. With a `budget` (which
  // must outlive the document), parsing and every query end when it runs
  // out; Stopped() then says why, and queries give an error.
  HtmlDocument(std::string_view bytes, std::string_view encoding,
               const PageBudget* budget = nullptr);
  ~HtmlDocument();
  HtmlDocument(HtmlDocument&&) noexcept;
  HtmlDocument& operator=(HtmlDocument&&) noexcept;
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  // Why the document holds less than its page, or its queries ended early:
  // a bound of the page, or its budget.
  PageWorkStop Stopped() const;

  // Runs `query` with `context` as its context node.
  NodeList Select(const XPathQuery& query, DomNode context = {}) const;
  // The value of the attribute `name` of the element `node`; "" when it has
  // none or `node` is no element.
  std::string Attribute(DomNode node, std::string_view name) const;
  // The text of `node` (its value, for an attribute) with each run of blanks
  // made one space and none at either end.
  std::string Text(DomNode node) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace keldwick
