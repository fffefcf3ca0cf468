// What the Unformat options dialog's list texts give the scan.
#include <gtest/gtest.h>

#include "engine/core/records.h"
#include "ui/models/format_options.h"

namespace korvane::ui {
namespace {

struct Case {
  const char* cluster;
  const char* copy;
  const char* fileSystem;
  std::uint32_t sectorBytes;
  std::uint16_t sectorsPerCluster;
  std::uint8_t metadataCopy;
  std::uint8_t kind;
};

TEST(FormatOptions, ListTextsGiveTheOptions) {
  const Case cases[] = {
      {"NOT SURE", "NOT SURE", "Same As Now", 512, 0, 0, 0},
      {"512 B", "NOT SURE", "FAT32", 512, 1, 0, fs_kind::kFat32},
      {"1 KB", "MFT for NTFS", "NTFS", 512, 2, 1, fs_kind::kNtfs},
      {"64 KB", "MFTMIRR for NTFS", "EXFAT", 512, 128, 2, fs_kind::kExfat},
      // The copy names the first or second copy whatever the file system.
      {"4 KB", "FAT1 for EXFAT/FAT32", "NTFS", 512, 8, 1, fs_kind::kNtfs},
      {"4 KB", "FAT2 for EXFAT/FAT32", "Same As Now", 512, 8, 2, 0},
      // Clusters count the volume's own sectors.
      {"4 KB", "NOT SURE", "Same As Now", 4096, 1, 0, 0},
      {"64 KB", "NOT SURE", "Same As Now", 4096, 16, 0, 0},
      {"2 KB", "NOT SURE", "Same As Now", 4096, 0, 0, 0},  // smaller than a sector: left to the rebuild
      {"8 KB", "NOT SURE", "Same As Now", 0, 16, 0, 0},    // sector size unknown: 512
      // Compared exactly: another case or spelling is no match.
      {"4 kb", "mft for ntfs", "ntfs", 512, 0, 0, 0},
  };
  for (const Case& c : cases) {
    FormatOptions options;
    format_choice::ApplyTexts(QString::fromLatin1(c.cluster), QString::fromLatin1(c.copy),
                              QString::fromLatin1(c.fileSystem), c.sectorBytes, options);
    EXPECT_EQ(options.sectorsPerCluster, c.sectorsPerCluster) << c.cluster << " " << c.sectorBytes;
    EXPECT_EQ(options.metadataCopy, c.metadataCopy) << c.copy;
    EXPECT_EQ(options.fsKind, c.kind) << c.fileSystem;
  }
}

TEST(FormatOptions, ListsShowTheirEntriesSorted) {
  EXPECT_EQ(format_choice::SortedForList(format_choice::ClusterSizes()),
            (QStringList{"1 KB", "16 KB", "2 KB", "32 KB", "4 KB", "512 B", "64 KB", "8 KB", "NOT SURE"}));
  EXPECT_EQ(format_choice::SortedForList(format_choice::FileSystems()),
            (QStringList{"EXFAT", "FAT32", "NTFS", "Same As Now"}));
  EXPECT_EQ(format_choice::SortedForList(format_choice::MetadataCopies()),
            (QStringList{"FAT1 for EXFAT/FAT32", "FAT2 for EXFAT/FAT32", "MFT for NTFS", "MFTMIRR for NTFS", "NOT SURE"}));
}

}  // namespace
}  // namespace korvane::ui
