#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/app.h"
#include "tests/common/memory_disk.h"
#include "ui/models/hex_document.h"
#include "ui/models/preview_image.h"

namespace korvane::ui {
namespace {

// A 64-sector disk whose sector 60 cannot be read.
class HexDocumentTest : public ::testing::Test {
 protected:
  test::MemoryDisk memoryDisk;
  CKorvaneApp* app = &memoryDisk.App();
  const DeviceRecord& device = memoryDisk.Device();
  const std::vector<std::uint8_t>& disk = memoryDisk.Bytes();
};

TEST_F(HexDocumentTest, APageAcrossFragmentsHolesUnreadableAndUnlistedSectors) {
  // File sectors: 0-1 on device 10-11, 2 a hole, 3-4 on device 59-60 (60 unreadable), 5 on device 3,
  // and sector 6 listed by no run (the reader stopped).
  SectorRunList runs;
  runs.AppendSectors(0, 10, 2);
  runs.AppendSectors(2, kHoleSector, 1);
  runs.AppendSectors(3, 59, 2);
  runs.AppendSectors(5, 3, 1);
  const std::uint64_t size = 7 * 512 - 100;
  SectorHexDocument document(*app, device, size, std::move(runs));

  std::vector<std::uint8_t> bytes(size), readable(size);
  document.Read(0, bytes, readable);
  const auto deviceByte = [&](std::uint64_t sector, std::size_t at) { return disk[sector * 512 + at]; };
  struct Expect {
    std::size_t fileSector;
    bool read;
    std::int64_t deviceSector;  // -1: zeros
  };
  for (const Expect& e : {Expect{0, true, 10}, Expect{1, true, 11}, Expect{2, true, -1}, Expect{3, true, 59},
                          Expect{4, false, -1}, Expect{5, true, 3}, Expect{6, false, -1}}) {
    for (std::size_t at = 0; at < 512 && e.fileSector * 512 + at < size; at += 97) {
      const std::size_t i = e.fileSector * 512 + at;
      EXPECT_EQ(readable[i] != 0, e.read) << "file sector " << e.fileSector;
      const std::uint8_t want = e.deviceSector < 0 ? 0 : deviceByte(static_cast<std::uint64_t>(e.deviceSector), at);
      EXPECT_EQ(bytes[i], want) << "file sector " << e.fileSector << " byte " << at;
    }
  }

  // A page in the middle of a sector, across the jump from one fragment to the next.
  std::vector<std::uint8_t> page(48), pageReadable(48);
  document.Read(2 * 512 - 16, page, pageReadable);
  EXPECT_EQ(page[0], deviceByte(11, 496));
  EXPECT_EQ(page[16], 0);
  EXPECT_EQ(pageReadable, std::vector<std::uint8_t>(48, 1));
  // Past the end: nothing.
  document.Read(size, page, pageReadable);
  EXPECT_EQ(pageReadable, std::vector<std::uint8_t>(48, 0));
}

TEST_F(HexDocumentTest, AFileReadWholeMarksWhatTheReaderDidNotDeliver) {
  MemoryHexDocument document(std::vector<std::uint8_t>(40, 7), 20);
  EXPECT_EQ(document.Size(), 40u);
  std::vector<std::uint8_t> bytes(32), readable(32);
  document.Read(8, bytes, readable);
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(readable[i] != 0, i < 12) << i;
    EXPECT_EQ(bytes[i], i < 12 ? 7 : 0) << i;
  }
}

TEST_F(HexDocumentTest, LoadingNeedsAVolumeAReaderAndASizeWithinTheLimit) {
  FoundItem item;
  item.kind = item_kind::kFile;
  item.slot = 1;
  item.size = 100;
  EXPECT_EQ(LoadHexDocument(*app, item).status, HexLoadStatus::kRefused);  // no current volume
  app->m_nCurrentVolume = 1;
  app->m_partitions[0] = std::make_unique<PartitionEntry>();
  app->m_partitions[0]->type = fs_kind::kFat16;
  app->m_bootSectors[0] = std::make_unique<BootSectorCache>();
  app->m_devices[0] = device;
  app->m_nScanMode = scan_mode::kUndelete;
  EXPECT_EQ(LoadHexDocument(*app, item).status, HexLoadStatus::kRefused);  // no reader for FAT16
  item.size = kHexViewLimit + 1;
  EXPECT_EQ(LoadHexDocument(*app, item).status, HexLoadStatus::kTooLarge);
  app->m_partitions[0]->type = fs_kind::kFat32;
  item.size = kHexViewLimit;  // exactly 32 GiB is accepted; the reader refuses this made-up file
  HexLoad load = LoadHexDocument(*app, item);
  ASSERT_EQ(load.status, HexLoadStatus::kLoaded);
  ASSERT_TRUE(load.document);
  EXPECT_EQ(load.document->Size(), kHexViewLimit);
  std::vector<std::uint8_t> bytes(16), readable(16);
  load.document->Read(kHexViewLimit - 16, bytes, readable);
  EXPECT_EQ(readable, std::vector<std::uint8_t>(16, 0));
  item.slot = 2;  // another volume's file
  item.size = 100;
  EXPECT_EQ(LoadHexDocument(*app, item).status, HexLoadStatus::kRefused);
  EXPECT_TRUE(ReadPreviewBytes(*app, item).isEmpty());
  // The preview reads files up to 64 MiB and nothing larger.
  item.slot = 1;
  item.size = static_cast<std::uint64_t>(kPreviewFileLimit) + 1;
  EXPECT_TRUE(ReadPreviewBytes(*app, item).isEmpty());
}

}  // namespace
}  // namespace korvane::ui
