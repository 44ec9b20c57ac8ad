// What a walk does with one result page once its body has arrived (the
// engine runner's own examination of the page, then the filter and the list
// of links), the one-pass scan that bounds it, and duplicate removal at two
// list sizes.
//
//   pipeline_bench --write-inputs=DIR
//   pipeline_bench [--inputs=DIR] [benchmark flags]
//
// The first form writes the page inputs and their list (inputs.tsv) to DIR
// and ends, so that the Python reference reads the very bytes this benchmark
// reads with the second form. Without --inputs the inputs are built in
// memory. Inputs: the saved pages (Baidu and Sogou as GBK, Yahoo as UTF-8),
// a 200 KB GBK page with 100 links in the Baidu form, and a 200 KB UTF-8
// page in the shape of today's Baidu result pages, read by a definition in
// the regular expression form (labelled baidu-current). The patterns are the engine definitions'
// own; --write-inputs writes them beside the pages (definitions.tsv) for the Python reference.
#include <benchmark/benchmark.h>
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/engine_walk.h"
#include "engines/result_list.h"
#include "job/collection_job.h"
#include "result_pages.h"
#include "saved_pages.h"
#include "settings/engine_definition.h"
#include "settings/settings.h"
#include "text/codepage.h"
#include "text/text.h"

namespace keldwick {
namespace {

using bench::Engine;

// The address line of every page; its needle is ".example.com", which the
// links of the 200 KB page carry outside their host.
constexpr std::string_view kLine = "www.example.com";

// What the scan of one engine's page looks for: the next-page marker of its
// built-in definition, in the encoding of the page.
struct EngineForm {
  std::string_view markerUtf8;
  bool utf8Page;
};

const EngineDefinition& Definition(std::string_view name) {
  const EngineDefinition* engine = FindEngine(BuiltInEngines(), name);
  if (engine == nullptr) {
    std::fprintf(stderr, "pipeline_bench: no built-in engine %s\n", std::string(name).c_str());
    std::exit(2);
  }
  return *engine;
}

// Today's Baidu pages read by a definition of the user's own in the regular
// expression form: the built-in baidu-current reads them by selectors, which
// bench/dom measures on real pages against Python with lxml.
constexpr std::string_view kCurrentIni = R"ini([engine baidu-regex]
caption = 百度
url = https://www.baidu.com/s?wd={query}&pn={page}
page = 0 10
query-encoding = utf-8
page-encoding = utf-8
link = <div\s+class="result c-container[^"]*"(?![^>]*?\smu="https?://(?:[^"/]*\.)?baidu\.com)(?:(?=[^>]*?\smu="(https?://[^"]+)")|)[^>]*>(?:[^<]++|<(?!h3\b|div\s+class="result\b))*+<h3\b[^>]*>\s*<a\s[^>]*?\bhref\s*=\s*"([^"]+)"
next = class="n\s*"[^>]*+>\s*+(?:<span\b[^>]*+>\s*+)?下一页
block = 百度安全验证\s*</title>|wappass\.baidu\.com/static/captcha
resolve = ^https?://www\.baidu\.com/link\?url=
max-pages = 76
)ini";

const EngineDefinition& CurrentDefinition() {
  static const Settings settings = [] {
    Settings parsed;
    std::vector<std::string> problems;
    ApplyIniText(parsed, std::string(kCurrentIni), "pipeline_bench", problems);
    if (!problems.empty()) {
      std::fprintf(stderr, "pipeline_bench: %s\n", problems.front().c_str());
      std::exit(2);
    }
    return parsed;
  }();
  const EngineDefinition* engine = FindEngine(settings.engineDefinitions, "baidu-regex");
  if (engine == nullptr) std::exit(2);
  return *engine;
}

EngineForm FormOf(Engine engine) {
  const EngineDefinition& definition = Definition(engine == Engine::kSogou   ? "sogou"
                                                  : engine == Engine::kYahoo ? "yahoo"
                                                                             : "baidu");
  return {definition.next, definition.pageEncoding == TextEncoding::kUtf8};
}

// A page of today's Baidu results examined by the baidu-current definition.
constexpr std::string_view kCurrent = "baidu-current";
constexpr std::string_view kCurrentPageUrl = "https://www.baidu.com/s?wd=www.example.com&pn=0";

struct Input {
  std::string name;
  std::string engineName;
  Engine engine;  // for baidu-current: Baidu, though its definition is the current one
  std::string body;
  std::string rawMarker;  // in the encoding of the body, for the scan
};

Input MakeInput(std::string name, std::string_view engineName, std::string body) {
  if (engineName == kCurrent) {
    return {std::move(name), std::string(engineName), Engine::kBaidu, std::move(body), "下一页"};
  }
  const Engine engine = *bench::EngineNamed(engineName);
  const EngineForm form = FormOf(engine);
  std::string marker =
      form.utf8Page ? std::string(form.markerUtf8) : Utf8ToGbk(form.markerUtf8).Bytes();
  return {std::move(name), std::string(engineName), engine, std::move(body), std::move(marker)};
}

