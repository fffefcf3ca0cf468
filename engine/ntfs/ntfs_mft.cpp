// Reading an NTFS volume's structures from its device: geometry, MFT records, attribute values and
// the MFT's sector map.
#include "engine/ntfs/ntfs_mft.h"

#include <algorithm>
#include <new>

#include "engine/core/app.h"
#include "engine/core/boot_fields.h"
#include "engine/core/file_data.h"

namespace korvane::ntfs {

namespace {

// Boot-sector byte that holds sectors per cluster in its encoded form;
// boot_field::NtfsSectorsPerCluster turns it into a count, and a result of 0 makes VolumeGeometry
// give nothing.
constexpr std::size_t kBootSectorsPerClusterField = 0x0D;
// The largest single device read; ReadBytes takes 32-bit lengths.
constexpr std::uint64_t kMaxReadBytes = 64u << 20;

}  // namespace

// Computes lcn × sectorsPerCluster + firstSector, checking each step for overflow. For example,
// cluster 10 with 8 sectors per cluster on a volume starting at sector 2048 gives sector 2128.
std::optional<std::uint64_t> NtfsGeometry::ClusterSector(std::uint64_t lcn) const {
  std::uint64_t sector = 0;
  if (!CheckedMul(lcn, sectorsPerCluster, sector) || !CheckedAdd(sector, firstSector, sector)) return std::nullopt;
  return sector;
}

// Builds on ClusterSector and scales by the sector size, so overflow in either step gives nothing.
// Sector 2128 at 512 bytes per sector is byte 1089536.
std::optional<std::uint64_t> NtfsGeometry::ClusterOffset(std::uint64_t lcn) const {
  const auto sector = ClusterSector(lcn);
  std::uint64_t offset = 0;
  if (!sector || !CheckedMul(*sector, bytesPerSector, offset)) return std::nullopt;
  return offset;
}

// Stops at the first piece that is resident, does not start at the expected VCN, or has an
// inverted range. Pieces [0..99], [100..199], [250..300] give the first two.
std::span<const AttributeExtent> ContiguousExtents(std::span<const AttributeExtent> extents) {
  std::uint64_t next = 0;
  std::size_t count = 0;
  for (const AttributeExtent& extent : extents) {
    const NtfsAttributeHeader& h = extent.header;
    // A lastVcn of UINT64_MAX is refused so that lastVcn + 1 cannot wrap to 0.
    if (!h.nonResident || h.firstVcn != next || h.lastVcn < h.firstVcn || h.lastVcn == UINT64_MAX) break;
    next = h.lastVcn + 1;
    ++count;
  }
  // A resident value is one piece by nature.
  if (count == 0 && extents.size() == 1 && !extents[0].header.nonResident) count = 1;
  return extents.first(count);
}

ExtentRunReader::ExtentRunReader(std::span<const AttributeExtent> extents, std::uint64_t volumeClusters)
    : m_extents(extents), m_volumeClusters(volumeClusters) {}

// Hands out the runs of all pieces as one sequence, opening each piece's run list only once the
// previous one has reached kEnd.
RunStatus ExtentRunReader::Next(NtfsRun& run) {
  // Bounded: every round either returns or moves on to the next piece.
  while (!m_done) {
    if (!m_runs) {
      if (m_index >= m_extents.size()) {
        m_done = true;
        return RunStatus::kEnd;
      }
      const AttributeExtent& extent = m_extents[m_index];
      const auto list = RunListBytes(extent.record, extent.header);
      // m_vcn starts at 0, so the first piece must start at VCN 0, and each later piece must start
      // exactly where the runs before it stopped.
      if (!list || extent.header.firstVcn != m_vcn) break;
      // Each piece gets a fresh RunListReader, so its LCN deltas restart from cluster 0.
      m_runs.emplace(*list, m_volumeClusters);
    }
    const RunStatus status = m_runs->Next(run);
    if (status == RunStatus::kRun) {
      // A piece that another follows must end at its last VCN; the last piece's runs are taken as
      // they come (the sizes bound what is read of them).
      const std::uint64_t last = m_extents[m_index].header.lastVcn;
      const bool followed = m_index + 1 < m_extents.size();
      // Example: a piece ending at VCN 99, with m_vcn at 90, allows at most 10 clusters; a run of
      // 15 would overlap the next piece, so it is malformed.
      if (followed && (last < m_vcn || run.clusters > last - m_vcn + 1)) break;
      if (!CheckedAdd(m_vcn, run.clusters, m_vcn)) break;
      return status;
    }
    // A damaged run list is passed on as is, and the reader is marked done so that no further
    // pieces are opened.
    if (status != RunStatus::kEnd) {
      m_done = true;
      return status;
    }
    // A piece whose runs stop short of its last VCN leaves a gap; the next piece then does not
    // start where this one ends.
    m_runs.reset();
    ++m_index;
  }
  // Reached by each break above: a piece without a run list, a misplaced piece, an overrun or a
  // VCN overflow.
  m_done = true;
  return RunStatus::kMalformed;
}

std::optional<NtfsGeometry> VolumeGeometry(const CKorvaneApp& app, int slot) {
  if (slot < 0 || slot >= kSlotCount || !app.m_bootSectors[slot] || !app.m_partitions[slot]) return std::nullopt;
  NtfsGeometry g;
  g.device = app.m_devices[slot];
  g.bytesPerSector = g.device.BytesPerSector();
  // Checked because the sector size divides the device length below.
  if (g.bytesPerSector == 0) return std::nullopt;
  const ByteSpan boot(*app.m_bootSectors[slot]);
  // In Unformat the current volume is the rebuilt one, whose cluster size the rebuild found.
  const bool rebuilt = app.m_nCurrentVolume == slot + 1 && app.m_nScanMode == scan_mode::kUnformat;
  g.sectorsPerCluster = rebuilt ? app.m_nSectorsPerCluster : boot_field::NtfsSectorsPerCluster(Le8(boot, kBootSectorsPerClusterField));
  if (g.sectorsPerCluster == 0) return std::nullopt;
  // Widened to 64 bits before multiplying so the 32-bit fields cannot overflow.
  g.clusterBytes = std::uint64_t{g.sectorsPerCluster} * g.bytesPerSector;
  g.firstSector = app.m_partitions[slot]->firstSector;
  g.recordBytes = MftRecordBytesFromBoot(boot);

  // The boot sector counts the volume's sectors but for the backup boot sector at its end.
  const std::uint64_t stated = Le64(boot, boot_field::kNtfsTotalSectors);
  // A count of 0 or UINT64_MAX is unusable, so the partition entry's sector count stands instead.
  // A stated 1953523711 becomes 1953523712.
  const std::uint64_t sectors = stated != 0 && stated != UINT64_MAX ? stated + 1 : app.m_partitions[slot]->sectorCount;
  std::uint64_t onDevice = sectors;
  // A device length of 0 is taken as unknown; the volume is then assumed to lie whole on the
  // device.
  if (g.device.length != 0) {
    const std::uint64_t deviceSectors = g.device.length / g.bytesPerSector;
    // Example: a device of 1000 sectors, a volume starting at sector 100 and 1200 volume sectors
    // leave 900 on the device.
    onDevice = std::min(sectors, deviceSectors > g.firstSector ? deviceSectors - g.firstSector : 0);
  }
  // Rounds up, so a partial last cluster still counts: 1001 sectors at 8 per cluster give 126
  // clusters.
  g.volumeClusters = CeilDiv(sectors, g.sectorsPerCluster);
  g.deviceClusters = CeilDiv(onDevice, g.sectorsPerCluster);
  return g;
}

std::optional<std::uint64_t> MftDataSector(std::span<const std::uint64_t> map, std::uint64_t index) {
  // A map of one entry is a rebuilt MFT taken as one stretch from that sector, however long: it
  // does not spell out millions of zero entries. Its users bound the index by the record count.
  if (map.size() == 1 && index > 0) {
    std::uint64_t sector = 0;
    if (map[0] == 0 || map[0] == kHoleSector || !CheckedAdd(map[0], index, sector)) return std::nullopt;
    return sector;
  }
  // Beyond a multi-entry map's length there is no sector.
  if (index >= map.size()) return std::nullopt;
  const std::uint64_t entry = map[static_cast<std::size_t>(index)];
  if (entry == kHoleSector) return std::nullopt;
  if (entry != 0) return entry;
  // Example: the map {5000, 0, 0, 5003} gives 5002 for index 2, derived from entry 0, while index
  // 3 keeps its own 5003.
  if (map[0] == 0 || map[0] == kHoleSector) return std::nullopt;
  std::uint64_t sector = 0;
  if (!CheckedAdd(map[0], index, sector)) return std::nullopt;
  return sector;
}

MftReadResult ReadMftData(CKorvaneApp& app, const NtfsGeometry& g, std::span<const std::uint64_t> map,
                          std::uint64_t start, MutableByteSpan out, bool unmappedAsZeros) {
  const std::uint64_t sectorBytes = g.bytesPerSector;
  if (sectorBytes == 0) return MftReadResult::kReadFailed;
  // Splits the start into a map index and an offset within that sector; start 1600 at 512 bytes
  // gives index 3, offset 64.
  std::uint64_t index = start / sectorBytes;
  std::uint64_t inner = start % sectorBytes;
  std::size_t done = 0;
  MftReadResult result = MftReadResult::kOk;
  while (done < out.size()) {
    const auto first = MftDataSector(map, index);
    // Used only for an unmapped sector: one sector's worth, or less at the start or end of the
    // read.
    const std::uint64_t piece0 = std::min<std::uint64_t>(sectorBytes - inner, out.size() - done);
    if (!first) {
      // Without zero-filling, the first unmapped sector ends the read with part of `out`
      // unwritten.
      if (!unmappedAsZeros) return MftReadResult::kUnmapped;
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(done), static_cast<std::size_t>(piece0), 0);
      result = MftReadResult::kUnmapped;
      done += static_cast<std::size_t>(piece0);
      ++index;
      inner = 0;
      continue;
    }
    // Join the sectors that follow on the device, as far as this read needs.
    const std::uint64_t wanted = inner + (out.size() - done);
    std::uint64_t sectors = 1;
    // Joins sectors while the map keeps them consecutive, up to 64 MiB. With entries 100, 101,
    // 102, 200, a 2048-byte read from index 0 is one read of three sectors, then one of sector
    // 200.
    while (sectors * sectorBytes < wanted && sectors * sectorBytes < kMaxReadBytes) {
      const auto next = MftDataSector(map, index + sectors);
      if (!next || *next != *first + sectors) break;
      ++sectors;
    }
    std::uint64_t position = 0;
    if (!CheckedMul(*first, sectorBytes, position) || !CheckedAdd(position, inner, position)) {
      return MftReadResult::kReadFailed;
    }
    // Trimmed so that a read never runs past the end of `out`, nor past the sectors just joined
    // minus the offset into the first.
    const std::uint64_t piece = std::min<std::uint64_t>(sectors * sectorBytes - inner, out.size() - done);
    if (!app.ReadBytes(g.device, position, out.subspan(done, static_cast<std::size_t>(piece)))) {
      return MftReadResult::kReadFailed;
    }
    done += static_cast<std::size_t>(piece);
    index += sectors;
    inner = 0;
  }
  // kUnmapped if any sector was zero-filled, otherwise kOk.
  return result;
}

