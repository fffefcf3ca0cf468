/*
 * Writes FAT32, FAT16, NTFS and exFAT boot sectors into zeroed 512-byte buffers, with each
 * multi-byte field stored little-endian at a fixed offset. Both FAT builders start from the fields
 * FatCommon writes for them. The exFAT region builder wraps a finished boot sector, and
 * SetMbrEntry and Place assemble disks around these sectors.
 */
#include "tests/common/boot_sector_builder.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace korvane::test {

namespace {

// There is no bounds check, so the caller must keep at plus 2, 4 or 8 within the buffer.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutText(Bytes& b, std::size_t at, std::string_view text) { std::memcpy(b.data() + at, text.data(), text.size()); }

Bytes FatCommon(const FatParams& p) {
  Bytes b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x58;
  b[2] = 0x90;
  PutText(b, 3, "mkfs.fat");
  Put16(b, 0x0B, p.bytesPerSector);
  b[0x0D] = p.sectorsPerCluster;
  Put16(b, 0x0E, p.reservedSectors);
  b[0x10] = p.fatCount;
  Put16(b, 0x13, p.totalSectors16);
  b[0x15] = 0xF8;
  Put16(b, 0x18, p.sectorsPerTrack);
  Put16(b, 0x1A, p.heads);
  Put32(b, 0x1C, p.hiddenSectors);
  Put32(b, 0x20, p.totalSectors32);
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

}  // namespace

Bytes MakeFat32BootSector(const FatParams& p) {
  Bytes b = FatCommon(p);
  Put32(b, 0x24, p.sectorsPerFat);
  Put32(b, 0x2C, p.rootCluster);
  Put16(b, 0x30, 1);
  Put16(b, 0x32, 6);
  b[0x42] = 0x29;
  PutText(b, 0x47, "NO NAME    ");
  PutText(b, 0x52, "FAT32   ");
  return b;
}

// sectorsPerFat is cut to 16 bits, so 0x10001 is stored as 1; the root entry count is fixed at 512
// whatever p holds.
Bytes MakeFat16BootSector(const FatParams& p) {
  Bytes b = FatCommon(p);
  Put16(b, 0x11, 512);  // root entries
  Put16(b, 0x16, static_cast<std::uint16_t>(p.sectorsPerFat));
  b[0x26] = 0x29;
  PutText(b, 0x2B, "NO NAME    ");
  PutText(b, 0x36, "FAT16   ");
  return b;
}

Bytes MakeNtfsBootSector(const NtfsParams& p) {
  Bytes b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x52;
  b[2] = 0x90;
  PutText(b, 3, "NTFS    ");
  Put16(b, 0x0B, p.bytesPerSector);
  b[0x0D] = p.sectorsPerCluster;
  b[0x15] = 0xF8;
  Put16(b, 0x18, p.sectorsPerTrack);
  Put16(b, 0x1A, p.heads);
  Put32(b, 0x1C, p.hiddenSectors);
  b[0x24] = 0x80;
  Put64(b, 0x28, p.totalSectors);
  Put64(b, 0x30, p.mftCluster);
  Put64(b, 0x38, p.mftMirrorCluster);
  b[0x40] = p.clustersPerRecord;
  b[0x44] = 1;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

Bytes MakeExfatBootSector(const ExfatParams& p) {
  Bytes b(512, 0);
  b[0] = 0xEB;
  b[1] = 0x76;
  b[2] = 0x90;
  PutText(b, 3, "EXFAT   ");
  Put64(b, 0x40, p.partitionOffset);
  Put64(b, 0x48, p.volumeLength);
  Put32(b, 0x50, p.fatOffset);
  Put32(b, 0x54, p.fatLength);
  Put32(b, 0x58, p.heapOffset);
  Put32(b, 0x5C, p.clusterCount);
  Put32(b, 0x60, p.rootCluster);
  Put16(b, 0x68, 0x0100);
  b[0x6C] = p.bytesPerSectorShift;
  b[0x6D] = p.sectorsPerClusterShift;
  b[0x6E] = p.fatCount;
  b[0x6F] = 0x80;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

// The region is always 12 sectors long, and a longer boot sector is cut to one sector. At 512
// bytes per sector the region is 6144 bytes and the checksum covers the first 5632.
Bytes MakeExfatBootRegion(const Bytes& bootSector, std::uint32_t bytesPerSector) {
  Bytes region(12 * static_cast<std::size_t>(bytesPerSector), 0);
  std::copy_n(bootSector.begin(), std::min<std::size_t>(bootSector.size(), bytesPerSector), region.begin());
  // Sectors 1 to 8 each end in the bytes 00 00 55 AA.
  for (std::size_t s = 1; s <= 8; ++s) Put32(region, s * bytesPerSector + bytesPerSector - 4, 0xAA550000u);
  // Every byte of sectors 0 to 10 but VolumeFlags (0x6A, 0x6B) and PercentInUse (0x70), rotated in.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 11 * static_cast<std::size_t>(bytesPerSector); ++i) {
    if (i == 0x6A || i == 0x6B || i == 0x70) continue;
    // Rotates the sum right by one, then adds the byte: a sum of 3 becomes 0x80000001 plus the
    // byte.
    sum = ((sum & 1u) ? 0x80000000u : 0u) + (sum >> 1) + region[i];
  }
  // The twelfth sector is the sum repeated, which is 128 copies at 512 bytes per sector.
  for (std::size_t i = 11 * static_cast<std::size_t>(bytesPerSector); i < region.size(); i += 4) Put32(region, i, sum);
  return region;
}

void SetMbrEntry(Bytes& sector, int index, std::uint8_t bootFlag, std::uint8_t type, std::uint32_t firstSector,
                 std::uint32_t sectorCount) {
  // Grows a short sector to 512 bytes but never shrinks a longer one.
  if (sector.size() < 512) sector.resize(512, 0);
  // index must be 0 to 3 to stay before the signature; entry 3 starts at 0x1EE.
  const std::size_t at = 0x1BE + 16 * static_cast<std::size_t>(index);
  sector[at] = bootFlag;
  sector[at + 4] = type;
  Put32(sector, at + 8, firstSector);
  Put32(sector, at + 12, sectorCount);
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

void Place(Bytes& image, std::uint64_t offset, const Bytes& bytes) {
  // Any gap between the old end and the offset is zero-filled, and overlapping bytes are
  // overwritten.
  if (image.size() < offset + bytes.size()) image.resize(offset + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace korvane::test
