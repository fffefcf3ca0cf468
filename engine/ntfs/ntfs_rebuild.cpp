// The NTFS rebuild of the Unformat mode. A volume that held NTFS has been formatted again (as NTFS,
// FAT32 or exFAT); its old master file table is usually still there, record by record. The rebuild
// finds it from the numbers the records carry, learns the old cluster size from the records' own
// data attributes, measures how far the table reaches, and leaves a synthetic NTFS volume in the
// mounted slot on which the ordinary MFT scan then runs.
//
// Everything here is read from a formatted disk, so no single record is believed on its own: the
// table's first sector is the majority of what many records say, the cluster size the majority of
// what many attributes say, and every position is kept inside the volume.
#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/byte_reader.h"
#include "engine/fat/fat_chain.h"
#include "engine/ntfs/ntfs_record.h"
#include "engine/volumes/unformat_rebuild.h"

namespace korvane {

namespace {

// The rebuilt volume has records of 1024 bytes (what every NTFS since the first has used).
constexpr std::uint64_t kRecordBytes = 1024;
constexpr std::uint8_t kRecordSizeCode = 0xF6;  // 2^(256 - 0xF6) = 1024 bytes, as a boot sector states it

// Distances are counted in probes: one probe per record (512-byte sectors: every second sector),
// one per sector when a sector holds several records.
// Expected place: 64 probes from 16 records past where the present table (or data area) starts.
constexpr std::uint64_t kExpectedOffsetRecords = 16;
constexpr std::uint64_t kExpectedProbes = 64;
constexpr std::uint64_t kExpectedMinHits = 32;
// Search: one probe every 128, and 256 probes around each hit.
constexpr std::uint64_t kSearchStride = 128;
constexpr std::uint64_t kSearchWindow = 256;
constexpr std::uint64_t kSearchMinHits = 32;
constexpr std::uint64_t kNtfsSearchStart = 8;      // past the present NTFS boot sectors
constexpr std::uint64_t kSearchTailProbes = 256;   // past the volume's middle, for FAT32 and exFAT
// A candidate start needs a clear majority of at least this many records behind it.
constexpr std::uint64_t kMinVotes = 4;
// Extent: one probe every 128 records up to half the volume past the table's start, then the
// records after the last one found.
constexpr std::uint64_t kExtentStride = 128;
constexpr std::uint64_t kExtentTailProbes = 1024;
// Cluster size: the data attributes kept outside their records, among records 32 to 10,239, until
// this many have spoken.
constexpr std::uint64_t kClusterFirstRecord = 32;
constexpr std::uint64_t kClusterLastRecord = 10240;
constexpr std::uint64_t kClusterMinVotes = 4;
constexpr std::uint64_t kClusterMaxVotes = 16;
// Probes the extent and the cluster-size phases may make together.
constexpr std::uint64_t kMaxProbes = 0x200000;

// Boot-sector fields of the present volume and of the image the rebuild writes.
constexpr std::size_t kBootBytesPerSector = 0x0B;
constexpr std::size_t kBootSectorsPerCluster = 0x0D;
constexpr std::size_t kBootHiddenSectors = 0x1C;
constexpr std::size_t kBootTotalSectors = 0x28;
constexpr std::size_t kBootMftCluster = 0x30;
constexpr std::size_t kBootRecordSize = 0x40;
constexpr std::size_t kBootSignature = 0x1FE;
constexpr std::uint64_t kMinMftNameValue = 0x48;

constexpr std::uint64_t kFailed = ~std::uint64_t{0};

// One read of a record's length at a sector of the chosen volume.
struct Probe {
  bool hit = false;       // starts with "FILE"
  bool numbered = false;  // its header carries the record's own number
  std::uint32_t number = 0;
};

// Reads record-sized stretches of one volume, never outside it.
class MftProber {
 public:
  MftProber(CKorvaneApp& app, const DeviceRecord& device, std::uint64_t firstSector, std::uint64_t endSector)
      : m_app(app), m_device(device), m_first(firstSector), m_end(endSector), m_record(kRecordBytes) {
    const std::uint32_t bps = device.BytesPerSector();
    m_step = bps >= kRecordBytes ? 1 : kRecordBytes / bps;
  }