// The order of the checks decides which state a record gets when several of them fail: the
// signature first, then the update sequence, then the number.
MftRecordState CheckMftRecord(MutableByteSpan record, std::uint64_t n) {
  if (!IsFileRecord(record)) return MftRecordState::kNotRecord;
  if (!ApplyFixups(record)) return MftRecordState::kTorn;
  if (!RecordNumberMatches(record, n)) return MftRecordState::kMisplaced;
  return MftRecordState::kOk;
}

MftRecordState ReadMftRecord(CKorvaneApp& app, const NtfsGeometry& g, std::span<const std::uint64_t> map,
                             std::uint64_t n, MutableByteSpan out) {
  std::uint64_t start = 0;
  // Record n starts at n × recordBytes (record 5 of 1024 bytes starts at byte 5120); a buffer of
  // any other size is refused as unmapped.
  if (g.recordBytes == 0 || out.size() != g.recordBytes || !CheckedMul(n, g.recordBytes, start)) {
    return MftRecordState::kUnmapped;
  }
  // Reads without zero-filling, so a record with an unmapped sector never reaches the checks.
  switch (ReadMftData(app, g, map, start, out)) {
    case MftReadResult::kOk:
      return CheckMftRecord(out, n);
    case MftReadResult::kUnmapped:
      return MftRecordState::kUnmapped;
    case MftReadResult::kReadFailed:
      break;
  }
  return MftRecordState::kUnreadable;
}

