// The NTFS volume scans: every MFT record that names a file or folder is placed in the result tree
// under the folder its $FILE_NAME names as parent, parents first. The MFT is read ahead in large
// requests in record order; a parent that lies further on is read on its own.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/ntfs/ntfs_mft.h"
#include "engine/ntfs/ntfs_record.h"

namespace korvane {

namespace {

// Records 0..15 are the volume's own files, 16..31 kept free for more of them: a parent number
// below 32 (the root folder 5 among them) means the top of the volume.
constexpr std::uint64_t kFirstUserParent = 32;
// Undelete starts after the metadata records; Unformat lists those too (the root "." among them).
constexpr std::uint64_t kFirstUndeleteRecord = 23;
constexpr std::uint64_t kFirstUnformatRecord = 1;
// Record 0's own attributes must be at least this long to be taken for the MFT's record.
constexpr std::uint64_t kMinStandardInformation = 0x28;
constexpr std::uint64_t kMinFileNameValue = 0x48;
// Bytes read ahead at once.
constexpr std::uint64_t kReadAheadBytes = 2u << 20;

}  // namespace

struct CKorvaneApp::MftScanState {
  int slot = -1;
  ntfs::NtfsGeometry geometry;
  ItemId top = kNoItem;
  std::uint64_t count = 0;
  std::span<const std::uint64_t> map;
  std::vector<ItemId> placement;         // per record: where its children go; kNoItem until placed
  std::vector<std::uint8_t> inProgress;  // per record: on the parent chain being placed now
  // Records [windowFirst, windowFirst + windowCount) as read ahead; not valid when that read failed.
  std::uint64_t windowFirst = 0;
  std::uint64_t windowCount = 0;
  bool windowValid = false;
  std::vector<std::uint8_t> window;
  std::vector<std::uint8_t> record;  // one record being examined
};

namespace {

using MftScanState = CKorvaneApp::MftScanState;

void ReadAhead(CKorvaneApp& app, MftScanState& scan, std::uint64_t first) {
  const std::uint64_t recordBytes = scan.geometry.recordBytes;
  scan.windowFirst = first;
  scan.windowCount = std::min(scan.count - first, std::max<std::uint64_t>(kReadAheadBytes / recordBytes, 1));
  scan.window.resize(static_cast<std::size_t>(scan.windowCount * recordBytes));
  // A failed read leaves the records to be read one by one, so a bad sector costs only its own.
  scan.windowValid = ntfs::ReadMftData(app, scan.geometry, scan.map, first * recordBytes, scan.window);
}

// Reads record n and builds its item; false when it cannot be read or has no name.
bool LoadScanRecord(CKorvaneApp& app, MftScanState& scan, std::uint64_t n, FoundItem& item, std::uint64_t& parent) {
  const std::uint64_t recordBytes = scan.geometry.recordBytes;
  MutableByteSpan record(scan.record);
  if (scan.windowValid && n >= scan.windowFirst && n - scan.windowFirst < scan.windowCount) {
    const auto from = scan.window.begin() + static_cast<std::ptrdiff_t>((n - scan.windowFirst) * recordBytes);
    std::copy(from, from + static_cast<std::ptrdiff_t>(recordBytes), scan.record.begin());
    if (ntfs::CheckMftRecord(record, n) != ntfs::MftRecordState::kOk) return false;
  } else if (ntfs::ReadMftRecord(app, scan.geometry, scan.map, n, record) != ntfs::MftRecordState::kOk) {
    return false;
  }
  const auto summary = ntfs::SummarizeMftRecord(record);
  if (!summary) return false;
  const ntfs::NtfsFileName& name = summary->fileName;
  ResetFoundItem(&item);
  item.attributes = static_cast<std::uint8_t>(name.flags);
  item.slot = static_cast<std::uint8_t>(scan.slot + 1);
  item.kind = name.IsFolder() ? item_kind::kFolder : item_kind::kFile;
  item.status = summary->inUse ? item_status::kLive : item.kind;
  FileTimeToDate(name.modifiedTime, &item);
  item.start = n;
  if (item.kind == item_kind::kFile) {
    item.size = summary->dataLength;
    if (summary->dataTransformed) item.flags |= item_flag::kStoredTransformed;
  }
  item.name = name.name.empty() ? "ScanFile" + std::to_string(static_cast<std::uint32_t>(n)) : name.name;
  parent = name.ParentRecord();
  return true;
}

// Places records from `first` on, reading ahead as the loop goes; stops when asked to.
void PlaceRecords(CKorvaneApp& app, MftScanState& scan, std::uint64_t first) {
  app.m_nWorkLeft = scan.count > first ? scan.count - first : 0;
  for (std::uint64_t n = first; n < scan.count; ++n) {
    if (!app.KeepGoing()) break;
    if (scan.placement[n] == kNoItem) {
      if (n - scan.windowFirst >= scan.windowCount) ReadAhead(app, scan, n);
      app.PlaceMftRecord(scan, n);
    }
    app.m_nWorkLeft = scan.count - n - 1;
  }
}

void PrepareScan(MftScanState& scan, int slot, const ntfs::NtfsGeometry& geometry, ItemId top, std::uint64_t count) {
  scan.slot = slot;
  scan.geometry = geometry;
  scan.top = top;
  scan.count = count;
  scan.placement.assign(static_cast<std::size_t>(count), kNoItem);
  scan.inProgress.assign(static_cast<std::size_t>(count), 0);
  scan.record.resize(geometry.recordBytes);
}

// The records a volume of this geometry can hold at most, on the part of it that lies on the device.
std::uint64_t RecordCapacity(const ntfs::NtfsGeometry& g) {
  std::uint64_t bytes = 0;
  if (g.recordBytes == 0 || !CheckedMul(g.deviceClusters, g.clusterBytes, bytes)) return 0;
  return bytes / g.recordBytes;
}

}  // namespace

ItemId CKorvaneApp::PlaceMftRecord(MftScanState& scan, std::uint64_t n) {
  if (n >= scan.count) return scan.top;
  if (scan.placement[n] != kNoItem) return scan.placement[n];

  // Walk up the parent chain to a placed folder, the top, or a record already on the chain (a
  // loop, which is broken there: that record goes under the top item). Then add the chain from the
  // top down, so that every parent is in the tree before its children.
  struct Pending {
    std::uint64_t record;
    FoundItem item;
  };
  std::vector<Pending> chain;
  ItemId parentItem = scan.top;
  for (std::uint64_t current = n;;) {
    Pending pending{current, {}};
    std::uint64_t parent = 0;
    if (!LoadScanRecord(*this, scan, current, pending.item, parent)) {
      scan.placement[current] = scan.top;
      break;
    }
    scan.inProgress[current] = 1;
    chain.push_back(std::move(pending));
    if (parent >= scan.count || parent < kFirstUserParent || scan.inProgress[parent] != 0) break;
    if (scan.placement[parent] != kNoItem) {
      parentItem = scan.placement[parent];
      break;
    }
    current = parent;
  }

  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    scan.inProgress[it->record] = 0;
    ItemId placed = parentItem;
    // Undelete shows every folder but only the files that were deleted.
    const bool liveFile = it->item.kind == item_kind::kFile && it->item.status == item_status::kLive;
    if (!(liveFile && m_nScanMode == scan_mode::kUndelete)) {
      const ItemId added = AddFoundItem(parentItem, it->item);
      if (it->item.kind != item_kind::kFile) placed = added != kNoItem ? added : scan.top;
    }
    scan.placement[it->record] = placed;
    parentItem = placed;
  }
  return scan.placement[n];
}

