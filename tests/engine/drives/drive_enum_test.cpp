#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"
#include "tests/common/boot_sector_builder.h"

namespace korvane {
namespace {

using test::Bytes;

constexpr std::uint32_t kSector = 512;

Bytes Ntfs(std::uint64_t sectors) {
  test::NtfsParams p;
  p.totalSectors = sectors - 1;
  return test::MakeNtfsBootSector(p);
}
Bytes Fat32(std::uint32_t sectors) {
  test::FatParams p;
  p.totalSectors32 = sectors;
  return test::MakeFat32BootSector(p);
}
Bytes Fat16(std::uint32_t sectors) {
  test::FatParams p;
  p.totalSectors32 = sectors;
  return test::MakeFat16BootSector(p);
}
Bytes Exfat(std::uint64_t sectors) {
  test::ExfatParams p;
  p.volumeLength = sectors;
  return test::MakeExfatBootSector(p);
}

struct Part {
  std::uint8_t type;
  std::uint32_t first;
  std::uint32_t count;
  Bytes boot;
};

// An MBR disk holding the given partitions, each with its boot sector.
Bytes MbrDisk(const std::vector<Part>& parts, std::uint64_t totalSectors) {
  Bytes image(totalSectors * kSector, 0);
  Bytes mbr(512, 0);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    test::SetMbrEntry(mbr, static_cast<int>(i), i == 0 ? 0x80 : 0, parts[i].type, parts[i].first, parts[i].count);
    test::Place(image, std::uint64_t{parts[i].first} * kSector, parts[i].boot);
  }
  test::Place(image, 0, mbr);
  return image;
}

platform::VirtualDisk Disk(Bytes image, std::size_t maxPerCall = 0) {
  platform::VirtualDisk disk;
  disk.source = std::make_shared<platform::MemoryByteSource>(std::move(image), maxPerCall);
  return disk;
}

std::vector<std::string> Texts(const std::vector<DriveRow>& rows) {
  std::vector<std::string> texts;
  for (const DriveRow& row : rows) texts.push_back(row.text);
  return texts;
}

struct Machine {
  explicit Machine(std::vector<platform::VirtualDisk> disks)
      : platform(std::make_unique<platform::VirtualPlatform>(std::move(disks))),
        app(std::make_unique<CKorvaneApp>(*platform)) {}
  std::vector<DriveRow> Enumerate(std::uint8_t mode) {
    app->m_nScanMode = mode;
    std::vector<DriveRow> rows;
    EXPECT_EQ(app->EnumerateDrives(rows), 0);
    return rows;
  }
  // Shut-down closes every handle the enumeration opened, each exactly once.
  void ExpectCleanShutdown() {
    app->Shutdown();
    EXPECT_EQ(platform->OpenHandleCount(), 0u);
    EXPECT_EQ(platform->DoubleCloseCount(), 0u);
    EXPECT_EQ(platform->StrayCloseCount(), 0u);
  }
  std::unique_ptr<platform::VirtualPlatform> platform;
  std::unique_ptr<CKorvaneApp> app;
};

TEST(EnumerateDrives, TwoNtfsPartitionsShareOneDiskHandle) {
  Machine m({Disk(MbrDisk({{0x07, 63, 20000, Ntfs(20000)}, {0x07, 20160, 20000, Ntfs(20000)}}, 40320))});
  const std::uint64_t opensBefore = m.platform->OpenCount();
  const auto rows = m.Enumerate(scan_mode::kUndelete);
  ASSERT_EQ(Texts(rows), (std::vector<std::string>{"C:(NTFS)", "D:(NTFS)"}));
  CKorvaneApp& app = *m.app;
  EXPECT_EQ(app.m_devices[2].handle, app.m_devices[3].handle);
  EXPECT_EQ(app.m_partitions[2]->firstSector, 63u);
  EXPECT_EQ(app.m_partitions[3]->firstSector, 20160u);  // absolute on the disk
  EXPECT_EQ(rows[0].slot, 3);
  EXPECT_EQ(rows[0].sizeText, FormatSize(20000ULL * 512));
  EXPECT_EQ(rows[1].volume.partition.firstSector, 20160u);
  EXPECT_EQ(app.m_bootSectors[3]->at(3), 'N');
  // Two letters probed, then the disk opened once; only the disk handle stays open.
  EXPECT_EQ(m.platform->OpenCount() - opensBefore, 3u);
  EXPECT_EQ(m.platform->OpenHandleCount(), 1u);
  EXPECT_EQ(app.m_nPartitionSlots, 4);
  m.ExpectCleanShutdown();
}

TEST(EnumerateDrives, KindsAndModes) {
  const Bytes disk = MbrDisk({{0x0C, 2048, 70000, Fat32(70000)},
                              {0x07, 72048, 30000, Exfat(30000)},
                              {0x06, 102048, 20000, Fat16(20000)},
                              {0x83, 122048, 4000, Bytes(512, 0)}},
                             126048);
  struct Case {
    std::uint8_t mode;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {scan_mode::kUndelete, {"C:(FAT32)", "D:(ExFat)"}},
      {scan_mode::kUnformat, {"C:(FAT32)", "D:(ExFat)"}},
      // Advance Scan takes every partition, the unknown ones as raw sectors.
      {scan_mode::kAdvanceScan, {"C:(FAT32)", "D:(ExFat)", "E:(RAW)", "F:(RAW)"}},
      {scan_mode::kRecoverPartition, {"C:(FAT32)", "D:(ExFat)", "Hard drive 0"}},
  };
  for (const Case& c : cases) {
    Machine m({Disk(disk)});
    const auto rows = m.Enumerate(c.mode);
    EXPECT_EQ(Texts(rows), c.rows) << int(c.mode);
    if (c.mode == scan_mode::kAdvanceScan) {
      ASSERT_EQ(rows.size(), 4u);
      EXPECT_EQ(rows[2].sizeText, FormatSize(20000ULL * 512));
      EXPECT_EQ(m.app->m_bootSectors[4]->at(0x0B) | m.app->m_bootSectors[4]->at(0x0C) << 8, 512);
    }
    if (c.mode == scan_mode::kRecoverPartition) {
      const DriveRow& disk0 = rows.back();
      EXPECT_TRUE(disk0.wholeDisk);
      EXPECT_EQ(disk0.description, "Hard drive 0");
      EXPECT_EQ(disk0.volume.partition.type, 0xFF);
      EXPECT_EQ(disk0.volume.partition.sectorCount, 126048u);
      EXPECT_EQ(disk0.slot, m.app->m_nPartitionSlots + 1);
      // The disk row reuses the handle already open for the disk's letters.
      EXPECT_EQ(disk0.volume.device.handle, m.app->m_devices[2].handle);
      EXPECT_EQ(disk0.volume.bpb[0] | disk0.volume.bpb[1] << 8, 512);
      // The exFAT partition's record carries its parameters from 0x40.
      EXPECT_EQ(rows[1].volume.partition.type, 0xFD);
      EXPECT_EQ(rows[1].volume.bpb[8], 30000 & 0xFF);
    }
    m.ExpectCleanShutdown();
  }
}

TEST(EnumerateDrives, StandaloneVolumesAndDisksWithoutPartitions) {
  Bytes bareFat32(70000ULL * kSector, 0);
  test::Place(bareFat32, 0, Fat32(70000));
  Bytes emptyTable(4096ULL * kSector, 0);
  test::SetMbrEntry(emptyTable, 0, 0, 0, 0, 0);  // a table with nothing in it
  Bytes unknown(2048ULL * kSector, 0);            // no table, no file system
  unknown[0] = 0x12;

  Machine m({Disk(bareFat32), Disk(emptyTable), Disk(unknown)});
  EXPECT_EQ(Texts(m.Enumerate(scan_mode::kUndelete)), (std::vector<std::string>{"C:(FAT32)"}));
  EXPECT_EQ(m.app->m_partitions[2]->firstSector, 0u);
  // Recover Partition: every disk gets its whole-disk row, lettered or not.
  const auto rows = m.Enumerate(scan_mode::kRecoverPartition);
  EXPECT_EQ(Texts(rows), (std::vector<std::string>{"C:(FAT32)", "Hard drive 0", "Hard drive 1", "Hard drive 2"}));
  EXPECT_EQ(m.Enumerate(scan_mode::kAdvanceScan).size(), 2u);  // C:(FAT32) and D:(RAW)
  m.ExpectCleanShutdown();
}

TEST(EnumerateDrives, BrokenBootSectorsAndFailingQueries) {
  Bytes noSignature = Fat32(70000);
  noSignature[510] = 0;
  const Bytes disk = MbrDisk({{0x0C, 2048, 70000, noSignature}, {0x07, 72048, 30000, Ntfs(30000)}}, 102048);
  {
    Machine m({Disk(disk)});
    EXPECT_EQ(Texts(m.Enumerate(scan_mode::kUndelete)), (std::vector<std::string>{"D:(NTFS)"}));
    EXPECT_EQ(Texts(m.Enumerate(scan_mode::kAdvanceScan)), (std::vector<std::string>{"C:(RAW)", "D:(NTFS)"}));
    m.ExpectCleanShutdown();
  }
  // Each failing query drops the disk or its letters and closes whatever was opened for them.
  for (int knob = 0; knob < 4; ++knob) {
    platform::VirtualDisk broken = Disk(disk);
    broken.failMediaTypes = knob == 0;
    broken.failLength = knob == 1;
    broken.failLayout = knob == 2;
    broken.failOpenDiskPath = knob == 3;
    Machine m({broken});
    const auto rows = m.Enumerate(scan_mode::kRecoverPartition);
    if (knob == 2) {
      // Without a layout the partitions cannot be listed, but the disk itself can still be searched.
      EXPECT_EQ(Texts(rows), (std::vector<std::string>{"Hard drive 0"}));
    } else {
      EXPECT_TRUE(rows.empty()) << knob;
    }
    m.ExpectCleanShutdown();
  }
}

TEST(EnumerateDrives, ShortReadsGiveTheSameRowsAndReenumerationLeaksNothing) {
  const Bytes disk = MbrDisk({{0x07, 63, 20000, Ntfs(20000)}, {0x0B, 20160, 70000, Fat32(70000)}}, 90160);
  Machine m({Disk(disk, /*maxPerCall=*/64)});
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Texts(m.Enumerate(scan_mode::kRecoverPartition)),
              (std::vector<std::string>{"C:(NTFS)", "D:(FAT32)", "Hard drive 0"}));
    EXPECT_EQ(m.platform->OpenHandleCount(), 1u);
  }
  m.ExpectCleanShutdown();
}

