// Small builders for boot sectors and partition tables, so tests can make the exact bytes a case
// needs (a corrupt field, a missing signature) without an image file.
#pragma once

#include <cstdint>
#include <vector>

namespace korvane::test {

using Bytes = std::vector<std::uint8_t>;

struct FatParams {
  std::uint16_t bytesPerSector = 512;
  std::uint8_t sectorsPerCluster = 8;
  std::uint16_t reservedSectors = 32;
  std::uint8_t fatCount = 2;
  std::uint16_t totalSectors16 = 0;
  std::uint32_t totalSectors32 = 0;
  std::uint32_t sectorsPerFat = 0;  // FAT32: at 0x24; FAT16: 16-bit at 0x16
  std::uint32_t rootCluster = 2;
  std::uint16_t sectorsPerTrack = 63;
  std::uint16_t heads = 255;
  std::uint32_t hiddenSectors = 0;
};

Bytes MakeFat32BootSector(const FatParams& p);
Bytes MakeFat16BootSector(const FatParams& p);

struct NtfsParams {
  std::uint16_t bytesPerSector = 512;
  std::uint8_t sectorsPerCluster = 8;
  std::uint64_t totalSectors = 0;
  std::uint64_t mftCluster = 4;
  std::uint64_t mftMirrorCluster = 2;
  std::uint8_t clustersPerRecord = 0xF6;  // 1024-byte records
  std::uint16_t sectorsPerTrack = 63;
  std::uint16_t heads = 255;
  std::uint32_t hiddenSectors = 0;
};

Bytes MakeNtfsBootSector(const NtfsParams& p);

struct ExfatParams {
  std::uint64_t partitionOffset = 0;
  std::uint64_t volumeLength = 0;
  std::uint32_t fatOffset = 128;
  std::uint32_t fatLength = 128;
  std::uint32_t heapOffset = 256;
  std::uint32_t clusterCount = 0;
  std::uint32_t rootCluster = 4;
  std::uint8_t bytesPerSectorShift = 9;
  std::uint8_t sectorsPerClusterShift = 3;
  std::uint8_t fatCount = 1;
};

Bytes MakeExfatBootSector(const ExfatParams& p);

// A whole exFAT boot region of 12 sectors of `bytesPerSector` bytes: the boot sector (its first 512
// bytes; the rest of the sector zero), eight extended boot sectors ending in their signature, two
// empty sectors, and the checksum sector holding the region's checksum.
Bytes MakeExfatBootRegion(const Bytes& bootSector, std::uint32_t bytesPerSector = 512);

// Writes one of the four primary entries of an MBR (and the 55 AA signature) into a 512-byte sector.
void SetMbrEntry(Bytes& sector, int index, std::uint8_t bootFlag, std::uint8_t type, std::uint32_t firstSector,
                 std::uint32_t sectorCount);

// Copies `bytes` into `image` at a byte offset, growing the image when needed.
void Place(Bytes& image, std::uint64_t offset, const Bytes& bytes);

}  // namespace korvane::test
