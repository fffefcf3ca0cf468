// FAT32 and exFAT geometry, the allocation-table load, chain lookups and cluster addressing, and the
// chain readers that copy a byte range of a cluster chain into memory.
#include "engine/clusters/fat_chain.h"

#include <algorithm>
#include <bit>
#include <functional>

#include "engine/core/app.h"
#include "engine/core/boot_fields.h"

namespace korvane {

namespace {

// FAT32 boot-sector fields.
constexpr std::size_t kFatTotalSectors16 = 0x13;
// Used only when the partition entry gives no size: the boot sector's 32-bit total is read first,
// and the 16-bit total at 0x13 only when that is 0.
constexpr std::size_t kFatTotalSectors32 = 0x20;

// Both FAT32 and exFAT table entries are 32-bit little-endian values, so entry n lies at byte n x
// 4 of a FAT copy; the table load and NextCluster index by this.
constexpr std::uint32_t kFatEntryBytes = 4;
// Largest single device request of the chain readers and the table load.
constexpr std::uint64_t kReadChunkBytes = 4ull << 20;

// Zero is refused first because 0 & (0 - 1) is 0 as well. Example: 8 & 7 = 0 passes, while 12 & 11
// = 8 fails.
bool IsPowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Fills in what both kinds derive the same way; false when the layout does not fit the volume.
bool FinishGeometry(FatGeometry& g, std::uint64_t recordedClusters) {
  std::uint64_t fatsEnd = 0;
  std::uint64_t allFats = 0;
  // The FAT copies span fatStart up to fatsEnd. The product and the sum are both checked, so a
  // huge fatSectors or fatCount from the boot sector yields false instead of a wrapped end.
  if (!CheckedMul(g.fatSectors, g.fatCount, allFats) || !CheckedAdd(g.fatStart, allFats, fatsEnd)) return false;
  if (g.fatStart == 0 || fatsEnd > g.partitionSectors) return false;        // FATs inside the volume
  if (g.dataStart < fatsEnd || g.dataStart >= g.partitionSectors) return false;  // data after the FATs
  // Counts whole clusters between cluster 2 and the volume's end, and drops a trailing partial
  // cluster. Example: 1,000,000 sectors, data at 32,768 and 8 sectors per cluster give 967,232 / 8
  // = 120,904 clusters. Both decoders make sectorsPerCluster a nonzero power of two before this
  // divide.
  g.clusterCount = (g.partitionSectors - g.dataStart) / g.sectorsPerCluster;
  // exFAT passes its recorded ClusterCount, which can only shorten the count. FAT32 passes 0, so
  // only the volume bounds it.
  if (recordedClusters != 0) g.clusterCount = std::min(g.clusterCount, recordedClusters);
  if (g.clusterCount == 0) return false;
  std::uint64_t fatBytes = 0;
  if (!CheckedMul(g.fatSectors, g.bytesPerSector, fatBytes)) return false;
  g.fatEntries = fatBytes / kFatEntryBytes;
  // The table must hold at least one entry past the bookkeeping entries 0 and 1, or no data
  // cluster could be chained.
  return g.fatEntries > kFirstDataCluster;
}

}  // namespace

std::uint64_t FatGeometry::UnitCount() const {
  // Cluster numbers start at 2, so the highest usable index is clusterCount + 1. Example: 120,904
  // clusters and a table of 100,000 entries give 100,000, because the table cannot index more.
  const std::uint64_t clusters = clusterCount + kFirstDataCluster;
  return std::min(clusters, fatEntries);
}

// Example: dataStart 32,768, 8 sectors per cluster and cluster 5 give 32,768 + 3 x 8 = 32,792. An
// overflowing product or sum yields kNoCluster rather than a wrapped sector.
std::uint64_t FatGeometry::ClusterSector(std::uint64_t cluster) const {
  if (cluster < kFirstDataCluster) return kNoCluster;
  std::uint64_t offset = 0;
  std::uint64_t sector = 0;
  if (!CheckedMul(cluster - kFirstDataCluster, sectorsPerCluster, offset) || !CheckedAdd(dataStart, offset, sector)) {
    return kNoCluster;
  }
  return sector;
}

std::optional<FatGeometry> DecodeFat32Geometry(ByteSpan boot, std::uint64_t partitionStart, std::uint64_t partitionSectors) {
  // The buffer must reach the root cluster's four bytes, the furthest field read here. Every other
  // FAT32 field lies before them.
  if (boot.size() < boot_field::kFat32RootCluster + 4) return std::nullopt;
  FatGeometry g;
  g.kind = fs_kind::kFat32;
  g.bytesPerSector = Le16(boot, boot_field::kBytesPerSector);
  g.sectorsPerCluster = Le8(boot, boot_field::kSectorsPerCluster);
  if (!IsPowerOfTwo(g.bytesPerSector) || g.bytesPerSector < 512 || g.bytesPerSector > 4096) return std::nullopt;
  if (!IsPowerOfTwo(g.sectorsPerCluster)) return std::nullopt;
  g.clusterBytes = static_cast<std::uint64_t>(g.bytesPerSector) * g.sectorsPerCluster;
  if (g.clusterBytes > kMaxClusterBytes) return std::nullopt;
  g.partitionStart = partitionStart;
  g.partitionSectors = partitionSectors;
  // A partition size of 0 means the caller has none, so the volume is bounded by the boot sector's
  // own totals.
  if (g.partitionSectors == 0) {
    g.partitionSectors = Le32(boot, kFatTotalSectors32);
    if (g.partitionSectors == 0) g.partitionSectors = Le16(boot, kFatTotalSectors16);
  }
  g.fatStart = Le16(boot, boot_field::kFatReservedSectors);
  g.fatCount = Le8(boot, boot_field::kFatCount);
  g.fatSectors = Le32(boot, boot_field::kFat32FatSectors);
  if (g.fatCount == 0 || g.fatSectors == 0) return std::nullopt;
  g.dataStart = g.fatStart + static_cast<std::uint64_t>(g.fatCount) * g.fatSectors;  // < 2^16 + 2^8 x 2^32
  g.rootCluster = Le32(boot, boot_field::kFat32RootCluster);
  // FAT32 records no cluster count, so 0 is passed and only the volume's end bounds the count.
  if (!FinishGeometry(g, 0)) return std::nullopt;
  return g;
}

std::optional<FatGeometry> DecodeExfatGeometry(ByteSpan boot, std::uint64_t partitionStart, std::uint64_t partitionSectors) {
  // The length check covers the fields up to the cluster shift at 0x6D. NumberOfFats lies one byte
  // further.
  if (boot.size() < boot_field::kExfatSectorsPerClusterShift + 1) return std::nullopt;
  const std::uint8_t sectorShift = Le8(boot, boot_field::kExfatBytesPerSectorShift);
  const std::uint8_t clusterShift = Le8(boot, boot_field::kExfatSectorsPerClusterShift);
  // The check keeps sectors at 512..4096 bytes and clusters at 2^25 bytes = 32 MiB at most.
  // Example: shifts 12 and 13 give 4096 x 8192 = 32 MiB; shifts 12 and 14 are refused.
  if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 25) return std::nullopt;
  FatGeometry g;
  g.kind = fs_kind::kExfat;
  g.bytesPerSector = 1u << sectorShift;
  g.sectorsPerCluster = 1u << clusterShift;
  g.clusterBytes = static_cast<std::uint64_t>(g.bytesPerSector) << clusterShift;
  g.partitionStart = partitionStart;
  // When the caller gives no partition size, the exFAT VolumeLength field bounds the volume.
  g.partitionSectors = partitionSectors != 0 ? partitionSectors : Le64(boot, boot_field::kExfatVolumeLength);
  g.fatStart = Le32(boot, boot_field::kExfatFatOffset);
  g.fatSectors = Le32(boot, boot_field::kExfatFatLength);
  // A copy of the boot sector may stop before NumberOfFats; one FAT is then assumed.
  g.fatCount = Le8(boot, boot_field::kExfatFatCount) == 2 ? 2 : 1;
  g.dataStart = Le32(boot, boot_field::kExfatHeapOffset);
  g.rootCluster = Le32(boot, boot_field::kExfatRootCluster);
  const std::uint32_t recorded = Le32(boot, boot_field::kExfatClusterCount);
  // A recorded count of 0 must be refused here, because FinishGeometry reads 0 as "no limit" and
  // would accept the volume.
  if (g.fatSectors == 0 || recorded == 0) return std::nullopt;
  if (!FinishGeometry(g, recorded)) return std::nullopt;
  return g;
}

