// The exFAT geometry rebuild: what the directory scan learns, the cluster size the folder sizes
// allow, the cluster-heap search and its bounds, the boot-sector image of the rebuilt volume, and the
// three outcomes on hand-made volumes (backup boot sector adopted, present boot sector adopted,
// geometry rebuilt from the old folders or, failing any folder, from files of known content).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/byte_reader.h"
#include "engine/exfat/exfat_rebuild.h"
#include "tests/common/exfat_builder.h"
#include "tests/engine/volumes/unformat_test_support.h"

namespace korvane {
namespace {

using test::Bytes;
using test::ExfatFileDesc;
using test::ExfatFileSet;
using test::ExfatVolumeBuilder;
using test::ExfatVolumeParams;
using test::Join;

Bytes SectorOf(const Bytes& entries, std::size_t size = 512) {
  Bytes sector = entries;
  sector.resize(size, 0);
  return sector;
}

ExfatFileDesc Folder(const std::u16string& name, std::uint32_t cluster, std::uint64_t size, bool deleted = false) {
  ExfatFileDesc d;
  d.name = name;
  d.folder = true;
  d.firstCluster = cluster;
  d.dataLength = size;
  d.deleted = deleted;
  return d;
}

ExfatFileDesc File(const std::u16string& name, std::uint32_t cluster, std::uint64_t size) {
  ExfatFileDesc d;
  d.name = name;
  d.firstCluster = cluster;
  d.dataLength = size;
  return d;
}

// ---- Pure parts -----------------------------------------------------------------------------------

TEST(ExfatClusterSize, LargestPowerOfTwoDividingEveryFolder) {
  struct Case {
    std::vector<std::uint64_t> sizes;
    std::uint64_t bound;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {{64, 128, 192}, 64, 64},
      {{96, 64}, 64, 32},
      {{96, 192}, 96, 32},  // never a size that is not a power of two
      {{8}, 8, 8},
      {{24}, 0x2000000, 8},
      {{64, 128}, 16, 16},  // no larger than the bound
      {{}, 64, 0},
      {{64}, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ExfatClusterSizeFromFolders(c.sizes, c.bound), c.expected);
}

TEST(ExfatScanRange, BeginsPastTheBootRegionAndEndsAt32GiB) {
  SectorRange r = ExfatScanRange(0, 16384, 512);
  EXPECT_EQ(r.first, 32u);
  EXPECT_EQ(r.end, 16383u);  // the volume's last sector is left out
  r = ExfatScanRange(1000, std::uint64_t{1} << 30, 512);
  EXPECT_EQ(r.first, 1000u + 32 + 128);
  EXPECT_EQ(r.end, 1000u + 0x4000000);
  r = ExfatScanRange(0, std::uint64_t{1} << 26, 4096);
  EXPECT_EQ(r.end, 8388608u);
  EXPECT_TRUE(ExfatScanRange(0, 0, 512).Empty());
  EXPECT_TRUE(ExfatScanRange(UINT64_MAX - 5, 100, 512).Empty());
}

TEST(ExfatBootImage, MadeFromZeroWithBothShifts) {
  ExfatRebuiltGeometry g;
  g.volumeStart = 2048;
  g.volumeSectors = 32768;
  g.bytesPerSector = 4096;
  g.clusterShift = 0;
  g.heap = 2048 + 256;
  g.fatStart = 2048 + 128;
  g.fatLength = 8;
  g.clusterCount = 32000;
  g.bitmapClusters = 1;
  g.upcaseClusters = 2;
  std::optional<BootSectorCache> image = BuildExfatBootImage(g);
  ASSERT_TRUE(image);
  const ByteSpan b(*image);
  EXPECT_TRUE(BytesEqual(b, 0, "\xEB\x76\x90" "EXFAT   "));
  EXPECT_EQ(Le64(b, 0x40), 2048u);
  EXPECT_EQ(Le64(b, 0x48), 32768u);
  EXPECT_EQ(Le32(b, 0x50), 128u);
  EXPECT_EQ(Le32(b, 0x54), 8u);
  EXPECT_EQ(Le32(b, 0x58), 256u);
  EXPECT_EQ(Le32(b, 0x5C), 32000u);
  EXPECT_EQ(Le32(b, 0x60), 5u);
  EXPECT_EQ(Le8(b, 0x6C), 12);
  EXPECT_EQ(Le8(b, 0x6D), 0);
  EXPECT_EQ(Le16(b, 510), 0xAA55);
  // Nothing else is set.
  EXPECT_TRUE(std::all_of(image->begin() + 11, image->begin() + 0x40, [](std::uint8_t v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(image->begin() + 0x6F, image->begin() + 510, [](std::uint8_t v) { return v == 0; }));

  for (const auto& [bps, shift] : {std::pair{512u, 9}, std::pair{1024u, 10}, std::pair{2048u, 11}}) {
    g.bytesPerSector = bps;
    image = BuildExfatBootImage(g);
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)[0x6C], shift);
  }
  // A sector size exFAT cannot state, a cluster above 32 MiB, fields past 32 bits: refused.
  g.bytesPerSector = 8192;
  EXPECT_FALSE(BuildExfatBootImage(g));
  g.bytesPerSector = 520;
  EXPECT_FALSE(BuildExfatBootImage(g));
  g.bytesPerSector = 4096;
  g.clusterShift = 14;
  EXPECT_FALSE(BuildExfatBootImage(g));
  g.clusterShift = 0;
  g.clusterCount = std::uint64_t{1} << 32;
  EXPECT_FALSE(BuildExfatBootImage(g));
}

TEST(ExfatTableStart, MediaByteThenSevenOnes) {
  Bytes fat(512, 0);
  const std::uint8_t start[] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::copy(std::begin(start), std::end(start), fat.begin());
  EXPECT_TRUE(IsExfatTableStart(fat, 0xF8));
  EXPECT_FALSE(IsExfatTableStart(fat, 0xF0));
  fat[3] = 0x0F;  // a FAT32 table
  EXPECT_FALSE(IsExfatTableStart(fat, 0xF8));
  EXPECT_FALSE(IsExfatTableStart(Bytes(4, 0xFF), 0xFF));
}

TEST(ExfatDirectoryEvidence, FoldersFilesAndTheFirstDirectorySector) {
  ExfatDirectoryEvidence evidence(ExfatMaxClusterSectors(512), 512, SectorRange{100, 101});
  const Bytes dir = SectorOf(Join({ExfatFileSet(Folder(u"Live", 30, 4096)), ExfatFileSet(Folder(u"Gone", 40, 8192, true)),
                                   ExfatFileSet(File(u"photo.jpg", 9, 15000)), ExfatFileSet(File(u"notes.txt", 7, 10))}));
  evidence.Add(99, Bytes(512, 0));  // not a directory
  evidence.Add(100, dir);           // the present file system's own root: not the first directory
  evidence.Add(101, Bytes(512, 0));
  evidence.Add(102, dir);
  const ExfatScanEvidence& e = evidence.Evidence();
  ASSERT_TRUE(e.firstDirectorySector);
  EXPECT_EQ(*e.firstDirectorySector, 102u);
  EXPECT_EQ(e.smallestCluster, 7u);
  EXPECT_EQ(e.clusterBound, 8u);
  EXPECT_EQ(e.folderSizes, (std::vector<std::uint64_t>{8, 16, 8, 16}));
  EXPECT_EQ(e.candidates, (std::vector<std::uint64_t>{30, 30}));
  EXPECT_EQ(e.deletedFolders, (std::vector<std::uint64_t>{40, 40}));
  EXPECT_EQ(e.hits, 2u);
  // Only the file whose content can tell its type.
  ASSERT_EQ(e.files.size(), 2u);
  EXPECT_EQ(e.files[0].name, "photo.jpg");
  EXPECT_EQ(e.files[0].cluster, 9u);
}

TEST(ExfatDirectoryEvidence, ASectorContinuingTheSetBeforeIt) {
  ExfatDirectoryEvidence evidence(ExfatMaxClusterSectors(512), 512, {});
  // Fifteen entries of padding-free sets and a file entry last; its stream opens the next sector.
  Bytes first;
  for (int i = 0; i < 5; ++i) first = Join({first, ExfatFileSet(File(u"f.txt", 10 + i, 100))});
  const Bytes split = ExfatFileSet(Folder(u"Split", 60, 4096));
  first = Join({first, Bytes(split.begin(), split.begin() + 32)});
  ASSERT_EQ(first.size(), 512u);
  evidence.Add(200, first);
  evidence.Add(201, SectorOf(Bytes(split.begin() + 32, split.end())));
  const ExfatScanEvidence& e = evidence.Evidence();
  EXPECT_EQ(e.firstDirectorySector, 200u);  // the continuation is valid but not a first sector
  EXPECT_EQ(e.smallestCluster, 10u);
}

TEST(ExfatDirectoryEvidence, OnlyDeletedFoldersServeAsCandidates) {
  const Bytes dir = SectorOf(Join({ExfatFileSet(Folder(u"Gone", 40, 4096, true)), ExfatFileSet(File(u"a.txt", 12, 10))}));
  {
    ExfatDirectoryEvidence evidence(ExfatMaxClusterSectors(512), 512, {});
    evidence.Add(50, dir);
    EXPECT_FALSE(evidence.StopEarly(kExfatEarlyStopSectors - 1));
    EXPECT_TRUE(evidence.StopEarly(kExfatEarlyStopSectors));
    EXPECT_EQ(evidence.Evidence().candidates, (std::vector<std::uint64_t>{40}));
    EXPECT_EQ(evidence.Evidence().hits, 1u);
  }
  {
    // A volume too small to reach the early stop: the end of the range does the same.
    ExfatDirectoryEvidence evidence(ExfatMaxClusterSectors(512), 512, {});
    evidence.Add(50, dir);
    evidence.Finish();
    EXPECT_EQ(evidence.Evidence().candidates, (std::vector<std::uint64_t>{40}));
  }
}

TEST(ExfatDirectoryEvidence, TwentyLiveFoldersFillIt) {
  ExfatDirectoryEvidence evidence(ExfatMaxClusterSectors(512), 512, {});
  Bytes dir;
  for (int i = 0; i < 5; ++i) dir = Join({dir, ExfatFileSet(Folder(u"d", 100 + i, 4096))});
  for (int s = 0; s < 4; ++s) {
    EXPECT_FALSE(evidence.Full());
    evidence.Add(10 + s, SectorOf(dir));
  }
  EXPECT_TRUE(evidence.Full());
  EXPECT_EQ(evidence.Evidence().hits, 20u);
  EXPECT_EQ(evidence.Evidence().candidates.size(), kExfatRebuildMaxRecorded);
  EXPECT_EQ(evidence.Evidence().candidates.back(), 104u);  // the tenth slot takes the latest
}

// A fake disk for the heap search: sectors that open a directory at the given places.
struct FakeDisk {
  std::vector<std::uint64_t> directorySectors;
  std::uint64_t reads = 0;
  std::uint64_t lowest = UINT64_MAX;

  RebuildSectorSource Source() {
    return [this](std::uint64_t sector, std::uint32_t count, std::vector<std::uint8_t>& out) {
      ++reads;
      lowest = std::min(lowest, sector);
      out.assign(512 * count, 0);
      if (std::find(directorySectors.begin(), directorySectors.end(), sector) != directorySectors.end()) {
        const Bytes set = ExfatFileSet(File(u"x.txt", 50, 10));
        std::copy(set.begin(), set.end(), out.begin());
      }
      return true;
    };
  }
};

ExfatHeapSearch BasicSearch() {
  // Heap at 4096, 8-sector clusters; the first directory sector is cluster 10.
  ExfatHeapSearch s;
  s.volumeStart = 0;
  s.volumeSectors = 32768;
  s.bytesPerSector = 512;
  s.firstDirectorySector = 4096 + 8 * 8;
  s.smallestCluster = 12;
  s.clusterBound = 8;
  s.candidates = {12, 14};
  return s;
}

TEST(ExfatHeapSearch, FindsTheHeapThatPutsTheFoldersOnDirectories) {
  FakeDisk disk{{4096 + 10 * 8, 4096 + 12 * 8}};
  const std::optional<ExfatHeapChoice> choice = SearchExfatHeap(BasicSearch(), disk.Source(), [] { return true; }, 1000);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->clusterShift, 3u);
  EXPECT_EQ(choice->directoryCluster, 10u);
  EXPECT_EQ(choice->score, 2u);
  EXPECT_FALSE(choice->ambiguous);
}

TEST(ExfatHeapSearch, FoldersOfTwoClustersLeaveTheHeapUnproven) {
  // Folders 12 and 14 take two clusters each: a heap one cluster further on puts them on their
  // second clusters, which open directories too. The search meets that one first and says the
  // folders do not settle it.
  FakeDisk disk{{4096 + 8 * 8, 4096 + 10 * 8, 4096 + 11 * 8, 4096 + 12 * 8, 4096 + 13 * 8}};
  const std::optional<ExfatHeapChoice> choice = SearchExfatHeap(BasicSearch(), disk.Source(), [] { return true; }, 1000);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->score, 2u);
  EXPECT_EQ(choice->directoryCluster, 9u);
  EXPECT_TRUE(choice->ambiguous);
}

TEST(ExfatHeapSearch, LooksAboveTheSmallestClusterWhenNothingBelowFits) {
  // The first directory left is cluster 100, but a file entry names cluster 50.
  ExfatHeapSearch s = BasicSearch();
  s.firstDirectorySector = 4096 + 98 * 8;
  s.smallestCluster = 50;
  s.candidates = {102, 104};
  FakeDisk disk{{4096 + 100 * 8, 4096 + 102 * 8}};
  std::optional<ExfatHeapChoice> choice = SearchExfatHeap(s, disk.Source(), [] { return true; }, 10000);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->clusterShift, 3u);
  EXPECT_EQ(choice->directoryCluster, 100u);
  EXPECT_EQ(choice->score, 2u);
  // Above the smallest cluster one candidate of two is not enough: what was found below stands.
  FakeDisk half{{4096 + 100 * 8}};
  choice = SearchExfatHeap(s, half.Source(), [] { return true; }, 10000);
  ASSERT_TRUE(choice);
  EXPECT_LT(choice->directoryCluster, 50u);
}

