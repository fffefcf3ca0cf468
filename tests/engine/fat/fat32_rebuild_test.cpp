// The FAT32 geometry rebuild: folder heads, the geometry three of them give, the FAT layout, finding
// the old FAT copies, assembling the old table around what the present file system wrote, and the
// synthetic volume the FAT32 scan then reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/byte_reader.h"
#include "engine/fat/fat32_rebuild.h"
#include "engine/clusters/fat_chain.h"
#include "tests/common/fat_image_builder.h"
#include "tests/engine/volumes/unformat_test_support.h"

namespace korvane {
namespace {

using test::Bytes;
using test::Concat;
using test::Fat32ImageBuilder;
using test::FatDotEntries;
using test::FatShortEntry;

constexpr std::uint8_t kFile = 0x20;
constexpr std::uint8_t kDir = 0x10;

Bytes Sector(std::initializer_list<Bytes> entries) {
  Bytes sector = Concat(entries);
  sector.resize(512, 0);
  return sector;
}

// ---- Folder heads ------------------------------------------------------------------------------

TEST(FatDirectoryHead, RecognisesTheDotEntriesOfAFolder) {
  struct Case {
    const char* what;
    Bytes sector;
    std::optional<std::uint64_t> cluster;
    std::uint64_t parent = 0;
  };
  Bytes noDirBit = FatDotEntries(7, 0);
  noDirBit[0x0B] = kFile;
  Bytes parentNoDirBit = FatDotEntries(7, 0);
  parentNoDirBit[0x20 + 0x0B] = kFile;
  Bytes otherExtension = FatDotEntries(7, 0);
  otherExtension[0x08] = 'X';  // the extension bytes are not looked at
  Bytes highCluster = FatDotEntries(0x12345, 3);
  const Case cases[] = {
      {"folder at 7 under the root", Sector({FatDotEntries(7, 0)}), 7},
      {"high word of the cluster", Sector({highCluster}), 0x12345, 3},
      {"extension bytes ignored", Sector({otherExtension}), 7},
      {"no directory bit on .", Sector({noDirBit}), std::nullopt},
      {"no directory bit on ..", Sector({parentNoDirBit}), std::nullopt},
      {"own cluster below 2", Sector({FatDotEntries(1, 0)}), std::nullopt},
      {"parent past the volume", Sector({FatDotEntries(7, 100000)}), std::nullopt},
      {"a file first", Sector({FatShortEntry("A       TXT", kFile, 5, 10), FatDotEntries(7, 0)}), std::nullopt},
      {"too short", Bytes(40, 0x2E), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<FatDirectoryHead> head = FatDirectoryHeadAt(c.sector, 1234, 50000);
    ASSERT_EQ(head.has_value(), c.cluster.has_value()) << c.what;
    if (!head) continue;
    EXPECT_EQ(head->sector, 1234u) << c.what;
    EXPECT_EQ(head->cluster, *c.cluster) << c.what;
    EXPECT_EQ(head->parent, c.parent) << c.what;
  }
}

TEST(FatDirectoryHead, LabelledRootAndTheEntryThatNamesAFolder) {
  const Bytes root = Sector({FatShortEntry("OLDVOL     ", 0x08, 0, 0), FatShortEntry("DOCS       ", kDir, 0x10007, 0),
                             FatShortEntry("A       TXT", kFile, 9, 100)});
  EXPECT_TRUE(IsLabelledRootStart(root));
  EXPECT_TRUE(IsLabelledRootStart(Sector({FatShortEntry("OLDVOL     ", 0x28, 0, 0)})));  // archive bit beside it
  EXPECT_FALSE(IsLabelledRootStart(Sector({FatShortEntry("A       TXT", kFile, 9, 100)})));
  EXPECT_FALSE(IsLabelledRootStart(Sector({FatShortEntry("OLDVOL     ", 0x08, 5, 0)})));  // a label has no cluster
  EXPECT_FALSE(IsLabelledRootStart(Sector({FatShortEntry("\xE5LDVOL     ", 0x08, 0, 0)})));
  EXPECT_FALSE(IsLabelledRootStart(Bytes(512, 0)));

  EXPECT_TRUE(FolderEntryNames(root, 0x10007));
  EXPECT_FALSE(FolderEntryNames(root, 9));  // a file, not a folder
  EXPECT_FALSE(FolderEntryNames(root, 7));  // the low word alone is not enough
  Bytes deleted = Sector({FatShortEntry("\xE5OCS       ", kDir, 12, 0)});
  EXPECT_TRUE(FolderEntryNames(deleted, 12));  // a folder deleted before the format still names it
  EXPECT_FALSE(FolderEntryNames(Sector({FatDotEntries(12, 0)}), 12));  // "." names itself
  // Entries after the end of the folder are not read.
  EXPECT_FALSE(FolderEntryNames(Concat({Bytes(32, 0), FatShortEntry("DOCS       ", kDir, 12, 0)}), 12));
}

TEST(FatHeadGeometry, TheWorkedExample) {
  const std::optional<FatHeadGeometry> g = GeometryFromHeads({10000, 5}, {10064, 13}, {10200, 30}, 2097152);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->sectorsPerCluster, 8u);
  EXPECT_EQ(g->dataStart, 9976u);  // 10200 - 28 x 8
  // Two of the heads give the same.
  const std::optional<FatHeadGeometry> two = GeometryFromHeads({10000, 5}, {10064, 13}, 2097152);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->sectorsPerCluster, 8u);
  EXPECT_EQ(two->dataStart, 9976u);
  EXPECT_TRUE(HeadFitsGeometry(*two, {10200, 30}, 2097152));
  EXPECT_FALSE(HeadFitsGeometry(*two, {10201, 30}, 2097152));
  EXPECT_FALSE(HeadFitsGeometry(*two, {10200, 31}, 2097152));
  // A cluster past the volume's last is no head of it, wherever it lies.
  EXPECT_FALSE(HeadFitsGeometry(*two, {9976 + 1000 * 8, 1002}, 9976 + 1000 * 8));
}

TEST(FatHeadGeometry, HeadsThatDoNotAgreeAreRefused) {
  struct Case {
    const char* what;
    FatDirectoryHead a, b, c;
    bool firstTwoAgree;
  };
  const Case cases[] = {
      {"100 sectors for 3 clusters", {10000, 5}, {10100, 8}, {10200, 30}, false},
      {"second cluster not above the first", {10000, 13}, {10064, 5}, {10200, 30}, false},
      {"third cluster not above the second", {10000, 5}, {10064, 13}, {10200, 13}, true},
      {"third head off the cluster size", {10000, 5}, {10064, 13}, {10201, 30}, true},
      {"sectors per cluster not a power of two", {10000, 5}, {10012, 9}, {10030, 15}, false},
      {"sectors per cluster above 128", {10000, 5}, {10256, 6}, {10512, 7}, false},
      // Cluster 2 would lie before the volume's first sector: the data start cannot underflow.
      {"data start before the volume", {100, 50}, {108, 51}, {116, 52}, false},
      // Cluster 2 at the volume's first sector leaves no reserved sector.
      {"no reserved sector", {384, 50}, {392, 51}, {400, 52}, false},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(GeometryFromHeads(c.a, c.b, c.c, 2097152)) << c.what;
    EXPECT_EQ(GeometryFromHeads(c.a, c.b, 2097152).has_value(), c.firstTwoAgree) << c.what;
  }
}

TEST(FatFolderHeads, AHeadThatFitsNoOtherIsPassedOver) {
  FatFolderHeads heads;
  const std::uint64_t n = 2097152;
  EXPECT_FALSE(heads.Add({10000, 5}, n));
  EXPECT_FALSE(heads.Add({10010, 400}, n));  // a folder image inside a file
  EXPECT_FALSE(heads.TwoAgreeing(n));
  EXPECT_FALSE(heads.Add({10064, 13}, n));
  // Two heads agree before the third comes.
  const std::optional<FatHeadGeometry> two = heads.TwoAgreeing(n);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->dataStart, 9976u);
  const std::optional<FatHeadGeometry> g = heads.Add({10200, 30}, n);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->sectorsPerCluster, 8u);
  EXPECT_EQ(g->dataStart, 9976u);
  EXPECT_EQ(heads.Earliest().size(), 4u);
}

