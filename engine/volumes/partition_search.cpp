// The lost-partition search: a whole disk is probed where partitioning tools put a partition's first
// sector, and every FAT32, NTFS or exFAT volume whose boot sector (or its backup copy) is met there
// becomes a drive-list row that carries its volume record, ready to be mounted.
//
// Where partitions start: on cylinder boundaries and on the second head of a cylinder (disks
// partitioned before about 2008, with the 255 x 63 geometry), on 1 MiB boundaries (most disks since),
// and wherever a copy of the disk's partition table that can still be read says (a GPT whose primary
// copy is damaged is read from its backup; some tools start the first volume at sector 40, and the
// next one after it, off every grid). A volume of larger sectors than the disk is read in (an image
// of a 4096-byte-sector disk without its table) is found where its boot sector starts one of its own
// sectors on those positions. Around each such position the search also reads the places where a
// volume keeps the copy of its boot sector, so that a volume whose first sector is damaged is still
// found: 6 sectors on (FAT32), 12 sectors on (exFAT), and the sector just before the position, where
// an NTFS volume that ends there keeps its copy; so are the disk's last sector and the last one
// before a GPT's backup table.
//
// The probes are read in ascending order, nearby ones in one request, and a batch of requests at a
// time on a few threads: no sector is read twice, a disk is crossed once from its start to its end,
// and it always has several requests to serve (a solid-state disk serves them side by side, a
// rotating one in the order its platter brings them).
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/app.h"
#include "engine/volumes/boot_sector_check.h"
#include "platform/partition_table.h"

namespace korvane {

namespace {

// The boot-sector tests take the sector size as 16 bits.
constexpr std::uint32_t kMinSectorBytes = 512;
constexpr std::uint32_t kMaxSectorBytes = 32768;
constexpr std::uint64_t kAlignmentBytes = 1u << 20;
// Probes closer than this are read in one request (a few tracks of a disk: cheaper to read through
// than to ask for twice), up to a request of at most this many bytes.
constexpr std::uint64_t kMergeGapBytes = 128u << 10;
constexpr std::uint64_t kMaxRequestBytes = 1u << 20;
// A GPT keeps a header and 16 KiB of entries at the disk's end.
constexpr std::uint64_t kGptEntryArrayBytes = 16384;
// Requests read at a time, and the threads that read them besides the search's own.
constexpr std::size_t kBatchRequests = 256;
constexpr std::uint64_t kBatchBytes = 8u << 20;
constexpr std::size_t kMaxReadThreads = 3;

constexpr char kFoundIconRoot[] = "C:\\";

bool UsableSectorSize(std::uint32_t bytes) {
  return bytes >= kMinSectorBytes && bytes <= kMaxSectorBytes && (bytes & (bytes - 1)) == 0;
}

const char* RowFormat(std::uint8_t kind) {
  if (kind == fs_kind::kNtfs) return "NTFS %d";
  if (kind == fs_kind::kExfat) return "EXFAT %d";
  return "FAT32 %d";
}

// The slot of the drive-list row that stands for this disk, so that found volumes point back to it.
std::uint8_t DiskRowSlot(const std::vector<DriveRow>& rows, const DeviceRecord& device) {
  for (const DriveRow& row : rows) {
    if (row.wholeDisk && row.volume.device.handle == device.handle) return row.slot;
  }
  return kNoVolume;
}

// One sector the search tests. At a position where a partition may start any boot sector names a
// volume; the sectors around it are read only for the backup copies they may hold.
struct ProbeSector {
  std::uint64_t sector = 0;
  bool mayStart = false;
};

// The probe sectors of a disk in ascending order, each once. Positions come from three evenly spaced
// series (cylinder starts, second heads, 1 MiB boundaries), the starts a partition table still names,
// and a few fixed places near the disk's end and where table entries end; each position brings the
// sectors around it, which are held back until no later position can bring a smaller one.
class ProbePlan {
 public:
  ProbePlan(std::uint64_t deviceSectors, std::uint64_t sectorsPerCylinder, std::uint64_t sectorsPerTrack,
            bool secondHead, std::uint64_t alignment, std::vector<std::uint64_t> tableStarts,
            std::vector<std::uint64_t> lastSectors)
      : m_deviceSectors(deviceSectors),
        m_cylinder(sectorsPerCylinder),
        m_track(sectorsPerTrack),
        m_secondHead(secondHead),
        m_alignment(alignment),
        m_tableStarts(std::move(tableStarts)),
        m_lastSectors(std::move(lastSectors)) {
    std::sort(m_tableStarts.begin(), m_tableStarts.end());
    std::sort(m_lastSectors.begin(), m_lastSectors.end());
  }