std::optional<FatGeometry> FatGeometryOfSlot(const CKorvaneApp& app, int slot) {
  // The slot must hold both a partition entry and a cached boot sector. The entry's first sector
  // and size are passed on, so the geometry is bounded by the partition, not the boot sector.
  if (slot < 0 || slot >= kSlotCount || !app.m_partitions[slot] || !app.m_bootSectors[slot]) return std::nullopt;
  const PartitionEntry& partition = *app.m_partitions[slot];
  const ByteSpan boot(*app.m_bootSectors[slot]);
  if (IsFat32Kind(partition.type)) return DecodeFat32Geometry(boot, partition.firstSector, partition.sectorCount);
  if (partition.type == fs_kind::kExfat) return DecodeExfatGeometry(boot, partition.firstSector, partition.sectorCount);
  return std::nullopt;
}

ChainLink InterpretFatEntry(FsKind kind, std::uint32_t entry, std::uint64_t cluster, std::uint64_t unitCount) {
  ChainLink link;
  std::uint64_t next = 0;
  if (kind == fs_kind::kExfat) {
    // exFAT marks are compared against the whole 32-bit entry, before any range check could turn
    // them into kBroken.
    if (entry == kExfatEnd) return {ChainStep::kEnd, 0};
    if (entry == kExfatBad) return {ChainStep::kBad, 0};
    // exFAT entry 0 means "no chain recorded", so for cluster 9 the next is 10. The range check
    // below turns a step past the last unit into kBroken.
    next = entry == 0 ? cluster + 1 : entry;
  } else {
    const std::uint32_t value = entry & kFat32EntryMask;
    // End marks must be tested before the bad range, because every end value (0x0FFFFFF8 and up)
    // is also at or above kFat32BadFirst.
    if (value >= kFat32EndFirst) return {ChainStep::kEnd, 0};
    if (value >= kFat32BadFirst) return {ChainStep::kBad, 0};
    if (value == 0) return {ChainStep::kFree, 0};
    next = value;
  }
  // For both kinds, a next cluster of 0 or 1, or one at or past unitCount, is kBroken. Example:
  // with unitCount 100,000, an entry of 100,000 is broken.
  if (next < kFirstDataCluster || next >= unitCount) return {ChainStep::kBroken, 0};
  link.step = ChainStep::kNext;
  link.next = next;
  return link;
}

