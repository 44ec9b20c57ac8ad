// The three ways a job makes its walks, each recording every walk through
// the run (see JobRun::RecordWalk): one engine after another, the engines of
// a line at once, or through a pool of proxies.
#pragma once

#include "job/job_run.h"

namespace keldwick {

// Each line in turn, for each query template each engine in turn; a walk
// is recorded as it ends.
void WalkInTurn(JobRun& run);

// Each line in turn, for each query template the engines' walks all at
// once, each on a thread of its own; then they are recorded in engine
// order, as if walked in turn.
void WalkEnginesAtOnce(JobRun& run);

// Every walk through the pool of proxies of the settings: each engine walks
// as many addresses at once as the pool has entries, every walk with a
// runner of its own; each walk is recorded as it ends.
void WalkThroughPool(JobRun& run);

}  // namespace keldwick