TEST(ExfatHeapSearch, BoundsAndFailures) {
  {
    // A candidate list that begins below cluster 2 scores nothing.
    FakeDisk disk{{4096 + 10 * 8}};
    ExfatHeapSearch s = BasicSearch();
    s.candidates = {1, 12};
    const std::optional<ExfatHeapChoice> choice = SearchExfatHeap(s, disk.Source(), [] { return true; }, 1000);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->score, 0u);
  }
  {
    // The heap would fall before the volume long before c reaches the smallest cluster: the search
    // ends without wrapping around and never reads before the volume.
    FakeDisk disk{};
    ExfatHeapSearch s = BasicSearch();
    s.volumeStart = 1000;
    s.firstDirectorySector = 1000 + 200;
    s.smallestCluster = 0xFFFFFFFF;
    s.clusterBound = ExfatMaxClusterSectors(512);
    const std::optional<ExfatHeapChoice> choice = SearchExfatHeap(s, disk.Source(), [] { return true; }, 1u << 30);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->score, 0u);
    EXPECT_GE(disk.lowest, 1000u);
  }
  {
    // Stop: nothing.
    FakeDisk disk{};
    EXPECT_FALSE(SearchExfatHeap(BasicSearch(), disk.Source(), [] { return false; }, 1000));
  }
  {
    // The read cap ends the search with the best so far.
    FakeDisk disk{};
    ExfatHeapSearch s = BasicSearch();
    s.smallestCluster = 100000;
    s.clusterBound = 1;
    const std::optional<ExfatHeapChoice> choice = SearchExfatHeap(s, disk.Source(), [] { return true; }, 7);
    ASSERT_TRUE(choice);
    EXPECT_EQ(disk.reads, 7u);
  }
}

