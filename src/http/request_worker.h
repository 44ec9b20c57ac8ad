// One complete HTTP exchange read from and written back to a hand-off stream
// (layout in hand_off.h). A transfer that fails (refused, reset, over the body
// cap) still writes a reply, with an empty body, the header block received so
// far, the cookie text unchanged and the reason of the failure.
#pragma once

#include <atomic>

#include "text/files.h"

namespace keldwick {

// Returns true when a reply was written into the stream `handOff`; false for
// handle 0, a wrong marker (stream untouched) or a verb other than empty, GET
// or POST in any case (stream left empty, nothing sent). Once `abandoned`
// turns true the transfer stops within about a second and fails as timed out.
bool RequestWorker(FileNumber handOff, const std::atomic<bool>* abandoned = nullptr);
// Sets up what requests need once per process: the transfer library (on the
// caller's thread, so that it is not set up on a thread that goes away) and
// an allocator that keeps page-sized buffers for reuse. RequestWorker calls
// it too.
void InitRequestsOnce();

}  // namespace keldwick
