/*
 * Parses search-engine definitions from INI text into EngineDefinition records and checks them.
 * ApplyEngineSections walks the text line by line: an "[engine NAME]" line selects or appends the
 * definition of that name, and each following "key = value" line goes through ApplyKeyLine and
 * SetKey into its fields. Each problem is stored both on the engine and in the caller's list.
 * After the last line, CheckWhole checks every section's definition as a whole, in the order the
 * names were first met, so a name given twice is merged before it is checked. BuiltInEngines
 * parses the built-in text once, and later calls over other text can change keys of those same
 * definitions.
 */
#include "settings/engine_definition.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <string_view>
#include <utility>

#include "dom/selector_values.h"
#include "i18n/i18n.h"
#include "pattern/pcre2_owner.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

// The classic engines reproduce the first collectors byte for byte: the line
// goes into the URL as typed, pages are taken as they come, links as found.
// The current ones follow the result pages as the engines serve them today.
constexpr std::string_view kBuiltInText = R"ini(
[engine baidu]
caption = 百度
url = http://{host}/s?wd={query}&pn={page}
page = 0 10
query-encoding = raw
page-encoding = gbk
link = \}\)" href="(.*?)"
next = class="n">下一页
decode =

[engine sogou]
caption = 搜狗
url = http://{host}/web?query={query}&page={page}
page = 1 1
query-encoding = raw
page-encoding = gbk
link = <a name="dttl" target="_blank" href="(.*?)"
next = class="np">下一页
decode =

[engine yahoo]
caption = 雅虎
url = http://{host}/s?q={query}&page={page}
page = 1 1
query-encoding = raw
page-encoding = utf-8
link = \}\)" href="(.*?)"
next = class="next">下一页
decode =

# Each result is a div of class result or result-op right under
# #content_left; newer pages carry the real URL in its mu attribute (Baidu's
# own pages there are not results), older ones only the /link?url= redirect
# of the h3 anchor.
[engine baidu-current]
caption = 百度
url = https://www.baidu.com/s?wd={query}&pn={page}
page = 0 10
query-encoding = utf-8
page-encoding = utf-8
result = #content_left > div.result:not([mu*="baidu.com/"]), #content_left > div.result-op:not([mu*="baidu.com/"])
result-url = @mu || h3 a @href
title = h3
next = class="n\s*"[^>]*+>\s*+(?:<span\b[^>]*+>\s*+)?下一页
block = 百度安全验证\s*</title>|wappass\.baidu\.com/static/captcha
resolve = ^https?://www\.baidu\.com/link\?url=
max-pages = 76
delay = 2-5
user-agent = Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36
header = Accept-Language: zh-CN
cookies = keep

# A result is a vrwrap or rb item: its data-url, else the first anchor of its
# title h3; the many other /link?url= anchors of an item are not results, nor
# is a title that leads to a further search on Sogou itself.
[engine sogou-current]
caption = 搜狗
url = https://www.sogou.com/web?query={query}&page={page}&ie=utf8
page = 1 1
query-encoding = utf-8
page-encoding = utf-8
result = div.vrwrap, div.rb
result-url = @data-url || h3.vr-title a:not([href*="/sogou?"]), h3.vrTitle a:not([href*="/sogou?"]), h3.pt a:not([href*="/sogou?"]) @href
title = h3.vr-title, h3.vrTitle, h3.pt
next = id="sogou_next"
block = /antispider
resolve = ^https?://www\.sogou\.com/link\?url=
max-pages = 76
delay = 2-5
user-agent = Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36
header = Accept-Language: zh-CN
cookies = keep

# The title anchor's data-mdurl, else its data-url, else its href (a /link?m=
# redirect or the address itself).
# A blocked request gets an empty body, which is a failed page.
[engine so360]
caption = 360搜索
url = https://www.so.com/s?q={query}&pn={page}
page = 1 1
query-encoding = utf-8
page-encoding = utf-8
result = li.res-list
result-url = h3.res-title a @data-mdurl || h3.res-title a @data-url || h3.res-title a @href
title = h3.res-title
next = id="snext"
resolve = ^https?://www\.so\.com/link\?
max-pages = 76
delay = 2-5
user-agent = Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36
header = Accept-Language: zh-CN
cookies = keep

