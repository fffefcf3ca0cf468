// A platform over a list of disks held as byte sources: image files, block devices opened
// read-only, or buffers in tests. It gives the engine the drive letters, disk numbers and handles
// it expects, and carries failure switches so tests can walk every road of the drive enumeration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "platform/device_location.h"
#include "platform/partition_table.h"
#include "platform/platform.h"
#include "platform/storage_stack.h"

namespace korvane::platform {

struct VirtualDisk {
  std::shared_ptr<ByteSource> source;
  // A power of two from 512 to 65536; anything else is taken as 512.
  std::uint32_t sectorSize = 512;
  // kDriveFixed, kDriveRemovable or kDriveCdrom.
  DriveType driveType = kDriveFixed;
  std::string name;  // what the user knows the disk by: a device node or an image path
  // The same, with what the drive list tells about it: the image or the device, its kernel
  // partitions, a loop device's file. No path: the rows say nothing of where they lie.
  DeviceIdentity identity;
  // Geometry the disk reports; 0 means the usual 255 heads and 63 sectors per track.
  std::uint32_t heads = 0;
  std::uint32_t sectorsPerTrack = 0;

  // Failure switches for tests. failOpen refuses every path of the disk (its volumes too);
  // failOpenDiskPath only the whole-disk or optical path. The others make one query fail on every
  // handle of the disk; failExtents makes its volumes look like standalone ones.
  bool failOpen = false;
  bool failOpenDiskPath = false;
  bool failMediaTypes = false;
  bool failGeometry = false;
  bool failLength = false;
  bool failLayout = false;
  bool failExtents = false;
};

// What a drive letter stands for.
struct LetterInfo {
  char letter = 0;
  std::size_t diskIndex = 0;         // position in the list of disks given
  std::uint64_t offset = 0;          // bytes from the start of the disk
  std::uint64_t length = 0;          // bytes
  std::uint32_t partitionNumber = 0; // 0: the whole disk (a bare volume or an optical disc)
};

// Invariants: letters and disk numbers are fixed at construction; handles are never reused, so a
// second close of the same number is seen as such. All operations may be called from any thread.
class VirtualPlatform final : public Platform {
 public:
  // Reads every disk's partition table and hands out letters from C: onward: disks in the order
  // given, volumes in table order, one letter for a disk without a partition table (a bare volume)
  // and for an optical disc, none for a disk with a table but no volumes or with an unreadable
  // first sector. Letters stop at Z:; later volumes get none. Optical discs are numbered on their
  // own ("\\.\CDROMn") and do not count as disks.
  explicit VirtualPlatform(std::vector<VirtualDisk> disks);
  ~VirtualPlatform() override;

  std::uint32_t LogicalDrives() override;
  std::uint32_t GetDriveType(char letter) override;
  std::uint32_t DiskCount() override;
  Handle Open(std::string_view path) override;
  void Close(Handle handle) override;
  [[nodiscard]] bool ReadAt(Handle handle, std::uint64_t position, std::span<std::uint8_t> out) override;
  [[nodiscard]] bool GetMediaTypes(Handle handle, MediaTypes& out) override;
  [[nodiscard]] bool GetDriveGeometry(Handle handle, DiskGeometry& out) override;
  [[nodiscard]] bool GetVolumeDiskNumber(Handle handle, std::uint32_t& diskNumber) override;
  [[nodiscard]] bool GetLength(Handle handle, std::uint64_t& bytes) override;
  [[nodiscard]] bool GetDriveLayout(Handle handle, std::vector<LayoutEntry>& out) override;
  [[nodiscard]] bool HoldsFileSystem(Handle handle, std::uint64_t fsDevice) override;
  // What this machine's block devices and mounts are (by default sysfs and the mount table); tests
  // play a machine of their own.
  void SetStorageFacts(std::shared_ptr<StorageFacts> facts) { m_storageFacts = std::move(facts); }
  [[nodiscard]] LocationText DescribeLocation(Handle handle, std::uint64_t offset, std::uint64_t length,
                                              std::uint32_t partitionNumber) override;

  // Descriptions, for the user interface and for tests.
  [[nodiscard]] std::size_t DiskListSize() const { return m_disks.size(); }
  [[nodiscard]] const VirtualDisk& DiskAt(std::size_t index) const { return m_disks.at(index).disk; }
  [[nodiscard]] const PartitionTable& TableAt(std::size_t index) const { return m_disks.at(index).table; }
  // The disk's length in bytes: its source's size cut to whole sectors.
  [[nodiscard]] std::uint64_t DiskLengthAt(std::size_t index) const { return m_disks.at(index).length; }
  [[nodiscard]] const std::vector<LetterInfo>& Letters() const { return m_letters; }
  // The name of whole disk `diskNumber` ("\\.\PhysicalDriveN"); empty when there is none.
  [[nodiscard]] std::string DiskName(std::uint32_t diskNumber) const;

  // Handle accounting for tests: handles open now, closes of open handles, closes of handles
  // already closed, closes of numbers never handed out (including kInvalidHandle), opens made.
  [[nodiscard]] std::size_t OpenHandleCount() const;
  [[nodiscard]] std::uint64_t CloseCount() const;
  [[nodiscard]] std::uint64_t DoubleCloseCount() const;
  [[nodiscard]] std::uint64_t StrayCloseCount() const;
  [[nodiscard]] std::uint64_t OpenCount() const;

 private:
  struct DiskState {
    VirtualDisk disk;
    bool optical = false;
    std::uint32_t number = 0;  // disk number, or optical number for an optical disc
    std::uint64_t length = 0;
    PartitionTable table;
    MediaTypes media;
  };
  enum class HandleKind { kDisk, kPartitionVolume, kStandaloneVolume, kOpticalVolume };
  struct OpenDevice {
    std::size_t diskIndex = 0;
    HandleKind kind = HandleKind::kDisk;
    std::uint64_t base = 0;
    std::uint64_t length = 0;
  };

  [[nodiscard]] bool Find(Handle handle, OpenDevice& out) const;
  [[nodiscard]] const LetterInfo* FindLetter(char letter) const;
  [[nodiscard]] Handle Issue(const OpenDevice& device);

  std::vector<DiskState> m_disks;
  std::vector<LetterInfo> m_letters;
  std::shared_ptr<StorageFacts> m_storageFacts = std::make_shared<LinuxStorageFacts>();

  mutable std::mutex m_mutex;
  std::map<Handle, OpenDevice> m_open;
  Handle m_nextHandle = 1;
  std::uint64_t m_opens = 0;
  std::uint64_t m_closes = 0;
  std::uint64_t m_doubleCloses = 0;
  std::uint64_t m_strayCloses = 0;
};

}  // namespace korvane::platform
