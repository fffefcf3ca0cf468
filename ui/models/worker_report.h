// What the wizard tells the user after a scan or a lost-partition search has ended: that it failed
// and why, and how many unreadable sectors it passed over. Nothing for a run that went well.
#pragma once

#include <QString>
#include <cstdint>

#include "engine/core/app.h"

namespace korvane::ui {

enum class WorkerKind { kScan, kPartitionSearch };

// `failed`: the worker reported a failure (its result, or a reason); `reason` is the engine's
// sentence, possibly empty. Empty when there is nothing to say.
QString WorkerReportText(WorkerKind kind, bool failed, const QString& reason, std::uint64_t unreadableSectors);

// After an Unformat scan: what the old volume was rebuilt from and, for FAT32, which copy of its old
// FAT its files are read through, so that the user can judge the result. Empty when no rebuild
// succeeded.
QString RebuildReportText(RebuildEvidence evidence, RebuildFatCopy fatCopy);

}  // namespace korvane::ui