std::uint64_t LostFolderClusters::Clusters(std::uint64_t bytes) const {
  // Rounds the size up to whole clusters and returns at least 1, since a listed file holds its
  // first cluster even when it is empty. Example: with 4096-byte clusters, 10,000 bytes gives 2 +
  // 1 = 3, and 0 bytes gives 1.
  return std::max<std::uint64_t>(1, bytes / m_clusterBytes + (bytes % m_clusterBytes != 0 ? 1 : 0));
}

void LostFolderClusters::Add(const ListedFile& file) {
  // A file with first cluster 0 or 1 holds no data cluster, so it is not queued. The heap then
  // keeps the smallest first cluster at the front.
  if (file.firstCluster < kFirstDataCluster || m_clusterBytes == 0) return;
  m_pending.push_back({file, Clusters(file.bytes)});
  std::push_heap(m_pending.begin(), m_pending.end(), std::greater<>());
}

bool LostFolderClusters::Held(std::uint64_t cluster) {
  // rank is this free cluster's place among all free clusters handed in so far, with 0 for the
  // first. Chained files measure what they hold in these ranks, not in cluster numbers.
  const std::uint64_t rank = m_freeSeen++;
  // Every pending file whose first cluster is at or before this one is settled now. Clusters come
  // in increasing order, so a file that starts below this cluster never meets its start again.
  while (!m_pending.empty() && m_pending.front().file.firstCluster <= cluster) {
    std::pop_heap(m_pending.begin(), m_pending.end(), std::greater<>());
    const Pending pending = m_pending.back();
    m_pending.pop_back();
    // A file whose first cluster is not free (taken since, or never handed in) holds nothing here.
    if (pending.file.firstCluster != cluster) continue;
    const std::uint64_t more = pending.clusters - 1;
    if (pending.file.contiguous) {
      // A contiguous file holds its extent by cluster number: starting at cluster 50 with 3
      // clusters, it holds through 52. The sum saturates at UINT64_MAX instead of wrapping.
      m_heldThroughCluster = std::max(m_heldThroughCluster, more > UINT64_MAX - cluster ? UINT64_MAX : cluster + more);
    } else {
      // A chained file holds the next free clusters by rank: at rank 7 with 3 clusters it holds
      // ranks 7, 8 and 9, so m_heldUntilFree becomes 10.
      m_heldUntilFree = std::max(m_heldUntilFree, more >= UINT64_MAX - rank ? UINT64_MAX : rank + more + 1);
    }
  }
  // Both bounds are running maxima. Overlapping files can extend what is held but never shorten
  // it.
  return rank < m_heldUntilFree || cluster <= m_heldThroughCluster;
}

void LostFolderClusters::AddToGap(std::uint64_t cluster) {
  // Held has already advanced m_freeSeen, so m_freeSeen - 1 is the rank Held gave this cluster.
  // AddToGap must therefore follow the Held call for the same cluster; before any Held call
  // nothing is recorded.
  if (m_freeSeen != 0) m_gap.push_back({cluster, m_freeSeen - 1});
}