TEST(FatFolderHeads, OneHeadAndTheRootThatNamesIt) {
  // A folder at cluster 40 in the root, its head at sector 1000: with 4 sectors per cluster the root
  // (cluster 2) lies at 848, with 8 at 696, and so on.
  const std::uint64_t n = 100000;
  const FatDirectoryHead head{1000, 40, 0};
  const Bytes naming = Sector({FatShortEntry("OLD        ", 0x08, 0, 0), FatShortEntry("DOCS       ", kDir, 40, 0)});
  std::vector<std::uint64_t> reads;
  auto rootAt = [&](std::vector<std::uint64_t> roots) {
    return [&reads, roots, naming](std::uint64_t sector, std::uint32_t count, std::vector<std::uint8_t>& out) {
      reads.push_back(sector);
      out.assign(count * 512u, 0);
      if (std::find(roots.begin(), roots.end(), sector) != roots.end()) std::copy(naming.begin(), naming.end(), out.begin());
      return true;
    };
  };
  std::optional<FatHeadGeometry> g = GeometryFromHeadAndRoot(head, n, 512, rootAt({848}));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->sectorsPerCluster, 4u);
  EXPECT_EQ(g->dataStart, 848u);
  // Every cluster size that leaves room for the tables is tried, and only the root's first cluster is read.
  EXPECT_EQ(reads, (std::vector<std::uint64_t>{962, 924, 848, 696, 392}));
  // Two places that both name it: nothing tells them apart.
  EXPECT_FALSE(GeometryFromHeadAndRoot(head, n, 512, rootAt({848, 696})));
  // No root names it, or the head is not a folder of the root, or nothing can be read.
  EXPECT_FALSE(GeometryFromHeadAndRoot(head, n, 512, rootAt({})));
  EXPECT_FALSE(GeometryFromHeadAndRoot({1000, 40, 7}, n, 512, rootAt({848})));
  EXPECT_FALSE(GeometryFromHeadAndRoot(head, n, 512, [](std::uint64_t, std::uint32_t, std::vector<std::uint8_t>&) { return false; }));
}

TEST(Fat32LayoutEstimate, TheWorkedExample) {
  const std::optional<Fat32Layout> layout = EstimateFat32Layout(2097152, {8, 9976}, 512);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->entries, 260899u);
  EXPECT_EQ(layout->fatSectors, 2039u);
  EXPECT_EQ(layout->fatCount, 2u);
  EXPECT_EQ(layout->reservedSectors, 5898u);
}

TEST(Fat32LayoutEstimate, OneFatAndNoRoomForAny) {
  // 2 x 78 FAT sectors would leave 34 reserved sectors below 190: two FATs.
  std::optional<Fat32Layout> layout = EstimateFat32Layout(40000, {4, 190}, 512);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->fatSectors, 78u);
  EXPECT_EQ(layout->fatCount, 2u);
  EXPECT_EQ(layout->reservedSectors, 34u);
  // Fewer than 32 sectors would be left by two: one FAT.
  layout = EstimateFat32Layout(40000, {4, 111}, 512);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->fatCount, 1u);
  EXPECT_EQ(layout->reservedSectors, 33u);
  // Not even one FAT fits before the data: refused, never a negative reserved count.
  EXPECT_FALSE(EstimateFat32Layout(1000000, {1, 100}, 512));
}

TEST(Fat32TableStart, FirstEntriesOfAFat) {
  auto sector = [](std::uint32_t entry0, std::uint32_t entry1) {
    Bytes b(512, 0);
    StoreLe32(b, 0, entry0);
    StoreLe32(b, 4, entry1);
    return b;
  };
  EXPECT_TRUE(IsFat32TableStart(sector(0x0FFFFFF8, 0x0FFFFFFF)));
  EXPECT_TRUE(IsFat32TableStart(sector(0x0FFFFFF8, 0xFFFFFFFF)));
  EXPECT_TRUE(IsFat32TableStart(sector(0x0FFFFFF0, 0x0FFFFFFF)));
  EXPECT_TRUE(IsFat32TableStart(sector(0x0FFFFFF8, 0x07FFFFFF)));  // dirty volume
  EXPECT_TRUE(IsFat32TableStart(sector(0x0FFFFFF8, 0x03FFFFFF)));  // dirty, with disk errors
  EXPECT_FALSE(IsFat32TableStart(sector(0x0FFFFF12, 0x0FFFFFFF)));  // no media byte
  EXPECT_FALSE(IsFat32TableStart(sector(0x0000FFF8, 0x0FFFFFFF)));
  EXPECT_FALSE(IsFat32TableStart(sector(0x0FFFFFF8, 0x00000003)));
  EXPECT_FALSE(IsFat32TableStart(Bytes(512, 0)));
  EXPECT_FALSE(IsFat32TableStart(Bytes(6, 0xFF)));
}

