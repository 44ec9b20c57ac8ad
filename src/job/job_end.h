// How a job speaks of what came of it: the end message and the words the
// notices share with it.
#pragma once

#include <string>
#include <string_view>

#include "job/collection_job.h"
#include "settings/settings.h"

namespace keldwick {

// "百度（baidu）", as engines are named to a person.
std::string NamedEngine(std::string_view caption, std::string_view name);

// "百度（baidu）在 a.test 的第 1 页读不出结果（页面格式与定义不符），可在“设置”中改选
// baidu-current" (in the front end's words): what the end message and the
// progress line say of a page that could not be read.
std::string UnreadText(const UnreadPage& unread);

// The end message of a job that ran (lines ended by CR LF): whether every
// link was saved, then the failed requests, the rows the further outputs
// did not save, the engines that blocked, the pages not read, and the skips
// the settings asked for.
std::string EndMessage(const JobOutcome& outcome, const Settings& settings,
                       const std::string& outputPath);

}  // namespace keldwick
