// What the wizard tells the user after a scan or a lost-partition search has ended: that it failed
// and why, and how many unreadable sectors it passed over. Nothing for a run that went well.
#pragma once

#include <QString>
#include <cstdint>

namespace korvane::ui {

enum class WorkerKind { kScan, kPartitionSearch };

// `failed`: the worker reported a failure (its result, or a reason); `reason` is the engine's
// sentence, possibly empty. Empty when there is nothing to say.
QString WorkerReportText(WorkerKind kind, bool failed, const QString& reason, std::uint64_t unreadableSectors);

}  // namespace korvane::ui