# Result anchors point at a click tracker whose u item is "a1" and the real
# URL in base64url.
[engine bing-cn]
caption = 必应
url = https://cn.bing.com/search?q={query}&first={page}&FORM=PERE
page = 1 10
query-encoding = utf-8
page-encoding = utf-8
result = li.b_algo
result-url = h2 a @href
title = h2
next = class="sb_pagN
block = <div\b[^>]*\bclass="[^"]*\bcaptcha\b|[Vv]erify that you are not a robot
decode = absolute bing-u
max-pages = 50
delay = 2-5
user-agent = Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36
header = Accept-Language: zh-CN
cookies = keep
)ini";

// Engines whose {host} is a setting of their own: the classic ones.
constexpr std::pair<std::string_view, std::string Settings::*> kHostSettings[] = {
    {"baidu", &Settings::baiduSearchHost},
    {"sogou", &Settings::sogouSearchHost},
    {"yahoo", &Settings::yahooSearchHost},
};

// Only the three classic engines have a host setting, so this also decides whether "{host}" is
// allowed in a url and whether a label gets the old-pages mark.
bool HasHostSetting(std::string_view name) {
  return std::any_of(std::begin(kHostSettings), std::end(kHostSettings),
                     [&](const auto& entry) { return entry.first == name; });
}

// Maps the words of a decode value to steps; DecodeStepName reads the same table the other way.
constexpr std::pair<std::string_view, DecodeStep> kDecodeSteps[] = {
    {"entities", DecodeStep::kEntities},
    {"absolute", DecodeStep::kAbsolute},
    {"bing-u", DecodeStep::kBingU},
};

// Splits on spaces and tabs only and drops empty pieces, e.g. " 0\t 10 " gives {"0", "10"} and ""
// gives no words.
std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t start = s.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    std::size_t end = s.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = s.size();
    words.emplace_back(s.substr(start, end - start));
    at = end;
  }
  return words;
}

// The whole text must be a base-10 number: "12x" and "" fail, and "+5" fails because from_chars
// takes no plus sign; negative numbers parse here and are rejected by the callers.
bool ParseInteger(std::string_view s, std::int64_t& out) {
  if (s.empty()) return false;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  return error == std::errc() && end == s.data() + s.size();
}

bool ParseSeconds(std::string_view s, double& out) {
  // Taking only digits and dots rules out signs, exponents, "inf" and blanks before strtod sees
  // the text, so "-1" and "1e3" fail here.
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string_view::npos) return false;
  const std::string copy(s);
  char* end = nullptr;
  errno = 0;
  out = std::strtod(copy.c_str(), &end);
  // The end check rejects text strtod stops short in, e.g. "1.2.3" stops after "1.2".
  return errno == 0 && end == copy.c_str() + copy.size() && out <= 86400;
}

// Returns the compile error of `pattern`, or "" when it compiles. The walk
// sees links only as GBK can hold them, so a pattern must fit GBK as well.
std::string CompileError(const std::string& pattern) {
  // The GBK test comes first, so a pattern that also fails to compile reports only the GBK
  // problem.
  if (!FitsGbk(pattern)) return std::string(Tr("has characters without a GBK form"));
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Compiled only to be checked and freed at once by the owner, with UTF mode and the library's
  // default compile context.
  const Pcre2Owner<pcre2_code> code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()),
                                                  pattern.size(), PCRE2_UTF, &error, &offset,
                                                  nullptr));
  if (code) return "";
  PCRE2_UCHAR message[256];
  pcre2_get_error_message(error, message, sizeof message);
  return Tr("%1 at offset %2", {reinterpret_cast<const char*>(message), std::to_string(offset)});
}

// The line number of "FILE:LINE".
long LineOf(const std::string& where) {
  // The number after the last colon, so a file name that holds colons still works: "a:b.ini:12"
  // gives 12.
  return std::strtol(where.c_str() + where.rfind(':') + 1, nullptr, 10);
}

// Where each key of one definition was last set, for the messages of the
// checks that need the whole definition.
struct Section {
  // FILE:LINE of the last section line of this name, reset each time the name reappears.
  std::string where;  // FILE:LINE of the section line
  // Filled only by keys whose value was accepted, so a rejected line never becomes the place a
  // whole-definition problem is reported.
  std::map<std::string, std::string> keyWhere;
  // Reset at each section line, so the first header line of each section, repeated or not, clears
  // the earlier headers.
  bool headersGiven = false;
};

// Each message is formatted once and stored twice: on the engine, and in the list for all engines.
void Problem(EngineDefinition& engine, std::vector<std::string>& problems, const std::string& where,
             const std::string& message) {
  std::string text = Tr("%1: engine %2: %3", {where, engine.name, message});
  engine.problems.push_back(text);
  problems.push_back(std::move(text));
}

