// Whether writing into a file system could change what a scan reads: the stacks of partitions,
// mapped devices, loop devices and files on a played machine, the same facts read from a made-up
// sysfs tree and mount table, and the platform's answer for an image file it reads.
#include "platform/storage_stack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "platform/byte_source.h"
#include "platform/device_paths.h"
#include "platform/virtual_platform.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

// makedev packs a major and a minor number into the platform's device number, held here as 64
// bits.
std::uint64_t Dev(unsigned majorNumber, unsigned minorNumber) { return makedev(majorNumber, minorNumber); }

// A machine given as tables: block devices by number, mount sources by file system, paths.
class PlayedMachine : public StorageFacts {
 public:
  // Each query answers from the maps below, and anything not entered reads as unknown (nullopt or
  // an empty list). That is how the cases model devices and mounts the machine knows nothing of.
  std::optional<Block> DescribeBlock(std::uint64_t device) override {
    const auto it = blocks.find(device);
    if (it == blocks.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> MountSources(std::uint64_t fileSystem) override {
    const auto it = mounts.find(fileSystem);
    return it == mounts.end() ? std::vector<std::string>{} : it->second;
  }
  std::optional<StoragePlace> PlaceOfPath(const std::string& path) override {
    const auto it = paths.find(path);
    if (it == paths.end()) return std::nullopt;
    return it->second;
  }
  // Block values are brace lists in the order partition flag, whole disk, first byte, length,
  // members, backing file, as the sysfs test's field names show.
  std::map<std::uint64_t, Block> blocks;
  std::map<std::uint64_t, std::vector<std::string>> mounts;
  std::map<std::string, StoragePlace> paths;
};

constexpr std::uint64_t kMiB = 1 << 20;

// sdb (8:16) with sdb1 (8:17, 1 MiB to 101 MiB) and sdb2 (8:18, 101 MiB to 201 MiB); sda (8:0) with
// sda1 (8:1) holding the root file system; loop0 (7:0) showing /data/card.img, a file on sda1;
// loop1 (7:1) showing /images/other.img; dm-0 (253:0) on sdb1. Anonymous file systems: 0:50 exFAT
// through FUSE on loop0, 0:51 a tmpfs, 0:52 ntfs-3g straight on the file card.img, 0:53 FUSE on dm-0.
PlayedMachine Machine() {
  PlayedMachine m;
  m.blocks[Dev(8, 16)] = {};
  // sdb1 covers bytes 1 MiB to 101 MiB of sdb and sdb2 covers 101 MiB to 201 MiB. The two are
  // adjacent, so a read that ends at 101 MiB touches only sdb1.
  m.blocks[Dev(8, 17)] = {true, Dev(8, 16), 1 * kMiB, 100 * kMiB, {}, {}};
  m.blocks[Dev(8, 18)] = {true, Dev(8, 16), 101 * kMiB, 100 * kMiB, {}, {}};
  m.blocks[Dev(8, 0)] = {};
  m.blocks[Dev(8, 1)] = {true, Dev(8, 0), 1 * kMiB, 500 * kMiB, {}, {}};
  // A loop device names only its backing file; the path then leads through paths to the file's
  // device and inode.
  m.blocks[Dev(7, 0)] = {false, 0, 0, 0, {}, "/data/card.img"};
  m.blocks[Dev(7, 1)] = {false, 0, 0, 0, {}, "/images/other.img"};
  m.blocks[Dev(253, 0)] = {false, 0, 0, 0, {Dev(8, 17)}, {}};
  // card.img and other.img both lie on sda1 and are told apart only by inodes 12 and 13.
  m.paths["/data/card.img"] = StoragePlace::File(Dev(8, 1), 12);
  m.paths["/images/other.img"] = StoragePlace::File(Dev(8, 1), 13);
  m.paths["/dev/loop0"] = StoragePlace::Block(Dev(7, 0));
  m.paths["/dev/dm-0"] = StoragePlace::Block(Dev(253, 0));
  // Mount sources are the text a mount table gives. A device path leads on through paths, while a
  // source such as tmpfs leads to nothing.
  m.mounts[Dev(0, 50)] = {"/dev/loop0"};
  m.mounts[Dev(0, 51)] = {"tmpfs"};
  m.mounts[Dev(0, 52)] = {"/data/card.img"};
  m.mounts[Dev(0, 53)] = {"/dev/dm-0"};
  return m;
}

TEST(StorageStack, AFileSystemTouchesWhatItIsStoredOnAndNothingElse) {
  const StoragePlace card = StoragePlace::File(Dev(8, 1), 12);
  const StoragePlace other = StoragePlace::File(Dev(8, 1), 13);
  const StoragePlace sdb = StoragePlace::Block(Dev(8, 16));
  struct Case {
    const char* what;
    std::uint64_t fileSystem;
    StoragePlace read;
    bool touches;
  };
  // Two walks worked through. 0:50's source /dev/loop0 is block 7:0, whose backing file card.img
  // lies on 8:1, a partition of 8:0, so a read of sda is touched. 8:18 spans 101 to 201 MiB of
  // sdb: a read from 1 MiB for 100 MiB ends at 101 MiB and misses it, while one from 100 MiB for 2
  // MiB crosses into it.
  const Case cases[] = {
      {"exFAT through FUSE on a loop device of the scanned image", Dev(0, 50), card, true},
      {"the same mount, another image scanned", Dev(0, 50), other, false},
      {"the same mount, the scanned loop device itself", Dev(0, 50), StoragePlace::Block(Dev(7, 0)), true},
      {"a loop device of the image scanned through another loop device", Dev(0, 52),
       StoragePlace::Block(Dev(7, 0)), true},
      {"ntfs-3g straight on the scanned image file", Dev(0, 52), card, true},
      {"a partition of the scanned disk", Dev(8, 18), sdb, true},
      {"a partition, another partition's volume scanned", Dev(8, 18), StoragePlace::Block(Dev(8, 16), 1 * kMiB, 100 * kMiB),
       false},
      {"a partition, a volume found across it scanned", Dev(8, 18),
       StoragePlace::Block(Dev(8, 16), 100 * kMiB, 2 * kMiB), true},
      {"a partition, that partition's node scanned", Dev(8, 18), StoragePlace::Block(Dev(8, 18)), true},
      {"a partition, the other partition's node scanned", Dev(8, 18), StoragePlace::Block(Dev(8, 17)), false},
      {"a mapped device on a partition of the scanned disk", Dev(0, 53), sdb, true},
      {"a mapped device, the other partition scanned", Dev(0, 53), StoragePlace::Block(Dev(8, 18)), false},
      {"the partition a scanned mapped device lies on", Dev(8, 17), StoragePlace::Block(Dev(253, 0)), true},
      {"the root file system, which holds the image scanned", Dev(8, 1), card, false},
      {"the root file system, its disk scanned", Dev(8, 1), StoragePlace::Block(Dev(8, 0)), true},
      {"a loop device whose file lies on the scanned disk", Dev(0, 50), StoragePlace::Block(Dev(8, 0)), true},
      {"a loop device whose file lies on another disk than the one scanned", Dev(0, 50), sdb, false},
      {"a tmpfs", Dev(0, 51), card, false},
      {"a file system nothing is known of", Dev(0, 99), sdb, false},
  };
  for (const Case& c : cases) {
    // A fresh machine for each case, so every case sees the same tables.
    PlayedMachine machine = Machine();
    EXPECT_EQ(FileSystemTouches(c.fileSystem, c.read, machine), c.touches) << c.what;
  }
}

TEST(StorageStack, HostileStacksEnd) {
  // A loop device whose file lies on itself, and mapped devices that name each other: the walks end.
  PlayedMachine machine;
  // loop0's backing file lies on loop0 itself, and dm-0 and dm-1 list each other as members. The
  // calls below must still return, and the touching answers must still be true.
  machine.blocks[Dev(7, 0)] = {false, 0, 0, 0, {}, "/self.img"};
  machine.paths["/self.img"] = StoragePlace::File(Dev(7, 0), 1);
  machine.blocks[Dev(253, 0)] = {false, 0, 0, 0, {Dev(253, 1)}, {}};
  machine.blocks[Dev(253, 1)] = {false, 0, 0, 0, {Dev(253, 0)}, {}};
  // A mapped device with more members than any machine has.
  PlayedMachine::Block wide;
  // 4000 members, more than kMaxStoragePlaces, and the list of places must stay within that bound.
  for (unsigned i = 0; i < 4000; ++i) wide.members.push_back(Dev(300, i));
  machine.blocks[Dev(253, 2)] = wide;
  EXPECT_TRUE(FileSystemTouches(Dev(7, 0), StoragePlace::File(Dev(7, 0), 1), machine));
  EXPECT_TRUE(FileSystemTouches(Dev(253, 0), StoragePlace::Block(Dev(253, 1)), machine));
  EXPECT_LE(PlacesUnderFileSystem(Dev(253, 2), machine).size(), kMaxStoragePlaces);
  // A partition that says it starts past the end of the numbers.
  machine.blocks[Dev(8, 1)] = {true, Dev(8, 0), UINT64_MAX - 10, 100, {}, {}};
  EXPECT_TRUE(FileSystemTouches(Dev(8, 1), StoragePlace::Block(Dev(8, 0), UINT64_MAX - 5, 1), machine));
  EXPECT_FALSE(FileSystemTouches(Dev(8, 1), StoragePlace::Block(Dev(8, 0), 0, 1000), machine));
}

TEST(StorageStack, PlacesOverlapByRangeOrByFile) {
  // A Block place without a range stands for the whole device.
  const StoragePlace whole = StoragePlace::Block(Dev(8, 0));
  EXPECT_TRUE(PlacesOverlap(whole, StoragePlace::Block(Dev(8, 0), 5, 1)));
  EXPECT_TRUE(PlacesOverlap(StoragePlace::Block(Dev(8, 0), 0, 10), StoragePlace::Block(Dev(8, 0), 9, 1)));
  // Ranges are half-open: 0 for 10 ends before byte 10, so it misses 10 for 1.
  EXPECT_FALSE(PlacesOverlap(StoragePlace::Block(Dev(8, 0), 0, 10), StoragePlace::Block(Dev(8, 0), 10, 1)));
  // A zero-length range overlaps nothing, even the whole device.
  EXPECT_FALSE(PlacesOverlap(StoragePlace::Block(Dev(8, 0), 0, 0), whole));
  EXPECT_FALSE(PlacesOverlap(whole, StoragePlace::Block(Dev(8, 16))));
  EXPECT_TRUE(PlacesOverlap(StoragePlace::File(1, 2), StoragePlace::File(1, 2)));
  EXPECT_FALSE(PlacesOverlap(StoragePlace::File(1, 2), StoragePlace::File(1, 3)));
  // Files overlap only on equal device and inode, and a file never overlaps a block place, even
  // one with the same number.
  EXPECT_FALSE(PlacesOverlap(StoragePlace::File(1, 2), StoragePlace::Block(1)));
}

TEST(StorageStack, MountFieldsLoseTheirEscapes) {
  // Mount-table fields escape a byte as a backslash and three octal digits: 040 is a space, 011 a
  // tab, 134 a backslash. Sequences that are too short, above 377 or cut off at the end are kept
  // as written.
  EXPECT_EQ(UnescapeMountField("/media/my\\040card.img"), "/media/my card.img");
  EXPECT_EQ(UnescapeMountField("tab\\011and\\134slash"), "tab\tand\\slash");
  EXPECT_EQ(UnescapeMountField("\\0"), "\\0");
  EXPECT_EQ(UnescapeMountField("\\777"), "\\777");
  EXPECT_EQ(UnescapeMountField("end\\"), "end\\");
}

class ScratchTree {
 public:
  ScratchTree() {
    std::string pattern = (fs::temp_directory_path() / "korvane-storage-XXXXXX").string();
    // mkdtemp replaces the X characters in place. On failure m_path stays empty, which each test
    // checks before using the tree.
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~ScratchTree() {
    // The error_code overload keeps a failed removal from throwing in a destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  const fs::path& Path() const { return m_path; }
  void Write(const fs::path& relative, const std::string& text) const {
    // Parent folders are made first, so a nested sysfs path can be written in one call.
    fs::create_directories((m_path / relative).parent_path());
    std::ofstream(m_path / relative) << text;
  }

 private:
  fs::path m_path;
};

TEST(LinuxStorageFacts, ReadsPartitionsMembersLoopFilesAndMounts) {
  ScratchTree tree;
  ASSERT_FALSE(tree.Path().empty());
  const fs::path sys = tree.Path() / "sys";
  // Devices as sysfs lays them out: /sys/dev/block/MAJ:MIN leads to each device's own folder.
  const fs::path sdb = "sys/devices/pci0000:00/host0/block/sdb";
  tree.Write(sdb / "dev", "8:16\n");
  tree.Write(sdb / "sdb2/dev", "8:18\n");
  tree.Write(sdb / "sdb2/partition", "2\n");
  // start and size are in 512-byte units, expected as 206848 × 512 bytes = 101 MiB and 204800 ×
  // 512 bytes = 100 MiB.
  tree.Write(sdb / "sdb2/start", "206848\n");
  tree.Write(sdb / "sdb2/size", "204800\n");
  tree.Write("sys/devices/virtual/block/dm-0/dev", "253:0\n");
  fs::create_directories(sys / "devices/virtual/block/dm-0/slaves");
  // A mapped device's members are the entries of its slaves folder, here a single link to sdb2.
  fs::create_directory_symlink(tree.Path() / sdb / "sdb2", sys / "devices/virtual/block/dm-0/slaves/sdb2");
  tree.Write("image with blank.img", "an image");
  tree.Write("sys/devices/virtual/block/loop3/dev", "7:3\n");
  // The backing file holds a path with a space in it and a trailing newline, and the path is
  // expected back without the newline.
  tree.Write("sys/devices/virtual/block/loop3/loop/backing_file", (tree.Path() / "image with blank.img").string() + "\n");
  fs::create_directories(sys / "dev/block");
  // Each dev/block/MAJ:MIN link leads from a device number to its folder. 0:57 has no link, so
  // DescribeBlock finds nothing for it.
  fs::create_directory_symlink(tree.Path() / sdb, sys / "dev/block/8:16");
  fs::create_directory_symlink(tree.Path() / sdb / "sdb2", sys / "dev/block/8:18");
  fs::create_directory_symlink(sys / "devices/virtual/block/dm-0", sys / "dev/block/253:0");
  fs::create_directory_symlink(sys / "devices/virtual/block/loop3", sys / "dev/block/7:3");
  const std::string image = (tree.Path() / "image with blank.img").string();
  std::string escaped;
  for (const char c : image) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
  // In each line the device number is the third field and the source follows the file system type
  // after the lone dash. 0:57 is mounted twice, so its source comes back twice. The line without
  // fields is skipped, and the image path is written with its space escaped.
  tree.Write("mountinfo",
             "27 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
             "80 27 0:57 / /mnt/card rw,nosuid shared:41 - fuseblk /dev/loop3 rw,user_id=0\n"
             "81 27 0:58 / /mnt/ntfs rw - fuseblk " + escaped + " rw\n"
             "82 27 0:57 / /mnt/again rw - fuseblk /dev/loop3 rw\n"
             "broken line\n");
  LinuxStorageFacts facts(sys.string(), (tree.Path() / "mountinfo").string());

  const auto partition = facts.DescribeBlock(Dev(8, 18));
  ASSERT_TRUE(partition);
  EXPECT_TRUE(partition->partition);
  EXPECT_EQ(partition->wholeDisk, Dev(8, 16));
  EXPECT_EQ(partition->firstByte, 206848u * 512);
  EXPECT_EQ(partition->length, 204800u * 512);
  const auto disk = facts.DescribeBlock(Dev(8, 16));
  ASSERT_TRUE(disk);
  EXPECT_FALSE(disk->partition);
  const auto mapped = facts.DescribeBlock(Dev(253, 0));
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->members, std::vector<std::uint64_t>{Dev(8, 18)});
  const auto loop = facts.DescribeBlock(Dev(7, 3));
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->backingFile, image);
  EXPECT_FALSE(facts.DescribeBlock(Dev(0, 57)));

  EXPECT_EQ(facts.MountSources(Dev(0, 57)), (std::vector<std::string>{"/dev/loop3", "/dev/loop3"}));
  EXPECT_EQ(facts.MountSources(Dev(0, 58)), std::vector<std::string>{image});
  EXPECT_TRUE(facts.MountSources(Dev(0, 59)).empty());

  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  // A regular file's place is its device and inode as stat reports them; a folder or a missing
  // path gives none.
  EXPECT_EQ(facts.PlaceOfPath(image), StoragePlace::File(st.st_dev, st.st_ino));
  EXPECT_FALSE(facts.PlaceOfPath(tree.Path().string()));  // a folder stores nothing of its own
  EXPECT_FALSE(facts.PlaceOfPath((tree.Path() / "missing").string()));
  // The mount of the file itself touches the file; the loop device's path is no block device here.
  EXPECT_TRUE(FileSystemTouches(Dev(0, 58), StoragePlace::File(st.st_dev, st.st_ino), facts));
  EXPECT_TRUE(FileSystemTouches(Dev(7, 3), StoragePlace::File(st.st_dev, st.st_ino), facts));
  // dm-0 lies on sdb2, which starts at byte 206848 × 512 of sdb. One sector there is touched,
  // while everything before that byte is not.
  EXPECT_TRUE(FileSystemTouches(Dev(253, 0), StoragePlace::Block(Dev(8, 16), 206848u * 512, 512), facts));
  EXPECT_FALSE(FileSystemTouches(Dev(253, 0), StoragePlace::Block(Dev(8, 16), 0, 206848u * 512), facts));
}

TEST(VirtualPlatformStorage, AnImageIsHeldByAFileSystemOnALoopDeviceOfIt) {
  ScratchTree tree;
  ASSERT_FALSE(tree.Path().empty());
  tree.Write("card.img", std::string(64 * 1024, '\0'));
  tree.Write("other.img", std::string(64 * 1024, '\0'));
  // Two real image files opened through VirtualPlatform, with played facts putting a FUSE mount
  // 0:77 on loop5.
  std::vector<VirtualDisk> disks(2);
  disks[0].source = FileByteSource::Open((tree.Path() / "card.img").string());
  disks[1].source = FileByteSource::Open((tree.Path() / "other.img").string());
  ASSERT_TRUE(disks[0].source && disks[1].source);
  VirtualPlatform machine(disks);
  // A FUSE mount (an anonymous file system number) of a loop device that shows card.img.
  auto played = std::make_shared<PlayedMachine>();
  struct stat st {};
  ASSERT_EQ(::stat((tree.Path() / "card.img").c_str(), &st), 0);
  // The backing path /card is invented. Only its entry in paths, set to the real file's device and
  // inode from stat, ties loop5 to card.img.
  played->blocks[Dev(7, 5)] = {false, 0, 0, 0, {}, "/card"};
  played->paths["/card"] = StoragePlace::File(st.st_dev, st.st_ino);
  played->paths["/dev/loop5"] = StoragePlace::Block(Dev(7, 5));
  played->mounts[Dev(0, 77)] = {"/dev/loop5"};
  machine.SetStorageFacts(played);
  const Handle card = machine.Open(VolumePath('C'));
  const Handle other = machine.Open(VolumePath('D'));
  ASSERT_NE(card, kInvalidHandle);
  ASSERT_NE(other, kInvalidHandle);
  // The handle opened as 'C' is expected to be card.img's, so 0:77 holds it, while other.img and
  // an unknown file system number do not.
  EXPECT_TRUE(machine.HoldsFileSystem(card, Dev(0, 77)));
  EXPECT_FALSE(machine.HoldsFileSystem(other, Dev(0, 77)));
  EXPECT_FALSE(machine.HoldsFileSystem(card, Dev(0, 78)));
  // Disks in memory lie on nothing of this machine.
  VirtualDisk memory;
  // A memory source is no file on this machine, so no file system holds it, even with the same
  // facts.
  memory.source = std::make_shared<MemoryByteSource>(std::vector<std::uint8_t>(4096));
  VirtualPlatform inMemory({memory});
  inMemory.SetStorageFacts(played);
  const Handle held = inMemory.Open(VolumePath('C'));
  EXPECT_FALSE(inMemory.HoldsFileSystem(held, Dev(0, 77)));
  machine.Close(card);
  machine.Close(other);
  inMemory.Close(held);
}

}  // namespace
}  // namespace korvane::platform
