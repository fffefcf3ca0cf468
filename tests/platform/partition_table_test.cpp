// The partition-table reader over hand-built MBR, EBR and GPT sectors, including the damaged and
// hostile ones: chains that loop or leave the disk, GPT headers that fail their checks, counts far
// beyond anything real.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/crc32.h"
#include "platform/partition_table.h"
#include "tests/common/boot_sector_builder.h"
#include "tests/platform/disk_builder.h"

namespace korvane::platform {
namespace {

using test::disk::Blank;
using test::disk::Bytes;
using test::disk::GptPart;
using test::disk::GptLayout;
using test::disk::SetEntry;

// Serves every read the parser makes from the in-memory image, so each read lands on the bytes a
// case built; the disk length handed to the parser is the image's size in bytes.
PartitionTable Parse(const Bytes& disk, std::uint32_t sectorSize = 512) {
  const DiskReader reader = [&disk](std::uint64_t offset, std::span<std::uint8_t> out) {
    // Compares the offset with the size before subtracting, so offset plus length is never formed
    // and cannot wrap. Any read that reaches past the image fails instead of returning zeros, and
    // that is how truncated disks and far links reach the parser.
    if (offset > disk.size() || out.size() > disk.size() - offset) return false;
    std::memcpy(out.data(), disk.data() + offset, out.size());
    return true;
  };
  return ReadPartitionTable(reader, disk.size(), sectorSize);
}

// An expected volume, in sectors of the disk's own size.
struct Vol {
  // Expected partition number: slot index plus one for primaries and GPT slots, 5 upward for
  // logical volumes in chain order.
  std::uint32_t number;
  // first and count are in sectors; Check multiplies both by the case's sector size before
  // comparing them with the byte offset and length the parser reports.
  std::uint64_t first;
  std::uint64_t count;
  // The MBR type byte, left 0 for GPT volumes; boot mirrors a 0x80 status byte in the slot.
  std::uint8_t type = 0;
  bool boot = false;
};

// Cases are written as brace lists, so values bind by field order: name, builder, sector size,
// kind, volumes, dropped count, then chainCut, usedBackup, gptUnreadable and mbrMissing. The
// defaults describe an MBR read at 512-byte sectors with nothing dropped or repaired.
struct Case {
  std::string name;
  std::function<Bytes()> build;
  std::uint32_t sectorSize = 512;
  TableKind kind = TableKind::kMbr;
  std::vector<Vol> volumes;
  // Entries the parser discarded for lying off the disk, compared with droppedEntries.
  std::uint32_t dropped = 0;
  bool chainCut = false;
  bool usedBackup = false;
  bool gptUnreadable = false;
  bool mbrMissing = false;
};

void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  // The builder runs inside the trace, so each case parses a fresh image.
  const PartitionTable t = Parse(c.build(), c.sectorSize);
  EXPECT_EQ(t.kind, c.kind);
  EXPECT_EQ(t.droppedEntries, c.dropped);
  EXPECT_EQ(t.extendedChainCut, c.chainCut);
  EXPECT_EQ(t.usedBackupGpt, c.usedBackup);
  EXPECT_EQ(t.gptUnreadable, c.gptUnreadable);
  EXPECT_EQ(t.protectiveMbrMissing, c.mbrMissing);
  // ASSERT rather than EXPECT, because the loop below indexes t.entries up to the expected count
  // and must not run when the counts differ.
  ASSERT_EQ(t.entries.size(), c.volumes.size());
  for (std::size_t i = 0; i < c.volumes.size(); ++i) {
    SCOPED_TRACE("volume " + std::to_string(i));
    const LayoutEntry& e = t.entries[i];
    const Vol& v = c.volumes[i];
    EXPECT_EQ(e.partitionNumber, v.number);
    EXPECT_EQ(e.startingOffset, v.first * c.sectorSize);
    EXPECT_EQ(e.length, v.count * c.sectorSize);
    EXPECT_EQ(e.mbrType, v.type);
    EXPECT_EQ(e.bootIndicator, v.boot);
    // Style follows the table kind, so a hybrid disk read as MBR still expects MBR-style entries.
    EXPECT_EQ(e.style, t.kind == TableKind::kGpt ? PartitionStyle::kGpt : PartitionStyle::kMbr);
  }
}

Bytes WithSignatureOnly() {
  Bytes d = Blank(64);
  // 0x55 0xAA at bytes 510 and 511 of sector 0 is the boot-sector signature. With all four slots
  // zero, the parser reports an empty MBR table rather than no table.
  d[510] = 0x55;
  d[511] = 0xAA;
  return d;
}

Bytes BareVolume(const Bytes& bootSector) {
  // A file system boot sector also ends in the signature, so the cases built with this check that
  // such a sector at offset 0 is not read as a partition table.
  Bytes d = Blank(256);
  test::disk::Place(d, 0, bootSector);
  return d;
}

// Three logical volumes behind an extended container at 1000, between two primaries.
Bytes ExtendedChain() {
  // Traced: slot 1 is the container, sectors 1000 to 3000. The record at 1000 puts its volume at
  // 1000 + 63 = 1063 and links to 1000 + 200 = 1200. That record's volume is at 1200 + 63 = 1263,
  // and its 0x0F link goes to 1000 + 500 = 1500, whose volume lies at 1502. Links count from the
  // container, volumes from their own record.
  Bytes d = Blank(4096);
  SetEntry(d, 0, 0, 0x80, 0x0C, 64, 100);
  // The container itself is never listed as a volume; only what its records describe is.
  SetEntry(d, 0, 1, 0, 0x05, 1000, 2000);
  SetEntry(d, 0, 2, 0, 0x07, 3500, 100);
  SetEntry(d, 1000, 0, 0, 0x83, 63, 100);   // 1063, relative to its record
  SetEntry(d, 1000, 1, 0, 0x05, 200, 300);  // next record at 1200, relative to the container
  SetEntry(d, 1200, 0, 0, 0x07, 63, 100);
  SetEntry(d, 1200, 1, 0, 0x0F, 500, 100);
  // This record has no link, so the chain ends after three logical volumes, numbered 5, 6 and 7.
  SetEntry(d, 1500, 0, 0x80, 0x0B, 2, 50);
  return d;
}

// Two records, at 1000 and 1200, in a container starting at 1000. secondLink counts from the
// container, so 0 points back to 1000 and 200 to 1200 itself. 100000 reaches sector 101000, past a
// 4096-sector disk. 0xFFFFFFFF would come to 999 if summed in 32 bits.
Bytes ChainWithLink(std::uint32_t secondLink) {
  Bytes d = Blank(4096);
  SetEntry(d, 0, 0, 0, 0x05, 1000, 2000);
  SetEntry(d, 1000, 0, 0, 0x07, 63, 100);
  SetEntry(d, 1000, 1, 0, 0x05, 200, 300);
  SetEntry(d, 1200, 0, 0, 0x07, 63, 100);
  SetEntry(d, 1200, 1, 0, 0x05, secondLink, 100);
  return d;
}

// `records` extended boot records, four sectors apart, each with one logical volume if asked.
Bytes LongChain(std::uint32_t records, bool withVolumes) {
  // For 300 records: 8 + 1200 + 8 = 1216 sectors, with the container spanning 1204 sectors from
  // sector 8. Every record and link stays on the disk, so only the parser's own limits can end the
  // chain.
  Bytes d = Blank(8 + 4ull * records + 8);
  SetEntry(d, 0, 0, 0, 0x05, 8, 4 * records + 4);
  for (std::uint32_t i = 0; i < records; ++i) {
    // Record i sits at 8 + 4i and its volume at the record plus 1, for 2 sectors. Record 0 at
    // sector 8 holds a volume at 9; record 1 at 12 holds one at 13.
    const std::uint64_t lba = 8 + 4ull * i;
    if (withVolumes) SetEntry(d, lba, 0, 0, 0x07, 1, 2);
    if (i + 1 < records) {
      // The link 4(i+1) counts from the container at 8, so it reaches 8 + 4(i+1), the next record.
      SetEntry(d, lba, 1, 0, 0x05, 4 * (i + 1), 4);
    } else {
      // The last record gets no link. Its signature is written directly because, without volumes,
      // nothing else may have been written into it.
      d[lba * 512 + 510] = 0x55;
      d[lba * 512 + 511] = 0xAA;
    }
  }
  return d;
}

// Mirrors LongChain's volumes: numbers counting up from `from`, first sector firstLba + step × i,
// 2 sectors each, type 0x07.
std::vector<Vol> Numbered(std::uint32_t from, std::uint32_t count, std::uint64_t firstLba, std::uint64_t step) {
  std::vector<Vol> v;
  for (std::uint32_t i = 0; i < count; ++i) v.push_back(Vol{from + i, firstLba + step * i, 2, 0x07});
  return v;
}

GptLayout TwoPartGpt(std::uint32_t sectorSize = 512) {
  GptLayout s;
  s.sectorSize = sectorSize;
  // Last LBAs are inclusive: 2048 to 2099 is 52 sectors and 2200 to 2299 is 100. They sit in slots
  // 0 and 2, so they come out as numbers 1 and 3. The third part, with its fourth field 0, is
  // expected to yield no volume.
  s.parts = {GptPart{2048, 2099, 0}, GptPart{2200, 2299, 2}, GptPart{3000, 3099, 5, 0}};
  return s;
}

Bytes Gpt(const GptLayout& desc, std::uint64_t sectors = 4096) {
  // The image is sized in the layout's own sectors, so the default 4096 sectors at 4096 bytes make
  // a 16 MiB image with the same sector numbers.
  Bytes d = Blank(sectors, desc.sectorSize);
  test::disk::WriteGpt(d, desc);
  return d;
}

const std::vector<Vol> kTwoGptVolumes = {{1, 2048, 52}, {3, 2200, 100}};

std::vector<Case> Cases() {
  using test::MakeExfatBootSector;
  using test::MakeFat32BootSector;
  using test::MakeNtfsBootSector;
  std::vector<Case> cases;

  // Without the signature the disk holds no table at all, kNone, unlike the empty MBR of the next
  // case.
  cases.push_back({"blank disk has no table", [] { return Blank(64); }, 512, TableKind::kNone, {}});
  cases.push_back({"signature with four empty slots is an empty table", WithSignatureOnly, 512, TableKind::kMbr, {}});
  cases.push_back({"bare FAT32 volume",
                   [] {
                     test::FatParams p;
                     p.totalSectors32 = 256;
                     p.sectorsPerFat = 8;
                     return BareVolume(MakeFat32BootSector(p));
                   },
                   512, TableKind::kNone, {}});
  cases.push_back({"bare NTFS volume",
                   [] {
                     test::NtfsParams p;
                     p.totalSectors = 255;
                     return BareVolume(MakeNtfsBootSector(p));
                   },
                   512, TableKind::kNone, {}});
  cases.push_back({"bare exFAT volume",
                   [] {
                     test::ExfatParams p;
                     p.volumeLength = 256;
                     p.clusterCount = 10;
                     return BareVolume(MakeExfatBootSector(p));
                   },
                   512, TableKind::kNone, {}});
  // A status byte of 0x12 disqualifies the whole sector even though the slot's start and count are
  // plausible.
  cases.push_back({"a status byte other than 00/80 is not a table",
                   [] {
                     Bytes d = Blank(64);
                     SetEntry(d, 0, 0, 0x12, 0x07, 1, 10);
                     return d;
                   },
                   512, TableKind::kNone, {}});
  // Slot 1 stays empty and slot 2 becomes number 3, so empty slots do not shift the numbering.
  cases.push_back({"primaries keep their slot numbers",
                   [] {
                     Bytes d = Blank(1024);
                     SetEntry(d, 0, 0, 0x80, 0x07, 64, 100);
                     SetEntry(d, 0, 2, 0, 0x0C, 200, 50);
                     return d;
                   },
                   512, TableKind::kMbr, {{1, 64, 100, 0x07, true}, {3, 200, 50, 0x0C}}});
  // Traced on a 1000-sector disk: slot 0 starts at sector 0, on the table, and slot 1 starts at
  // 1000, the end, so both are dropped (2). Slot 2 is cut from 500 to 1000 − 900 = 100 sectors,
  // and slot 3's 0xFFFFFFFF count to 1000 − 1 = 999.
  cases.push_back({"entries off the disk are dropped, entries running past its end are cut",
                   [] {
                     Bytes d = Blank(1000);
                     SetEntry(d, 0, 0, 0, 0x07, 0, 10);            // on top of the table
                     SetEntry(d, 0, 1, 0, 0x07, 1000, 5);          // starts at the end
                     SetEntry(d, 0, 2, 0, 0x0B, 900, 500);         // runs past the end
                     SetEntry(d, 0, 3, 0, 0x0C, 1, 0xFFFFFFFFu);   // the largest count there is
                     return d;
                   },
                   512, TableKind::kMbr, {{3, 900, 100, 0x0B}, {4, 1, 999, 0x0C}}, 2});
  cases.push_back({"logical volumes are numbered from 5 and lie relative to their record", ExtendedChain, 512,
                   TableKind::kMbr,
                   {{1, 64, 100, 0x0C, true},
                    {3, 3500, 100, 0x07},
                    {5, 1063, 100, 0x83},
                    {6, 1263, 100, 0x07},
                    {7, 1502, 50, 0x0B, true}}});
  // Each bad link below sets chainCut, while the volumes read before it are kept.
  cases.push_back({"a chain that links back to its first record stops", [] { return ChainWithLink(0); }, 512,
                   TableKind::kMbr, {{5, 1063, 100, 0x07}, {6, 1263, 100, 0x07}}, 0, true});
  cases.push_back({"a chain that links back to an earlier record stops", [] { return ChainWithLink(200); }, 512,
                   TableKind::kMbr, {{5, 1063, 100, 0x07}, {6, 1263, 100, 0x07}}, 0, true});
  cases.push_back({"a link past the end of the disk stops the chain", [] { return ChainWithLink(100000); }, 512,
                   TableKind::kMbr, {{5, 1063, 100, 0x07}, {6, 1263, 100, 0x07}}, 0, true});
  cases.push_back({"a link near 2^32 sectors does not wrap", [] { return ChainWithLink(0xFFFFFFFFu); }, 512,
                   TableKind::kMbr, {{5, 1063, 100, 0x07}, {6, 1263, 100, 0x07}}, 0, true});
  // A container whose first sector is blank yields no volumes and, unlike a bad link, leaves
  // chainCut false.
  cases.push_back({"a record without the signature ends the chain quietly",
                   [] {
                     Bytes d = Blank(4096);
                     SetEntry(d, 0, 0, 0, 0x05, 1000, 2000);
                     return d;
                   },
                   512, TableKind::kMbr, {}});
  // A container starting at 5000 on a 4096-sector disk counts as one dropped entry, and no record
  // is read from it.
  cases.push_back({"an extended container off the disk is not followed",
                   [] {
                     Bytes d = Blank(4096);
                     SetEntry(d, 0, 0, 0, 0x05, 5000, 100);
                     return d;
                   },
                   512, TableKind::kMbr, {}, 1});
  // The record at 1000 bounds a container of 100 sectors, 1000 to 1100. Slot 2 at 1030 for 20
  // sectors lies inside and becomes volume 6. Slot 3 runs from 1090 to 1590, past the container,
  // and is ignored without counting as dropped.
  cases.push_back({"leftovers in the third and fourth slots of a record count only inside the container",
                   [] {
                     Bytes d = Blank(4096);
                     SetEntry(d, 0, 0, 0, 0x05, 1000, 100);
                     SetEntry(d, 1000, 0, 0, 0x07, 10, 20);
                     SetEntry(d, 1000, 2, 0, 0x07, 30, 20);    // inside: kept
                     SetEntry(d, 1000, 3, 0, 0x07, 90, 500);   // outside: ignored
                     return d;
                   },
                   512, TableKind::kMbr, {{5, 1010, 20, 0x07}, {6, 1030, 20, 0x07}}});
  // With a volume in each of 300 records, the list fills at kMaxLayoutEntries volumes, numbered
  // from 5 with first sectors 9, 13, 17 and on, and the chain is reported cut.
  cases.push_back({"a long chain stops at the volume limit", [] { return LongChain(300, true); }, 512,
                   TableKind::kMbr, Numbered(5, kMaxLayoutEntries, 9, 4), 0, true});
  // With no volumes the entry limit never trips, so a separate bound on the records visited has to
  // end the walk and set chainCut.
  cases.push_back({"a long chain of empty records stops at the record limit", [] { return LongChain(300, false); },
                   512, TableKind::kMbr, {}, 0, true});
  // Every sector number here is in 4096-byte sectors, both when writing and in the expectations.
  // The logical volume at 401 is its record at 400 plus 1.
  cases.push_back({"MBR with 4096-byte sectors",
                   [] {
                     Bytes d = Blank(512, 4096);
                     SetEntry(d, 0, 0, 0, 0x07, 256, 100, 4096);
                     SetEntry(d, 0, 1, 0, 0x05, 400, 100, 4096);
                     SetEntry(d, 400, 0, 0, 0x0C, 1, 50, 4096);
                     return d;
                   },
                   4096, TableKind::kMbr, {{1, 256, 100, 0x07}, {5, 401, 50, 0x0C}}});

  // A GPT slot index plus one gives the number, so slots 0 and 2 appear as 1 and 3.
  cases.push_back({"GPT entries numbered by their slot", [] { return Gpt(TwoPartGpt()); }, 512, TableKind::kGpt,
                   kTwoGptVolumes});
  cases.push_back({"GPT with 4096-byte sectors", [] { return Gpt(TwoPartGpt(4096)); }, 4096, TableKind::kGpt,
                   kTwoGptVolumes});
  cases.push_back({"GPT with 256-byte entries",
                   [] {
                     GptLayout s = TwoPartGpt();
                     s.entrySize = 256;
                     return Gpt(s);
                   },
                   512, TableKind::kGpt, kTwoGptVolumes});
  // Byte 16 of the header at LBA 1 is its CRC32 field in the UEFI layout. Flipping it fails the
  // check, so the backup header is read instead.
  cases.push_back({"GPT primary header with a bad checksum falls back to the backup",
                   [] {
                     Bytes d = Gpt(TwoPartGpt());
                     d[512 + 16] ^= 0xFF;
                     return d;
                   },
                   512, TableKind::kGpt, kTwoGptVolumes, 0, false, true});
  // The entry array starts at LBA 2, and byte 32 of an entry is its first LBA. The header still
  // checks out, so only the array's own checksum can catch this change.
  cases.push_back({"GPT primary entry array with a bad checksum falls back to the backup",
                   [] {
                     Bytes d = Gpt(TwoPartGpt());
                     d[2 * 512 + 32] ^= 0x01;  // first LBA of the first entry
                     return d;
                   },
                   512, TableKind::kGpt, kTwoGptVolumes, 0, false, true});
  // MyLBA at header offset 24 is set to 7. The CRC field is then zeroed and the CRC32 recomputed
  // over the 92-byte header, because the checksum is defined with its own field zero. The header
  // is thus self-consistent and fails only by naming a sector other than 1.
  cases.push_back({"GPT primary header naming the wrong sector as its own falls back to the backup",
                   [] {
                     Bytes d = Gpt(TwoPartGpt());
                     test::disk::Put64(d, 512 + 24, 7);
                     test::disk::Put32(d, 512 + 16, 0);
                     test::disk::Put32(d, 512 + 16, Crc32(std::span<const std::uint8_t>(d.data() + 512, 92)));
                     return d;
                   },
                   512, TableKind::kGpt, kTwoGptVolumes, 0, false, true});
  // Only the primary header is rewritten with 0xFFFFFFFF entries. The backup written by Gpt keeps
  // the real count, so the primary is refused and the backup supplies both volumes.
  cases.push_back({"GPT primary with a huge entry count falls back to the backup",
                   [] {
                     Bytes d = Gpt(TwoPartGpt());
                     GptLayout huge = TwoPartGpt();
                     huge.entryCount = 0xFFFFFFFFu;
                     test::disk::WriteGptHeader(d, huge, 1, 4095, 2);
                     return d;
                   },
                   512, TableKind::kGpt, kTwoGptVolumes, 0, false, true});
  // With no backup and a primary the parser refuses, the kind stays kGpt, but gptUnreadable is set
  // and no volume is listed.
  cases.push_back({"GPT with both headers damaged lists nothing",
                   [] {
                     GptLayout s = TwoPartGpt();
                     s.entryCount = 0xFFFFFFFFu;
                     s.writeBackup = false;
                     return Gpt(s);
                   },
                   512, TableKind::kGpt, {}, 0, false, false, true});
  // Both copies are written from the same layout, so both headers carry the 100-byte size and
  // neither can be used.
  cases.push_back({"GPT entries of a size that is not 128 x 2^n are refused",
                   [] {
                     GptLayout s = TwoPartGpt();
                     s.entrySize = 100;
                     return Gpt(s);
                   },
                   512, TableKind::kGpt, {}, 0, false, false, true});
  // Slot 0 is an 0xEE entry but no GPT header follows, so the disk is read as MBR. The 0xEE entry
  // is not listed, the 0x07 entry keeps slot number 2, and gptUnreadable records the failed GPT
  // attempt.
  cases.push_back({"hybrid MBR keeps its own entries when no GPT header can be trusted",
                   [] {
                     Bytes d = Blank(4096);
                     SetEntry(d, 0, 0, 0, 0xEE, 1, 2047);
                     SetEntry(d, 0, 1, 0x80, 0x07, 2048, 52);
                     return d;
                   },
                   512, TableKind::kMbr, {{2, 2048, 52, 0x07, true}}, 0, false, false, true});
  // Dropped: 100 to 50 ends before it starts, 0 to 10 lies on the table, and 5000 onward is off
  // the 4096-sector disk, which makes 3. Kept: 4000 to the largest LBA is cut to 4096 − 4000 = 96
  // sectors, and 40 to 40 is one sector.
  cases.push_back({"GPT entries off the disk dropped, running past the end cut",
                   [] {
                     GptLayout s;
                     s.writeBackup = false;
                     s.parts = {GptPart{100, 50, 0},                // ends before it starts
                                GptPart{0, 10, 1},                  // on top of the table
                                GptPart{5000, 5100, 2},             // starts past the end
                                GptPart{4000, 0xFFFFFFFFFFFFFFFFull, 3},  // runs past the end
                                GptPart{40, 40, 4}};                // one sector
                     return Gpt(s);
                   },
                   512, TableKind::kGpt, {{4, 4000, 96}, {5, 40, 1}}, 3});

  // A GPT stands behind a first sector that holds no table any more (wiped, or its entries cleared):
  // its headers' checksums say it is one.
  cases.push_back({"GPT behind a zeroed first sector",
                   [] {
                     // Only sector 0 is wiped, and the primary header at LBA 1 still checks out.
                     // It is used directly, so of the flags only mbrMissing is set.
                     Bytes d = Gpt(TwoPartGpt());
                     std::fill_n(d.begin(), 512, 0);
                     return d;
                   },
                   512, TableKind::kGpt, kTwoGptVolumes, 0, false, false, false, true});
  cases.push_back({"GPT behind four empty MBR entries, its primary header damaged",
                   [] {
                     Bytes d = Gpt(TwoPartGpt());
                     // Bytes 446 to 509 are the four 16-byte MBR slots. The signature stays, so
                     // the sector is an empty MBR, yet the damaged primary and the valid backup
                     // still make this a GPT.
                     std::fill_n(d.begin() + 446, 64, 0);
                     d[512 + 16] ^= 0xFF;
                     return d;
                   },
                   512, TableKind::kGpt, kTwoGptVolumes, 0, false, true, false, true});
  cases.push_back({"the first 34 sectors zeroed: the backup GPT at the end",
                   [] {
                     Bytes d = Gpt(TwoPartGpt());
                     // 34 sectors of 512 bytes cover sector 0, the primary header at LBA 1 and the
                     // entry array from LBA 2 on, leaving only the backup.
                     std::fill_n(d.begin(), 34 * 512, 0);
                     return d;
                   },
                   512, TableKind::kGpt, kTwoGptVolumes, 0, false, true, false, true});
  cases.push_back({"the first 5 sectors of a 4096-byte-sector GPT zeroed",
                   [] {
                     Bytes d = Gpt(TwoPartGpt(4096));
                     // Five 4096-byte sectors do the same at the larger size: sector 0, the header
                     // and the start of the entry array.
                     std::fill_n(d.begin(), 5 * 4096, 0);
                     return d;
                   },
                   4096, TableKind::kGpt, kTwoGptVolumes, 0, false, true, false, true});
  // With no backup left nothing marks this as GPT, so the result is kNone and gptUnreadable stays
  // false.
  cases.push_back({"a zeroed first sector and no GPT copy left is no table",
                   [] {
                     GptLayout s = TwoPartGpt();
                     s.writeBackup = false;
                     Bytes d = Gpt(s);
                     std::fill_n(d.begin(), 34 * 512, 0);
                     return d;
                   },
                   512, TableKind::kNone, {}});
  cases.push_back({"a backup header whose checksum fails behind a zeroed first sector is no table",
                   [] {
                     Bytes d = Gpt(TwoPartGpt());
                     std::fill_n(d.begin(), 34 * 512, 0);
                     // The backup header lies in the last sector. One flipped bit in its CRC field
                     // leaves no verified copy, so the zeroed first sector is not reported as a
                     // GPT.
                     d[d.size() - 512 + 16] ^= 0x01;
                     return d;
                   },
                   512, TableKind::kNone, {}});
  cases.push_back({"four empty MBR entries and no GPT: an empty table as before",
                   [] {
                     Bytes d = WithSignatureOnly();
                     // A GPT signature in the last sector without a valid header neither turns the
                     // empty MBR into a GPT nor sets any flag.
                     std::memcpy(d.data() + d.size() - 512, "EFI PART", 8);
                     return d;
                   },
                   512, TableKind::kMbr, {}});
  return cases;
}

TEST(PartitionTable, TheDriveListSaysWhenABackupCopyWasUsed) {
  // rfind from position 0 tests that the message starts with the disk's name and a colon.
  const std::string backup =
      DescribeTableRepair(Parse([] {
                            Bytes d = Gpt(TwoPartGpt());
                            std::fill_n(d.begin(), 34 * 512, 0);
                            return d;
                          }()),
                          "card.img");
  EXPECT_EQ(backup.rfind("card.img: ", 0), 0u) << backup;
  EXPECT_NE(backup.find("backup copy at the end of the disk"), std::string::npos) << backup;
  // The primary is used here, so the message names the disk but mentions no backup.
  const std::string behind = DescribeTableRepair(Parse([] {
                                                   Bytes d = Gpt(TwoPartGpt());
                                                   std::fill_n(d.begin(), 512, 0);
                                                   return d;
                                                 }()),
                                                 "/dev/sdb");
  EXPECT_EQ(behind.rfind("/dev/sdb: ", 0), 0u) << behind;
  EXPECT_EQ(behind.find("backup"), std::string::npos) << behind;
  // Nothing to say of a table read as it stands, of one without volumes, or of no table.
  EXPECT_TRUE(DescribeTableRepair(Parse(Gpt(TwoPartGpt())), "a").empty());
  EXPECT_TRUE(DescribeTableRepair(Parse(ExtendedChain()), "a").empty());
  EXPECT_TRUE(DescribeTableRepair(Parse(Blank(64)), "a").empty());
  // A table flagged as read from the backup but holding no entries still gives an empty string.
  PartitionTable empty;
  empty.kind = TableKind::kGpt;
  empty.usedBackupGpt = true;
  EXPECT_TRUE(DescribeTableRepair(empty, "a").empty());
}

TEST(PartitionTable, TableDrivenLayouts) {
  for (const Case& c : Cases()) Check(c);
}

TEST(PartitionTable, UnreadableFirstSectorOrUnusableSectorSize) {
  // A reader that fails every read gives kUnreadable, a kind of its own rather than kNone.
  const DiskReader failing = [](std::uint64_t, std::span<std::uint8_t>) { return false; };
  EXPECT_EQ(ReadPartitionTable(failing, 1 << 20, 512).kind, TableKind::kUnreadable);
  const Bytes disk = Blank(64);
  // 512 and 4096 are read by other cases; these sizes are refused whatever the disk holds.
  for (std::uint32_t size : {0u, 1u, 256u, 1000u, 131072u}) {
    EXPECT_EQ(Parse(disk, size).kind, TableKind::kUnreadable) << size;
  }
  EXPECT_EQ(Parse(Bytes(300, 0)).kind, TableKind::kUnreadable);  // shorter than a sector
}

TEST(PartitionTable, Crc32KnownValue) {
  const std::string text = "123456789";
  // 0xCBF43926 is the standard CRC-32 check value for the ASCII digits 1 to 9, the same CRC the
  // GPT cases rely on.
  EXPECT_EQ(Crc32(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())), 0xCBF43926u);
}