// The keys whose value is kept as it is written.
constexpr std::pair<std::string_view, std::string EngineDefinition::*> kTextKeys[] = {
    {"caption", &EngineDefinition::caption},
    {"url", &EngineDefinition::url},
    {"link", &EngineDefinition::link},
    {"result", &EngineDefinition::result},
    {"result-url", &EngineDefinition::resultUrl},
    {"title", &EngineDefinition::title},
    {"next", &EngineDefinition::next},
    {"block", &EngineDefinition::block},
    {"resolve", &EngineDefinition::resolve},
    {"user-agent", &EngineDefinition::userAgent},
};

std::string SetPage(EngineDefinition& engine, std::string_view value) {
  const std::vector<std::string> words = Words(value);
  std::int64_t first = 0;
  std::int64_t step = 0;
  // Both numbers must be in 0..1,000,000; e.g. "0 10" gives firstPage 0 and pageStep 10, and "1"
  // or "1 2 3" is rejected with the engine left as it was.
  if (words.size() != 2 || !ParseInteger(words[0], first) || !ParseInteger(words[1], step) ||
      first < 0 || step < 0 || first > 1'000'000 || step > 1'000'000) {
    return std::string(Tr("page needs two whole numbers from 0: the value of page 1 and the step"));
  }
  engine.firstPage = first;
  engine.pageStep = step;
  return "";
}

// "raw" is valid only for query-encoding and "auto" only for page-encoding; any other value leaves
// the engine unchanged.
std::string SetEncoding(EngineDefinition& engine, std::string_view key, std::string_view value) {
  const bool query = key == "query-encoding";
  TextEncoding encoding;
  if (value == "gbk") {
    encoding = TextEncoding::kGbk;
  } else if (value == "utf-8") {
    encoding = TextEncoding::kUtf8;
  } else if (value == "raw" && query) {
    encoding = TextEncoding::kRaw;
  } else if (value == "auto" && !query) {
    encoding = TextEncoding::kAuto;
  } else {
    return query ? Tr("%1 is gbk, utf-8 or raw", {key}) : Tr("%1 is gbk, utf-8 or auto", {key});
  }
  (query ? engine.queryEncoding : engine.pageEncoding) = encoding;
  return "";
}

// Steps are collected first and stored only when every word is known, so one bad word keeps the
// old list; an empty value gives an empty list.
std::string SetDecode(EngineDefinition& engine, std::string_view value) {
  std::vector<DecodeStep> steps;
  for (const std::string& word : Words(value)) {
    const auto* known = std::find_if(std::begin(kDecodeSteps), std::end(kDecodeSteps),
                                     [&](const auto& entry) { return entry.first == word; });
    if (known == std::end(kDecodeSteps)) {
      return Tr("unknown decode step \"%1\" (entities, absolute, bing-u)", {word});
    }
    steps.push_back(known->second);
  }
  engine.decode = std::move(steps);
  return "";
}

// The 1,000,000 bound keeps the value inside int32 for the cast below.
std::string SetMaxPages(EngineDefinition& engine, std::string_view value) {
  std::int64_t pages = 0;
  if (!ParseInteger(value, pages) || pages < 0 || pages > 1'000'000) {
    return std::string(Tr("max-pages needs a whole number from 0 (0: no limit)"));
  }
  engine.maxPages = static_cast<std::int32_t>(pages);
  return "";
}

// "2-5" gives 2 and 5; "3" gives 3 for both; "5-2", "2-" and "-5" are rejected, the last two
// because an empty side fails ParseSeconds.
std::string SetDelay(EngineDefinition& engine, std::string_view value) {
  const std::size_t dash = value.find('-');
  double low = 0;
  double high = 0;
  const bool good = dash == std::string_view::npos
                        ? ParseSeconds(value, low) && ParseSeconds(value, high)
                        : ParseSeconds(TrimIniBlanks(value.substr(0, dash)), low) &&
                              ParseSeconds(TrimIniBlanks(value.substr(dash + 1)), high);
  if (!good || high < low) {
    return std::string(Tr("delay is MIN or MIN-MAX in seconds, MIN <= MAX <= 86400"));
  }
  engine.delayMin = low;
  engine.delayMax = high;
  return "";
}

