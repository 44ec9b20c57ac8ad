/*
 * Checks how engine sections in an ini text are read onto the list of built-in engines. Each test
 * starts from a fresh BuiltInEngines() list (or a fresh Settings), feeds it text under the file
 * name "k.ini" through ApplyEngineSections or ApplyIniText, and then looks engines up with
 * FindEngine. A bad definition is reported as "k.ini:LINE: engine NAME: ..." in the shared
 * problems list, and the same text is kept on the engine. Further tests cover accepted XPath,
 * partial overrides of built-ins, settings keys placed before the first section, splitting of the
 * names list, and whether the README shows every current built-in section.
 */
#include "settings/engine_definition.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace keldwick {
namespace {

// A minimal complete section, line 1 to 4, to which a case adds a line 5.
const std::string kGood =
    "[engine x]\nurl = https://x.test/?q={query}&p={page}\nlink = href=\"([^\"]*)\"\nnext = more\n";
// The same on selectors, line 1 to 5.
const std::string kSelectors =
    "[engine x]\nurl = https://x.test/?q={query}&p={page}\nresult = li.r\nresult-url = @mu || "
    "h3 > a @href\nnext = more\n";

// Every case runs against its own fresh engine list, so a bad section in one case cannot carry
// over into the next.
TEST(EngineSections, EveryBadDefinitionIsReportedWithItsLineAndDoesNotRun) {
  // One ini text and the problem text it must produce first, including the file name and the ini
  // line it points at.
  struct Case {
    std::string ini;
    std::string problem;  // the first one reported
  };
  const std::vector<Case> cases = {
      {kGood + "colour = red\n", "k.ini:5: engine x: unknown key \"colour\""},
      {kGood + "just text\n", "k.ini:5: engine x: expected key = value: just text"},
      {kGood + "block = (captcha\n",
       "k.ini:5: engine x: block does not compile: missing closing parenthesis at offset 8"},
      {kGood + "resolve = [a\n",
       "k.ini:5: engine x: resolve does not compile: missing terminating ] for character class "
       "at offset 2"},
      {"[engine x]\nurl = https://x.test/\nnext = more\n",
       "k.ini:1: engine x: missing link, or result with result-url"},
      {kGood + "result-url = a @href\nresult = li\n",
       "k.ini:6: engine x: link and result/result-url are two ways of reading results: give one "
       "(an empty value takes a key away)"},
      {"[engine x]\nurl = https://x.test/\nresult = li\nnext = more\n",
       "k.ini:3: engine x: result needs result-url"},
      {"[engine x]\nurl = https://x.test/\nlink = (a)\ntitle = h3\nnext = more\n",
       "k.ini:4: engine x: title needs result"},
      {kSelectors + "title = h3 >\n",
       "k.ini:6: engine x: title: bad selector at character 5: expected a selector at the end"},
      {kSelectors + "result = li..r\n",
       "k.ini:6: engine x: result: bad selector at character 4: expected a class name"},
      {kSelectors + "result-url = @mu || h3 a[href @href\n",
       "k.ini:6: engine x: result-url: bad selector at character 17: expected \"]\" or one of = ~= "
       "^= $= *="},
      {kSelectors + "result-url = @mu || h3 a @\n",
       "k.ini:6: engine x: result-url: expected an attribute name after \"@\" at character 14"},
      {kSelectors + "result-url = @mu ||  || a @href\n",
       "k.ini:6: engine x: result-url: empty alternative at character 9"},
      {kSelectors + "result-url = h3 a\n",
       "k.ini:6: engine x: result-url: expected @ATTRIBUTE at the end of the alternative at "
       "character 1"},
      {kSelectors + "next = css:a[\n",
       "k.ini:6: engine x: next: bad selector at character 7: expected an attribute name"},
      {kSelectors + "block = xpath://a[\n",
       "k.ini:6: engine x: block: does not compile: bad expression at character 5"},
      {kSelectors + "result = xpath:count(//li)\n",
       "k.ini:6: engine x: result: the query gives a value, not elements"},
      // A query that reaches outside the page is refused wherever it
      // stands, not only where it runs on an empty page.
      {kSelectors + "result = xpath:document('/etc/passwd')//li\n",
       "k.ini:6: engine x: result: bad selector at character 7: document() is not a function of "
       "XPath 1.0: a query reads the page and nothing else"},
      {kSelectors + "result = xpath://li | //a[document('f')]\n",
       "k.ini:6: engine x: result: bad selector at character 18: document() is not a function of "
       "XPath 1.0: a query reads the page and nothing else"},
      {kSelectors + "result-url = @mu || xpath:string(.//a[ document ('f')]/@href)\n",
       "k.ini:6: engine x: result-url: bad selector at character 27: document() is not a "
       "function of XPath 1.0: a query reads the page and nothing else"},
      {kSelectors + "next = xpath://a[exsl:node-set(.)]\n",
       "k.ini:6: engine x: next: bad selector at character 11: exsl:node-set() is not a function "
       "of XPath 1.0: a query reads the page and nothing else"},
      {kSelectors + "block = xpath://div[@id = 'c' and escape-uri(., true())]\n",
       "k.ini:6: engine x: block: bad selector at character 27: escape-uri() is not a function "
       "of XPath 1.0: a query reads the page and nothing else"},
      {kSelectors + "title = xpath:h3[document('f')]\n",
       "k.ini:6: engine x: title: bad selector at character 10: document() is not a function of "
       "XPath 1.0: a query reads the page and nothing else"},
      // A result is a container of elements.
      {kSelectors + "result = xpath://div/@data-u\n",
       "k.ini:6: engine x: result: a result container is an element, and the step at character "
       "13 gives attributes or text"},
      {kSelectors + "result = xpath://li | (//div[@x]/attribute::data-u)[1]\n",
       "k.ini:6: engine x: result: a result container is an element, and the step at character "
       "25 gives attributes or text"},
      {kSelectors + "result = xpath://li/text()\n",
       "k.ini:6: engine x: result: a result container is an element, and the step at character "
       "12 gives attributes or text"},
      {"[engine x]\nlink = (a)\nnext = more\n", "k.ini:1: engine x: missing url"},
      {"[engine x]\nurl = https://x.test/\nlink = (a)\n", "k.ini:1: engine x: missing next"},
      {kGood + "page = 1\n",
       "k.ini:5: engine x: page needs two whole numbers from 0: the value of page 1 and the step"},
      {kGood + "page = 1 -10\n",
       "k.ini:5: engine x: page needs two whole numbers from 0: the value of page 1 and the step"},
      {kGood + "query-encoding = latin1\n",
       "k.ini:5: engine x: query-encoding is gbk, utf-8 or raw"},
      {kGood + "page-encoding = raw\n", "k.ini:5: engine x: page-encoding is gbk, utf-8 or auto"},
      {kGood + "decode = entities rot13\n",
       "k.ini:5: engine x: unknown decode step \"rot13\" (entities, absolute, bing-u)"},
      {kGood + "max-pages = many\n",
       "k.ini:5: engine x: max-pages needs a whole number from 0 (0: no limit)"},
      {kGood + "delay = 5-2\n",
       "k.ini:5: engine x: delay is MIN or MIN-MAX in seconds, MIN <= MAX <= 86400"},
      {kGood + "delay = -1\n",
       "k.ini:5: engine x: delay is MIN or MIN-MAX in seconds, MIN <= MAX <= 86400"},
      {kGood + "cookies = always\n", "k.ini:5: engine x: cookies is keep or none"},
      {kGood + "header = no colon\n", "k.ini:5: engine x: header needs a NAME: VALUE line"},
      {kGood + "caption = a\xF0\x9F\x98\x80\n",
       "k.ini:5: engine x: caption is not valid UTF-8 or has characters without a GBK form"},
      {"[engine x]\nurl = https://{host}/?q={query}\nlink = (a)\nnext = n\n",
       "k.ini:2: engine x: {host} stands only in the urls of baidu, sogou and yahoo"},
      {"[engine x]\nurl = ftp://x.test/\nlink = (a)\nnext = n\n",
       "k.ini:2: engine x: url must begin with http:// or https://"},
      // A zero byte once cut the agent text or a header short on its way to
      // the request, which then failed with a misleading certificate error.
      {kGood + std::string("user-agent = A\0B\n", 17),
       "k.ini:5: engine x: user-agent holds a control byte"},
      {kGood + std::string("header = X-A: 1\0\n", 17),
       "k.ini:5: engine x: header holds a control byte"},
      {kGood + "link = a\x01(b)\n", "k.ini:5: engine x: link holds a control byte"},
      {kGood + "caption = a\tb\n", "k.ini:5: engine x: caption holds a control byte"},
      {"[engine x]\nurl = https://x.test/?q={query}\x7F\nlink = (a)\nnext = n\n",
       "k.ini:2: engine x: url holds a control byte"},
  };
  // For each case the problem must be reported in two places: first in the caller's list and first
  // on the engine itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    std::vector<EngineDefinition> engines = BuiltInEngines();
    std::vector<std::string> problems;

    ApplyEngineSections(engines, c.ini, "k.ini", problems);

    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems.front(), c.problem);
    // Even a rejected section still adds engine x under its name, so callers can find it and read
    // why it was refused.
    const EngineDefinition* engine = FindEngine(engines, "x");
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->problems.front(), c.problem);
  }
}