// An MBR disk whose partitions sit in the given table slots (0-3), so that their numbers have gaps.
Bytes MbrDiskInSlots(const std::vector<std::pair<int, Part>>& parts, std::uint64_t totalSectors) {
  Bytes image(totalSectors * kSector, 0);
  Bytes mbr(512, 0);
  for (const auto& [slot, part] : parts) {
    test::SetMbrEntry(mbr, slot, 0, part.type, part.first, part.count);
    test::Place(image, std::uint64_t{part.first} * kSector, part.boot);
  }
  test::Place(image, 0, mbr);
  return image;
}

platform::VirtualDisk Named(Bytes image, platform::DeviceIdentity identity) {
  platform::VirtualDisk disk = Disk(std::move(image));
  disk.name = identity.path;
  disk.identity = std::move(identity);
  return disk;
}

platform::DeviceIdentity ImageIdentity(std::string path) {
  platform::DeviceIdentity identity;
  identity.path = std::move(path);
  identity.image = true;
  return identity;
}

platform::DeviceIdentity DeviceIdentity(std::string path, std::vector<platform::KernelPartition> partitions,
                                        std::string backing = {}) {
  platform::DeviceIdentity identity;
  identity.path = std::move(path);
  identity.partitions = std::move(partitions);
  identity.backingFile = std::move(backing);
  return identity;
}

