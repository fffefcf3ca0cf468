// Recover Partition: mounting a found partition or a whole disk. Hand-made volumes with recording
// scanners show the roots, their names and saved records, the mounted slot's boot-sector image and
// the refusals; a raw disk made by the fixture generator shows carved files read back through the
// dispatcher. (Disks whose tables were wiped: lost_partition_fixture_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/byte_reader.h"
#include "platform/byte_source.h"
#include "platform/linux_platform.h"
#include "platform/virtual_platform.h"
#include "tests/common/fixture.h"
#include "tests/common/sha256.h"
#include "tests/engine/volumes/recover_partition_test_support.h"

namespace korvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An engine over a small zeroed disk whose scanners only record how they were called.
class MountFixture {
 public:
  // Builds a 1 MiB zeroed disk with 512-byte sectors, opens it as the device every Volume() record
  // shares, and swaps each scanner in the dispatch table for a recorder, so no real scan runs and
  // tests see only the calls and their arguments.
  MountFixture() {
    platform::VirtualDisk disk;
    disk.source = std::make_shared<platform::MemoryByteSource>(Bytes(1 << 20, 0));
    m_machine = std::make_unique<platform::VirtualPlatform>(std::vector<platform::VirtualDisk>{disk});
    m_app = std::make_unique<CKorvaneApp>(*m_machine);
    m_device.handle = m_machine->Open(platform::DiskPath(0));
    EXPECT_TRUE(m_machine->GetLength(m_device.handle, m_device.length));
    m_device.geometry.bytesPerSector = 512;
    m_app->m_devices[3] = m_device;  // the disk's own slot, as the drive list made it

    CKorvaneApp::ScanDispatch& d = m_app->Dispatch();
    // Makes one recorder per file-system kind. Each logs its label with the slot and the path of
    // the root it was given, then leaves sector map {1, 2, 3} with 77 units, so a test can tell
    // which root got this scan's map.
    auto fileSystem = [this](const char* what) {
      return [this, what](int slot, FoundItem root) {
        Log(std::string(what) + " slot " + std::to_string(slot) + " under " + PathOf(root.item));
        // A scan leaves its map current; the mount must move it into the root's record.
        m_app->m_pAllocationMap = std::make_shared<AllocationMap>();
        m_app->m_pAllocationMap->sectorMap = {1, 2, 3};
        m_app->m_nUnitCount = 77;
        return std::int64_t{0};
      };
    };
    d.ntfsVolume = fileSystem("ntfs");
    d.fat32Volume = fileSystem("fat32");
    d.exfatVolume = fileSystem("exfat");
    // The deep-scan recorder logs its sector range as given. A 2048-sector whole disk logs
    // 0..2047, so the range is relative to the volume and its end is the last sector itself. It
    // leaves bitmap {0xFF} with 8 units, unlike the file-system recorders.
    d.deepScan = [this](int slot, std::uint64_t start, std::uint64_t end, FoundItem root) {
      Log("deep slot " + std::to_string(slot) + " " + std::to_string(start) + ".." + std::to_string(end) + " under " +
          PathOf(root.item));
      m_app->m_pAllocationMap = std::make_shared<AllocationMap>();
      m_app->m_pAllocationMap->bitmap = {0xFF};
      m_app->m_nUnitCount = 8;
      return std::int64_t{0};
    };
  }
  // Shuts the engine down while the platform and device it uses still exist.
  ~MountFixture() { m_app->Shutdown(); }

  CKorvaneApp& App() { return *m_app; }
  const std::vector<std::string>& Calls() const { return m_calls; }

  // Fills byte i of the BPB with i + 1, wrapping at 256, so a copy of it can be found byte for
  // byte and at its offset in the boot-sector image.
  VolumeRecord Volume(FsKind kind, std::uint64_t first, std::uint64_t count) const {
    VolumeRecord volume;
    volume.device = m_device;
    volume.partition.type = kind;
    volume.partition.firstSector = first;
    volume.partition.sectorCount = count;
    for (std::size_t i = 0; i < volume.bpb.size(); ++i) volume.bpb[i] = static_cast<std::uint8_t>(i + 1);
    return volume;
  }