bool LostFolderClusters::Explains(std::span<const ListedFile> files) const {
  if (m_gap.empty()) return true;
  if (m_clusterBytes == 0) return false;
  // reach[i]: the gap clusters from i up to (not including) reach[i] are held by a file starting at i.
  std::vector<std::size_t> reach(m_gap.size(), 0);
  for (const ListedFile& file : files) {
    // m_gap is sorted by cluster, so a binary search finds the gap cluster a file starts on. A
    // file that starts on no gap cluster covers nothing here.
    const auto at = std::lower_bound(m_gap.begin(), m_gap.end(), file.firstCluster,
                                     [](const GapCluster& g, std::uint64_t c) { return g.cluster < c; });
    if (at == m_gap.end() || at->cluster != file.firstCluster) continue;
    const std::uint64_t clusters = Clusters(file.bytes);
    // A contiguous file covers gap clusters within its extent by number, and a chained one covers
    // gap clusters by rank. Example: a chained 3-cluster file at rank 4 covers the gap entries of
    // rank 4, 5 and 6.
    const auto end = file.contiguous
                         ? std::partition_point(at, m_gap.end(), [&](const GapCluster& g) { return g.cluster - at->cluster < clusters; })
                         : std::partition_point(at, m_gap.end(), [&](const GapCluster& g) { return g.rank - at->rank < clusters; });
    const std::size_t index = static_cast<std::size_t>(at - m_gap.begin());
    reach[index] = std::max(reach[index], static_cast<std::size_t>(end - m_gap.begin()));
  }
  std::size_t covered = 0;
  // This is a sweep: covered is the furthest end reached by any file starting at or before i.
  // Example: reach [2, 0, 3] covers entries 0, 1 and 2. With reach [1, 0, ...], covered is still 1
  // at i = 1, so entry 1 is unexplained.
  for (std::size_t i = 0; i < m_gap.size(); ++i) {
    covered = std::max(covered, reach[i]);
    if (covered <= i) return false;
  }
  return true;
}

void LostFolderClusters::Accept(std::span<const ListedFile> files) {
  // The accepted files explain the old gap, so it is dropped; the next clusters are then judged
  // through Held against these files.
  m_gap.clear();
  for (const ListedFile& file : files) Add(file);
}

bool ChainVisits::Visit(std::uint64_t cluster) {
  // The first 32 clusters are searched linearly in the fixed array, and later ones go to the hash
  // set. m_count counts both, so Count stays exact.
  const std::size_t inlineUsed = std::min(m_count, kInline);
  for (std::size_t i = 0; i < inlineUsed; ++i) {
    if (m_inline[i] == cluster) return false;
  }
  if (m_count < kInline) {
    m_inline[m_count++] = cluster;
    return true;
  }
  if (!m_more.insert(cluster).second) return false;
  ++m_count;
  return true;
}

// ---- Engine operations ------------------------------------------------------------------------------

std::int64_t CKorvaneApp::LoadFatAllocationMap(int slot, std::uint32_t copy) {
  // Every failed load clears the map and its sizes, so a failure leaves no map rather than an
  // earlier one.
  auto fail = [this] {
    m_pAllocationMap.reset();
    m_nMapBytes = 0;
    m_nUnitCount = 0;
    return std::int64_t{-1};
  };
  const std::optional<FatGeometry> g = FatGeometryOfSlot(*this, slot);
  if (!g || copy >= g->fatCount || !m_devices[slot].IsOpen()) return fail();
  const DeviceRecord& device = m_devices[slot];
  // Sector numbers are turned into byte positions with the boot sector's bytesPerSector, so the
  // device's own sector size must match it.
  if (device.BytesPerSector() != g->bytesPerSector) return fail();

  // Only the entries of clusters that exist are kept: a damaged FAT size cannot make the map larger
  // than the volume needs.
  const std::uint64_t entries = g->UnitCount();
  // The load reads entries x 4 bytes; for example, 100,002 units read 400,008 bytes from the
  // copy's first sector.
  const std::uint64_t bytes = entries * kFatEntryBytes;
  // Copy n begins n x fatSectors after copy 0. partitionStart is added, so firstSector is absolute
  // on the device.
  const std::uint64_t firstSector = g->partitionStart + g->fatStart + static_cast<std::uint64_t>(copy) * g->fatSectors;
  std::uint64_t position = 0;
  if (!CheckedMul(firstSector, g->bytesPerSector, position)) return fail();

  auto map = std::make_shared<AllocationMap>();
  map->fatEntries.resize(entries);
  std::vector<std::uint8_t> chunk;
  std::uint64_t done = 0;
  // The table is read in chunks of at most 4 MiB. The total and each chunk are multiples of 4, so
  // every entry falls wholly inside one chunk.
  while (done < bytes) {
    const std::uint64_t take = std::min(kReadChunkBytes, bytes - done);
    chunk.resize(take);
    if (!ReadBytes(device, position + done, chunk)) return fail();
    for (std::uint64_t i = 0; i < take; i += kFatEntryBytes) {
      map->fatEntries[(done + i) / kFatEntryBytes] = Le32(chunk, i);
    }
    done += take;
  }
  // The map is published only after every chunk has been read.
  m_pAllocationMap = std::move(map);
  m_nMapBytes = bytes;
  m_nUnitCount = entries;
  return 0;
}