TEST(EnumerateDrives, RowsSayWhichImageOrDeviceAndPartitionTheyAre) {
  const Bytes twoParts = MbrDisk({{0x0C, 2048, 70000, Fat32(70000)}, {0x07, 72048, 30000, Ntfs(30000)}}, 102048);
  Bytes bare(70000ULL * kSector, 0);
  test::Place(bare, 0, Fat32(70000));
  // Partitions 1 and 3 of a disk; the kernel made a node for the first only.
  const Bytes gapped =
      MbrDiskInSlots({{0, {0x07, 63, 20000, Ntfs(20000)}}, {2, {0x07, 20160, 20000, Ntfs(20000)}}}, 40320);
  const Bytes second = MbrDiskInSlots({{1, {0x07, 2048, 20000, Ntfs(20000)}}}, 24096);

  Machine m({Named(twoParts, ImageIdentity("/images/card.img")), Named(bare, ImageIdentity("/images/bare.img")),
             Named(gapped, DeviceIdentity("/dev/sdb", {{"/dev/sdb1", 63 * kSector, 20000 * kSector}})),
             Named(second, DeviceIdentity("/dev/nvme0n1", {{"/dev/nvme0n1p2", 2048 * kSector, 20000 * kSector}})),
             Named(second, DeviceIdentity("/dev/loop0", {}, "/images/old.img"))});
  const auto rows = m.Enumerate(scan_mode::kRecoverPartition);
  struct Expected {
    const char* text;
    const char* description;
  };
  // Volumes without a partition table come first, as the enumeration finds them.
  const Expected expected[] = {
      {"E:(FAT32)", "bare.img"},
      {"C:(FAT32)", "card.img, partition 1"},
      {"D:(NTFS)", "card.img, partition 2"},
      {"F:(NTFS)", "/dev/sdb1"},
      {"G:(NTFS)", "/dev/sdb, partition 3"},
      {"H:(NTFS)", "/dev/nvme0n1p2"},
      {"I:(NTFS)", "/dev/loop0 (old.img), partition 2"},
      {"Hard drive 0", "card.img"},
      {"Hard drive 1", "bare.img"},
      {"Hard drive 2", "/dev/sdb"},
      {"Hard drive 3", "/dev/nvme0n1"},
      {"Hard drive 4", "/dev/loop0 (old.img)"},
  };
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].text, expected[i].text) << i;
    EXPECT_EQ(rows[i].description, expected[i].description) << i;
  }
  EXPECT_EQ(rows[0].location, "/images/bare.img, whole image");
  EXPECT_EQ(rows[2].location, "/images/card.img, partition 2, sectors 72048 to 102047");
  EXPECT_EQ(rows[4].location, "/dev/sdb, partition 3, sectors 20160 to 40159");
  EXPECT_EQ(rows[9].location, "/dev/sdb, whole disk");

  // Undelete lists the same volumes with the same words.
  const auto undelete = m.Enumerate(scan_mode::kUndelete);
  ASSERT_EQ(undelete.size(), 7u);
  for (std::size_t i = 0; i < undelete.size(); ++i) EXPECT_EQ(undelete[i].description, expected[i].description) << i;
  m.ExpectCleanShutdown();
}

