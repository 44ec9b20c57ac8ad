#include "settings/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "text/files.h"

namespace keldwick {
namespace {

TEST(Settings, DefaultsBeforeAnyOverride) {
  const Settings s;
  EXPECT_EQ(s.baiduSearchHost, "www.baidu.com");
  EXPECT_EQ(s.sogouSearchHost, "www.sogou.com");
  EXPECT_EQ(s.yahooSearchHost, "www.yahoo.cn");
  EXPECT_EQ(s.promotionServer, "");
  EXPECT_EQ(s.softwareServer, "");
  EXPECT_EQ(s.contactNumber, "");
}

TEST(Settings, IniLinesAndTheirProblems) {
  const struct {
    const char* name;
    std::string ini;
    std::string Settings::*field;
    Text want;
    std::vector<std::string> problems;
  } cases[] = {
      {"host with port",
       "baiduSearchHost=127.0.0.1:8080\n",
       &Settings::baiduSearchHost,
       "127.0.0.1:8080",
       {}},
      {"blanks, CR LF and comments",
       "# engines\r\n\r\n  sogouSearchHost = s.test \r\n",
       &Settings::sogouSearchHost,
       "s.test",
       {}},
      {"whole-line comments only: '#' or ';' first, a later '#' is part of the value",
       "; note\n  ;contactNumber=x\n\t# contactNumber=y\ncontactNumber = 1 # not a comment\n",
       &Settings::contactNumber,
       "1 # not a comment",
       {}},
      {"byte order mark",
       "\xEF\xBB\xBFyahooSearchHost=y.test",
       &Settings::yahooSearchHost,
       "y.test",
       {}},
      {"later line wins",
       "promotionServer=http://a\npromotionServer=http://b\n",
       &Settings::promotionServer,
       "http://b",
       {}},
      {"empty value", "baiduSearchHost=\n", &Settings::baiduSearchHost, "", {}},
      {"a value GBK can hold is kept as written",
       "contactNumber=电话 123\n",
       &Settings::contactNumber,
       "电话 123",
       {}},
      {"unknown name",
       "softwareServer=https://s\nbaiduHost=x\n",
       &Settings::softwareServer,
       "https://s",
       {"k.ini:2: unknown setting \"baiduHost\""}},
      {"malformed line",
       "# c\njust text\nsoftwareServer=http://t",
       &Settings::softwareServer,
       "http://t",
       {"k.ini:2: expected name=value: \"just text\""}},
      {"empty name", "=x\n", &Settings::softwareServer, "", {"k.ini:1: unknown setting \"\""}},
      {"value without GBK form",
       "contactNumber=a\xF0\x9F\x98\x80\n",
       &Settings::contactNumber,
       "a?",
       {"k.ini:1: value of contactNumber is not valid UTF-8 or has characters without a GBK "
        "form"}},
      {"IPv6 host with port",
       "yahooSearchHost=[::1]:8080\n",
       &Settings::yahooSearchHost,
       "[::1]:8080",
       {}},
      {"a host name beyond ASCII",
       "sogouSearchHost=搜索.test:81\n",
       &Settings::sogouSearchHost,
       "搜索.test:81",
       {}},
      {"no host before the port and text after the brackets",
       "baiduSearchHost=:8080\nbaiduSearchHost=[::1]x\n",
       &Settings::baiduSearchHost,
       "www.baidu.com",
       {"k.ini:1: value of baiduSearchHost \":8080\" is not used: the host name is missing",
        "k.ini:2: value of baiduSearchHost \"[::1]x\" is not used: expected host[:port]"}},
      {"host with a scheme",
       "baiduSearchHost=http://b.test\n",
       &Settings::baiduSearchHost,
       "www.baidu.com",
       {"k.ini:1: value of baiduSearchHost \"http://b.test\" is not used: give the host without "
        "a scheme"}},
      {"host with a path",
       "sogouSearchHost=s.test/x\n",
       &Settings::sogouSearchHost,
       "www.sogou.com",
       {"k.ini:1: value of sogouSearchHost \"s.test/x\" is not used: give the host without a "
        "path"}},
      {"host with a space",
       "yahooSearchHost=y .test\n",
       &Settings::yahooSearchHost,
       "www.yahoo.cn",
       {"k.ini:1: value of yahooSearchHost \"y .test\" is not used: a host holds no spaces"}},
      {"port 0 and port 65536",
       "baiduSearchHost=p.test:0\nbaiduSearchHost=p.test:65536\nbaiduSearchHost=p.test:65535\n",
       &Settings::baiduSearchHost,
       "p.test:65535",
       {"k.ini:1: value of baiduSearchHost \"p.test:0\" is not used: the port must be a number "
        "from 1 to 65535",
        "k.ini:2: value of baiduSearchHost \"p.test:65536\" is not used: the port must be a "
        "number from 1 to 65535"}},
      {"control byte, shown escaped",
       "contactNumber=1\x1B[2J2\rX\n",
       &Settings::contactNumber,
       "",
       {"k.ini:1: value of contactNumber \"1\\x1B[2J2\\x0DX\" is not used: it holds a control "
        "byte"}},
      {"control byte in an unknown name",
       "a\x07=1\n",
       &Settings::contactNumber,
       "",
       {"k.ini:1: unknown setting \"a\\x07\""}},
  };
  for (const auto& c : cases) {
    Settings s;
    std::vector<std::string> problems;
    ApplyIniText(s, c.ini, "k.ini", problems);
    EXPECT_EQ(s.*(c.field), c.want) << c.name;
    EXPECT_EQ(problems, c.problems) << c.name;
  }
}

// The promotion and software servers are base addresses, http(s)://host with
// an optional port, to which the window appends "/linkgg.gif" and the like.
TEST(Settings, ServerBaseAddresses) {
  const char* const taken[] = {"http://127.0.0.1:38563", "https://ad.example",  "HTTP://Ad.Example",
                               "http://[::1]:8080",      "http://广告.example", ""};
  for (const char* value : taken) {
    Settings s;
    std::vector<std::string> problems;
    ApplyIniText(s, std::string("promotionServer=") + value + "\nsoftwareServer=" + value, "k.ini",
                 problems);
    EXPECT_EQ(problems, std::vector<std::string>{}) << value;
    EXPECT_EQ(s.promotionServer, value);
    EXPECT_EQ(s.softwareServer, value);
  }
  const std::string path =
      "give the address without a path, query or fragment (nor a trailing slash)";
  const struct {
    const char* value;
    std::string why;
  } refused[] = {
      {"127.0.0.1:38563", "give an address that starts with http:// or https://"},
      {"ftp://ad.example", "give an address that starts with http:// or https://"},
      {"http://ad.example/", path},
      {"http://ad.example/ads", path},
      {"http://ad.example?x=1", path},
      {"http://ad.example#top", path},
      {"http://ad .example", "an address holds no spaces"},
      {"http://", "the host name is missing"},
      {"http://:80", "the host name is missing"},
      {"http://ad.example:0", "the port must be a number from 1 to 65535"},
      {"http://user@ad.example", "expected host[:port]"},
  };
  for (const auto& c : refused) {
    Settings s;
    std::vector<std::string> problems;
    ApplyIniText(s, std::string("softwareServer=") + c.value, "k.ini", problems);
    EXPECT_EQ(s.softwareServer, "") << c.value;
    EXPECT_EQ(problems,
              std::vector<std::string>{"k.ini:1: value of softwareServer \"" +
                                       std::string(c.value) + "\" is not used: " + c.why});
  }
  // The engines' hosts stay hosts: a scheme there is refused as before.
  Settings s;
  std::vector<std::string> problems;
  ApplyIniText(s, "baiduSearchHost=http://127.0.0.1:38563", "k.ini", problems);
  EXPECT_EQ(s.baiduSearchHost, "www.baidu.com");
  EXPECT_EQ(problems.size(), 1u);
}

// Every setting as a user gives it: a line of keldwick.ini, then the
// environment variable, which wins. A relative path in the file is taken
// from the file's folder; from the environment it stays as given.
TEST(Settings, EverySettingThroughTheFileAndTheEnvironment) {
  test::TempDir dir;
  const std::string folder = dir.Path() + "/";
  using Get = std::string (*)(const Settings&);
  const struct {
    const char* name;
    const char* variable;
    const char* fileValue;
    std::string fromFile;
    const char* environmentValue;
    Get get;
  } cases[] = {
      {"baiduSearchHost", "KELDWICK_BAIDU_SEARCH_HOST", "127.0.0.1:81", "127.0.0.1:81",
       "127.0.0.1:82", [](const Settings& s) { return s.baiduSearchHost; }},
      {"sogouSearchHost", "KELDWICK_SOGOU_SEARCH_HOST", "s.test", "s.test", "s2.test",
       [](const Settings& s) { return s.sogouSearchHost; }},
      {"yahooSearchHost", "KELDWICK_YAHOO_SEARCH_HOST", "[::1]:83", "[::1]:83", "y.test:84",
       [](const Settings& s) { return s.yahooSearchHost; }},
      {"promotionServer", "KELDWICK_PROMOTION_SERVER", "http://127.0.0.1:38563",
       "http://127.0.0.1:38563", "https://p.test",
       [](const Settings& s) { return s.promotionServer; }},
      {"softwareServer", "KELDWICK_SOFTWARE_SERVER", "https://s.test:8443", "https://s.test:8443",
       "http://s2.test", [](const Settings& s) { return s.softwareServer; }},
      {"contactNumber", "KELDWICK_CONTACT_NUMBER", "电话 1", "电话 1", "2",
       [](const Settings& s) { return s.contactNumber; }},
      {"engines", "KELDWICK_ENGINES", "bing-cn, so360", "bing-cn, so360", "baidu",
       [](const Settings& s) { return s.engines; }},
      {"proxy", "KELDWICK_PROXY", "socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080",
       "http://127.0.0.1:3128", [](const Settings& s) { return s.proxy; }},
      {"caFile", "KELDWICK_CA_FILE", "ca.pem", folder + "ca.pem", "env/ca.pem",
       [](const Settings& s) { return s.caFile; }},
      {"csvFile", "KELDWICK_CSV_FILE", "sub/links.csv", folder + "sub/links.csv", "/tmp/e.csv",
       [](const Settings& s) { return s.csvFile; }},
      {"outputFile", "KELDWICK_OUTPUT_FILE", "/srv/so.txt", "/srv/so.txt", "o.txt",
       [](const Settings& s) { return s.outputFile; }},
      {"parallelEngines", "KELDWICK_PARALLEL_ENGINES", "yes", "1", "off",
       [](const Settings& s) { return std::string(s.parallelEngines ? "1" : "0"); }},
      {"queries", "KELDWICK_QUERIES", "{address} | {address} 留言板", "{address}|{address} 留言板",
       "{address} 论坛",
       [](const Settings& s) {
         std::string joined;
         for (const Text& query : s.queries) joined += (joined.empty() ? "" : "|") + query;
         return joined;
       }},
  };
  const std::string ini = dir.File("keldwick.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unsetenv(c.variable);
    const std::string before = c.get(Settings{});
    test::WriteWholeFile(ini, std::string("# a comment\n") + c.name + " = " + c.fileValue + "\n");
    std::vector<std::string> problems;
    EXPECT_EQ(c.get(LoadSettings(ini, problems)), c.fromFile);
    EXPECT_NE(c.fromFile, before) << "the file's value must differ from the default";
    ::setenv(c.variable, c.environmentValue, 1);
    const Settings both = LoadSettings(ini, problems);
    ::unsetenv(c.variable);
    EXPECT_EQ(c.get(both), c.name == std::string("parallelEngines") ? "0" : c.environmentValue);
    EXPECT_EQ(problems, std::vector<std::string>{});
  }
}

// The switch is off by default; the environment wins over the file, and a
// value that is no switch changes nothing.
TEST(Settings, ParallelEnginesSwitch) {
  EXPECT_FALSE(Settings{}.parallelEngines);
  const struct {
    const char* ini;
    const char* environment;  // nullptr: not set
    bool want;
    std::vector<std::string> problems;
  } cases[] = {
      {"parallelEngines = 1\n", nullptr, true, {}},
      {"parallelEngines=Yes\nparallelEngines=off\n", nullptr, false, {}},
      {"parallelEngines = true\n", "0", false, {}},
      {"", " ON ", true, {}},
      {"parallelEngines=true\n", "", true, {}},
      {"parallelEngines=maybe\n",
       "sometimes",
       false,
       {"k.ini:1: value of parallelEngines must be 1, true, yes, on, 0, false, no or off",
        "KELDWICK_PARALLEL_ENGINES: value must be 1, true, yes, on, 0, false, no or off"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    Settings s;
    std::vector<std::string> problems;
    ApplyIniText(s, c.ini, "k.ini", problems);
    if (c.environment != nullptr) ::setenv("KELDWICK_PARALLEL_ENGINES", c.environment, 1);
    ApplyEnvironment(s, problems);
    ::unsetenv("KELDWICK_PARALLEL_ENGINES");
    EXPECT_EQ(s.parallelEngines, c.want);
    EXPECT_EQ(problems, c.problems);
  }
}

// Templates are split at '|' and trimmed; empty ones are dropped, and none
// left means the bare address. The environment wins over the file.
TEST(Settings, QueryTemplates) {
  EXPECT_EQ(Settings{}.queries, std::vector<Text>{"{address}"});
  const struct {
    const char* ini;
    const char* environment;  // nullptr: not set
    std::vector<std::string> want;
    std::vector<std::string> problems;
  } cases[] = {
      {"queries = \"{address}\" | {address} 留言板 |{address} 论坛 发帖|\n",
       nullptr,
       {"\"{address}\"", "{address} 留言板", "{address} 论坛 发帖"},
       {}},
      {"queries = | \n", nullptr, {"{address}"}, {}},
      {"queries = a {address}\n", "{address} b", {"{address} b"}, {}},
      {"queries = a {address}\n", "", {"{address}"}, {}},
      {"queries = x\x01{address}\n",
       nullptr,
       {"{address}"},
       {"k.ini:1: value of queries \"x\\x01{address}\" is not used: it holds a control byte"}},
      {"queries = {address} \xF0\x9F\x98\x80\n",
       nullptr,
       {"{address} ?"},
       {"k.ini:1: value of queries is not valid UTF-8 or has characters without a GBK form"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    test::TempDir dir;
    test::WriteWholeFile(dir.File("k.ini"), c.ini);
    if (c.environment != nullptr) ::setenv("KELDWICK_QUERIES", c.environment, 1);
    std::vector<std::string> problems;
    const Settings s = LoadSettings(dir.File("k.ini"), problems);
    ::unsetenv("KELDWICK_QUERIES");
    std::vector<std::string> got;
    for (const Text& query : s.queries) got.push_back(query);
    EXPECT_EQ(got, c.want);
    for (std::string& problem : problems) problem.erase(0, problem.find("k.ini"));
    EXPECT_EQ(problems, c.problems);
  }
}

// Off and no limit by default; the environment wins over the file, and a
// value that cannot be read changes nothing.
TEST(Settings, SkipKnownAndPerHost) {
  EXPECT_FALSE(Settings{}.skipKnown);
  EXPECT_EQ(Settings{}.perHost, 0);
  const struct {
    const char* ini;
    const char* skipKnown;  // KELDWICK_SKIP_KNOWN, nullptr: not set
    const char* perHost;    // KELDWICK_PER_HOST, nullptr: not set
    bool wantSkip;
    std::int32_t wantPerHost;
    std::vector<std::string> problems;
  } cases[] = {
      {"skipKnown = yes\nperHost = 3\n", nullptr, nullptr, true, 3, {}},
      {"skipKnown = yes\nperHost = 3\n", "off", "", false, 0, {}},
      {"perHost =\n", nullptr, " 1 ", false, 1, {}},
      {"skipKnown = sure\nperHost = -1\nperHost = 2 links\n",
       "maybe",
       "99999999999",
       false,
       0,
       {"k.ini:1: value of skipKnown must be 1, true, yes, on, 0, false, no or off",
        "k.ini:2: value of perHost \"-1\" is not used: give a whole number of links, 0 for no "
        "limit",
        "k.ini:3: value of perHost \"2 links\" is not used: give a whole number of links, 0 for "
        "no limit",
        "KELDWICK_SKIP_KNOWN: value must be 1, true, yes, on, 0, false, no or off",
        "KELDWICK_PER_HOST: value of perHost \"99999999999\" is not used: give a whole number of "
        "links, 0 for no limit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    test::TempDir dir;
    test::WriteWholeFile(dir.File("k.ini"), c.ini);
    if (c.skipKnown != nullptr) ::setenv("KELDWICK_SKIP_KNOWN", c.skipKnown, 1);
    if (c.perHost != nullptr) ::setenv("KELDWICK_PER_HOST", c.perHost, 1);
    std::vector<std::string> problems;
    const Settings s = LoadSettings(dir.File("k.ini"), problems);
    ::unsetenv("KELDWICK_SKIP_KNOWN");
    ::unsetenv("KELDWICK_PER_HOST");
    EXPECT_EQ(s.skipKnown, c.wantSkip);
    EXPECT_EQ(s.perHost, c.wantPerHost);
    for (std::string& problem : problems) {
      if (problem.find("k.ini") != std::string::npos) problem.erase(0, problem.find("k.ini"));
    }
    EXPECT_EQ(problems, c.problems);
  }
}

TEST(Settings, EnvironmentOverridesAndCanEmpty) {
  ::setenv("KELDWICK_YAHOO_SEARCH_HOST", "127.0.0.1:9", 1);
  ::setenv("KELDWICK_CONTACT_NUMBER", "", 1);
  ::unsetenv("KELDWICK_BAIDU_SEARCH_HOST");
  Settings s;
  s.contactNumber = "from ini";
  ApplyEnvironment(s);
  EXPECT_EQ(s.yahooSearchHost, "127.0.0.1:9");
  EXPECT_EQ(s.contactNumber, "");
  EXPECT_EQ(s.baiduSearchHost, "www.baidu.com");
  ::unsetenv("KELDWICK_YAHOO_SEARCH_HOST");
  ::unsetenv("KELDWICK_CONTACT_NUMBER");
}

// A CR LF in a host would put header lines of its own on the wire.
TEST(Settings, EnvironmentValuesThatCannotBeUsedAreNamedAndSkipped) {
  ::setenv("KELDWICK_BAIDU_SEARCH_HOST", "127.0.0.1:1/\r\nX-Evil: 1", 1);
  ::setenv("KELDWICK_SOGOU_SEARCH_HOST", "s.test:99999", 1);
  Settings s;
  std::vector<std::string> problems;
  ApplyEnvironment(s, problems);
  ::unsetenv("KELDWICK_BAIDU_SEARCH_HOST");
  ::unsetenv("KELDWICK_SOGOU_SEARCH_HOST");

  EXPECT_EQ(s.baiduSearchHost, "www.baidu.com");
  EXPECT_EQ(s.sogouSearchHost, "www.sogou.com");
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "KELDWICK_BAIDU_SEARCH_HOST: value of baiduSearchHost "
                "\"127.0.0.1:1/\\x0D\\x0AX-Evil: 1\" is not used: it holds a control byte",
                "KELDWICK_SOGOU_SEARCH_HOST: value of sogouSearchHost \"s.test:99999\" is "
                "not used: the port must be a number from 1 to 65535"}));
}

// An ini file that is a directory or a FIFO is reported and skipped; the
// defaults and the environment still apply.
TEST(Settings, AnIniThatCannotBeReadLeavesTheDefaults) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.File("dir.ini"));
  ASSERT_EQ(mkfifo(dir.File("fifo.ini").c_str(), 0600), 0);
  ::setenv("KELDWICK_CONTACT_NUMBER", "42", 1);
  for (const std::string name : {"dir.ini", "fifo.ini"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> problems;
    const Settings s = LoadSettings(dir.File(name), problems);
    EXPECT_EQ(s.baiduSearchHost, "www.baidu.com");
    EXPECT_EQ(s.contactNumber, "42");
    EXPECT_EQ(problems, std::vector<std::string>{
                            dir.File(name) + ": cannot read (not a plain file); defaults used"});
  }
  ::unsetenv("KELDWICK_CONTACT_NUMBER");

  std::vector<std::string> problems;
  const Settings missing = LoadSettings(dir.File("missing.ini"), problems);
  EXPECT_EQ(problems, std::vector<std::string>{});
  test::WriteWholeFile(dir.File("large.ini"), std::string((1 << 20) + 1, '#'));
  LoadSettings(dir.File("large.ini"), problems);
  EXPECT_EQ(problems, std::vector<std::string>{dir.File("large.ini") +
                                               ": cannot read (larger than 1 MiB); defaults used"});
}

// Settings judge a proxy once for everyone: a refusal from reading stands
// until a usable proxy replaces it, a proxy set since is judged as asked, and
// one that is no proxy URL leaves the settings as they were.
TEST(Settings, OneJudgeOfTheProxy) {
  Settings s;
  EXPECT_EQ(ProxyProblem(s), "");
  std::vector<std::string> problems;
  ApplyIniText(s, "proxy = ftp://127.0.0.1:3128\n", "k.ini", problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(ProxyProblem(s), problems.front());

  EXPECT_EQ(UseProxy(s, "http://127.0.0.1:0"), "the port must be a number from 1 to 65535");
  EXPECT_EQ(ProxyProblem(s), problems.front());
  EXPECT_EQ(UseProxy(s, "socks5h://u:p@127.0.0.1:1080"), "");
  EXPECT_EQ(s.proxy, "socks5h://u:p@127.0.0.1:1080");
  EXPECT_EQ(ProxyProblem(s), "");

  s.proxy = "http://u:secret@127.0.0.1:3128/x";
  EXPECT_EQ(ProxyProblem(s), "proxy http://u:***@127.0.0.1:3128/x: a proxy URL has no path");
}

// engines.d beside the settings file: its files in name order after the
// built-ins, keldwick.ini's own sections last; a file that cannot be read or
// holds a bad line is reported with its name (and line), and the others load.
TEST(Settings, DefinitionsInTheirOwnFiles) {
  test::TempDir dir;
  const std::string folder = dir.File("engines.d");
  std::filesystem::create_directory(folder);
  const std::string mine = "url = http://m.test/?q={query}\nlink = (a)\nnext = n\n";
  test::WriteWholeFile(folder + "/b.ini",
                       "[engine mine]\ncaption = 从 b\n[engine so360]\n"
                       "caption = 新的 360\n");
  test::WriteWholeFile(folder + "/a.ini", "# shared\n[engine mine]\ncaption = 从 a\n" + mine);
  test::WriteWholeFile(folder + "/c.ini",
                       "engines = mine\n\n[engine other]\n" + mine + "page = one\n");
  test::WriteWholeFile(folder + "/notes.txt", "[engine ignored]\n");
  std::filesystem::create_directory(folder + "/dir.ini");
  ASSERT_EQ(mkfifo((folder + "/fifo.ini").c_str(), 0600), 0);
  test::WriteWholeFile(dir.File("keldwick.ini"), "[engine mine]\nnext = more\n");

  std::vector<std::string> problems;
  const Settings s = LoadSettings(dir.File("keldwick.ini"), problems);

  EXPECT_EQ(problems, (std::vector<std::string>{
                          folder + "/c.ini:1: only [engine NAME] sections belong in engines.d; "
                                   "settings go into keldwick.ini",
                          folder + "/c.ini:7: engine other: page needs two whole numbers from 0: "
                                   "the value of page 1 and the step",
                          folder + "/dir.ini: cannot read (not a regular file); its definitions "
                                   "are not used",
                          folder + "/fifo.ini: cannot read (not a regular file); its definitions "
                                   "are not used",
                      }));
  EXPECT_EQ(s.engines, Settings().engines) << "no setting is taken from engines.d";
  const EngineDefinition* defined = FindEngine(s.engineDefinitions, "mine");
  ASSERT_NE(defined, nullptr);
  EXPECT_EQ(defined->caption, "从 b");
  EXPECT_EQ(defined->next, "more");
  EXPECT_EQ(defined->url, "http://m.test/?q={query}");
  EXPECT_EQ(defined->origin, dir.File("keldwick.ini") + ":1");
  EXPECT_EQ(FindEngine(s.engineDefinitions, "so360")->caption, "新的 360");
  EXPECT_EQ(FindEngine(s.engineDefinitions, "so360")->origin, folder + "/b.ini:3");
  ASSERT_NE(FindEngine(s.engineDefinitions, "other"), nullptr);
  EXPECT_EQ(FindEngine(s.engineDefinitions, "other")->origin, folder + "/c.ini:3");
  EXPECT_EQ(FindEngine(s.engineDefinitions, "ignored"), nullptr);
  EXPECT_EQ(FindEngine(s.engineDefinitions, "baidu-current")->origin, "built-in");
}

// The ini file next to the program is read, the environment wins over it, and
// problems go to standard error with the file's path and line.
TEST(Settings, CurrentSettingsLayersIniAndEnvironment) {
  const std::string ini = ProgramDirectory() + "/keldwick.ini";
  ASSERT_FALSE(std::filesystem::exists(ini)) << "leftover " << ini;
  test::WriteWholeFile(ini, "sogouSearchHost=ini.test\npromotionServer=http://p.test\nbad\n");
  ::setenv("KELDWICK_PROMOTION_SERVER", "http://env.test", 1);
  ::testing::internal::CaptureStderr();
  const Settings& s = CurrentSettings();
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::filesystem::remove(ini);
  ::unsetenv("KELDWICK_PROMOTION_SERVER");

  EXPECT_EQ(s.baiduSearchHost, "www.baidu.com");
  EXPECT_EQ(s.sogouSearchHost, "ini.test");
  EXPECT_EQ(s.promotionServer, "http://env.test");
  EXPECT_EQ(err, ini + ":3: expected name=value: \"bad\"\n");
  EXPECT_EQ(SettingsProblems(), std::vector<std::string>{ini + ":3: expected name=value: \"bad\""});
  EXPECT_EQ(&CurrentSettings(), &s) << "computed once";
}

}  // namespace
}  // namespace keldwick