// ---- The rebuild on hand-made volumes -----------------------------------------------------------

constexpr std::uint64_t kSector = 512;

FormatOptions AsExfat() {
  FormatOptions options;
  options.fsKind = fs_kind::kExfat;
  return options;
}

Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
  return b;
}

// An old exFAT volume: 2000 clusters of 8 sectors, FAT at 24 (16 sectors), heap at 40, bitmap 2,
// up-case 3 and 4, root 5.
//   root (5): Docs (10), Pics (20), top.bin (30)
//   Docs (10): report.bin (40, 5000 bytes, contiguous), Sub (12)
//   Sub (12): deep.bin (44, 3000 bytes)
//   Pics (20): one.bin (50, chained 50 -> 52, 6000 bytes; the scan lists what it finds in a lost
//              folder as deleted, so its copy takes the free clusters after 50, not this chain)
struct OldExfat {
  ExfatVolumeBuilder builder{Params()};
  Bytes report = Pattern(5000, 1);
  Bytes deep = Pattern(3000, 2);
  Bytes one = Pattern(6000, 3);

  static ExfatVolumeParams Params() {
    ExfatVolumeParams p;
    p.sectorsPerClusterShift = 3;
    p.clusterCount = 2000;
    p.fatOffset = 24;
    p.rootCluster = 5;
    return p;
  }