std::uint64_t CKorvaneApp::NextCluster(int slot, std::uint32_t copy, std::uint64_t cluster) {
  if (slot < 0 || slot >= kSlotCount || !m_devices[slot].IsOpen() || !m_partitions[slot]) return kNoCluster;
  const FsKind kind = m_partitions[slot]->type;
  if (!IsFat32Kind(kind) && kind != fs_kind::kExfat) return kNoCluster;
  // The raw next value is returned: exFAT's 0 becomes cluster + 1, and FAT32's top four bits are
  // dropped. End marks, bad marks and out-of-range numbers pass through for the caller to
  // interpret.
  auto result = [&](std::uint32_t entry) -> std::uint64_t {
    if (kind == fs_kind::kExfat) return entry != 0 ? entry : cluster + 1;
    return entry & kFat32EntryMask;
  };

  const std::uint64_t units = m_nUnitCount.load();
  // The loaded map is used only when it belongs to this slot (m_nCurrentVolume holds slot + 1) and
  // has data entries. The answer then comes from whichever copy the map was loaded from.
  if (m_nCurrentVolume == slot + 1 && m_pAllocationMap && units > kFirstDataCluster) {
    const std::vector<std::uint32_t>& table = m_pAllocationMap->fatEntries;
    if (cluster < kFirstDataCluster || cluster >= std::min<std::uint64_t>(units, table.size())) return kNoCluster;
    return result(table[cluster]);
  }

  const std::optional<FatGeometry> g = FatGeometryOfSlot(*this, slot);
  if (!g || copy >= g->fatCount || !g->IsDataCluster(cluster)) return kNoCluster;
  const DeviceRecord& device = m_devices[slot];
  if (device.BytesPerSector() != g->bytesPerSector) return kNoCluster;
  // Only the sector that holds the entry is read.
  const std::uint64_t entryByte = cluster * kFatEntryBytes;
  const std::uint64_t sector = g->partitionStart + g->fatStart + static_cast<std::uint64_t>(copy) * g->fatSectors +
                               entryByte / g->bytesPerSector;
  std::uint64_t position = 0;
  if (!CheckedMul(sector, g->bytesPerSector, position)) return kNoCluster;
  std::vector<std::uint8_t> buffer(g->bytesPerSector);
  if (!ReadBytes(device, position, buffer)) return kNoCluster;
  return result(Le32(buffer, entryByte % g->bytesPerSector));
}

namespace {

// The geometry the chain readers address with: the boot sector's, or the rebuilt one of the
// "Unformat" mode on the current volume.
struct Addressing {
  FatGeometry geometry;
  std::uint64_t clusterBytes = 0;
  std::uint64_t sectorsPerCluster = 0;
  // The cluster sizes above are kept beside the geometry because Unformat may replace them.
  std::uint64_t absoluteDataStart = 0;  // absolute sector of cluster 2
};

std::optional<Addressing> AddressingOf(const CKorvaneApp& app, int slot, bool exfat) {
  const std::optional<FatGeometry> g = FatGeometryOfSlot(app, slot);
  // The exfat flag sets which kind the slot must be; a slot of the other kind gets no addressing.
  if (!g || g->IsExfat() != exfat) return std::nullopt;
  Addressing a;
  a.geometry = *g;
  a.sectorsPerCluster = g->sectorsPerCluster;
  a.absoluteDataStart = g->partitionStart + g->dataStart;
  const bool overrideKind = exfat ? app.m_nUnformatKind == fs_kind::kExfat : IsFat32Kind(app.m_nUnformatKind);
  // In Unformat mode on this slot, the rebuilt cluster size and the absolute sector of cluster 2
  // replace the boot sector's. This happens only when Unformat is rebuilding the same kind as
  // asked.
  if (app.m_nCurrentVolume == slot + 1 && app.m_nScanMode == scan_mode::kUnformat && overrideKind) {
    // While the rebuild has no cluster size yet, no addressing is given at all, rather than the
    // boot sector's.
    if (app.m_nSectorsPerCluster == 0) return std::nullopt;
    a.sectorsPerCluster = app.m_nSectorsPerCluster;
    a.absoluteDataStart = app.m_nDataStart;
  }
  // The cluster size is recomputed because the rebuilt sectors per cluster may differ from the
  // boot sector's; more than 32 MiB is refused.
  if (!CheckedMul(a.sectorsPerCluster, g->bytesPerSector, a.clusterBytes) || a.clusterBytes > kMaxClusterBytes) {
    return std::nullopt;
  }
  return a;
}

// This works as FatGeometry::ClusterSector does, but from the absolute sector of cluster 2, so the
// result is a device sector.
std::uint64_t ClusterToSector(const Addressing& a, std::uint64_t cluster) {
  if (cluster < kFirstDataCluster) return kNoCluster;
  std::uint64_t offset = 0;
  std::uint64_t sector = 0;
  if (!CheckedMul(cluster - kFirstDataCluster, a.sectorsPerCluster, offset) ||
      !CheckedAdd(a.absoluteDataStart, offset, sector)) {
    return kNoCluster;
  }
  return sector;
}

}  // namespace

