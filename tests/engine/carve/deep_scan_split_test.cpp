// Recover Partition: the deep scan of a lost region splits it at every volume it finds, in one loop:
// the region is cut at the volume, the volume's two roots are mounted through the mount's hook, and
// the rest after the volume's full extent is scanned in turn.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/engine/carve/deep_scan_test_support.h"

namespace korvane {
namespace {

using test::Bytes;
using test::CarvedAt;
using test::CarvedFiles;
using test::CarveSample;
using test::Place;

constexpr std::uint32_t kSector = 512;
constexpr std::uint64_t kDiskSectors = 60000;

Bytes Ntfs(std::uint64_t first, std::uint64_t total) {
  test::NtfsParams p;
  p.totalSectors = total;
  p.hiddenSectors = static_cast<std::uint32_t>(first);
  return test::MakeNtfsBootSector(p);
}

Bytes Fat32(std::uint64_t first, std::uint32_t total) {
  test::FatParams p;
  p.totalSectors32 = total;
  p.sectorsPerFat = 600;
  p.hiddenSectors = static_cast<std::uint32_t>(first);
  return test::MakeFat32BootSector(p);
}

// A whole disk mounted as Recover Partition mounts one: its record current, the mounted slot holding
// the disk as a lost region, a "RAW" root with the saved record and its "RAW FILES" folder.
struct LostRegion {
  test::MountedImage m;
  ItemId rawRoot = kNoItem;
  FoundItem rawFiles;
  struct Call {
    ItemId root;
    std::uint8_t kind;
    PartitionEntry volume;
  };
  std::vector<Call> calls;
};

void Prepare(LostRegion& region, Bytes image) {
  region.m = test::MountImage(std::move(image), kSector, scan_mode::kRecoverPartition);
  CKorvaneApp& app = *region.m.app;
  const DriveRow* disk = nullptr;
  for (const DriveRow& row : region.m.rows) {
    if (row.wholeDisk) disk = &row;
  }
  ASSERT_NE(disk, nullptr);
  app.m_nScanMode = scan_mode::kRecoverPartition;
  app.m_pVolume = std::make_unique<VolumeRecord>(disk->volume);
  app.m_nCurrentVolume = kMountedSlot + 1;
  app.m_partitions[kMountedSlot] = std::make_unique<PartitionEntry>(disk->volume.partition);
  app.m_bootSectors[kMountedSlot] = std::make_unique<BootSectorCache>();
  app.m_bootSectors[kMountedSlot]->fill(0);
  std::copy(disk->volume.bpb.begin(), disk->volume.bpb.end(), app.m_bootSectors[kMountedSlot]->begin() + kFatBpbOffset);
  app.m_devices[kMountedSlot] = disk->volume.device;
  app.MakeTopItem("top");
  FoundItem raw;
  raw.kind = item_kind::kRawRoot;
  raw.slot = kMountedSlot + 1;
  raw.size = disk->volume.partition.sectorCount * kSector;
  raw.name = "RAW at 0";
  region.rawRoot = app.AddFoundItem(app.TopItem(), raw);
  auto record = std::make_unique<FsParams>();
  ResetFsParams(record.get());
  record->volume = disk->volume;
  app.Results().Node(region.rawRoot)->saved = std::move(record);
  region.rawFiles.kind = item_kind::kFolder;
  region.rawFiles.slot = kMountedSlot + 1;
  region.rawFiles.name = "RAW FILES";
  region.rawFiles.item = app.AddFoundItem(region.rawRoot, region.rawFiles);
  app.m_attachFoundVolume = [&region, &app](ItemId root, std::uint8_t kind) {
    region.calls.push_back({root, kind, app.m_pVolume->partition});
    return std::int64_t{0};
  };
  app.m_nWorkerState = worker_state::kRunning;
}

std::int64_t Scan(LostRegion& region) {
  return region.m.app->DeepScan(kMountedSlot, 0, kDiskSectors - 1, region.rawFiles);
}

struct RootLine {
  std::string name;
  std::uint8_t kind;
  std::uint64_t start;
  std::uint64_t size;
};

std::vector<RootLine> Roots(CKorvaneApp& app) {
  std::vector<RootLine> out;
  for (const ItemId child : app.Results().Children(app.TopItem())) {
    const FoundItem& item = app.Results().Node(child)->item;
    out.push_back({item.name, item.kind, item.start, item.size});
  }
  std::sort(out.begin(), out.end(), [](const RootLine& a, const RootLine& b) {
    return a.start != b.start ? a.start < b.start : a.kind < b.kind;
  });
  return out;
}

void ExpectRoots(CKorvaneApp& app, const std::vector<RootLine>& expected) {
  const std::vector<RootLine> roots = Roots(app);
  ASSERT_EQ(roots.size(), expected.size());
  for (std::size_t i = 0; i < roots.size(); ++i) {
    EXPECT_EQ(roots[i].name, expected[i].name) << i;
    EXPECT_EQ(roots[i].kind, expected[i].kind) << i;
    EXPECT_EQ(roots[i].start, expected[i].start) << i;
    EXPECT_EQ(roots[i].size, expected[i].size) << i;
  }
}

TEST(DeepScanSplit, EveryVolumeInALostRegionSplitsItInTurn) {
  Bytes image(kDiskSectors * kSector, 0);
  // Region 1: a GIF, then an NTFS volume at an odd sector with its backup boot sector past its end.
  Place(image, 101 * kSector, CarveSample("anim.gif"));
  Place(image, 1001 * kSector, Ntfs(1001, 20000));
  Place(image, 5001 * kSector, CarveSample("photo.jpg"));  // inside the NTFS volume
  Place(image, 21001 * kSector, Ntfs(1001, 20000));        // its backup
  // Rest 1: a ZIP, then a FAT32 volume.
  Place(image, 22001 * kSector, CarveSample("archive.zip"));
  Place(image, 25000 * kSector, Fat32(25000, 20000));
  // Rest 2: a PNG.
  Place(image, 50001 * kSector, CarveSample("image.png"));

  LostRegion region;
  Prepare(region, std::move(image));
  CKorvaneApp& app = *region.m.app;
  EXPECT_EQ(Scan(region), 0);

  ExpectRoots(app, {
                       {"RAW at 0", item_kind::kRawRoot, 0, 1001ull * kSector},
                       {"NTFS at 1001", item_kind::kPartitionRoot, 1001, 20000ull * kSector},
                       {"RAW at 1001", item_kind::kRawRoot, 1001, 20000ull * kSector},
                       {"RAW at 21002", item_kind::kRawRoot, 21002, (25000ull - 21002) * kSector},
                       {"FAT32 at 25000", item_kind::kPartitionRoot, 25000, 20000ull * kSector},
                       {"RAW at 25000", item_kind::kRawRoot, 25000, 20000ull * kSector},
                       {"RAW at 45000", item_kind::kRawRoot, 45000, (kDiskSectors - 45000) * kSector},
                   });
  // The mount was asked for each found volume's file system, then its free space.
  ASSERT_EQ(region.calls.size(), 4u);
  EXPECT_EQ(region.calls[0].kind, item_kind::kPartitionRoot);
  EXPECT_EQ(region.calls[0].volume.type, fs_kind::kNtfs);
  EXPECT_EQ(region.calls[0].volume.firstSector, 1001u);
  EXPECT_EQ(region.calls[1].kind, item_kind::kRawRoot);
  EXPECT_EQ(region.calls[2].volume.type, fs_kind::kFat32);
  EXPECT_EQ(region.calls[2].volume.firstSector, 25000u);
  EXPECT_EQ(region.calls[3].kind, item_kind::kRawRoot);

  // Each region's files are listed under its own root; nothing inside a found volume is carved here.
  const auto first = CarvedFiles(app, region.rawRoot);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].item.start, 101u);
  const auto all = CarvedFiles(app);
  EXPECT_TRUE(CarvedAt(all, 22001));
  EXPECT_TRUE(CarvedAt(all, 50001));
  EXPECT_FALSE(CarvedAt(all, 5001));
  EXPECT_EQ(all.size(), 3u);