  bool Next(ProbeSector& out) {
    while (true) {
      // Every later position p brings nothing below p - 1.
      if (!m_pending.empty() && (m_nextPosition == kNone || m_pending.front().sector + 1 < m_nextPosition)) {
        out = m_pending.front();
        m_pending.pop_front();
        return true;
      }
      if (m_nextPosition == kNone) return false;
      AddPosition();
    }
  }

 private:
  static constexpr std::uint64_t kNone = UINT64_MAX;

  // Brings the sectors of the smallest next position and moves every series past it.
  void AddPosition() {
    const std::uint64_t p = m_nextPosition;
    bool start = false;
    bool end = false;
    if (m_cylinderNext == p) {
      start = true;
      m_cylinderNext += m_cylinder;
    }
    if (m_secondHead && m_headNext == p) {
      start = true;
      m_headNext += m_cylinder;
    }
    if (m_alignedNext == p) {
      start = true;
      m_alignedNext += m_alignment;
    }
    while (m_startIndex < m_tableStarts.size() && m_tableStarts[m_startIndex] == p) {
      start = true;
      ++m_startIndex;
    }
    while (m_lastIndex < m_lastSectors.size() && m_lastSectors[m_lastIndex] + 1 == p) {
      end = true;
      ++m_lastIndex;
    }
    if (start) {
      Push(p, true);
      Push(p + kFat32BackupDistance, false);
      Push(p + kExfatBackupDistance, false);
    }
    if ((start || end) && p > 0) Push(p - 1, false);
    m_nextPosition = NextOfSeries();
  }

  // Keeps the pending sectors sorted and each once. A new sector lies near the end: positions come
  // in ascending order.
  void Push(std::uint64_t sector, bool mayStart) {
    if (sector >= m_deviceSectors) return;
    auto at = m_pending.end();
    while (at != m_pending.begin() && std::prev(at)->sector >= sector) --at;
    if (at != m_pending.end() && at->sector == sector) {
      at->mayStart = at->mayStart || mayStart;
      return;
    }
    m_pending.insert(at, ProbeSector{sector, mayStart});
  }

  std::uint64_t NextOfSeries() const {
    std::uint64_t next = std::min({m_cylinderNext, m_alignedNext, m_secondHead ? m_headNext : kNone});
    if (m_startIndex < m_tableStarts.size()) next = std::min(next, m_tableStarts[m_startIndex]);
    if (m_lastIndex < m_lastSectors.size()) next = std::min(next, m_lastSectors[m_lastIndex] + 1);
    return next < m_deviceSectors + 1 ? next : kNone;
  }

  static constexpr std::uint64_t kFat32BackupDistance = 6;
  static constexpr std::uint64_t kExfatBackupDistance = 12;