  // Sets everything MountFoundVolume needs: Recover Partition mode, a current volume, a top item
  // and a running worker. The refusal tests take these away one at a time.
  std::int64_t Mount(const VolumeRecord& volume) {
    m_app->m_nScanMode = scan_mode::kRecoverPartition;
    m_app->m_pVolume = std::make_unique<VolumeRecord>(volume);
    m_app->MakeTopItem("Hard drive 0");
    m_app->m_nWorkerState = worker_state::kRunning;
    return m_app->MountFoundVolume();
  }

  // The roots under the top item, in tree order.
  std::vector<const FolderNode*> Roots() const {
    std::vector<const FolderNode*> roots;
    // Only the top item's direct children, in the order the tree lists them.
    for (ItemId id : m_app->Results().Children(m_app->TopItem())) roots.push_back(m_app->Results().Node(id));
    return roots;
  }

  // Climbs parents until the top item or kNoItem, so the top item's own name never appears.
  // Returns "?" when an id on the way has no node, and "" for the top item itself.
  std::string PathOf(ItemId item) const {
    std::string path;
    for (ItemId at = item; at != kNoItem && at != m_app->TopItem(); at = m_app->Results().Parent(at)) {
      const FolderNode* node = m_app->Results().Node(at);
      if (node == nullptr) return "?";
      path = path.empty() ? node->item.name : node->item.name + "/" + path;
    }
    return path;
  }

 private:
  void Log(std::string line) { m_calls.push_back(std::move(line)); }

  std::unique_ptr<platform::VirtualPlatform> m_machine;
  std::unique_ptr<CKorvaneApp> m_app;
  DeviceRecord m_device;
  std::vector<std::string> m_calls;
};

TEST(MountFoundVolume, AFoundNtfsPartitionGetsItsFileSystemRootThenItsRawRoot) {
  MountFixture f;
  // More sectors than 32 bits hold: sizes and the last sector stay exact.
  const std::uint64_t count = (std::uint64_t{1} << 33) + 5;
  // Mounts at sector 2048. The count is 2^33 + 5, which needs more than 32 bits.
  VolumeRecord volume = f.Volume(fs_kind::kNtfs, 2048, count);
  StoreLe64(volume.bpb, 0x30 - kFatBpbOffset, 4);  // the MFT's cluster, as the root entry reads it
  ASSERT_EQ(f.Mount(volume), 0);

  // The file-system scan runs before the deep scan. The deep scan's end is count - 1 = 8589934596
  // (2^33 + 4), not 2048 + count - 1, because ranges are relative to the volume.
  EXPECT_EQ(f.Calls(), (std::vector<std::string>{"ntfs slot 53 under NTFS at 2048/ROOT",
                                                 "deep slot 53 0..8589934596 under RAW at 2048/RAW FILES"}));
  const auto roots = f.Roots();
  ASSERT_EQ(roots.size(), 2u);
  // Named by the volume's kind and first sector, so that the roots of two volumes tell apart.
  const char* names[] = {"NTFS at 2048", "RAW at 2048"};
  // Index i of names and kinds matches roots[i]: the file-system root first, the raw root second.
  const std::uint8_t kinds[] = {item_kind::kPartitionRoot, item_kind::kRawRoot};
  for (int i = 0; i < 2; ++i) {
    const FolderNode& root = *roots[i];
    EXPECT_EQ(root.item.name, names[i]);
    EXPECT_EQ(root.item.kind, kinds[i]);
    EXPECT_EQ(root.item.slot, kMountedSlot + 1);
    EXPECT_EQ(root.item.start, 2048u);
    // count * 512 is worked out in 64 bits; in 32 bits this size would wrap.
    EXPECT_EQ(root.item.size, count * 512);
    ASSERT_TRUE(root.saved) << names[i];
    EXPECT_EQ(root.saved->volume.partition.firstSector, 2048u);
    EXPECT_EQ(root.saved->volume.partition.sectorCount, count);
    EXPECT_EQ(root.saved->volume.bpb, volume.bpb);
    ASSERT_TRUE(root.saved->map) << names[i];
  }
  // Each root keeps the map its own scan left.
  EXPECT_EQ(roots[0]->saved->map->sectorMap, (std::vector<std::uint64_t>{1, 2, 3}));
  // 77 and 8 are the recorders' unit counts, so each root kept the count its own scan set and not
  // the other scan's.
  EXPECT_EQ(roots[0]->saved->unitCount, 77u);
  EXPECT_EQ(roots[1]->saved->map->bitmap, std::vector<std::uint8_t>{0xFF});
  EXPECT_EQ(roots[1]->saved->unitCount, 8u);
  // Each map is moved into its root's record, so none is left current for a later scan to pick up.
  EXPECT_FALSE(f.App().m_pAllocationMap);

  const ResultTree& tree = f.App().Results();
  // The NTFS recorder adds no items, so this "ROOT" child was made by the mount itself. Its start,
  // 4, is the MFT cluster written into the BPB above.
  const FolderNode* volumeRoot = tree.Node(tree.FirstChild(roots[0]->item.item));
  ASSERT_NE(volumeRoot, nullptr);
  EXPECT_EQ(volumeRoot->item.kind, item_kind::kNtfsRoot);
  EXPECT_EQ(volumeRoot->item.start, 4u);
  // The raw root's first child is the "RAW FILES" folder the deep scan was handed. It carries the
  // same slot and starts at 0.
  const FolderNode* rawFiles = tree.Node(tree.FirstChild(roots[1]->item.item));
  ASSERT_NE(rawFiles, nullptr);
  EXPECT_EQ(rawFiles->item.kind, item_kind::kFolder);
  EXPECT_EQ(rawFiles->item.slot, kMountedSlot + 1);
  EXPECT_EQ(rawFiles->item.start, 0u);

  // After the mount, the current volume stays on the mounted slot, so later reads go there.
  EXPECT_EQ(f.App().m_nCurrentVolume, kMountedSlot + 1);
  EXPECT_EQ(f.App().m_partitions[kMountedSlot]->sectorCount, count);
  EXPECT_EQ(f.App().m_devices[kMountedSlot].handle, volume.device.handle);
}