// A 512-byte table sector of 128 entries with the given values from its first entry on, the rest 0.
Bytes TableSector(std::initializer_list<std::uint32_t> values) {
  Bytes b(512, 0);
  std::size_t at = 0;
  for (const std::uint32_t v : values) {
    StoreLe32(b, at, v);
    at += 4;
  }
  return b;
}

TEST(Fat32TableSector, EveryEntryMustBeOneATableCanHold) {
  constexpr std::uint64_t kEntries = 1000;
  struct Case {
    const char* what;
    Bytes sector;
    std::uint64_t firstIndex;
    bool fits;
  };
  const Case cases[] = {
      {"all free", Bytes(512, 0), 128, true},
      {"links, end marks and a bad mark", TableSector({3, 4, 0x0FFFFFFF, 0x0FFFFFF8, 0x0FFFFFF7, 999, 2}), 128, true},
      {"reserved top bits are ignored", TableSector({0xF0000003, 0xFFFFFFFF}), 128, true},
      {"a link past the table", TableSector({3, 1000}), 128, false},
      {"a link to cluster 1", TableSector({1}), 128, false},
      {"a reserved value", TableSector({0x0FFFFFF0}), 128, false},
      // An exFAT bitmap, NTFS data, text: what a later format leaves where the table was.
      {"text", Bytes(512, 'a'), 128, false},
      {"the table's first sector", TableSector({0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF, 4, 0x0FFFFFFF}), 0, true},
      {"a first sector without the media entry", TableSector({0, 0, 0x0FFFFFFF}), 0, false},
      {"a sector of end marks in the table's middle", TableSector({0x0FFFFFFF, 0x0FFFFFFF, 0x0FFFFFFF}), 128, true},
      {"an exFAT table's first sector", TableSector({0xFFFFFFF8, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}), 0, true},
      {"nothing", Bytes{}, 128, false},
      {"a torn entry", Bytes(6, 0), 128, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFat32TableSector(c.sector, c.firstIndex, kEntries), c.fits) << c.what;
}

TEST(Fat32TableSector, TheCopyWhoseSectorReadsAsATableIsTaken) {
  constexpr std::uint64_t kEntries = 1000;
  const Bytes chain = TableSector({3, 4, 0x0FFFFFFF, 6, 0x0FFFFFFF});
  const Bytes other = TableSector({3, 0x0FFFFFFF, 0, 6, 0x0FFFFFFF});
  const Bytes sameMeaning = TableSector({0x30000003, 4, 0x0FFFFFF8, 6, 0xFFFFFFFF});
  const Bytes zeros(512, 0);
  const Bytes garbage(512, 0xA5);
  const Bytes none;
  struct Case {
    const char* what;
    const Bytes& first;
    const Bytes& second;
    FatCopyChoice choice;
  };
  const Case cases[] = {
      {"both alike", chain, chain, FatCopyChoice::kFirst},
      {"the first written over with garbage", garbage, chain, FatCopyChoice::kSecond},
      {"the first written over by the new format", none, chain, FatCopyChoice::kSecond},
      {"the second written over", chain, garbage, FatCopyChoice::kFirst},
      {"only one copy", chain, none, FatCopyChoice::kFirst},
      // A format zeroes: the copy that still holds entries is the old table.
      {"the first zeroed", zeros, chain, FatCopyChoice::kSecond},
      {"the second zeroed", chain, zeros, FatCopyChoice::kFirst},
      {"both zeroed", zeros, zeros, FatCopyChoice::kFirst},
      // Entries that mean the same: the second copy, written last.
      {"other end marks and top bits", chain, sameMeaning, FatCopyChoice::kSecond},
      // Two tables that disagree: nothing tells which is the old one.
      {"two different tables", chain, other, FatCopyChoice::kNeither},
      {"neither a table", garbage, garbage, FatCopyChoice::kNeither},
      {"neither there", none, none, FatCopyChoice::kNeither},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseFatSector(c.first, c.second, 128, kEntries), c.choice) << c.what;
}

TEST(Fat32ChainStart, WhatAFolderEntrySaysOfItsFirstTableEntry) {
  constexpr std::uint64_t kEntries = 1000;
  struct Case {
    const char* what;
    OldChainStart start;
    std::uint32_t entry;
    int score;
  };
  const Case cases[] = {
      {"a one-cluster file ends there", {10, 1}, 0x0FFFFFFF, 1},
      {"a one-cluster file that links on", {10, 1}, 11, -1},
      {"a longer file links on", {10, 3}, 11, 1},
      {"a longer file that ends at once", {10, 3}, 0x0FFFFFF8, -1},
      {"a link past the table", {10, 3}, 1000, -1},
      {"a link to itself", {10, 3}, 10, -1},
      {"a folder that ends there", {10, 0}, 0x0FFFFFFF, 1},
      {"a folder that links on", {10, 0}, 500, 1},
      {"a bad mark", {10, 0}, 0x0FFFFFF7, -1},
      {"a free entry says nothing", {10, 3}, 0, 0},
      {"reserved top bits", {10, 1}, 0xFFFFFFFF, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ScoreChainStart(c.start, c.entry, kEntries), c.score) << c.what;
}

TEST(Fat32ChainStart, AChainMustRunAsLongAsItsFileSays) {
  constexpr std::uint64_t kEntries = 1000;
  // A table: 10 -> 11 -> 12 -> end; 20 -> end; 30 -> 31 -> (free); 40 -> 41 -> 40 (a cycle);
  // 50 -> 51 -> (a sector nobody knows); 60 -> 2000 (past the table).
  std::map<std::uint64_t, std::uint32_t> table = {{10, 11},         {11, 12}, {12, 0x0FFFFFFF}, {20, 0x0FFFFFF8},
                                                  {30, 31},         {31, 0},  {40, 41},         {41, 40},
                                                  {50, 51},         {60, 2000}};
  const TableEntryLookup entryAt = [&](std::uint64_t index) -> std::optional<std::uint32_t> {
    if (index == 51) return std::nullopt;
    const auto it = table.find(index);
    return it == table.end() ? 0 : it->second;
  };
  struct Case {
    const char* what;
    OldChainStart start;
    int score;
  };
  const Case cases[] = {
      {"three clusters for a three-cluster file", {10, 3}, 1},
      {"three clusters for a two-cluster file", {10, 2}, -1},
      {"three clusters for a four-cluster file", {10, 4}, -1},
      {"a folder of three clusters", {10, 0}, 1},
      {"one cluster for a one-cluster file", {20, 1}, 1},
      {"one cluster for a two-cluster file", {20, 2}, -1},
      {"a free entry leaves it open", {30, 3}, 0},
      {"a free first entry leaves it open", {70, 3}, 0},
      {"a cycle runs too long", {40, 3}, -1},
      {"an unknown sector leaves it open", {50, 3}, 0},
      {"a link past the table", {60, 2}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ScoreChain(c.start, entryAt, kEntries), c.score) << c.what;
}

TEST(Fat32TableSector, ItsLinksTellWhereItsCopyBegins) {
  constexpr std::uint64_t kEntries = 100000;
  // The sector at relative 500 holding entries 1280..1407 of a copy that begins at 490: mostly links
  // to the next cluster, with an end mark, a free run and a jump in between.
  Bytes sector(512, 0);
  for (std::uint32_t j = 0; j < 128; ++j) {
    const std::uint32_t index = 1280 + j;
    std::uint32_t entry = index + 1;
    if (j == 40) entry = 0x0FFFFFFF;
    if (j >= 60 && j < 70) entry = 0;
    if (j == 90) entry = 7000;
    StoreLe32(sector, 4 * j, entry);
  }
  EXPECT_EQ(TableStartFromLinks(sector, 500, kEntries), std::optional<std::uint64_t>(490));
  // A copy's first sector: entries 0 and 1 and the chains from 2 on.
  Bytes first(512, 0);
  StoreLe32(first, 0, 0x0FFFFFF8);
  StoreLe32(first, 4, 0x0FFFFFFF);
  for (std::uint32_t j = 2; j < 128; ++j) StoreLe32(first, 4 * j, j + 1);
  EXPECT_EQ(TableStartFromLinks(first, 32, kEntries), std::optional<std::uint64_t>(32));
  // Too few links agree, a place before sector 0, nothing but free entries, text.
  Bytes sparse(512, 0);
  for (std::uint32_t j = 0; j < 20; ++j) StoreLe32(sparse, 4 * j, 1280 + j + 1);
  EXPECT_EQ(TableStartFromLinks(sparse, 500, kEntries), std::nullopt);
  EXPECT_EQ(TableStartFromLinks(sector, 5, kEntries), std::nullopt);
  EXPECT_EQ(TableStartFromLinks(Bytes(512, 0), 500, kEntries), std::nullopt);
  EXPECT_EQ(TableStartFromLinks(Bytes(512, 'a'), 500, kEntries), std::nullopt);
  EXPECT_EQ(TableStartFromLinks(Bytes(), 500, kEntries), std::nullopt);
}

TEST(Fat32ChainStart, TheLiveEntriesOfAFolder) {
  const Bytes folder = Concat({FatDotEntries(10, 0), FatShortEntry("LABEL      ", 0x08, 0, 0),
                               FatShortEntry("ONE     BIN", kFile, 40, 2048),   // exactly one 2048-byte cluster
                               FatShortEntry("TWO     BIN", kFile, 41, 2049),   // two
                               FatShortEntry("EMPTY   TXT", kFile, 0, 0),
                               FatShortEntry("\xE5" "ONE    BIN", kFile, 42, 100),  // deleted
                               FatShortEntry("SUB        ", kDir, 50, 0),
                               FatShortEntry("FAR     BIN", kFile, 5000, 10),   // past the table
                               Bytes(32, 0), FatShortEntry("AFTER   BIN", kFile, 60, 10)});
  std::vector<OldChainStart> starts;
  std::vector<std::uint64_t> subfolders;
  ListChainStarts(folder, 2048, 1000, starts, subfolders);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].cluster, 40u);
  EXPECT_EQ(starts[0].clusters, 1u);
  EXPECT_EQ(starts[1].cluster, 41u);
  EXPECT_EQ(starts[1].clusters, 2u);
  EXPECT_EQ(starts[2].cluster, 50u);
  EXPECT_EQ(starts[2].clusters, 0u);
  EXPECT_EQ(subfolders, std::vector<std::uint64_t>{50});
}

// ---- The rebuild on hand-made volumes -------------------------------------------------------------

// Bytes that tell their own offset, so a misplaced cluster shows.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
  return b;
}