// About 200 KB of a real page, as UTF-8, around twenty results in today's
// Baidu form: most carry the real URL in mu (some with entities), two are
// Baidu's own cards, two only the redirect; the next-page anchor of today.
std::string CurrentBaiduPage(const std::string& blankGbk) {
  const std::string filler = GbkToUtf8(blankGbk);
  std::string body = "<script>var t = 'mu=\"http://script.example.net/\"';</script>\n";
  body += filler.substr(0, filler.size() / 2);
  for (int i = 1; i <= 20; ++i) {
    const std::string n = std::to_string(i);
    std::string mu;
    if (i % 10 == 3) {
      mu = " mu=\"http://nourl.ubs.baidu.com/" + n + "\"";
    } else if (i % 10 != 7) {
      mu = " mu=\"http://bbs" + n + ".site1.net/viewthread.php?tid=" + n +
           "&amp;url=www.example.com\"";
    }
    body +=
        "<div class=\"result c-container xpath-log new-pmd\" srcid=\"1599\" id=\"" + n +
        "\" tpl=\"se_com_default\"" + mu +
        " data-op=\"{'y':'FF7B'}\"><div class=\"c-container\"><h3 class=\"c-title t "
        "tts-title\"><a href=\"http://www.baidu.com/link?url=Tok" +
        n + "\" target=\"_blank\">标题 " + n +
        "</a></h3><div class=\"c-abstract\">摘要 www.example.com 的说明文字</div></div></div>\n";
  }
  body += filler.substr(filler.size() / 2);
  body +=
      "<div id=\"page\"><a class=\"n \" href=\"/s?wd=www.example.com&amp;pn=10\"><span "
      "class=\"page-item\">下一页 &gt;</span></a></div>\n";
  return body;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The saved pages as the engines serve them, then the 200 KB page.
std::vector<Input> BuildInputs() {
  struct Saved {
    const char* name;
    const char* engine;
  };
  constexpr Saved kSaved[] = {{"baidu-1", "baidu"}, {"baidu-2", "baidu"}, {"baidu-3", "baidu"},
                              {"sogou-1", "sogou"}, {"sogou-2", "sogou"}, {"yahoo-1", "yahoo"}};
  std::vector<Input> inputs;
  for (const Saved& saved : kSaved) {
    const std::string utf8 = test::SavedPageOrExit(std::string(saved.name) + ".html");
    const bool gbk = std::string_view(saved.engine) != "yahoo";
    inputs.push_back(MakeInput(saved.name, saved.engine, gbk ? Utf8ToGbk(utf8).Bytes() : utf8));
  }
  // Page 1 of two: it carries the marker, as every page of a walk but the last.
  const bench::ResultPages pages(2, true);
  inputs.push_back(MakeInput("page-200k", "baidu", pages.Page(Engine::kBaidu, 1)));
  inputs.push_back(MakeInput("baidu-now", kCurrent, CurrentBaiduPage(pages.Blank())));
  return inputs;
}

bool WriteInputs(const std::string& dir, const std::vector<Input>& inputs) {
  std::ofstream list(dir + "/inputs.tsv", std::ios::binary);
  list << "line\t" << kLine << "\n";
  for (const Input& input : inputs) {
    const bool utf8 = input.engine == Engine::kYahoo || input.engineName == kCurrent;
    const std::string file = input.name + (utf8 ? ".utf8" : ".gbk");
    std::ofstream out(dir + "/" + file, std::ios::binary);
    out.write(input.body.data(), static_cast<std::streamsize>(input.body.size()));
    if (!out) return false;
    list << input.name << "\t" << input.engineName << "\t" << file << "\n";
  }
  // The patterns the Python reference runs: the definitions' own.
  std::ofstream definitions(dir + "/definitions.tsv", std::ios::binary);
  for (const std::string_view name : {std::string_view("baidu"), std::string_view("sogou"),
                                      std::string_view("yahoo"), kCurrent}) {
    const EngineDefinition& definition = name == kCurrent ? CurrentDefinition() : Definition(name);
    definitions << name << "\tlink\t" << definition.link << "\n"
                << name << "\tnext\t" << definition.next << "\n"
                << name << "\tresolve\t" << definition.resolve << "\n"
                << name << "\tblock\t" << definition.block << "\n";
  }
  definitions << kCurrent << "\turl\t" << kCurrentPageUrl << "\n";
  return static_cast<bool>(list) && static_cast<bool>(definitions);
}

// Reads back what WriteInputs wrote.
std::optional<std::vector<Input>> ReadInputs(const std::string& dir) {
  std::istringstream list(ReadFile(dir + "/inputs.tsv"));
  std::vector<Input> inputs;
  std::string lineRow;
  if (!std::getline(list, lineRow) || lineRow != "line\t" + std::string(kLine)) return std::nullopt;
  std::string name;
  std::string engine;
  std::string file;
  while (std::getline(list, name, '\t') && std::getline(list, engine, '\t') &&
         std::getline(list, file)) {
    if (!bench::EngineNamed(engine) && engine != kCurrent) return std::nullopt;
    inputs.push_back(MakeInput(name, engine, ReadFile(dir + "/" + file)));
  }
  if (inputs.empty()) return std::nullopt;
  return inputs;
}

struct PageOutcome {
  std::int32_t links = 0;
  bool nextPage = false;
};

// A walk's work on one body, as the runner of the input's definition does
// it: page text, block test, link pattern, decoding steps and redirect test,
// and the next-page test; then the filter for every link that needs no
// resolving (a redirect costs a request, which is not measured here).
PageOutcome ExaminePage(const EngineRunner& runner, const Input& input, const std::string& pageUrl,
                        const Text& needle, ResultList& list) {
  const PageLinks page = runner.ExaminePage(input.body, "", pageUrl);
  for (std::size_t i = 0; i < page.links.size(); ++i) {
    if (!page.redirects[i] && LinkPassesFilter(page.links[i], needle)) {
      AddIfAbsent(page.links[i], list);
    }
  }
  return {page.matches, page.next};
}

void BM_Pipeline(benchmark::State& state, const Input& input) {
  const Text needle = ReplaceSubtext(kLine, "www", std::nullopt, std::nullopt, std::nullopt, true);
  const Settings settings;
  WalkEnvironment environment = DefaultWalkEnvironment();
  const bool current = input.engineName == kCurrent;
  const EngineRunner runner(current ? CurrentDefinition() : Definition(input.engineName), settings,
                            environment);
  const std::string pageUrl =
      current ? std::string(kCurrentPageUrl) : runner.PageUrl(std::string(kLine), 1);
  PageOutcome outcome;
  std::int32_t kept = 0;
  for (auto _ : state) {
    ResultList list;
    outcome = ExaminePage(runner, input, pageUrl, needle, list);
    kept = list.Count();
    benchmark::DoNotOptimize(kept);
  }
  state.counters["links"] = outcome.links;
  state.counters["kept"] = kept;
  state.counters["next"] = outcome.nextPage ? 1 : 0;
  state.counters["bytes"] = static_cast<double>(input.body.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.body.size()));
}

