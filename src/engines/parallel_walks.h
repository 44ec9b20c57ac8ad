// Walking an address's engines at the same time, one thread per engine.
#pragma once

#include <cstddef>
#include <functional>

#include "engines/engine_walk.h"
#include "engines/job_services.h"

namespace keldwick {

// Runs walk(i, services) for i = 0 .. count-1, each on a thread of its own,
// and returns when every walk has returned. `services` is wrapped so that the
// walks may call it at once: every call but PausePoint is serialised.
// PausePoint is passed on as it is, from every walk's thread, so it must be
// safe to call from several threads at once: a held job then holds each walk
// at its next pause point. A walk must not throw.
void RunWalksInParallel(JobServices& services, std::size_t count,
                        const std::function<void(std::size_t, JobServices&)>& walk);

// `inner` for walks on several threads: its clock and random numbers are
// asked one caller at a time. request and sleep are passed on as they are,
// so that requests and waits overlap; they must be safe to call from several
// threads at once (the defaults are). `inner` must outlive the result.
WalkEnvironment SharedWalkEnvironment(WalkEnvironment& inner);

}  // namespace keldwick
