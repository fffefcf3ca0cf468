// Runs the recovery job over everything a scan found.
#pragma once

#include "engine/core/app.h"
#include "tools/bench/bench_options.h"
#include "tools/bench/bench_scan.h"

namespace korvane::bench {

// Refuses options.recoverDir when writing into it could change the images being scanned (its file
// system lies on one of them: an image attached to a loop device and mounted). Made before the scan,
// and before the folder is created (its parent is looked at then). 0, or non-zero after one line on
// stderr.
int CheckTargetIsElsewhere(CKorvaneApp& app, const BenchOptions& options);

// Checks every item below the top item and recovers into options.recoverDir; prints one line per
// file. 0, or non-zero after one line on stderr when the target cannot be opened. A job that ends
// before its last file, or that was given files and recovered none, sets summary.unfinished after
// one line on stderr.
int RunRecover(CKorvaneApp& app, const BenchOptions& options, Summary& summary);

}  // namespace korvane::bench
