// The choice between a volume's main boot sector and its backup, over hand-built FAT32 and exFAT
// volumes whose copies are damaged the ways disks damage them, and exFAT's boot checksum against a
// region that mkfs.exfat wrote.
#include "engine/core/boot_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/core/byte_reader.h"
#include "tests/common/boot_sector_builder.h"
#include "tests/common/fixture.h"

namespace korvane {
namespace {

using test::Bytes;

constexpr std::uint64_t kFirst = 2048;           // where the volume starts
constexpr std::uint64_t kDiskSectors = 100000;

// A disk of 512-byte sectors holding what was put on it, zeros elsewhere.
struct Disk {
  std::map<std::uint64_t, Bytes> sectors;
  void Put(std::uint64_t first, const Bytes& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 512) {
      sectors[first + at / 512] = Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at + 512, bytes.size())));
    }
  }
  Bytes At(std::uint64_t sector) const {
    const auto it = sectors.find(sector);
    Bytes out(512, 0);
    if (it != sectors.end()) std::copy(it->second.begin(), it->second.end(), out.begin());
    return out;
  }
  SectorReader Reader() const {
    return [this](std::uint64_t sector, std::span<std::uint8_t> out) {
      for (std::size_t at = 0; at < out.size(); at += 512) {
        const Bytes bytes = At(sector + at / 512);
        std::copy_n(bytes.begin(), std::min<std::size_t>(512, out.size() - at), out.begin() + at);
      }
      return sector < kDiskSectors;
    };
  }
};

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// 30,000 sectors: FAT at 128 (128 sectors), heap at 256, clusters of 8 sectors filling the rest.
Bytes Exfat(std::uint64_t volumeLength = 30000) {
  test::ExfatParams p;
  p.partitionOffset = kFirst;
  p.volumeLength = volumeLength;
  p.clusterCount = (30000 - 256) / 8;
  return test::MakeExfatBootSector(p);
}

// 70,000 sectors, 32 reserved, two FATs of 600 sectors, 1 sector per cluster; backup at 6.
Bytes Fat32(std::uint32_t rootCluster = 2, std::uint32_t total = 70000) {
  test::FatParams p;
  p.sectorsPerCluster = 1;
  p.totalSectors32 = total;
  p.sectorsPerFat = 600;
  p.rootCluster = rootCluster;
  p.hiddenSectors = static_cast<std::uint32_t>(kFirst);
  Bytes b = test::MakeFat32BootSector(p);
  b[0x32] = 6;
  return b;
}

bool HasSignature(ByteSpan s) { return Le8(s, 510) == 0x55 && Le8(s, 511) == 0xAA; }

struct Case {
  std::string name;
  FsKind kind;
  std::function<void(Disk&)> lay;  // what lies on the disk
  std::optional<BootCopy> chosen;  // nothing: neither copy is taken
  std::uint64_t at = 0;            // where the chosen copy was read
  // What tells the chosen copy apart: the 64-bit value at this offset.
  std::size_t field = 0;
  std::uint64_t value = 0;
};