// A whole disk has no file system to scan, so only the deep scan runs and only one root is made.
TEST(MountFoundVolume, AWholeDiskGetsOneRawRoot) {
  MountFixture f;
  ASSERT_EQ(f.Mount(f.Volume(fs_kind::kWholeDisk, 0, 2048)), 0);
  EXPECT_EQ(f.Calls(), std::vector<std::string>{"deep slot 53 0..2047 under RAW at 0/RAW FILES"});
  const auto roots = f.Roots();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0]->item.name, "RAW at 0");
  EXPECT_EQ(roots[0]->item.kind, item_kind::kRawRoot);
  // 2048 * 512 = 1048576 bytes, the fixture disk's full size.
  EXPECT_EQ(roots[0]->item.size, 2048u * 512);
  ASSERT_TRUE(roots[0]->saved);
  EXPECT_EQ(roots[0]->saved->volume.partition.type, fs_kind::kWholeDisk);
}

// Checks that attaching rebuilds the mounted slot's boot-sector image from zeros. It holds the BPB
// at the offset for the volume's kind, plus, for exFAT only, a fixed header and the 0x55 0xAA end
// signature. No byte of the stale 0xCC fill may remain.
TEST(MountFoundVolume, TheMountedSlotIsReadThroughAnImageMadeAfresh) {
  struct Case {
    FsKind kind;
    std::size_t bpbAt;
    bool exfatFrame;
  };
  const Case cases[] = {
      {fs_kind::kExfat, kExfatBpbOffset, true},
      {fs_kind::kNtfs, kFatBpbOffset, false},
      {fs_kind::kFat32Lba, kFatBpbOffset, false},
      {fs_kind::kWholeDisk, kFatBpbOffset, false},
  };
  for (const Case& c : cases) {
    MountFixture f;
    f.App().m_bootSectors[kMountedSlot] = std::make_unique<BootSectorCache>();
    f.App().m_bootSectors[kMountedSlot]->fill(0xCC);  // an earlier mount's image
    const VolumeRecord volume = f.Volume(c.kind, 100, 1000);
    f.App().m_nScanMode = scan_mode::kRecoverPartition;
    f.App().m_pVolume = std::make_unique<VolumeRecord>(volume);
    f.App().MakeTopItem("disk");
    // A raw root is asked for even for NTFS and FAT32, so only the deep scan runs in every case.
    ASSERT_EQ(f.App().AttachVolumeToTree(kNoItem, item_kind::kRawRoot), 0);

    // Value-initialised, so every byte not set below must read back as zero.
    BootSectorCache expected{};
    if (c.exfatFrame) {
      const std::uint8_t header[] = {0xEB, 0x76, 0x90, 'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
      std::copy(std::begin(header), std::end(header), expected.begin());
      expected[0x1FE] = 0x55;
      expected[0x1FF] = 0xAA;
    }
    // NTFS, FAT32 and whole-disk images all put the BPB at kFatBpbOffset; only exFAT uses another
    // offset.
    std::copy(volume.bpb.begin(), volume.bpb.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.bpbAt));
    EXPECT_EQ(*f.App().m_bootSectors[kMountedSlot], expected) << int(c.kind);
    EXPECT_EQ(f.App().m_partitions[kMountedSlot]->type, c.kind);
    // Without a parent the "RAW FILES" folder goes under the top item.
    EXPECT_EQ(f.Calls(), std::vector<std::string>{"deep slot 53 0..999 under RAW FILES"});
  }
}

