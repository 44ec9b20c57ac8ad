// What each engine gave, as the front ends show it: the columns of the
// table, the table as aligned text, its JSON form and the short line of the
// end box. Texts are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "job/job_services.h"

namespace keldwick {

// One count column of the table.
struct TallyColumn {
  std::string_view key;      // the JSON key, e.g. "linksSeen"
  std::string_view heading;  // in the command line's table, e.g. "seen" or "找到"
  std::string_view caption;  // in the window, e.g. "Found" or "找到"
};

// The count columns, in the order they are shown.
const std::vector<TallyColumn>& TallyColumns();
// The count of `tally` in column `column` of TallyColumns().
std::int32_t TallyValue(const EngineTally& tally, std::size_t column);
// Every failed page, whatever the reason.
std::int32_t FailedPages(const EngineTally& tally);
// "time-out 2, connection refused 1"; "" without failures.
std::string FailureReasons(const EngineTally& tally);
// Through a pool, a line per entry, each ended by "\n": "via proxy-2
// (http://user:***@h:1): requests 5, pages 4, blocks 1, failures 0, benched
// 30 s", and ", dropped: REASON" for a dropped one; "" without a pool.
// Each line starts with `prefix`.
std::string EntryTallyLines(const EngineTally& tally, std::string_view prefix = "");

// The table for a terminal: a heading line, then one line per engine
// (its name), columns aligned, counts right-aligned, each line ended by
// "\n"; then a line per engine with failed pages naming their reasons, and
// through a pool a line per engine and entry.
// Nothing without engines.
std::string TallyTable(const std::vector<EngineTally>& engines);

// {"stopped": ..., "engines": [{"name": ..., "caption": ..., the counts,
// "failures": [{"reason": ..., "count": ...}], and through a pool "entries":
// [{"entry": "proxy-1", "proxy": ..., "requests": ..., "pages": ...,
// "blocks": ..., "failures": ..., "benchedSeconds": ..., "dropped": ...}]}]},
// ended by "\n". Bytes that
// are not UTF-8 become U+FFFD, so the text is always valid JSON.
std::string TalliesJson(const std::vector<EngineTally>& engines, bool stopped);

// A short line for the end box: "百度（baidu）：2 个地址，5 页，找到 40 条，
// 通过 12 条，保存 12 条", with the skips, failed and unread pages and blocks
// only when there were any.
std::string TallyLine(const EngineTally& tally);

// A time left as a person reads it: "约 45 秒", "约 3 分 20 秒", "约 2 小时 5 分".
std::string TimeLeftWords(double seconds);

// Where a job stands, as the window's status bar and the terminal's progress
// line show it: "3 / 10 个网址，已保存 12 条链接", then "，剩余约 45 秒" when
// `secondsLeft` is not below 0 and addresses remain, then "，百度 第 4 页"
// when `page` is above 0.
std::string StandingText(std::int32_t done, std::int32_t total, std::int64_t links,
                         double secondsLeft, std::string_view caption, std::int32_t page);

// Columns a UTF-8 text takes on a terminal: East Asian wide characters take
// two.
std::size_t DisplayWidth(std::string_view utf8);

}  // namespace keldwick