  // The cut region's record keeps the cut volume; the rest's record its own extent.
  const FolderNode* cut = app.Results().Node(region.rawRoot);
  ASSERT_TRUE(cut->saved);
  EXPECT_EQ(cut->saved->volume.partition.sectorCount, 1001u);
  // A file of the last rest reads back once its root's parameters are current again.
  const auto png = CarvedAt(all, 50001);
  ASSERT_TRUE(png);
  ASSERT_EQ(app.ApplyPartitionParamsOfItem(png->item), 0);
  EXPECT_EQ(test::ReadCarved(app, png->item), CarveSample("image.png"));
}

TEST(DeepScanSplit, ABackupBootSectorSplitsWhereItsVolumeStarts) {
  Bytes image(kDiskSectors * kSector, 0);
  // An NTFS volume at 1000 of 2000 sectors whose first sector is gone: the scan meets its backup
  // boot sector at 3000, past a JPEG inside the volume and a BMP that runs from before the volume
  // into it (as a partition made later over the picture leaves it).
  Place(image, 101 * kSector, CarveSample("anim.gif"));
  const Bytes bmp = CarveSample("picture.bmp");
  ASSERT_GT(bmp.size(), 10u * kSector);
  Place(image, 990 * kSector, bmp);
  Place(image, 1501 * kSector, CarveSample("photo.jpg"));
  Place(image, 3000 * kSector, Ntfs(1000, 2000));
  // In the rest, a copy that names a volume starting before the rest does: no volume of this region.
  Place(image, 5000 * kSector, Ntfs(2500, 2500));
  // A FAT32 volume of 30000 sectors on the last 20000 of the disk: cut short by the disk's end, its
  // metadata all there.
  Place(image, 40000 * kSector, Fat32(40000, 30000));
  LostRegion region;
  Prepare(region, std::move(image));
  CKorvaneApp& app = *region.m.app;
  EXPECT_EQ(Scan(region), 0);

  ExpectRoots(app, {
                       {"RAW at 0", item_kind::kRawRoot, 0, 1000ull * kSector},
                       {"NTFS at 1000", item_kind::kPartitionRoot, 1000, 2000ull * kSector},
                       {"RAW at 1000", item_kind::kRawRoot, 1000, 2000ull * kSector},
                       {"RAW at 3001", item_kind::kRawRoot, 3001, (40000ull - 3001) * kSector},
                       {"FAT32 at 40000", item_kind::kPartitionRoot, 40000, 30000ull * kSector},
                       {"RAW at 40000", item_kind::kRawRoot, 40000, 30000ull * kSector},
                   });
  ASSERT_EQ(region.calls.size(), 4u);
  EXPECT_EQ(region.calls[0].volume.firstSector, 1000u);
  EXPECT_EQ(region.calls[0].volume.sectorCount, 2000u);
  EXPECT_EQ(region.calls[2].volume.firstSector, 40000u);
  EXPECT_EQ(region.calls[2].volume.sectorCount, 30000u);

  // The region before the volume keeps its own files, the BMP cut to the 10 sectors before the
  // volume, which read back; what the scan carved inside the volume is gone from it.
  const auto files = CarvedFiles(app, region.rawRoot);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(CarvedAt(files, 101));
  const auto cut = CarvedAt(files, 990);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->item.size, 10u * kSector);
  EXPECT_FALSE(CarvedAt(CarvedFiles(app), 1501));
  ASSERT_EQ(app.ApplyPartitionParamsOfItem(cut->item), 0);
  EXPECT_EQ(test::ReadCarved(app, cut->item), Bytes(bmp.begin(), bmp.begin() + 10 * kSector));
}

