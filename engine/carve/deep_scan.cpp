// The deep scan ("Advance Scan", and the free space of volumes in "Recover Partition"): finds files by
// their content in the free units of a volume or in a lost region, measures each with the length
// walkers, and lists it as a carved file in a folder per file type.
//
// Every free unit of the range is a possible file start. The content recogniser is asked about the
// bytes there; a format it walks block by block answers with a continuation, and the walk goes on over
// the following free units (the same units the carved-file reader will read back) until the walker
// gives a final length or a stop. A walk that fails, or that would need bytes past the range, is
// abandoned and the scan goes on at the next unit after the candidate's first.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/core/app.h"
#include "engine/carve/deep_scan_map.h"
#include "engine/carve/deep_scan_reader.h"
#include "engine/carve/deep_scan_split.h"
#include "engine/carve/deep_scan_stream.h"
#include "engine/carve/deep_scan_units.h"
#include "filetype/file_type_code.h"
#include "filetype/identify.h"
#include "filetype/walker_result.h"

namespace korvane {

namespace {

// The recogniser reads the identification buffer and each walk position at most this far.
constexpr std::size_t kIdentifyBytes = filetype::kIdentificationBytes;
constexpr std::size_t kWindowBytes = filetype::kWalkerReadLimit;
static_assert(kWindowBytes <= kIdentifyBytes);
constexpr std::array<std::uint8_t, kIdentifyBytes> kZeros{};
// Read-ahead: chunks of this size, read by this many threads; the scan holds at most this many.
constexpr std::size_t kChunkBytes = 4u << 20;
constexpr std::size_t kHeldChunks = 3;
constexpr std::size_t kMaxReadThreads = 3;
// A walk of more steps than this is taken for a damaged or hostile structure and abandoned.
constexpr std::uint64_t kMaxWalkSteps = 1u << 24;

enum class RegionEnd { kDone, kStopped, kFailed, kSplit };

struct RegionOutcome {
  RegionEnd end = RegionEnd::kDone;
  FoundVolumeStart found;  // for kSplit
};

// The range of one region in units, and where it lies in sectors.
struct RegionRange {
  std::uint64_t firstSector = 0;  // of the range, absolute, inclusive
  std::uint64_t lastSector = 0;
  std::uint64_t startUnit = 0;    // units [startUnit, endUnit)
  std::uint64_t endUnit = 0;
};

// What one candidate came to.
struct WalkOutcome {
  bool record = false;
  std::uint64_t length = 0;
  std::uint64_t type = filetype::NoTypeCode;
  std::uint64_t resume = 0;  // stream offset of the next candidate
};

// Chunks no larger than the range needs: a small volume does not get buffers for a large one.
std::size_t ChunkBytesFor(const UnitMap& units, const RegionRange& range) {
  const std::uint64_t rangeUnits = range.endUnit - range.startUnit;
  if (rangeUnits >= kChunkBytes / units.unitBytes) return kChunkBytes;
  return static_cast<std::size_t>(rangeUnits * units.unitBytes);
}

class RegionScanner {
 public:
  RegionScanner(CKorvaneApp& app, const DeepScanRegion& region, const UnitMap& units, const RegionRange& range,
                bool searchVolumes)
      : m_app(app),
        m_slot(region.slot),
        m_folderParent(region.root.item),
        m_units(units),
        m_range(range),
        m_searchVolumes(searchVolumes),
        m_zerosQuiet(Recognise(app, region.slot, kZeros)),
        m_device(app.m_devices[region.slot]),
        m_reader(app, m_device, units, range.endUnit, ChunkBytesFor(units, range), ReadThreads(), kHeldChunks,
                 kIdentifyBytes, [this](std::span<const std::uint8_t> first) { return NothingStartsAt(first); }),
        m_stream(m_reader, units, range.endUnit, kHeldChunks) {
    if (m_searchVolumes) {
      m_sectorStaging.resize(units.bytesPerSector);
      m_regionFirst = app.m_partitions[region.slot]->firstSector;
      m_readSector = DeviceSectorReader(app, m_device);
    }
  }

  RegionOutcome Run();
  std::uint64_t Unreadable() const { return m_reader.UnreadableSectors(); }