std::uint64_t FindMftAttribute(CKorvaneApp& app, int slot, ByteSpan record, std::uint32_t type, bool read,
                               std::vector<std::uint8_t>* value) {
  // Cleared first, so every path that returns 0 leaves `value` empty.
  if (value != nullptr) value->clear();
  if (!IsFileRecord(record)) return 0;
  if (type == kAttrFileName) {
    const auto name = FindMftFileName(record);
    if (!name) return 0;
    if (value != nullptr) {
      // The $FILE_NAME value is copied straight from the record at the offset and length that
      // FindMftFileName found.
      const ByteSpan bytes = record.subspan(name->valueOffset, name->valueLength);
      value->assign(bytes.begin(), bytes.end());
    }
    return name->valueLength;
  }
  if (type != kAttrStandardInformation && type != kAttrData) return 0;
  const auto header = FindMftAttribute(record, type);
  if (!header) return 0;
  if (type == kAttrStandardInformation) {
    // Always kept in the record; one outside it is damage.
    const auto bytes = ResidentValue(record, *header);
    if (!bytes) return 0;
    if (value != nullptr) value->assign(bytes->begin(), bytes->end());
    return bytes->size();
  }
  std::uint64_t length = 0;
  // $DATA bytes are read only when both `read` and `value` are given; otherwise just its length
  // comes back, resident or not.
  if (ReadAttributeValue(app, slot, record, *header, read && value != nullptr, value, &length) != 0) return 0;
  return length;
}

