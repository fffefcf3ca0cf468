// The operating-system services the engine relies on, and nothing more: finding volumes and disks,
// opening them read-only, reading them, and describing their size, geometry and partition layout.
// The engine never writes to a device, so there is no write operation here at all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

// An open device. Handles are small positive numbers handed out by the platform; -1 is "none".
using Handle = std::int64_t;
inline constexpr Handle kInvalidHandle = -1;

// Drive types as the drive list distinguishes them.
enum DriveType : std::uint32_t {
  kDriveUnknown = 0,
  kDriveNoRootDir = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdrom = 5,
  kDriveRamDisk = 6,
};

// Device types of tape drives; the drive list leaves such devices out.
inline constexpr std::uint32_t kDeviceTypeTape = 0x1F;
inline constexpr std::uint32_t kDeviceTypeTapeDrive = 0x20;
inline constexpr std::uint32_t kDeviceTypeDisk = 0x07;

// Geometry block of a device, in the order the engine's DeviceRecord carries it.
struct DiskGeometry {
  std::uint64_t cylinders = 0;
  std::uint32_t mediaType = 0;
  std::uint32_t tracksPerCylinder = 0;
  std::uint32_t sectorsPerTrack = 0;
  std::uint32_t bytesPerSector = 0;
  std::uint32_t mediaSides = 0;
  std::uint32_t mediaCharacteristics = 0;
};

struct MediaTypes {
  std::uint32_t deviceType = kDeviceTypeDisk;
  DiskGeometry geometry;
};

enum class PartitionStyle : std::uint32_t { kMbr = 0, kGpt = 1, kRaw = 2 };

// One partition of a disk's layout. Offsets and lengths are in bytes from the start of the disk.
struct LayoutEntry {
  PartitionStyle style = PartitionStyle::kMbr;
  std::uint64_t startingOffset = 0;
  std::uint64_t length = 0;
  std::uint32_t partitionNumber = 0;  // 1-based; 0 means "not a partition" (an empty extended slot)
  std::uint8_t mbrType = 0;           // MBR partition type byte; 0 for GPT and RAW entries
  bool bootIndicator = false;
};

// Where a range of a device lies, as the drive list tells the user (see device_location.h).
struct LocationText {
  std::string brief;  // "/dev/sdb1", "card.img, partition 2": for a column of the list
  std::string full;   // the same with whole paths and the sectors it covers: for a tooltip
};

// Paths name devices the same way on every platform layer: a volume by its drive letter, a whole
// disk and an optical drive by their numbers.
std::string VolumePath(char letter);        // "\\.\C:"
std::string DiskPath(unsigned number);      // "\\.\PhysicalDrive0"
std::string OpticalPath(unsigned number);   // "\\.\CDROM0"

class Platform {
 public:
  virtual ~Platform() = default;

  // Looks at the machine's devices again, so that a disk attached since the last look is listed and
  // one taken away is not; letters and disk numbers may change. Handles open across it stay usable.
  // A platform over a fixed set of devices does nothing.
  virtual void Rescan() {}
  // What kept devices of the machine out of the last look (one text per device: which, and why);
  // none when the platform does not look at the machine's devices.
  [[nodiscard]] virtual std::optional<std::vector<std::string>> DeviceProblems() const { return std::nullopt; }
  // What the user should know of the disks listed now, one text per disk that needs one: a disk
  // whose volumes come from a backup copy of its partition table, say. Empty when there is nothing.
  [[nodiscard]] virtual std::vector<std::string> DiskNotes() const { return {}; }

  // Bit i set: drive letter 'A' + i exists (bits 0..25).
  virtual std::uint32_t LogicalDrives() = 0;
  virtual std::uint32_t GetDriveType(char letter) = 0;
  // Number of whole disks the platform knows, numbered 0..count-1, whether or not any of their
  // partitions has a letter (a disk whose partition table is gone still counts).
  virtual std::uint32_t DiskCount() = 0;

  // Opens a device read-only; kInvalidHandle on failure.
  virtual Handle Open(std::string_view path) = 0;
  // Closes a handle; closing an unknown or already closed handle is a no-op.
  virtual void Close(Handle handle) = 0;
  // Reads exactly out.size() bytes at an absolute byte position of the device. Short reads are
  // retried; the call fails rather than return fewer bytes. Never reads past the device's length.
  [[nodiscard]] virtual bool ReadAt(Handle handle, std::uint64_t position, std::span<std::uint8_t> out) = 0;

  [[nodiscard]] virtual bool GetMediaTypes(Handle handle, MediaTypes& out) = 0;
  [[nodiscard]] virtual bool GetDriveGeometry(Handle handle, DiskGeometry& out) = 0;
  // For a volume that lies on one disk: that disk's number. Fails for a standalone volume.
  [[nodiscard]] virtual bool GetVolumeDiskNumber(Handle handle, std::uint32_t& diskNumber) = 0;
  [[nodiscard]] virtual bool GetLength(Handle handle, std::uint64_t& bytes) = 0;
  // The partitions of a whole disk in table order (primary entries first, then logical volumes).
  [[nodiscard]] virtual bool GetDriveLayout(Handle handle, std::vector<LayoutEntry>& out) = 0;
  // True when writing into the file system whose device number is `fsDevice` (a stat st_dev) could
  // change the bytes the handle reads: the file system lies on them (on the partition or disk, on a
  // loop device of the image file), or they lie on it (a mapped device on its partition).
  [[nodiscard]] virtual bool HoldsFileSystem(Handle /*handle*/, std::uint64_t /*fsDevice*/) { return false; }
  // Where `length` bytes from byte `offset` of the device behind the handle lie, in the user's words
  // (a device node or an image file, and the partition). `partitionNumber` is the range's number in
  // the disk's partition table, 0 when it is none. Empty texts when the platform cannot say.
  [[nodiscard]] virtual LocationText DescribeLocation(Handle /*handle*/, std::uint64_t /*offset*/,
                                                      std::uint64_t /*length*/, std::uint32_t /*partitionNumber*/) {
    return {};
  }
};

}  // namespace korvane::platform