// Both wrappers return kNoCluster when the slot has no addressing of the kind asked for.
std::uint64_t CKorvaneApp::Fat32ClusterToSector(int slot, std::uint64_t cluster) {
  const std::optional<Addressing> a = AddressingOf(*this, slot, false);
  return a ? ClusterToSector(*a, cluster) : kNoCluster;
}

std::uint64_t CKorvaneApp::ExfatClusterToSector(int slot, std::uint64_t cluster) {
  const std::optional<Addressing> a = AddressingOf(*this, slot, true);
  return a ? ClusterToSector(*a, cluster) : kNoCluster;
}

namespace {

// One chain read: follows the chain, gathers runs of consecutive clusters and reads each run with as
// few device requests as possible.
class ChainReader {
 public:
  // m_units bounds every link of the chain. It is the geometry's UnitCount, or, when this slot's
  // map is loaded, the smaller of the loaded unit count and the map's size, which matches what
  // NextCluster answers from.
  ChainReader(CKorvaneApp& app, int slot, const Addressing& a, bool exfat)
      : m_app(app), m_slot(slot), m_a(a), m_exfat(exfat) {
    const std::uint64_t units = m_app.m_nUnitCount.load();
    m_units = a.geometry.UnitCount();
    if (m_app.m_nCurrentVolume == slot + 1 && m_app.m_pAllocationMap && units > kFirstDataCluster) {
      m_units = std::min<std::uint64_t>(units, m_app.m_pAllocationMap->fatEntries.size());
    }
  }

  std::int64_t Read(int variant, std::uint64_t first, std::uint64_t offset, std::uint64_t length,
                    std::span<std::uint8_t> destination) {
    // The first cluster is marked visited too, so a chain that leads back to it ends as broken.
    if (first < kFirstDataCluster || first >= m_units || !m_visits.Visit(first)) return -1;
    const std::uint64_t clusterBytes = m_a.clusterBytes;
    // Example: with 4096-byte clusters, offset 10,000 skips 2 clusters and starts 1,808 bytes into
    // the third.
    std::uint64_t skip = offset / clusterBytes;
    std::uint64_t within = offset % clusterBytes;
    if (variant == kChainReadFile) {
      // A file read stays inside the first cluster; the file readers follow the chain themselves.
      if (skip != 0) return -1;
      // A file read is cut to the rest of the first cluster; for example, within 1,808 leaves at
      // most 2,288 bytes.
      length = std::min(length, clusterBytes - within);
    }
    std::uint64_t cluster = first;
    std::uint64_t placed = 0;
    // Each skipped cluster costs one NextCluster call. Any step other than kNext before the offset
    // fails the whole read.
    while (skip > 0) {
      const ChainLink link = Advance(cluster);
      if (link.step != ChainStep::kNext) return -1;  // the chain ends before the offset
      cluster = link.next;
      --skip;
    }
    while (true) {
      // A run of consecutive clusters that the chain visits in order, as long as it is still needed.
      const std::uint64_t runStart = cluster;
      std::uint64_t runClusters = 1;
      ChainLink after{};
      bool haveAfter = false;
      // The run grows while bytes are still needed and stays below 4 MiB. haveAfter keeps the link
      // that ended the run, because fetching it again would find its cluster already visited and
      // report a cycle.
      while ((runClusters * clusterBytes - within) < (length - placed) && runClusters * clusterBytes < kReadChunkBytes) {
        after = Advance(cluster);
        haveAfter = true;
        if (after.step != ChainStep::kNext || after.next != cluster + 1) break;
        cluster = after.next;
        ++runClusters;
        haveAfter = false;
      }
      // Example: with 4096-byte clusters, within 1,808, a run of 3 clusters and 20,000 bytes still
      // needed, take = 12,288 - 1,808 = 10,480.
      const std::uint64_t take = std::min(runClusters * clusterBytes - within, length - placed);
      if (!ReadRun(runStart, within, destination.subspan(placed, take))) return -1;
      placed += take;
      // Only the first run starts inside a cluster; every later run begins at a cluster's first
      // byte.
      within = 0;
      if (placed == length || variant == kChainReadFile) return static_cast<std::int64_t>(placed);
      if (!haveAfter) after = Advance(cluster);
      switch (after.step) {
        case ChainStep::kNext:
          cluster = after.next;
          break;
        // An end mark before `length` is reached returns the bytes placed so far, which is a count
        // below length.
        case ChainStep::kEnd:
          return static_cast<std::int64_t>(placed);
        case ChainStep::kBad:
          return -1;
        default:  // broken: keep what the chain gave before the break
          return placed > 0 ? static_cast<std::int64_t>(placed) : -1;
      }
    }
  }