// Each case removes one thing the mount needs. The mount must return -1 before making any root or
// calling any scanner.
TEST(MountFoundVolume, RefusesWithoutAVolumeToMount) {
  struct Case {
    const char* what;
    bool volume;
    std::uint8_t mode;
    std::uint64_t sectors;
    bool open;
  };
  const Case cases[] = {
      {"no volume", false, scan_mode::kRecoverPartition, 100, true},
      {"another mode", true, scan_mode::kUndelete, 100, true},
      {"an empty volume", true, scan_mode::kRecoverPartition, 0, true},
      {"a closed device", true, scan_mode::kRecoverPartition, 100, false},
  };
  for (const Case& c : cases) {
    // Both kinds are tried, since a whole disk goes down a different road (a raw root only) and
    // each road must refuse alike.
    for (FsKind kind : {fs_kind::kNtfs, fs_kind::kWholeDisk}) {
      MountFixture f;
      VolumeRecord volume = f.Volume(kind, 0, c.sectors);
      // The device record is copied into the volume, so closing only the volume's handle is
      // enough.
      if (!c.open) volume.device.handle = platform::kInvalidHandle;
      f.App().m_nScanMode = c.mode;
      if (c.volume) f.App().m_pVolume = std::make_unique<VolumeRecord>(volume);
      f.App().MakeTopItem("disk");
      f.App().m_nWorkerState = worker_state::kRunning;
      EXPECT_EQ(f.App().MountFoundVolume(), -1) << c.what;
      EXPECT_TRUE(f.Roots().empty()) << c.what;
      EXPECT_TRUE(f.Calls().empty()) << c.what;
    }
  }
}

// Each refusal is undone before the next step, so every -1 below has exactly one cause: a non-root
// item kind, a parent id that is not in the tree, zero sectors, another scan mode, or no volume.
TEST(AttachVolumeToTree, RefusesWhatItCannotAttach) {
  MountFixture f;
  f.App().m_nScanMode = scan_mode::kRecoverPartition;
  f.App().m_pVolume = std::make_unique<VolumeRecord>(f.Volume(fs_kind::kNtfs, 0, 100));
  const ItemId top = f.App().MakeTopItem("disk");
  EXPECT_EQ(f.App().AttachVolumeToTree(top, item_kind::kFolder), -1);
  EXPECT_EQ(f.App().AttachVolumeToTree(top + 1000, item_kind::kRawRoot), -1);
  f.App().m_pVolume->partition.sectorCount = 0;
  EXPECT_EQ(f.App().AttachVolumeToTree(top, item_kind::kRawRoot), -1);
  f.App().m_pVolume->partition.sectorCount = 100;
  f.App().m_nScanMode = scan_mode::kAdvanceScan;
  EXPECT_EQ(f.App().AttachVolumeToTree(top, item_kind::kRawRoot), -1);
  f.App().m_nScanMode = scan_mode::kRecoverPartition;
  f.App().m_pVolume.reset();
  EXPECT_EQ(f.App().AttachVolumeToTree(top, item_kind::kRawRoot), -1);
  EXPECT_TRUE(f.Calls().empty());
  EXPECT_TRUE(f.Roots().empty());
}