 private:
  // The first test of every candidate, made by the reading threads on each unit they read: true when
  // the recogniser finds nothing at all at these first bytes, so that the candidate is abandoned at
  // once. The recogniser is a pure function of the bytes; any thread may ask it.
  bool NothingStartsAt(std::span<const std::uint8_t> first) {
    // Zeroed free space is the commonest content of all, and the answer for it never changes.
    if (first.size() == kZeros.size() && std::memcmp(first.data(), kZeros.data(), kZeros.size()) == 0) {
      return m_zerosQuiet;
    }
    return Recognise(m_app, m_slot, first);
  }
  static bool Recognise(CKorvaneApp& app, int slot, std::span<const std::uint8_t> first) {
    std::uint64_t type = filetype::NoTypeCode;
    std::uint64_t size = 0;
    const std::uint64_t result = app.IdentifyBufferType(slot, first, first, type, size);
    return result == ~std::uint64_t{0} || size == filetype::kWalkerNotParsed || type == filetype::NoTypeCode;
  }
  static std::size_t ReadThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, kMaxReadThreads);
  }

  WalkOutcome Walk(std::uint64_t start, std::uint64_t startUnit, std::span<const std::uint8_t> ident);
  WalkOutcome Finish(std::uint64_t start, std::uint64_t startUnit, std::uint64_t length, std::uint64_t offset,
                     std::uint64_t type) const;
  bool Record(std::uint64_t startUnit, std::uint64_t length, std::uint64_t type);
  void ShowProgress(std::uint64_t unit);

  CKorvaneApp& m_app;
  int m_slot;
  ItemId m_folderParent;
  const UnitMap& m_units;
  RegionRange m_range;
  bool m_searchVolumes;
  bool m_zerosQuiet;  // nothing starts at bytes that are all zero
  DeviceRecord m_device;
  FreeUnitReader m_reader;
  ScanStream m_stream;
  // One folder per file type, keyed by the whole type code ("doc" and "docx" are two folders).
  std::unordered_map<std::uint64_t, ItemId> m_folders;
  std::array<std::uint8_t, kIdentifyBytes> m_identStaging{};
  std::array<std::uint8_t, kIdentifyBytes> m_candidateIdent{};
  std::array<std::uint8_t, kWindowBytes> m_windowStaging{};
  std::vector<std::uint8_t> m_sectorStaging;
  // Volume search: where the region starts (a volume found must start inside it), and the device's
  // sectors for the look at a found volume's layout.
  std::uint64_t m_regionFirst = 0;
  SectorReader m_readSector;
};

void RegionScanner::ShowProgress(std::uint64_t unit) {
  const std::uint64_t sector = std::max(m_units.UnitSector(unit), m_range.firstSector);
  m_app.m_nWorkLeft = sector > m_range.lastSector ? 0 : m_range.lastSector - sector + 1;
}

RegionOutcome RegionScanner::Run() {
  const std::uint64_t unitBytes = m_units.unitBytes;
  m_stream.Start(m_range.startUnit);
  std::uint64_t position = 0;  // stream offset of the current candidate's first unit
  std::uint64_t shown = UINT64_MAX;
  StreamAnchor anchor;  // the last candidate's first unit, to count on from
  const StreamAnchor* known = nullptr;
  while (true) {
    if (!m_app.KeepGoing()) return {RegionEnd::kStopped, {}};
    if (!m_stream.Reach(position, known)) break;
    m_stream.ReleaseBefore(position);
    const ScanChunk* chunk = m_stream.Holding(position);
    if (chunk->streamOffset != shown) {
      ShowProgress(chunk->UnitAt(position));
      shown = chunk->streamOffset;
    }
    if (!m_searchVolumes) {
      // Pass over the units where the reading threads found nothing starting.
      const std::uint64_t loud = chunk->NextLoud(position);
      if (loud != position) {
        position = loud;
        continue;
      }
    }
    const std::uint64_t unit = chunk->UnitAt(position);
    const bool quiet = chunk->IsQuiet(position);
    // (The chunk may be given back from here on: the views below can read on into the next one.)
    if (m_searchVolumes) {
      const auto sector = m_stream.View(position, m_sectorStaging.size(), m_sectorStaging);
      if (auto found = FindVolumeStart(m_device, m_units.UnitSector(unit), sector, m_regionFirst, m_readSector)) {
        return {RegionEnd::kSplit, *found};
      }
      if (quiet) {
        position += unitBytes;
        continue;
      }
    }

    const auto ident = m_stream.View(position, kIdentifyBytes, m_identStaging);
    if (ident.empty()) break;
    anchor = {unit, position};
    known = &anchor;
    const WalkOutcome outcome = Walk(position, unit, ident);
    if (outcome.record) {
      if (!Record(unit, outcome.length, outcome.type)) return {RegionEnd::kFailed, {}};
      ShowProgress(unit);
    }
    position = std::max(outcome.resume, position + unitBytes);
  }
  m_app.m_nWorkLeft = 0;
  return {RegionEnd::kDone, {}};
}