 private:
  // The link after `cluster`, with a FAT32 free entry continued at the next free cluster, and a
  // revisited cluster (a cycle) reported as a broken chain.
  ChainLink Advance(std::uint64_t cluster) {
    // The table read is copy 0, or this slot's loaded map. NextCluster's kNoCluster is treated as
    // a broken link.
    const std::uint64_t value = m_app.NextCluster(m_slot, 0, cluster);
    if (value == kNoCluster) return {ChainStep::kBroken, 0};
    ChainLink link;
    if (m_exfat) {
      if (value == kExfatEnd) return {ChainStep::kEnd, 0};
      if (value == kExfatBad) return {ChainStep::kBad, 0};
      // An exFAT value that is not a mark must name a data cluster below m_units; otherwise the
      // default ChainLink, kBroken, is used.
      link = (value >= kFirstDataCluster && value < m_units) ? ChainLink{ChainStep::kNext, value} : ChainLink{};
    } else {
      link = InterpretFatEntry(fs_kind::kFat32, static_cast<std::uint32_t>(value), cluster, m_units);
      // Only FAT32 reaches kFree here, since NextCluster already turned exFAT's 0 into cluster +
      // 1.
      if (link.step == ChainStep::kFree) link = NextFreeAfter(cluster);
    }
    // Every next cluster is marked visited here, so reaching any earlier cluster of this read
    // again counts as a cycle.
    if (link.step == ChainStep::kNext && !m_visits.Visit(link.next)) return {ChainStep::kBroken, 0};
    return link;
  }

  // A chain that breaks at a free entry (a deleted folder's chain) most likely went on in the next
  // free cluster. Only the in-memory map of the current volume is searched.
  ChainLink NextFreeAfter(std::uint64_t cluster) {
    if (m_app.m_nCurrentVolume != m_slot + 1 || !m_app.m_pAllocationMap) return {ChainStep::kBroken, 0};
    const std::vector<std::uint32_t>& table = m_app.m_pAllocationMap->fatEntries;
    // This is a linear scan up to m_units. Example: after cluster 40, with 41 and 42 in use and 43
    // free, the chain continues at 43.
    for (std::uint64_t c = cluster + 1; c < m_units; ++c) {
      if ((table[c] & kFat32EntryMask) == 0) return {ChainStep::kNext, c};
    }
    return {ChainStep::kBroken, 0};
  }

  bool ReadRun(std::uint64_t firstCluster, std::uint64_t within, std::span<std::uint8_t> out) {
    const std::uint32_t bps = m_a.geometry.bytesPerSector;
    const std::uint64_t base = ClusterToSector(m_a, firstCluster);
    if (base == kNoCluster) return false;
    std::uint64_t sector = 0;
    // within may span several sectors. Example: with 512-byte sectors, within 1,808 starts at
    // sector base + 3, 272 bytes in.
    if (!CheckedAdd(base, within / bps, sector)) return false;
    // Every sector read must lie inside the volume (never its boot sector).
    const std::uint64_t volumeStart = m_a.geometry.partitionStart;
    std::uint64_t volumeEnd = 0;
    if (!CheckedAdd(volumeStart, m_a.geometry.partitionSectors, volumeEnd)) return false;
    // This is the last sector touched. Example: 272 bytes in and 1,000 bytes to read give (272 +
    // 999) / 512 = 2 sectors past the first.
    const std::uint64_t lastSector = sector + ((within % bps) + out.size() - 1) / bps;
    // The test lastSector < sector catches a sum that wrapped past 2^64.
    if (sector < volumeStart + 1 || lastSector >= volumeEnd || lastSector < sector) return false;
    std::uint64_t position = 0;
    if (!CheckedMul(sector, bps, position) || !CheckedAdd(position, within % bps, position)) return false;
    const DeviceRecord& device = m_app.m_devices[m_slot];
    // Reads go out in requests of at most 4 MiB each, and any failed request fails the run.
    for (std::uint64_t done = 0; done < out.size();) {
      const std::uint64_t take = std::min<std::uint64_t>(kReadChunkBytes, out.size() - done);
      if (!m_app.ReadBytes(device, position + done, out.subspan(done, take))) return false;
      done += take;
    }
    return true;
  }