TEST(ChooseBootCopy, TheMainCopyUnlessOnlyTheBackupHoldsTogether) {
  constexpr std::uint64_t kLength = 0x48;    // exFAT VolumeLength
  constexpr std::uint64_t kRoot = 0x2C;      // FAT32 root cluster (read as 64 bits with the next field)
  const Bytes exfat = test::MakeExfatBootRegion(Exfat());
  Bytes longer = test::MakeExfatBootRegion(Exfat());
  Put64(longer, kLength, 0x7FFFFFFFFFFFFFFFull);  // the checksum no longer matches
  const std::uint64_t fat32Root = Le64(Fat32(), kRoot);
  Bytes alone = Fat32(0x0FFFFFFF);
  alone[0x32] = 0;

  const std::vector<Case> cases = {
      {"sound exFAT main", fs_kind::kExfat, [&](Disk& d) { d.Put(kFirst, exfat); d.Put(kFirst + 12, exfat); },
       BootCopy::kMain, kFirst, kLength, 30000},
      {"exFAT main whose checksum fails: the backup", fs_kind::kExfat,
       [&](Disk& d) { d.Put(kFirst, longer); d.Put(kFirst + 12, exfat); }, BootCopy::kBackup, kFirst + 12, kLength,
       30000},
      {"exFAT main naming a volume past the disk, checksum made good: the backup", fs_kind::kExfat,
       [&](Disk& d) {
         d.Put(kFirst, test::MakeExfatBootRegion(Exfat(kDiskSectors)));
         d.Put(kFirst + 12, exfat);
       },
       BootCopy::kBackup, kFirst + 12, kLength, 30000},
      {"exFAT main gone: the backup", fs_kind::kExfat, [&](Disk& d) { d.Put(kFirst + 12, exfat); }, BootCopy::kBackup,
       kFirst + 12, kLength, 30000},
      {"both exFAT copies fail their checksum: the main one, as before", fs_kind::kExfat,
       [&](Disk& d) { d.Put(kFirst, longer); d.Put(kFirst + 12, longer); }, BootCopy::kMain, kFirst, kLength,
       0x7FFFFFFFFFFFFFFFull},
      {"exFAT main gone, backup fails its checksum: the backup, as the only one", fs_kind::kExfat,
       [&](Disk& d) { d.Put(kFirst + 12, longer); }, BootCopy::kBackup, kFirst + 12, kLength, 0x7FFFFFFFFFFFFFFFull},
      {"nothing at either place", fs_kind::kExfat, [](Disk&) {}, std::nullopt},
      {"sound FAT32 main", fs_kind::kFat32, [&](Disk& d) { d.Put(kFirst, Fat32()); d.Put(kFirst + 6, Fat32(3)); },
       BootCopy::kMain, kFirst, kRoot, fat32Root},
      {"FAT32 main whose root cluster lies past the volume: the backup", fs_kind::kFat32,
       [&](Disk& d) { d.Put(kFirst, Fat32(0x0FFFFFFF)); d.Put(kFirst + 6, Fat32()); }, BootCopy::kBackup, kFirst + 6,
       kRoot, fat32Root},
      {"FAT32 backup found where the main copy says it is", fs_kind::kFat32,
       [&](Disk& d) {
         Bytes main = Fat32(0x0FFFFFFF);
         main[0x32] = 9;
         d.Put(kFirst, main);
         d.Put(kFirst + 6, Fat32(0x0FFFFFFF));
         d.Put(kFirst + 9, Fat32());
       },
       BootCopy::kBackup, kFirst + 9, kRoot, fat32Root},
      {"FAT32 main naming no backup stands alone", fs_kind::kFat32,
       [&](Disk& d) { d.Put(kFirst, alone); d.Put(kFirst + 6, Fat32()); }, BootCopy::kMain, kFirst, kRoot,
       Le64(alone, kRoot)},
      {"FAT32 main gone: the backup at its usual place", fs_kind::kFat32, [&](Disk& d) { d.Put(kFirst + 6, Fat32()); },
       BootCopy::kBackup, kFirst + 6, kRoot, fat32Root},
      {"a FAT32 volume cut by the disk's end in both copies: the main one", fs_kind::kFat32,
       [&](Disk& d) {
         d.Put(kFirst, Fat32(2, 200000));
         d.Put(kFirst + 6, Fat32(2, 200000));
       },
       BootCopy::kMain, kFirst, 0x20, Le64(Fat32(2, 200000), 0x20)},
      {"an NTFS-kind volume has only its main copy", fs_kind::kNtfs, [&](Disk& d) { d.Put(kFirst + 12, exfat); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk;
    c.lay(disk);
    const Bytes main = disk.At(kFirst);
    const std::optional<ChosenBootSector> chosen =
        ChooseBootCopy(c.kind, kFirst, main, 512, kDiskSectors, disk.Reader(),
                       [](ByteSpan sector, BootCopy) { return HasSignature(sector); });
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (!chosen) continue;
    EXPECT_EQ(chosen->copy, *c.chosen);
    EXPECT_EQ(chosen->at, c.at);
    ASSERT_EQ(chosen->sector.size(), 512u);
    EXPECT_EQ(Le64(chosen->sector, c.field), c.value);
  }
}

TEST(ChooseBootCopy, TheCallersTestDecidesWhatCountsAsACopy) {
  Disk disk;
  disk.Put(kFirst, Fat32(0x0FFFFFFF));
  disk.Put(kFirst + 6, Fat32());
  // A caller that takes no backup keeps the main copy, sound or not; one that takes nothing gets none.
  const auto mainOnly = [](ByteSpan, BootCopy copy) { return copy == BootCopy::kMain; };
  const auto chosen = ChooseBootCopy(fs_kind::kFat32, kFirst, disk.At(kFirst), 512, kDiskSectors, disk.Reader(), mainOnly);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->copy, BootCopy::kMain);
  EXPECT_FALSE(ChooseBootCopy(fs_kind::kFat32, kFirst, disk.At(kFirst), 512, kDiskSectors, disk.Reader(),
                              [](ByteSpan, BootCopy) { return false; }));
  // Without a way to read the backup, the main copy stands.
  EXPECT_EQ(ChooseBootCopy(fs_kind::kFat32, kFirst, disk.At(kFirst), 512, kDiskSectors, nullptr,
                           [](ByteSpan, BootCopy) { return true; })
                ->copy,
            BootCopy::kMain);
  // A volume that would start past the disk has no sound copy, and a backup past 64 bits is not read.
  EXPECT_EQ(ChooseBootCopy(fs_kind::kExfat, UINT64_MAX - 3, disk.At(kFirst), 512, kDiskSectors, disk.Reader(),
                           [](ByteSpan, BootCopy) { return true; })
                ->copy,
            BootCopy::kMain);
}

TEST(BootFieldsSound, EveryFieldTheScansRelyOn) {
  struct FieldCase {
    std::string name;
    FsKind kind;
    std::function<void(Bytes&)> change;
    bool sound;
  };
  // exFAT: 30,000 sectors of 3,718 clusters from sector 256; FAT32: 70,000 sectors, data from 1,232.
  // The disk holds 50,000 sectors from the exFAT volume's start and 70,000 from the FAT32's.
  const std::vector<FieldCase> cases = {
      {"exFAT as made", fs_kind::kExfat, [](Bytes&) {}, true},
      {"exFAT root cluster at the last cluster", fs_kind::kExfat, [](Bytes& b) { Put32(b, 0x60, 3718 + 1); }, true},
      {"exFAT root cluster past the last cluster", fs_kind::kExfat, [](Bytes& b) { Put32(b, 0x60, 3718 + 2); }, false},
      {"exFAT root cluster 1", fs_kind::kExfat, [](Bytes& b) { Put32(b, 0x60, 1); }, false},
      {"exFAT volume longer than the disk", fs_kind::kExfat, [](Bytes& b) { Put64(b, 0x48, 50001); }, false},
      {"exFAT volume filling the disk", fs_kind::kExfat, [](Bytes& b) { Put64(b, 0x48, 50000); }, true},
      {"exFAT volume length 2^63 - 1", fs_kind::kExfat, [](Bytes& b) { Put64(b, 0x48, 0x7FFFFFFFFFFFFFFFull); }, false},
      {"exFAT heap past the volume", fs_kind::kExfat, [](Bytes& b) { Put32(b, 0x5C, 3719); }, false},
      {"exFAT FAT inside the boot regions", fs_kind::kExfat, [](Bytes& b) { Put32(b, 0x50, 23); }, false},
      {"exFAT FAT running into the heap", fs_kind::kExfat, [](Bytes& b) { Put32(b, 0x54, 129); }, false},
      {"exFAT FAT too short for its clusters", fs_kind::kExfat, [](Bytes& b) { Put32(b, 0x54, 29); }, false},
      {"exFAT three FATs", fs_kind::kExfat, [](Bytes& b) { b[0x6E] = 3; }, false},
      {"exFAT sector shift of another size", fs_kind::kExfat, [](Bytes& b) { b[0x6C] = 12; }, false},
      {"exFAT shift of 255", fs_kind::kExfat, [](Bytes& b) { b[0x6C] = 255; }, false},
      {"exFAT clusters above 32 MiB", fs_kind::kExfat, [](Bytes& b) { b[0x6D] = 17; }, false},
      {"FAT32 as made", fs_kind::kFat32, [](Bytes&) {}, true},
      {"FAT32 root cluster 0x0FFFFFFF", fs_kind::kFat32, [](Bytes& b) { Put32(b, 0x2C, 0x0FFFFFFF); }, false},
      {"FAT32 root cluster at the last cluster", fs_kind::kFat32,
       [](Bytes& b) { Put32(b, 0x2C, 70000 - 1232 + 1); }, true},
      {"FAT32 root cluster one past it", fs_kind::kFat32, [](Bytes& b) { Put32(b, 0x2C, 70000 - 1232 + 2); }, false},
      {"FAT32 root cluster 0", fs_kind::kFat32, [](Bytes& b) { Put32(b, 0x2C, 0); }, false},
      {"FAT32 volume longer than the disk", fs_kind::kFat32, [](Bytes& b) { Put32(b, 0x20, 70001); }, false},
      {"FAT32 FATs filling the volume", fs_kind::kFat32, [](Bytes& b) { Put32(b, 0x24, 34984); }, false},
      {"FAT32 no FAT", fs_kind::kFat32, [](Bytes& b) { b[0x10] = 0; }, false},
      {"FAT32 no reserved sectors", fs_kind::kFat32, [](Bytes& b) { b[0x0E] = 0; }, false},
      {"FAT32 3 sectors per cluster", fs_kind::kFat32, [](Bytes& b) { b[0x0D] = 3; }, false},
      {"FAT32 sector size of another disk", fs_kind::kFat32, [](Bytes& b) { b[0x0C] = 0x10; }, false},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes sector = c.kind == fs_kind::kExfat ? Exfat() : Fat32();
    c.change(sector);
    const bool sound = c.kind == fs_kind::kExfat ? ExfatBootFieldsSound(sector, 512, 50000)
                                                 : Fat32BootFieldsSound(sector, 512, 70000);
    EXPECT_EQ(sound, c.sound);
  }
  // Too short to be a sector, or a sector size that is none.
  EXPECT_FALSE(Fat32BootFieldsSound(Bytes(100, 0), 512, 100000));
  EXPECT_FALSE(ExfatBootFieldsSound(Exfat(), 0, 100000));
}

TEST(ExfatBootChecksum, MatchesTheRegionMkfsExfatWrote) {
  KORVANE_REQUIRE_FIXTURE(image, "exfat_bare");
  std::ifstream in(image, std::ios::binary);
  Bytes region(24 * 512);
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(region.data()), static_cast<std::streamsize>(region.size())));
  EXPECT_TRUE(ExfatBootChecksumMatches(region, 512));
  EXPECT_TRUE(ExfatBootChecksumMatches(ByteSpan(region).subspan(12 * 512), 512));  // the backup region
  // The volume flags and the percentage in use change while the volume is used: left out.
  Bytes used = region;
  used[0x6A] ^= 0x02;
  used[0x70] = 42;
  EXPECT_TRUE(ExfatBootChecksumMatches(used, 512));
  // Any other byte counts, in every checksummed sector, and so does every word of the checksum sector.
  for (const std::size_t at : {std::size_t{0x48}, std::size_t{0x6C}, std::size_t{511}, std::size_t{5 * 512 + 7},
                               std::size_t{11 * 512 - 1}, std::size_t{11 * 512 + 300}}) {
    Bytes changed = region;
    changed[at] ^= 0x01;
    EXPECT_FALSE(ExfatBootChecksumMatches(changed, 512)) << at;
  }
  // A region shorter than twelve sectors, or of sectors of no usable size.
  EXPECT_FALSE(ExfatBootChecksumMatches(ByteSpan(region).first(11 * 512), 512));
  EXPECT_FALSE(ExfatBootChecksumMatches(region, 0));
  EXPECT_FALSE(ExfatBootChecksumMatches(region, 384));
  // The builder the other tests use computes the same sum for 512- and 4096-byte sectors.
  EXPECT_TRUE(ExfatBootChecksumMatches(test::MakeExfatBootRegion(Exfat(), 4096), 4096));
}

TEST(ExfatBootChecksum, MatchesARegionOf4096ByteSectors) {
  KORVANE_REQUIRE_FIXTURE(image, "exfat_4k");
  std::ifstream in(image, std::ios::binary);
  Bytes region(24 * 4096);
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(region.data()), static_cast<std::streamsize>(region.size())));
  EXPECT_TRUE(ExfatBootChecksumMatches(region, 4096));
  EXPECT_TRUE(ExfatBootChecksumMatches(ByteSpan(region).subspan(12 * 4096), 4096));
  EXPECT_FALSE(ExfatBootChecksumMatches(region, 512));
  region[10 * 4096 + 4000] ^= 0x80;
  EXPECT_FALSE(ExfatBootChecksumMatches(region, 4096));
}

}  // namespace
}  // namespace korvane