std::int64_t ReadAttributeValue(CKorvaneApp& app, const NtfsGeometry& g, std::span<const AttributeExtent> extents,
                                bool read, std::vector<std::uint8_t>* value, std::uint64_t* length) {
  // Reading needs somewhere to put the bytes, and there must be a piece to read.
  if (length == nullptr || (read && value == nullptr) || extents.empty()) return -1;
  if (value != nullptr) value->clear();
  const NtfsAttributeHeader& attribute = extents.front().header;
  if (!attribute.nonResident) {
    const auto bytes = ResidentValue(extents.front().record, attribute);
    if (!bytes) return -1;
    *length = bytes->size();
    if (read) value->assign(bytes->begin(), bytes->end());
    return 0;
  }
  const std::uint64_t total = attribute.ValueLength();
  *length = total;
  // Too large to hold: the length is given and `value` stays empty.
  if (!read || total > kMaxValueInMemory) return 0;
  // A value that starts past its first cluster is a continuation: its sizes are in another piece.
  if (attribute.firstVcn != 0) return -1;
  // Filled with zeros first, so sparse runs, which are skipped below, read as zeros.
  value->assign(static_cast<std::size_t>(total), 0);

  auto fail = [&] {
    value->clear();
    return std::int64_t{-1};
  };
  ExtentRunReader runs(extents, g.volumeClusters);
  std::uint64_t position = 0;
  NtfsRun run;
  while (position < total) {
    const RunStatus status = runs.Next(run);
    // Runs that end before the value does leave position short; the value is cut to what was
    // covered.
    if (status == RunStatus::kEnd) break;
    if (status != RunStatus::kRun) return fail();
    std::uint64_t runBytes = 0;
    if (!CheckedMul(run.clusters, g.clusterBytes, runBytes)) return fail();
    // Example: 4096-byte clusters and a 3-cluster run give 12288 bytes, but with 10000 bytes of
    // value left only 10000 are taken.
    std::uint64_t count = std::min(runBytes, total - position);
    if (!run.sparse) {
      const MutableByteSpan destination(value->data() + position, static_cast<std::size_t>(count));
      if (ReadRunToBuffer(app, g, run.lcn, destination, &count) != 0) return fail();
    }
    position += count;
  }
  // Bytes past the initialized size were never written: the file system reads them as zeros.
  if (attribute.initializedSize < position) {
    std::fill(value->begin() + static_cast<std::ptrdiff_t>(attribute.initializedSize), value->end(), 0);
  }
  value->resize(static_cast<std::size_t>(position));
  *length = position;
  return 0;
}

