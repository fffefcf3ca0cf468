// Boot-sector recognition for FAT, NTFS and exFAT.
#include "platform/volume_boot_sector.h"

#include <algorithm>
#include <string_view>

#include "platform/le_reader.h"

namespace korvane::platform {

namespace {

constexpr std::size_t kMinSectorBytes = 512;
constexpr std::size_t kSignatureOffset = 510;  // 55 AA
constexpr std::size_t kJumpOffset = 0x00;
constexpr std::size_t kOemNameOffset = 0x03;   // 8 bytes
constexpr std::size_t kBytesPerSectorOffset = 0x0B;
constexpr std::size_t kSectorsPerClusterOffset = 0x0D;
constexpr std::size_t kReservedSectorsOffset = 0x0E;
constexpr std::size_t kFatCountOffset = 0x10;
constexpr std::size_t kTotalSectors16Offset = 0x13;
constexpr std::size_t kMediaOffset = 0x15;
constexpr std::size_t kSectorsPerTrackOffset = 0x18;
constexpr std::size_t kHeadsOffset = 0x1A;
constexpr std::size_t kTotalSectors32Offset = 0x20;
// exFAT: everything from the BPB position up to 0x40 must be zero.
constexpr std::size_t kExfatZeroBegin = 0x0B;
constexpr std::size_t kExfatZeroEnd = 0x40;
constexpr std::size_t kExfatBytesPerSectorShiftOffset = 0x6C;
constexpr std::size_t kExfatSectorsPerClusterShiftOffset = 0x6D;
constexpr std::uint8_t kExfatMinSectorShift = 9;
constexpr std::uint8_t kExfatMaxSectorShift = 12;
constexpr unsigned kExfatMaxClusterShift = 25;  // clusters of at most 32 MiB

// Compares the 8 bytes at offset 3 with the name byte by byte. The caller has already required 512
// bytes, so the read stays inside the sector.
bool OemNameIs(std::span<const std::uint8_t> sector, std::string_view name) {
  return std::equal(name.begin(), name.end(), sector.begin() + kOemNameOffset,
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Accepts only 512, 1024, 2048 and 4096.
bool IsSectorSize(std::uint32_t v) { return v >= 512 && v <= 4096 && IsPowerOfTwo(v); }

}  // namespace

// Checks the size first, then the 55 AA signature, then exFAT before the others. exFAT comes first
// because its BPB area is zero and would fail the FAT and NTFS sector-size test. Any failed check
// returns kind kNone with zero fields.
VolumeBootSector RecogniseVolumeBootSector(std::span<const std::uint8_t> sector) {
  VolumeBootSector result;
  if (sector.size() < kMinSectorBytes) return result;
  LeReader r(sector);
  if (r.U16(kSignatureOffset) != 0xAA55) return result;

  if (OemNameIs(sector, "EXFAT   ")) {
    for (std::size_t i = kExfatZeroBegin; i < kExfatZeroEnd; ++i) {
      if (sector[i] != 0) return result;
    }
    const std::uint8_t sectorShift = r.U8(kExfatBytesPerSectorShiftOffset);
    const std::uint8_t clusterShift = r.U8(kExfatSectorsPerClusterShiftOffset);
    // Shifts from 9 to 12 mean sectors of 512 to 4096 bytes.
    if (sectorShift < kExfatMinSectorShift || sectorShift > kExfatMaxSectorShift) return result;
    // The sum bounds the cluster size: 9 + 16 = 25 (32 MiB) passes, while 12 + 14 = 26 fails.
    if (static_cast<unsigned>(sectorShift) + clusterShift > kExfatMaxClusterShift) return result;
    result.kind = BootSectorKind::kExfat;
    result.bytesPerSector = 1u << sectorShift;
    return result;
  }

  const std::uint32_t bytesPerSector = r.U16(kBytesPerSectorOffset);
  const std::uint8_t sectorsPerCluster = r.U8(kSectorsPerClusterOffset);
  if (!IsSectorSize(bytesPerSector)) return result;

  if (OemNameIs(sector, "NTFS    ")) {
    // Besides its name, NTFS needs only a non-zero sectors-per-cluster byte.
    if (sectorsPerCluster == 0) return result;
    result.kind = BootSectorKind::kNtfs;
  } else {
    // FAT has no name to check, so the BPB must hold together. It needs a short or near jump
    // first, a power of two for sectors per cluster (0 fails), reserved sectors and one to four
    // FATs. The media byte must be F0 or F8 and above, and either the 16-bit or the 32-bit total
    // must be non-zero.
    const std::uint8_t jump = r.U8(kJumpOffset);
    if (jump != 0xEB && jump != 0xE9) return result;
    if (!IsPowerOfTwo(sectorsPerCluster)) return result;
    if (r.U16(kReservedSectorsOffset) == 0) return result;
    const std::uint8_t fats = r.U8(kFatCountOffset);
    if (fats == 0 || fats > 4) return result;
    const std::uint8_t media = r.U8(kMediaOffset);
    if (media != 0xF0 && media < 0xF8) return result;
    if (r.U16(kTotalSectors16Offset) == 0 && r.U32(kTotalSectors32Offset) == 0) return result;
    result.kind = BootSectorKind::kFat;
  }
  result.bytesPerSector = bytesPerSector;
  // Heads and sectors per track are copied as stored, without any check.
  result.sectorsPerTrack = r.U16(kSectorsPerTrackOffset);
  result.heads = r.U16(kHeadsOffset);
  return result;
}

}  // namespace korvane::platform