// Random tables and chains must never crash, loop or describe anything outside the disk.
TEST(PartitionTable, RandomTablesStayInsideTheDisk) {
  // A fixed seed makes a failing round repeat exactly.
  std::mt19937 rng(1234);
  const std::uint8_t types[] = {0x00, 0x05, 0x0F, 0x85, 0x07, 0x0C, 0xEE, 0x83};
  for (int round = 0; round < 300; ++round) {
    Bytes d = Blank(512);
    // Entries go into sector 0 and into sectors a chain can reach on a 512-sector disk. A third of
    // starts and counts are full 32-bit values and the rest stay under 600, so links land both on
    // these records and far off the disk.
    for (std::uint64_t lba : {0ull, 1ull, 2ull, 100ull, 200ull, 300ull, 511ull}) {
      for (int slot = 0; slot < 4; ++slot) {
        SetEntry(d, lba, slot, (rng() & 1) ? 0x80 : 0, types[rng() % std::size(types)],
                 static_cast<std::uint32_t>(rng() % 3 == 0 ? rng() : rng() % 600),
                 static_cast<std::uint32_t>(rng() % 3 == 0 ? rng() : rng() % 600));
      }
    }
    // Every third round puts the GPT signature at LBA 1, so the GPT path also meets random, mostly
    // invalid headers.
    if (round % 3 == 0) std::memcpy(d.data() + 512, "EFI PART", 8);
    const PartitionTable t = Parse(d);
    ASSERT_LE(t.entries.size(), kMaxLayoutEntries);
    // Whatever the input, each entry must start after byte 0, be nonempty, lie wholly inside the
    // disk and carry a number of at least 1. The last check subtracts, so it cannot overflow.
    for (const LayoutEntry& e : t.entries) {
      ASSERT_GT(e.startingOffset, 0u);
      ASSERT_GT(e.length, 0u);
      ASSERT_LE(e.startingOffset, d.size());
      ASSERT_LE(e.length, d.size() - e.startingOffset);
      ASSERT_GE(e.partitionNumber, 1u);
    }
  }
}

}  // namespace
}  // namespace korvane::platform
