// Recover Partition on disks made by the real tools whose partition tables were wiped (the fixture
// generator's disk_wiped and tests/fixtures/recipes/lost_partitions.sh): legacy, 1 MiB-aligned and GPT
// layouts, volumes whose first boot sector is gone, volumes cut short by the end of the image, a
// FAT32 of another geometry. On each, the search finds what testdisk finds (and where it errs, what is
// there), every volume found is mounted under roots named after it and recovered byte for byte
// against the checksums of the files written into it, and the whole disk mounted as one region
// splits at every volume, once each.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/volumes/boot_sector_check.h"
#include "tests/engine/volumes/recover_partition_test_support.h"

namespace korvane {
namespace {

using test::ManifestFile;

struct Volume {
  std::string kind;  // fat32, ntfs, exfat
  std::uint64_t first;
  std::uint64_t sectors;  // the whole extent, NTFS's backup boot sector included
  bool operator<(const Volume& o) const { return std::tie(first, kind, sectors) < std::tie(o.first, o.kind, o.sectors); }
  bool operator==(const Volume&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Volume& v) {
  return out << "{" << v.kind << " " << v.first << " " << v.sectors << "}";
}

std::string KindText(FsKind kind) {
  return kind == fs_kind::kNtfs ? "ntfs" : kind == fs_kind::kExfat ? "exfat" : "fat32";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool IsNumber(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What testdisk's search found, from its log: each partition line is followed by a line naming the
// file system it saw ("FAT32, blocksize=...", "NTFS found using backup sector, ...", "exFAT, ...").
// On an Intel disk a partition line ends in its start and end as CHS (in the geometry of the
// "Disk ... - CHS" line) and its size ("  FAT32  0 1 1  8 254 63  144522"); on a GPT disk in its first
// sector, last sector and size ("  MS Data  2048  71662  69615").
std::set<Volume> ParseTestdiskLog(const std::string& text) {
  std::set<Volume> volumes;
  std::uint64_t heads = 0, sectorsPerTrack = 0;
  const std::vector<std::string> lines = Lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const auto chs = line.find(" - CHS ");
    if (line.rfind("Disk ", 0) == 0 && chs != std::string::npos) {
      const std::vector<std::string> w = Words(line.substr(chs + 7));
      if (w.size() >= 3) {
        heads = std::stoull(w[1]);
        sectorsPerTrack = std::stoull(w[2].substr(0, w[2].find(',')));
      }
      continue;
    }
    if (i + 1 >= lines.size() || heads == 0) continue;
    const std::vector<std::string> w = Words(line.substr(0, line.find('[')));
    const std::vector<std::string> next = Words(lines[i + 1]);
    if (next.empty()) continue;
    std::string kind;
    if (next[0] == "FAT32,") kind = "fat32";
    if (next[0] == "NTFS," || next[0] == "NTFS") kind = "ntfs";
    if (next[0] == "exFAT,") kind = "exfat";
    if (kind.empty()) continue;
    if (w.size() >= 8 && std::all_of(w.end() - 7, w.end(), IsNumber)) {
      const std::uint64_t c = std::stoull(w[w.size() - 7]), h = std::stoull(w[w.size() - 6]),
                          s = std::stoull(w[w.size() - 5]);
      volumes.insert({kind, (c * heads + h) * sectorsPerTrack + s - 1, std::stoull(w.back())});
    } else if (w.size() >= 4 && std::all_of(w.end() - 3, w.end(), IsNumber)) {
      volumes.insert({kind, std::stoull(w[w.size() - 3]), std::stoull(w.back())});
    }
  }
  return volumes;
}

// The data partitions of the layout before the wipe, from the .mmls oracle: first sector, length.
std::vector<std::pair<std::uint64_t, std::uint64_t>> PartitionsBeforeTheWipe(const std::string& name) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> partitions;
  for (const std::string& line : Lines(test::ReadTextFile(test::FixtureSourceFile("oracle/" + name + ".mmls")))) {
    const std::vector<std::string> w = Words(line);
    if (w.size() < 5 || w[1] == "Meta" || w[1] == "-------" || !IsNumber(w[2]) || !IsNumber(w[4])) continue;
    partitions.emplace_back(std::stoull(w[2]), std::stoull(w[4]));
  }
  return partitions;
}

struct WipedDisk {
  std::string name;
  // Volumes the search rightly finds that testdisk's log does not name, and rows of the log that are
  // no volumes; each is explained where the table is built.
  std::vector<Volume> beyondTestdisk;
  std::vector<Volume> testdiskErrors;
};

std::ostream& operator<<(std::ostream& out, const WipedDisk& d) { return out << d.name; }

const std::vector<WipedDisk>& WipedDisks() {
  static const std::vector<WipedDisk> disks = {
      {"disk_wiped", {}, {}},
      {"lost_mib", {}, {}},
      // testdisk's deeper search of a GPT disk takes backup boot sectors for volumes of their own
      // (FAT32's 6 sectors on, exFAT's 12 sectors on, NTFS's at its partition's last sector) and the
      // NTFS primary boot sector at 71680 (whose hidden sectors say 71680) for the backup of a
      // volume ending there.
      {"lost_gpt",
       {},
       {{"fat32", 2054, 69615},
        {"ntfs", 38913, 32768},
        {"ntfs", 104447, 32768},
        {"exfat", 104460, 16384},
        {"fat32", 120838, 69615}}},
      {"lost_bad_fat32", {}, {}},
      {"lost_bad_ntfs", {}, {}},
      // testdisk does not look for exFAT's backup boot region.
      {"lost_bad_exfat", {{"exfat", 63, 16002}}, {}},
      {"lost_cut_fat32", {}, {}},
      {"lost_cut_ntfs", {}, {}},
      {"lost_16heads", {}, {}},
      // Its first 34 sectors are gone; the search reads the backup GPT at the disk's end, where
      // testdisk reads it too. Its deeper search takes the backup boot sectors for volumes.
      {"mac_gpt_bad_primary", {}, {{"fat32", 46, 409563}, {"exfat", 409652, 32768}}},
  };
  return disks;
}

class LostPartitionFixture : public ::testing::TestWithParam<WipedDisk> {
 protected:
  // The manifest's files, by the first sector of their volume.
  std::map<std::uint64_t, std::vector<ManifestFile>> FilesByVolume() const {
    std::map<std::uint64_t, std::vector<ManifestFile>> byVolume;
    for (const ManifestFile& file : test::ReadManifest(GetParam().name)) byVolume[file.volumeStart].push_back(file);
    return byVolume;
  }
};

// How much of a file the image still holds: all of it, or, on an image cut short, what lies before
// its end (files that are not in one piece in the image are small and lie before the cut).
std::uint64_t BytesOnImage(const ManifestFile& file, std::uint64_t imageBytes) {
  if (file.imageOffset < 0) return file.size;
  const auto offset = static_cast<std::uint64_t>(file.imageOffset);
  return offset >= imageBytes ? 0 : std::min(file.size, imageBytes - offset);
}

std::string ImageBytes(const std::string& image, std::uint64_t offset, std::uint64_t length) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  return bytes;
}

TEST_P(LostPartitionFixture, TheSearchFindsWhatTestdiskFindsAndWhatItMisses) {
  const WipedDisk& d = GetParam();
  KORVANE_REQUIRE_FIXTURE(image, d.name);
  std::set<Volume> expected = ParseTestdiskLog(test::ReadTextFile(test::FixtureSourceFile("oracle/" + d.name + ".testdisk.log")));
  ASSERT_FALSE(expected.empty()) << "the testdisk log was not understood";
  for (const Volume& v : d.testdiskErrors) ASSERT_EQ(expected.erase(v), 1u) << "testdisk no longer says " << v;
  for (const Volume& v : d.beyondTestdisk) ASSERT_TRUE(expected.insert(v).second) << "testdisk now finds " << v;

  test::RecoverPartitionDisk disk(image);
  std::set<Volume> ours;
  for (const DriveRow& row : disk.Search()) {
    const PartitionEntry& e = row.volume.partition;
    EXPECT_TRUE(ours.insert({KindText(e.type), e.firstSector, VolumeFullExtent(e.type, e.sectorCount)}).second);
  }
  EXPECT_EQ(ours, expected);
  EXPECT_EQ(disk.app->m_nUnreadableSectors.load(), 0u);

  // Every partition of the layout before the wipe is found, once, where it started, inside it.
  const auto partitions = PartitionsBeforeTheWipe(d.name);
  ASSERT_FALSE(partitions.empty());
  for (const auto& [first, length] : partitions) {
    const auto found = std::count_if(ours.begin(), ours.end(), [&](const Volume& v) {
      return v.first == first && v.sectors <= length;
    });
    EXPECT_EQ(found, 1) << "partition at " << first;
  }
  EXPECT_EQ(ours.size(), partitions.size());
}

TEST_P(LostPartitionFixture, EachVolumeFoundIsMountedAndRecoveredByteForByte) {
  const WipedDisk& d = GetParam();
  KORVANE_REQUIRE_FIXTURE(image, d.name);
  test::RecoverPartitionDisk disk(image);
  const std::size_t before = disk.rows.size();
  ASSERT_FALSE(disk.Search().empty());
  const auto byVolume = FilesByVolume();
  std::size_t checked = 0;
  for (std::size_t row = before; row < disk.rows.size(); ++row) {
    const PartitionEntry entry = disk.rows[row].volume.partition;
    const std::uint64_t imageBytes = disk.rows[row].volume.device.length;
    const std::string first = std::to_string(entry.firstSector);
    SCOPED_TRACE(KindText(entry.type) + " at " + first);
    ASSERT_EQ(disk.Mount(row), 0);
    // Two roots named after the volume: its file system and its free space.
    const auto roots = disk.app->Results().Children(disk.app->TopItem());
    ASSERT_EQ(roots.size(), 2u);
    const FolderNode* fileSystem = disk.app->Results().Node(roots[0]);
    const std::string kindName = entry.type == fs_kind::kNtfs ? "NTFS" : entry.type == fs_kind::kExfat ? "EXFAT" : "FAT32";
    EXPECT_EQ(fileSystem->item.name, kindName + " at " + first);
    EXPECT_EQ(disk.app->Results().Node(roots[1])->item.name, "RAW at " + first);

    // Listed, then recovered by the recovery job as the wizard runs it.
    const auto files = disk.FilesBelow(roots[0]);
    test::RecoveredFolder target;
    ASSERT_FALSE(target.Path().empty());
    std::map<std::string, RecoveredFile> report = test::RecoverEverything(*disk.app, target);

    ASSERT_TRUE(byVolume.count(entry.firstSector));
    for (const ManifestFile& file : byVolume.at(entry.firstSector)) {
      if (!test::Recoverable(file)) continue;
      const auto found = test::FindListed(files, "/ROOT" + file.path);
      ASSERT_NE(found, files.end()) << file.path;
      EXPECT_EQ(found->second.size, file.size) << file.path;
      const std::string path = fileSystem->item.name + found->first;
      ASSERT_TRUE(report.count(path)) << path;
      const std::uint64_t onImage = BytesOnImage(file, imageBytes);
      if (onImage == file.size) {
        EXPECT_EQ(report[path].status, RecoveredStatus::kRecovered) << path;
        EXPECT_EQ(target.Sha(path), file.sha) << path;
      } else {
        // A file that runs past the end of the image: failed, and what the image holds is kept.
        EXPECT_EQ(report[path].status, RecoveredStatus::kFailed) << path;
        EXPECT_EQ(report[path].bytes, onImage) << path;
        EXPECT_EQ(target.Bytes(path), onImage == 0 ? "missing" : ImageBytes(image, file.imageOffset, onImage)) << path;
      }
      ++checked;
    }
  }
  std::size_t recoverable = 0;
  for (const auto& [start, list] : byVolume) recoverable += std::count_if(list.begin(), list.end(), test::Recoverable);
  EXPECT_EQ(checked, recoverable);
}

TEST_P(LostPartitionFixture, AWholeDiskMountSplitsAtEveryVolumeOnce) {
  const WipedDisk& d = GetParam();
  KORVANE_REQUIRE_FIXTURE(image, d.name);
  test::RecoverPartitionDisk disk(image);
  const std::size_t diskRow = disk.DiskRow();
  ASSERT_LT(diskRow, disk.rows.size());
  const std::uint64_t imageBytes = disk.rows[diskRow].volume.device.length;
  ASSERT_EQ(disk.Mount(diskRow), 0);

  const auto byVolume = FilesByVolume();
  std::map<std::uint64_t, ItemId> fileSystems;  // by first sector
  std::set<std::string> names;
  const ResultTree& tree = disk.app->Results();
  for (ItemId id : tree.Children(disk.app->TopItem())) {
    const FolderNode* node = tree.Node(id);
    ASSERT_TRUE(node->saved) << node->item.name;
    EXPECT_TRUE(names.insert(node->item.name).second) << "two roots named " << node->item.name;
    EXPECT_NE(node->item.size, 0u) << node->item.name;
    if (node->item.kind == item_kind::kRawRoot) {
      EXPECT_EQ(node->item.name, "RAW at " + std::to_string(node->item.start));
      continue;
    }
    ASSERT_EQ(node->item.kind, item_kind::kPartitionRoot);
    EXPECT_TRUE(fileSystems.emplace(node->item.start, id).second) << "mounted twice: " << node->item.name;
    const FsKind kind = node->saved->volume.partition.type;
    const std::string kindName = kind == fs_kind::kNtfs ? "NTFS" : kind == fs_kind::kExfat ? "ExFAT" : "FAT32";
    EXPECT_EQ(node->item.name, kindName + " at " + std::to_string(node->item.start));
  }
  std::set<std::uint64_t> starts, expectedStarts;
  for (const auto& [start, id] : fileSystems) starts.insert(start);
  for (const auto& [start, files] : byVolume) expectedStarts.insert(start);
  ASSERT_EQ(starts, expectedStarts);

  std::size_t checked = 0;
  for (const auto& [start, list] : byVolume) {
    const auto files = disk.FilesBelow(fileSystems.at(start));
    for (const ManifestFile& file : list) {
      if (!test::Recoverable(file)) continue;
      const auto found = test::FindListed(files, "/ROOT" + file.path);
      ASSERT_NE(found, files.end()) << start << " " << file.path;
      ASSERT_EQ(disk.app->ApplyPartitionParamsOfItem(found->second), 0);
      VectorSink sink;
      const FileDataResult result = disk.app->WriteFoundVolumeFile(sink, nullptr, found->second);
      const std::uint64_t onImage = BytesOnImage(file, imageBytes);
      if (onImage == file.size) {
        EXPECT_TRUE(result.Ok()) << start << " " << file.path;
        EXPECT_EQ(test::Sha256Hex(sink.Bytes()), file.sha) << start << " " << file.path;
      } else {
        EXPECT_EQ(result.error, FileDataError::kPastDeviceEnd) << start << " " << file.path;
        EXPECT_EQ(result.bytes, onImage) << start << " " << file.path;
      }
      ++checked;
    }
  }
  std::size_t recoverable = 0;
  for (const auto& [start, list] : byVolume) recoverable += std::count_if(list.begin(), list.end(), test::Recoverable);
  EXPECT_EQ(checked, recoverable);
}

INSTANTIATE_TEST_SUITE_P(WipedDisks, LostPartitionFixture, ::testing::ValuesIn(WipedDisks()),
                         [](const ::testing::TestParamInfo<WipedDisk>& info) { return info.param.name; });

// A picture in the gap before the first partition, which the FAT32 made there later cut: the region
// before the volume lists it with the bytes the region holds, and they read back.
TEST(LostPartitionFixture, ACarvedFileCutByAVolumeKeepsWhatLiesBeforeIt) {
  KORVANE_REQUIRE_FIXTURE(image, "lost_mib");
  test::RecoverPartitionDisk disk(image);
  ASSERT_EQ(disk.Mount(disk.DiskRow()), 0);
  const ResultTree& tree = disk.app->Results();
  ItemId region = kNoItem;
  for (ItemId id : tree.Children(disk.app->TopItem())) {
    if (tree.Node(id)->item.name == "RAW at 0") region = id;
  }
  ASSERT_NE(region, kNoItem);
  EXPECT_EQ(tree.Node(region)->item.size, 2048u * 512);
  const auto files = disk.FilesBelow(region);
  const auto bmp = files.find("/RAW FILES/bmp/2028.bmp");
  ASSERT_NE(bmp, files.end());
  EXPECT_EQ(bmp->second.size, 20u * 512);
  ASSERT_EQ(disk.app->ApplyPartitionParamsOfItem(bmp->second), 0);
  VectorSink sink;
  EXPECT_TRUE(disk.app->WriteFoundVolumeFile(sink, nullptr, bmp->second).Ok());
  const std::string picture = test::ReadTextFile(test::FixtureSourceFile("carve_src/picture.bmp"));
  ASSERT_GE(picture.size(), 20u * 512);
  EXPECT_EQ(std::string(sink.Bytes().begin(), sink.Bytes().end()), picture.substr(0, 20 * 512));
}

}  // namespace
}  // namespace korvane
