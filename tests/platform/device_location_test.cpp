// Where a drive row lies, in a Linux user's words: image files and partitions, device nodes the
// kernel made (sd, NVMe, loop with its file), and names that are not text. (The sysfs side is
// tested with the Linux platform.)
#include "platform/device_location.h"

#include <gtest/gtest.h>
namespace korvane::platform {
namespace {

// 1 << 20 is 1048576, which still fits the int shift before the widening.
constexpr std::uint64_t kMiB = 1 << 20;

// An image row: no kernel partition nodes, and the brief text uses the file name while the full
// text uses the path.
DeviceIdentity Image(std::string path) {
  DeviceIdentity disk;
  disk.path = std::move(path);
  disk.image = true;
  return disk;
}

// A device node with the kernel's partition nodes, each given as node path, first byte and length.
// A loop device also carries its backing file's path.
DeviceIdentity Device(std::string path, std::vector<KernelPartition> partitions = {}, std::string backing = {}) {
  DeviceIdentity disk;
  disk.path = std::move(path);
  disk.partitions = std::move(partitions);
  disk.backingFile = std::move(backing);
  return disk;
}

// Sector numbers in the full text are firstByte / sectorSize to (firstByte + length - 1) /
// sectorSize. For image partition 2 that is 1048576 / 512 = 2048, and (1048576 + 8388608 - 1) /
// 512 = 18431.
TEST(DeviceLocation, RowsSayWhichDiskOrImageAndWhichPartition) {
  struct Case {
    const char* name;
    DeviceIdentity disk;
    std::uint32_t sectorSize;
    std::uint64_t firstByte, length;
    std::uint32_t partition;
    const char* brief;
    const char* full;
  };
  // A row that starts where a node starts gets the node's name, even with a different length. The
  // 10 MiB found volume at 1 MiB is shown as /dev/sdb1, whose length is 64 MiB.
  const DeviceIdentity sdb =
      Device("/dev/sdb", {{"/dev/sdb1", 1 * kMiB, 64 * kMiB}, {"/dev/sdb2", 65 * kMiB, 8 * kMiB}});
  const DeviceIdentity nvme =
      Device("/dev/nvme0n1", {{"/dev/nvme0n1p1", kMiB, kMiB}, {"/dev/nvme0n1p2", 2 * kMiB, 4 * kMiB}});
  // The backing file shows in parentheses: its file name in the brief text, its path in the full
  // text. The " (deleted)" suffix of loopBare is kept as part of the name.
  const DeviceIdentity loopParts = Device("/dev/loop0", {{"/dev/loop0p1", kMiB, 4 * kMiB}}, "/images/card.img");
  const DeviceIdentity loopBare = Device("/dev/loop3", {}, "/images/old card.img (deleted)");
  // Partition 0 at byte 0 reads "whole image" or "whole disk". Partition 0 elsewhere gives no
  // partition number and, in the brief text, "at sector N". A zero length gives "at sector N"
  // instead of a span. For sector size 0, 512 is used: 1024 / 512 = 2 and (1024 + 511) / 512 = 2.
  const Case cases[] = {
      {"whole image", Image("/images/card.img"), 512, 0, 256 * kMiB, 0, "card.img", "/images/card.img, whole image"},
      {"image partition 2", Image("/images/card.img"), 512, 2048 * 512, 8 * kMiB, 2, "card.img, partition 2",
       "/images/card.img, partition 2, sectors 2048 to 18431"},
      {"image partition, 4096-byte sectors", Image("disk4k.img"), 4096, 256 * 4096, 4096 * 10, 5,
       "disk4k.img, partition 5", "disk4k.img, partition 5, sectors 256 to 265"},
      {"image volume found by the search", Image("/images/card.img"), 512, 63 * 512, 512 * 100, 0,
       "card.img, at sector 63", "/images/card.img, sectors 63 to 162"},
      {"whole disk", sdb, 512, 0, 1024 * kMiB, 0, "/dev/sdb", "/dev/sdb, whole disk"},
      {"partition with a kernel node", sdb, 512, 65 * kMiB, 8 * kMiB, 2, "/dev/sdb2",
       "/dev/sdb2, sectors 133120 to 149503"},
      {"partition the kernel did not list", sdb, 512, 80 * kMiB, kMiB, 5, "/dev/sdb, partition 5",
       "/dev/sdb, partition 5, sectors 163840 to 165887"},
      {"found volume where the kernel has a node", sdb, 512, 1 * kMiB, 10 * kMiB, 0, "/dev/sdb1",
       "/dev/sdb1, sectors 2048 to 22527"},
      {"NVMe partition", nvme, 512, 2 * kMiB, 4 * kMiB, 2, "/dev/nvme0n1p2", "/dev/nvme0n1p2, sectors 4096 to 12287"},
      {"loop device, whole", loopParts, 512, 0, 8 * kMiB, 0, "/dev/loop0 (card.img)",
       "/dev/loop0 (/images/card.img), whole disk"},
      {"loop device partition with a node", loopParts, 512, kMiB, 4 * kMiB, 1, "/dev/loop0p1 (card.img)",
       "/dev/loop0p1 (/images/card.img), sectors 2048 to 10239"},
      {"loop device without partition nodes", loopBare, 512, kMiB, kMiB, 1,
       "/dev/loop3 (old card.img (deleted)), partition 1",
       "/dev/loop3 (/images/old card.img (deleted)), partition 1, sectors 2048 to 4095"},
      {"a block device named on the command line", Device("/dev/sdc"), 4096, 0, kMiB, 0, "/dev/sdc",
       "/dev/sdc, whole disk"},
      {"an empty range", Image("a.img"), 512, 512, 0, 1, "a.img, partition 1", "a.img, partition 1, at sector 1"},
      {"sector size 0 counts as 512", Image("a.img"), 0, 1024, 512, 1, "a.img, partition 1",
       "a.img, partition 1, sectors 2 to 2"},
  };
  // Each case's name is streamed into its failures, so a mismatch says which row broke.
  for (const Case& c : cases) {
    const LocationText text = DescribeLocation(c.disk, c.sectorSize, c.firstByte, c.length, c.partition);
    EXPECT_EQ(text.brief, c.brief) << c.name;
    EXPECT_EQ(text.full, c.full) << c.name;
  }
  // A disk nobody named says nothing: the row keeps its own words.
  const LocationText none = DescribeLocation(DeviceIdentity{}, 512, 0, kMiB, 1);
  // With no path and no image flag both texts stay empty, so the caller falls back to its own
  // words.
  EXPECT_TRUE(none.brief.empty());
  EXPECT_TRUE(none.full.empty());
  // A range at the very end of 64 bits is counted without wrapping.
  const LocationText end = DescribeLocation(Image("a.img"), 512, UINT64_MAX - 511, UINT64_MAX, 1);
  // firstByte + length - 1 is about 2^65 and does not fit in 64 bits. Counted without wrapping,
  // the first sector is (2^64 - 512) / 512 = 2^55 - 1 and the last is 2^56 - 2.
  EXPECT_EQ(end.full, "a.img, partition 1, sectors 36028797018963967 to 72057594037927934");
}

TEST(DeviceLocation, NamesThatAreNotTextAreShownSafely) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* shown;
  };
  const Case cases[] = {
      {"plain", "card.img", "card.img"},
      {"UTF-8 kept", "carte m\xC3\xA9moire \xE6\x97\xA5.img", "carte m\xC3\xA9moire \xE6\x97\xA5.img"},
      {"four-byte UTF-8 kept", "\xF0\x9F\x98\x80.img", "\xF0\x9F\x98\x80.img"},
      {"Latin-1 byte", "caf\xE9.img", "caf\\xE9.img"},
      {"newline and tab", "a\nb\tc.img", "a\\x0Ab\\x09c.img"},
      {"escape and DEL", "\x1B[31mred\x7F", "\\x1B[31mred\\x7F"},
      {"C1 control as UTF-8",
       "a\xC2\x85"
       "b",
       "a\\u0085b"},
      {"right-to-left override", "photo\xE2\x80\xAEgpj.exe", "photo\\u202Egpj.exe"},
      {"zero-width space and byte-order mark",
       "a\xE2\x80\x8B"
       "b\xEF\xBB\xBF",
       "a\\u200Bb\\uFEFF"},
      {"overlong slash",
       "a\xC0\xAF"
       "b",
       "a\\xC0\\xAFb"},
      {"surrogate in UTF-8", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"cut short at the end", "ab\xE6\x97", "ab\\xE6\\x97"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
  };
  // PrintablePath works on raw bytes, so the NUL case needs the three-argument std::string to keep
  // its middle byte.
  for (const Case& c : cases) EXPECT_EQ(PrintablePath(c.bytes), c.shown) << c.name;

  // An image file whose name holds such bytes: the row's texts are printable.
  const LocationText text = DescribeLocation(Image("/tmp/x\ny/\x1B\xFFname.img"), 512, 0, kMiB, 0);
  // The brief text is only the part after the last slash, so the escaped newline of the folder
  // shows only in the full text.
  EXPECT_EQ(text.brief, "\\x1B\\xFFname.img");
  EXPECT_EQ(text.full, "/tmp/x\\x0Ay/\\x1B\\xFFname.img, whole image");
}

// The last part of the path is returned with a trailing slash ignored. The root and the empty
// string come back unchanged.
TEST(DeviceLocation, PathFileName) {
  EXPECT_EQ(PathFileName("/images/card.img"), "card.img");
  EXPECT_EQ(PathFileName("card.img"), "card.img");
  EXPECT_EQ(PathFileName("dir/sub/"), "sub");
  EXPECT_EQ(PathFileName("/"), "/");
  EXPECT_EQ(PathFileName(""), "");
}

}  // namespace
}  // namespace korvane::platform
