/*
 * Tests the content checks CKorvaneApp runs on candidates: VerifyCandidate on deleted and carved
 * items, and IdentifyClusterType and IdentifyBufferType on clusters and buffers. The fixture
 * builds an 8192-sector FAT32 image in memory. Tests put file headers at chosen clusters with
 * PutAtCluster, then call Mount, which wires the device, partition entry and cached boot sector
 * into slot index 2 by hand. Items and the current volume number the slot one higher (kSlot + 1),
 * while the identify calls take the index itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"
#include "tests/common/boot_sector_builder.h"
#include "tests/common/fixture.h"

namespace korvane {
namespace {

using test::Bytes;

// A small FAT32 volume in slot 2 (letter C): 512-byte sectors, one sector per cluster, data from
// sector 160. Tests put content at chosen clusters.
class ContentIdentificationTest : public ::testing::Test {
 protected:
  // 32 reserved sectors plus 2 FATs of 64 sectors each: 32 + 128 = 160.
  static constexpr std::uint64_t kDataStart = 160;
  static constexpr int kSlot = 2;

  // 8192 zeroed sectors of 512 bytes, matching totalSectors32 and the partition's sectorCount.
  ContentIdentificationTest() : image(8192 * 512, 0) {
    params.bytesPerSector = 512;
    params.sectorsPerCluster = 1;
    params.reservedSectors = 32;
    params.fatCount = 2;
    params.sectorsPerFat = 64;
    params.totalSectors32 = 8192;
    test::Place(image, 0, test::MakeFat32BootSector(params));
  }

  void PutAtCluster(std::uint64_t cluster, const Bytes& bytes) {
    // Data starts at cluster 2. Cluster 10 therefore lands at sector 160 + 8 = 168, byte offset
    // 86016.
    test::Place(image, (kDataStart + cluster - 2) * 512, bytes);
  }

  void Mount(std::uint8_t mode = scan_mode::kUndelete) {
    platform::VirtualDisk disk;
    disk.source = std::make_shared<platform::MemoryByteSource>(image);
    machine = std::make_unique<platform::VirtualPlatform>(std::vector<platform::VirtualDisk>{disk});
    app = std::make_unique<CKorvaneApp>(*machine);
    // The device table is indexed by slot index, while m_nCurrentVolume and FoundItem::slot hold
    // index + 1.
    DeviceRecord& device = app->m_devices[kSlot];
    device.handle = machine->Open(platform::DiskPath(0));
    ASSERT_TRUE(machine->GetLength(device.handle, device.length));
    device.geometry.bytesPerSector = 512;
    app->m_partitions[kSlot] = std::make_unique<PartitionEntry>();
    app->m_partitions[kSlot]->type = fs_kind::kFat32Lba;
    app->m_partitions[kSlot]->sectorCount = 8192;
    app->m_bootSectors[kSlot] = std::make_unique<BootSectorCache>();
    // The cached boot sector is the image's first 512 bytes, so the geometry in it matches params.
    std::copy(image.begin(), image.begin() + 512, app->m_bootSectors[kSlot]->begin());
    app->m_nCurrentVolume = kSlot + 1;
    app->m_nScanMode = mode;
  }

  // For deleted items, start holds a cluster number. The carved item below puts a sector in it
  // instead.
  FoundItem Deleted(const std::string& name, std::uint64_t cluster, std::uint64_t size) {
    FoundItem item;
    item.kind = item_kind::kFile;
    item.status = item_status::kDeletedFile;
    item.slot = kSlot + 1;
    item.name = name;
    item.start = cluster;
    item.size = size;
    return item;
  }

  // The declared file size is stored little-endian in bytes 2..5, and pixel data starts at offset
  // 54.
  Bytes BitmapHeader(std::uint32_t fileSize) {
    Bytes b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<std::uint8_t>(fileSize >> (8 * i));
    b[10] = 54;
    b[14] = 40;
    b[18] = 0xE8;  // 1000 x 1000, 24 bits
    b[19] = 0x03;
    b[22] = 0xE8;
    b[23] = 0x03;
    b[26] = 1;
    b[28] = 24;
    return b;
  }

  test::FatParams params;
  Bytes image;
  std::unique_ptr<platform::VirtualPlatform> machine;
  std::unique_ptr<CKorvaneApp> app;
};

TEST_F(ContentIdentificationTest, VerifyCandidateByNameTypeAndSize) {
  PutAtCluster(10, Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f'});
  // 1000 × 1000 pixels × 3 bytes is 3,000,000 bytes; rows of 3000 bytes need no padding, plus a
  // 54-byte header gives 3000054. The header at cluster 30 declares 2000054, so a 3000054-byte
  // item there is rejected.
  PutAtCluster(20, BitmapHeader(3000054));
  PutAtCluster(30, BitmapHeader(2000054));
  PutAtCluster(40, Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  Mount();
  struct Case {
    const char* what;
    FoundItem item;
    int expected;
  };
  const Case cases[] = {
      {"text is taken by name", Deleted("notes.txt", 55, 100), 1},
      {"jpeg at its marker, any size", Deleted("photo.jpg", 10, 123456), 1},
      {"jpeg over zeros", Deleted("photo.jpg", 11, 123456), 0},
      {"bitmap of the right size", Deleted("image.bmp", 20, 3000054), 1},
      {"bitmap of another size", Deleted("image.bmp", 30, 3000054), 0},
      {"no extension over nothing known", Deleted("README", 11, 10), 1},
      {"no extension over a png", Deleted("README", 40, 10), 0},
      {"jpeg name matches jpe content", Deleted("photo.jpeg", 10, 5), 1},
  };
  // 1 means the item is accepted and 0 means it is rejected.
  for (const Case& c : cases) EXPECT_EQ(app->VerifyCandidate(c.item), c.expected) << c.what;

  FoundItem elsewhere = Deleted("photo.jpg", 10, 5);
  // 9 is not the current volume (kSlot + 1 = 3).
  elsewhere.slot = 9;
  EXPECT_EQ(app->VerifyCandidate(elsewhere), 0);
  // kDataStart + 8 is the sector where cluster 10's JPEG marker lies, so only the missing volume
  // record can cause the refusal.
  FoundItem carved = Deleted("photo.jpg", kDataStart + 8, 5);
  carved.status = item_status::kCarved;
  EXPECT_EQ(app->VerifyCandidate(carved), 0);  // a carved item needs the current volume record
}

TEST_F(ContentIdentificationTest, ClusterTypeGuardsAndAdvanceScanSectors) {
  PutAtCluster(10, Bytes{0xFF, 0xD8, 0xFF, 0xE0});
  Mount(scan_mode::kAdvanceScan);
  std::uint64_t type = ~0ULL;
  std::uint64_t size = 0;
  // In Advance Scan the number is a sector even when flagged as a cluster.
  EXPECT_EQ(app->IdentifyClusterType(kSlot, kDataStart + 8, true, type, size), 0u);
  EXPECT_EQ(type, 0x67706Au);  // "jpg"
  type = ~0ULL;
  // 2^40 is far beyond the 8192 sectors of the device.
  EXPECT_EQ(app->IdentifyClusterType(kSlot, 1ULL << 40, false, type, size), ~0ULL);  // past the device
  EXPECT_EQ(app->IdentifyClusterType(kSlot + 1, 10, true, type, size), ~0ULL);       // not the current volume

  std::uint64_t untouchedType = 42;
  std::uint64_t untouchedSize = 43;
  const Bytes buffer(1024, 0);
  EXPECT_EQ(app->IdentifyBufferType(kSlot + 1, buffer, std::nullopt, untouchedType, untouchedSize), ~0ULL);
  EXPECT_EQ(untouchedType, 42u);
  EXPECT_EQ(untouchedSize, 43u);
}

TEST_F(ContentIdentificationTest, ExfatClustersAbove128SectorsAreRefusedInUndelete) {
  Mount();
  app->m_partitions[kSlot]->type = fs_kind::kExfat;
  (*app->m_bootSectors[kSlot])[0x6D] = 8;
  std::uint64_t type = ~0ULL;
  std::uint64_t size = 0;
  EXPECT_EQ(app->IdentifyClusterType(kSlot, 10, true, type, size), ~0ULL);
}

}  // namespace
}  // namespace korvane
