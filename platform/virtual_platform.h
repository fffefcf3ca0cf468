// A platform over a list of disks held as byte sources: image files, block devices opened
// read-only, or buffers in tests. It gives the engine the drive letters, disk numbers and handles
// it expects, and carries failure switches so tests can walk every road of the drive enumeration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

// Lists the disks anew each time the platform looks at the machine again, and says in `problems`
// what kept a device out.
using DiskLister = std::function<std::vector<VirtualDisk>(std::vector<std::string>& problems)>;

// Invariants: letters and disk numbers change only when the disks are listed again (Rescan), and a
// handle opened before that keeps reading the disk it was opened on; handles are never reused, so a
// second close of the same number is seen as such. All operations may be called from any thread.
class VirtualPlatform final : public Platform {
 public:
  // Reads every disk's partition table and hands out letters from C: onward: disks in the order
  // given, volumes in table order, one letter for a disk without a partition table (a bare volume)
  // and for an optical disc, none for a disk with a table but no volumes or with an unreadable
  // first sector. Letters stop at Z:; later volumes get none. Optical discs are numbered on their
  // own ("\\.\CDROMn") and do not count as disks. With a `lister`, Rescan replaces the disks
  // with what it lists; without, the disks stay those given.
  explicit VirtualPlatform(std::vector<VirtualDisk> disks, DiskLister lister = {});
  ~VirtualPlatform() override;

  void Rescan() override;
  [[nodiscard]] std::optional<std::vector<std::string>> DeviceProblems() const override;
  // A disk read from a backup copy of its partition table, or from a GPT behind a first sector
  // without a table, is noted (DescribeTableRepair).
  [[nodiscard]] std::vector<std::string> DiskNotes() const override;
  // Replaces the disks, as a Rescan does; letters and numbers are handed out afresh.
  void SetDisks(std::vector<VirtualDisk> disks);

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

  // Descriptions, for the user interface and for tests; references hold until the next Rescan.
  [[nodiscard]] std::size_t DiskListSize() const;
  [[nodiscard]] const VirtualDisk& DiskAt(std::size_t index) const;
  [[nodiscard]] const PartitionTable& TableAt(std::size_t index) const;
  // The disk's length in bytes: its source's size cut to whole sectors.
  [[nodiscard]] std::uint64_t DiskLengthAt(std::size_t index) const;
  [[nodiscard]] const std::vector<LetterInfo>& Letters() const;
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
  // An open handle holds its disk, so it outlives a Rescan that drops the disk from the list.
  struct OpenDevice {
    std::shared_ptr<const DiskState> disk;
    HandleKind kind = HandleKind::kDisk;
    std::uint64_t base = 0;
    std::uint64_t length = 0;
  };

  struct Listing;
  [[nodiscard]] static Listing MakeListing(std::vector<VirtualDisk> disks);
  [[nodiscard]] bool Find(Handle handle, OpenDevice& out) const;
  // Under m_mutex.
  [[nodiscard]] const LetterInfo* FindLetter(char letter) const;
  [[nodiscard]] Handle Issue(OpenDevice device);

  DiskLister m_lister;
  std::shared_ptr<StorageFacts> m_storageFacts = std::make_shared<LinuxStorageFacts>();

  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<const DiskState>> m_disks;
  std::vector<LetterInfo> m_letters;
  std::vector<std::string> m_problems;
  std::map<Handle, OpenDevice> m_open;
  Handle m_nextHandle = 1;
  std::uint64_t m_opens = 0;
  std::uint64_t m_closes = 0;
  std::uint64_t m_doubleCloses = 0;
  std::uint64_t m_strayCloses = 0;
};

}  // namespace korvane::platform