// XPath 1.0's own functions, and its operator names where an operator
// stands, are not taken for foreign functions; steps that give elements are
// results.
TEST(EngineSections, XPathOfItsOwnFunctionsIsAccepted) {
  // Each literal is copied into a std::string. The expressions name "and" and "or" as elements
  // (//and, //div/or) and put "document(x)" inside a quoted string. None of these may be taken for
  // an operator or a foreign function.
  for (const std::string result :
       {"xpath://li[not(@x) and contains(concat(' ', @class, ' '), ' r ')]",
        "xpath://div[position() mod 2 = 1 or count(a) div 2 > last()] | //and | //div/or",
        "xpath:(//li)[1] | //p[starts-with(normalize-space(.), 'a')]/node()",
        "xpath://li[@href = 'document(x)'][string-length(translate(., 'a', '')) > 0]"}) {
    SCOPED_TRACE(result);
    std::vector<EngineDefinition> engines = BuiltInEngines();
    std::vector<std::string> problems;
    ApplyEngineSections(engines, kSelectors + "result = " + result + "\n", "k.ini", problems);
    // The empty vector means the expression passed both checks: the function-name check and the
    // check that every step yields elements.
    EXPECT_EQ(problems, std::vector<std::string>{});
  }
}

// The README's recipe for reading a built-in engine with a pattern: the
// built-in's title goes with its result; a title the section gives does not.
TEST(EngineSections, EmptyingResultTakesTheBuiltInTitleAlong) {
  // result and result-url are emptied and a link pattern is given instead. The built-in title
  // depends on result, so it must be cleared along with it rather than left behind to raise "title
  // needs result".
  std::vector<EngineDefinition> engines = BuiltInEngines();
  std::vector<std::string> problems;
  ApplyEngineSections(engines,
                      "[engine baidu-current]\nresult =\nresult-url =\nlink = href=\"([^\"]*)\"\n",
                      "k.ini", problems);
  EXPECT_EQ(problems, std::vector<std::string>{});
  const EngineDefinition* baidu = FindEngine(engines, "baidu-current");
  EXPECT_EQ(baidu->title, "");
  EXPECT_TRUE(baidu->problems.empty());

  // Starts again from a fresh list, because the first apply has already changed baidu-current.
  engines = BuiltInEngines();
  problems.clear();
  // This time the section gives title = h3 itself. With result emptied, that title has nothing to
  // belong to, and it is reported at its own ini line, 5.
  ApplyEngineSections(engines,
                      "[engine baidu-current]\nresult =\nresult-url =\nlink = (a)\ntitle = h3\n",
                      "k.ini", problems);
  EXPECT_EQ(problems,
            std::vector<std::string>{"k.ini:5: engine baidu-current: title needs result"});
}

