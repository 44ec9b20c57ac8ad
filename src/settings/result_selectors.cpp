/*
 * Checks and compiles the result, result-url and title selectors of a definition, and reads
 * results from a parsed page. A result-url value is split at "||" outside quotes into
 * alternatives, and ReadAlternative takes each one apart into an optional inner selector plus an
 * attribute, or an XPath. The check functions report the first failing alternative with its
 * character position, while the constructor drops alternatives that do not read or compile. Read
 * walks each container and tries the kept alternatives in order until one gives a non-empty link;
 * Misses explains the containers that got none.
 */
#include "settings/result_selectors.h"

#include "i18n/i18n.h"

#include "dom/selector.h"

namespace keldwick {
namespace {

constexpr std::string_view kAlternativeSeparator = "||";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsAttributeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == ':' || c == '.';
}

// A piece of a value and where it starts in it (0-based).
struct Piece {
  std::string_view text;
  std::size_t offset = 0;
};

// Only leading blanks move `offset`; trailing blanks leave the start where it is.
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
  std::vector<Piece> pieces;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A "||" inside quotes is kept, so in a[title="x||y"] @href the value stays one alternative.
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (value.substr(i).starts_with(kAlternativeSeparator)) {
      pieces.push_back(Trimmed({value.substr(start, i - start), start}));
      start = i + kAlternativeSeparator.size();
      // This increment, together with the loop's own, steps over both '|' characters.
      ++i;
    }
  }
  // The last piece is always pushed. So "a||" ends in an empty alternative, and an empty value
  // gives one, which ReadAlternative refuses as empty.
  pieces.push_back(Trimmed({value.substr(start), start}));
  return pieces;
}

// One alternative taken apart: the selector inside the container (none: the
// container itself) and the attribute, or a whole XPath expression.
struct Alternative {
  Piece selector;
  std::string attribute;  // "" for an XPath alternative
  bool xpath = false;
};

std::string ReadAlternative(Piece piece, Alternative& out) {
  if (piece.text.empty()) {
    return Tr("empty alternative at character %1", {std::to_string(piece.offset + 1)});
  }
  // The piece is kept whole, including its "xpath:" prefix, and is handed to the translation as it
  // stands.
  if (piece.text.starts_with("xpath:")) {
    out.selector = piece;
    out.xpath = true;
    return "";
  }
  // The attribute is the name after the last "@" outside quotes.
  char quote = 0;
  std::size_t at = std::string_view::npos;
  for (std::size_t i = 0; i < piece.text.size(); ++i) {
    const char c = piece.text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '@') {
      // A later '@' overwrites an earlier one, so the last unquoted '@' wins. An '@' inside
      // quotes, as in a[href^="@"] @href, is skipped.
      at = i;
    }
  }
  if (at == std::string_view::npos) {
    return Tr("expected @ATTRIBUTE at the end of the alternative at character %1",
              {std::to_string(piece.offset + 1)});
  }
  const std::string_view name = piece.text.substr(at + 1);
  // The loop runs up to i == size so that an empty name is caught too. The reported character is
  // 1-based: with "@ x" at offset 0, the blank at i = 0 gives 0 + 0 + 2 + 0 = 2, the blank itself.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() ? name.empty() : !IsAttributeChar(name[i])) {
      return Tr("expected an attribute name after \"@\" at character %1",
                {std::to_string(piece.offset + at + 2 + i)});
    }
  }
  out.attribute = std::string(name);
  // Only ASCII letters are lowered, because only they are allowed by IsAttributeChar.
  for (char& c : out.attribute) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // "@href" alone leaves an empty selector, meaning the container itself. Since the piece is
  // already trimmed at its front, its offset still holds.
  out.selector = Trimmed({piece.text.substr(0, at), piece.offset});
  return "";
}

// The XPath of a selector, or the problem with it; `offset` places the
// position of a translation error in the whole value.
std::string Translate(std::string_view selector, std::size_t offset, std::string& xpath) {
  const TranslatedSelector translated = TranslateSelector(selector);
  if (!translated.error.empty()) {
    return Tr("bad selector at character %1: %2",
              {std::to_string(offset + translated.position), translated.error});
  }
  xpath = translated.xpath;
  // The query is compiled and then run on an empty page, so that one which compiles but cannot run
  // is reported while the value is checked.
  const XPathQuery query(xpath);
  if (!query.Valid()) return Tr("does not compile: %1", {query.Error()});
  const HtmlDocument empty("", "UTF-8");
  const NodeList tried = empty.Select(query);
  if (!tried.error.empty()) return tried.error;
  return "";
}

}  // namespace