// The least any page work must do: read every byte once, find the marker and
// every quote.
std::size_t ScanPage(std::string_view page, std::string_view marker) {
  std::size_t found = memmem(page.data(), page.size(), marker.data(), marker.size()) != nullptr;
  const char* at = page.data();
  const char* const end = at + page.size();
  while ((at = static_cast<const char*>(
              std::memchr(at, '"', static_cast<std::size_t>(end - at)))) != nullptr) {
    ++found;
    ++at;
  }
  return found;
}

void BM_Scan(benchmark::State& state, const Input& input) {
  for (auto _ : state) benchmark::DoNotOptimize(ScanPage(input.body, input.rawMarker));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.body.size()));
}

// Distinct links in the form of the walk's pages.
std::vector<std::string> DistinctLinks(std::int64_t count) {
  std::vector<std::string> links;
  links.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    links.push_back("http://bbs" + std::to_string(i % 100) + ".site" + std::to_string(i / 100) +
                    ".net/viewthread.php?tid=" + std::to_string(i) + "&url=www.example.com");
  }
  return links;
}

void BM_AddIfAbsent(benchmark::State& state) {
  const std::vector<std::string> links = DistinctLinks(state.range(0));
  for (auto _ : state) {
    ResultList list;
    for (const std::string& link : links) AddIfAbsent(link, list);
    benchmark::DoNotOptimize(list.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace
}  // namespace keldwick

int main(int argc, char** argv) {
  using keldwick::Input;
  // The allocator as a collection job sets it, so that freed buffers are
  // reused from one iteration to the next as from one page to the next.
  keldwick::KeepPageBuffers();
  std::optional<std::string> inputsDir;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--write-inputs=")) {
      const std::string dir(arg.substr(std::strlen("--write-inputs=")));
      if (!keldwick::WriteInputs(dir, keldwick::BuildInputs())) {
        std::fprintf(stderr, "pipeline_bench: cannot write the inputs to %s\n", dir.c_str());
        return 2;
      }
      return 0;
    }
    if (arg.starts_with("--inputs=")) {
      inputsDir = std::string(arg.substr(std::strlen("--inputs=")));
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::vector<Input> inputs;
  if (inputsDir) {
    auto read = keldwick::ReadInputs(*inputsDir);
    if (!read) {
      std::fprintf(stderr, "pipeline_bench: no readable inputs in %s\n", inputsDir->c_str());
      return 2;
    }
    inputs = std::move(*read);
  } else {
    inputs = keldwick::BuildInputs();
  }
  for (const Input& input : inputs) {
    benchmark::RegisterBenchmark(("BM_Pipeline/" + input.name).c_str(), keldwick::BM_Pipeline,
                                 input)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_Scan/" + input.name).c_str(), keldwick::BM_Scan, input)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("BM_AddIfAbsent", keldwick::BM_AddIfAbsent)
      ->Arg(10000)
      ->Arg(100000)
      ->Unit(benchmark::kMillisecond);
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