// An old FAT32 volume of 40000 sectors, 4 sectors per cluster, two FATs of 79 sectors after 32
// reserved sectors, data from sector 190. (The estimate from the folders gives 78-sector FATs after
// 34 reserved sectors: the copies are two sectors and one sector off.)
//   root (2):  A (10), B (20), TOP.BIN (60, 1500 bytes)
//   A (10):    FRAG.BIN (40 -> 41 -> 50, 5000 bytes), C (30)
//   B (20):    B.TXT (70, 100 bytes), FAR.BIN (9000 -> 9001, 4000 bytes), D (25, when asked)
//   C (30):    C.BIN (80 -> 81, 3000 bytes)
struct OldVolume {
  Fat32ImageBuilder builder;
  Bytes frag = Pattern(5000, 1);
  Bytes far = Pattern(4000, 2);

  explicit OldVolume(std::uint8_t fatCount = 2, bool withD = false) : builder(LayoutFor(fatCount)) {
    Fat32ImageBuilder& b = builder;
    b.Chain({2});
    b.Chain({10});
    b.Chain({20});
    b.Chain({30});
    b.Chain({40, 41, 50});
    b.Chain({60});
    b.Chain({70});
    b.Chain({80, 81});
    b.Chain({9000, 9001});
    b.Write(2, Concat({FatShortEntry("OLDVOL     ", 0x08, 0, 0), FatShortEntry("A          ", kDir, 10, 0),
                       FatShortEntry("B          ", kDir, 20, 0), FatShortEntry("TOP     BIN", kFile, 60, 1500)}));
    b.Write(10, Concat({FatDotEntries(10, 0), FatShortEntry("FRAG    BIN", kFile, 40, 5000),
                        FatShortEntry("C          ", kDir, 30, 0)}));
    Bytes bEntries = Concat({FatDotEntries(20, 0), FatShortEntry("B       TXT", kFile, 70, 100),
                             FatShortEntry("FAR     BIN", kFile, 9000, 4000)});
    if (withD) {
      bEntries = Concat({bEntries, FatShortEntry("D          ", kDir, 25, 0)});
      b.Chain({25});
      b.Write(25, FatDotEntries(25, 20));
    }
    b.Write(20, bEntries);
    b.Write(30, Concat({FatDotEntries(30, 10), FatShortEntry("C       BIN", kFile, 80, 3000)}));
    b.Write(40, Bytes(frag.begin(), frag.begin() + 4096));
    b.Write(50, Bytes(frag.begin() + 4096, frag.end()));
    b.Write(60, Pattern(1500, 3));
    b.Write(70, Pattern(100, 4));
    b.Write(80, Pattern(3000, 5));
    b.Write(9000, far);
  }