// Each case first mounts successfully, then breaks one condition. Slot 3 is the disk's own slot
// from the fixture, not the mounted one. A deleted-file item on a whole-disk volume is refused,
// while carved items are read (see the fixture test below).
TEST(FoundVolumeDispatch, RefusesItemsThatAreNotTheMountedVolumes) {
  struct Case {
    const char* what;
    std::uint8_t slot;
    std::uint8_t mode;
    FsKind kind;
    std::uint8_t status;
    bool volume;
  };
  const Case cases[] = {
      {"another slot", 3, scan_mode::kRecoverPartition, fs_kind::kNtfs, item_status::kLive, true},
      {"another mode", kMountedSlot + 1, scan_mode::kUndelete, fs_kind::kNtfs, item_status::kLive, true},
      {"no volume", kMountedSlot + 1, scan_mode::kRecoverPartition, fs_kind::kNtfs, item_status::kLive, false},
      {"a lost region's file", kMountedSlot + 1, scan_mode::kRecoverPartition, fs_kind::kWholeDisk,
       item_status::kDeletedFile, true},
  };
  for (const Case& c : cases) {
    MountFixture f;
    ASSERT_EQ(f.Mount(f.Volume(c.kind, 0, 100)), 0);
    f.App().m_nScanMode = c.mode;
    if (!c.volume) f.App().m_pVolume.reset();
    FoundItem item;
    item.kind = item_kind::kFile;
    item.slot = c.slot;
    item.status = c.status;
    item.size = 10;
    VectorSink sink;
    // Both the writer and the reader must refuse without touching their output. The 0xAB pattern
    // shows the reader wrote nothing.
    EXPECT_EQ(f.App().WriteFoundVolumeFile(sink, nullptr, item).error, FileDataError::kRefused) << c.what;
    EXPECT_TRUE(sink.Bytes().empty()) << c.what;
    Bytes bytes(10, 0xAB);
    EXPECT_EQ(f.App().ReadFoundVolumeFile(FileDataTarget{bytes, {}}, item).error, FileDataError::kRefused) << c.what;
    EXPECT_EQ(bytes, Bytes(10, 0xAB)) << c.what;
  }
}

// ---- Real disks ---------------------------------------------------------------------------------
// (The wiped disks of the fixtures: tests/engine/volumes/lost_partition_fixture_test.cpp.)

// The carve_raw files whose formats the deep scan measures by their own structure.
constexpr const char* kMeasuredSamples[] = {"/anim.gif",  "/archive.zip", "/gradient.jpg", "/image.png", "/music.mp3",
                                            "/photo.jpg", "/picture.bmp", "/sound.wav",    "/video.avi"};

TEST(RecoverPartitionFixture, ARawDiskIsCarvedAndReadThroughTheDispatcher) {
  KORVANE_REQUIRE_FIXTURE(image, "carve_raw");
  test::RecoverPartitionDisk disk(image);
  const std::size_t diskRow = disk.DiskRow();
  ASSERT_LT(diskRow, disk.rows.size());
  ASSERT_EQ(disk.Mount(diskRow), 0);
  // Carved items are keyed by their first sector, which is how the manifest's byte offsets are
  // matched below.
  std::map<std::uint64_t, FoundItem> carved;  // by first sector
  for (const auto& [path, item] : disk.FilesBelow(disk.app->TopItem())) {
    if (item.status == item_status::kCarved) carved[item.start] = item;
  }
  std::size_t checked = 0;
  for (const test::ManifestFile& file : test::ReadManifest("carve_raw")) {
    // Manifest files that are not in the measured list are skipped.
    if (std::find(std::begin(kMeasuredSamples), std::end(kMeasuredSamples), file.path) == std::end(kMeasuredSamples)) {
      continue;
    }
    // Turns the manifest's byte offset into a sector number; offset 1048576, for example, becomes
    // sector 2048.
    const auto found = carved.find(static_cast<std::uint64_t>(file.imageOffset) / 512);
    ASSERT_NE(found, carved.end()) << file.path;
    const FoundItem& item = found->second;
    ASSERT_EQ(item.size, file.size) << file.path;
    // Runs for each item before its read and must return 0 before the read is tried.
    ASSERT_EQ(disk.app->ApplyPartitionParamsOfItem(item), 0);
    Bytes bytes(item.size);
    // The buffer is exactly item.size long, so the hash covers just the file's bytes as the
    // dispatcher returns them.
    ASSERT_TRUE(disk.app->ReadFoundVolumeFile(FileDataTarget{bytes, {}}, item).Ok()) << file.path;
    EXPECT_EQ(test::Sha256Hex(bytes), file.sha) << file.path;
    ++checked;
  }
  // All nine measured samples must be matched. If a sample is missing from the manifest or
  // skipped, the count drops and the test fails.
  EXPECT_EQ(checked, 9u);
}

}  // namespace
}  // namespace korvane
