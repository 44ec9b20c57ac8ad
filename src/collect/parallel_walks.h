// Walking an address's engines at the same time, one thread per engine, while
// the job still takes their results in definition order.
#pragma once

#include <cstddef>
#include <functional>

#include "collect/job_services.h"

namespace keldwick {

// Starts walk(i, services) for i = 0 .. count-1, each on a thread of its own,
// then, on the calling thread, calls taken(i, services) for i = 0, 1, ... in
// this order, each as soon as walk i has returned. Returns when every walk has
// returned and every taken call is done.
//
// Both get `services` wrapped so that they may call it from any thread: every
// call but PausePoint is serialised. PausePoint is passed on as it is, from
// every walk's thread, so it must be safe to call from several threads at
// once: a held job then holds each walk at its next pause point. A walk must
// not throw.
void RunWalksInParallel(JobServices& services, std::size_t count,
                        const std::function<void(std::size_t, JobServices&)>& walk,
                        const std::function<void(std::size_t, JobServices&)>& taken);

}  // namespace keldwick
