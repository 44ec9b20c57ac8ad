// One complete HTTP exchange read from and written back to a hand-off stream.
//
// The stream holds the marker "Pellwyn" and the eight request fields (url,
// verb, proxy, userName, password, headerText, postData, cookieText) as Text
// items; on success the worker empties it and writes "Pellwyn_OK", the reply
// header block, the body (Bytes) and the merged cookie text.
#pragma once

#include "text/files.h"

namespace keldwick {

// Returns true when a reply was written into the stream `handOff`.
bool RequestWorker(FileNumber handOff);

}  // namespace keldwick
