// The units of a carving volume and the free-unit walk that the deep scan and the carved-file data
// share.
#include "engine/carve/deep_scan_units.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "engine/core/app.h"
#include "engine/core/byte_reader.h"
#include "engine/clusters/fat_chain.h"
#include "engine/ntfs/ntfs_mft.h"

namespace korvane {

namespace {

// These kinds count every sector as a unit, whatever is stored there.
bool IsRawKind(FsKind kind) {
  return kind == fs_kind::kWholeDisk || kind == fs_kind::kRaw || IsFat16Kind(kind);
}

std::uint64_t DeviceSectors(const DeviceRecord& device) {
  const std::uint32_t bytes = device.BytesPerSector();
  // A zero sector size gives 0 sectors, so every extent on such a device has 0 sectors.
  return bytes == 0 ? 0 : device.length / bytes;
}

// Sectors of an extent that lie on the device: from `first`, at most `count`.
std::uint64_t SectorsOnDevice(const DeviceRecord& device, std::uint64_t first, std::uint64_t count) {
  const std::uint64_t deviceSectors = DeviceSectors(device);
  // For a device of 1000 sectors, an extent from 900 of 200 sectors gives 100, and one from 1000
  // gives 0.
  return first >= deviceSectors ? 0 : std::min(count, deviceSectors - first);
}

bool BitSet(std::span<const std::uint8_t> bits, std::uint64_t index) {
  // Bits are taken least significant first within each byte: bit 10 is bit 2 of byte 1.
  return ((bits[static_cast<std::size_t>(index / 8)] >> (index % 8)) & 1u) != 0;
}

std::uint64_t LoadWord(std::span<const std::uint8_t> bits, std::uint64_t byteIndex) {
  std::uint64_t word = 0;
  std::memcpy(&word, bits.data() + byteIndex, sizeof word);
  // The bytes are read as a little-endian word, so word bit n is bitmap bit n of that byte group.
  // FindBit reads a word only when 64 bits remain before `end`, so all 8 bytes lie in the bitmap.
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The first bit in [begin, end) whose value is `set`, or `end`. `end` must not pass the bitmap.
std::uint64_t FindBit(std::span<const std::uint8_t> bits, std::uint64_t begin, std::uint64_t end, bool set) {
  // The bits are read one by one up to a 64-bit boundary, then whole words, then the tail one by
  // one. For begin 3 and end 200, bits 3 to 63 are single, 64 to 191 are two words, and 192 to 199
  // are single. For clear bits each word is inverted, so countr_zero finds the first clear bit.
  std::uint64_t i = begin;
  while (i < end && i % 64 != 0) {
    if (BitSet(bits, i) == set) return i;
    ++i;
  }
  while (end - i >= 64) {
    std::uint64_t word = LoadWord(bits, i / 8);
    if (!set) word = ~word;
    if (word != 0) return i + static_cast<std::uint64_t>(std::countr_zero(word));
    i += 64;
  }
  while (i < end) {
    if (BitSet(bits, i) == set) return i;
    ++i;
  }
  return end;
}

}  // namespace

bool UnitMap::IsFree(std::uint64_t unit) const {
  if (!Exists(unit)) return false;
  switch (form) {
    case UnitMapForm::kAllFree:
      return true;
    case UnitMapForm::kFatEntries:
      // Only the masked bits of an entry count. Units are used directly as table indices, which
      // the limit keeps inside the table.
      return (map->fatEntries[static_cast<std::size_t>(unit)] & kFat32EntryMask) == 0;
    case UnitMapForm::kClusterBitmap:
      return !BitSet(map->bitmap, unit - bitmapBias);
  }
  return false;
}

std::uint64_t UnitMap::NextFree(std::uint64_t from, std::uint64_t to) const {
  to = std::min(to, limit);
  from = std::max(from, firstUnit);
  // Unlike FreeRunEnd, `from` is raised to the first unit, so a search may begin below it.
  if (from >= to) return to;
  switch (form) {
    case UnitMapForm::kAllFree:
      return from;
    case UnitMapForm::kFatEntries: {
      const std::uint32_t* entries = map->fatEntries.data();
      for (std::uint64_t u = from; u < to; ++u) {
        if ((entries[u] & kFat32EntryMask) == 0) return u;
      }
      return to;
    }
    case UnitMapForm::kClusterBitmap:
      // Bitmap indices are unit numbers minus the bias. On exFAT (bias 2), unit 10 is bit 8.
      return FindBit(map->bitmap, from - bitmapBias, to - bitmapBias, false) + bitmapBias;
  }
  return to;
}

std::uint64_t UnitMap::FreeRunEnd(std::uint64_t from, std::uint64_t to) const {
  to = std::min(to, limit);
  if (from >= to) return to;
  // A unit below the first unit is never free, so its run is empty.
  if (from < firstUnit) return from;
  switch (form) {
    case UnitMapForm::kAllFree:
      return to;
    case UnitMapForm::kFatEntries: {
      const std::uint32_t* entries = map->fatEntries.data();
      for (std::uint64_t u = from; u < to; ++u) {
        if ((entries[u] & kFat32EntryMask) != 0) return u;
      }
      return to;
    }
    case UnitMapForm::kClusterBitmap:
      return FindBit(map->bitmap, from - bitmapBias, to - bitmapBias, true) + bitmapBias;
  }
  return to;
}

std::optional<std::uint64_t> UnitMap::AdvanceFree(std::uint64_t unit, std::uint64_t count, std::uint64_t to) const {
  to = std::min(to, limit);
  // The start unit is step 0 and is not checked against the map. Runs are then skipped whole.
  // After unit 5, with free runs [7,9) and [12,20), count 3 uses 2 units of the first run and then
  // returns 12.
  if (count == 0) return unit;
  std::uint64_t remaining = count;
  std::uint64_t at = unit + 1;
  while (at < to) {
    const std::uint64_t start = NextFree(at, to);
    if (start >= to) break;
    const std::uint64_t end = FreeRunEnd(start, to);
    const std::uint64_t length = end - start;
    if (length >= remaining) return start + remaining - 1;
    remaining -= length;
    at = end;
  }
  return std::nullopt;
}

std::optional<UnitMap> UnitMapOfSlot(const CKorvaneApp& app, int slot) {
  if (slot < 0 || slot >= kSlotCount || !app.m_partitions[slot]) return std::nullopt;
  const PartitionEntry& entry = *app.m_partitions[slot];
  const DeviceRecord& device = app.m_devices[slot];
  UnitMap units;
  units.kind = entry.type;
  units.bytesPerSector = device.BytesPerSector();
  // A closed device, or a sector size of 0, is refused before any geometry is read.
  if (units.bytesPerSector == 0 || !device.IsOpen()) return std::nullopt;

  // Raw kinds use one sector per unit from the entry's first sector, limited to the sectors that
  // lie on the device.
  if (IsRawKind(entry.type)) {
    units.form = UnitMapForm::kAllFree;
    units.sectorsPerUnit = 1;
    units.unitBytes = units.bytesPerSector;
    units.baseSector = entry.firstSector;
    units.limit = SectorsOnDevice(device, entry.firstSector, entry.sectorCount);
    return units;
  }

  // The shared_ptr copy keeps the map alive for this UnitMap even if the engine later replaces its
  // own.
  const std::shared_ptr<const AllocationMap> map = app.m_pAllocationMap;
  if (!map) return std::nullopt;
  units.map = map;

  if (entry.type == fs_kind::kNtfs) {
    const auto g = ntfs::VolumeGeometry(app, slot);
    if (!g || g->sectorsPerCluster == 0 || g->clusterBytes > kMaxClusterBytes || map->bitmap.empty()) {
      return std::nullopt;
    }
    units.form = UnitMapForm::kClusterBitmap;
    units.sectorsPerUnit = g->sectorsPerCluster;
    units.unitBytes = g->clusterBytes;
    units.baseSector = entry.firstSector;
    units.bitmapBias = 0;
    const std::uint64_t sectors = SectorsOnDevice(device, entry.firstSector, entry.sectorCount);
    // The unit count is the smaller of the whole clusters on the device and the bitmap's bits.
    // 1000 sectors at 8 per cluster gives 125 clusters.
    units.limit = std::min<std::uint64_t>(sectors / units.sectorsPerUnit, map->bitmap.size() * 8ull);
    return units;
  }

  if (!IsFat32Kind(entry.type) && entry.type != fs_kind::kExfat) return std::nullopt;
  const std::optional<FatGeometry> g = FatGeometryOfSlot(app, slot);
  if (!g || g->bytesPerSector != units.bytesPerSector || g->sectorsPerCluster == 0) return std::nullopt;
  units.sectorsPerUnit = g->sectorsPerCluster;
  units.unitBytes = g->clusterBytes;
  units.firstUnit = kFirstDataCluster;
  // An overflowing base sector is refused here, which is what keeps UnitSector from overflowing.
  if (!CheckedAdd(g->partitionStart, g->dataStart, units.baseSector)) return std::nullopt;
  const std::uint64_t onDevice = SectorsOnDevice(device, units.baseSector, UINT64_MAX);
  // Cluster 2 lies at the base sector, so the whole clusters on the device are counted from there
  // and offset by 2.
  units.limit = std::min(g->UnitCount(), kFirstDataCluster + onDevice / units.sectorsPerUnit);
  if (IsFat32Kind(entry.type)) {
    if (map->fatEntries.empty()) return std::nullopt;
    units.form = UnitMapForm::kFatEntries;
    // The FAT32 table is indexed by unit number, so the limit may not pass its length.
    units.limit = std::min<std::uint64_t>(units.limit, map->fatEntries.size());
  } else {
    // exFAT: the allocation bitmap, never the FAT, whose entries stay 0 for contiguous files.
    if (map->bitmap.empty()) return std::nullopt;
    units.form = UnitMapForm::kClusterBitmap;
    units.bitmapBias = kFirstDataCluster;
    units.limit = std::min<std::uint64_t>(units.limit, kFirstDataCluster + map->bitmap.size() * 8ull);
  }
  // The limit is kept at least at the first unit, so an empty volume has no existing units and no
  // negative range.
  units.limit = std::max(units.limit, units.firstUnit);
  return units;
}

UnitRunIterator::UnitRunIterator(const UnitMap& units, std::uint64_t first, std::uint64_t end, bool takeFirst)
    : m_units(units), m_next(first), m_end(std::min(end, units.limit)), m_takeNext(takeFirst) {}

bool UnitRunIterator::Next(std::uint64_t maxCount, std::uint64_t& start, std::uint64_t& count) {
  // A maxCount of 0 is treated as 1, so every successful call moves forward by at least one unit.
  maxCount = std::max<std::uint64_t>(maxCount, 1);
  std::uint64_t runEnd = 0;
  if (m_takeNext) {
    // The first unit of a carved file is its own, whatever the map says of it now.
    m_takeNext = false;
    if (!m_units.Exists(m_next) || m_next >= m_end) return false;
    start = m_next;
    // The run goes on over free units after the first unit. With unit 10 in use, 11 to 13 free and
    // 14 in use, the run is [10,14).
    runEnd = m_units.FreeRunEnd(start + 1, m_end);
    if (runEnd < start + 1) runEnd = start + 1;
  } else {
    start = m_units.NextFree(m_next, m_end);
    if (start >= m_end) return false;
    runEnd = m_units.FreeRunEnd(start, m_end);
  }
  count = std::min(runEnd - start, maxCount);
  // A run cut by maxCount resumes in the next call: a free run from 20 to 30 with maxCount 4 gives
  // [20,24), then continues from 24.
  m_next = start + count;
  return true;
}

}  // namespace korvane