  OldExfat() {
    ExfatVolumeBuilder& b = builder;
    b.Chain({3, 4});
    b.WriteRoot(Join({b.RootHeader(), ExfatFileSet(Folder(u"Docs", 10, 4096)), ExfatFileSet(Folder(u"Pics", 20, 4096)),
                      ExfatFileSet(File(u"top.bin", 30, 100))}));
    b.WriteClusters(10, Join({ExfatFileSet(File(u"report.bin", 40, 5000)), ExfatFileSet(Folder(u"Sub", 12, 4096))}));
    b.WriteClusters(12, ExfatFileSet(File(u"deep.bin", 44, 3000)));
    ExfatFileDesc chained = File(u"one.bin", 50, 6000);
    chained.contiguous = false;
    b.WriteClusters(20, ExfatFileSet(chained));
    b.Chain({50, 52});
    b.WriteClusters(40, report);
    b.WriteClusters(44, deep);
    b.WriteClusters(50, Bytes(one.begin(), one.begin() + 4096));
    b.WriteClusters(52, Bytes(one.begin() + 4096, one.end()));
  }

  // Formatted as NTFS: the NTFS boot sector, the backup boot region gone, 64 sectors of MFT from
  // cluster 4 (sectors 32..95, over the FAT's end and the old root).
  Bytes FormattedAsNtfs() const {
    Bytes image = builder.Image();
    test::NtfsParams p;
    p.totalSectors = builder.VolumeSectors() - 1;
    const Bytes boot = test::MakeNtfsBootSector(p);
    std::copy(boot.begin(), boot.end(), image.begin());
    std::fill_n(image.begin() + 12 * kSector, 12 * kSector, 0);
    std::fill_n(image.begin() + 32 * kSector, 64 * kSector, 0x46);
    return image;
  }
};