TEST(DeepScanSplit, AVolumeAtTheRegionsFirstSectorLeavesNoEmptyRoot) {
  Bytes image(kDiskSectors * kSector, 0);
  Place(image, 0, Fat32(0, 20000));
  Place(image, 30001 * kSector, CarveSample("anim.gif"));
  LostRegion region;
  Prepare(region, std::move(image));
  CKorvaneApp& app = *region.m.app;
  EXPECT_EQ(Scan(region), 0);
  std::vector<std::string> names;
  for (const RootLine& root : Roots(app)) names.push_back(root.name);
  EXPECT_EQ(names, (std::vector<std::string>{"FAT32 at 0", "RAW at 0", "RAW at 20000"}));
  EXPECT_TRUE(CarvedAt(CarvedFiles(app), 30001));
}

TEST(DeepScanSplit, AdvanceScanNeverSplits) {
  Bytes image(kDiskSectors * kSector, 0);
  Place(image, 1001 * kSector, Ntfs(1001, 20000));
  Place(image, 30001 * kSector, CarveSample("anim.gif"));
  auto m = test::MountImage(std::move(image), kSector, scan_mode::kAdvanceScan);
  ASSERT_GE(m.slot, 0);
  EXPECT_EQ(test::RunDeepScan(m, 0, kDiskSectors - 1), 0);
  EXPECT_TRUE(CarvedAt(CarvedFiles(*m.app), 30001));
}

