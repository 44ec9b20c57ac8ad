// The header lines of a request, composed from the caller's lines, the URL
// and the cookie text. Whatever those hold, no line that goes out carries a
// CR, an LF or another control byte, and none starts with a space that a
// server could take for the continuation of the line before.
#pragma once

#include <string_view>

#include "text/text.h"

namespace keldwick {

struct HeaderInputs {
  std::string_view url;         // the Referer, percent-encoded like the request target
  std::string_view headerText;  // the caller's lines, each ending in CR LF
  std::string_view cookieText;  // empty: no Cookie line
  std::string_view postData;    // with `post`: the Content-Type and Content-Length lines
  bool post = false;
};

// Returns the lines to send, without CR LF, in the order they go out: the
// caller's lines, then the default Accept, Referer and Accept-Language lines
// when the text so far lacks them, the Cookie line and the lines of a POST.
TextList RequestHeaderLines(const HeaderInputs& in);

// Returns `text` with every control byte (below 0x20, and 0x7F) turned into a
// space: a value that cannot break its header line.
Text HeaderSafe(std::string_view text);

// Returns `text` with every byte that cannot stand in a request target as %XX
// (control bytes, spaces, bytes of 0x80 and above, and "#<>\^`{|}).
Text EncodeTarget(std::string_view text);

}  // namespace keldwick