// A section's first header line replaces the headers it had; the others
// add to it.
std::string SetHeader(EngineDefinition& engine, Section& section, std::string_view value) {
  // Only the presence of a colon is checked; the line is stored as written.
  if (value.find(':') == std::string_view::npos) {
    return std::string(Tr("header needs a NAME: VALUE line"));
  }
  if (!section.headersGiven) engine.headers.clear();
  section.headersGiven = true;
  engine.headers.emplace_back(value);
  return "";
}

// Sets one key; returns an error message or "".
std::string SetKey(EngineDefinition& engine, Section& section, std::string_view key,
                   std::string_view value) {
  // A text key is stored as written, the empty value included, which is how a later section takes
  // a key away.
  for (const auto& [name, member] : kTextKeys) {
    if (key == name) {
      engine.*member = value;
      return "";
    }
  }
  if (key == "page") return SetPage(engine, value);
  if (key == "query-encoding" || key == "page-encoding") return SetEncoding(engine, key, value);
  if (key == "decode") return SetDecode(engine, value);
  if (key == "max-pages") return SetMaxPages(engine, value);
  if (key == "delay") return SetDelay(engine, value);
  if (key == "header") return SetHeader(engine, section, value);
  // Only "keep" or "none"; the flag is set only when the value is valid.
  if (key == "cookies") {
    if (value != "keep" && value != "none") return Tr("%1 is keep or none", {key});
    engine.keepCookies = value == "keep";
    return "";
  }
  return Tr("unknown key \"%1\"", {key});
}

// The checks that need every key: what must be there, and what must compile.
void CheckWhole(EngineDefinition& engine, const Section& section,
                std::vector<std::string>& problems) {
  // The line where `key` was last accepted in this section, else the section line itself.
  const auto whereOf = [&](const std::string& key) {
    const auto found = section.keyWhere.find(key);
    return found != section.keyWhere.end() ? found->second : section.where;
  };
  // A missing url or next is reported at the section line, as it has no line of its own.
  for (const auto& [key, value] :
       {std::pair<std::string, const std::string*>{"url", &engine.url}, {"next", &engine.next}}) {
    if (value->empty()) Problem(engine, problems, section.where, Tr("missing %1", {key}));
  }
  // Results are read one way or the other; the key given last names the
  // line of a mix.
  const bool selectors = !engine.result.empty() || !engine.resultUrl.empty();
  if (!engine.link.empty() && selectors) {
    std::string where = section.where;
    long line = 0;
    for (const std::string key : {"link", "result", "result-url"}) {
      const auto found = section.keyWhere.find(key);
      if (found != section.keyWhere.end() && LineOf(found->second) > line) {
        line = LineOf(found->second);
        where = found->second;
      }
    }
    Problem(engine, problems, where,
            std::string(Tr("link and result/result-url are two ways of reading results: give "
                           "one (an empty value takes a key away)")));
  } else if (engine.link.empty() && !selectors) {
    Problem(engine, problems, section.where,
            std::string(Tr("missing link, or result with result-url")));
  } else if (selectors && (engine.result.empty() || engine.resultUrl.empty())) {
    // Exactly one of result and result-url is set here; the message names the one that is set.
    Problem(engine, problems, whereOf(engine.result.empty() ? "result-url" : "result"),
            engine.result.empty() ? Tr("%1 needs %2", {"result-url", "result"})
                                  : Tr("%1 needs %2", {"result", "result-url"}));
  }
  if (!engine.title.empty() && engine.result.empty()) {
    // A title the section did not give is the built-in's, which goes with
    // the built-in's `result` when the section takes that away.
    if (section.keyWhere.contains("title")) {
      Problem(engine, problems, whereOf("title"), Tr("%1 needs %2", {"title", "result"}));
    } else {
      engine.title.clear();
    }
  }
  for (const auto& [key, value] : {std::pair<std::string, const std::string*>{"link", &engine.link},
                                   {"next", &engine.next},
                                   {"block", &engine.block},
                                   {"resolve", &engine.resolve}}) {
    // link and resolve are always regular expressions; next and block are one only when they are
    // not selector values.
    if (value->empty() || ((key == "next" || key == "block") && IsSelectorValue(*value))) continue;
    const std::string error = CompileError(*value);
    if (!error.empty()) {
      Problem(engine, problems, whereOf(key), Tr("%1 does not compile: %2", {key, error}));
    }
  }
  for (const auto& [key, value] :
       {std::pair<std::string, const std::string*>{"result", &engine.result},
        {"title", &engine.title},
        {"next", &engine.next},
        {"block", &engine.block}}) {
    // The reverse of the loop above: result and title are always selectors, next and block only
    // when they are selector values.
    if (value->empty() || ((key == "next" || key == "block") && !IsSelectorValue(*value))) continue;
    const std::string error = key == "result" ? ResultProblem(*value) : SelectorProblem(*value);
    if (!error.empty()) Problem(engine, problems, whereOf(key), key + ": " + error);
  }
  if (!engine.resultUrl.empty()) {
    const std::string error = ResultUrlProblem(engine.resultUrl);
    if (!error.empty()) Problem(engine, problems, whereOf("result-url"), "result-url: " + error);
  }
  // {host} is filled from a per-engine setting, which only the engines in kHostSettings have.
  if (engine.url.find("{host}") != std::string::npos && !HasHostSetting(engine.name)) {
    Problem(engine, problems, whereOf("url"),
            std::string(Tr("{host} stands only in the urls of baidu, sogou and yahoo")));
  }
  if (!engine.url.empty() && !engine.url.starts_with("http://") &&
      !engine.url.starts_with("https://")) {
    Problem(engine, problems, whereOf("url"),
            std::string(Tr("url must begin with http:// or https://")));
  }
}