  static Fat32ImageBuilder::Layout LayoutFor(std::uint8_t fatCount) {
    Fat32ImageBuilder::Layout layout;
    layout.sectorsPerCluster = 4;
    layout.fatCount = fatCount;
    layout.totalSectors = 40000;
    return layout;
  }

  // Formats the volume as NTFS: a new boot sector whose MFT starts at `mftCluster` (8 sectors per
  // cluster), 64 sectors of records written there.
  Bytes FormattedAsNtfs(std::uint64_t mftCluster) {
    Bytes image = builder.Image();
    test::NtfsParams p;
    p.totalSectors = 39999;
    p.mftCluster = mftCluster;
    p.mftMirrorCluster = 4000;
    const Bytes boot = test::MakeNtfsBootSector(p);
    std::copy(boot.begin(), boot.end(), image.begin());
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(mftCluster * 8 * 512), 64 * 512, 0xAB);
    return image;
  }
};

constexpr std::uint64_t kSector = 512;

FormatOptions AsFat32() {
  FormatOptions options;
  options.fsKind = fs_kind::kFat32;
  return options;
}

std::vector<std::string> Paths(const std::vector<test::FoundFile>& files) {
  std::vector<std::string> paths;
  for (const test::FoundFile& f : files) paths.push_back(f.path);
  return paths;
}