// The whole road on a disk made by the real tools whose partition table was wiped: Recover Partition
// on the whole disk mounts every volume the deep scan of the lost region meets, region after region,
// and each volume's own scan lists its live files.
TEST(DeepScanSplit, AWipedDiskIsSplitIntoItsVolumesAndEachIsMounted) {
  KORVANE_REQUIRE_FIXTURE(path, "disk_wiped");
  auto m = test::MountImageFile(path, kSector, scan_mode::kRecoverPartition);
  CKorvaneApp& app = *m.app;
  const DriveRow* disk = nullptr;
  for (const DriveRow& row : m.rows) {
    if (row.wholeDisk) disk = &row;
  }
  ASSERT_NE(disk, nullptr);
  app.m_nScanMode = scan_mode::kRecoverPartition;
  app.m_pVolume = std::make_unique<VolumeRecord>(disk->volume);
  app.MakeTopItem("top");
  app.m_nWorkerState = worker_state::kRunning;
  auto params = std::make_unique<ScanParams>();
  params->mode = scan_mode::kRecoverPartition;
  EXPECT_EQ(app.ScanThreadProc(std::move(params)), 0);

  // The layout before the wipe (the .mmls oracle): FAT32 at 63, NTFS at 80325, exFAT at 112455, the
  // logical FAT32 at 144648; each volume's rest starts at the end of its full extent.
  std::vector<std::string> roots;
  for (const RootLine& root : Roots(app)) roots.push_back(root.name + "@" + std::to_string(root.start));
  // (Sorted by first sector, a file-system root before the "RAW" root that starts where it does.) A
  // volume that follows the one before it at once leaves no rest between them; the last volume
  // reaches the end of the disk and leaves none.
  EXPECT_EQ(roots, (std::vector<std::string>{"RAW at 0@0", "FAT32 at 63@63", "RAW at 63@63", "NTFS at 80325@80325",
                                             "RAW at 80325@80325", "ExFAT at 112455@112455", "RAW at 112455@112455",
                                             "RAW at 144585@144585", "FAT32 at 144648@144648", "RAW at 144648@144648"}));

  // Every live file of the oracle is listed under its volume's file-system root.
  std::map<std::uint64_t, std::vector<std::string>> names;
  const ResultTree& tree = app.Results();
  for (const ItemId root : tree.Children(app.TopItem())) {
    const FolderNode* node = tree.Node(root);
    if (node->item.kind != item_kind::kPartitionRoot) continue;
    std::vector<ItemId> pending{root};
    while (!pending.empty()) {
      const ItemId current = pending.back();
      pending.pop_back();
      for (const FoundItem& file : *tree.Node(current)->files) names[node->item.start].push_back(file.name);
      for (const ItemId child : tree.Children(current)) pending.push_back(child);
    }
  }
  std::istringstream oracle(test::ReadTextFile(test::FixtureSourceFile("oracle/disk_wiped.sha256")));
  std::string line;
  int live = 0;
  while (std::getline(oracle, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string start, state, size, sha, offset, filePath;
    fields >> start >> state >> size >> sha >> offset;
    std::getline(fields >> std::ws, filePath);
    if (state != "live" || size == "0") continue;
    const std::string name = filePath.substr(filePath.rfind('/') + 1);
    const auto& listed = names[std::stoull(start)];
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << filePath << " of the volume at " << start;
    ++live;
  }
  EXPECT_EQ(live, 16);
}

}  // namespace
}  // namespace korvane