// One "key = value" line of a section, `where` being its FILE:LINE.
void ApplyKeyLine(EngineDefinition& engine, Section& section, std::string_view line,
                  const std::string& where, std::vector<std::string>& problems) {
  // Splits at the first "=", so the value may hold more, as in url = ...?wd={query}.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    Problem(engine, problems, where, Tr("expected key = value: %1", {line}));
    return;
  }
  // An empty key reaches SetKey and is reported there as an unknown key.
  const std::string key(TrimIniBlanks(line.substr(0, equals)));
  const std::string_view value = TrimIniBlanks(line.substr(equals + 1));
  // A zero byte would cut the value short on its way to the request, and
  // a line break would start a header of its own.
  if (std::any_of(value.begin(), value.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    Problem(engine, problems, where, Tr("%1 holds a control byte", {key}));
    return;
  }
  if (!FitsGbk(value)) {
    Problem(engine, problems, where,
            Tr("%1 is not valid UTF-8 or has characters without a GBK form", {key}));
    return;
  }
  const std::string error = SetKey(engine, section, key, value);
  if (!error.empty()) {
    Problem(engine, problems, where, error);
  } else {
    // Only accepted keys record their place; a rejected line leaves the old value and place as
    // they were.
    section.keyWhere[key] = where;
  }
}

// The engine called `name`, added at the end when there is none.
EngineDefinition& EngineNamed(std::vector<EngineDefinition>& engines, const std::string& name) {
  // push_back may move every definition, so a pointer taken earlier is invalid after this; within
  // one section no other engine is added, so the caller's pointer stays good until the next
  // section line.
  auto found = std::find_if(engines.begin(), engines.end(),
                            [&](const EngineDefinition& e) { return e.name == name; });
  if (found != engines.end()) return *found;
  EngineDefinition added;
  added.name = name;
  engines.push_back(std::move(added));
  return engines.back();
}

}  // namespace

std::string_view BuiltInEngineText() { return kBuiltInText; }

const std::vector<EngineDefinition>& BuiltInEngines() {
  // A function-local static: parsed on the first call only, so the captions follow the language
  // current at that call; the problems of the built-in text are dropped.
  static const std::vector<EngineDefinition> engines = [] {
    std::vector<EngineDefinition> result;
    std::vector<std::string> problems;
    ApplyEngineSections(result, kBuiltInText, "built-in", problems);
    // The definitions carry their Chinese captions; a reader of English sees
    // these instead. A caption from keldwick.ini is shown as it is written.
    static constexpr std::pair<std::string_view, std::string_view> kEnglishCaptions[] = {
        {"baidu", "Baidu"},         {"sogou", "Sogou"},         {"yahoo", "Yahoo"},
        {"baidu-current", "Baidu"}, {"sogou-current", "Sogou"}, {"so360", "360 Search"},
        {"bing-cn", "Bing China"},
    };
    for (EngineDefinition& engine : result) {
      // Replaces the "built-in:LINE" origins the parse set.
      engine.origin = "built-in";
      if (CurrentLanguage() != Language::kEnglish) continue;
      for (const auto& [name, caption] : kEnglishCaptions) {
        if (engine.name == name) engine.caption = caption;
      }
    }
    return result;
  }();
  return engines;
}