WalkOutcome RegionScanner::Walk(std::uint64_t start, std::uint64_t startUnit, std::span<const std::uint8_t> ident) {
  using filetype::kWalkerContinueBit;
  const std::uint64_t unitBytes = m_units.unitBytes;
  const WalkOutcome abandon{false, 0, filetype::NoTypeCode, start + unitBytes};
  std::span<const std::uint8_t> window = ident;
  std::uint64_t offset = 0;  // where the walker stands, from the candidate's first byte
  std::uint64_t length = 0;  // gathered so far
  std::uint64_t steps = 0;
  const StreamAnchor anchor{startUnit, start};
  bool ownIdent = false;
  while (true) {
    std::uint64_t type = filetype::NoTypeCode;
    std::uint64_t size = 0;
    const std::uint64_t result = m_app.IdentifyBufferType(m_slot, ident, window, type, size);
    if (result == ~std::uint64_t{0} || size == filetype::kWalkerNotParsed || type == filetype::NoTypeCode) {
      return abandon;
    }
    if (size == filetype::kWalkerStop) return Finish(start, startUnit, length, offset, type);
    if (result == 0 || (size & kWalkerContinueBit) == 0) {
      if (!CheckedAdd(length, size & ~kWalkerContinueBit, length)) return abandon;
      return Finish(start, startUnit, length, offset, type);
    }
    const std::uint64_t step = size & ~kWalkerContinueBit;
    std::uint64_t position = 0;
    if (!CheckedAdd(length, step, length) || !CheckedAdd(offset, step, offset) ||
        !CheckedAdd(start, offset, position) || ++steps > kMaxWalkSteps) {
      return abandon;
    }
    // The walk moves on: the first bytes are kept, for the chunk that holds them may be given back.
    if (!ownIdent) {
      std::copy(ident.begin(), ident.end(), m_candidateIdent.begin());
      ident = std::span<const std::uint8_t>(m_candidateIdent.data(), ident.size());
      ownIdent = true;
    }
    window = m_stream.View(position, kWindowBytes, m_windowStaging, &anchor);
    // Nothing there: the file would go on past the end of the range.
    if (window.empty()) return abandon;
  }
}

WalkOutcome RegionScanner::Finish(std::uint64_t start, std::uint64_t startUnit, std::uint64_t length,
                                  std::uint64_t offset, std::uint64_t type) const {
  const std::uint64_t unitBytes = m_units.unitBytes;
  WalkOutcome outcome{false, 0, type, start + unitBytes};
  if (length == 0 || length == ~std::uint64_t{0}) return outcome;
  // A length no reader could read back (more than the free units left on the volume) is not a file.
  const std::uint64_t units = length / unitBytes + (length % unitBytes != 0 ? 1 : 0);
  if (!m_units.AdvanceFree(startUnit, units - 1, m_units.limit)) return outcome;
  outcome.record = true;
  outcome.length = length;
  // Go on after the unit where the walk last stood, or after the file's last byte when the walk stood
  // past it (a stop): never past the start of a file that follows it.
  const std::uint64_t last = std::min(offset, length - 1);
  outcome.resume = start + (last / unitBytes + 1) * unitBytes;
  return outcome;
}

bool RegionScanner::Record(std::uint64_t startUnit, std::uint64_t length, std::uint64_t type) {
  const std::string extension = filetype::TypeCodeText(type);
  ItemId& folder = m_folders[type];
  if (folder == kNoItem) {
    FoundItem item;
    item.kind = item_kind::kFolder;
    item.status = item_status::kLive;
    item.slot = static_cast<std::uint8_t>(m_slot + 1);
    item.name = extension;
    folder = m_app.AddFoundItem(m_folderParent, item);
    if (folder == kNoItem) return false;
  }
  FoundItem file;
  file.kind = item_kind::kFile;
  file.status = item_status::kCarved;
  file.slot = static_cast<std::uint8_t>(m_slot + 1);
  file.start = m_units.UnitSector(startUnit);
  file.size = length;
  file.name = std::to_string(file.start) + "." + extension;
  return m_app.AddFoundItem(folder, file) != kNoItem;
}