Bytes RecoverExfat(CKorvaneApp& app, const FoundItem& item) {
  VectorSink sink;
  const FileDataResult result = app.WriteExfatFileUnformatted(sink, item);
  EXPECT_TRUE(result.Ok()) << item.name;
  return sink.Bytes();
}

const test::FoundFile* FindByName(const std::vector<test::FoundFile>& files, const std::string& name) {
  for (const test::FoundFile& f : files) {
    if (test::BaseName(f.path) == name) return &f;
  }
  return nullptr;
}

TEST(ExfatRebuild, RebuildsTheGeometryFromTheOldFolders) {
  OldExfat old;
  test::UnformatRig rig = test::UnformatRig::FromBytes(old.FormattedAsNtfs());
  ASSERT_EQ(rig.App().m_partitions[rig.Slot()]->type, fs_kind::kNtfs);
  // The mounted slot's image is made from zero, whatever an earlier use left in it.
  rig.App().m_bootSectors[kMountedSlot] = std::make_unique<BootSectorCache>();
  rig.App().m_bootSectors[kMountedSlot]->fill(0xEE);
  ASSERT_TRUE(rig.Run(AsExfat()));
  CKorvaneApp& app = rig.App();
  EXPECT_EQ(app.m_nCurrentVolume, kMountedSlot + 1);
  EXPECT_EQ(app.m_partitions[kMountedSlot]->type, fs_kind::kExfat);
  const ByteSpan boot(*app.m_bootSectors[kMountedSlot]);
  EXPECT_EQ(Le32(boot, 0x50), 24u);  // where the old FAT ends at the heap
  EXPECT_EQ(Le32(boot, 0x54), 16u);
  EXPECT_EQ(Le32(boot, 0x58), 40u);
  EXPECT_EQ(Le32(boot, 0x5C), 1999u);  // the NTFS volume is one sector short of the old one
  EXPECT_EQ(Le32(boot, 0x60), 5u);
  EXPECT_EQ(Le8(boot, 0x6C), 9);
  EXPECT_EQ(Le8(boot, 0x6D), 3);
  EXPECT_EQ(Le8(boot, 0x20), 0);
  EXPECT_EQ(Le8(boot, 0x70), 0);
  EXPECT_EQ(app.m_nDataStart, 40u);
  EXPECT_EQ(app.m_nSectorsPerCluster, 8u);
  EXPECT_EQ(app.m_nUnitCount.load(), 2001u);
  EXPECT_EQ(app.m_pAllocationMap->fatEntries[50], 52u);

  const std::vector<test::FoundFile> files = rig.Files();
  const test::FoundFile* report = FindByName(files, "report.bin");
  const test::FoundFile* deep = FindByName(files, "deep.bin");
  const test::FoundFile* one = FindByName(files, "one.bin");
  ASSERT_TRUE(report && deep && one);
  EXPECT_EQ(test::BaseName(deep->path.substr(0, deep->path.size() - 9)), "Sub");
  EXPECT_EQ(RecoverExfat(app, report->item), old.report);
  EXPECT_EQ(RecoverExfat(app, deep->item), old.deep);
}