std::int64_t CKorvaneApp::ScanNtfsVolume(int slot, FoundItem root) {
  if (slot < 0 || slot >= kSlotCount || m_nCurrentVolume != slot + 1) return -1;
  if (m_nScanMode != scan_mode::kUndelete && m_nScanMode != scan_mode::kRecoverPartition) return -1;
  if (root.kind != item_kind::kNtfsRoot) return -1;
  const auto geometry = ntfs::VolumeGeometry(*this, slot);
  if (!geometry || !geometry->device.IsOpen() || geometry->recordBytes == 0) return -1;
  m_nSectorsPerCluster = geometry->sectorsPerCluster;
  m_nBytesPerSector = geometry->bytesPerSector;

  // Record 0 describes the MFT itself; it is found through the boot sector's MFT cluster.
  std::vector<std::uint8_t> first(geometry->recordBytes);
  const auto position = geometry->ClusterOffset(root.start);
  if (!position || !ReadBytes(geometry->device, *position, first)) return -1;
  if (ntfs::CheckMftRecord(first, 0) != ntfs::MftRecordState::kOk) return -1;
  const ByteSpan record0(first);
  const auto standard = ntfs::FindMftAttribute(record0, ntfs::kAttrStandardInformation);
  const auto name = ntfs::FindMftFileName(record0);
  const auto data = ntfs::FindMftAttribute(record0, ntfs::kAttrData);
  if (!standard || standard->nonResident || standard->valueLength < kMinStandardInformation || !name ||
      name->valueLength < kMinFileNameValue || !data || data->ValueLength() == 0) {
    return -1;
  }
  const std::uint64_t count = data->ValueLength() / geometry->recordBytes;
  if (count > RecordCapacity(*geometry)) return -1;

  auto map = std::make_shared<AllocationMap>();
  if (ntfs::BuildMftSectorMap(*geometry, record0, *data, &map->sectorMap) != 0) return -1;
  m_nUnitCount = count;
  m_pAllocationMap = map;
  m_nMapBytes = map->sectorMap.size() * sizeof(std::uint64_t);

  MftScanState scan;
  PrepareScan(scan, slot, *geometry, root.item, count);
  scan.map = map->sectorMap;
  PlaceRecords(*this, scan, kFirstUndeleteRecord);
  return 0;
}

