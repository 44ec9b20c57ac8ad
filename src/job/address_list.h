// The address list as a job walks it: lines as people paste them (from a
// spreadsheet, a browser's address bar) turned into the addresses they mean.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace keldwick {

// The addresses of a pasted list, and one line for each kind of change that
// was made to get them ("已去掉 3 个重复网址"), in a fixed order.
struct AddressList {
  std::vector<std::string> addresses;
  std::vector<std::string> changes;
};

// Returns `line` without the blanks around it (spaces, tabs, the ideographic
// space), without a leading http:// or https:// (any case), and without a
// trailing '/' right after the host ("a.test/" but not "a.test/blog/"). A
// line that is only "/" stays as it is.
std::string TidyAddress(std::string_view line);

// Returns what tells addresses apart: the address tidied, in ASCII lower
// case. Two lines are the same address when their keys are equal.
std::string AddressKey(std::string_view line);

// Tidies every line, skips blank ones and walks an address that repeats
// (letter case ignored) only once, in its first place and spelling.
AddressList TidyAddressList(const std::vector<std::string>& lines);

}  // namespace keldwick