const test::FoundFile* Find(const std::vector<test::FoundFile>& files, const std::string& path) {
  for (const test::FoundFile& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

Bytes Recover(CKorvaneApp& app, const FoundItem& item) {
  VectorSink sink;
  const FileDataResult result = app.WriteFat32FileUnformatted(sink, nullptr, item);
  EXPECT_TRUE(result.Ok()) << item.name;
  return sink.Bytes();
}

TEST(Fat32Rebuild, VolumeFormattedOverByNtfs) {
  OldVolume old;
  test::UnformatRig rig = test::UnformatRig::FromBytes(old.FormattedAsNtfs(4));  // MFT at 32..95, in FAT1
  ASSERT_GE(rig.Slot(), 0);
  ASSERT_EQ(rig.App().m_partitions[rig.Slot()]->type, fs_kind::kNtfs);
  ASSERT_TRUE(rig.Run(AsFat32()));
  CKorvaneApp& app = rig.App();

  // The synthetic volume: the copies as they lie, not where the estimate put them.
  EXPECT_EQ(app.m_nCurrentVolume, kMountedSlot + 1);
  ASSERT_TRUE(app.m_partitions[kMountedSlot] && app.m_bootSectors[kMountedSlot]);
  EXPECT_EQ(app.m_partitions[kMountedSlot]->type, fs_kind::kFat32);
  // The drive list took the NTFS volume's size: one sector less than the old volume.
  const std::uint64_t n = app.m_partitions[rig.Slot()]->sectorCount;
  EXPECT_EQ(n, 39999u);
  EXPECT_EQ(app.m_partitions[kMountedSlot]->sectorCount, n);
  const ByteSpan boot(*app.m_bootSectors[kMountedSlot]);
  EXPECT_EQ(Le16(boot, 0x0B), 512);
  EXPECT_EQ(Le8(boot, 0x0D), 4);
  EXPECT_EQ(Le16(boot, 0x0E), 32);
  EXPECT_EQ(Le8(boot, 0x10), 2);
  EXPECT_EQ(Le32(boot, 0x24), 79u);
  EXPECT_EQ(Le32(boot, 0x2C), 2u);
  EXPECT_EQ(Le32(boot, 0x20), n);
  EXPECT_EQ(app.m_devices[kMountedSlot].handle, app.m_devices[rig.Slot()].handle);
  EXPECT_EQ(app.m_nDataStart, 190u);
  EXPECT_EQ(app.m_nSectorsPerCluster, 4u);
  EXPECT_EQ(app.m_nBytesPerSector, 512u);
  EXPECT_EQ(app.m_nMapBytes, 79 * kSector);
  EXPECT_EQ(app.m_nUnitCount.load(), 9955u);

  // The table: the second copy (the first one's start lies under the MFT).
  const std::vector<std::uint32_t>& fat = app.m_pAllocationMap->fatEntries;
  EXPECT_EQ(fat[0], 0x0FFFFFF8u);
  EXPECT_EQ(fat[40], 41u);
  EXPECT_EQ(fat[41], 50u);
  EXPECT_EQ(fat[50] & kFat32EntryMask, 0x0FFFFFFFu);
  EXPECT_EQ(fat[9000], 9001u);

  const std::vector<test::FoundFile> files = rig.Files();
  EXPECT_EQ(Paths(files), (std::vector<std::string>{"A/C/C.BIN", "A/FRAG.BIN", "B/B.TXT", "B/FAR.BIN", "TOP.BIN"}));
  const test::FoundFile* frag = Find(files, "A/FRAG.BIN");
  ASSERT_NE(frag, nullptr);
  EXPECT_EQ(Recover(app, frag->item), old.frag);
  const test::FoundFile* far = Find(files, "B/FAR.BIN");
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(Recover(app, far->item), old.far);
}

// What a chain may not lead into: the sectors the new format wrote (the NTFS MFT over FAR.BIN's
// clusters), and a cluster that two entries of the old table lead to (C.BIN's second cluster, which
// a stray entry also names). Those files fail; the others are read whole.
TEST(Fat32Rebuild, FilesUnderTheNewFormatOrOnACrossLinkFail) {
  OldVolume old;
  old.builder.Chain({100, 81});
  // Cluster 9000 lies at sector 190 + 8998 x 4 = 36182: an MFT at cluster 4522 (36176..36239) covers it.
  test::UnformatRig rig = test::UnformatRig::FromBytes(old.FormattedAsNtfs(4522));
  ASSERT_TRUE(rig.Run(AsFat32()));
  CKorvaneApp& app = rig.App();
  EXPECT_EQ(app.m_nRebuildFatCopy.load(), RebuildFatCopy::kFirst);
  const std::vector<test::FoundFile> files = rig.Files();
  struct Case {
    const char* path;
    bool ok;
  };
  for (const Case& c : {Case{"A/FRAG.BIN", true}, Case{"TOP.BIN", true}, Case{"B/FAR.BIN", false},
                        Case{"A/C/C.BIN", false}}) {
    const test::FoundFile* found = Find(files, c.path);
    ASSERT_NE(found, nullptr) << c.path;
    VectorSink sink;
    EXPECT_EQ(app.WriteFat32FileUnformatted(sink, nullptr, found->item).Ok(), c.ok) << c.path;
  }
  EXPECT_EQ(Recover(app, Find(files, "A/FRAG.BIN")->item), old.frag);
}

TEST(Fat32Rebuild, TheMapStopsBeforeTheFirstSectorWrittenOver) {
  // One FAT of 79 sectors at 32..110; the present MFT starts at sector 64 and covers 64..127.
  OldVolume old(1);
  Fat32ImageBuilder& b = old.builder;
  // Entries in the FAT's sectors 31 (last before the MFT) and 32 (first under it).
  b.SetFat(31 * 128 + 5, 0x0FFFFFFF);
  b.SetFat(32 * 128 + 5, 0x0FFFFFFF);
  test::UnformatRig rig = test::UnformatRig::FromBytes(old.FormattedAsNtfs(8));
  // The old root (sector 111) lies under the MFT too, but the table still holds every old folder's
  // chain: the folders the root listed are found by the first clusters of those chains.
  ASSERT_TRUE(rig.Run(AsFat32())) << rig.App().FailureReason();
  CKorvaneApp& app = rig.App();
  EXPECT_EQ(app.m_nRebuildEvidence.load(), RebuildEvidence::kThreeFolders);
  const std::vector<test::FoundFile> files = rig.Files();
  const test::FoundFile* frag = Find(files, "DIR 10/FRAG.BIN");
  ASSERT_NE(frag, nullptr);
  EXPECT_EQ(Recover(app, frag->item), old.frag);
  ASSERT_TRUE(app.m_bootSectors[kMountedSlot] && app.m_pAllocationMap);
  const ByteSpan boot(*app.m_bootSectors[kMountedSlot]);
  EXPECT_EQ(Le8(boot, 0x10), 1);
  EXPECT_EQ(Le16(boot, 0x0E), 32);
  EXPECT_EQ(Le32(boot, 0x24), 79u);
  const std::vector<std::uint32_t>& fat = app.m_pAllocationMap->fatEntries;
  EXPECT_EQ(fat[31 * 128 + 5], 0x0FFFFFFFu);
  // The MFT's bytes are not taken for FAT entries: what lies under them is free.
  for (std::uint64_t i = 32 * 128; i < 79 * 128; ++i) ASSERT_EQ(fat[i], 0u) << i;
  EXPECT_EQ(fat[40], 41u);
}

TEST(Fat32Rebuild, UnreadableSectorsArePassedOver) {
  OldVolume old(2, true);  // a fourth folder, D at 25
  Bytes image = old.FormattedAsNtfs(4);
  const std::uint64_t dataStart = 190;
  // A's head, and the second copy's sector that holds the entries of clusters 8960..9087.
  const std::uint64_t headA = (dataStart + (10 - 2) * 4) * kSector;
  const std::uint64_t fatBSector = (32 + 79 + 70) * kSector;
  test::UnformatRig rig =
      test::UnformatRig::FromBytes(std::move(image), 512, fs_kind::kNtfs,
                                   {{headA, headA + kSector}, {fatBSector, fatBSector + kSector}});
  ASSERT_TRUE(rig.Run(AsFat32()));
  CKorvaneApp& app = rig.App();
  EXPECT_EQ(app.m_nDataStart, dataStart);  // from B, D and C
  EXPECT_EQ(app.m_nSectorsPerCluster, 4u);
  // The first copy stands in for the unreadable sector of the second.
  EXPECT_EQ(app.m_pAllocationMap->fatEntries[9000], 9001u);
}

// Wipes the "." and ".." entries of the old folders at these clusters.
void WipeHeads(OldVolume& old, std::initializer_list<std::uint32_t> clusters) {
  for (const std::uint32_t cluster : clusters) old.builder.Write(cluster, Bytes(64, 0));
}

TEST(Fat32Rebuild, FailuresLeaveNoMapAndTheVolumeCurrent) {
  struct Case {
    const char* what;
    std::function<Bytes(OldVolume&)> make;
    std::vector<platform::ByteRange> failing;
    const char* reason;
  };
  const Case cases[] = {
      {"two heads that do not agree, no root that names them",
       [](OldVolume& old) {
         // B's head says cluster 21: 40 sectors for 11 clusters.
         old.builder.Write(20, FatDotEntries(21, 0));
         WipeHeads(old, {30});
         old.builder.Fill(2, 0);
         return old.FormattedAsNtfs(4);
       },
       {},
       "The old FAT32 volume's layout cannot be worked out: the old folders found do not agree on a cluster size, "
       "and neither the present boot sector nor an old root folder places any of them."},
      {"one head, no root that names it",
       [](OldVolume& old) {
         WipeHeads(old, {20, 30});
         old.builder.Fill(2, 0);
         return old.FormattedAsNtfs(4);
       },
       {},
       "The old FAT32 volume's layout cannot be worked out: only one old folder was found, and neither the present "
       "boot sector nor an old root folder places it."},
      {"nothing of the search window can be read",
       [](OldVolume& old) { return old.FormattedAsNtfs(4); },
       {{32 * kSector, 40000 * kSector}},
       "No trace of the old FAT32 volume was found: no old folders and no FAT32 boot sector."},
  };
  for (const Case& c : cases) {
    OldVolume old;
    test::UnformatRig rig = test::UnformatRig::FromBytes(c.make(old), 512, fs_kind::kNtfs, c.failing);
    ASSERT_GE(rig.Slot(), 0) << c.what;
    EXPECT_FALSE(rig.Run(AsFat32())) << c.what;
    CKorvaneApp& app = rig.App();
    EXPECT_EQ(app.FailureReason(), c.reason) << c.what;
    EXPECT_EQ(app.m_nRebuildEvidence.load(), RebuildEvidence::kNone) << c.what;
    EXPECT_EQ(app.m_nCurrentVolume, rig.Slot() + 1) << c.what;
    EXPECT_EQ(app.m_pAllocationMap, nullptr) << c.what;
    EXPECT_EQ(app.m_nMapBytes, 0u) << c.what;
    EXPECT_FALSE(app.m_partitions[kMountedSlot]) << c.what;
    EXPECT_TRUE(rig.Files().empty()) << c.what;
  }
  // Every sector that could not be read is counted once: sectors 250 to 259 by the search, then the
  // clusters 17 to 19 that hold them (sectors 250 to 261) by the scan.
  OldVolume old;
  test::UnformatRig rig =
      test::UnformatRig::FromBytes(old.FormattedAsNtfs(4), 512, fs_kind::kNtfs, {{250 * kSector, 260 * kSector}});
  ASSERT_TRUE(rig.Run(AsFat32()));
  EXPECT_EQ(rig.App().m_nUnreadableSectors.load(), 12u);
}

TEST(Fat32Rebuild, StoppedOrClosedOrNotFat32) {
  OldVolume old;
  test::UnformatRig rig = test::UnformatRig::FromBytes(old.FormattedAsNtfs(4));
  CKorvaneApp& app = rig.App();
  const int slot = rig.Slot();
  app.m_nCurrentVolume = static_cast<std::uint8_t>(slot + 1);
  app.m_nScanMode = scan_mode::kUnformat;

  // Stopped while searching: no geometry, no map.
  app.m_nWorkerState = worker_state::kStopped;
  app.m_nUnformatKind = fs_kind::kFat32;
  EXPECT_EQ(app.RebuildGeometry(nullptr, slot), -1);
  EXPECT_EQ(app.m_pAllocationMap, nullptr);
  EXPECT_EQ(app.m_nCurrentVolume, slot + 1);

  app.m_nWorkerState = worker_state::kRunning;
  for (const FsKind kind : {fs_kind::kFat16, fs_kind::kFat16Small, fs_kind::kFat16Lba, fs_kind::kRaw, FsKind{0}}) {
    app.m_nUnformatKind = kind;
    EXPECT_EQ(app.RebuildGeometry(nullptr, slot), -1) << int(kind);
  }
  EXPECT_EQ(app.RebuildGeometry(nullptr, -1), -1);
  EXPECT_EQ(app.RebuildGeometry(nullptr, kSlotCount), -1);

  // A closed device: FAT32 and exFAT refuse before reading anything.
  const DeviceRecord open = app.m_devices[slot];
  app.m_devices[slot].handle = platform::kInvalidHandle;
  for (const FsKind kind : {fs_kind::kFat32, fs_kind::kFat32Lba, fs_kind::kExfat}) {
    app.m_nUnformatKind = kind;
    EXPECT_EQ(app.RebuildGeometry(nullptr, slot), -1) << int(kind);
  }
  app.m_devices[slot] = open;

  // Both FAT32 kinds rebuild.
  for (const FsKind kind : {fs_kind::kFat32, fs_kind::kFat32Lba}) {
    app.m_nCurrentVolume = static_cast<std::uint8_t>(slot + 1);
    app.m_nUnformatKind = kind;
    EXPECT_EQ(app.RebuildGeometry(nullptr, slot), 0) << int(kind);
    EXPECT_EQ(app.m_nCurrentVolume, kMountedSlot + 1);
  }
}

// The present file system is FAT32 again, by default with the old layout: its FATs lie where the
// old ones did.
Bytes FormattedAsFat32Again(OldVolume& old, std::uint8_t sectorsPerCluster, std::uint32_t fatSectors = 79) {
  Bytes image = old.builder.Image();
  test::FatParams p;
  p.sectorsPerCluster = sectorsPerCluster;
  p.totalSectors32 = 40000;
  p.sectorsPerFat = fatSectors;
  const Bytes boot = test::MakeFat32BootSector(p);
  std::copy(boot.begin(), boot.end(), image.begin());
  // The new tables: entries 0 to 2 only, in both copies.
  for (std::uint64_t copy = 0; copy < 2; ++copy) {
    const std::uint64_t at = (32 + copy * fatSectors) * kSector;
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), fatSectors * kSector, 0);
    StoreLe32(image, at, 0x0FFFFFF8);
    StoreLe32(image, at + 4, 0x0FFFFFFF);
    StoreLe32(image, at + 8, copy == 0 ? 0x0FFFFFFF : 0x0FFFFFF8);  // tells the copies apart
  }
  return image;
}