std::int64_t CKorvaneApp::ScanNtfsUnformatted(FoundItem root) {
  const int slot = static_cast<int>(m_nCurrentVolume) - 1;
  if (slot < 0 || slot >= kSlotCount) return -1;
  if (m_nScanMode != scan_mode::kUnformat && m_nScanMode != scan_mode::kRecoverPartition) return -1;
  const bool hasMap = m_pAllocationMap && !m_pAllocationMap->sectorMap.empty();
  if (m_nUnitCount == 0 || (!hasMap && m_nDataStart == 0)) return -1;
  const auto geometry = ntfs::VolumeGeometry(*this, slot);
  if (!geometry || !geometry->device.IsOpen() || geometry->recordBytes == 0) return -1;
  // The rebuild's record count cannot exceed what the volume holds.
  const std::uint64_t count = std::min<std::uint64_t>(m_nUnitCount, RecordCapacity(*geometry));

  // Without a map the MFT is one stretch from its first cluster.
  std::vector<std::uint64_t> contiguous;
  std::span<const std::uint64_t> map;
  if (hasMap) {
    map = m_pAllocationMap->sectorMap;
  } else {
    const auto start = geometry->ClusterSector(m_nDataStart);
    if (!start) return -1;
    contiguous.assign(static_cast<std::size_t>((count * geometry->recordBytes + geometry->bytesPerSector - 1) /
                                               geometry->bytesPerSector),
                      0);
    if (contiguous.empty()) return -1;
    contiguous[0] = *start;
    map = contiguous;
  }

  MftScanState scan;
  PrepareScan(scan, slot, *geometry, root.item, count);
  scan.map = map;
  PlaceRecords(*this, scan, kFirstUnformatRecord);
  return 0;
}

}  // namespace korvane