bool IsSelectorValue(std::string_view value) {
  return value.starts_with("css:") || value.starts_with("xpath:");
}

std::string SelectorProblem(std::string_view selector) {
  std::string xpath;
  return Translate(selector, 0, xpath);
}

std::string ResultProblem(std::string_view selector) {
  std::string problem = SelectorProblem(selector);
  // Only "xpath:" values are checked for a step that does not give elements; a problem found
  // earlier, or a css value, returns as it is.
  if (!problem.empty() || !selector.starts_with("xpath:")) return problem;
  const std::string xpath = TranslateSelector(selector).xpath;
  const std::size_t step = NonElementStepAt(xpath);
  if (step == std::string::npos) return "";
  return Tr(
      "a result container is an element, and the step at character %1 gives attributes or text",
      {std::to_string(selector.size() - xpath.size() + step + 1)});
}

std::string ResultUrlProblem(std::string_view value) {
  for (const Piece& piece : Alternatives(value)) {
    Alternative alternative;
    std::string problem = ReadAlternative(piece, alternative);
    // A plain "@NAME" alternative has no selector to translate.
    if (problem.empty() && (alternative.xpath || !alternative.selector.text.empty())) {
      std::string xpath;
      problem = Translate(alternative.selector.text, alternative.selector.offset, xpath);
    }
    if (!problem.empty()) return problem;
  }
  return "";
}

struct ResultSelectors::Impl {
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
  // A value made only of blanks gives "", which Read treats as the alternative giving no link.
  const std::size_t start = value.find_first_not_of(" \t\r\n\f");
  if (start == std::string::npos) return {};
  value.erase(0, start);
  // find_last_not_of cannot be npos here, because a non-blank byte was found above.
  value.erase(value.find_last_not_of(" \t\r\n\f") + 1);
  return value;
}

std::optional<XPathQuery> Compiled(std::string_view selector) {
  // An empty or unusable selector gives nullopt, and each user reads that as selecting nothing.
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
  if (resultUrl.empty()) return;
  std::int32_t number = 0;
  for (const Piece& piece : Alternatives(resultUrl)) {
    // The count goes up before any skip, so a dropped alternative still takes its place, and
    // `alternative` in a result matches the position in the written value.
    ++number;
    Alternative alternative;
    if (!ReadAlternative(piece, alternative).empty()) continue;
    Impl::Url url;
    url.attribute = alternative.attribute;
    url.number = number;
    url.text = std::string(piece.text);
    if (alternative.xpath || !alternative.selector.text.empty()) {
      url.element = Compiled(alternative.selector.text);
      if (!url.element) continue;
    }
    impl_->urls.push_back(std::move(url));
  }
}

// This repeats Read's lookups for a container whose every alternative gave an empty link, and so
// names why each one failed.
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
  // With no alternative kept, there is nothing to list.
  return said.empty() ? std::string(Tr("no alternative that compiles")) : said;
}

ResultSelectors::~ResultSelectors() = default;
ResultSelectors::ResultSelectors(ResultSelectors&&) noexcept = default;
ResultSelectors& ResultSelectors::operator=(ResultSelectors&&) noexcept = default;

std::vector<SelectedResult> ResultSelectors::Read(const HtmlDocument& document,
                                                  std::string* error) const {
  std::vector<SelectedResult> results;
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
        // An alternative whose selector finds nothing falls through to the next one.
        if (inside.nodes.empty()) continue;
        node = inside.nodes.front();
      }
      // Text from a node is taken untrimmed, and only attribute values are trimmed. With the first
      // non-empty link found, the remaining alternatives are not tried.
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
      if (!titles.nodes.empty()) found.title = document.Text(titles.nodes.front());
    }
    // A container without a link is still given, carrying its `miss` text.
    results.push_back(std::move(found));
  }
  return results;
}

PresenceSelector::PresenceSelector(std::string_view selector) : query_(Compiled(selector)) {}

bool PresenceSelector::Present(const HtmlDocument& document, std::string* error) const {
  // An uncompiled selector never matches.
  if (!query_) return false;
  const NodeList found = document.Select(*query_);
  // On a failure the error is set, and `Present` returns whatever nodes came back, which the
  // header says is nothing.
  if (!found.error.empty() && error != nullptr) *error = found.error;
  return !found.nodes.empty();
}

}  // namespace keldwick