TEST(EnumerateDrives, EmptyMachine) {
  Machine m({});
  EXPECT_TRUE(m.Enumerate(scan_mode::kRecoverPartition).empty());
  m.ExpectCleanShutdown();
  EXPECT_EQ(m.platform->CloseCount(), 0u);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The machine's disks as a lister hands them to the platform: tests add and take away disks between
// two drive lists, as a user plugs a card in or pulls it out.
struct PluggableMachine {
  PluggableMachine() {
    platform = std::make_unique<platform::VirtualPlatform>(
        std::vector<platform::VirtualDisk>{}, [this](std::vector<std::string>& problems) {
          ++looks;
          problems = unreadable;
          return attached;
        });
    platform->Rescan();
    app = std::make_unique<CKorvaneApp>(*platform);
  }
  std::vector<DriveRow> Enumerate(std::uint8_t mode) {
    app->m_nScanMode = mode;
    std::vector<DriveRow> rows;
    EXPECT_EQ(app->EnumerateDrives(rows), 0);
    return rows;
  }
  std::vector<platform::VirtualDisk> attached;
  std::vector<std::string> unreadable;
  int looks = 0;
  std::unique_ptr<platform::VirtualPlatform> platform;
  std::unique_ptr<CKorvaneApp> app;
};

TEST(EnumerateDrives, EachListLooksAtTheMachinesDisksAgain) {
  PluggableMachine m;
  m.attached.push_back(Disk(MbrDisk({{0x07, 63, 20000, Ntfs(20000)}}, 20100)));
  const int looksBefore = m.looks;
  EXPECT_EQ(Texts(m.Enumerate(scan_mode::kUndelete)), (std::vector<std::string>{"C:(NTFS)"}));
  EXPECT_EQ(m.looks, looksBefore + 1);

  // A card with a FAT32 volume and no partition table is attached: the next list has it (a volume
  // without a disk is listed before the disks' partitions).
  Bytes bareFat32(70000ull * kSector, 0);
  test::Place(bareFat32, 0, Fat32(70000));
  platform::VirtualDisk card = Disk(bareFat32);
  card.driveType = platform::kDriveRemovable;
  m.attached.push_back(card);
  EXPECT_EQ(Texts(m.Enumerate(scan_mode::kUndelete)), (std::vector<std::string>{"D:(FAT32)", "C:(NTFS)"}));
  EXPECT_EQ(Texts(m.Enumerate(scan_mode::kRecoverPartition)),
            (std::vector<std::string>{"D:(FAT32)", "C:(NTFS)", "Hard drive 0", "Hard drive 1"}));
  EXPECT_EQ(m.platform->DeviceProblems(), std::vector<std::string>{});

  // The first disk is taken away and another device cannot be read: its letter goes to the card.
  m.attached.erase(m.attached.begin());
  m.unreadable = {"cannot open /dev/sdc: Permission denied"};
  const auto rows = m.Enumerate(scan_mode::kUndelete);
  EXPECT_EQ(Texts(rows), (std::vector<std::string>{"C:(FAT32)"}));
  EXPECT_EQ(m.platform->DeviceProblems(), m.unreadable);

  // Nothing the earlier lists opened is left open, closed twice or lost.
  m.app->Shutdown();
  EXPECT_EQ(m.platform->OpenHandleCount(), 0u);
  EXPECT_EQ(m.platform->DoubleCloseCount(), 0u);
  EXPECT_EQ(m.platform->StrayCloseCount(), 0u);
}

// A handle opened before the disks are listed again keeps reading its own disk, even when that disk
// is no longer listed.
TEST(EnumerateDrives, AHandleOpenAcrossARescanKeepsItsDisk) {
  PluggableMachine m;
  Bytes first(4096, 0x11);
  Bytes second(4096, 0x22);
  m.attached = {Disk(first)};
  m.platform->Rescan();
  const platform::Handle handle = m.platform->Open(platform::DiskPath(0));
  ASSERT_NE(handle, platform::kInvalidHandle);
  m.attached = {Disk(second)};
  m.platform->Rescan();
  std::array<std::uint8_t, 512> sector{};
  ASSERT_TRUE(m.platform->ReadAt(handle, 512, sector));
  EXPECT_EQ(sector[0], 0x11);
  // The disk number now names the other disk.
  const platform::Handle fresh = m.platform->Open(platform::DiskPath(0));
  ASSERT_TRUE(m.platform->ReadAt(fresh, 512, sector));
  EXPECT_EQ(sector[0], 0x22);
  m.platform->Close(handle);
  m.platform->Close(fresh);
  EXPECT_EQ(m.platform->OpenHandleCount(), 0u);
}

// A platform over a fixed set of disks looks at nothing again and has nothing to say about devices.
TEST(EnumerateDrives, AFixedMachineKeepsItsDisks) {
  Machine m({Disk(MbrDisk({{0x07, 63, 20000, Ntfs(20000)}}, 20100))});
  EXPECT_EQ(Texts(m.Enumerate(scan_mode::kUndelete)), (std::vector<std::string>{"C:(NTFS)"}));
  EXPECT_EQ(Texts(m.Enumerate(scan_mode::kUndelete)), (std::vector<std::string>{"C:(NTFS)"}));
  EXPECT_FALSE(m.platform->DeviceProblems().has_value());
  m.ExpectCleanShutdown();
}

}  // namespace
}  // namespace korvane
