#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dom/html_document.h"
#include "dom/selector.h"
#include "loopback_server.h"

namespace keldwick {
namespace {

// The id attributes of what `selector` finds from `context`, in document
// order; "error: ..." when it finds nothing because it failed.
std::string Ids(const HtmlDocument& document, const std::string& selector, DomNode context = {}) {
  const TranslatedSelector translated = TranslateSelector(selector);
  if (!translated.error.empty()) return "error: " + translated.error;
  const XPathQuery query(translated.xpath, translated.chain);
  if (!query.Valid()) return "does not compile: " + query.Error() + ": " + translated.xpath;
  const NodeList list = document.Select(query, context);
  if (!list.error.empty()) return "error: " + list.error;
  std::string ids;
  for (const DomNode node : list.nodes) {
    if (!ids.empty()) ids += " ";
    ids += document.Attribute(node, "id");
  }
  return ids;
}

// Markup as real pages vary it: the class attribute anywhere, extra words
// in any order, upper-case names, comments and blanks between tags.
constexpr std::string_view kPage = R"(<!DOCTYPE html>
<HTML><body>
<div id="main">
  <div data-x="1" CLASS="  rb   wide" id="r1"><h3 class="vr-title"><!--c--><a id="a1" href="/l?1">One</a></h3></div>
  <div id=r2 class='vrwrap'><span><h3 class="pt"><A ID="a2" HREF="http://x/2"  target=_blank>Two
     lines</A></h3></span></div>
  <div class="rbx" id="r3"><a id="a3" lang="en-GB" title='say "hi"'>Three</a></div>
  <p id="p1" class="rb" data-v="it's &quot;ok&quot;">text</p>
</div>
<ul id="list"><li class="res-list news-flow" id="l1"><a id="a4" data-url="https://y/4">4</a></li>
<li class="res-list" id="l2">unclosed <b id="b1">bold
</ul>
</body></html>)";

TEST(Selector, EachFormFindsWhatCssWould) {
  const HtmlDocument document(kPage, "UTF-8");
  struct Case {
    std::string selector;
    std::string ids;
  };
  const std::vector<Case> cases = {
      {"div", "main r1 r2 r3"},
      {"DIV.rb", "r1"},
      {".rb", "r1 p1"},
      {".wide.rb", "r1"},
      {".rbx", "r3"},
      {"#r2", "r2"},
      {"*#a1", "a1"},
      {"[data-x]", "r1"},
      {"[id=r2]", "r2"},
      {"[ID='r2']", "r2"},
      {"li[class~=news-flow]", "l1"},
      {"li[class~=\"res-list news-flow\"]", ""},
      {"a[href^=http]", "a2"},
      {"a[href^='']", ""},
      {"a[href$='/2']", "a2"},
      {"a[href$=\"?1\"]", "a1"},
      {"[data-url$=4]", "a4"},
      {"a[lang*=\"-G\"]", "a3"},
      {"a[title=\"say \\\"hi\\\"\"]", "error: escapes are not supported in a quoted value"},
      {"a[title='say \"hi\"']", "a3"},
      {"p[data-v=\"it's \\\"ok\\\"\"]", "error: escapes are not supported in a quoted value"},
      {"div a", "a1 a2 a3"},
      {"div > a", "a3"},
      {"#main>div>h3>a", "a1"},
      {"div h3 > a", "a1 a2"},
      {"div:not(.rb)", "main r2 r3"},
      {"div:not(#main):not([data-x])", "r2 r3"},
      {"#main *:not(div):not(h3):not(span)", "a1 a2 a3 p1"},
      {"#main :not(*)", ""},
      {"li.res-list", "l1 l2"},
      {"b", "b1"},
      {"li b", "b1"},
      {"h3.vr-title a, h3.pt a, #nothing", "a1 a2"},
      {"  h3.pt a ,\th3.vr-title a  ", "a1 a2"},
      {"xpath://div[@id='r1']//a | //p", "a1 p1"},
      {"css:#r3", "r3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ids(document, c.selector), c.ids) << c.selector;
  }
}

TEST(Selector, ValuesWithBothQuoteKindsStayOneString) {
  const std::string both = "it's \"ok\"";
  EXPECT_EQ(XPathLiteral("plain"), "'plain'");
  EXPECT_EQ(XPathLiteral("it's"), "\"it's\"");
  EXPECT_EQ(XPathLiteral(both), "concat('it', \"'\", 's \"ok\"')");
  EXPECT_EQ(XPathLiteral("'\""), "concat(\"'\", '\"')");
  const HtmlDocument document(kPage, "UTF-8");
  const NodeList list = document.Select(XPathQuery("//p[@data-v = " + XPathLiteral(both) + "]"));
  ASSERT_EQ(list.nodes.size(), 1u);
  EXPECT_EQ(document.Attribute(list.nodes[0], "id"), "p1");
}

TEST(Selector, BadSelectorIsAnErrorWithItsPosition) {
  struct Case {
    std::string selector;
    std::size_t position;
  };
  const std::vector<Case> cases = {
      {"", 1},
      {"   ", 4},
      {"div,", 5},
      {"div,,a", 5},
      {"div >", 6},
      {"> a", 1},
      {"a >> b", 4},
      {"div.", 5},
      {"#", 2},
      {"div[", 5},
      {"[a=]", 4},
      {"[a|=b]", 3},
      {"[a='b]", 4},
      {"[a=b", 5},
      {"a:hover", 2},
      {"a:not(b c)", 9},
      {"a:not(", 7},
      {":not(:not(a))", 6},
      {"a::before", 2},
      {"div + p", 5},
      {"div ~ p", 5},
      {"a)", 2},
      {"css:a[", 7},
      {"xpath:", 7},
      {"a\\:b", 2},
      {"ü", 1},
      {"-a", 1},
      {"a\xFF", 2},
      {"a\x01", 2},
      {"[dätä]", 3},
      {".ok [x=\"\xED\xA0\x80\"]", 9},
  };
  for (const Case& c : cases) {
    const TranslatedSelector translated = TranslateSelector(c.selector);
    EXPECT_EQ(translated.xpath, "") << c.selector;
    EXPECT_NE(translated.error, "") << c.selector;
    EXPECT_EQ(translated.position, c.position) << c.selector << ": " << translated.error;
  }
}

TEST(Selector, RelativeToAContainer) {
  const HtmlDocument document(kPage, "UTF-8");
  const NodeList containers = document.Select(XPathQuery(TranslateSelector("#main > div").xpath));
  ASSERT_EQ(containers.nodes.size(), 3u);
  EXPECT_EQ(Ids(document, "a", containers.nodes[1]), "a2");
  EXPECT_EQ(Ids(document, "div", containers.nodes[1]), "");
  EXPECT_EQ(document.Text(containers.nodes[1]), "Two lines");
  const NodeList anchors = document.Select(XPathQuery("h3/a/@href"), containers.nodes[0]);
  ASSERT_EQ(anchors.nodes.size(), 1u);
  EXPECT_EQ(document.Text(anchors.nodes[0]), "/l?1");
  EXPECT_EQ(document.Attribute(containers.nodes[2], "class"), "rbx");
  EXPECT_EQ(document.Attribute(containers.nodes[2], "nope"), "");
}

TEST(HtmlDocument, QueriesThatAreNotSelectionsFail) {
  const HtmlDocument document(kPage, "UTF-8");
  EXPECT_EQ(document.Select(XPathQuery("count(//a)")).error,
            "the query gives a value, not elements");
  EXPECT_FALSE(XPathQuery("//a[").Valid());
  EXPECT_NE(XPathQuery("//a[").Error(), "");
  // Nothing outside the page can be named: no document(), no extension.
  for (const std::string expression :
       {"document('/etc/passwd')//*", "//a[unparsed-entity-uri('x')]", "$page//a"}) {
    const XPathQuery query(expression);
    const NodeList list = document.Select(query);
    EXPECT_TRUE(!query.Valid() || !list.error.empty()) << expression;
    EXPECT_TRUE(list.nodes.empty()) << expression;
  }
}

TEST(HtmlDocument, PageBytesInTheirEncoding) {
  // 百度 in GBK, the page claiming UTF-8: the encoding given wins.
  const std::string gbk =
      "<meta charset=\"utf-8\"><a id=\"x\" title=\"\xB0\xD9\xB6\xC8\">\xB0\xD9\xB6\xC8</a>";
  const HtmlDocument fromGbk(gbk, "GBK");
  const NodeList found = fromGbk.Select(XPathQuery("//a"));
  ASSERT_EQ(found.nodes.size(), 1u);
  EXPECT_EQ(fromGbk.Text(found.nodes[0]), "百度");
  EXPECT_EQ(fromGbk.Attribute(found.nodes[0], "title"), "百度");
  // A stray byte that is not UTF-8 spoils one character, not the page.
  const HtmlDocument broken("<p>\xFF</p><a href=\"/百度\">下一页</a>", "UTF-8");
  const NodeList anchors = broken.Select(XPathQuery("//a"));
  ASSERT_EQ(anchors.nodes.size(), 1u);
  EXPECT_EQ(broken.Text(anchors.nodes[0]), "下一页");
  EXPECT_EQ(broken.Attribute(anchors.nodes[0], "href"), "/百度");
}

// Script and style bodies are left out before parsing: every element is
// still found where the parser alone finds it, markup inside a body stays
// out, and a body ends where the parser ends it.
TEST(HtmlDocument, ScriptAndStyleBodiesLeftOutElementsFoundAsBefore) {
  struct Case {
    std::string_view page;
    std::string_view selector;
    std::string_view ids;
    bool bodiesEmpty = true;  // an unclosed body runs to the end, as the parser reads it
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"(<script id="s">var s = "<div id='no'>";</script><div id="a"></div>)", "div, script",
            "s a"},
           {R"(<!-- <script> --><div id="a"></div><script>x</script><div id="b"></div>)", "div",
            "a b"},
           {R"(<a id="t" title="<script>"></a><div id="c"></div>)", "div", "c"},
           {R"(<script id="q" data-x='a>b'>var a = "</div><div id='no'>";</script><div id="d">)",
            "div, script", "q d"},
           {R"(<STYLE id="st">div{} <div id='no'></STYLE ><div id="e"></div>)", "div, style",
            "st e"},
           {R"(<script>document.write("</p><div id='no'>")</script><div id="f"></div>)", "div",
            "f"},
           {R"(<div id="g"></div><script>var x; <div id="no">)", "div", "g", false},
           {R"(<scripts id="x"><div id="i"></div></scripts>)", "div", "i"},
           {R"(<a title = "x>y" id="j"></a><div id="k"></div><script id="u" src="/a.js"></script>)"
            R"(<p id="l"></p>)",
            "[id]", "j k u l"},
       }) {
    const HtmlDocument document(c.page, "UTF-8");
    EXPECT_EQ(Ids(document, std::string(c.selector)), c.ids) << c.page;
    for (const DomNode body : document.Select(XPathQuery("//script | //style")).nodes) {
      EXPECT_EQ(document.Text(body).empty(), c.bodiesEmpty) << c.page;
    }
  }
}

