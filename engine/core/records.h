// The records that travel through the engine: the open device of a slot, a volume's partition entry
// and boot-sector copy, a volume as the drive list knows it, one found file or folder, and the
// parameter set of one volume.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/cluster_claims.h"
#include "platform/platform.h"

namespace korvane {

// Slots: 0..25 the drive letters A..Z, whole disks after the letters, the last one for volumes that a
// rebuild or a mount makes. Stored 1-based wherever "no volume" must be expressible.
inline constexpr int kSlotCount = 54;
inline constexpr int kMountedSlot = 53;
inline constexpr std::uint8_t kNoVolume = 0;

// File-system kinds, kept in the type byte of a partition entry.
namespace fs_kind {
inline constexpr std::uint8_t kNtfs = 0x07;
inline constexpr std::uint8_t kFat16Small = 0x04;
inline constexpr std::uint8_t kFat16 = 0x06;
inline constexpr std::uint8_t kFat16Lba = 0x0E;
inline constexpr std::uint8_t kFat32 = 0x0B;
inline constexpr std::uint8_t kFat32Lba = 0x0C;
inline constexpr std::uint8_t kExfat = 0xFD;
inline constexpr std::uint8_t kRaw = 0xFE;
inline constexpr std::uint8_t kWholeDisk = 0xFF;
}  // namespace fs_kind
using FsKind = std::uint8_t;

constexpr bool IsFat16Kind(FsKind k) {
  return k == fs_kind::kFat16Small || k == fs_kind::kFat16 || k == fs_kind::kFat16Lba;
}
constexpr bool IsFat32Kind(FsKind k) { return k == fs_kind::kFat32 || k == fs_kind::kFat32Lba; }

// Scan modes and worker states.
namespace scan_mode {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kUnformat = 1;
inline constexpr std::uint8_t kUndelete = 2;
inline constexpr std::uint8_t kAdvanceScan = 3;
inline constexpr std::uint8_t kRecoverPartition = 4;
}  // namespace scan_mode

namespace worker_state {
inline constexpr std::uint8_t kIdle = 0;
inline constexpr std::uint8_t kRunning = 1;
inline constexpr std::uint8_t kStopped = 2;  // stop requested, or the worker has finished
}  // namespace worker_state

// One open device. A record does not own its handle: several slots may share one.
struct DeviceRecord {
  platform::Handle handle = platform::kInvalidHandle;
  std::uint64_t length = 0;  // bytes; 0 when unknown
  platform::DiskGeometry geometry;