  CKorvaneApp& m_app;
  int m_slot;
  // This is a reference, so the Addressing must outlive the reader, as ReadChain's local does.
  const Addressing& m_a;
  bool m_exfat;
  std::uint64_t m_units = 0;
  // Read and Advance share this set, so one reader serves a single chain read.
  ChainVisits m_visits;
};

std::int64_t ReadChain(CKorvaneApp& app, int slot, int variant, std::uint64_t first, std::uint64_t offset,
                              std::uint64_t length, std::span<std::uint8_t> destination, bool exfat) {
  // A zero length, a length beyond the destination, or an unknown variant returns -1 before any
  // device access.
  if (length == 0 || length > destination.size()) return -1;
  if (variant != kChainReadFolder && variant != kChainReadFile) return -1;
  if (slot < 0 || slot >= kSlotCount || !app.m_devices[slot].IsOpen()) return -1;
  const std::optional<Addressing> a = AddressingOf(app, slot, exfat);
  // Sector numbers become byte positions with the geometry's sector size, so the device's sector
  // size must equal it.
  if (!a || app.m_devices[slot].BytesPerSector() != a->geometry.bytesPerSector) return -1;
  ChainReader reader(app, slot, *a, exfat);
  return reader.Read(variant, first, offset, length, destination);
}

}  // namespace

std::int64_t CKorvaneApp::ReadFatChain(int slot, int variant, std::uint64_t firstCluster, std::uint64_t offset,
                                       std::uint64_t length, std::span<std::uint8_t> destination) {
  return ReadChain(*this, slot, variant, firstCluster, offset, length, destination, false);
}

std::int64_t CKorvaneApp::ReadExfatChain(int slot, int variant, std::uint64_t firstCluster, std::uint64_t offset,
                                         std::uint64_t length, std::span<std::uint8_t> destination) {
  return ReadChain(*this, slot, variant, firstCluster, offset, length, destination, true);
}

void MarkTableLinks(AllocationMap& map, FsKind kind, std::uint64_t units) {
  // units is cut to the map's size so every index used below lies inside the table.
  units = std::min<std::uint64_t>(units, map.fatEntries.size());
  std::vector<std::uint8_t>& led = map.linkedTo;
  // One bit is kept per cluster; for example, 100,002 units need 12,501 bytes.
  led.assign((units + 7) / 8, 0);
  // FAT32 clears a chain when its file is deleted, so two entries that lead to one cluster mean
  // damage; exFAT leaves a deleted file's chain in its table, and a later file may reuse its clusters.
  const bool exfat = kind == fs_kind::kExfat;
  // crossLinked stays empty for exFAT, and only FAT32 links are tested against it.
  map.crossLinked.assign(exfat ? 0 : (units + 7) / 8, 0);
  const std::uint32_t mask = exfat ? ~std::uint32_t{0} : kFat32EntryMask;
  for (std::uint64_t c = kFirstDataCluster; c < units; ++c) {
    const std::uint64_t next = map.fatEntries[c] & mask;
    if (next < kFirstDataCluster || next >= units) continue;
    // For FAT32, the first link to a cluster marks linkedTo, and a later one marks crossLinked.
    // Example: entries of 10 and 20 that both hold 30 put 30 in crossLinked.
    if (!exfat && IsLiveCluster(led, next)) {
      MarkLiveCluster(map.crossLinked, next);
    } else {
      MarkLiveCluster(led, next);
    }
  }
}

void AddLostEntries(AllocationMap& map, std::uint64_t first, std::uint64_t end) {
  if (end <= first) return;
  auto& lost = map.lostEntries;
  // Ranges are half-open and kept in order. A range that starts at or before the last one's end is
  // merged: [10,20) then [20,25) become [10,25), while [30,40) is appended apart.
  if (!lost.empty() && first <= lost.back().second) {
    lost.back().second = std::max(lost.back().second, end);
  } else {
    lost.emplace_back(first, end);
  }
}

bool IsLostEntry(const AllocationMap& map, std::uint64_t cluster) { return AnyLostEntry(map, cluster, cluster + 1); }

bool AnyLostEntry(const AllocationMap& map, std::uint64_t first, std::uint64_t end) {
  if (end <= first) return false;
  const auto& lost = map.lostEntries;
  // The first range that ends past `first`: ranges are in order and apart.
  auto range = std::upper_bound(lost.begin(), lost.end(), first,
                                [](std::uint64_t c, const std::pair<std::uint64_t, std::uint64_t>& r) { return c < r.second; });
  return range != lost.end() && range->first < end;
}

}  // namespace korvane