TEST(EngineSections, SectionLinesThatNameNoEngine) {
  std::vector<EngineDefinition> engines = BuiltInEngines();
  std::vector<std::string> problems;
  ApplyEngineSections(engines, "[general]\nkey = 1\n[engine]\n", "k.ini", problems);
  EXPECT_EQ(problems, (std::vector<std::string>{"k.ini:1: expected [engine NAME]: [general]",
                                                "k.ini:3: expected [engine NAME]: [engine]"}));
  // Neither bad header adds an engine.
  EXPECT_EQ(engines.size(), BuiltInEngines().size());
}

TEST(EngineSections, OverrideTakesOnlyTheKeysGivenAndNewNamesAdd) {
  std::vector<EngineDefinition> engines = BuiltInEngines();
  std::vector<std::string> problems;
  // The ini lines are "# mine" (1), the baidu-current header (2), delay (3), the two headers (4
  // and 5), a blank line (6) and kGood's header (7). Those two header lines give the origins
  // checked below.
  ApplyEngineSections(
      engines,
      "# mine\n[engine baidu-current]\ndelay = 0\nheader = X-A: 1\nheader = X-B: 2\n\n" + kGood,
      "k.ini", problems);
  EXPECT_EQ(problems, std::vector<std::string>{});
  const EngineDefinition* baidu = FindEngine(engines, "baidu-current");
  const EngineDefinition* builtIn = FindEngine(BuiltInEngines(), "baidu-current");
  // A single delay value sets both bounds: "0" gives 0 to 0.
  EXPECT_EQ(baidu->delayMin, 0);
  EXPECT_EQ(baidu->delayMax, 0);
  // Repeated header keys add up in order rather than replacing one another.
  EXPECT_EQ(baidu->headers, (std::vector<std::string>{"X-A: 1", "X-B: 2"}));
  // Keys the section does not give keep the built-in values.
  EXPECT_EQ(baidu->link, builtIn->link);
  EXPECT_EQ(baidu->userAgent, builtIn->userAgent);
  EXPECT_EQ(baidu->origin, "k.ini:2");
  const EngineDefinition* added = FindEngine(engines, "x");
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->origin, "k.ini:7");
  EXPECT_EQ(added->next, "more");
  // A section under an unknown name is added as a new engine, not refused.
  EXPECT_EQ(engines.size(), BuiltInEngines().size() + 1);
}