std::int64_t ReadAttributeValue(CKorvaneApp& app, const NtfsGeometry& g, ByteSpan record,
                                const NtfsAttributeHeader& attribute, bool read, std::vector<std::uint8_t>* value,
                                std::uint64_t* length) {
  const AttributeExtent one{record, attribute};
  return ReadAttributeValue(app, g, std::span<const AttributeExtent>(&one, 1), read, value, length);
}

std::int64_t ReadAttributeValue(CKorvaneApp& app, int slot, ByteSpan record, const NtfsAttributeHeader& attribute,
                                bool read, std::vector<std::uint8_t>* value, std::uint64_t* length) {
  const auto geometry = VolumeGeometry(app, slot);
  if (!geometry) return -1;
  return ReadAttributeValue(app, *geometry, record, attribute, read, value, length);
}

std::int64_t ReadRunToBuffer(CKorvaneApp& app, const NtfsGeometry& g, std::uint64_t lcn, MutableByteSpan destination,
                             std::uint64_t* byteCount) {
  if (byteCount == nullptr || !g.device.IsOpen()) return -1;
  // The request is capped at the destination's size; a zero request succeeds without touching the
  // device.
  const std::uint64_t count = std::min<std::uint64_t>(*byteCount, destination.size());
  if (count == 0) {
    *byteCount = 0;
    return 0;
  }
  const auto position = g.ClusterOffset(lcn);
  // Only the first byte's position is checked against the device length; the rest is left to
  // ReadBytes.
  if (!position || *position >= g.device.length) return -1;
  std::uint64_t done = 0;
  while (done < count) {
    // Reads in pieces of at most 64 MiB, because ReadBytes takes 32-bit lengths.
    const std::uint64_t piece = std::min(count - done, kMaxReadBytes);
    if (!app.ReadBytes(g.device, *position + done, destination.subspan(static_cast<std::size_t>(done), static_cast<std::size_t>(piece)))) {
      return -1;
    }
    done += piece;
  }
  *byteCount = done;
  return 0;
}

std::int64_t ReadRunToBuffer(CKorvaneApp& app, int slot, std::uint64_t lcn, MutableByteSpan destination,
                             std::uint64_t* byteCount) {
  const auto geometry = VolumeGeometry(app, slot);
  if (!geometry) return -1;
  return ReadRunToBuffer(app, *geometry, lcn, destination, byteCount);
}

