// Where a row of the drive list lies, in the words a Linux user knows: the device node or the image
// file, and the partition on it ("/dev/sdb1", "card.img, partition 2"). Drive letters are the
// engine's bookkeeping; these texts are what tells two disks apart on screen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace korvane::platform {

// A partition as the kernel lists it under /sys/block/<disk>/<partition>.
struct KernelPartition {
  std::string devicePath;  // "/dev/sdb1"
  std::uint64_t firstByte = 0;
  std::uint64_t length = 0;
};

// What a disk is to the user. Paths are bytes as the file system holds them: any byte may be in an
// image's name, so they are made printable (PrintablePath) only when they become text.
struct DeviceIdentity {
  std::string path;                         // "/dev/sdb", or the image file as it was named
  bool image = false;                       // a file, not a block device
  std::string backingFile;                  // a loop device: the file it shows; empty otherwise
  std::vector<KernelPartition> partitions;  // a block device: the partitions the kernel made nodes for
};

// `bytes` as valid UTF-8 that cannot disturb a line or a row of text: bytes that are not UTF-8 become
// "\xNN", control characters "\xNN" (ASCII) or "\uXXXX", and so do the invisible characters that
// change the direction or the breaking of text around them.
[[nodiscard]] std::string PrintablePath(std::string_view bytes);

// The last component of a path ("card.img" of "/images/card.img"); the path itself when it has none.
[[nodiscard]] std::string_view PathFileName(std::string_view path);

// Where `length` bytes from byte `firstByte` of `disk` (a disk of `sectorSize`-byte
// sectors) lie. `partitionNumber` is the entry's number in the disk's partition
// table; 0 for a range that is no table entry: the whole disk, a volume without a partition table
// (both start at byte 0), or a volume found by the lost-partition search. Empty texts when the disk
// has no path.
[[nodiscard]] LocationText DescribeLocation(const DeviceIdentity& disk, std::uint32_t sectorSize,
                                            std::uint64_t firstByte, std::uint64_t length,
                                            std::uint32_t partitionNumber);

// The first line of a small sysfs file; empty when it cannot be read.
[[nodiscard]] std::string ReadFirstLine(const std::filesystem::path& path);
// A count as sysfs writes it: decimal digits only, and no more than 64 bits hold.
[[nodiscard]] bool ParseCount(std::string_view text, std::uint64_t& out);

// A block device's identity from its sysfs folder (`sysDir`, such as /sys/block/sdb): the
// partitions listed there (a sub-folder with a "partition" file, its "start" and "size" in 512-byte
// units) with their nodes in `devDir`, and for a loop device its backing file.
[[nodiscard]] DeviceIdentity ReadBlockDeviceIdentity(const std::string& sysDir, const std::string& devDir,
                                                     std::string devicePath);

}  // namespace korvane::platform
