// Sector size and CHS shape of a disk, read from its own structures.
#include "platform/disk_image_probe.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/le_reader.h"
#include "platform/partition_table.h"
#include "platform/volume_boot_sector.h"

namespace korvane::platform {

namespace {

constexpr std::uint32_t kSmallSector = 512;
constexpr std::uint32_t kLargeSector = 4096;
constexpr std::string_view kGptSignature = "EFI PART";
constexpr std::size_t kMbrEntriesOffset = 0x1BE;
constexpr std::size_t kMbrEntrySize = 16;
constexpr std::size_t kMbrEntryCount = 4;
constexpr std::size_t kMbrTypeOffset = 4;         // within an entry
constexpr std::size_t kMbrFirstLbaOffset = 8;     // u32
constexpr std::size_t kMbrSectorCountOffset = 12; // u32
constexpr std::uint32_t kMaxHeads = 255;
constexpr std::uint32_t kMaxSectorsPerTrack = 63;

// Zero-fills out to count bytes, then succeeds only if every one of them is read.
bool ReadAtMost(ByteSource& source, std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) {
  out.assign(count, 0);
  return ReadFully(source, offset, out);
}

// Checks only the eight signature bytes, not the header's checksums.
bool HasGptSignatureAt(ByteSource& source, std::uint64_t offset) {
  std::vector<std::uint8_t> bytes;
  if (!ReadAtMost(source, offset, kGptSignature.size(), bytes)) return false;
  return std::equal(kGptSignature.begin(), kGptSignature.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// A sector that cannot be read gives a default-constructed result.
VolumeBootSector BootSectorAt(ByteSource& source, std::uint64_t offset) {
  std::vector<std::uint8_t> sector;
  if (!ReadAtMost(source, offset, kSmallSector, sector)) return {};
  return RecogniseVolumeBootSector(sector);
}

// The first LBA of the first non-empty slot of an MBR in sector 0, or 0.
std::uint64_t FirstMbrVolumeLba(std::span<const std::uint8_t> sector0) {
  LeReader r(sector0);
  for (std::size_t slot = 0; slot < kMbrEntryCount; ++slot) {
    const std::size_t base = kMbrEntriesOffset + slot * kMbrEntrySize;
    const std::uint8_t type = r.U8(base + kMbrTypeOffset);
    const std::uint32_t first = r.U32(base + kMbrFirstLbaOffset);
    const std::uint32_t count = r.U32(base + kMbrSectorCountOffset);
    // Empty slots and extended containers are skipped. For example, with slot 0 empty and slot 1 a
    // volume at LBA 2048, the result is 2048.
    if (type != 0 && count != 0 && !IsExtendedPartitionType(type)) return first;
  }
  return 0;
}

}  // namespace

std::uint32_t DetectImageSectorSize(ByteSource& source) {
  // A header at byte 4096 but none at byte 512 is the primary header at LBA 1 of a disk with
  // 4096-byte sectors.
  if (HasGptSignatureAt(source, kLargeSector) && !HasGptSignatureAt(source, kSmallSector)) return kLargeSector;
  // The primary header may be gone while the backup, in the disk's last sector, stands.
  const std::uint64_t size = source.Size();
  if (!HasGptSignatureAt(source, kSmallSector) && !HasGptSignatureAt(source, kLargeSector) && size >= 2 * kLargeSector) {
    // Both offsets round the size down to whole sectors and step back one sector, so size 10000
    // gives 4096 and 9216. The size check on the line above keeps both from underflowing.
    const std::uint64_t lastLarge = size / kLargeSector * kLargeSector - kLargeSector;
    const std::uint64_t lastSmall = size / kSmallSector * kSmallSector - kSmallSector;
    if (HasGptSignatureAt(source, lastLarge) && !HasGptSignatureAt(source, lastSmall)) return kLargeSector;
  }

  std::vector<std::uint8_t> sector0;
  // If sector 0 cannot be read, the size falls back to 512.
  if (!ReadAtMost(source, 0, kSmallSector, sector0)) return kSmallSector;
  const VolumeBootSector bare = RecogniseVolumeBootSector(sector0);
  if (bare.kind != BootSectorKind::kNone) {
    // Any stated size other than 4096 counts as 512.
    return bare.bytesPerSector == kLargeSector ? kLargeSector : kSmallSector;
  }

  const std::uint64_t firstLba = FirstMbrVolumeLba(sector0);
  if (firstLba == 0) return kSmallSector;
  // The 512-byte reading is tried first and wins if both match. For example, a first LBA of 256 is
  // looked up at byte 131072, then at byte 1048576.
  if (BootSectorAt(source, firstLba * kSmallSector).kind != BootSectorKind::kNone) return kSmallSector;
  const VolumeBootSector large = BootSectorAt(source, firstLba * kLargeSector);
  return (large.kind != BootSectorKind::kNone && large.bytesPerSector == kLargeSector) ? kLargeSector
                                                                                       : kSmallSector;
}

ChsShape DetectChsShape(ByteSource& source, std::uint32_t sectorSize) {
  std::vector<std::uint8_t> sector0;
  if (!ReadAtMost(source, 0, kSmallSector, sector0)) return {};
  VolumeBootSector boot = RecogniseVolumeBootSector(sector0);
  if (boot.kind == BootSectorKind::kNone) {
    const std::uint64_t length = source.Size();
    // Rejects reads past the image's end before reading. Comparing against length - offset only
    // after checking offset <= length avoids overflowing offset + size.
    const DiskReader reader = [&source, length](std::uint64_t offset, std::span<std::uint8_t> out) {
      return offset <= length && out.size() <= length - offset && ReadFully(source, offset, out);
    };
    const PartitionTable table = ReadPartitionTable(reader, length, sectorSize);
    // No table, or a table without volumes, leaves the shape unknown.
    if (table.entries.empty()) return {};
    // startingOffset is already in bytes, so the boot sector is read there as 512 bytes, whatever
    // the sector size.
    boot = BootSectorAt(source, table.entries.front().startingOffset);
  }
  if (boot.kind != BootSectorKind::kFat && boot.kind != BootSectorKind::kNtfs) return {};
  // Values outside 1 to 255 heads or 1 to 63 sectors per track are taken as not set, and both
  // fields come back as zero.
  if (boot.heads < 1 || boot.heads > kMaxHeads) return {};
  if (boot.sectorsPerTrack < 1 || boot.sectorsPerTrack > kMaxSectorsPerTrack) return {};
  return ChsShape{boot.heads, boot.sectorsPerTrack};
}

}  // namespace korvane::platform
