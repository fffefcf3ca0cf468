// The NTFS rebuild of the Unformat mode. A volume that held NTFS has been formatted again (as NTFS,
// FAT32 or exFAT); its old master file table is usually still there, record by record, though in
// pieces: a table that grew over years lies in as many places as it grew. The rebuild finds where
// its first piece starts from the numbers the records carry; follows the table's own record 0 (or
// the copy in its mirror) when that survived the format, and otherwise finds the other pieces by
// the numbers of their records, in sweeps over the volume that grow finer only while records are
// missing; learns the old cluster size from what the table's own files say; and leaves a synthetic
// NTFS volume in the mounted slot, with the table's sector map, on which the ordinary MFT scan then
// runs.
//
// Everything here is read from a formatted disk, so no single record is believed on its own: the
// table's first sector is the majority of what many records say, a piece holds only records whose
// numbers count up where they lie, the cluster size is the majority of what many files say, and
// every position is kept inside the volume.
#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/boot_fields.h"
#include "engine/core/byte_reader.h"
#include "engine/clusters/fat_chain.h"
#include "engine/ntfs/ntfs_claimed_clusters.h"
#include "engine/ntfs/ntfs_file_records.h"
#include "engine/ntfs/ntfs_mft.h"
#include "engine/ntfs/ntfs_mft_search.h"
#include "engine/ntfs/ntfs_record.h"
#include "engine/core/rebuild_support.h"