  std::uint64_t Step() const { return m_step; }
  std::uint64_t First() const { return m_first; }
  std::uint64_t End() const { return m_end; }
  std::uint64_t Count() const { return m_count; }
  MutableByteSpan Record() { return m_record; }

  // Whether a whole record at sector p lies inside the volume.
  bool Inside(std::uint64_t p) const {
    if (p < m_first || p >= m_end) return false;
    std::uint64_t start = 0;
    std::uint64_t limit = 0;
    return CheckedMul(p, m_device.BytesPerSector(), start) && CheckedMul(m_end, m_device.BytesPerSector(), limit) &&
           limit - start >= kRecordBytes;
  }

  // Reads the record at sector p. Outside the volume, or unreadable, it is a miss: one bad sector
  // must not end the search for a table that may lie elsewhere.
  Probe Read(std::uint64_t p) {
    ++m_count;
    Probe probe;
    if (!Inside(p) || !m_app.ReadBytes(m_device, p * m_device.BytesPerSector(), m_record)) return probe;
    const ByteSpan bytes(m_record);
    probe.hit = ntfs::IsFileRecord(bytes);
    // Headers older than NTFS 3.1 keep the update sequence where the number would be.
    probe.numbered = probe.hit && Le16(bytes, ntfs::record_field::kUpdateSequenceOffset) >=
                                      ntfs::record_field::kHeaderWithNumber;
    if (probe.numbered) probe.number = Le32(bytes, ntfs::record_field::kRecordNumber);
    return probe;
  }

 private:
  CKorvaneApp& m_app;
  DeviceRecord m_device;
  std::uint64_t m_first;
  std::uint64_t m_end;
  std::uint64_t m_step = 2;
  std::uint64_t m_count = 0;
  std::vector<std::uint8_t> m_record;
};

// Counts, per candidate start of the table, the records that point at it, and the furthest of them.
class StartTally {
 public:
  // Record `number` lies at sector p: the table would start number records earlier. Record 0 says
  // nothing (mkntfs leaves 0 in the reserved records 16 to 23, and more with large clusters), nor
  // does a start that is not on a sector or lies outside the volume.
  void Vote(const MftProber& prober, std::uint64_t bytesPerSector, std::uint64_t p, std::uint32_t number) {
    if (number == 0) return;
    const std::uint64_t back = std::uint64_t{number} * kRecordBytes;
    if (back % bytesPerSector != 0 || back / bytesPerSector > p) return;
    const std::uint64_t start = p - back / bytesPerSector;
    if (!prober.Inside(start)) return;
    ++m_votes;
    for (Entry& entry : m_entries) {
      if (entry.start == start) {
        ++entry.count;
        entry.furthest = std::max(entry.furthest, p);
        return;
      }
    }
    m_entries.push_back({start, 1, p});
  }

  // The start that more than half of the votes name, when enough of them do.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> Winner() const {
    const Entry* best = nullptr;
    for (const Entry& entry : m_entries) {
      if (best == nullptr || entry.count > best->count) best = &entry;
    }
    if (best == nullptr || best->count < kMinVotes || best->count * 2 <= m_votes) return std::nullopt;
    return std::make_pair(best->start, best->furthest);
  }

  void Clear() {
    m_entries.clear();
    m_votes = 0;
  }

 private:
  struct Entry {
    std::uint64_t start;
    std::uint64_t count;
    std::uint64_t furthest;  // the last sector that voted for it
  };
  std::vector<Entry> m_entries;
  std::uint64_t m_votes = 0;
};

bool NamedLikeMft(const ntfs::NtfsFileName& name) {
  if (name.valueLength < kMinMftNameValue || name.name.size() < 4 || name.name[0] != '$') return false;
  return std::tolower(static_cast<unsigned char>(name.name[1])) == 'm' &&
         std::tolower(static_cast<unsigned char>(name.name[2])) == 'f' &&
         std::tolower(static_cast<unsigned char>(name.name[3])) == 't';
}

// Boot byte 0x0D for a cluster of `sectors` sectors: the count itself up to 128, else the negative
// power of two that large-cluster volumes use.
std::uint8_t EncodeSectorsPerCluster(std::uint32_t sectors) {
  if (sectors <= 0x80) return static_cast<std::uint8_t>(sectors);
  std::uint32_t shift = 0;
  while ((1u << shift) < sectors) ++shift;
  return static_cast<std::uint8_t>(256 - shift);
}

}  // namespace

