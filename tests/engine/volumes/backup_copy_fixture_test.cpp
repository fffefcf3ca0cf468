// Volumes whose main structures are damaged while a copy still describes them, on disks made by the
// real tools (tests/fixtures/recipes/backup_copies.sh): an exFAT whose main boot region fails its
// checksum, a FAT32 whose main boot sector names a root cluster past the volume, an exFAT whose main
// boot sector is gone, a GPT disk laid out as macOS does whose first 34 sectors are gone, and a disk
// of 4096-byte sectors without its table. Each volume is listed, found by the search and mounted, and
// every file written into it comes back byte for byte against the checksums it was written with.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/fat_image_builder.h"
#include "tests/engine/volumes/recover_partition_test_support.h"

namespace korvane {
namespace {

using test::ManifestFile;

struct Volume {
  std::string text;  // the row's text
  FsKind kind;
  std::uint64_t first;
  std::uint64_t sectors;
  std::uint32_t sectorBytes = 512;
};

struct Disk {
  std::string image;
  std::vector<Volume> rows;    // the drive list's volume rows (Recover Partition)
  std::vector<Volume> found;   // the rows the search adds
};

std::ostream& operator<<(std::ostream& out, const Disk& d) { return out << d.image; }

const std::vector<Disk>& Disks() {
  static const std::vector<Disk> disks = {
      {"exfat_bad_main", {{"C:(ExFat)", fs_kind::kExfat, 0, 32768}}, {{"EXFAT 0", fs_kind::kExfat, 0, 32768}}},
      {"fat32_bad_main", {{"C:(FAT32)", fs_kind::kFat32Lba, 0, 68000}}, {{"FAT32 0", fs_kind::kFat32, 0, 68000}}},
      {"exfat_bad_primary", {{"C:(ExFat)", fs_kind::kExfat, 0, 32768}}, {{"EXFAT 0", fs_kind::kExfat, 0, 32768}}},
      // The partition entries' sizes in the drive list, the boot sectors' in the search.
      {"mac_gpt_bad_primary",
       {{"C:(FAT32)", fs_kind::kFat32Lba, 40, 409600}, {"D:(ExFat)", fs_kind::kExfat, 409640, 32768}},
       {{"FAT32 0", fs_kind::kFat32, 40, 409563}, {"EXFAT 1", fs_kind::kExfat, 409640, 32768}}},
      {"disk_4k_wiped",
       {},
       {{"FAT32 0", fs_kind::kFat32, 256, 66528, 4096},
        {"EXFAT 1", fs_kind::kExfat, 66816, 4096, 4096},
        {"NTFS 2", fs_kind::kNtfs, 70912, 4095, 4096}}},
  };
  return disks;
}

class BackupCopyFixture : public ::testing::TestWithParam<Disk> {};

// Mounts a row as Recover Partition does and recovers everything below it with the recovery job:
// every file of the manifest's volume at `first` is listed with its size and comes back exact. The
// number of files checked.
std::size_t ExpectFilesBack(test::RecoverPartitionDisk& disk, std::size_t row, const std::vector<ManifestFile>& files) {
  EXPECT_EQ(disk.Mount(row), 0) << disk.app->FailureReason();
  const auto roots = disk.app->Results().Children(disk.app->TopItem());
  if (roots.size() != 2) {
    ADD_FAILURE() << "roots: " << roots.size();
    return 0;
  }
  const std::string rootName = disk.app->Results().Node(roots[0])->item.name;
  const auto listed = disk.FilesBelow(roots[0]);
  test::RecoveredFolder target;
  std::map<std::string, RecoveredFile> report = test::RecoverEverything(*disk.app, target);
  std::size_t checked = 0;
  for (const ManifestFile& file : files) {
    const auto found = test::FindListed(listed, "/ROOT" + file.path);
    if (found == listed.end()) {
      ADD_FAILURE() << "not listed: " << file.path;
      continue;
    }
    EXPECT_EQ(found->second.size, file.size) << file.path;
    const std::string path = rootName + found->first;
    EXPECT_EQ(report[path].status, RecoveredStatus::kRecovered) << path;
    EXPECT_EQ(target.Sha(path), file.sha) << path;
    ++checked;
  }
  return checked;
}

// The files of the manifest's volume at `first` whose bytes are still on the disk.
std::vector<ManifestFile> FilesOf(const std::string& name, std::uint64_t first) {
  std::vector<ManifestFile> files;
  for (const ManifestFile& file : test::ReadManifest(name)) {
    if (file.volumeStart == first && test::Recoverable(file)) files.push_back(file);
  }
  return files;
}

void ExpectRow(const DriveRow& row, const Volume& v) {
  EXPECT_EQ(row.text, v.text);
  EXPECT_EQ(row.volume.partition.type, v.kind) << v.text;
  EXPECT_EQ(row.volume.partition.firstSector, v.first) << v.text;
  EXPECT_EQ(row.volume.partition.sectorCount, v.sectors) << v.text;
  EXPECT_EQ(row.volume.device.BytesPerSector(), v.sectorBytes) << v.text;
}

TEST_P(BackupCopyFixture, TheDriveListReadsEachVolumeByTheCopyThatHoldsTogether) {
  const Disk& d = GetParam();
  KORVANE_REQUIRE_FIXTURE(image, d.image);
  test::RecoverPartitionDisk disk(image);
  std::vector<std::size_t> volumeRows;
  for (std::size_t i = 0; i < disk.rows.size(); ++i) {
    if (!disk.rows[i].wholeDisk) volumeRows.push_back(i);
  }
  ASSERT_EQ(volumeRows.size(), d.rows.size());
  for (std::size_t i = 0; i < d.rows.size(); ++i) {
    SCOPED_TRACE(d.rows[i].text);
    ExpectRow(disk.rows[volumeRows[i]], d.rows[i]);
    const std::vector<ManifestFile> files = FilesOf(d.image, d.rows[i].first);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(ExpectFilesBack(disk, volumeRows[i], files), files.size());
  }
}

TEST_P(BackupCopyFixture, TheSearchFindsEachVolumeAndItsFilesComeBack) {
  const Disk& d = GetParam();
  KORVANE_REQUIRE_FIXTURE(image, d.image);
  test::RecoverPartitionDisk disk(image);
  const std::size_t before = disk.rows.size();
  const std::vector<DriveRow> found = disk.Search();
  ASSERT_EQ(found.size(), d.found.size());
  EXPECT_EQ(disk.app->m_nUnreadableSectors.load(), 0u);
  for (std::size_t i = 0; i < d.found.size(); ++i) {
    SCOPED_TRACE(d.found[i].text);
    ExpectRow(found[i], d.found[i]);
    const std::vector<ManifestFile> files = FilesOf(d.image, d.found[i].first);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(ExpectFilesBack(disk, before + i, files), files.size());
  }
}

INSTANTIATE_TEST_SUITE_P(DamagedDisks, BackupCopyFixture, ::testing::ValuesIn(Disks()),
                         [](const ::testing::TestParamInfo<Disk>& info) { return info.param.image; });

// The whole disk of 4096-byte sectors, read in 512-byte ones, mounted as one region: it splits at
// each volume, which is mounted in its own sectors and named by its first one of them; every file
// comes back exact.
TEST(BackupCopyFixture, AWholeDiskSplitsAtVolumesOfLargerSectors) {
  KORVANE_REQUIRE_FIXTURE(image, "disk_4k_wiped");
  test::RecoverPartitionDisk disk(image);
  ASSERT_EQ(disk.Mount(disk.DiskRow()), 0) << disk.app->FailureReason();
  const ResultTree& tree = disk.app->Results();
  std::map<std::uint64_t, ItemId> fileSystems;
  for (ItemId id : tree.Children(disk.app->TopItem())) {
    const FolderNode* node = tree.Node(id);
    if (node->item.kind != item_kind::kPartitionRoot) continue;
    ASSERT_TRUE(node->saved);
    EXPECT_EQ(node->saved->volume.device.BytesPerSector(), 4096u) << node->item.name;
    EXPECT_TRUE(fileSystems.emplace(node->item.start, id).second) << node->item.name;
  }
  ASSERT_EQ(fileSystems.size(), 3u);
  EXPECT_EQ(tree.Node(fileSystems[256])->item.name, "FAT32 at 256");
  EXPECT_EQ(tree.Node(fileSystems[66816])->item.name, "ExFAT at 66816");
  EXPECT_EQ(tree.Node(fileSystems[70912])->item.name, "NTFS at 70912");
  std::size_t checked = 0;
  for (const auto& [start, root] : fileSystems) {
    const auto listed = disk.FilesBelow(root);
    for (const ManifestFile& file : FilesOf("disk_4k_wiped", start)) {
      const auto found = test::FindListed(listed, "/ROOT" + file.path);
      ASSERT_NE(found, listed.end()) << start << " " << file.path;
      ASSERT_EQ(disk.app->ApplyPartitionParamsOfItem(found->second), 0);
      VectorSink sink;
      EXPECT_TRUE(disk.app->WriteFoundVolumeFile(sink, nullptr, found->second).Ok()) << start << " " << file.path;
      EXPECT_EQ(test::Sha256Hex(sink.Bytes()), file.sha) << start << " " << file.path;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 600u);
}

// Undelete reads the volume through the boot sector its row keeps: the exFAT scan lists every file.
TEST(BackupCopyFixture, UndeleteScansTheVolumeByItsSoundCopy) {
  for (const char* name : {"exfat_bad_main", "fat32_bad_main"}) {
    SCOPED_TRACE(name);
    KORVANE_REQUIRE_FIXTURE(image, name);
    test::MountedImage m = test::MountImageFile(image, 512, scan_mode::kUndelete);
    ASSERT_GE(m.slot, 0);
    test::RunScan(m, scan_mode::kUndelete);
    EXPECT_TRUE(m.app->FailureReason().empty()) << m.app->FailureReason();
    std::size_t files = 0;
    std::size_t folders = 0;
    for (const std::string& line : test::ListTree(*m.app)) {
      // exFAT's own files (its bitmap and up-case table) are listed in its root, beside the folders.
      if (line.ends_with("\tlive") && line.find('/') != std::string::npos) ++files;
      if (line.ends_with("\tfolder")) ++folders;
    }
    // FAT32's Undelete lists deleted files only; its five folders show that its root was read.
    EXPECT_EQ(files, std::string(name) == "exfat_bad_main" ? 250u : 0u);
    EXPECT_GE(folders, 5u);
  }
}

}  // namespace
}  // namespace korvane
