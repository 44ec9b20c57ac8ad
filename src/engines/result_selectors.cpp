/*
 * Compiles a definition's `result`, `result-url` and `title` selectors once into XPath queries,
 * then reads parsed pages with them. Read selects every container, tries the url alternatives in
 * their order until one gives a non-empty text or trimmed attribute, and takes the title from the
 * first title match. For a container that yields no link, Misses walks the alternatives again to
 * say what each one met. Selectors that are empty, fail to translate or fail to compile are
 * dropped and select nothing; PresenceSelector compiles the same way for a yes/no test.
 */
#include "engines/result_selectors.h"

#include "dom/selector.h"
#include "dom/selector_values.h"
#include "i18n/i18n.h"

namespace keldwick {

struct ResultSelectors::Impl {
  // One usable alternative of `result-url`; alternatives with a problem, or whose selector fails
  // to compile, are never stored, so the `number`s kept may have gaps.
  struct Url {
    std::optional<XPathQuery> element;  // none: the container itself
    std::string attribute;              // "": the text of the node found
    std::int32_t number = 0;            // its place among the alternatives, from 1
    std::string text;                   // as the value gives it
  };
  std::optional<XPathQuery> result;
  std::vector<Url> urls;
  std::optional<XPathQuery> title;
};

namespace {

// An address in an attribute may have blanks around it, which a browser
// leaves out.
std::string TrimmedUrl(std::string value) {
  // An empty or all-blank value gives "", which Read takes as no link. Otherwise the last
  // non-blank exists, so the +1 below stays in range: " /a\t" becomes "/a".
  const std::size_t start = value.find_first_not_of(" \t\r\n\f");
  if (start == std::string::npos) return {};
  value.erase(0, start);
  value.erase(value.find_last_not_of(" \t\r\n\f") + 1);
  return value;
}

// Empty, untranslatable and invalid selectors all come back as nullopt, so no caller has to tell
// these cases apart.
std::optional<XPathQuery> Compiled(std::string_view selector) {
  if (selector.empty()) return std::nullopt;
  const TranslatedSelector translated = TranslateSelector(selector);
  if (!translated.error.empty()) return std::nullopt;
  XPathQuery query(translated.xpath, translated.chain);
  if (!query.Valid()) return std::nullopt;
  return query;
}

}  // namespace

ResultSelectors::ResultSelectors(std::string_view result, std::string_view resultUrl,
                                 std::string_view title)
    : impl_(std::make_unique<Impl>()) {
  impl_->result = Compiled(result);
  impl_->title = Compiled(title);
  // With no `result-url`, urls stays empty: every container then reads with an empty url, and its
  // miss says "no alternative that compiles".
  if (resultUrl.empty()) return;
  std::int32_t number = 0;
  for (UrlAlternative& alternative : UrlAlternatives(resultUrl)) {
    // Counted before the problem check, so the number stays the alternative's place in the value:
    // with the second one broken, the third still gets 3.
    ++number;
    if (!alternative.problem.empty()) continue;
    Impl::Url url;
    url.attribute = std::move(alternative.attribute);
    url.number = number;
    url.text = std::move(alternative.text);
    if (!alternative.selector.empty()) {
      url.element = Compiled(alternative.selector);
      if (!url.element) continue;
    }
    impl_->urls.push_back(std::move(url));
  }
}

// Retraces Read's steps for one container, without checking query errors. Reaching the last branch
// means the attribute had text but trimming left none, and "no text" means the node's text was
// empty.
std::string ResultSelectors::Misses(const HtmlDocument& document, DomNode container) const {
  std::string said;
  for (const Impl::Url& url : impl_->urls) {
    if (!said.empty()) said += "; ";
    said += url.text + ": ";
    DomNode node = container;
    if (url.element) {
      const NodeList inside = document.Select(*url.element, container);
      if (inside.nodes.empty()) {
        said += Tr("no element");
        continue;
      }
      node = inside.nodes.front();
    }
    if (url.attribute.empty()) {
      said += Tr("no text");
    } else if (document.Attribute(node, url.attribute).empty()) {
      said += Tr("no %1 attribute, or an empty one", {url.attribute});
    } else {
      said += Tr("only blanks");
    }
  }
  return said.empty() ? std::string(Tr("no alternative that compiles")) : said;
}

ResultSelectors::~ResultSelectors() = default;
ResultSelectors::ResultSelectors(ResultSelectors&&) noexcept = default;
ResultSelectors& ResultSelectors::operator=(ResultSelectors&&) noexcept = default;

std::vector<SelectedResult> ResultSelectors::Read(const HtmlDocument& document,
                                                  std::string* error) const {
  std::vector<SelectedResult> results;
  // Without a compiled `result`, no results come back and `error` is left untouched.
  if (!impl_->result) return results;
  // The first failure is kept; after it the page is not read on.
  const auto failed = [&](const NodeList& list) {
    if (list.error.empty()) return false;
    if (error != nullptr && error->empty()) *error = list.error;
    return true;
  };
  const NodeList containers = document.Select(*impl_->result);
  if (failed(containers)) return results;
  results.reserve(containers.nodes.size());
  for (const DomNode container : containers.nodes) {
    SelectedResult found;
    for (const Impl::Url& url : impl_->urls) {
      DomNode node = container;
      if (url.element) {
        const NodeList inside = document.Select(*url.element, container);
        if (failed(inside)) return results;
        // A missing element moves on to the next alternative rather than ending the container.
        if (inside.nodes.empty()) continue;
        node = inside.nodes.front();
      }
      // Node text is taken as it is; only attribute values are trimmed.
      found.url = url.attribute.empty() ? document.Text(node)
                                        : TrimmedUrl(document.Attribute(node, url.attribute));
      if (!found.url.empty()) {
        found.alternative = url.number;
        break;
      }
    }
    // Looked at again only for a container without a link, which a page the
    // definition reads seldom has.
    if (found.url.empty()) found.miss = Misses(document, container);
    if (impl_->title) {
      const NodeList titles = document.Select(*impl_->title, container);
      if (failed(titles)) return results;
      // Only the first title match counts; without one, the title stays "".
      if (!titles.nodes.empty()) found.title = document.Text(titles.nodes.front());
    }
    results.push_back(std::move(found));
  }
  return results;
}

PresenceSelector::PresenceSelector(std::string_view selector) : query_(Compiled(selector)) {}

// Without a compiled query, this returns false and leaves `error` alone. Unlike Read, a failure
// here overwrites any error already set, and the nodes found before the failure still decide the
// answer.
bool PresenceSelector::Present(const HtmlDocument& document, std::string* error) const {
  if (!query_) return false;
  const NodeList found = document.Select(*query_);
  if (!found.error.empty() && error != nullptr) *error = found.error;
  return !found.nodes.empty();
}

}  // namespace keldwick
