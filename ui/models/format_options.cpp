// The Unformat options: list entries and what each one writes.
#include "ui/models/format_options.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/core/records.h"

namespace korvane::ui::format_choice {

namespace {

// Stands in for a bytes-per-sector of 0 in ApplyTexts.
constexpr std::uint32_t kDefaultSectorBytes = 512;

struct ClusterEntry {
  const char* text;
  std::uint32_t bytes;
};

// Text of each cluster list entry and its size in bytes; ClusterSizes and ClusterBytes both read
// this one table.
constexpr std::array<ClusterEntry, 8> kClusterEntries = {{
    {"512 B", 512},
    {"1 KB", 1024},
    {"2 KB", 2048},
    {"4 KB", 4096},
    {"8 KB", 8192},
    {"16 KB", 16384},
    {"32 KB", 32768},
    {"64 KB", 65536},
}};

// Added last to the cluster and metadata lists, and matched by no entry of the cluster table, so
// ClusterBytes gives 0 for it.
const QString kNotSure = QStringLiteral("NOT SURE");

}  // namespace

// Table order, then "NOT SURE".
QStringList ClusterSizes() {
  QStringList entries;
  for (const ClusterEntry& entry : kClusterEntries) entries << QString::fromLatin1(entry.text);
  entries << kNotSure;
  return entries;
}

QStringList MetadataCopies() {
  // ApplyTexts reads this order by index: 0 and 2 are first copies, 1 and 3 second copies.
  return {QStringLiteral("MFT for NTFS"), QStringLiteral("MFTMIRR for NTFS"), QStringLiteral("FAT1 for EXFAT/FAT32"),
          QStringLiteral("FAT2 for EXFAT/FAT32"), kNotSure};
}

QStringList FileSystems() {
  return {QStringLiteral("FAT32"), QStringLiteral("EXFAT"), QStringLiteral("NTFS"), QStringLiteral("Same As Now")};
}

QStringList SortedForList(QStringList entries) {
  // Stable, so entries equal apart from case keep the order they were added in.
  std::stable_sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  });
  return entries;
}

std::uint32_t ClusterBytes(const QString& text) {
  for (const ClusterEntry& entry : kClusterEntries) {
    if (text == QLatin1String(entry.text)) return entry.bytes;
  }
  // No partial or case-insensitive match: "4 kb" gives 0.
  return 0;
}

void ApplyTexts(const QString& clusterSize, const QString& metadataCopy, const QString& fileSystem,
                std::uint32_t bytesPerSector, FormatOptions& options) {
  const std::uint32_t sectorBytes = bytesPerSector != 0 ? bytesPerSector : kDefaultSectorBytes;
  // Clusters are counted in the volume's own sectors: "4 KB" is 8 sectors of 512 bytes but one
  // sector of 4096 bytes.
  const std::uint32_t clusterBytes = ClusterBytes(clusterSize);
  // With 512-byte sectors "4 KB" sets 8; with 4096-byte sectors "2 KB" is smaller than a sector
  // and leaves sectorsPerCluster as it was, as does "NOT SURE" (0).
  if (clusterBytes >= sectorBytes && clusterBytes % sectorBytes == 0) {
    // The largest entry, 65536 over 512, is 128 and fits.
    options.sectorsPerCluster = static_cast<std::uint16_t>(clusterBytes / sectorBytes);
  }

  if (fileSystem == QLatin1String("FAT32")) {
    options.fsKind = fs_kind::kFat32;
  } else if (fileSystem == QLatin1String("NTFS")) {
    options.fsKind = fs_kind::kNtfs;
  } else if (fileSystem == QLatin1String("EXFAT")) {
    options.fsKind = fs_kind::kExfat;
  } else {
    // "Same As Now" and any unknown text land here.
    options.fsKind = 0;
  }

  const QStringList copies = MetadataCopies();
  // "MFT for NTFS" or "FAT1 for EXFAT/FAT32" chooses the first copy.
  if (metadataCopy == copies[0] || metadataCopy == copies[2]) {
    options.metadataCopy = 1;
  } else if (metadataCopy == copies[1] || metadataCopy == copies[3]) {
    options.metadataCopy = 2;
  } else {
    options.metadataCopy = 0;
  }
}

}  // namespace korvane::ui::format_choice