std::int64_t CKorvaneApp::RebuildNtfsGeometry(const FormatOptions* options, int slot) {
  constexpr std::int64_t kFailure = -1;
  if (slot < 0 || slot >= kSlotCount || !m_partitions[slot] || !m_bootSectors[slot]) return kFailure;
  const DeviceRecord device = m_devices[slot];
  if (!device.IsOpen()) return kFailure;
  const std::uint32_t bps = device.BytesPerSector();
  // The sector size is written into the rebuilt boot sector as 16 bits.
  if (bps < 512 || bps > 0x8000 || (bps & (bps - 1)) != 0) return kFailure;
  const PartitionEntry entry = *m_partitions[slot];
  const ByteSpan boot(*m_bootSectors[slot]);
  const FsKind present = entry.type;

  // The volume in sectors, and never past the device.
  const std::uint64_t first = entry.firstSector;
  const std::uint64_t sectors = entry.sectorCount;
  std::uint64_t end = 0;
  if (sectors == 0 || !CheckedAdd(first, sectors, end)) return kFailure;
  if (device.length != 0) end = std::min(end, device.length / bps);
  if (end <= first) return kFailure;
  const std::uint64_t half = sectors / 2;

  // The user's cluster size, when it is one (a power of two sectors).
  const std::uint32_t given = options != nullptr ? options->sectorsPerCluster : 0;
  const std::uint32_t userSectorsPerCluster = (given & (given - 1)) == 0 ? given : 0;
  m_nSectorsPerCluster = userSectorsPerCluster;
  m_nUnitCount = 0;  // the progress dialog shows the search for the cluster size meanwhile

  MftProber prober(*this, device, first, end);
  const std::uint64_t step = prober.Step();
  auto probes = [&](std::uint64_t count) {
    std::uint64_t span = 0;
    return CheckedMul(count, step, span) ? span : kFailed;
  };
  auto offset = [&](std::uint64_t base, std::uint64_t count) {
    std::uint64_t at = 0;
    const std::uint64_t span = probes(count);
    return span != kFailed && CheckedAdd(base, span, at) ? at : kFailed;
  };

  // Where the old table is expected: past the reserved records of the present NTFS table, or at
  // the present FAT32's or exFAT's first data cluster.
  std::uint64_t expected = kFailed;
  if (present == fs_kind::kNtfs) {
    const std::uint32_t presentSpc = ntfs::DecodeSectorsPerCluster(Le8(boot, kBootSectorsPerCluster));
    const std::uint64_t skip = std::max<std::uint64_t>(kExpectedOffsetRecords * kRecordBytes / bps, 1);
    std::uint64_t relative = 0;
    std::uint64_t presentMft = 0;
    if (presentSpc == 0 || !CheckedMul(Le64(boot, kBootMftCluster), presentSpc, relative) ||
        !CheckedAdd(first, relative, presentMft) || !CheckedAdd(presentMft, skip, expected)) {
      expected = kFailed;
    }
  } else if (IsFat32Kind(present)) {
    expected = Fat32ClusterToSector(slot, 2);
  } else if (present == fs_kind::kExfat) {
    expected = ExfatClusterToSector(slot, 2);
  } else {
    return kFailure;
  }
  if (expected == kNoCluster) expected = kFailed;

  std::uint64_t start = 0;     // the old table's record 0, absolute sector; 0 while not found
  std::uint64_t furthest = 0;  // the furthest record found that belongs to it
  StartTally tally;

  // Phase A: the expected place.
  if (expected != kFailed && prober.Inside(expected)) {
    std::uint64_t hits = 0;
    for (std::uint64_t i = 0; i < kExpectedProbes; ++i) {
      const std::uint64_t p = offset(expected, i);
      if (p == kFailed) break;
      const Probe probe = prober.Read(p);
      if (probe.hit) ++hits;
      if (probe.numbered) tally.Vote(prober, bps, p, probe.number);
      if (!KeepGoing()) return kFailure;
    }
    if (hits >= kExpectedMinHits) {
      if (const auto winner = tally.Winner()) std::tie(start, furthest) = *winner;
    }
  }

  // Phase B: search the first half of the volume, one probe every 128 records, and look closer
  // around every hit.
  if (start == 0) {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    if (present == fs_kind::kNtfs) {
      from = offset(first, kNtfsSearchStart);
      if (!CheckedAdd(first, half, to)) to = end;
    } else {
      from = expected != kFailed ? expected : first;
      if (!CheckedAdd(first, half, to) || (to = offset(to, kSearchTailProbes)) == kFailed) to = end;
    }
    to = std::min(to, end);
    const std::uint64_t stride = probes(kSearchStride);
    for (std::uint64_t p = from; from != kFailed && p < to && start == 0;) {
      const Probe probe = prober.Read(p);
      if (!KeepGoing()) return kFailure;
      if (probe.hit) {
        const std::uint64_t window = p >= from + stride ? p - stride : p;
        std::uint64_t hits = 0;
        tally.Clear();
        for (std::uint64_t i = 0; i < kSearchWindow; ++i) {
          const std::uint64_t q = offset(window, i);
          if (q == kFailed) break;
          const Probe near = prober.Read(q);
          if (near.hit) ++hits;
          if (near.numbered) tally.Vote(prober, bps, q, near.number);
          if (!KeepGoing()) return kFailure;
        }
        if (hits >= kSearchMinHits) {
          if (const auto winner = tally.Winner()) std::tie(start, furthest) = *winner;
        }
      }
      if (!CheckedAdd(p, stride, p)) break;
    }
  }
  if (start == 0) return kFailure;

  // From here on the probes are bounded as a whole.
  const std::uint64_t budgetBase = prober.Count();
  auto overBudget = [&] { return prober.Count() - budgetBase > kMaxProbes; };

  // Phase C: how far the table reaches. A record belongs to it when its number is its distance
  // from the start. Coarse probes up to half a volume past the start (the stride widens on huge
  // volumes so that the probes stay within the budget), then every record after the last one
  // found up to the next coarse probe.
  auto belongs = [&](std::uint64_t p, const Probe& probe) {
    if (!probe.numbered || p < start) return false;
    std::uint64_t bytes = 0;
    if (!CheckedMul(p - start, bps, bytes)) return false;
    return bytes % kRecordBytes == 0 && static_cast<std::uint32_t>(bytes / kRecordBytes) == probe.number;
  };
  {
    std::uint64_t to = 0;
    if (!CheckedAdd(start, half, to) || (to = offset(to, kExtentTailProbes)) == kFailed) to = end;
    to = std::min(to, end);
    std::uint64_t stride = probes(kExtentStride);
    const std::uint64_t budgetSteps = kMaxProbes / 2;
    if ((to - start) / stride > budgetSteps) stride = ((to - start) / budgetSteps / step + 1) * step;
    std::uint64_t lastFound = furthest;
    for (std::uint64_t p = start; p < to; p += stride) {
      if (!KeepGoing()) return kFailure;
      if (belongs(p, prober.Read(p))) lastFound = std::max(lastFound, p);
      if (to - p <= stride) break;
    }
    for (std::uint64_t p = lastFound + step; p < to && p < lastFound + stride; p += step) {
      if (!KeepGoing()) return kFailure;
      if (belongs(p, prober.Read(p))) furthest = std::max(furthest, p);
    }
    furthest = std::max(furthest, lastFound);
  }
  if (overBudget()) return kFailure;

  // Phase D: the cluster size, from the data attributes of the table's files: allocated size over
  // clusters, which each attribute states itself, whatever the file's size (a volume of small files
  // has few large ones). The value most of them give wins; the user's value stands only when too few
  // files speak.
  {
    struct Size {
      std::uint64_t bytes;
      std::uint64_t count;
    };
    std::vector<Size> sizes;
    std::uint64_t votes = 0;
    // Records, not probes, bound the range: with large sectors a probe passes over several.
    const std::uint64_t recordsPerProbe = std::max<std::uint64_t>(bps / kRecordBytes, 1);
    for (std::uint64_t r = kClusterFirstRecord; r < kClusterLastRecord && votes < kClusterMaxVotes;
         r += recordsPerProbe) {
      if (!KeepGoing() || overBudget()) return kFailure;
      std::uint64_t p = 0;
      if (!CheckedAdd(start, r * kRecordBytes / bps, p) || p >= end) break;
      if (!prober.Read(p).hit || !ntfs::ApplyFixups(prober.Record())) continue;
      const auto data = ntfs::FindMftAttribute(ByteSpan(prober.Record()), ntfs::kAttrData);
      if (!data || !data->nonResident || data->firstVcn != 0 || data->allocatedSize == 0) continue;
      const std::uint64_t bytes = ntfs::ImpliedClusterBytes(*data);
      if (bytes < bps || bytes / bps > UINT32_MAX) continue;
      ++votes;
      auto it = std::find_if(sizes.begin(), sizes.end(), [&](const Size& s) { return s.bytes == bytes; });
      if (it == sizes.end()) {
        sizes.push_back({bytes, 1});
      } else {
        ++it->count;
      }
    }
    if (votes >= kClusterMinVotes) {
      const auto best = std::max_element(sizes.begin(), sizes.end(),
                                         [](const Size& a, const Size& b) { return a.count < b.count; });
      m_nSectorsPerCluster = static_cast<std::uint32_t>(best->bytes / bps);
    } else {
      m_nSectorsPerCluster = userSectorsPerCluster;
    }
  }
  if (m_nSectorsPerCluster == 0) return kFailure;

  // Phase E: record 0 at the start. When it is the table's own record, its data length is the
  // table's; but a table formatted afresh at the same place describes only itself, so the extent
  // found counts as well. Without a readable record 0 the extent is all there is.
  std::uint64_t length = 0;
  {
    const Probe probe = prober.Read(start);
    const MutableByteSpan record = prober.Record();
    if (probe.hit && ntfs::ApplyFixups(record) && ntfs::RecordNumberMatches(record, 0)) {
      const auto name = ntfs::FindMftFileName(record);
      const auto data = ntfs::FindMftAttribute(ByteSpan(record), ntfs::kAttrData);
      if (name && NamedLikeMft(*name) && data) length = data->ValueLength();
    }
  }
  // A probe reads the first record of its sector; the records after it in the same sector are
  // counted too (one that is not a record is refused when the scan reads it).
  std::uint64_t extent = 0;
  if (!CheckedMul(furthest - start, bps, extent) || !CheckedAdd(extent, std::max<std::uint64_t>(bps, kRecordBytes), extent)) {
    return kFailure;
  }
  length = std::max(length, extent);

  // No more records than the volume holds from the start on.
  std::uint64_t room = 0;
  if (!CheckedMul(end - start, bps, room)) return kFailure;
  const std::uint64_t count = std::min(length, room) / kRecordBytes;
  if (count == 0) return kFailure;

  // The image is made afresh, so nothing of an earlier mount or rebuild survives in it.
  const std::uint32_t clusterSectors = m_nSectorsPerCluster;
  BootSectorCache image{};
  const std::uint8_t header[] = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
  std::copy(std::begin(header), std::end(header), image.begin());
  const MutableByteSpan bytes(image);
  StoreLe16(bytes, kBootBytesPerSector, static_cast<std::uint16_t>(bps));
  bytes[kBootSectorsPerCluster] = EncodeSectorsPerCluster(clusterSectors);
  StoreLe32(bytes, kBootHiddenSectors, static_cast<std::uint32_t>(first));
  // NTFS counts its sectors without the backup boot sector that ends the volume.
  StoreLe64(bytes, kBootTotalSectors, sectors - 1);
  StoreLe64(bytes, kBootMftCluster, (start - first) / clusterSectors);
  bytes[kBootRecordSize] = kRecordSizeCode;
  bytes[kBootSignature] = 0x55;
  bytes[kBootSignature + 1] = 0xAA;

  // The map holds the table's first sector; the records follow it contiguously. The first sector
  // stays absolute here even when it does not fall on a cluster of the rebuilt geometry.
  auto map = std::make_shared<AllocationMap>();
  map->sectorMap.assign(1, start);
  m_pAllocationMap = std::move(map);
  m_nMapBytes = sizeof(std::uint64_t);
  m_nUnitCount = count;
  m_nBytesPerSector = bps;
  m_nDataStart = (start - first) / clusterSectors;
  MountRebuiltVolume(*this, slot, fs_kind::kNtfs, image);
  return 0;
}

}  // namespace korvane