TEST(Fat32Rebuild, Fat32AgainWithTheSameClusterSizeTakesBothCopiesWhole) {
  OldVolume old;
  test::UnformatRig rig = test::UnformatRig::FromBytes(FormattedAsFat32Again(old, 4));
  ASSERT_TRUE(IsFat32Kind(rig.App().m_partitions[rig.Slot()]->type));
  FormatOptions same;  // "Same As Now"
  ASSERT_TRUE(rig.Run(same));
  // The map holds the second copy.
  EXPECT_EQ(rig.App().m_pAllocationMap->fatEntries[2], 0x0FFFFFF8u);
  EXPECT_EQ(rig.App().m_pAllocationMap->fatEntries[40], 0u);
}

TEST(Fat32Rebuild, Fat32AgainWithOtherClustersLeavesOutItsFirstFat) {
  OldVolume old;
  test::UnformatRig rig = test::UnformatRig::FromBytes(FormattedAsFat32Again(old, 8));
  ASSERT_TRUE(rig.Run(AsFat32()));
  // Same FAT layout, other cluster size: the present first FAT is left out, the second copy read.
  EXPECT_EQ(rig.App().m_nSectorsPerCluster, 4u);
  EXPECT_EQ(rig.App().m_pAllocationMap->fatEntries[2], 0x0FFFFFF8u);
}

TEST(Fat32Rebuild, ExfatNowReadsTheSecondCopyOnlyAfterItsRoot) {
  struct Case {
    const char* what;
    std::uint32_t heapOffset;  // the present exFAT's heap (root at cluster 4, 8-sector clusters)
    bool secondCopyRead;
  };
  // The present root's first cluster ends at heap + 24: before the second copy (111) or after it.
  const Case cases[] = {
      {"root before the second copy", 64, true},
      {"root after the second copy", 256, false},
  };
  for (const Case& c : cases) {
    OldVolume old;
    Bytes image = old.builder.Image();
    test::ExfatParams p;
    p.volumeLength = 40000;
    p.fatOffset = 24;
    p.fatLength = 8;
    p.heapOffset = c.heapOffset;
    p.clusterCount = 4000;
    p.rootCluster = 4;
    const Bytes boot = test::MakeExfatBootSector(p);
    std::copy(boot.begin(), boot.end(), image.begin());
    test::UnformatRig rig = test::UnformatRig::FromBytes(std::move(image));
    ASSERT_EQ(rig.App().m_partitions[rig.Slot()]->type, fs_kind::kExfat) << c.what;
    ASSERT_TRUE(rig.Run(AsFat32())) << c.what;
    const std::vector<std::uint32_t>& fat = rig.App().m_pAllocationMap->fatEntries;
    // Nothing of the first copy is read.
    EXPECT_EQ(fat[40], c.secondCopyRead ? 41u : 0u) << c.what;
    EXPECT_EQ(fat[0], 0x0FFFFFF8u) << c.what;
    // Entry 1 is the second copy's when that was read from its start, else the seed.
    EXPECT_EQ(fat[1], c.secondCopyRead ? 0x0FFFFFFFu : 0xFFFFFFFFu) << c.what;
  }
}