TEST(HtmlDocument, EmptyOrHostileBytesGiveADocument) {
  std::string unclosed;
  for (int i = 0; i < 20000; ++i) unclosed += "<div class=\"result c-container\" ";
  for (const std::string& bytes :
       {std::string(), std::string("\0\0\0", 3), std::string("<<<>>>&&&;"),
        std::string(100000, '<'), unclosed, std::string(5000, '<') + std::string(5000, 'a')}) {
    const HtmlDocument document(bytes, "UTF-8");
    // One start tag of 40,000 attributes is over the bounds of a page.
    const bool tooLarge = bytes == unclosed;
    EXPECT_EQ(document.Stopped(), tooLarge ? PageWorkStop::kTooLarge : PageWorkStop::kNone);
    EXPECT_EQ(document.Select(XPathQuery("//a")).error, "");
  }
}

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// What the parser once lost without a word (results after 256 levels, or
// after a zero byte), and pages over the bounds of a document: each is read
// as far as it goes, and one that is cut says so.
TEST(HtmlDocument, PagesReadWhole) {
  const std::string result = R"(<a id="r" href="/r">r</a>)";
  struct Case {
    const char* name;
    std::string page;
    PageWorkStop stop;
    std::string ids;  // of //a
  };
  const std::vector<Case> cases = {
      {"300 levels", Repeat("<div>", 300) + result, PageWorkStop::kNone, "r"},
      {"a zero byte in a comment", std::string("<!-- \0 -->", 10) + result, PageWorkStop::kNone,
       "r"},
      {"a zero byte in text and a value",
       std::string("<p>a\0b</p><a id=\"x\0\" href=/x>", 30) + result, PageWorkStop::kNone,
       "x\xEF\xBF\xBD r"},
      {"deeper than a page may be",
       result + Repeat("<div>", kMaxDocumentDepth + 10) + R"(<a id="deep">)",
       PageWorkStop::kTooDeep, "r"},
      {"more elements than a page may have", result + Repeat("<br>", kMaxDocumentNodes + 10),
       PageWorkStop::kTooLarge, "r"},
      {"more attributes in all than a page may have",
       result + Repeat(
                    "<i" +
                        [] {
                          std::string names;
                          for (int i = 0; i < 200; ++i) names += " a" + std::to_string(i);
                          return names;
                        }() +
                        ">",
                    1'010),
       PageWorkStop::kTooLarge, "r"},
      {"more attributes than an element may have", result + "<div" + Repeat(" a", 150'000) + ">",
       PageWorkStop::kTooLarge, ""},
      {"more bytes than a page may have", result + std::string(kMaxDocumentBytes, ' '),
       PageWorkStop::kTooLarge, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto began = std::chrono::steady_clock::now();
    const HtmlDocument document(c.page, "UTF-8");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    EXPECT_EQ(document.Stopped(), c.stop);
    std::string ids;
    for (const DomNode node : document.Select(XPathQuery("//a")).nodes) {
      ids += (ids.empty() ? "" : " ") + document.Attribute(node, "id");
    }
    EXPECT_EQ(ids, c.ids);
  }
}

// A page of 20,000 results under queries whose work grows with the square of
// the page (tens of seconds each): the page's budget ends them, and so does a
// stop, once the page's work has run its grace.
TEST(HtmlDocument, BudgetEndsLongQueries) {
  const std::string page =
      "<html><body>" + Repeat(R"(<div class="r"><h3><a href="/x">t</a></h3></div>)", 20'000);
  const std::string union3000 = [] {
    std::string out = "//div[@class='r']";
    for (int i = 1; i < 3'000; ++i) out += " | //div[@class='r']";
    return out;
  }();
  struct Case {
    const char* name;
    std::string xpath;
    bool byStop;
  };
  const std::vector<Case> cases = {
      {"preceding, by time", "//*[count(preceding::*) > 0]", false},
      {"preceding, by a stop", "//*[count(preceding::*) > 0]", true},
      {"a union of 3,000, by time", union3000, false},
      {"a union of 3,000, by a stop", union3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto began = std::chrono::steady_clock::now();
    PageBudget budget;
    std::atomic<bool> stop = false;
    if (c.byStop) {
      budget.stop = [&stop] { return stop.load(); };
    } else {
      budget.deadline = began + std::chrono::milliseconds(500);
    }
    const HtmlDocument document(page, "UTF-8", &budget);
    std::jthread stopper;
    if (c.byStop) {
      stopper = std::jthread([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
      });
    }
    const NodeList list = document.Select(XPathQuery(c.xpath));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(list.nodes.empty());
    EXPECT_EQ(list.error, c.byStop ? "stopped" : "the page's time ran out");
    EXPECT_EQ(document.Stopped(), c.byStop ? PageWorkStop::kStopped : PageWorkStop::kTimeBudget);
    EXPECT_LT(took, std::chrono::seconds(2));
    // Nothing more runs on a page out of its budget.
    EXPECT_NE(document.Select(XPathQuery("//h3")).error, "");
  }
}

// A selector run a step at a time finds what its XPath finds as a whole, on
// nested elements of one type and from a container too.
TEST(HtmlDocument, SelectorChainsFindWhatXPathFinds) {
  const HtmlDocument document(
      R"(<div id=o><p id=p><div id=i><a id=a1><b id=b1></b></a></div><a id=a2></a></p></div>)"
      R"(<div id=x><a id=a3><a id=a4></a></a><span id=s><i id=i1></i></span></div>)",
      "UTF-8");
  const DomNode outer = document.Select(XPathQuery("//div[@id='o']")).nodes.at(0);
  const auto ids = [&](const XPathQuery& query, DomNode context) {
    const NodeList list = document.Select(query, context);
    std::string out = list.error;
    for (const DomNode node : list.nodes) out += " " + document.Attribute(node, "id");
    return out;
  };
  for (const char* selector : {"div a", "div div a", "div > a", "* *", "* * *", "a, div",
                               "p a, div > a", "div span > i", "* > *", "div > div a", "a a"}) {
    SCOPED_TRACE(selector);
    const std::string xpath = TranslateSelector(selector).xpath;
    for (const DomNode context : {DomNode(), outer}) {
      EXPECT_EQ(ids(XPathQuery(xpath, true), context), ids(XPathQuery(xpath), context));
    }
  }
}

// Selectors, translated to paths that run a step at a time, take no time
// that grows with the square of the page where XPath's merging would.
TEST(HtmlDocument, SelectorChainsStayLinear) {
  const std::string page =
      "<html><body>" + Repeat(R"(<div class="r"><h3><a href="/x">t</a></h3></div>)", 30'000);
  const HtmlDocument document(page, "UTF-8");
  ASSERT_EQ(document.Stopped(), PageWorkStop::kNone);
  const TranslatedSelector translated = TranslateSelector("* * *");
  const auto began = std::chrono::steady_clock::now();
  const NodeList list = document.Select(XPathQuery(translated.xpath, translated.chain));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  EXPECT_EQ(list.error, "");
  // Every element with two element ancestors: each div, h3 and a.
  EXPECT_EQ(list.nodes.size(), 3u * 30'000);
}

// The page names a DTD and an entity on a server we run: the parser asks it
// for nothing, and the entity stays unexpanded.
TEST(HtmlDocument, NoNetworkNoDtdNoExternalEntity) {
  test::LoopbackServer server([](const test::RawRequest&) {
    test::Reply reply;
    reply.bytes = test::OkReply("<!ENTITY secret \"LEAKED\">");
    return reply;
  });
  const std::string base = "http://" + server.HostAndPort();
  const std::string page = "<!DOCTYPE html SYSTEM \"" + base + "/dtd\" [<!ENTITY x SYSTEM \"" +
                           base + "/x\">]><html><body><p id=\"p\">&secret;&x;</p>" +
                           "<iframe src=\"" + base + "/frame\"></iframe></body></html>";
  const HtmlDocument document(page, "UTF-8");
  const NodeList paragraphs = document.Select(XPathQuery("//p[@id='p']"));
  ASSERT_EQ(paragraphs.nodes.size(), 1u);
  EXPECT_EQ(document.Text(paragraphs.nodes[0]), "&secret;&x;");
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

// Walks parse and select on several threads at once, each with its own
// documents and queries.
TEST(HtmlDocument, ParsesOnSeveralThreads) {
  std::vector<std::jthread> threads;
  std::vector<std::size_t> counts(4);
  for (std::size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&counts, t] {
      const XPathQuery query(TranslateSelector("#main > div h3 a").xpath);
      for (int i = 0; i < 50; ++i) {
        const HtmlDocument document(kPage, "UTF-8");
        counts[t] += document.Select(query).nodes.size();
      }
    });
  }
  threads.clear();
  for (const std::size_t count : counts) EXPECT_EQ(count, 100u);
}

}  // namespace
}  // namespace keldwick