  std::uint64_t m_deviceSectors;
  std::uint64_t m_cylinder;
  std::uint64_t m_track;
  bool m_secondHead;
  std::uint64_t m_alignment;
  std::vector<std::uint64_t> m_tableStarts;
  std::size_t m_startIndex = 0;
  std::vector<std::uint64_t> m_lastSectors;
  std::size_t m_lastIndex = 0;
  std::uint64_t m_cylinderNext = 0;
  std::uint64_t m_headNext = m_track;
  std::uint64_t m_alignedNext = 0;
  std::uint64_t m_nextPosition = 0;
  std::deque<ProbeSector> m_pending;
};

// The requests read at a time. A request reads nearby probe sectors in one piece, from its first
// probe to its last, into its place in the batch's buffer; its probes are a stretch of the batch's.
struct ProbeBatch {
  struct Request {
    std::size_t firstProbe = 0;
    std::size_t probeCount = 0;
    std::size_t offset = 0;  // in `bytes`
    std::size_t length = 0;
    bool read = false;
  };
  std::vector<ProbeSector> probes;
  std::vector<Request> requests;
  std::unique_ptr<std::uint8_t[]> bytes;  // capacity for kBatchBytes plus one request
  std::size_t used = 0;
};

// Reads the requests of a batch on the calling thread and a few others at once. Each request is
// read whole or marked unread; the reads never overlap, as the requests do not.
class BatchReader {
 public:
  BatchReader(CKorvaneApp& app, const DeviceRecord& device, std::size_t helpers) : m_app(app), m_device(device) {
    for (std::size_t i = 0; i < helpers; ++i) m_threads.emplace_back([this] { Help(); });
  }
  ~BatchReader() {
    {
      std::lock_guard lock(m_mutex);
      m_quit = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads) thread.join();
  }
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;

  void Read(ProbeBatch& batch) {
    {
      std::lock_guard lock(m_mutex);
      m_batch = &batch;
      m_next = 0;
      m_busy = m_threads.size();
      ++m_generation;
    }
    m_changed.notify_all();
    ReadShare();
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_busy == 0; });
    m_batch = nullptr;
  }

 private:
  void ReadShare() {
    const std::uint32_t sectorBytes = m_device.BytesPerSector();
    for (std::size_t i = m_next.fetch_add(1); i < m_batch->requests.size(); i = m_next.fetch_add(1)) {
      ProbeBatch::Request& request = m_batch->requests[i];
      const std::uint64_t first = m_batch->probes[request.firstProbe].sector;
      request.read = m_app.ReadBytes(m_device, first * sectorBytes,
                                     std::span<std::uint8_t>(m_batch->bytes.get() + request.offset, request.length));
    }
  }

  void Help() {
    std::uint64_t seen = 0;
    while (true) {
      {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_quit || m_generation != seen; });
        if (m_quit) return;
        seen = m_generation;
      }
      ReadShare();
      {
        std::lock_guard lock(m_mutex);
        --m_busy;
      }
      m_done.notify_one();
    }
  }

  CKorvaneApp& m_app;
  DeviceRecord m_device;
  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::condition_variable m_done;
  ProbeBatch* m_batch = nullptr;
  std::atomic<std::size_t> m_next{0};
  std::size_t m_busy = 0;
  std::uint64_t m_generation = 0;
  bool m_quit = false;
};

// Where a partition table of the disk says volumes start, and the last sectors of those volumes
// (where NTFS keeps its backup boot sector): a volume need not start on any series of the search (a
// GPT disk laid out with its first volume at sector 40), and its boot sector may be gone. Any copy of
// the table that can be read serves, the GPT's backup at the disk's end included.
void AddTableExtents(CKorvaneApp& app, const DeviceRecord& device, std::vector<std::uint64_t>& starts,
                     std::vector<std::uint64_t>& lastSectors) {
  const std::uint32_t sectorBytes = device.BytesPerSector();
  const platform::DiskReader reader = [&app, &device](std::uint64_t offset, std::span<std::uint8_t> out) {
    return app.ReadBytes(device, offset, out);
  };
  const platform::PartitionTable table = platform::ReadPartitionTable(reader, device.length, sectorBytes);
  for (const platform::LayoutEntry& entry : table.entries) {
    const std::uint64_t first = entry.startingOffset / sectorBytes;
    const std::uint64_t count = entry.length / sectorBytes;
    starts.push_back(first);
    if (count != 0) lastSectors.push_back(first + count - 1);
  }
}

std::size_t ReadHelpers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::min<std::size_t>(cores > 1 ? cores - 1 : 0, kMaxReadThreads);
}

