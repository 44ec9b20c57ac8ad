// A result page as a document: parsed by an HTML parser that recovers from
// broken markup, never touches the network, loads no DTD and no external
// entity, and selects with XPath 1.0. Texts out are UTF-8. A document and the
// queries run on it belong to one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace keldwick {

// A compiled XPath 1.0 expression. Move-only; evaluating it caches inside it,
// so one thread at a time uses it.
class XPathQuery {
 public:
  // Compiles `expression`; when it does not compile, Valid() is false and
  // Error() says why.
  explicit XPathQuery(std::string_view expression);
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
  HtmlDocument(std::string_view bytes, std::string_view encoding);
  ~HtmlDocument();
  HtmlDocument(HtmlDocument&&) noexcept;
  HtmlDocument& operator=(HtmlDocument&&) noexcept;
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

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