namespace korvane {

namespace {

using ntfs::kSearchRecordBytes;
using ntfs::MftProbe;
using ntfs::MftProber;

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
// Sweeps for the table's pieces: the first with probes 64 KiB apart (wider on volumes so large that
// it would take more than kCoarseProbes), then 16 KiB and 4 KiB while records are missing above the
// metadata (records below 64 may never have been written: ntfs-3g leaves 27 to 63 unused), each
// finer one never above kFineProbes. The finest is one probe per 4 KiB cluster: one pass over the
// volume at most.
constexpr std::uint64_t kSweepStrides[] = {64 * 1024, 16 * 1024, 4 * 1024};
constexpr std::uint64_t kCoarseProbes = 1u << 21;
constexpr std::uint64_t kFineProbes = 1u << 23;
constexpr std::uint64_t kFirstMissedRecord = 64;
// A table is taken to end before pieces that would make it hold less than a quarter of the records
// it counts (beyond this many).
constexpr std::uint64_t kSparseTableSlack = 65536;
// Cluster size: the data attributes kept outside their records, among the files' records 32 to
// 10,239 (above the metadata, whose files a format writes afresh), until this many have spoken.
constexpr std::uint64_t kClusterFirstRecord = 32;
constexpr std::uint64_t kClusterLastRecord = 10240;
constexpr std::uint64_t kClusterMinVotes = 4;
constexpr std::uint64_t kClusterMaxVotes = 16;

// Boot-sector fields of the present volume and of the image the rebuild writes.
constexpr std::size_t kBootHiddenSectors = 0x1C;
constexpr std::size_t kBootMirrorCluster = 0x38;
constexpr std::size_t kBootRecordSize = 0x40;
constexpr std::uint64_t kMinMftNameValue = 0x48;

constexpr std::uint64_t kFailed = ~std::uint64_t{0};

// The OEM name every NTFS boot sector carries, and where.
constexpr std::string_view kNtfsOemName = "NTFS    ";
constexpr std::size_t kBootOemName = 0x03;

// Counts, per candidate start of the table, the records that point at it, and the furthest of them.
class StartTally {
 public:
  // Record `number` lies at sector p: the table would start number records earlier. Record 0 says
  // nothing (mkntfs leaves 0 in the reserved records 16 to 23, and more with large clusters), nor
  // does a start that is not on a sector or lies outside the volume.
  void Vote(const MftProber& prober, std::uint64_t bytesPerSector, std::uint64_t p, std::uint32_t number) {
    if (number == 0) return;
    const std::uint64_t back = std::uint64_t{number} * kSearchRecordBytes;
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

  // The start that more than half of the votes name, when enough of them do, and the furthest
  // sector that voted for it.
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

bool NamedLike(const std::optional<ntfs::NtfsFileName>& name, std::string_view wanted) {
  if (!name || name->valueLength < kMinMftNameValue || name->name.size() != wanted.size()) return false;
  return std::equal(wanted.begin(), wanted.end(), name->name.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// Boot byte 0x0D for a cluster of `sectors` sectors: the count itself up to 128, else the negative
// power of two that large-cluster volumes use.
std::uint8_t EncodeSectorsPerCluster(std::uint32_t sectors) {
  if (sectors <= 0x80) return static_cast<std::uint8_t>(sectors);
  std::uint32_t shift = 0;
  while ((1u << shift) < sectors) ++shift;
  return static_cast<std::uint8_t>(256 - shift);
}

// The old volume as far as the rebuild knows it: its place on the device and its sector size.
struct OldVolume {
  DeviceRecord device;
  std::uint32_t bytesPerSector = 0;
  std::uint64_t first = 0;  // sectors, absolute
  std::uint64_t end = 0;
  std::uint64_t sectors = 0;

  // The geometry reads through a sector map need; its cluster size matters only to run lists.
  ntfs::NtfsGeometry Geometry(std::uint32_t sectorsPerCluster) const {
    ntfs::NtfsGeometry g;
    g.device = device;
    g.bytesPerSector = bytesPerSector;
    g.sectorsPerCluster = sectorsPerCluster;
    g.clusterBytes = std::uint64_t{sectorsPerCluster} * bytesPerSector;
    g.firstSector = first;
    g.volumeClusters = (end - first + sectorsPerCluster - 1) / sectorsPerCluster;
    // What of the volume lies on the device bounds the tables sized from on-disk values.
    std::uint64_t lastOnDevice = end;
    if (device.length != 0 && bytesPerSector != 0) lastOnDevice = std::min(end, device.length / bytesPerSector);
    g.deviceClusters = lastOnDevice > first ? (lastOnDevice - first + sectorsPerCluster - 1) / sectorsPerCluster : 0;
    g.recordBytes = static_cast<std::uint32_t>(kSearchRecordBytes);
    return g;
  }
};

// The table as its own record 0 describes it.
struct OwnTable {
  std::vector<std::uint64_t> map;
  std::uint64_t records = 0;
  std::uint32_t sectorsPerCluster = 0;
};

// Follows the old $MFT's record 0 read at `recordSector`: a record 0 named like the MFT, whose
// $DATA states its cluster size (allocated size over clusters) and whose first run starts at
// `start`, where the table was found. Its runs (through its attribute list, when it has one) give
// the whole table.
std::optional<OwnTable> FollowRecordZero(CKorvaneApp& app, const OldVolume& volume, std::uint64_t recordSector,
                                         std::uint64_t start) {
  std::vector<std::uint8_t> record(kSearchRecordBytes);
  std::uint64_t byte = 0;
  if (!CheckedMul(recordSector, volume.bytesPerSector, byte) || !app.ReadBytes(volume.device, byte, record) ||
      ntfs::CheckMftRecord(record, 0) != ntfs::MftRecordState::kOk) {
    return std::nullopt;
  }
  ntfs::NtfsFileRecords mft(record, 0);
  const auto pieces = mft.DataExtents();
  if (pieces.empty() || !pieces.front().header.nonResident || pieces.front().header.firstVcn != 0) return std::nullopt;
  const std::uint64_t clusterBytes = ntfs::ImpliedClusterBytes(pieces.front().header);
  if (clusterBytes < volume.bytesPerSector || clusterBytes % volume.bytesPerSector != 0) return std::nullopt;
  const auto sectorsPerCluster = static_cast<std::uint32_t>(clusterBytes / volume.bytesPerSector);
  const ntfs::NtfsGeometry g = volume.Geometry(sectorsPerCluster);
  const auto runs = ntfs::RunListBytes(pieces.front().record, pieces.front().header);
  if (!runs) return std::nullopt;
  ntfs::RunListReader reader(*runs, g.volumeClusters);
  ntfs::NtfsRun run;
  if (reader.Next(run) != ntfs::RunStatus::kRun || run.sparse || g.ClusterSector(run.lcn) != start) return std::nullopt;

  OwnTable table;
  table.records = pieces.front().header.ValueLength() / kSearchRecordBytes;
  table.sectorsPerCluster = sectorsPerCluster;
  if (table.records == 0 || ntfs::LoadMftMap(app, g, mft, &table.map) != 0 || !NamedLike(mft.FileName(), "$MFT")) {
    return std::nullopt;
  }
  return table;
}

// The mirror of the table at `start`: record 1 there, named like the mirror, places it; its first
// record is a copy of record 0. Nothing when the mirror lies where the present volume keeps its own.
std::optional<OwnTable> FollowMirror(CKorvaneApp& app, const OldVolume& volume, std::uint64_t start,
                                     std::uint64_t presentMirror) {
  std::vector<std::uint8_t> record(kSearchRecordBytes);
  std::uint64_t byte = 0;
  if (!CheckedMul(start, volume.bytesPerSector, byte) || !CheckedAdd(byte, kSearchRecordBytes, byte) ||
      !app.ReadBytes(volume.device, byte, record) || ntfs::CheckMftRecord(record, 1) != ntfs::MftRecordState::kOk ||
      !NamedLike(ntfs::FindMftFileName(record), "$MFTMirr")) {
    return std::nullopt;
  }
  const auto data = ntfs::FindMftAttribute(ByteSpan(record), ntfs::kAttrData);
  if (!data || !data->nonResident || data->firstVcn != 0) return std::nullopt;
  const std::uint64_t clusterBytes = ntfs::ImpliedClusterBytes(*data);
  if (clusterBytes < volume.bytesPerSector || clusterBytes % volume.bytesPerSector != 0) return std::nullopt;
  const ntfs::NtfsGeometry g = volume.Geometry(static_cast<std::uint32_t>(clusterBytes / volume.bytesPerSector));
  const auto runs = ntfs::RunListBytes(record, *data);
  if (!runs) return std::nullopt;
  ntfs::RunListReader reader(*runs, g.volumeClusters);
  ntfs::NtfsRun run;
  if (reader.Next(run) != ntfs::RunStatus::kRun || run.sparse) return std::nullopt;
  const auto mirror = g.ClusterSector(run.lcn);
  if (!mirror || *mirror == presentMirror || *mirror == start) return std::nullopt;
  return FollowRecordZero(app, volume, *mirror, start);
}

// The old volume's own sector count, from its backup boot sector: NTFS keeps one in the sector
// after those it counts, the last sector of its partition. A format that wrote a shorter volume over
// it (a partition tool's alignment) leaves that sector alone. The last sector of the partition is
// read, and for a volume that fills its device without a partition table (one that starts at the
// device's first sector) the device's last sector too: a boot sector there that names the table
// found at `start` as its MFT and lies where its own count puts it gives the size. Nothing when
// there is none.
std::optional<std::uint64_t> BackupBootSectors(CKorvaneApp& app, const OldVolume& volume, std::uint64_t partitionEnd,
                                               std::uint64_t start) {
  const std::uint32_t bps = volume.bytesPerSector;
  const std::uint64_t deviceEnd = volume.device.length / bps;
  std::vector<std::uint8_t> sector(bps);
  for (const std::uint64_t end : {std::min(partitionEnd, deviceEnd), volume.first == 0 ? deviceEnd : 0}) {
    if (end <= volume.first + 1) continue;
    const std::uint64_t at = end - 1;
    std::uint64_t byte = 0;
    if (!CheckedMul(at, bps, byte) || !app.ReadBytes(volume.device, byte, sector)) continue;
    const ByteSpan boot(sector);
    if (!BytesEqual(boot, kBootOemName, kNtfsOemName)) continue;
    if (Le16(boot, boot_field::kBytesPerSector) != bps) continue;
    const std::uint32_t spc = boot_field::NtfsSectorsPerCluster(Le8(boot, boot_field::kSectorsPerCluster));
    const std::uint64_t counted = Le64(boot, boot_field::kNtfsTotalSectors);
    std::uint64_t mft = 0;
    if (spc != 0 && counted == at - volume.first && CheckedMul(Le64(boot, boot_field::kNtfsMftCluster), spc, mft) &&
        CheckedAdd(mft, volume.first, mft) && mft == start) {
      return counted + 1;
    }
  }
  return std::nullopt;
}

// Where the table ends: past its last piece, unless the pieces out there are a few stray records
// far beyond the rest (a table's numbers are dense: it never holds much less than it counts).
std::uint64_t TableEnd(const ntfs::MftLayout& layout) {
  std::uint64_t end = layout.RecordEnd();
  std::uint64_t held = layout.Held();
  const auto& pieces = layout.Pieces();
  for (auto it = pieces.rbegin(); it != pieces.rend() && end > 4 * held + kSparseTableSlack; ++it) {
    held -= it->second.records;
    end = std::next(it) != pieces.rend() ? std::next(it)->second.EndRecord() : 0;
  }
  return end;
}

// The old volume's cluster size from the table's own files: the value most of them give. The
// user's value settles a tie it is part of, and replaces a value that some file's allocated size
// contradicts (no volume of that cluster size could have allocated it) when no file contradicts the
// user's; with too few files it is all there is. `sure`: enough files spoke and none contradicts
// the value taken.
std::uint32_t VoteClusterSize(CKorvaneApp& app, const OldVolume& volume, std::span<const std::uint64_t> map,
                              std::uint64_t records, std::uint32_t userSectors, bool& stopped, bool* sure = nullptr) {
  if (sure != nullptr) *sure = false;
  struct Size {
    std::uint64_t bytes;
    std::uint64_t count;
  };
  std::vector<Size> sizes;
  std::vector<std::uint64_t> allocated;
  const ntfs::NtfsGeometry g = volume.Geometry(1);
  std::vector<std::uint8_t> record(kSearchRecordBytes);
  for (std::uint64_t r = kClusterFirstRecord; r < std::min(records, kClusterLastRecord) && allocated.size() < kClusterMaxVotes;
       ++r) {
    if (!app.KeepGoing()) {
      stopped = true;
      return 0;
    }
    // Only a record found where its own number puts it speaks (a record the new format wrote into
    // the old table does not), and only for its own file.
    if (ntfs::ReadMftRecord(app, g, map, r, record) != ntfs::MftRecordState::kOk) continue;
    if (ntfs::ReadRecordHeader(record).IsExtension()) continue;
    const auto data = ntfs::FindMftAttribute(ByteSpan(record), ntfs::kAttrData);
    if (!data || !data->nonResident || data->firstVcn != 0 || data->allocatedSize == 0) continue;
    const std::uint64_t bytes = ntfs::ImpliedClusterBytes(*data);
    if (bytes < volume.bytesPerSector || bytes / volume.bytesPerSector > UINT32_MAX) continue;
    allocated.push_back(data->allocatedSize);
    auto it = std::find_if(sizes.begin(), sizes.end(), [&](const Size& s) { return s.bytes == bytes; });
    if (it == sizes.end()) {
      sizes.push_back({bytes, 1});
    } else {
      ++it->count;
    }
  }
  const std::uint64_t user = std::uint64_t{userSectors} * volume.bytesPerSector;
  if (allocated.size() < kClusterMinVotes) return userSectors;
  auto contradicted = [&](std::uint64_t bytes) {
    return std::any_of(allocated.begin(), allocated.end(), [&](std::uint64_t a) { return a % bytes != 0; });
  };
  std::uint64_t best = 0;
  for (const Size& s : sizes) best = std::max(best, s.count);
  std::uint64_t chosen = 0;
  bool userTied = false;
  for (const Size& s : sizes) {
    if (s.count != best) continue;
    if (s.bytes == user) userTied = true;
    // Among equals the smaller, which more allocated sizes fit.
    if (chosen == 0 || s.bytes < chosen) chosen = s.bytes;
  }
  if (userTied) chosen = user;
  if (user != 0 && chosen != user && contradicted(chosen) && !contradicted(user)) chosen = user;
  if (sure != nullptr) *sure = !contradicted(chosen);
  return static_cast<std::uint32_t>(chosen / volume.bytesPerSector);
}

// The clusters the table's files in use had when the volume was formatted, as device byte ranges:
// no piece of the table can lie there. Every record the layout places is read once, in large reads;
// each non-resident attribute of a record in use adds its runs. The metadata records are left out:
// where the new volume's table lies where the old one did, they are the new volume's, whose runs
// count in its own clusters.
constexpr std::size_t kMaxOccupiedRanges = 1u << 22;
constexpr std::uint64_t kOccupiedReadBytes = 2u << 20;

ntfs::ByteRanges ClustersInUse(CKorvaneApp& app, const OldVolume& volume, std::span<const std::uint64_t> map,
                               std::uint64_t records, std::uint32_t sectorsPerCluster) {
  ntfs::ByteRanges ranges;
  const ntfs::NtfsGeometry g = volume.Geometry(sectorsPerCluster);
  std::vector<std::uint8_t> window;
  const std::uint64_t perWindow = kOccupiedReadBytes / kSearchRecordBytes;
  for (std::uint64_t first = 0; first < records && ranges.Size() < kMaxOccupiedRanges; first += perWindow) {
    if (!app.KeepGoing()) break;
    const std::uint64_t count = std::min(perWindow, records - first);
    window.assign(static_cast<std::size_t>(count * kSearchRecordBytes), 0);
    if (ntfs::ReadMftData(app, g, map, first * kSearchRecordBytes, window, true) == ntfs::MftReadResult::kReadFailed) {
      continue;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      const MutableByteSpan record(window.data() + i * kSearchRecordBytes, kSearchRecordBytes);
      if (first + i < kClusterFirstRecord || ntfs::CheckMftRecord(record, first + i) != ntfs::MftRecordState::kOk ||
          !ntfs::ReadRecordHeader(record).inUse) {
        continue;
      }
      ntfs::ForEachRun(record, g.volumeClusters, [&](const ntfs::NtfsRun& run) {
        const auto from = g.ClusterOffset(run.lcn);
        std::uint64_t bytes = 0;
        if (from && CheckedMul(run.clusters, g.clusterBytes, bytes)) ranges.Add(*from, *from + bytes);
      });
    }
  }
  ranges.Finish();
  return ranges;
}

// The table's pieces by the numbers of their records: the piece at its start (from the first of
// its first records that is there), the piece around the furthest record that named that start,
// then sweeps over the whole volume. Pieces of the tables that start at `refusedStarts` (the
// present volume's own) are not taken.
constexpr std::uint64_t kFirstRecordsTried = 32;

std::optional<ntfs::MftLayout> FindPieces(CKorvaneApp& app, const OldVolume& volume, MftProber& prober,
                                          std::uint64_t start, std::uint64_t anchor,
                                          std::span<const std::uint64_t> refusedStarts, std::uint32_t userSectors) {
  ntfs::MftLayout layout;
  const std::uint64_t bps = prober.BytesPerSector();
  const std::uint64_t startByte = start * bps;
  for (std::uint64_t n = 0; n < kFirstRecordsTried; ++n) {
    if (const auto piece = ntfs::ExtendPiece(app, prober, startByte + n * kSearchRecordBytes, n)) {
      layout.Add(*piece);
      break;
    }
  }
  const std::uint64_t anchorNumber = (anchor - start) * bps / kSearchRecordBytes;
  if (anchor > start && !layout.Holds(anchorNumber)) {
    if (const auto piece = ntfs::ExtendPiece(app, prober, anchor * bps, anchorNumber)) layout.Add(*piece);
  }
  const std::uint64_t volumeBytes = prober.EndByte() - prober.FirstByte();
  std::uint64_t previous = 0;
  // Where the files found so far had their data the table was not, once their cluster size is
  // beyond doubt; learnt again before a sweep when more of the table has been found since.
  ntfs::ByteRanges occupied;
  std::uint64_t occupiedFrom = 0;  // the records held when it was learnt
  for (const std::uint64_t wanted : kSweepStrides) {
    // Probes fall on whole records and sectors, and never more of them than the pass allows.
    std::uint64_t stride = std::max<std::uint64_t>(wanted, std::max<std::uint64_t>(bps, kSearchRecordBytes));
    const std::uint64_t limit = previous == 0 ? kCoarseProbes : kFineProbes;
    while (volumeBytes / stride > limit) stride *= 2;
    if (previous != 0 && (stride >= previous || layout.MissingFrom(kFirstMissedRecord) == 0)) break;
    if (layout.Held() > occupiedFrom) {
      occupiedFrom = layout.Held();
      const std::uint64_t records = layout.RecordEnd();
      const auto map = layout.SectorMap(records, bps);
      bool stopped = false;
      bool sure = false;
      const std::uint32_t sectorsPerCluster = VoteClusterSize(app, volume, map, records, userSectors, stopped, &sure);
      if (stopped) return std::nullopt;
      occupied = sure ? ClustersInUse(app, volume, map, records, sectorsPerCluster) : ntfs::ByteRanges{};
    }
    if (!ntfs::SweepForPieces(app, prober, layout, stride, previous, refusedStarts, &occupied)) return std::nullopt;
    previous = stride;
  }
  return layout;
}

}  // namespace

std::int64_t CKorvaneApp::RebuildNtfsGeometry(const FormatOptions* options, int slot) {
  constexpr std::int64_t kFailure = -1;
  auto fail = [this](const char* reason) {
    if (m_nWorkerState == worker_state::kRunning) ReportFailure(reason);
    return kFailure;
  };
  if (slot < 0 || slot >= kSlotCount || !m_partitions[slot] || !m_bootSectors[slot]) return kFailure;
  const DeviceRecord device = m_devices[slot];
  if (!device.IsOpen()) return fail("The volume's device is not open.");
  const std::uint32_t bps = device.BytesPerSector();
  // The sector size is written into the rebuilt boot sector as 16 bits.
  if (bps < 512 || bps > 0x8000 || (bps & (bps - 1)) != 0) return fail("The device's sector size is not one NTFS has.");
  const PartitionEntry entry = *m_partitions[slot];
  const ByteSpan boot(*m_bootSectors[slot]);
  const FsKind present = entry.type;

  // The volume in sectors, and never past the device; once the old table is found, the old volume's
  // own size replaces what the new format counts.
  OldVolume volume;
  volume.device = device;
  volume.bytesPerSector = bps;
  volume.first = entry.firstSector;
  volume.sectors = entry.sectorCount;
  if (volume.sectors == 0 || volume.sectors > kMaxRebuildSectors || !CheckedAdd(volume.first, volume.sectors, volume.end)) {
    return fail("The volume is empty.");
  }
  if (device.length != 0) volume.end = std::min(volume.end, device.length / bps);
  if (volume.end <= volume.first) return fail("The volume lies past the end of its disk.");
  const std::uint64_t first = volume.first;
  std::uint64_t end = volume.end;
  const std::uint64_t half = volume.sectors / 2;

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
  // the present FAT32's or exFAT's first data cluster. A present NTFS volume's own table and mirror
  // are not the old ones, even where they lie at the same place.
  std::uint64_t expected = kFailed;
  std::uint64_t presentMft = kFailed;
  std::uint64_t presentMirror = kFailed;
  if (present == fs_kind::kNtfs) {
    const std::uint32_t presentSpc = boot_field::NtfsSectorsPerCluster(Le8(boot, boot_field::kSectorsPerCluster));
    const std::uint64_t skip = std::max<std::uint64_t>(kExpectedOffsetRecords * kSearchRecordBytes / bps, 1);
    std::uint64_t relative = 0;
    if (presentSpc != 0 && CheckedMul(Le64(boot, boot_field::kNtfsMftCluster), presentSpc, relative) &&
        CheckedAdd(first, relative, presentMft) && CheckedAdd(presentMft, skip, expected)) {
      if (!CheckedMul(Le64(boot, kBootMirrorCluster), presentSpc, relative) || !CheckedAdd(first, relative, presentMirror)) {
        presentMirror = kFailed;
      }
    } else {
      expected = presentMft = kFailed;
    }
  } else if (IsFat32Kind(present)) {
    expected = Fat32ClusterToSector(slot, 2);
  } else if (present == fs_kind::kExfat) {
    expected = ExfatClusterToSector(slot, 2);
  } else {
    return fail("Only a volume that is NTFS, FAT32 or exFAT now can be searched for an old NTFS.");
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
      const MftProbe probe = prober.Read(p);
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
      const MftProbe probe = prober.Read(p);
      if (!KeepGoing()) return kFailure;
      if (probe.hit) {
        const std::uint64_t window = p >= from + stride ? p - stride : p;
        std::uint64_t hits = 0;
        tally.Clear();
        for (std::uint64_t i = 0; i < kSearchWindow; ++i) {
          const std::uint64_t q = offset(window, i);
          if (q == kFailed) break;
          const MftProbe near = prober.Read(q);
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
  if (start == 0) return fail("No trace of the old NTFS volume was found: no run of its MFT records.");

  // The table: from its own record 0 (or the copy in its mirror) when that is not the present
  // volume's, else from the numbers of its records.
  std::optional<OwnTable> own;
  if (start != presentMft) own = FollowRecordZero(*this, volume, start, start);
  if (!own) own = FollowMirror(*this, volume, start, presentMirror);
  if (!KeepGoing()) return kFailure;
  std::vector<std::uint64_t> map;
  std::uint64_t records = 0;
  if (own) {
    map = std::move(own->map);
    records = own->records;
  } else {
    // The present volume's table and mirror, where they are not this table's place.
    std::vector<std::uint64_t> refused;
    for (const std::uint64_t present : {presentMft, presentMirror}) {
      if (present != kFailed && present != start) refused.push_back(present * bps);
    }
    const auto layout = FindPieces(*this, volume, prober, start, furthest, refused, userSectorsPerCluster);
    if (!layout) return kFailure;
    // The piece that holds record 0 may lie elsewhere than where most records pointed (a first
    // piece too short for the search to meet): where that record 0 is the table's own, it is the
    // table's start and its runs give the table.
    const auto first0 = layout->Pieces().find(0);
    if (first0 != layout->Pieces().end() && first0->second.byte % bps == 0 && first0->second.byte / bps != start) {
      const std::uint64_t elsewhere = first0->second.byte / bps;
      if ((own = FollowRecordZero(*this, volume, elsewhere, elsewhere))) start = elsewhere;
    }
    if (own) {
      map = std::move(own->map);
      records = own->records;
    } else {
      records = TableEnd(*layout);
      map = layout->SectorMap(records, bps);
    }
  }
  // The old volume's own size, when its backup boot sector survived.
  if (const auto own = BackupBootSectors(*this, volume, end, start); own && first + *own <= device.length / bps) {
    volume.sectors = *own;
    volume.end = first + *own;
    end = volume.end;
  }

  // No more records than the volume holds.
  std::uint64_t room = 0;
  if (!CheckedMul(end - first, bps, room)) return kFailure;
  records = std::min(records, room / kSearchRecordBytes);
  if (records == 0 || map.empty()) return fail("The old NTFS volume's MFT holds no records that can be read.");
  map.resize(std::min<std::size_t>(map.size(), static_cast<std::size_t>((records * kSearchRecordBytes + bps - 1) / bps)));

  // The cluster size: the one the table's own record 0 states, else what its files say.
  bool stopped = false;
  m_nSectorsPerCluster =
      own ? own->sectorsPerCluster : VoteClusterSize(*this, volume, map, records, userSectorsPerCluster, stopped);
  if (stopped) return kFailure;
  if (m_nSectorsPerCluster == 0) {
    return fail("The old NTFS volume's cluster size could not be learnt from its files; give it in the format options.");
  }

  // The image is made afresh, so nothing of an earlier mount or rebuild survives in it.
  const std::uint32_t clusterSectors = m_nSectorsPerCluster;
  BootSectorCache image{};
  const std::uint8_t header[] = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
  std::copy(std::begin(header), std::end(header), image.begin());
  const MutableByteSpan bytes(image);
  StoreLe16(bytes, boot_field::kBytesPerSector, static_cast<std::uint16_t>(bps));
  bytes[boot_field::kSectorsPerCluster] = EncodeSectorsPerCluster(clusterSectors);
  StoreLe32(bytes, kBootHiddenSectors, static_cast<std::uint32_t>(first));
  // NTFS counts its sectors without the backup boot sector that ends the volume.
  StoreLe64(bytes, boot_field::kNtfsTotalSectors, volume.sectors - 1);
  StoreLe64(bytes, boot_field::kNtfsMftCluster, (start - first) / clusterSectors);
  bytes[kBootRecordSize] = kRecordSizeCode;
  bytes[boot_field::kSignature] = 0x55;
  bytes[boot_field::kSignature + 1] = 0xAA;

  // The map places every sector of the table that was found; the first sector stays absolute even
  // when it does not fall on a cluster of the rebuilt geometry.
  auto allocation = std::make_shared<AllocationMap>();
  allocation->sectorMap = std::move(map);
  RebuildReader reader(*this, volume.device);
  allocation->overwritten =
      AsOverwritten(PresentFormatWrites(reader, present, boot, volume.first, volume.end - volume.first));
  m_nMapBytes = allocation->sectorMap.size() * sizeof(std::uint64_t);
  m_pAllocationMap = std::move(allocation);
  m_nUnitCount = records;
  m_nBytesPerSector = bps;
  m_nDataStart = (start - first) / clusterSectors;
  MountRebuiltVolume(*this, slot, fs_kind::kNtfs, image);
  return 0;
}

}  // namespace korvane