TEST(ExfatRebuild, AdoptsTheBackupBootSectorOfAVolumeNoLongerExfat) {
  OldExfat old;
  Bytes image = old.builder.Image();
  const Bytes exfatBoot(image.begin(), image.begin() + 512);
  std::copy(exfatBoot.begin(), exfatBoot.end(), image.begin() + 12 * kSector);
  test::NtfsParams p;
  p.totalSectors = old.builder.VolumeSectors() - 1;
  p.mftCluster = 1000;
  const Bytes ntfs = test::MakeNtfsBootSector(p);
  std::copy(ntfs.begin(), ntfs.end(), image.begin());
  test::UnformatRig rig = test::UnformatRig::FromBytes(std::move(image));
  ASSERT_TRUE(rig.Run(AsExfat()));
  CKorvaneApp& app = rig.App();
  EXPECT_EQ(app.m_nCurrentVolume, kMountedSlot + 1);
  EXPECT_TRUE(std::equal(exfatBoot.begin(), exfatBoot.end(), app.m_bootSectors[kMountedSlot]->begin()));
  EXPECT_EQ(app.m_nDataStart, 40u);
  const std::vector<test::FoundFile> files = rig.Files();
  const test::FoundFile* deep = FindByName(files, "deep.bin");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->path, "Docs/Sub/deep.bin");
  EXPECT_EQ(RecoverExfat(app, deep->item), old.deep);
}

// The NTFS that took the volume put its MFT over deep.bin's cluster: the old table still names it,
// but its bytes are the MFT's, so it fails; report.bin beside it is read whole.
TEST(ExfatRebuild, AFileUnderTheNewFormatsMftFails) {
  OldExfat old;
  Bytes image = old.builder.Image();
  const Bytes exfatBoot(image.begin(), image.begin() + 512);
  std::copy(exfatBoot.begin(), exfatBoot.end(), image.begin() + 12 * kSector);
  test::NtfsParams p;
  p.totalSectors = old.builder.VolumeSectors() - 1;
  p.mftCluster = 47;  // sectors 376..439: deep.bin's cluster 44 lies at 40 + 42 x 8 = 376
  const Bytes ntfs = test::MakeNtfsBootSector(p);
  std::copy(ntfs.begin(), ntfs.end(), image.begin());
  std::fill_n(image.begin() + 376 * kSector, 64 * kSector, 0x46);
  test::UnformatRig rig = test::UnformatRig::FromBytes(std::move(image));
  ASSERT_TRUE(rig.Run(AsExfat()));
  CKorvaneApp& app = rig.App();
  EXPECT_EQ(app.m_nRebuildEvidence.load(), RebuildEvidence::kBackupBootSector);
  const std::vector<test::FoundFile> files = rig.Files();
  const test::FoundFile* report = FindByName(files, "report.bin");
  const test::FoundFile* deep = FindByName(files, "deep.bin");
  ASSERT_TRUE(report && deep);
  EXPECT_EQ(RecoverExfat(app, report->item), old.report);
  VectorSink sink;
  EXPECT_FALSE(app.WriteExfatFileUnformatted(sink, deep->item).Ok());
}