std::int64_t BuildMftSectorMap(const NtfsGeometry& g, std::span<const AttributeExtent> extents,
                               std::vector<std::uint64_t>* map, std::uint64_t unreached) {
  if (map == nullptr || extents.empty() || g.bytesPerSector == 0) return -1;
  const NtfsAttributeHeader& attribute = extents.front().header;
  if (!attribute.nonResident || attribute.firstVcn != 0) return -1;
  // One entry per sector of the value, rounded up: 262144 bytes at 512 bytes per sector give 512
  // entries.
  const std::uint64_t entries = CeilDiv(attribute.ValueLength(), g.bytesPerSector);
  // A value cannot be larger than the volume that holds it.
  std::uint64_t volumeSectors = 0;
  // The bound is the volume's clusters on the device times sectors per cluster.
  if (!CheckedMul(g.deviceClusters, g.sectorsPerCluster, volumeSectors) || entries > volumeSectors) return -1;
  // A table as large as its volume allows may still be more than memory holds.
  try {
    map->assign(static_cast<std::size_t>(entries), unreached);
  } catch (const std::bad_alloc&) {
    map->clear();
    return -1;
  }

  ExtentRunReader runs(extents, g.volumeClusters);
  std::uint64_t index = 0;
  NtfsRun run;
  while (index < entries) {
    const RunStatus status = runs.Next(run);
    // Runs that end early leave the remaining entries at `unreached`.
    if (status == RunStatus::kEnd) break;
    if (status != RunStatus::kRun) return -1;
    std::uint64_t sectors = 0;
    if (!CheckedMul(run.clusters, g.sectorsPerCluster, sectors)) return -1;
    const std::uint64_t count = std::min(sectors, entries - index);
    // The 0 for a sparse run is a placeholder, so that the overflow check below applies to every
    // run; sparse entries get kHoleSector.
    const auto first = run.sparse ? std::optional<std::uint64_t>(0) : g.ClusterSector(run.lcn);
    std::uint64_t end = 0;
    // end is computed only to make sure the run's last sector fits 64 bits.
    if (!first || !CheckedAdd(*first, count, end)) return -1;
    for (std::uint64_t i = 0; i < count; ++i) {
      (*map)[static_cast<std::size_t>(index + i)] = run.sparse ? kHoleSector : *first + i;
    }
    index += count;
  }
  return 0;
}

std::int64_t BuildMftSectorMap(const NtfsGeometry& g, ByteSpan record, const NtfsAttributeHeader& attribute,
                               std::vector<std::uint64_t>* map) {
  // A non-resident attribute whose run list cannot be located is refused before any map is
  // allocated.
  if (RunListBytes(record, attribute) == std::nullopt) return -1;
  const AttributeExtent one{record, attribute};
  return BuildMftSectorMap(g, std::span<const AttributeExtent>(&one, 1), map);
}

std::int64_t BuildMftSectorMap(const CKorvaneApp& app, int slot, ByteSpan record, const NtfsAttributeHeader& attribute,
                               std::vector<std::uint64_t>* map) {
  const auto geometry = VolumeGeometry(app, slot);
  if (!geometry) return -1;
  return BuildMftSectorMap(*geometry, record, attribute, map);
}

std::int64_t LoadMftSectorMap(const NtfsGeometry& g, ByteSpan record, std::vector<std::uint64_t>* map) {
  if (map == nullptr || !IsFileRecord(record)) return -1;
  // Uses the record's first $DATA only, so an MFT whose pieces lie in extension records is not
  // handled here.
  const auto data = FindMftAttribute(record, kAttrData);
  if (!data) return -1;
  return BuildMftSectorMap(g, record, *data, map);
}

std::int64_t LoadMftSectorMap(const CKorvaneApp& app, int slot, ByteSpan record, std::vector<std::uint64_t>* map) {
  const auto geometry = VolumeGeometry(app, slot);
  if (!geometry) return -1;
  return LoadMftSectorMap(*geometry, record, map);
}

}  // namespace korvane::ntfs

namespace korvane {

std::uint64_t CKorvaneApp::NtfsClusterToSector(int slot, std::uint64_t lcn) const {
  const auto geometry = ntfs::VolumeGeometry(*this, slot);
  // All ones marks failure, both for a slot without geometry and for a sector beyond 64 bits.
  if (!geometry) return ~std::uint64_t{0};
  return geometry->ClusterSector(lcn).value_or(~std::uint64_t{0});
}

}  // namespace korvane