// The volumes found so far, to keep one row per volume. A volume is found twice when two probes meet
// the same first sector (its boot sector and its backup copy), and a backup boot sector whose volume
// recorded no start of its own can pass for a volume where a probe meets it: it carries the BPB of a
// volume found before it that reaches over it.
// Places are bytes, as volumes of several sector sizes may be found on one disk.
class FoundVolumes {
 public:
  // True when the volume is new; it is then remembered.
  bool Add(std::uint8_t kind, std::uint64_t first, std::uint64_t sectorCount, std::uint32_t sectorBytes,
           const BpbCopy& bpb) {
    std::uint64_t firstByte = 0;
    std::uint64_t extentBytes = 0;
    if (!CheckedMul(first, sectorBytes, firstByte)) return false;
    if (!CheckedMul(VolumeFullExtent(kind, sectorCount), sectorBytes, extentBytes)) extentBytes = UINT64_MAX;
    if (!m_starts.emplace(kind, firstByte).second) return false;
    std::set<std::uint64_t>& same = m_byBpb[{kind, bpb}];
    // Volumes with the same BPB have the same size, so only the nearest one before can enclose this one.
    const auto after = same.upper_bound(firstByte);
    if (after != same.begin()) {
      const std::uint64_t before = *std::prev(after);
      if (firstByte - before < extentBytes) return false;
    }
    same.insert(firstByte);
    return true;
  }

 private:
  std::set<std::pair<std::uint8_t, std::uint64_t>> m_starts;
  std::map<std::pair<std::uint8_t, BpbCopy>, std::set<std::uint64_t>> m_byBpb;
};

}  // namespace