TEST(Fat32Rebuild, NoFatCopyFoundLeavesAnEmptyTable) {
  OldVolume old;
  Bytes image = old.FormattedAsNtfs(4);
  // Both copies' first sectors overwritten: no table is read at an estimated place.
  std::fill_n(image.begin() + 32 * 512, 512, 0x11);
  std::fill_n(image.begin() + 111 * 512, 512, 0x11);
  test::UnformatRig rig = test::UnformatRig::FromBytes(std::move(image));
  ASSERT_TRUE(rig.Run(AsFat32()));
  const std::vector<std::uint32_t>& fat = rig.App().m_pAllocationMap->fatEntries;
  EXPECT_TRUE(std::all_of(fat.begin() + 2, fat.end(), [](std::uint32_t e) { return e == 0; }));
  // The folders are still found; contiguous data still reads.
  const std::vector<test::FoundFile> files = rig.Files();
  EXPECT_NE(Find(files, "A/C/C.BIN"), nullptr);
}

TEST(Fat32Rebuild, UsesTheStrongestEvidenceThereIs) {
  struct Case {
    const char* what;
    std::function<Bytes(OldVolume&)> make;
    RebuildEvidence evidence;
    std::vector<std::string> recovered;  // files whose bytes must come back whole
    std::vector<std::string> unproven;   // files listed, but not read through a guessed layout
  };
  const Case cases[] = {
      {"three folders", [](OldVolume& old) { return old.FormattedAsNtfs(4); }, RebuildEvidence::kThreeFolders,
       {"A/FRAG.BIN", "B/FAR.BIN"}, {}},
      {"two folders",
       [](OldVolume& old) {
         WipeHeads(old, {30});
         return old.FormattedAsNtfs(4);
       },
       RebuildEvidence::kTwoFolders, {"A/FRAG.BIN", "B/FAR.BIN"}, {}},
      {"one folder and the old root that names it",
       [](OldVolume& old) {
         WipeHeads(old, {20, 30});
         return old.FormattedAsNtfs(4);
       },
       RebuildEvidence::kFolderAndRoot, {"A/FRAG.BIN", "TOP.BIN"}, {}},
      {"one folder that the present FAT32 boot sector places",
       [](OldVolume& old) {
         WipeHeads(old, {10, 30});
         old.builder.Fill(2, 0);  // no root to name it
         return FormattedAsFat32Again(old, 4);
       },
       RebuildEvidence::kFolderAndBootSector, {"DIR 20/FAR.BIN"}, {}},
      // Nothing confirms the present geometry (no folder, no file whose content tells its type):
      // the old root's file is listed but not read through the guess.
      {"no folder, the present FAT32 boot sector only",
       [](OldVolume& old) {
         WipeHeads(old, {10, 20, 30});
         return FormattedAsFat32Again(old, 4);
       },
       RebuildEvidence::kPresentBootSector, {}, {"TOP.BIN"}},
  };
  for (const Case& c : cases) {
    OldVolume old;
    test::UnformatRig rig = test::UnformatRig::FromBytes(c.make(old));
    ASSERT_TRUE(rig.Run(AsFat32())) << c.what << ": " << rig.App().FailureReason();
    CKorvaneApp& app = rig.App();
    EXPECT_EQ(app.m_nRebuildEvidence.load(), c.evidence) << c.what;
    EXPECT_EQ(app.FailureReason(), "") << c.what;
    EXPECT_EQ(app.m_nDataStart, 190u) << c.what;
    EXPECT_EQ(app.m_nSectorsPerCluster, 4u) << c.what;
    const std::vector<test::FoundFile> files = rig.Files();
    for (const std::string& path : c.recovered) {
      const test::FoundFile* found = Find(files, path);
      ASSERT_NE(found, nullptr) << c.what << ": " << path;
      const Bytes expected = path.find("FRAG") != std::string::npos  ? old.frag
                             : path.find("FAR") != std::string::npos ? old.far
                                                                     : Pattern(1500, 3);
      EXPECT_EQ(Recover(app, found->item), expected) << c.what << ": " << path;
    }
    for (const std::string& path : c.unproven) {
      const test::FoundFile* found = Find(files, path);
      ASSERT_NE(found, nullptr) << c.what << ": " << path;
      VectorSink sink;
      EXPECT_EQ(app.WriteFat32FileUnformatted(sink, nullptr, found->item).error, FileDataError::kUnprovenLayout)
          << c.what << ": " << path;
      EXPECT_TRUE(sink.Bytes().empty()) << c.what << ": " << path;
    }
  }
}

TEST(Fat32Rebuild, ThePresentBootSectorIsNoGuessWhenTheOldVolumeSaysOtherwise) {
  // The present FAT32 puts cluster 2 at sector 152 (two FATs of 60 sectors); the old one had it at 190.
  struct Case {
    const char* what;
    std::initializer_list<std::uint32_t> wiped;
    bool wipeRoot;
    const char* reason;
  };
  const Case cases[] = {
      {"an old labelled root elsewhere", {10, 20, 30}, false,
       "The old FAT32 volume's layout cannot be worked out: no old folders were found, and its old root folder does "
       "not lie where the present boot sector puts the root."},
      {"an old folder it does not place", {20, 30}, true,
       "The old FAT32 volume's layout cannot be worked out: only one old folder was found, and neither the present "
       "boot sector nor an old root folder places it."},
  };
  for (const Case& c : cases) {
    OldVolume old;
    WipeHeads(old, c.wiped);
    if (c.wipeRoot) old.builder.Fill(2, 0);
    test::UnformatRig rig = test::UnformatRig::FromBytes(FormattedAsFat32Again(old, 4, 60));
    EXPECT_FALSE(rig.Run(AsFat32())) << c.what;
    EXPECT_EQ(rig.App().FailureReason(), c.reason) << c.what;
    EXPECT_EQ(rig.App().m_pAllocationMap, nullptr) << c.what;
  }
}

}  // namespace
}  // namespace korvane
