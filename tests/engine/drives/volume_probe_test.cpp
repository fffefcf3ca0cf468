/*
 * Tests how the app names a disk's volume kind from sector 0, checks exFAT boot sectors against
 * the device's sector size, registers partitions under a corrected type, and caches a slot's boot
 * sector. Each test builds a byte image with the shared boot sector builders and hands it to
 * ProbeFixture, which places the image in device slot 2. The test then calls the app's probe,
 * register or cache method on that slot and reads the results back from m_devices, m_partitions
 * and m_bootSectors. Backup copies are placed at sector 12 for exFAT and sector 6 for FAT32.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/byte_reader.h"
#include "platform/virtual_platform.h"
#include "tests/common/boot_sector_builder.h"

namespace korvane {
namespace {

using test::Bytes;

// One disk whose bytes are given, opened as a whole disk into slot 2 (letter C).
class ProbeFixture {
 public:
  // The image is zero-padded to at least 64 sectors, so a 512-byte sector becomes 32768 bytes and
  // reads of backup sectors 6 or 12 land on zeros. The slot's handle, length and bytes per sector
  // are then filled by hand instead of through drive enumeration.
  explicit ProbeFixture(Bytes image, std::uint32_t sectorSize = 512) {
    image.resize(std::max<std::size_t>(image.size(), 64 * sectorSize), 0);
    platform::VirtualDisk disk;
    disk.source = std::make_shared<platform::MemoryByteSource>(std::move(image));
    disk.sectorSize = sectorSize;
    m_machine = std::make_unique<platform::VirtualPlatform>(std::vector<platform::VirtualDisk>{disk});
    m_app = std::make_unique<CKorvaneApp>(*m_machine);
    DeviceRecord& device = m_app->m_devices[kSlot];
    device.handle = m_machine->Open(platform::DiskPath(0));
    EXPECT_TRUE(m_machine->GetLength(device.handle, device.length));
    device.geometry.bytesPerSector = sectorSize;
  }
  // Shutdown runs here, while m_machine still exists, because the app was built on a reference to
  // that platform.
  ~ProbeFixture() { m_app->Shutdown(); }
  CKorvaneApp& App() { return *m_app; }
  static constexpr int kSlot = 2;

 private:
  // This is declared before m_app, so it is destroyed after the app that holds a reference to it.
  std::unique_ptr<platform::VirtualPlatform> m_machine;
  std::unique_ptr<CKorvaneApp> m_app;
};

TEST(ProbeVolumeKind, NamesTheKindFromSectorZero) {
  test::FatParams fat32;
  fat32.totalSectors32 = 131072;
  test::FatParams fat16small;
  fat16small.totalSectors16 = 40000;  // fewer than 65,536 sectors: the 32-bit total is 0
  test::FatParams fat16;
  fat16.totalSectors32 = 100000;
  test::NtfsParams ntfs;
  ntfs.totalSectors = 2097151;
  test::ExfatParams exfat;
  exfat.volumeLength = 262144;

  // A plain MBR whose first entry has the boot flag: the probe returns 0, and because 0 is not
  // above zero the count must stay at its sentinel.
  Bytes mbr(512, 0);
  test::SetMbrEntry(mbr, 0, 0x80, 0x07, 2048, 100000);
  // Boot flag 0x80 but a type the MBR test does not know: the later tests decide, and this sector
  // is an NTFS boot sector.
  Bytes ntfsWithOddEntry = test::MakeNtfsBootSector(ntfs);
  test::SetMbrEntry(ntfsWithOddEntry, 0, 0x80, 0x27, 2048, 100000);
  Bytes noSignature = test::MakeFat32BootSector(fat32);
  // Clearing byte 511 breaks the 0x55 0xAA signature at bytes 510–511, so no kind is named.
  noSignature[511] = 0;
  // Hostile geometry: the probe still names the kind (the listing keeps working) and must not crash.
  test::FatParams zeroGeometry = fat32;
  zeroGeometry.bytesPerSector = 0;
  zeroGeometry.sectorsPerCluster = 0;
  test::ExfatParams hugeShifts = exfat;
  hugeShifts.bytesPerSectorShift = 200;
  hugeShifts.sectorsPerClusterShift = 255;

  struct Case {
    const char* what;
    Bytes sector;
    std::int32_t kind;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"FAT32 stick", test::MakeFat32BootSector(fat32), 0x0C, 131072},
      {"small FAT16", test::MakeFat16BootSector(fat16small), -1, 0},
      {"FAT16", test::MakeFat16BootSector(fat16), 0x06, 100000},
      {"NTFS", test::MakeNtfsBootSector(ntfs), 0x07, 2097151},
      {"exFAT", test::MakeExfatBootSector(exfat), 0xFD, 262144},
      {"partitioned medium", mbr, 0, 0},
      {"odd first entry", ntfsWithOddEntry, 0x07, 2097151},
      {"no signature", noSignature, -1, 0},
      {"empty sector", Bytes(512, 0), -1, 0},
      {"zero geometry", test::MakeFat32BootSector(zeroGeometry), 0x0C, 131072},
      {"huge exFAT shifts", test::MakeExfatBootSector(hugeShifts), 0xFD, 262144},
  };
  for (const Case& c : cases) {
    ProbeFixture f(c.sector);
    // 12345 is a sentinel. A kind of 0 or -1 must leave it untouched, and any positive kind must
    // overwrite it with the volume's sector total from the case table.
    std::uint64_t count = 12345;
    EXPECT_EQ(f.App().ProbeVolumeKind(ProbeFixture::kSlot, &count), c.kind) << c.what;
    EXPECT_EQ(count, c.kind > 0 ? c.count : 12345u) << c.what;
  }
}

// 1000 sectors: FAT at 24 (8 sectors), heap at 40, 120 clusters of 8 sectors, root at cluster 4.
Bytes SmallExfat(std::uint64_t volumeLength = 1000) {
  test::ExfatParams p;
  p.volumeLength = volumeLength;
  p.fatOffset = 24;
  p.fatLength = 8;
  p.heapOffset = 40;
  p.clusterCount = 120;
  return test::MakeExfatBootSector(p);
}

// 2000 sectors, two FATs of 16 sectors after 32 reserved, 1 sector per cluster, backup at 6.
Bytes SmallFat32(std::uint32_t rootCluster = 2) {
  test::FatParams p;
  p.sectorsPerCluster = 1;
  p.totalSectors32 = 2000;
  p.sectorsPerFat = 16;
  p.rootCluster = rootCluster;
  return test::MakeFat32BootSector(p);
}

void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A main boot sector that fails where its backup holds: the probe counts the volume, and the cache
// keeps the copy, that the volume is read by.
TEST(ProbeVolumeKind, AVolumeIsKnownByTheCopyOfItsBootSectorThatHoldsTogether) {
  // The exFAT boot region is longer than one sector, and its root cluster and length come from
  // SmallExfat: 4 and 1000.
  const Bytes exfat = test::MakeExfatBootRegion(SmallExfat());
  Bytes tooLong = exfat;
  Put64(tooLong, 0x48, 0x7FFFFFFFFFFFFFFFull);  // its checksum fails now
  struct Case {
    const char* what;
    Bytes main;    // at sector 0
    Bytes backup;  // at sector 12 (exFAT) or 6 (FAT32)
    std::int32_t kind;
    std::uint64_t count;
    std::uint32_t rootCluster;  // in the cache
  };
  const Case cases[] = {
      {"exFAT whose main volume length is 2^63 - 1", tooLong, exfat, 0xFD, 1000, 4},
      {"exFAT whose main boot sector is gone", {}, exfat, 0xFD, 1000, 4},
      {"exFAT whose copies both fail: the main one, as before", tooLong, tooLong, 0xFD, 0x7FFFFFFFFFFFFFFFull, 4},
      {"FAT32 whose main root cluster is 0x0FFFFFFF", SmallFat32(0x0FFFFFFF), SmallFat32(), 0x0C, 2000, 2},
      {"FAT32 whose main boot sector is gone", {}, SmallFat32(), 0x0C, 2000, 2},
      {"nothing at 0, a sector with the signature but no FAT32 at 6", {}, [] {
         Bytes b(512, 0);
         b[510] = 0x55;
         b[511] = 0xAA;
         return b;
       }(), -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image(2000 * 512, 0);
    test::Place(image, 0, c.main);
    // A buffer longer than 512 bytes is an exFAT region, whose backup starts at sector 12. A
    // single sector is a FAT32 backup at sector 6. An empty main buffer leaves sector 0 all zeros.
    test::Place(image, (c.backup.size() > 512 ? 12 : 6) * 512, c.backup);
    ProbeFixture f(image);
    CKorvaneApp& app = f.App();
    std::uint64_t count = 0;
    ASSERT_EQ(app.ProbeVolumeKind(ProbeFixture::kSlot, &count), c.kind);
    // A refused volume has nothing cached to compare.
    if (c.kind < 0) continue;
    EXPECT_EQ(count, c.count);
    const bool isExfat = c.kind == 0xFD;
    // Caching must pick the same copy the probe chose. The root cluster at 0x60 (exFAT) or 0x2C
    // (FAT32), and exFAT's length at 0x48, show which copy won: in the case where both copies
    // fail, the main copy's 2^63 - 1 length is the one kept.
    ASSERT_EQ(isExfat ? app.CacheExfatBootSector(ProbeFixture::kSlot, 0) : app.CacheFat32BootSector(ProbeFixture::kSlot, 0),
              0);
    const BootSectorCache& cache = *app.m_bootSectors[ProbeFixture::kSlot];
    EXPECT_EQ(Le32(cache, isExfat ? 0x60 : 0x2C), c.rootCluster);
    if (isExfat) {
      EXPECT_EQ(Le64(cache, 0x48), c.count);
    }
  }
}

// Only slot 2 has an opened device. An empty slot, a negative slot and a large slot all yield -1.
TEST(ProbeVolumeKind, RefusesSlotsWithoutADevice) {
  ProbeFixture f(Bytes(512, 0));
  std::uint64_t count = 0;
  EXPECT_EQ(f.App().ProbeVolumeKind(5, &count), -1);
  EXPECT_EQ(f.App().ProbeVolumeKind(-1, &count), -1);
  EXPECT_EQ(f.App().ProbeVolumeKind(255, &count), -1);
}

TEST(IsExfatBootSector, ChecksShiftsAgainstTheDevice) {
  test::ExfatParams p;
  p.volumeLength = 1000;
  struct Case {
    const char* what;
    std::uint8_t sectorShift;
    std::uint8_t clusterShift;
    std::uint32_t deviceSector;
    std::int32_t expected;
  };
  // A sector shift of 9 fits 512-byte device sectors and 12 fits 4096-byte ones. The cluster size
  // is 2^(sectorShift + clusterShift) bytes, so 9 + 16 = 25 gives 32 MiB, the largest accepted,
  // and 17 is refused. A refusal returns 7, not -1.
  const Case cases[] = {
      {"512-byte sectors", 9, 3, 512, 0xFD},
      {"sector shift disagrees with the device", 12, 3, 512, 7},
      {"4096-byte sectors", 12, 0, 4096, 0xFD},
      {"32 MiB clusters", 9, 16, 512, 0xFD},
      {"clusters over 32 MiB", 9, 17, 512, 7},
      {"shift past 63", 9, 200, 512, 7},
  };
  for (const Case& c : cases) {
    p.bytesPerSectorShift = c.sectorShift;
    p.sectorsPerClusterShift = c.clusterShift;
    // The image is one device sector long and the fixture pads it to 64 sectors.
    Bytes image(c.deviceSector, 0);
    test::Place(image, 0, test::MakeExfatBootSector(p));
    ProbeFixture f(image, c.deviceSector);
    std::array<std::uint8_t, 512> copy{};
    EXPECT_EQ(f.App().IsExfatBootSector(ProbeFixture::kSlot, 0, copy.data()), c.expected) << c.what;
    // The 512-byte copy is filled even when the check refuses the sector, as the builder's byte
    // 0x76 at offset 1 shows in every case.
    EXPECT_EQ(copy[1], 0x76) << c.what;
  }
  ProbeFixture f(Bytes(512, 0));
  // A sector past the device's end yields -1; this call passes no copy buffer.
  EXPECT_EQ(f.App().IsExfatBootSector(ProbeFixture::kSlot, 1000000, nullptr), -1);  // past the end
}

TEST(RegisterPartition, RetypesExfatAndRawAndCountsSlots) {
  test::ExfatParams p;
  p.volumeLength = 1000;
  Bytes image(128 * 512, 0);
  test::Place(image, 16 * 512, test::MakeExfatBootSector(p));
  ProbeFixture f(image);
  CKorvaneApp& app = f.App();

  PartitionEntry entry;
  entry.type = 0x07;
  entry.firstSector = 16;
  entry.sectorCount = 1000;
  // The entry claims 0x07, but sector 16 holds an exFAT boot sector, so the stored type becomes
  // 0xFD. Registering slot 2 raises the slot count to 3.
  EXPECT_EQ(app.RegisterPartition(ProbeFixture::kSlot, entry), 0);
  EXPECT_EQ(app.m_partitions[ProbeFixture::kSlot]->type, 0xFD);
  EXPECT_EQ(app.m_nPartitionSlots, ProbeFixture::kSlot + 1);

  entry.type = 0x06;
  EXPECT_EQ(app.RegisterPartition(ProbeFixture::kSlot, entry), 0);
  EXPECT_EQ(app.m_partitions[ProbeFixture::kSlot]->type, 0x06);
  // The same 0x06 entry is stored as 0xFE once the scan mode is kAdvanceScan.
  app.m_nScanMode = scan_mode::kAdvanceScan;
  EXPECT_EQ(app.RegisterPartition(ProbeFixture::kSlot, entry), 0);
  EXPECT_EQ(app.m_partitions[ProbeFixture::kSlot]->type, 0xFE);

  // kMountedSlot and slot 60 are refused with -1, and nothing is stored at kMountedSlot.
  EXPECT_EQ(app.RegisterPartition(kMountedSlot, entry), -1);
  EXPECT_EQ(app.RegisterPartition(60, entry), -1);
  EXPECT_FALSE(app.m_partitions[kMountedSlot]);
}

TEST(RegisterPartition, AnExfatPartitionWhoseBootSectorIsGoneIsKnownByItsBackup) {
  Bytes image(2048 * 512, 0);
  // Only the backup region at partition sector 16 + 12 is written; the partition's own sector 16
  // stays zero.
  test::Place(image, (16 + 12) * 512, test::MakeExfatBootRegion(SmallExfat()));
  PartitionEntry entry;
  entry.type = 0x07;
  entry.firstSector = 16;
  entry.sectorCount = 1000;
  {
    ProbeFixture f(image);
    EXPECT_EQ(f.App().RegisterPartition(ProbeFixture::kSlot, entry), 0);
    EXPECT_EQ(f.App().m_partitions[ProbeFixture::kSlot]->type, 0xFD);
  }
  // An NTFS boot sector is the volume's own, whatever an older exFAT left behind it; so is a backup
  // whose checksum fails.
  test::NtfsParams ntfs;
  ntfs.totalSectors = 1000;
  Bytes ntfsOver = image;
  test::Place(ntfsOver, 16 * 512, test::MakeNtfsBootSector(ntfs));
  Bytes badBackup = image;
  // One flipped bit inside the backup's first sector.
  badBackup[(16 + 12) * 512 + 0x50] ^= 1;
  for (const Bytes& other : {ntfsOver, badBackup}) {
    ProbeFixture f(other);
    EXPECT_EQ(f.App().RegisterPartition(ProbeFixture::kSlot, entry), 0);
    EXPECT_EQ(f.App().m_partitions[ProbeFixture::kSlot]->type, 0x07);
  }
}

TEST(CacheBootSector, KeepsThePrefixAndMergesFatTotals) {
  test::FatParams p;
  p.totalSectors16 = 1000;
  p.totalSectors32 = 0;
  Bytes image = test::MakeFat32BootSector(p);
  ProbeFixture f(image);
  CKorvaneApp& app = f.App();
  ASSERT_EQ(app.CacheFat32BootSector(ProbeFixture::kSlot, 0), 0);
  const BootSectorCache& cache = *app.m_bootSectors[ProbeFixture::kSlot];
  // The 16-bit total of 1000 is merged into the 32-bit field at 0x20 because the 32-bit total is
  // 0. Offset 0x52 holds the first letter of the FAT32 type label, which lies inside the kept
  // 90-byte prefix.
  EXPECT_EQ(cache[0x20] | cache[0x21] << 8, 1000);
  EXPECT_EQ(cache[0x52], 'F');
  EXPECT_EQ(cache[90], 0);    // only the first 90 bytes are kept
  EXPECT_EQ(cache[510], 0);

  // The checks that follow read through the reference taken above, so they rely on each cache call
  // refilling the slot's same cache object.
  ASSERT_EQ(app.CacheNtfsBootSector(ProbeFixture::kSlot, 0), 0);
  EXPECT_EQ(cache[510], 0x55);  // NTFS keeps the whole sector
  ASSERT_EQ(app.CacheRawBootSector(ProbeFixture::kSlot, 0), 0);
  EXPECT_EQ(cache[0], 0);
  // Failures leave the copy alone: a missing signature, a sector past the end.
  ASSERT_EQ(app.CacheNtfsBootSector(ProbeFixture::kSlot, 0), 0);
  // Sector 1 of this image is all zeros and has no signature, so the FAT16 cache fails. Sector
  // 2^40 lies far past the device's end.
  EXPECT_NE(app.CacheFat16BootSector(ProbeFixture::kSlot, 1), 0);
  EXPECT_NE(app.CacheExfatBootSector(ProbeFixture::kSlot, 1ULL << 40), 0);
  EXPECT_EQ(cache[510], 0x55);
}

}  // namespace
}  // namespace korvane
