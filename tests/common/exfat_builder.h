// Builders for exFAT bytes: single directory entries, whole entry sets, and a small exFAT volume in
// memory (boot sector, FAT, cluster heap), so tests can make exactly the directory or the damage a
// case needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/boot_sector_builder.h"

namespace korvane::test {

// One 32-byte entry of the given type, otherwise zero.
Bytes ExfatEntry(std::uint8_t type);
// A file entry: attributes (0x10 folder), SecondaryCount, LastAccessedTimestamp.
Bytes ExfatFileEntry(std::uint8_t type, std::uint16_t attributes, std::uint8_t secondaryCount,
                     std::uint32_t lastAccessed = 0);
// A stream extension entry.
Bytes ExfatStreamEntry(std::uint8_t type, std::uint8_t flags, std::uint8_t nameLength, std::uint64_t validLength,
                       std::uint32_t firstCluster, std::uint64_t dataLength);
// As many file name entries as `units` needs (15 units each, the last one padded with zeros).
Bytes ExfatNameEntries(std::uint8_t type, const std::u16string& units);
// Allocation bitmap and up-case table entries; a volume label entry.
Bytes ExfatBitmapEntry(std::uint32_t firstCluster, std::uint64_t dataLength);
Bytes ExfatUpcaseEntry(std::uint32_t firstCluster, std::uint64_t dataLength);
Bytes ExfatLabelEntry(const std::u16string& label);
// A benign primary entry (volume GUID 0xA0, padding 0xA1) with a secondary count.
Bytes ExfatBenignEntry(std::uint8_t type, std::uint8_t secondaryCount);

// What ExfatFileSet writes.
struct ExfatFileDesc {
  std::u16string name;
  bool folder = false;
  bool deleted = false;
  std::uint32_t firstCluster = 0;
  std::uint64_t dataLength = 0;
  std::uint64_t validLength = ~std::uint64_t{0};  // all ones: the data length
  bool contiguous = true;                          // NoFatChain
  std::uint32_t lastAccessed = 0;
  std::uint32_t modified = 0;  // its DOS date and time, as the file entry keeps it
  int nameLength = -1;  // -1: the name's UTF-16 units
};

// A file entry, its stream extension and its name entries (deleted forms when asked).
Bytes ExfatFileSet(const ExfatFileDesc& desc);

// Concatenates byte strings.
Bytes Join(std::initializer_list<Bytes> parts);

// A small exFAT volume: boot sector at sector 0, one FAT, the cluster heap. The root folder, the
// allocation bitmap and the up-case table get clusters of their own (bitmap 2, up-case 3, root 4)
// unless a test writes something else there.
struct ExfatVolumeParams {
  std::uint8_t bytesPerSectorShift = 9;
  std::uint8_t sectorsPerClusterShift = 0;
  std::uint32_t clusterCount = 64;
  std::uint32_t fatOffset = 24;  // sectors
  std::uint32_t rootCluster = 4;
};

class ExfatVolumeBuilder {
 public:
  explicit ExfatVolumeBuilder(const ExfatVolumeParams& params = {});

  std::uint32_t SectorBytes() const { return 1u << m_params.bytesPerSectorShift; }
  std::uint64_t ClusterBytes() const { return std::uint64_t{SectorBytes()} << m_params.sectorsPerClusterShift; }
  std::uint64_t VolumeSectors() const { return m_volumeSectors; }
  std::uint32_t FatLengthSectors() const { return m_fatLength; }
  std::uint32_t HeapOffsetSectors() const { return m_heapOffset; }
  const ExfatVolumeParams& Params() const { return m_params; }

  // The FAT entry of a cluster.
  void SetFat(std::uint32_t cluster, std::uint32_t value);
  // Links the clusters in order and ends the chain.
  void Chain(const std::vector<std::uint32_t>& clusters);
  // Writes bytes from the start of a cluster on; they may run on into the following clusters.
  void WriteClusters(std::uint32_t firstCluster, const Bytes& bytes);
  // The root folder's entries (written at the root cluster; the root is one chained cluster unless
  // the test chains more).
  void WriteRoot(const Bytes& entries);
  // The usual start of a root folder: label, bitmap and up-case entries.
  Bytes RootHeader() const;

  Bytes& BootSector() { return m_boot; }
  Bytes Image() const;

 private:
  ExfatVolumeParams m_params;
  std::uint32_t m_fatLength = 0;
  std::uint32_t m_heapOffset = 0;
  std::uint64_t m_volumeSectors = 0;
  Bytes m_boot;
  std::vector<std::uint32_t> m_fat;
  Bytes m_heap;
};

}  // namespace korvane::test
