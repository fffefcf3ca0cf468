/*
 * Builds exFAT directory entries as 32-byte buffers, and a small exFAT volume kept as three parts:
 * a boot sector, a FAT of 32-bit entries and a cluster heap. Each entry builder starts from
 * ExfatEntry and fills its fields little-endian. ExfatFileSet combines them into a file, stream
 * and name set whose type bytes lose their high bit when deleted. ExfatVolumeBuilder sizes the FAT
 * and heap from the cluster count in its constructor and lets tests edit chains and cluster
 * contents. Image then lays the three parts out at their sector offsets.
 */
#include "tests/common/exfat_builder.h"

#include <algorithm>

namespace korvane::test {

namespace {

constexpr std::size_t kEntryBytes = 32;
constexpr std::size_t kUnitsPerNameEntry = 15;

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

Bytes Units(const std::u16string& text) {
  Bytes out;
  for (const char16_t unit : text) {
    out.push_back(static_cast<std::uint8_t>(unit));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return out;
}

}  // namespace

Bytes ExfatEntry(std::uint8_t type) {
  Bytes e(kEntryBytes, 0);
  e[0] = type;
  return e;
}

Bytes ExfatFileEntry(std::uint8_t type, std::uint16_t attributes, std::uint8_t secondaryCount,
                     std::uint32_t lastAccessed) {
  Bytes e = ExfatEntry(type);
  e[1] = secondaryCount;
  Put16(e, 0x04, attributes);
  Put32(e, 0x10, lastAccessed);
  return e;
}

Bytes ExfatStreamEntry(std::uint8_t type, std::uint8_t flags, std::uint8_t nameLength, std::uint64_t validLength,
                       std::uint32_t firstCluster, std::uint64_t dataLength) {
  Bytes e = ExfatEntry(type);
  e[1] = flags;
  e[3] = nameLength;
  Put64(e, 0x08, validLength);
  Put32(e, 0x14, firstCluster);
  Put64(e, 0x18, dataLength);
  return e;
}

Bytes ExfatNameEntries(std::uint8_t type, const std::u16string& units) {
  Bytes out;
  // There is at least one entry even for an empty name. A 16-unit name needs two entries, and the
  // second holds one unit followed by 14 zero units.
  const std::size_t entries = std::max<std::size_t>(1, (units.size() + kUnitsPerNameEntry - 1) / kUnitsPerNameEntry);
  for (std::size_t i = 0; i < entries; ++i) {
    Bytes e = ExfatEntry(type);
    for (std::size_t u = 0; u < kUnitsPerNameEntry; ++u) {
      const std::size_t index = i * kUnitsPerNameEntry + u;
      // Units fill bytes 2 to 31 of each entry, and any unit past the name stays zero.
      if (index < units.size()) Put16(e, 2 + 2 * u, static_cast<std::uint16_t>(units[index]));
    }
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

Bytes ExfatBitmapEntry(std::uint32_t firstCluster, std::uint64_t dataLength) {
  Bytes e = ExfatEntry(0x81);
  Put32(e, 0x14, firstCluster);
  Put64(e, 0x18, dataLength);
  return e;
}

Bytes ExfatUpcaseEntry(std::uint32_t firstCluster, std::uint64_t dataLength) {
  Bytes e = ExfatEntry(0x82);
  Put32(e, 0x04, 0xE619D30D);
  Put32(e, 0x14, firstCluster);
  Put64(e, 0x18, dataLength);
  return e;
}

Bytes ExfatLabelEntry(const std::u16string& label) {
  Bytes e = ExfatEntry(0x83);
  // A label longer than 11 units is cut, and the count byte matches the units actually stored.
  e[1] = static_cast<std::uint8_t>(std::min<std::size_t>(label.size(), 11));
  const Bytes units = Units(label.substr(0, 11));
  std::copy(units.begin(), units.end(), e.begin() + 2);
  return e;
}

Bytes ExfatBenignEntry(std::uint8_t type, std::uint8_t secondaryCount) {
  Bytes e = ExfatEntry(type);
  e[1] = secondaryCount;
  for (std::size_t i = 6; i < 22; ++i) e[i] = static_cast<std::uint8_t>(0x40 + i);  // a GUID's worth of bytes
  return e;
}

Bytes ExfatFileSet(const ExfatFileDesc& desc) {
  // A deleted set keeps the same types with the high bit cleared: 0x85, 0xC0 and 0xC1 become 0x05,
  // 0x40 and 0x41.
  const std::uint8_t live = desc.deleted ? 0x00 : 0x80;
  // The secondary count is one stream entry plus the name entries, so a 20-unit name gives 3.
  const std::size_t nameEntries = std::max<std::size_t>(1, (desc.name.size() + kUnitsPerNameEntry - 1) / kUnitsPerNameEntry);
  const std::uint8_t flags = static_cast<std::uint8_t>(0x01 | (desc.contiguous ? 0x02 : 0x00));
  // The all-ones default means the valid length follows the data length.
  const std::uint64_t valid = desc.validLength == ~std::uint64_t{0} ? desc.dataLength : desc.validLength;
  const auto nameLength = static_cast<std::uint8_t>(desc.nameLength >= 0 ? desc.nameLength : static_cast<int>(desc.name.size()));
  Bytes file = ExfatFileEntry(static_cast<std::uint8_t>(0x05 | live), desc.folder ? 0x10 : 0x20,
                              static_cast<std::uint8_t>(1 + nameEntries), desc.lastAccessed);
  Put32(file, 0x0C, desc.modified);
  return Join({file,
               ExfatStreamEntry(static_cast<std::uint8_t>(0x40 | live), flags, nameLength, valid, desc.firstCluster,
                                desc.dataLength),
               ExfatNameEntries(static_cast<std::uint8_t>(0x41 | live), desc.name)});
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

ExfatVolumeBuilder::ExfatVolumeBuilder(const ExfatVolumeParams& params) : m_params(params) {
  const std::uint32_t sector = SectorBytes();
  // The FAT holds two reserved entries plus one per cluster, at four bytes each: 64 clusters need
  // 264 bytes, which is one 512-byte sector.
  const std::uint64_t fatBytes = (static_cast<std::uint64_t>(params.clusterCount) + 2) * 4;
  m_fatLength = static_cast<std::uint32_t>((fatBytes + sector - 1) / sector);
  m_heapOffset = params.fatOffset + m_fatLength;
  // The heap follows the FAT directly. With the defaults (FAT at sector 24, one sector long, one
  // sector per cluster) the heap starts at sector 25 and the volume is 89 sectors.
  m_volumeSectors = m_heapOffset + (static_cast<std::uint64_t>(params.clusterCount) << params.sectorsPerClusterShift);
  ExfatParams boot;
  boot.volumeLength = m_volumeSectors;
  boot.fatOffset = params.fatOffset;
  boot.fatLength = m_fatLength;
  boot.heapOffset = m_heapOffset;
  boot.clusterCount = params.clusterCount;
  boot.rootCluster = params.rootCluster;
  boot.bytesPerSectorShift = params.bytesPerSectorShift;
  boot.sectorsPerClusterShift = params.sectorsPerClusterShift;
  m_boot = MakeExfatBootSector(boot);
  // The table is indexed by cluster number, so entries 0 and 1 are the reserved ones set just
  // below.
  m_fat.assign(static_cast<std::size_t>(params.clusterCount) + 2, 0);
  m_fat[0] = 0xFFFFFFF8;
  m_fat[1] = 0xFFFFFFFF;
  m_heap.assign(static_cast<std::size_t>(params.clusterCount * ClusterBytes()), 0);
  // Bitmap, up-case table and root: one cluster each, chained in the table as mkfs does.
  for (const std::uint32_t c : {2u, 3u, params.rootCluster}) {
    // Clusters past the table are skipped, so a rootCluster beyond clusterCount + 1 gets no end
    // mark.
    if (c < m_fat.size()) m_fat[c] = 0xFFFFFFFF;
  }
}

void ExfatVolumeBuilder::SetFat(std::uint32_t cluster, std::uint32_t value) {
  if (cluster < m_fat.size()) m_fat[cluster] = value;
}

void ExfatVolumeBuilder::Chain(const std::vector<std::uint32_t>& clusters) {
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    // Each cluster points at the next and the last gets the end mark; an empty list changes
    // nothing.
    SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFFFFFFF);
  }
}

void ExfatVolumeBuilder::WriteClusters(std::uint32_t firstCluster, const Bytes& bytes) {
  // Cluster 2 sits at heap offset 0.
  const std::uint64_t at = (static_cast<std::uint64_t>(firstCluster) - 2) * ClusterBytes();
  if (at >= m_heap.size()) return;
  // Bytes that would run past the end of the heap are dropped rather than written.
  const std::size_t take = std::min<std::size_t>(bytes.size(), m_heap.size() - at);
  std::copy_n(bytes.begin(), take, m_heap.begin() + static_cast<std::ptrdiff_t>(at));
}

void ExfatVolumeBuilder::WriteRoot(const Bytes& entries) { WriteClusters(m_params.rootCluster, entries); }

Bytes ExfatVolumeBuilder::RootHeader() const {
  // The bitmap size is one bit per cluster, rounded up to whole bytes: 64 clusters give 8 bytes.
  return Join({ExfatLabelEntry(u"TESTVOL"), ExfatBitmapEntry(2, (m_params.clusterCount + 7) / 8),
               ExfatUpcaseEntry(3, 5836)});
}

Bytes ExfatVolumeBuilder::Image() const {
  const std::uint32_t sector = SectorBytes();
  // The image is sized from the volume length, so the boot sector, FAT and heap all fit at their
  // sector offsets; the sectors between the boot sector and the FAT stay zero.
  Bytes image(static_cast<std::size_t>(m_volumeSectors * sector), 0);
  std::copy(m_boot.begin(), m_boot.end(), image.begin());
  const std::size_t fatAt = static_cast<std::size_t>(m_params.fatOffset) * sector;
  for (std::size_t i = 0; i < m_fat.size(); ++i) {
    for (int b = 0; b < 4; ++b) image[fatAt + 4 * i + b] = static_cast<std::uint8_t>(m_fat[i] >> (8 * b));
  }
  std::copy(m_heap.begin(), m_heap.end(), image.begin() + static_cast<std::ptrdiff_t>(m_heapOffset) * sector);
  return image;
}

}  // namespace korvane::test