std::int32_t CKorvaneApp::SearchLostPartitions(std::vector<DriveRow>& rows, VolumeRecord disk) {
  if (m_nScanMode != scan_mode::kRecoverPartition) return -1;
  const DeviceRecord& device = disk.device;
  if (!device.IsOpen()) {
    ReportFailure("The disk cannot be searched: it is not open.");
    return -1;
  }
  const std::uint32_t sectorBytes = device.BytesPerSector();
  const std::uint64_t heads = device.geometry.tracksPerCylinder;
  const std::uint64_t sectorsPerTrack = device.geometry.sectorsPerTrack;
  // Without a geometry there are no cylinders to walk.
  if (!UsableSectorSize(sectorBytes) || heads == 0 || sectorsPerTrack == 0) {
    ReportFailure("The disk cannot be searched: it reports no usable sector size or geometry.");
    return -1;
  }

  // Both factors are 32-bit, so the product fits. The walk goes to the device's end, the last partial
  // cylinder included, whatever cylinder count the device reports.
  const std::uint64_t sectorsPerCylinder = heads * sectorsPerTrack;
  const std::uint64_t deviceSectors = device.length / sectorBytes;
  const std::uint64_t cylinders =
      deviceSectors / sectorsPerCylinder + (deviceSectors % sectorsPerCylinder != 0 ? 1 : 0);
  // Where an NTFS volume that fills the disk, or the disk up to a GPT's backup table, keeps its copy.
  std::vector<std::uint64_t> lastSectors;
  const std::uint64_t gptTail = 1 + (kGptEntryArrayBytes + sectorBytes - 1) / sectorBytes;
  if (deviceSectors > 0) lastSectors.push_back(deviceSectors - 1);
  if (deviceSectors > gptTail + 1) lastSectors.push_back(deviceSectors - 1 - gptTail);
  std::vector<std::uint64_t> tableStarts;
  AddTableExtents(*this, device, tableStarts, lastSectors);
  // On a disk of one head the second head's probe would be the next cylinder's first sector.
  ProbePlan plan(deviceSectors, sectorsPerCylinder, sectorsPerTrack, heads > 1, kAlignmentBytes / sectorBytes,
                 std::move(tableStarts), std::move(lastSectors));

  const std::uint8_t diskSlot = DiskRowSlot(rows, device);
  const SectorReader readSector = DeviceSectorReader(*this, device);
  FoundVolumes found;
  std::int32_t n = 0;
  m_nUnreadableSectors = 0;
  m_nUnitCount = cylinders;

  // Tests one probe sector and appends a row for a new volume.
  auto testProbe = [&](const ProbeSector& probe, ByteSpan sector) {
    const std::optional<BootSectorMatch> match = MatchBootSector(device, probe.sector, sector, readSector);
    if (!match || (!probe.mayStart && !match->backup)) return;
    const PartitionEntry& entry = match->entry;
    const std::uint32_t volumeSectorBytes = match->sectorBytes;
    if (!found.Add(entry.type, entry.firstSector, entry.sectorCount, volumeSectorBytes, match->bpb)) return;

    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), RowFormat(entry.type), n);
    ++n;
    DriveRow row;
    row.text = text.data();
    std::uint64_t bytes = 0;
    row.sizeText = FormatSize(CheckedMul(entry.sectorCount, volumeSectorBytes, bytes) ? bytes : UINT64_MAX);
    row.iconRoot = kFoundIconRoot;
    row.wholeDisk = false;
    row.slot = diskSlot;
    // A volume of larger sectors than the disk is taken to have is read in its own from here on.
    row.volume.device = device;
    row.volume.device.geometry.bytesPerSector = volumeSectorBytes;
    row.volume.searched = 0;
    row.volume.partition = entry;
    row.volume.bpb = match->bpb;
    std::uint64_t firstByte = 0;
    if (CheckedMul(entry.firstSector, volumeSectorBytes, firstByte)) {
      DescribeRowLocation(row, device.handle, firstByte, bytes, 0);
    }
    rows.push_back(std::move(row));
  };

  const std::uint64_t mergeGap = kMergeGapBytes / sectorBytes;
  const std::uint64_t maxRequest = kMaxRequestBytes / sectorBytes;
  BatchReader reader(*this, device, ReadHelpers());
  ProbeBatch batch;
  batch.bytes = std::make_unique<std::uint8_t[]>(kBatchBytes + kMaxRequestBytes);
  std::vector<std::uint8_t> single(sectorBytes);
  ProbeSector next;
  bool more = plan.Next(next);
  while (more) {
    // The next requests: probes near each other in one request of bounded size, a batch of them.
    batch.probes.clear();
    batch.requests.clear();
    batch.used = 0;
    while (more && batch.requests.size() < kBatchRequests && batch.used < kBatchBytes) {
      ProbeBatch::Request& request = batch.requests.emplace_back();
      request.firstProbe = batch.probes.size();
      batch.probes.push_back(next);
      const std::uint64_t first = next.sector;
      std::uint64_t last = first;
      while ((more = plan.Next(next)) && next.sector - last <= mergeGap && next.sector - first < maxRequest) {
        batch.probes.push_back(next);
        last = next.sector;
      }
      request.probeCount = batch.probes.size() - request.firstProbe;
      request.offset = batch.used;
      request.length = static_cast<std::size_t>((last - first + 1) * sectorBytes);
      batch.used += request.length;
    }
    m_nWorkLeft = cylinders - batch.probes.front().sector / sectorsPerCylinder;
    m_nFoundCount = static_cast<std::uint64_t>(n);
    if (!KeepGoing()) break;
    reader.Read(batch);

    // What was read is tested even when a stop came meanwhile; the walk ends before the next batch.
    for (const ProbeBatch::Request& request : batch.requests) {
      const std::span<const ProbeSector> probes(batch.probes.data() + request.firstProbe, request.probeCount);
      const std::uint64_t first = probes.front().sector;
      if (request.read) {
        const ByteSpan whole(batch.bytes.get() + request.offset, request.length);
        for (const ProbeSector& probe : probes) {
          testProbe(probe, whole.subspan(static_cast<std::size_t>((probe.sector - first) * sectorBytes), sectorBytes));
        }
        continue;
      }
      // Probe by probe, so that one bad sector costs only itself; an unreadable one is counted.
      for (const ProbeSector& probe : probes) {
        if (m_nWorkerState.load() != worker_state::kRunning) break;
        if (ReadBytes(device, probe.sector * sectorBytes, single)) {
          testProbe(probe, single);
        } else {
          ++m_nUnreadableSectors;
        }
      }
    }
  }

  m_nWorkLeft = 0;
  m_nFoundCount = static_cast<std::uint64_t>(n);
  return n;
}

}  // namespace korvane
