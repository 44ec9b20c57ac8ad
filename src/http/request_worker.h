// One complete HTTP exchange read from and written back to a hand-off stream.
//
// The stream holds the marker "Pellwyn" and the eight request fields (url,
// verb, proxy, userName, password, headerText, postData, cookieText) as Text
// items; on success the worker empties it and writes "Pellwyn_OK", the reply
// header block, the body (Bytes) and the merged cookie text. A transfer that
// fails (refused, reset, over the body cap) still writes a reply, with an
// empty body, the header block received so far and the cookie text unchanged.
#pragma once

#include "text/files.h"

namespace keldwick {

// Returns true when a reply was written into the stream `handOff`; false for
// handle 0, a wrong marker (stream untouched) or a verb other than empty, GET
// or POST in any case (stream left empty, nothing sent).
bool RequestWorker(FileNumber handOff);

}  // namespace keldwick