void ApplyEngineSections(std::vector<EngineDefinition>& engines, std::string_view iniText,
                         const std::string& fileName, std::vector<std::string>& problems) {
  std::string_view rest = iniText;
  // A leading UTF-8 byte-order mark is skipped, so the first line's key or section is read as
  // written.
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  std::map<std::string, Section> sections;  // by engine name
  std::vector<std::string> order;           // names in the order first met
  EngineDefinition* current = nullptr;
  Section* section = nullptr;
  bool inOtherSection = false;
  bool sawSection = false;  // lines before the first section are settings
  // Line numbers count every line, blank and comment ones too, so FILE:LINE points at the real
  // line.
  for (int lineNumber = 1; !rest.empty(); ++lineNumber) {
    const std::size_t newline = rest.find('\n');
    const std::string_view line = TrimIniBlanks(rest.substr(0, newline));
    // The last line may lack a line feed; then the rest is consumed at once and the loop ends.
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    const std::string where = fileName + ":" + std::to_string(lineNumber);
    if (line.empty() || IsIniComment(line)) continue;
    if (line.front() == '[') {
      sawSection = true;
      current = nullptr;
      section = nullptr;
      inOtherSection = false;
      // A line such as "[engine x" with no closing bracket gives no words and so the
      // expected-section problem.
      const std::string_view inside =
          line.back() == ']' ? TrimIniBlanks(line.substr(1, line.size() - 2)) : std::string_view();
      const std::vector<std::string> words = Words(inside);
      // Any other section, e.g. "[settings]" or "[engine]", is reported once; its key lines are
      // then skipped without further messages.
      if (words.size() != 2 || words[0] != "engine") {
        problems.push_back(Tr("%1: expected [engine NAME]: %2", {where, line}));
        inOtherSection = true;
        continue;
      }
      const std::string& name = words[1];
      // A repeated name keeps its first place in the check order but points its section record at
      // the latest section line.
      if (!sections.contains(name)) order.push_back(name);
      current = &EngineNamed(engines, name);
      current->origin = where;
      section = &sections[name];
      section->where = where;
      // Each section line restarts the header list, e.g. the first header of a user section
      // replaces a built-in "Accept-Language" header.
      section->headersGiven = false;
      continue;
    }
    // Keys before the first section are left to the settings reader; keys inside an unknown
    // section were already covered by its one message.
    if (current == nullptr) {
      if (sawSection && !inOtherSection)
        problems.push_back(Tr("%1: a key outside any [engine NAME] section", {where}));
      continue;
    }
    ApplyKeyLine(*current, *section, line, where, problems);
  }
  // Pointers into `engines` may have moved as engines were added: look the
  // definitions up again by name.
  for (const std::string& name : order) {
    auto found = std::find_if(engines.begin(), engines.end(),
                              [&](const EngineDefinition& e) { return e.name == name; });
    // Every name in `order` was added by EngineNamed in this call, so the search always finds it.
    CheckWhole(*found, sections[name], problems);
  }
}

std::string EngineLabel(const EngineDefinition& engine) {
  // The classic engines carry a mark so the label tells them from the current engines with the
  // same caption.
  return HasHostSetting(engine.name) ? Tr("%1 (old pages)", {engine.caption}) : engine.caption;
}

const EngineDefinition* FindEngine(const std::vector<EngineDefinition>& engines,
                                   std::string_view name) {
  for (const EngineDefinition& engine : engines) {
    if (engine.name == name) return &engine;
  }
  return nullptr;
}

// Splits at commas and drops empty items, e.g. "baidu, ,bing-cn," gives {"baidu", "bing-cn"}; an
// empty list gives none.
std::vector<std::string> EngineNames(std::string_view list) {
  std::vector<std::string> names;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view item = TrimIniBlanks(list.substr(0, comma));
    if (!item.empty()) names.emplace_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return names;
}

// Empty for a step without a name in kDecodeSteps.
std::string_view DecodeStepName(DecodeStep step) {
  for (const auto& [name, known] : kDecodeSteps) {
    if (known == step) return name;
  }
  return {};
}

// Reads the member named in kHostSettings; empty for any engine without a host setting.
std::string SearchHostOf(std::string_view name, const Settings& settings) {
  for (const auto& [engine, host] : kHostSettings) {
    if (engine == name) return settings.*host;
  }
  return {};
}

}  // namespace keldwick
