// The lost-partition search of korvane-bench (--mode partition without --row).
#pragma once

#include <vector>

#include "engine/core/app.h"

namespace korvane::bench {

// Runs the search on the first whole-disk row, as the wizard does when that disk is picked, and prints
// each row it added: row, label, first sector, sector count, kind (fat32, ntfs, exfat). Unreadable
// sectors passed over are left in app.m_nUnreadableSectors. 0, or non-zero after one line on stderr.
// With `print` false the rows are only added (--row then picks one of them to mount).
int RunPartitionSearch(korvane::CKorvaneApp& app, std::vector<korvane::DriveRow>& rows, bool print = true);

}  // namespace korvane::bench