// The range of a region in sectors and units: the offsets taken from the slot's first sector, cut to
// the slot's extent; a range that starts before the first unit (the FAT area of a FAT32 volume)
// starts at the first unit, so that unit numbers stay where the map puts them.
std::optional<RegionRange> RangeOf(const PartitionEntry& entry, const UnitMap& units, std::uint64_t startOffset,
                                   std::uint64_t endOffset) {
  if (entry.sectorCount == 0) return std::nullopt;
  auto saturatingAdd = [](std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; };
  const std::uint64_t entryLast = saturatingAdd(entry.firstSector, entry.sectorCount - 1);
  RegionRange range;
  range.firstSector = saturatingAdd(entry.firstSector, startOffset);
  range.lastSector = std::min(saturatingAdd(entry.firstSector, endOffset), entryLast);
  if (range.firstSector > entryLast) return std::nullopt;
  if (range.lastSector < range.firstSector) range.lastSector = range.firstSector;
  if (units.limit <= units.firstUnit || range.lastSector < units.baseSector) return std::nullopt;
  range.startUnit = range.firstSector < units.baseSector ? units.firstUnit : units.UnitOfSector(range.firstSector);
  range.endUnit = std::min(units.limit, units.UnitOfSector(range.lastSector) + 1);
  if (range.startUnit >= range.endUnit) return std::nullopt;
  return range;
}

bool HasUnitRule(FsKind kind) {
  return kind == fs_kind::kNtfs || IsFat32Kind(kind) || kind == fs_kind::kExfat || kind == fs_kind::kWholeDisk ||
         kind == fs_kind::kRaw || IsFat16Kind(kind);
}

RegionOutcome ScanRegion(CKorvaneApp& app, const DeepScanRegion& region) {
  if (LoadDeepScanMap(app, region.slot) != 0) return {RegionEnd::kFailed, {}};
  const std::optional<UnitMap> units = UnitMapOfSlot(app, region.slot);
  if (!units) return {RegionEnd::kFailed, {}};
  const PartitionEntry entry = *app.m_partitions[region.slot];
  const std::optional<RegionRange> range = RangeOf(entry, *units, region.startOffset, region.endOffset);
  if (!range) {
    app.m_nUnitCount = 0;
    app.m_nWorkLeft = 0;
    return {RegionEnd::kDone, {}};
  }
  app.m_nUnitCount = range->lastSector - range->firstSector + 1;
  app.m_nWorkLeft = app.m_nUnitCount.load();
  RegionScanner scanner(app, region, *units, *range, SearchesForVolumes(app, region));
  const RegionOutcome outcome = scanner.Run();
  app.m_nUnreadableSectors += scanner.Unreadable();
  return outcome;
}

}  // namespace

std::int64_t CKorvaneApp::DeepScan(int slot, std::uint64_t startSector, std::uint64_t endSector, FoundItem root) {
  if (slot < 0 || slot >= kSlotCount || m_nCurrentVolume != slot + 1) return -1;
  if (m_nScanMode != scan_mode::kAdvanceScan && m_nScanMode != scan_mode::kRecoverPartition) return -1;
  if (!m_devices[slot].IsOpen() || !m_partitions[slot] || !HasUnitRule(m_partitions[slot]->type)) return -1;
  // Recover Partition counts on from the partition search and across the volumes it mounts.
  if (m_nScanMode == scan_mode::kAdvanceScan) m_nUnreadableSectors = 0;

  DeepScanRegion region;
  region.slot = slot;
  region.startOffset = startSector;
  region.endOffset = endSector;
  region.root = std::move(root);
  // A lost region is split at every volume found in it: each rest is scanned by this same loop.
  while (true) {
    const RegionOutcome outcome = ScanRegion(*this, region);
    if (outcome.end == RegionEnd::kFailed) return -1;
    if (outcome.end != RegionEnd::kSplit) return 0;
    std::optional<DeepScanRegion> rest;
    if (SplitLostRegion(*this, region, outcome.found, rest) != 0) return -1;
    if (!rest) return 0;
    region = std::move(*rest);
  }
}

}  // namespace korvane
