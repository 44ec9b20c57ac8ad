#include "collect/collection_job.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <array>
#include <cstddef>
#include <utility>

#include "collect/collectors.h"
#include "collect/output_file.h"
#include "collect/parallel_walks.h"
#include "collect/result_list.h"
#include "text/codepage.h"

namespace keldwick {
namespace {

using Collector = void (*)(const Text&, ResultList&, CollectorContext&);
constexpr std::array<Collector, 3> kCollectors = {BaiduCollector, SogouCollector, YahooCollector};

// Writes `links` after whatever earlier appends left unsaved, so the file
// keeps the order in which links were found; returns what is still unsaved.
TextList AppendAfterUnsaved(const std::string& outputPath, TextList unsaved,
                            const TextList& links) {
  if (unsaved.empty()) return AppendLines(outputPath, links);
  unsaved.insert(unsaved.end(), links.begin(), links.end());
  return AppendLines(outputPath, unsaved);
}

// The message is GBK; the path is a file-system name, taken as UTF-8.
Text EndMessage(const JobOutcome& outcome, const std::string& outputPath) {
  Text message;
  if (outcome.unsavedLinks == 0) {
    message = Utf8ToGbk("搜索保存完成");
  } else {
    message = ConcatText({Utf8ToGbk("搜索完成，但有 "), IntegerToText(outcome.unsavedLinks),
                          Utf8ToGbk(" 条结果未能保存到 "), Utf8ToGbk(outputPath)});
  }
  if (outcome.failedRequests > 0) {
    message += ConcatText({"\r\n", Utf8ToGbk("其中 "), IntegerToText(outcome.failedRequests),
                           Utf8ToGbk(" 个页面请求失败（网络错误或超时），结果可能不完整")});
  }
  return message;
}

}  // namespace

// Every page moves a few hundred KB through fresh buffers, most of them on a
// fresh request thread, and a long walk grows a result list of several MiB.
// By default glibc hands such memory back to the system once freed (blocks
// from 128 KiB up get a mapping of their own) and faults it in again for the
// next page, which costs more than all the rest of the page's work. Keep up
// to 64 MiB of freed memory instead; only blocks of 32 MiB and more, far
// beyond any page, come and go alone.
void KeepPageBuffers() {
#if defined(__GLIBC__)
  static const bool kept = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return true;
  }();
  static_cast<void>(kept);
#endif
}

JobOutcome CollectionJob(JobServices& services, const Settings& settings,
                         const std::string& outputPath) {
  CollectorContext context{services, settings};
  ResultList resultList;
  TextList unsaved;
  const TextList lines = SplitText(services.ReadInputText(), Text("\r\n"));
  for (const Text& line : lines) {
    if (settings.parallelEngines) {
      // Each engine has a list and a count of its own while the walks run;
      // the lists go out in engine order, so the file reads as below.
      std::array<ResultList, kCollectors.size()> lists;
      std::array<std::int32_t, kCollectors.size()> failed{};
      RunWalksInParallel(
          services, kCollectors.size(),
          [&](std::size_t i, JobServices& shared) {
            CollectorContext own{shared, settings};
            kCollectors[i](line, lists[i], own);
            failed[i] = own.failedRequests;
          },
          [&](std::size_t i, JobServices& shared) {
            shared.PausePoint();
            unsaved = AppendAfterUnsaved(outputPath, std::move(unsaved), lists[i].Items());
            context.failedRequests += failed[i];
          });
      continue;
    }
    for (const Collector collector : kCollectors) {
      collector(line, resultList, context);
      services.PausePoint();
      unsaved = AppendAfterUnsaved(outputPath, std::move(unsaved), resultList.Items());
    }
  }
  if (!unsaved.empty()) unsaved = AppendLines(outputPath, unsaved);
  const JobOutcome outcome{static_cast<std::int32_t>(unsaved.size()), context.failedRequests};
  services.ShowMessage(EndMessage(outcome, outputPath));
  return outcome;
}

}  // namespace keldwick