TEST(ExfatRebuild, AnExfatVolumeWithNothingAgainstItKeepsItsOwnBootSector) {
  OldExfat old;
  test::UnformatRig rig = test::UnformatRig::FromBytes(old.builder.Image());
  ASSERT_EQ(rig.App().m_partitions[rig.Slot()]->type, fs_kind::kExfat);
  FormatOptions same;
  ASSERT_TRUE(rig.Run(same));
  CKorvaneApp& app = rig.App();
  EXPECT_EQ(app.m_nCurrentVolume, rig.Slot() + 1);  // the volume itself, not the mounted slot
  EXPECT_FALSE(app.m_partitions[kMountedSlot]);
  EXPECT_EQ(app.m_nDataStart, 40u);
  EXPECT_EQ(app.m_nSectorsPerCluster, 8u);
  const std::vector<test::FoundFile> files = rig.Files();
  const test::FoundFile* one = FindByName(files, "one.bin");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(RecoverExfat(app, one->item), old.one);
}

TEST(ExfatRebuild, FormattedAgainWithSmallerClusters) {
  // Old: 8 KiB clusters (16 sectors), heap at 32, root at 4. Docs (10) holds Sub (12) holds deep.bin.
  ExfatVolumeParams params;
  params.sectorsPerClusterShift = 4;
  params.clusterCount = 1000;
  params.fatOffset = 24;
  params.rootCluster = 4;
  ExfatVolumeBuilder b(params);
  const Bytes deep = Pattern(20000, 9);
  b.WriteRoot(Join({b.RootHeader(), ExfatFileSet(Folder(u"Docs", 10, 8192))}));
  b.WriteClusters(10, ExfatFileSet(Folder(u"Sub", 12, 8192)));
  b.WriteClusters(12, ExfatFileSet(File(u"deep.bin", 30, deep.size())));
  b.WriteClusters(30, deep);
  Bytes image = b.Image();
  ASSERT_EQ(image.size(), 16032 * kSector);
  // New: exFAT with 4 KiB clusters; its format cleared everything up to past the old root.
  test::ExfatParams p;
  p.volumeLength = 16032;
  p.fatOffset = 24;
  p.fatLength = 16;
  p.heapOffset = 40;
  p.clusterCount = 1999;
  p.rootCluster = 4;
  p.sectorsPerClusterShift = 3;
  std::fill(image.begin(), image.begin() + 96 * kSector, 0);
  const Bytes boot = test::MakeExfatBootSector(p);
  std::copy(boot.begin(), boot.end(), image.begin());

  test::UnformatRig rig = test::UnformatRig::FromBytes(std::move(image));
  ASSERT_EQ(rig.App().m_partitions[rig.Slot()]->type, fs_kind::kExfat);
  FormatOptions same;
  ASSERT_TRUE(rig.Run(same));
  CKorvaneApp& app = rig.App();
  // The old folders are 16 sectors: the present 8-sector clusters do not describe them.
  EXPECT_EQ(app.m_nCurrentVolume, kMountedSlot + 1);
  EXPECT_EQ(app.m_nSectorsPerCluster, 16u);
  EXPECT_EQ(app.m_nDataStart, 32u);
  const std::vector<test::FoundFile> files = rig.Files();
  const test::FoundFile* found = FindByName(files, "deep.bin");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(RecoverExfat(app, found->item), deep);
}

Bytes SampleFile(const std::string& name) {
  const std::string text = test::ReadTextFile(test::FixtureSourceFile("carve_src/" + name));
  return Bytes(text.begin(), text.end());
}