TEST(EngineSections, SettingsComeBeforeTheFirstSection) {
  Settings settings;
  std::vector<std::string> problems;
  ApplyIniText(settings,
               "engines = x, baidu\nproxy = http://127.0.0.1:3128\ncsvFile = links.csv\n\n" +
                   kGood + "caFile = ca.pem\n",
               "k.ini", problems);
  EXPECT_EQ(settings.engines, "x, baidu");
  EXPECT_EQ(settings.proxy, "http://127.0.0.1:3128");
  EXPECT_EQ(settings.csvFile, "links.csv");
  EXPECT_EQ(settings.caFile, "") << "a key in a section belongs to the engine";
  EXPECT_EQ(problems, std::vector<std::string>{"k.ini:9: engine x: unknown key \"caFile\""});
  // ApplyIniText keeps the engines it reads in settings.engineDefinitions.
  EXPECT_NE(FindEngine(settings.engineDefinitions, "x"), nullptr);
}

TEST(EngineSections, NamesListAllowsSpacesAndEmptyItems) {
  // Items are trimmed of spaces, and the empty item between the two commas is dropped, leaving
  // three names.
  EXPECT_EQ(EngineNames(" baidu ,sogou-current,, bing-cn "),
            (std::vector<std::string>{"baidu", "sogou-current", "bing-cn"}));
  // An empty list yields no names at all.
  EXPECT_EQ(EngineNames(""), std::vector<std::string>{});
}

// The README shows each current built-in in full: every line of its section
// stands there, indented as an example.
TEST(EngineSections, ReadmeShowsTheCurrentBuiltInsAsTheyAre) {
  // The README path comes from the KELDWICK_README macro. An empty read fails the test, so a wrong
  // path cannot pass with nothing checked.
  std::ifstream in(KELDWICK_README);
  std::ostringstream readme;
  readme << in.rdbuf();
  ASSERT_FALSE(readme.str().empty()) << "missing " << KELDWICK_README;
  std::istringstream lines{std::string(BuiltInEngineText())};
  // Lines before the first header are skipped, because current starts false.
  bool current = false;
  int shown = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[engine ")) {
      // Each header decides whether the lines that follow are checked. The baidu, sogou and yahoo
      // sections are left out; every other section counts as current.
      current = line != "[engine baidu]" && line != "[engine sogou]" && line != "[engine yahoo]";
    }
    if (!current || line.empty() || line.front() == '#') continue;
    // Each non-blank, non-comment line must stand alone in the README on its own line, indented by
    // four spaces.
    EXPECT_NE(readme.str().find("\n    " + line + "\n"), std::string::npos) << line;
    ++shown;
  }
  // A floor on the count, so that a loop checking almost nothing, for instance when the built-in
  // text changes shape, does not pass unnoticed.
  EXPECT_GT(shown, 40);
}

}  // namespace
}  // namespace keldwick
