// Drive rows rebuilt from the Recover Partition snapshot.
#include <gtest/gtest.h>

#include "engine/core/app.h"
#include "ui/models/row_snapshot.h"

namespace korvane::ui {
namespace {

// Fills the text and the description with the same words, and sets searched to 1 and slot 27. This
// shows which fields RowsFromSnapshot resets and which it passes through.
DriveRow Row(FsKind kind, std::uint64_t sectors, std::uint32_t sectorBytes, const char* text) {
  DriveRow row;
  row.text = text;
  row.description = text;
  row.volume.partition.type = kind;
  row.volume.partition.sectorCount = sectors;
  row.volume.device.geometry.bytesPerSector = sectorBytes;
  row.volume.searched = 1;
  row.slot = 27;
  return row;
}

// Whole disks become "Hard Drive n" and partitions become their kind and a number, each with its
// own counter from 0. A kFat32 row named "C:(FAT32)" comes back as "FAT32 3" after kFat32Lba,
// kNtfs and kExfat, and the kFat16 row gets empty text. The descriptions, equal here to the old
// text, come back empty.
TEST(RowSnapshot, RowsAreRelabelledByKindWithTwoCountersFromZero) {
  const std::vector<DriveRow> snapshot = {
      Row(fs_kind::kWholeDisk, 224910, 512, "Hard drive 3"),
      Row(fs_kind::kFat32Lba, 80262, 512, "FAT32 0"),
      Row(fs_kind::kNtfs, 32130, 512, "NTFS 1"),
      Row(fs_kind::kExfat, 4096, 4096, "EXFAT 2"),
      Row(fs_kind::kFat32, 80262, 512, "C:(FAT32)"),
      Row(fs_kind::kWholeDisk, 1ull << 33, 512, "Hard drive 5"),
      Row(fs_kind::kFat16, 32768, 512, "D:(FAT16)"),
  };
  const std::vector<DriveRow> rows = RowsFromSnapshot(snapshot);
  ASSERT_EQ(rows.size(), snapshot.size());
  const char* texts[] = {"Hard Drive 0", "FAT32 0", "NTFS 1", "EXFAT 2", "FAT32 3", "Hard Drive 1", ""};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].text, texts[i]) << i;
    EXPECT_TRUE(rows[i].description.empty()) << i;
    EXPECT_EQ(rows[i].volume.searched, 0u) << i;  // picking a disk searches it again
    EXPECT_EQ(rows[i].volume.partition.firstSector, snapshot[i].volume.partition.firstSector);
    EXPECT_EQ(rows[i].slot, snapshot[i].slot);
  }
  EXPECT_TRUE(rows[0].wholeDisk);
  EXPECT_FALSE(rows[1].wholeDisk);
  // The size text is sectors × bytes per sector: 224910 × 512 and 4096 × 4096.
  EXPECT_EQ(rows[0].sizeText, FormatSize(224910ull * 512));
  EXPECT_EQ(rows[3].sizeText, FormatSize(4096ull * 4096));
  // A disk of 4 TiB keeps its size: the product is taken in 64 bits.
  EXPECT_EQ(rows[5].sizeText, FormatSize((1ull << 33) * 512));
}

// Descriptions and locations that differ from the text pass through unchanged, while the whole
// disk is still relabelled.
TEST(RowSnapshot, RowsKeepWhereTheyLie) {
  DriveRow disk = Row(fs_kind::kWholeDisk, 224910, 512, "Hard drive 0");
  disk.description = "card.img";
  disk.location = "/images/card.img, whole image";
  DriveRow found = Row(fs_kind::kNtfs, 32130, 512, "NTFS 0");
  found.description = "card.img, at sector 2048";
  found.location = "/images/card.img, sectors 2048 to 34177";
  const std::vector<DriveRow> rows = RowsFromSnapshot({disk, found});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, "Hard Drive 0");
  EXPECT_EQ(rows[0].description, "card.img");
  EXPECT_EQ(rows[0].location, "/images/card.img, whole image");
  EXPECT_EQ(rows[1].description, "card.img, at sector 2048");
  EXPECT_EQ(rows[1].location, found.location);
}

// No rows in means no rows out.
TEST(RowSnapshot, AnEmptySnapshotGivesNoRows) { EXPECT_TRUE(RowsFromSnapshot({}).empty()); }

}  // namespace
}  // namespace korvane::ui