TEST(ExfatRebuild, WithoutAnyFolderFilesOfKnownContentPlaceTheHeap) {
  const Bytes jpg = SampleFile("photo.jpg");
  const Bytes png = SampleFile("image.png");
  const Bytes bmp = SampleFile("picture.bmp");
  ASSERT_FALSE(jpg.empty() || png.empty() || bmp.empty());
  ExfatVolumeBuilder b(OldExfat::Params());
  // Only one folder cluster survives, and it lists files only.
  const std::uint32_t jpgCluster = 100;
  const std::uint32_t pngCluster = jpgCluster + static_cast<std::uint32_t>(jpg.size() / 4096) + 1;
  const std::uint32_t bmpCluster = pngCluster + static_cast<std::uint32_t>(png.size() / 4096) + 1;
  b.WriteClusters(99, Join({ExfatFileSet(File(u"photo.jpg", jpgCluster, jpg.size())),
                            ExfatFileSet(File(u"image.png", pngCluster, png.size())),
                            ExfatFileSet(File(u"picture.bmp", bmpCluster, bmp.size())),
                            ExfatFileSet(File(u"notes.txt", 150, 10))}));
  b.WriteClusters(jpgCluster, jpg);
  b.WriteClusters(pngCluster, png);
  b.WriteClusters(bmpCluster, bmp);
  Bytes image = b.Image();
  test::NtfsParams p;
  p.totalSectors = b.VolumeSectors() - 1;
  const Bytes boot = test::MakeNtfsBootSector(p);
  std::copy(boot.begin(), boot.end(), image.begin());
  std::fill_n(image.begin() + 12 * kSector, 12 * kSector, 0);

  test::UnformatRig rig = test::UnformatRig::FromBytes(std::move(image));
  ASSERT_TRUE(rig.Run(AsExfat()));
  CKorvaneApp& app = rig.App();
  EXPECT_EQ(app.m_nDataStart, 40u);
  EXPECT_EQ(app.m_nSectorsPerCluster, 8u);
  const std::vector<test::FoundFile> files = rig.Files();
  for (const auto& [name, bytes] : {std::pair{"photo.jpg", jpg}, std::pair{"image.png", png}, std::pair{"picture.bmp", bmp}}) {
    const test::FoundFile* f = FindByName(files, name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(RecoverExfat(app, f->item), bytes) << name;
  }
}

TEST(ExfatRebuild, FailsWithoutEvidence) {
  struct Case {
    const char* what;
    std::function<Bytes()> make;
  };
  const Case cases[] = {
      {"no exFAT backup and no old folder",
       [] {
         ExfatVolumeBuilder b(OldExfat::Params());
         b.WriteClusters(10, ExfatFileSet(File(u"notes.txt", 40, 10)));  // a file of unknown content only
         Bytes image = b.Image();
         test::NtfsParams p;
         p.totalSectors = b.VolumeSectors() - 1;
         const Bytes boot = test::MakeNtfsBootSector(p);
         std::copy(boot.begin(), boot.end(), image.begin());
         return image;
       }},
      {"folders whose clusters do not hold directories",
       [] {
         ExfatVolumeBuilder b(OldExfat::Params());
         b.WriteClusters(10, Join({ExfatFileSet(Folder(u"A", 12, 4096)), ExfatFileSet(Folder(u"B", 14, 4096))}));
         Bytes image = b.Image();
         test::NtfsParams p;
         p.totalSectors = b.VolumeSectors() - 1;
         const Bytes boot = test::MakeNtfsBootSector(p);
         std::copy(boot.begin(), boot.end(), image.begin());
         return image;
       }},
  };
  for (const Case& c : cases) {
    test::UnformatRig rig = test::UnformatRig::FromBytes(c.make());
    EXPECT_FALSE(rig.Run(AsExfat())) << c.what;
    EXPECT_EQ(rig.App().m_pAllocationMap, nullptr) << c.what;
    EXPECT_EQ(rig.App().m_nMapBytes, 0u) << c.what;
    EXPECT_FALSE(rig.App().m_partitions[kMountedSlot]) << c.what;
  }
}

TEST(ExfatRebuild, StoppedDuringTheScan) {
  OldExfat old;
  test::UnformatRig rig = test::UnformatRig::FromBytes(old.FormattedAsNtfs());
  CKorvaneApp& app = rig.App();
  app.m_nCurrentVolume = static_cast<std::uint8_t>(rig.Slot() + 1);
  app.m_nScanMode = scan_mode::kUnformat;
  app.m_nUnformatKind = fs_kind::kExfat;
  app.m_nWorkerState = worker_state::kStopped;
  EXPECT_EQ(app.RebuildGeometry(nullptr, rig.Slot()), -1);
  EXPECT_EQ(app.m_pAllocationMap, nullptr);
  EXPECT_EQ(app.m_nCurrentVolume, rig.Slot() + 1);
}

}  // namespace
}  // namespace korvane
