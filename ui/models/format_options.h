// The choices of the Unformat options dialog and the FormatOptions they give the scan.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

#include "engine/core/scan_params.h"

namespace korvane::ui::format_choice {

// The entries of the three lists, in the order they are added; the lists show them sorted
// (SortedForList), and the last one added is selected at first.
QStringList ClusterSizes();     // "512 B" .. "64 KB", "NOT SURE"
QStringList MetadataCopies();   // "MFT for NTFS", ..., "NOT SURE"
QStringList FileSystems();      // "FAT32", "EXFAT", "NTFS", "Same As Now"
// A list's entries as a sorted list shows them: alphabetical, ignoring case.
QStringList SortedForList(QStringList entries);

// The cluster size an entry names, in bytes; 0 for "NOT SURE" or anything else.
std::uint32_t ClusterBytes(const QString& text);

// Fills `options` from the selected texts, compared exactly and case-sensitively: the cluster size
// in sectors of `bytesPerSector` (left as it is for "NOT SURE", and for a cluster smaller than a
// sector or a size that is no whole number of sectors), the file system (0 keeps the volume's own)
// and the metadata copy (1 the first, 2 the second, 0 not chosen). A `bytesPerSector` of 0 counts
// as 512.
void ApplyTexts(const QString& clusterSize, const QString& metadataCopy, const QString& fileSystem,
                std::uint32_t bytesPerSector, FormatOptions& options);

}  // namespace korvane::ui::format_choice