  std::uint32_t BytesPerSector() const { return geometry.bytesPerSector; }
  bool IsOpen() const { return handle != platform::kInvalidHandle; }
};

// A partition-table entry as the engine keeps it. The type byte carries the FsKind. Positions are
// 64-bit so that disks past 2 TiB keep their true sector numbers.
struct PartitionEntry {
  std::uint8_t bootFlag = 0;
  std::array<std::uint8_t, 3> chsFirst{};
  std::uint8_t type = 0;
  std::array<std::uint8_t, 3> chsLast{};
  std::uint64_t firstSector = 0;  // absolute on the device whose handle the slot holds
  std::uint64_t sectorCount = 0;
};

inline constexpr std::size_t kBootSectorBytes = 512;
inline constexpr std::size_t kBpbBytes = 80;
inline constexpr std::size_t kFatBpbOffset = 0x0B;
inline constexpr std::size_t kExfatBpbOffset = 0x40;

using BootSectorCache = std::array<std::uint8_t, kBootSectorBytes>;
using BpbCopy = std::array<std::uint8_t, kBpbBytes>;

// A volume as the drive list and the partition search know it.
struct VolumeRecord {
  DeviceRecord device;
  std::uint32_t searched = 0;  // 1 once a whole disk has been searched for lost partitions
  PartitionEntry partition;
  BpbCopy bpb{};
};

// Item kinds and statuses of the result tree.
namespace item_kind {
inline constexpr std::uint8_t kFile = 1;
inline constexpr std::uint8_t kFolder = 3;
inline constexpr std::uint8_t kTop = 7;
inline constexpr std::uint8_t kNtfsRoot = 8;
inline constexpr std::uint8_t kPartitionRoot = 10;
inline constexpr std::uint8_t kRawRoot = 11;
}  // namespace item_kind

namespace item_status {
inline constexpr std::uint8_t kLive = 0;
inline constexpr std::uint8_t kDeletedFile = 1;
inline constexpr std::uint8_t kDeletedFolder = 3;  // also: a folder rebuilt from an orphan cluster
inline constexpr std::uint8_t kCarved = 9;
}  // namespace item_status

// Identifies an item of the result tree. Ids are never reused; 0 is "none".
using ItemId = std::uint32_t;
inline constexpr ItemId kNoItem = 0;

// One found file, folder or volume root.
struct FoundItem {
  std::uint8_t attributes = 0;
  std::uint8_t slot = 0;  // VolumeSlot + 1
  std::uint8_t kind = 0;
  std::uint8_t status = 0;
  std::uint8_t second = 0;
  std::uint8_t minute = 0;
  std::uint8_t hour = 0;
  std::uint8_t day = 0;
  std::uint8_t month = 0;
  std::int32_t year = 0;     // year - 1900
  std::uint64_t start = 0;   // first cluster, MFT record, MFT cluster or carved start sector
  std::uint64_t size = 0;
  ItemId item = kNoItem;     // the item's own tree item, or the one it is to be added under
  std::uint32_t flags = 0;   // item_flag bits
  // Bytes from the start that hold data (exFAT's ValidDataLength); past them, up to the size, the
  // file reads as zeros. All ones: the whole size is data.
  std::uint64_t validLength = ~std::uint64_t{0};
  // FAT32 and exFAT: when the file's data was last written, the later of its entry's creation and
  // modification times, as DOS date and time x 200 + 10-millisecond units; 0 when not known. It
  // tells which of two deleted files that name one cluster was written over the other.
  std::uint64_t written = 0;
  std::string name;          // UTF-8
};

namespace item_flag {
// The data is stored compressed or encrypted on disk and is copied as stored.
inline constexpr std::uint32_t kStoredTransformed = 1u << 0;
// FAT32 and exFAT: the item was found in a folder written under an earlier layout of the volume
// (formatted again with another geometry), so its cluster numbers name other places under the
// present one: its data is not read through them.
inline constexpr std::uint32_t kOtherLayout = 1u << 1;
// FAT32 and exFAT Unformat: the file's own entry was in use when the volume was formatted, though the
// folder that lists it was cut off from the old root: its chain in the rebuilt table is its own.
inline constexpr std::uint32_t kEntryInUse = 1u << 2;
}  // namespace item_flag

void ResetFoundItem(FoundItem* item);
std::int64_t CopyFoundItem(FoundItem* destination, const FoundItem* source);

// The allocation map of the current volume: FAT entries, a cluster bitmap or an MFT sector map.
struct AllocationMap {
  std::vector<std::uint32_t> fatEntries;
  std::vector<std::uint8_t> bitmap;
  std::vector<std::uint64_t> sectorMap;
  // FAT32, exFAT and NTFS: one bit per cluster number (bit c % 8 of byte c / 8) that the scan found
  // held by a live file or folder, every cluster of its chain, extent or runs. Empty until a scan has
  // run (NTFS: marks for what lies on the device; a deleted file's data is not read there). exFAT
  // needs it to tell what is free: allocation lives in its bitmap, and its table holds no chain for
  // a contiguous file and ends a live chain with the same mark a freed cluster may keep.
  std::vector<std::uint8_t> liveClusters;
  // The clusters that deleted files name, and when each was written: a deleted file loses a cluster
  // that another deleted file written since names too (engine/core/cluster_claims.h).
  DeletedClaims deletedClaims;
  // FAT32: the scan met a deleted entry that still records a first cluster of 0x10000 or more, so
  // the system that deleted files here keeps the high half of their first cluster: a deleted file's
  // recorded first cluster is its real one.
  bool deletedKeepHighClusterBits = false;
  // A table rebuilt by Unformat. The clusters that two or more entries of the rebuilt table lead to
  // (one bit per cluster, as liveClusters): the table was damaged there, and a chain that steps onto
  // one may be another file's.
  std::vector<std::uint8_t> crossLinked;
  // A table rebuilt by Unformat: the clusters that an entry of the table leads to (bits as above). A
  // chain whose entries were lost with both copies of a sector may go on at a cluster nothing leads
  // to; one that something leads to is another chain's.
  std::vector<std::uint8_t> linkedTo;
  // exFAT Unformat: the table entries [first, end) whose sectors the present file system's format
  // wrote, sorted: a chain that passes there is lost, whatever the entry reads now.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> lostEntries;
  // Unformat: nothing on the disk confirms the old volume's layout (its cluster size and where its
  // cluster 2 lay are a guess): its files are listed, but their cluster numbers may name other
  // places, so their data is not read.
  bool layoutUnproven = false;
  // Absolute sector ranges [first, end) that the present file system's format wrote (its tables,
  // bitmap, up-case table, root folder, MFT and the like): old file data there is gone.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> overwritten;
  // NTFS: (base record, extension record) of every extension record no longer in use, sorted: a
  // deleted file's list may no longer name all of the records that hold its data.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> freedExtensions;
};

// The parameter set of one volume: the current one lives in the engine, saved ones in the partition
// roots of the result tree. The map is shared: a saved record owns it, the engine borrows it while
// that partition is current.
struct FsParams {
  std::uint64_t mapBytes = 0;
  std::uint64_t unitCount = 0;
  std::uint64_t foundCount = 0;
  std::string name;
  std::uint64_t workLeft = 0;
  FsKind kind = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint64_t dataStart = 0;
  VolumeRecord volume;
  std::shared_ptr<AllocationMap> map;
};

void ResetFsParams(FsParams* record);

}  // namespace korvane
