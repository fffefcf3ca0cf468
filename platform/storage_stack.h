// What a file system or a device is stored on, all the way down: a partition lies on its disk, a
// device-mapper or RAID device on its member devices, a loop device on its backing file, and a file
// on the file system that holds it. The recovery asks it whether a target folder's writes could
// land on the bytes it is recovering from: an image attached to a loop device and mounted, a
// partition of the disk being scanned, a file system inside an image file on that disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::platform {

// A place where bytes are stored: a byte range of a block device, or a regular file.
struct StoragePlace {
  enum class Kind : std::uint8_t { kBlock, kFile };
  static constexpr std::uint64_t kToTheEnd = UINT64_MAX;

  Kind kind = Kind::kBlock;
  std::uint64_t device = 0;  // kBlock: the block device's number (st_rdev); kFile: its file system's (st_dev)
  std::uint64_t inode = 0;   // kFile: the file's inode
  std::uint64_t firstByte = 0;         // kBlock: where the range starts on the device
  std::uint64_t length = kToTheEnd;    // kBlock: how long it is

  static StoragePlace Block(std::uint64_t device, std::uint64_t firstByte = 0, std::uint64_t length = kToTheEnd) {
    return StoragePlace{Kind::kBlock, device, 0, firstByte, length};
  }
  static StoragePlace File(std::uint64_t fileSystem, std::uint64_t inode) {
    return StoragePlace{Kind::kFile, fileSystem, inode, 0, kToTheEnd};
  }
  bool operator==(const StoragePlace&) const = default;
};

// True when two places share bytes: overlapping ranges of one block device, or the same file.
[[nodiscard]] bool PlacesOverlap(const StoragePlace& a, const StoragePlace& b);

// What the kernel says about block devices and mounts. Tests play a machine of their own.
class StorageFacts {
 public:
  struct Block {
    bool partition = false;
    std::uint64_t wholeDisk = 0;         // a partition: its disk
    std::uint64_t firstByte = 0;         // a partition: where it starts on the disk
    std::uint64_t length = 0;            // a partition: its length
    std::vector<std::uint64_t> members;  // device-mapper, RAID: the devices it lies on
    std::string backingFile;             // a loop device: the path of the file it shows
  };
  virtual ~StorageFacts() = default;
  // A block device the kernel knows, by its number; nothing for any other number (the anonymous
  // numbers of FUSE, btrfs, tmpfs and NFS file systems).
  virtual std::optional<Block> DescribeBlock(std::uint64_t device) = 0;
  // The sources the mount table gives for the mounts of file system number `fileSystem` (st_dev):
  // "/dev/loop0" for exFAT through FUSE, an image file for ntfs-3g on a file, "tmpfs".
  virtual std::vector<std::string> MountSources(std::uint64_t fileSystem) = 0;
  // What a path is: a block device (whole) or a regular file; nothing for anything else.
  virtual std::optional<StoragePlace> PlaceOfPath(const std::string& path) = 0;
};

// The facts of this machine, from sysfs and the mount table (both named so tests can give their
// own) and from stat.
class LinuxStorageFacts final : public StorageFacts {
 public:
  explicit LinuxStorageFacts(std::string sysRoot = "/sys", std::string mountInfo = "/proc/self/mountinfo");
  std::optional<Block> DescribeBlock(std::uint64_t device) override;
  std::vector<std::string> MountSources(std::uint64_t fileSystem) override;
  std::optional<StoragePlace> PlaceOfPath(const std::string& path) override;

 private:
  std::string m_sysRoot;
  std::string m_mountInfo;
};

// A mount-table field as the kernel writes it, with its octal escapes ("\040" for a blank) undone.
[[nodiscard]] std::string UnescapeMountField(const std::string& field);

// Everything a write to file system `fileSystem` (a folder's st_dev) may land on: its device,
// that device's disk, members and backing file, and for a backing file the file system that
// holds it, and so on down. At most kMaxStoragePlaces places.
[[nodiscard]] std::vector<StoragePlace> PlacesUnderFileSystem(std::uint64_t fileSystem, StorageFacts& facts);

// Everything the bytes of `place` lie on, itself included: a partition's range of its disk, a
// mapped device's members, a loop device's file; not the file system that holds such a file,
// since writing other files there never changes the file's own bytes.
[[nodiscard]] std::vector<StoragePlace> PlacesUnder(const StoragePlace& place, StorageFacts& facts);

// True when writing into file system `fileSystem` could change the bytes of `read`.
[[nodiscard]] bool FileSystemTouches(std::uint64_t fileSystem, const StoragePlace& read, StorageFacts& facts);

// Stacks deeper or wider than this are not followed further (a cycle, a hostile sysfs).
inline constexpr std::size_t kMaxStoragePlaces = 256;

}  // namespace korvane::platform
