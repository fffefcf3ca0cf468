/*
 * Tests the boot sector checks for FAT32, NTFS and exFAT, the dispatcher that tries the three
 * kinds in turn, MatchBootSector, VolumeFullExtent and the device form on the app. Each check test
 * starts from a sector the test builders produce, which must pass. It then changes one field of a
 * copy, or the device or the caller's sector size, and expects a pass or a refusal that leaves its
 * outputs as they were. MatchBootSector is given a SectorMap holding a few chosen sectors, so each
 * case shows which layout evidence decides between a primary and a backup boot sector. The device
 * form runs on a virtual disk built in memory.
 */
#include "engine/volumes/boot_sector_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"
#include "tests/common/boot_sector_builder.h"

namespace korvane {
namespace {

using test::Bytes;

// Default device size in 512-byte sectors; cut-short cases subtract a volume's length from it so
// the volume runs into the device's end.
constexpr std::uint64_t kDeviceSectors = 100000;

// Builds a device record whose length is in bytes, sectors × sector size. The default is 100000 ×
// 512 = 51,200,000. Passing zero sectors gives a length of 0, which the common cases use for a
// device of unknown length.
DeviceRecord Device(std::uint64_t sectors = kDeviceSectors, std::uint32_t sectorBytes = 512, std::uint32_t heads = 255,
                    std::uint32_t sectorsPerTrack = 63) {
  // Only the handle, length and geometry are set; every other field keeps its default.
  DeviceRecord d;
  d.handle = 1;
  d.length = sectors * sectorBytes;
  d.geometry.bytesPerSector = sectorBytes;
  d.geometry.tracksPerCylinder = heads;
  d.geometry.sectorsPerTrack = sectorsPerTrack;
  return d;
}

// Writes v little-endian, so 0x1234 becomes 0x34 at b[at] and 0x12 at b[at + 1], the byte order of
// the boot sector fields being patched.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Same little-endian layout over four bytes, lowest byte first.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Same little-endian layout over eight bytes, for NTFS and exFAT 64-bit fields.
void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The FAT32 base sector: 70000 sectors with 600-sector FATs. The cases below take its first FAT as
// starting after 32 reserved sectors, so it ends at sector 632.
Bytes GoodFat32() {
  test::FatParams p;
  p.totalSectors32 = 70000;
  p.sectorsPerFat = 600;
  return test::MakeFat32BootSector(p);
}
// The NTFS base sector of 20000 sectors. The cut-short cases take its MFT to start at cluster 4 of
// 8 sectors (sector 32), with a first record of 1024 bytes.
Bytes GoodNtfs() {
  test::NtfsParams p;
  p.totalSectors = 20000;
  return test::MakeNtfsBootSector(p);
}
// 30,000 sectors: FAT at 128 (128 sectors), heap at 256, clusters of 8 sectors filling the rest.
Bytes GoodExfat() {
  // The heap spans sectors 256 to 30000, so the cluster count is (30000 − 256) / 8 = 3718, and 256
  // + 3718 × 8 lands exactly on 30000.
  test::ExfatParams p;
  p.volumeLength = 30000;
  p.clusterCount = (30000 - 256) / 8;
  return test::MakeExfatBootSector(p);
}

using Check = int (*)(const DeviceRecord&, PartitionEntry&, BpbCopy&, std::uint16_t, ByteSpan);

// One check case: a label printed with each failure, an optional edit to the sector copy, and the
// expected outcome. The rest are the volume's first sector on the device, the device record and
// the sector size the caller claims. The defaults describe a volume at sector 0 of the default
// 512-byte device.
struct Case {
  std::string name;
  std::function<void(Bytes&)> change;
  bool passes;
  std::uint64_t firstSector = 0;
  DeviceRecord device = Device();
  std::uint16_t callerSectorBytes = 512;
};

// Runs each case on a changed copy of a good sector. A refusal must leave the entry and the BPB copy
// exactly as they were.
void RunCases(Check check, const Bytes& good, const std::vector<Case>& cases) {
  // Each case gets a fresh copy of the good sector, so one case's edit never leaks into the next.
  for (const Case& c : cases) {
    Bytes sector = good;
    if (c.change) c.change(sector);
    PartitionEntry entry;
    // Sentinel values that no check would write: any change to them after a refusal shows that the
    // check wrote before it refused.
    entry.type = 0x42;
    entry.firstSector = c.firstSector;
    entry.sectorCount = 777;
    BpbCopy bpb;
    // The BPB copy is filled with 0xCC for the same reason; only bytes 0 and 79 are sampled
    // afterwards.
    bpb.fill(0xCC);
    // The checks return 1 for a pass and 0 for a refusal, which is why passes maps to 1 or 0
    // below.
    const int result = check(c.device, entry, bpb, c.callerSectorBytes, sector);
    EXPECT_EQ(result, c.passes ? 1 : 0) << c.name;
    if (!c.passes) {
      EXPECT_EQ(entry.sectorCount, 777u) << c.name;
      EXPECT_EQ(entry.firstSector, c.firstSector) << c.name;
      EXPECT_EQ(entry.type, 0x42) << c.name;
      EXPECT_EQ(bpb[0], 0xCC) << c.name;
      EXPECT_EQ(bpb[79], 0xCC) << c.name;
    }
  }
}

// Refusals every kind shares: the sector size handed in, the signature, a short image.
std::vector<Case> CommonCases() {
  // The "good" case with no edit proves the base sector passes before any refusal is trusted. The
  // 4096 cases cover both mismatches: caller against device, and device against the 512-byte
  // sector. Device(0) gives a length of 0.
  return {
      {"good", nullptr, true},
      {"no 55 AA", [](Bytes& b) { b[0x1FF] = 0; }, false},
      {"caller's sector size is not the device's", nullptr, false, 0, Device(), 4096},
      {"device of 4096-byte sectors", nullptr, false, 0, Device(kDeviceSectors, 4096), 512},
      {"short image", [](Bytes& b) { b.resize(511); }, false},
      {"device of unknown length", nullptr, false, 0, Device(0)},
  };
}

// FAT32 cases are appended to the common ones. A device holding 632 sectors of the volume keeps
// the first FAT whole and passes. At kDeviceSectors − 631 only 631 remain, one short of the FAT's
// end at 632, so the check refuses.
TEST(CheckFat32BootSector, EveryTestAndEveryRefusal) {
  std::vector<Case> cases = CommonCases();
  const std::vector<Case> fat32 = {
      {"bytes per sector field", [](Bytes& b) { Put16(b, 0x0B, 4096); }, false},
      {"three FATs", [](Bytes& b) { b[0x10] = 3; }, false},
      {"no FAT", [](Bytes& b) { b[0x10] = 0; }, false},
      {"one FAT", [](Bytes& b) { b[0x10] = 1; }, true},
      {"extended boot signature", [](Bytes& b) { b[0x42] = 0x28; }, false},
      {"jump without 0x90", [](Bytes& b) { b[2] = 0x00; }, false},
      // The geometry a boot sector names is its own disk's: any that CHS can name passes, and so does
      // the device's own; only a value no disk has is refused.
      {"made for 32 sectors per track", [](Bytes& b) { Put16(b, 0x18, 32); }, true},
      {"made for 16 heads (mkfs.fat on an image file)", [](Bytes& b) { Put16(b, 0x1A, 16); }, true},
      {"device reports 16 heads of 32 sectors", nullptr, true, 0, Device(kDeviceSectors, 512, 16, 32)},
      {"no geometry at all", [](Bytes& b) { Put16(b, 0x18, 0); Put16(b, 0x1A, 0); }, true},
      {"64 sectors per track", [](Bytes& b) { Put16(b, 0x18, 64); }, false},
      {"sectors per track high byte", [](Bytes& b) { b[0x19] = 1; }, false},
      {"heads high byte", [](Bytes& b) { b[0x1B] = 1; }, false},
      {"the device's own 4096 heads", [](Bytes& b) { Put16(b, 0x1A, 4096); }, true, 0,
       Device(kDeviceSectors, 512, 4096, 63)},
      {"reserved byte 0x34", [](Bytes& b) { b[0x34] = 1; }, false},
      {"reserved byte 0x3F", [](Bytes& b) { b[0x3F] = 1; }, false},
      {"zero sectors per cluster", [](Bytes& b) { b[0x0D] = 0; }, false},
      {"three sectors per cluster", [](Bytes& b) { b[0x0D] = 3; }, false},
      {"128 sectors per cluster", [](Bytes& b) { b[0x0D] = 128; }, true},
      {"no reserved sectors", [](Bytes& b) { Put16(b, 0x0E, 0); }, false},
      {"FAT size 0", [](Bytes& b) { Put32(b, 0x24, 0); }, false},
      {"root cluster 0", [](Bytes& b) { Put32(b, 0x2C, 0); }, false},
      {"root cluster 1", [](Bytes& b) { Put32(b, 0x2C, 1); }, false},
      {"FATs reach the volume end", [](Bytes& b) { Put32(b, 0x24, (70000 - 32) / 2); }, false},
      {"total sectors 0", [](Bytes& b) { Put32(b, 0x20, 0); }, false},
      {"ends on the device's last sector", nullptr, true, kDeviceSectors - 70000},
      // A volume cut short by the device's end is read as far as the device goes, as long as its
      // first FAT (32 reserved sectors, then 600) lies on the device.
      {"cut short by one sector", nullptr, true, kDeviceSectors - 69999},
      {"cut short after its first FAT", nullptr, true, kDeviceSectors - 632},
      {"cut short inside its first FAT", nullptr, false, kDeviceSectors - 631},
      {"a total far past the device", [](Bytes& b) { Put32(b, 0x20, 0xFFFFFFFF); }, true},
      {"starts past the device", [](Bytes& b) { Put32(b, 0x20, 1); }, false, kDeviceSectors},
  };
  // Appending keeps the common cases first, so a broken base sector shows up under "good" before
  // the FAT32-specific labels.
  cases.insert(cases.end(), fat32.begin(), fat32.end());
  // The free function is passed as the Check pointer; its signature must match the Check alias
  // exactly.
  RunCases(&CheckFat32BootSector, GoodFat32(), cases);
}

// NTFS cases. The record-size byte is read as signed when high: 0xF4 is −12, giving 2^12 = 4096
// bytes, while a positive value counts clusters. For a volume cut short, the MFT starts at sector
// 32 (cluster 4 × 8) and its 1024-byte first record needs sectors 32 and 33, 34 sectors in all. So
// kDeviceSectors − 34 passes and − 33 refuses.
TEST(CheckNtfsBootSector, EveryTestAndEveryRefusal) {
  std::vector<Case> cases = CommonCases();
  const std::vector<Case> ntfs = {
      {"bytes per sector field", [](Bytes& b) { Put16(b, 0x0B, 1024); }, false},
      {"jump without 0x90", [](Bytes& b) { b[2] = 0x00; }, false},
      {"not NTFS", [](Bytes& b) { b[5] = 'X'; }, false},
      {"blanks after NTFS are not tested", [](Bytes& b) { b[7] = 'Q'; }, true},
      // Unlike FAT32, NTFS is not tied to the disk's geometry.
      {"other geometry", [](Bytes& b) { Put16(b, 0x18, 32); Put16(b, 0x1A, 16); }, true},
      {"zero sectors per cluster", [](Bytes& b) { b[0x0D] = 0; }, false},
      {"six sectors per cluster", [](Bytes& b) { b[0x0D] = 6; }, false},
      {"0x81 sectors per cluster", [](Bytes& b) { b[0x0D] = 0x81; }, false},
      {"large clusters, 2^8 sectors", [](Bytes& b) { b[0x0D] = 0xF8; Put64(b, 0x30, 4); }, true},
      {"record size byte 0", [](Bytes& b) { b[0x40] = 0; }, false},
      {"record size 2^-128", [](Bytes& b) { b[0x40] = 0x80; }, false},
      {"record size 2^32", [](Bytes& b) { b[0x40] = 0xE0; }, false},
      {"record size 2^17", [](Bytes& b) { b[0x40] = 0xEF; }, false},
      {"record size 256 bytes", [](Bytes& b) { b[0x40] = 0xF8; }, false},
      {"record size 4096 bytes", [](Bytes& b) { b[0x40] = 0xF4; }, true},
      {"one cluster per record", [](Bytes& b) { b[0x40] = 1; }, true},
      {"127 clusters of 128 sectors per record", [](Bytes& b) { b[0x0D] = 128; b[0x40] = 127; }, false},
      {"three clusters per record", [](Bytes& b) { b[0x40] = 3; }, false},
      {"total sectors 0", [](Bytes& b) { Put64(b, 0x28, 0); }, false},
      {"ends on the device's last sector", nullptr, true, kDeviceSectors - 20000},
      // Cut short: the MFT (cluster 4 of 8 sectors) and its first record (1024 bytes) must be there.
      {"cut short by one sector", nullptr, true, kDeviceSectors - 19999},
      {"cut short after the MFT's first record", nullptr, true, kDeviceSectors - 34},
      {"cut short inside the MFT's first record", nullptr, false, kDeviceSectors - 33},
      {"total of 2^64 - 1", [](Bytes& b) { Put64(b, 0x28, ~0ULL); }, false},
      {"its end overflows", [](Bytes& b) { Put64(b, 0x28, ~0ULL - 100); }, false, 100},
      {"MFT on the last cluster", [](Bytes& b) { Put64(b, 0x30, 20000 / 8 - 1); }, true},
      {"MFT past the volume", [](Bytes& b) { Put64(b, 0x30, 20000 / 8); }, false},
      {"MFT cluster overflows", [](Bytes& b) { Put64(b, 0x30, 1ULL << 62); }, false},
  };
  // NTFS-specific cases follow the shared refusals in the same run.
  cases.insert(cases.end(), ntfs.begin(), ntfs.end());
  RunCases(&CheckNtfsBootSector, GoodNtfs(), cases);
}

// exFAT cases, with the FAT at 128 for 128 sectors and the heap at 256. Root cluster 4 lies at 256
// + (4 − 2) × 8 = 272 to 279, so a volume cut to 280 sectors passes and one cut to 279 refuses. In
// the moved-FAT case the FAT starts at 2000, the heap at 2128 and the root at cluster 2. Only 2127
// sectors remain, so the refusal comes inside the FAT.
TEST(CheckExfatBootSector, EveryTestAndEveryRefusal) {
  std::vector<Case> cases = CommonCases();
  const std::vector<Case> exfat = {
      {"sector shift of 4096 bytes", [](Bytes& b) { b[0x6C] = 12; }, false},
      {"sector shift of 64", [](Bytes& b) { b[0x6C] = 64; }, false},
      {"sector shift of 73 (2^73 wraps to 512)", [](Bytes& b) { b[0x6C] = 73; }, false},
      {"sector shift of 255", [](Bytes& b) { b[0x6C] = 255; }, false},
      {"cluster of 64 MiB", [](Bytes& b) { b[0x6D] = 17; Put32(b, 0x5C, 0x10); Put32(b, 0x60, 2); }, false},
      {"cluster shift of 55 (the product wraps to 0)", [](Bytes& b) { b[0x6D] = 55; }, false},
      {"cluster shift of 255", [](Bytes& b) { b[0x6D] = 255; }, false},
      {"jump byte", [](Bytes& b) { b[1] = 0x58; }, false},
      {"name", [](Bytes& b) { b[7] = 'X'; }, false},
      {"root cluster equals the cluster count", [](Bytes& b) { Put32(b, 0x60, (30000 - 256) / 8); }, false},
      {"root cluster below the count", [](Bytes& b) { Put32(b, 0x60, (30000 - 256) / 8 - 1); }, true},
      {"root cluster 0", [](Bytes& b) { Put32(b, 0x60, 0); }, false},
      {"root cluster 1", [](Bytes& b) { Put32(b, 0x60, 1); }, false},
      {"clusters fill the volume minus the FAT", [](Bytes& b) { Put32(b, 0x5C, (30000 - 128) / 8); }, false},
      {"FAT longer than the volume", [](Bytes& b) { Put32(b, 0x54, 30001); }, false},
      {"FAT length 0", [](Bytes& b) { Put32(b, 0x54, 0); }, false},
      {"heap overlaps the FAT", [](Bytes& b) { Put32(b, 0x58, 255); }, false},
      {"heap runs past the volume", [](Bytes& b) { Put32(b, 0x58, 257); }, false},
      {"heap starts past the volume", [](Bytes& b) { Put32(b, 0x58, 0xFFFFFFFF); }, false},
      {"volume length 0", [](Bytes& b) { Put64(b, 0x48, 0); }, false},
      {"ends on the device's last sector", nullptr, true, kDeviceSectors - 30000},
      // Cut short: the FAT (ends at 256) and the root folder's first cluster (cluster 4: 272..279)
      // must be there.
      {"cut short by one sector", nullptr, true, kDeviceSectors - 29999},
      {"cut short after the root folder's first cluster", nullptr, true, kDeviceSectors - 280},
      {"cut short inside the root folder's first cluster", nullptr, false, kDeviceSectors - 279},
      {"cut short inside the FAT, root folder first",
       [](Bytes& b) { Put32(b, 0x50, 2000); Put32(b, 0x58, 2128); Put32(b, 0x5C, (30000 - 2128) / 8); Put32(b, 0x60, 2); },
       false, kDeviceSectors - 2127},
      {"volume length 2^64 - 1", [](Bytes& b) { Put64(b, 0x48, ~0ULL); }, false},
  };
  // exFAT-specific cases run after the shared refusals.
  cases.insert(cases.end(), exfat.begin(), exfat.end());
  RunCases(&CheckExfatBootSector, GoodExfat(), cases);
}

// The cluster-size limit sits at 32 MiB. Shift 16 with 512-byte sectors gives 2^16 × 2^9 = 2^25
// bytes, which passes. The volume is four such clusters plus the 256 sectors before the heap.
TEST(CheckExfatBootSector, ClusterOfExactly32MiBPasses) {
  test::ExfatParams p;
  p.volumeLength = 65536 * 4 + 256;
  p.clusterCount = 4;
  p.rootCluster = 2;
  p.sectorsPerClusterShift = 16;  // 2^16 sectors of 512 bytes
  const Bytes sector = test::MakeExfatBootSector(p);
  PartitionEntry entry;
  BpbCopy bpb{};
  // Outputs start zeroed; only the return value matters here, so the same entry and copy are
  // reused across the three calls.
  EXPECT_EQ(CheckExfatBootSector(Device(p.volumeLength), entry, bpb, 512, sector), 1);
  // 4096-byte sectors: the same cluster in 2^13 sectors, and the shift must say 4096.
  auto bigSector = [](const test::ExfatParams& params) {
    // Builds the sector and pads it to 4096 bytes, because with a 4096-byte device and caller the
    // check takes a whole 4096-byte sector.
    Bytes b = test::MakeExfatBootSector(params);
    b.resize(4096, 0);
    return b;
  };
  // Shift 12 declares 4096-byte sectors, so 2^13 of them again make 2^25 bytes, the same 32 MiB
  // cluster.
  p.bytesPerSectorShift = 12;
  p.sectorsPerClusterShift = 13;
  p.volumeLength = 8192 * 4 + 256;
  EXPECT_EQ(CheckExfatBootSector(Device(p.volumeLength, 4096), entry, bpb, 4096, bigSector(p)), 1);
  // Shift 14 doubles the cluster to 2^26 bytes. The volume length grows to fit four of them, so
  // only the cluster size can be the cause of the refusal.
  p.sectorsPerClusterShift = 14;  // 64 MiB, on a volume that would hold it
  p.volumeLength = 16384 * 4 + 256;
  EXPECT_EQ(CheckExfatBootSector(Device(p.volumeLength, 4096), entry, bpb, 4096, bigSector(p)), 0);
}

// A pass writes the volume's sector count into the entry and leaves its first sector alone. It
// copies the BPB from offset 0x0B for FAT32 and NTFS, and from 0x40 for exFAT.
TEST(BootSectorChecks, PassFillsTheCountAndTheBpbCopy) {
  PartitionEntry entry;
  entry.firstSector = 63;
  BpbCopy bpb{};
  const Bytes fat32 = GoodFat32();
  ASSERT_EQ(CheckFat32BootSector(Device(), entry, bpb, 512, fat32), 1);
  EXPECT_EQ(entry.sectorCount, 70000u);
  EXPECT_EQ(entry.firstSector, 63u);
  EXPECT_TRUE(std::equal(bpb.begin(), bpb.end(), fat32.begin() + 0x0B));

  // NTFS keeps its 64-bit total whole, past 32 bits.
  test::NtfsParams p;
  // 2^32 + 5 would wrap to 5 if held in 32 bits. The device of 2^33 sectors is large enough to
  // hold it, so only truncation could make the count differ.
  p.totalSectors = (1ULL << 32) + 5;
  const Bytes ntfs = test::MakeNtfsBootSector(p);
  entry.firstSector = 0;
  ASSERT_EQ(CheckNtfsBootSector(Device(1ULL << 33), entry, bpb, 512, ntfs), 1);
  EXPECT_EQ(entry.sectorCount, (1ULL << 32) + 5);
  EXPECT_TRUE(std::equal(bpb.begin(), bpb.end(), ntfs.begin() + 0x0B));

  // The entry still holds the NTFS result, and its first sector was reset to 0. The exFAT pass
  // must overwrite the count with its own 30000.
  const Bytes exfat = GoodExfat();
  ASSERT_EQ(CheckExfatBootSector(Device(), entry, bpb, 512, exfat), 1);
  EXPECT_EQ(entry.sectorCount, 30000u);
  EXPECT_TRUE(std::equal(bpb.begin(), bpb.end(), exfat.begin() + 0x40));
}

// Both single checks pass the crafted sector, yet the dispatcher reports FAT32, so FAT32 is tried
// before NTFS. The device of 2^34 sectors must hold the NTFS total read from the FAT32 root
// cluster bytes.
TEST(BootSectorChecks, CallerOrderReportsTheFirstKindThatPasses) {
  // A sector built to pass both the FAT32 and the NTFS tests: the NTFS total sectors overlay the
  // FAT32 root cluster (2 << 32), so only a disk past 2^33 sectors holds it.
  Bytes both = GoodFat32();
  // Overwrites the OEM name with "NTFS" starting at offset 3; the NTFS check reads these bytes, as
  // the "not NTFS" case shows.
  std::copy_n("NTFS", 4, both.begin() + 3);
  both[0x40] = 0xF6;  // FAT32 drive number, NTFS record size
  const DeviceRecord huge = Device(1ULL << 34);
  PartitionEntry entry;
  BpbCopy bpb{};
  ASSERT_EQ(CheckNtfsBootSector(huge, entry, bpb, 512, both), 1);
  ASSERT_EQ(CheckFat32BootSector(huge, entry, bpb, 512, both), 1);
  EXPECT_EQ(CheckBootSectorKinds(huge, entry, bpb, 512, both), 1);
  EXPECT_EQ(entry.type, fs_kind::kFat32);

  struct KindCase {
    Bytes sector;
    int result;
    std::uint8_t type;
  };
  // An all-zero sector fails every kind, so the dispatcher returns 0, and the entry's type is then
  // not checked.
  const KindCase kinds[] = {{GoodNtfs(), 1, fs_kind::kNtfs}, {GoodExfat(), 1, fs_kind::kExfat}, {Bytes(512, 0), 0, 0}};
  for (const KindCase& k : kinds) {
    entry = PartitionEntry{};
    EXPECT_EQ(CheckBootSectorKinds(Device(), entry, bpb, 512, k.sector), k.result);
    if (k.result == 1) {
      EXPECT_EQ(entry.type, k.type);
    }
  }
}

// A disk that holds a few sectors, for MatchBootSector's look at a volume's layout.
struct SectorMap {
  // Sectors not in the map read back as zeros. The read count lets a test prove that nothing was
  // read.
  std::map<std::uint64_t, Bytes> sectors;
  int reads = 0;
  // The reader captures this, so the SectorMap must outlive every call through it. Entries shorter
  // than the buffer fill only their own length, and longer ones are truncated.
  SectorReader Reader() {
    return [this](std::uint64_t sector, std::span<std::uint8_t> out) {
      ++reads;
      std::fill(out.begin(), out.end(), 0);
      const auto it = sectors.find(sector);
      if (it != sectors.end()) std::copy_n(it->second.begin(), std::min(out.size(), it->second.size()), out.begin());
      return true;
    };
  }
};

// Contents planted at the sectors where MatchBootSector looks for a FAT; the "another media byte"
// case shows that a changed first byte is not accepted.
Bytes FatStart() { return {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}; }
Bytes ExfatFatStart() { return {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; }
// The start of an MFT record, planted where MatchBootSector looks for the MFT or its mirror.
Bytes FileRecord() { return {'F', 'I', 'L', 'E'}; }

// The hidden sectors field (FAT32 and NTFS) or the partition offset (exFAT) records where the
// volume starts. When that field is 0, the planted layout decides. The FAT32 copy at kAt + 6 sees
// its FAT at kAt + 32, 26 sectors on, so the volume starts at kAt. A FAT at kAt + 38 as well means
// the sector's own FAT follows it, so it counts as a primary.
TEST(MatchBootSector, TellsTheBackupCopyFromTheVolumesFirstSector) {
  constexpr std::uint64_t kAt = 1000;  // where the volume starts when the sector is a copy
  auto fat32 = [](std::uint32_t hidden, std::uint16_t backupField = 6) {
    test::FatParams p;
    p.totalSectors32 = 70000;
    p.sectorsPerFat = 600;
    p.hiddenSectors = hidden;
    Bytes b = test::MakeFat32BootSector(p);
    Put16(b, 0x32, backupField);
    return b;
  };
  auto exfat = [](std::uint64_t partitionOffset) {
    test::ExfatParams p;
    p.volumeLength = 30000;
    p.clusterCount = (30000 - 256) / 8;
    p.partitionOffset = partitionOffset;
    return test::MakeExfatBootSector(p);
  };
  auto ntfs = [](std::uint32_t hidden) {
    test::NtfsParams p;
    p.totalSectors = 20000;
    p.hiddenSectors = hidden;
    return test::MakeNtfsBootSector(p);
  };
  struct Case {
    std::string name;
    Bytes sector;
    std::uint64_t at;                              // where the sector was read
    std::map<std::uint64_t, Bytes> layout;         // other sectors of the disk
    std::optional<std::uint64_t> first;            // where the volume starts; nothing: no volume
    bool backup;
  };
  const Case cases[] = {
      // FAT32: the copy lies 6 sectors in, the FAT after 32 reserved sectors.
      {"FAT32 first sector, recorded there", fat32(kAt), kAt, {}, kAt, false},
      {"FAT32 copy, its volume recorded", fat32(kAt), kAt + 6, {}, kAt, true},
      {"FAT32 copy of a volume made in a file: its FAT", fat32(0), kAt + 6, {{kAt + 32, FatStart()}}, kAt, true},
      {"FAT32 copy, only the second FAT left", fat32(0), kAt + 6, {{kAt + 632, FatStart()}}, kAt, true},
      {"FAT32 made in a file and placed here: its own FAT follows", fat32(0), kAt + 6,
       {{kAt + 38, FatStart()}, {kAt + 32, FatStart()}}, kAt + 6, false},
      {"FAT32 whose layout says nothing stays where it was met", fat32(0), kAt + 6, {}, kAt + 6, false},
      {"FAT32 that keeps no copy", fat32(0, 0), kAt + 6, {{kAt + 32, FatStart()}}, kAt + 6, false},
      {"FAT32 whose copy field lies past its reserved sectors", fat32(0, 40), kAt + 40, {{kAt + 32, FatStart()}},
       kAt + 40, false},
      {"FAT32 FAT of another media byte", fat32(0), kAt + 6, {{kAt + 32, {0xF0, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}}},
       kAt + 6, false},
      // exFAT: the copy lies 12 sectors in, the FAT at offset 128.
      {"exFAT copy, its volume recorded", exfat(kAt), kAt + 12, {}, kAt, true},
      {"exFAT copy of a volume made in a file: its FAT", exfat(0), kAt + 12, {{kAt + 128, ExfatFatStart()}}, kAt, true},
      {"exFAT first sector, recorded there", exfat(kAt + 12), kAt + 12, {{kAt + 128, ExfatFatStart()}}, kAt + 12, false},
      // NTFS: the copy lies just past its 20000 counted sectors, the MFT at cluster 4, its mirror at 2.
      {"NTFS copy, its volume recorded", ntfs(kAt), kAt + 20000, {}, kAt, true},
      {"NTFS copy of a volume made in a file: its MFT", ntfs(0), kAt + 20000, {{kAt + 32, FileRecord()}}, kAt, true},
      {"NTFS copy: only the MFT's mirror left", ntfs(0), kAt + 20000, {{kAt + 16, FileRecord()}}, kAt, true},
      {"NTFS first sector, recorded there", ntfs(kAt + 20000), kAt + 20000, {{kAt + 32, FileRecord()}}, kAt + 20000,
       false},
      {"NTFS copy that would start before the disk", ntfs(0), 19999, {}, 19999, false},
      {"not a boot sector", Bytes(512, 0), kAt, {}, std::nullopt, false},
  };
  // Each case gets a fresh SectorMap so no case's layout is visible in another.
  for (const Case& c : cases) {
    SectorMap disk;
    disk.sectors = c.layout;
    // The volume's start comes from the match's entry. The BPB must come from the sector handed
    // in, taken at the kind's offset.
    const std::optional<BootSectorMatch> match = MatchBootSector(Device(), c.at, c.sector, disk.Reader());
    ASSERT_EQ(match.has_value(), c.first.has_value()) << c.name;
    if (!match) continue;
    EXPECT_EQ(match->entry.firstSector, *c.first) << c.name;
    EXPECT_EQ(match->backup, c.backup) << c.name;
    // exFAT keeps its fields from 0x40, the other kinds from 0x0B, the same offsets the pass test
    // uses.
    const std::size_t bpbFrom = match->entry.type == fs_kind::kExfat ? 0x40 : 0x0B;
    EXPECT_TRUE(std::equal(match->bpb.begin(), match->bpb.end(), c.sector.begin() + bpbFrom)) << c.name;
  }
}

// 99999 − 20000 = 79999 is recorded as hidden sectors. The copy is read at 99999, just past the
// volume's 20000 sectors, so the volume plus its backup sector end on the device's last sector.
TEST(MatchBootSector, AVolumeMustFitTheDeviceWhereItStarts) {
  // 100000 sectors. An NTFS copy at the device's last sector names a volume that ends there.
  test::NtfsParams p;
  p.totalSectors = 20000;
  p.hiddenSectors = kDeviceSectors - 1 - 20000;
  const Bytes copy = test::MakeNtfsBootSector(p);
  SectorMap disk;
  auto match = MatchBootSector(Device(), kDeviceSectors - 1, copy, disk.Reader());
  ASSERT_TRUE(match);
  EXPECT_TRUE(match->backup);
  EXPECT_EQ(match->entry.firstSector, kDeviceSectors - 20001);
  EXPECT_EQ(match->entry.sectorCount, 20000u);
  EXPECT_EQ(match->entry.type, fs_kind::kNtfs);
  // The recorded start is consistent with where the copy lies, so no sector is read.
  EXPECT_EQ(disk.reads, 0);  // what the volume recorded was enough
  // Read where it stands, a primary whose MFT lies past the device is no volume.
  EXPECT_FALSE(MatchBootSector(Device(), kDeviceSectors - 20, test::MakeNtfsBootSector(test::NtfsParams{
                                                                   .totalSectors = 20000}),
                               disk.Reader()));
  // Without a way to read the disk, only what the volume recorded decides.
  EXPECT_EQ(MatchBootSector(Device(), kDeviceSectors - 1, copy, nullptr)->entry.firstSector, kDeviceSectors - 20001);
  // Nothing recorded and nothing read: the sector is taken where it stands, where its MFT would lie
  // past the device.
  p.hiddenSectors = 0;
  // With hidden sectors 0 and no reader, nothing places the volume earlier. Taken as a primary at
  // 99999, its MFT at +32 lies past the device.
  EXPECT_FALSE(MatchBootSector(Device(), kDeviceSectors - 1, test::MakeNtfsBootSector(p), nullptr));
}

TEST(MatchBootSector, AVolumeIsReadByTheCopyOfItsBootSectorThatHoldsTogether) {
  constexpr std::uint64_t kAt = 1000;
  // Splits an image into 512-byte sectors stored from first onwards, so a multi-sector boot region
  // lands across consecutive sectors.
  auto put = [](SectorMap& disk, std::uint64_t first, const Bytes& bytes) {
    for (std::size_t i = 0; i * 512 < bytes.size(); ++i) {
      disk.sectors[first + i] = Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(i * 512),
                                      bytes.begin() + static_cast<std::ptrdiff_t>((i + 1) * 512));
    }
  };
  // Records kAt as the partition offset. Only the planted sectors and checksums then decide which
  // copy is used, not the position.
  Bytes exfat = GoodExfat();
  Put64(exfat, 0x40, kAt);
  const Bytes good = test::MakeExfatBootRegion(exfat);
  Bytes longer = good;
  // Changing the volume length after the region's checksum was made leaves the checksum stale.
  Put64(longer, 0x48, 0x7FFFFFFFFFFFFFFFull);  // its checksum fails
  Bytes fat32 = GoodFat32();
  Put32(fat32, 0x1C, kAt);
  Bytes badRoot = fat32;
  Put32(badRoot, 0x2C, 0x0FFFFFFF);

  // probe is where the sector is met; backupProbe is whether that is the backup position. from
  // names the copy the BPB and the count must come from, and count is the sector count expected.
  struct ChoiceCase {
    std::string name;
    Bytes main;    // region or sector at kAt
    Bytes backup;  // at kAt + 12 (exFAT) or + 6 (FAT32)
    std::uint64_t probe;
    bool backupProbe;
    BootCopy from;
    std::uint64_t count;
  };
  const std::vector<ChoiceCase> cases = {
      {"exFAT: the main copy fails its checksum", longer, good, kAt, false, BootCopy::kBackup, 30000},
      {"exFAT: both hold", good, good, kAt, false, BootCopy::kMain, 30000},
      {"exFAT: met at its backup, the main copy failing", longer, good, kAt + 12, true, BootCopy::kBackup, 30000},
      {"FAT32: the main root cluster lies past the volume", badRoot, fat32, kAt, false, BootCopy::kBackup, 70000},
      {"FAT32: met at its backup, the main copy sound", fat32, badRoot, kAt + 6, true, BootCopy::kMain, 70000},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    SectorMap disk;
    put(disk, kAt, c.main);
    // Only the exFAT region is longer than one sector, so its size picks the backup offset: 12
    // sectors for exFAT, 6 for FAT32.
    put(disk, kAt + (c.main.size() > 512 ? 12 : 6), c.backup);
    // The sector is taken from the map itself, so the probe sees exactly what the reader would
    // return there.
    const auto match = MatchBootSector(Device(), c.probe, disk.sectors[c.probe], disk.Reader());
    ASSERT_TRUE(match);
    EXPECT_EQ(match->entry.firstSector, kAt);
    EXPECT_EQ(match->backup, c.backupProbe);
    EXPECT_EQ(match->bpbFrom, c.from);
    EXPECT_EQ(match->entry.sectorCount, c.count);
    EXPECT_EQ(match->sectorBytes, 512u);
    const Bytes& chosen = c.from == BootCopy::kMain ? c.main : c.backup;
    const std::size_t bpbFrom = match->entry.type == fs_kind::kExfat ? 0x40 : 0x0B;
    EXPECT_TRUE(std::equal(match->bpb.begin(), match->bpb.end(), chosen.begin() + bpbFrom));
  }
}

// The exFAT sector declares 4096-byte sectors while the device has 512. It sits at 512-sector
// 2048, which is 4096-sector 2048 / 8 = 256. The device's 100000 sectors become 12500 of the
// larger size.
TEST(MatchBootSector, ABootSectorOfLargerSectorsIsTestedInThem) {
  test::ExfatParams p;
  p.bytesPerSectorShift = 12;
  p.volumeLength = 5000;
  p.clusterCount = (5000 - 256) / 8;
  Bytes exfat = test::MakeExfatBootSector(p);
  exfat.resize(4096, 0);
  SectorMap disk;
  // The whole 4096-byte sector is laid out as eight 512-byte ones, so the reader can supply the
  // bytes past the first 512.
  for (std::size_t i = 0; i < 8; ++i) {
    disk.sectors[2048 + i] = Bytes(exfat.begin() + static_cast<std::ptrdiff_t>(i * 512),
                                   exfat.begin() + static_cast<std::ptrdiff_t>((i + 1) * 512));
  }
  // 100,000 sectors of 512 bytes are 12,500 of 4096.
  const auto match = MatchBootSector(Device(), 2048, disk.sectors[2048], disk.Reader());
  ASSERT_TRUE(match);
  EXPECT_EQ(match->sectorBytes, 4096u);
  EXPECT_EQ(match->entry.firstSector, 256u);
  EXPECT_EQ(match->entry.sectorCount, 5000u);
  // Not on a boundary of its own sectors; larger than 4096; its root folder past the disk's end in
  // its sectors; or nothing to read the rest of the sector with.
  EXPECT_FALSE(MatchBootSector(Device(), 2047, disk.sectors[2048], disk.Reader()));
  Bytes huge = disk.sectors[2048];
  // Shift 13 declares 8192-byte sectors, above the 4096 limit the case names.
  huge[0x6C] = 13;
  EXPECT_FALSE(MatchBootSector(Device(), 2048, huge, disk.Reader()));
  // 2100 device sectors make 262 of 4096 bytes, too few for the root folder of a volume starting
  // at 256.
  EXPECT_FALSE(MatchBootSector(Device(2100), 2048, disk.sectors[2048], disk.Reader()));
  EXPECT_FALSE(MatchBootSector(Device(), 2048, disk.sectors[2048], nullptr));
  // Smaller sectors than the device's are no volume of it.
  Bytes small = GoodExfat();
  // A 512-byte exFAT sector padded to 4096 on a 4096-byte device declares sectors smaller than the
  // device's and must be refused.
  EXPECT_FALSE(MatchBootSector(Device(kDeviceSectors, 4096), 16, [&] {
    small.resize(4096, 0);
    return small;
  }(), disk.Reader()));
}

// NTFS counts one more sector for the backup boot sector past its total, but the count stays at
// 2^64 − 1 rather than wrapping to 0. A raw kind has no extent and gives 0.
TEST(VolumeFullExtent, NtfsCountsItsBackupBootSector) {
  EXPECT_EQ(VolumeFullExtent(fs_kind::kNtfs, 20000), 20001u);
  EXPECT_EQ(VolumeFullExtent(fs_kind::kFat32, 20000), 20000u);
  EXPECT_EQ(VolumeFullExtent(fs_kind::kExfat, 20000), 20000u);
  EXPECT_EQ(VolumeFullExtent(fs_kind::kNtfs, ~0ULL), ~0ULL);
  EXPECT_EQ(VolumeFullExtent(fs_kind::kRaw, 20000), 0u);
}

// The device form reads the sector itself and falls back to the kind's backup boot sector.
class DeviceFormTest : public ::testing::Test {
 protected:
  // Must run before any use of m_app or m_device. It puts the image behind a virtual platform,
  // sets the app to recover-partition mode and enumerates drives. It then takes the device of the
  // last row, which must be the whole disk. A failed ASSERT here returns only from Open, so the
  // test body continues on an unset device.
  void Open(Bytes image) {
    platform::VirtualDisk disk;
    disk.source = std::make_shared<platform::MemoryByteSource>(std::move(image));
    m_platform = std::make_unique<platform::VirtualPlatform>(std::vector<platform::VirtualDisk>{disk});
    m_app = std::make_unique<CKorvaneApp>(*m_platform);
    m_app->m_nScanMode = scan_mode::kRecoverPartition;
    std::vector<DriveRow> rows;
    ASSERT_EQ(m_app->EnumerateDrives(rows), 0);
    ASSERT_FALSE(rows.empty());
    ASSERT_TRUE(rows.back().wholeDisk);
    m_device = rows.back().volume.device;
  }
  std::unique_ptr<platform::VirtualPlatform> m_platform;
  std::unique_ptr<CKorvaneApp> m_app;
  DeviceRecord m_device;
};

TEST_F(DeviceFormTest, PrimaryThenBackup) {
  constexpr std::uint64_t kStart = 1000;
  // A 60000-sector image of zeros, so any position without a planted sector reads as nothing.
  Bytes image(60000ULL * 512, 0);
  test::FatParams fp;
  fp.totalSectors32 = 20000;
  fp.sectorsPerFat = 200;
  // Only the backup at kStart + 6 exists, so the FAT32 check must fall back to the backup to pass
  // at kStart.
  test::Place(image, (kStart + 6) * 512, test::MakeFat32BootSector(fp));  // FAT32 backup only
  test::ExfatParams ep;
  ep.volumeLength = 20000;
  ep.clusterCount = (20000 - 256) / 8;
  test::Place(image, (kStart + 12) * 512, test::MakeExfatBootSector(ep));  // exFAT backup only
  test::NtfsParams np;
  np.totalSectors = 19999;
  const Bytes ntfs = test::MakeNtfsBootSector(np);
  // Backup at 49999, the last sector of a partition at 30000 of 20000 sectors, where the volume
  // itself counts 19999.
  test::Place(image, (30000 + 19999) * 512, ntfs);  // NTFS backup at its partition's last sector
  test::Place(image, 40000ULL * 512, ntfs);          // and an intact primary elsewhere
  Open(image);

  PartitionEntry entry;
  entry.firstSector = kStart;
  BpbCopy bpb{};
  // At kStart the primary is zero, so passing shows the check read the FAT32 backup 6 sectors on.
  EXPECT_EQ(m_app->CheckFat32BootSector(m_device, &entry, &bpb, 512), 1);
  EXPECT_EQ(entry.firstSector, kStart);
  EXPECT_EQ(entry.sectorCount, 20000u);
  EXPECT_EQ(m_app->CheckExfatBootSector(m_device, &entry, &bpb, 512), 1);
  // The NTFS backup is found from the entry's sector count, which is unset here, so no backup
  // position is known.
  EXPECT_EQ(m_app->CheckNtfsBootSector(m_device, &entry, &bpb, 512), 0);  // no NTFS here, no extent known

  entry = PartitionEntry{};
  entry.firstSector = 30000;
  entry.sectorCount = 20000;
  // With first sector 30000 and count 20000, the backup is sought at 30000 + 20000 − 1 = 49999.
  // The pass then replaces the count with the volume's own 19999.
  EXPECT_EQ(m_app->CheckNtfsBootSector(m_device, &entry, &bpb, 512), 1);
  EXPECT_EQ(entry.sectorCount, 19999u);
  EXPECT_EQ(m_app->CheckFat32BootSector(m_device, &entry, &bpb, 512), 0);

  entry = PartitionEntry{};
  entry.firstSector = 40000;
  EXPECT_EQ(m_app->CheckNtfsBootSector(m_device, &entry, &bpb, 512), 1);
  // A sector handed in is tested as it is, without reading the device.
  EXPECT_EQ(m_app->CheckNtfsBootSector(m_device, &entry, &bpb, 512, Bytes(512, 0)), 0);
  // Positions past the device, or a sector size that is not the device's, read nothing.
  entry.firstSector = 60000;
  // Sector 60000 is one past the image's last sector.
  EXPECT_EQ(m_app->CheckFat32BootSector(m_device, &entry, &bpb, 512), 0);
  entry.firstSector = ~0ULL - 3;
  // ~0 − 3 leaves no room for the sectors the check reads, so it reads nothing and refuses.
  EXPECT_EQ(m_app->CheckExfatBootSector(m_device, &entry, &bpb, 512), 0);
  entry.firstSector = 40000;
  EXPECT_EQ(m_app->CheckNtfsBootSector(m_device, &entry, &bpb, 4096), 0);
  // A null entry is refused with 0.
  EXPECT_EQ(m_app->CheckNtfsBootSector(m_device, nullptr, &bpb, 512), 0);
}

}  // namespace
}  // namespace korvane
