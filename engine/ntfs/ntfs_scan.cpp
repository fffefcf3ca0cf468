// The NTFS volume scans: every MFT record that names a file or folder is placed in the result tree
// under the folder its $FILE_NAME names as parent, parents first. The MFT is read ahead in large
// requests in record order; a parent that lies further on is read on its own. A file whose name or
// data moved to extension records is read through its attribute list; the extension records
// themselves are parts of files, not files. A parent whose record has since been freed and taken by
// another file (its sequence number moved on), or cannot be read, is gone: its children go below
// "LOST FILES", into a folder "DIR %u" named after the record the parent had, so that what was
// together stays together.
//
// Deleting a file whose attributes fill several records can leave its attribute list short of the
// records it had, and its name gone with one of them. Such files are placed after the pass, once
// every freed extension record has been seen and indexed by its base record: their data is taken
// from all of those records, and one without a name goes below "LOST FILES" as "ScanFile%u".
//
// The pass marks the clusters that the records in use name (AllocationMap::liveClusters), and gathers
// those that deleted records name with when each was written (AllocationMap::deletedClaims): a deleted
// file's clusters that another file took since hold that file's bytes, which the writers never give
// as the deleted file's.
#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/ntfs/ntfs_claimed_clusters.h"
#include "engine/ntfs/ntfs_file_records.h"
#include "engine/ntfs/ntfs_mft.h"
#include "engine/ntfs/ntfs_record.h"

namespace korvane {

namespace {

// Records 0..15 are the volume's own files, 16..31 kept free for more of them: a parent number
// below 32 (the root folder 5 among them) means the top of the volume.
constexpr std::uint64_t kFirstUserParent = 32;
// Undelete starts after the metadata records. Unformat starts past the metadata records too: in a
// table formatted afresh at the same place they are the new format's own files, not found ones.
constexpr std::uint64_t kFirstUndeleteRecord = 23;
constexpr std::uint64_t kFirstUnformatRecord = 24;
// $Extend: the folder of the later metadata files ($Quota, $ObjId, $Reparse, $UsnJrnl).
constexpr std::uint64_t kExtendRecord = 11;
// Record 0's own attributes must be at least this long to be taken for the MFT's record.
constexpr std::uint64_t kMinStandardInformation = 0x28;
constexpr std::uint64_t kMinFileNameValue = 0x48;
// Bytes read ahead at once.
constexpr std::uint64_t kReadAheadBytes = 2u << 20;
constexpr char kLostFilesName[] = "LOST FILES";

// What the scan knows of a record once it has looked at it.
enum class RecordState : std::uint8_t {
  kUnseen,
  kOnChain,   // being placed, as a parent of the record that asked for it
  kFolder,
  kFile,
  kUnusable,  // unreadable, not a record, no name, an extension record, or not listed
  kDeferred,  // a deleted file in several records: placed after the pass
};

enum class LoadResult { kLoaded, kNone, kDeferred };

// The parent of a file whose name is gone.
constexpr std::uint64_t kNoParent = ~std::uint64_t{0};

}  // namespace

struct CKorvaneApp::MftScanState {
  // Eight bytes a record: a table of millions of records stays small.
  struct Record {
    ItemId placement = kNoItem;  // where its children go; kNoItem until placed
    std::uint16_t sequence = 0;  // as read
    RecordState state = RecordState::kUnseen;
    bool inUse = false;

    ntfs::MftRecordHeader Header() const {
      ntfs::MftRecordHeader header;
      header.sequence = sequence;
      header.inUse = inUse;
      return header;
    }
  };
  int slot = -1;
  ntfs::NtfsGeometry geometry;
  ItemId top = kNoItem;
  ItemId lost = kNoItem;  // "LOST FILES", made for the first orphan
  std::map<std::uint64_t, ItemId> lostFolders;  // "DIR %u" below it, by the lost parent's record
  std::uint64_t count = 0;
  std::span<const std::uint64_t> map;
  std::vector<Record> records;
  std::uint64_t readable = 0;  // records that were read and checked
  // Records [windowFirst, windowFirst + windowCount) as read ahead; not valid when that read failed.
  std::uint64_t windowFirst = 0;
  std::uint64_t windowCount = 0;
  bool windowValid = false;
  std::vector<std::uint8_t> window;
  std::vector<std::uint8_t> record;  // one record being examined
  // (base record, extension record) of the freed extension records met; sorted once the pass is
  // over, when `extensionsIndexed` is set.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> freedExtensions;
  bool extensionsIndexed = false;
  std::vector<std::uint64_t> deferred;  // in the order the pass met them
  // The clusters of the records in use met so far: a deleted file's data is not where they lie.
  ntfs::ClaimedClusterMarks claimed;
  // The clusters the deleted records met so far name, each record with when it was written: of two
  // that name one cluster, the one written last holds it.
  DeletedClaimsBuilder deleted;
  std::size_t deletedOwner = 0;  // the deleted record being summarized
};

namespace {

using MftScanState = CKorvaneApp::MftScanState;

void ReadAhead(CKorvaneApp& app, MftScanState& scan, std::uint64_t first) {
  const std::uint64_t recordBytes = scan.geometry.recordBytes;
  scan.windowFirst = first;
  scan.windowCount = std::min(scan.count - first, std::max<std::uint64_t>(kReadAheadBytes / recordBytes, 1));
  scan.window.resize(static_cast<std::size_t>(scan.windowCount * recordBytes));
  // Records without a place in the map read as zeros (not records). A failed read leaves the
  // records to be read one by one, so a bad sector costs only its own.
  scan.windowValid = ntfs::ReadMftData(app, scan.geometry, scan.map, first * recordBytes, scan.window, true) !=
                     ntfs::MftReadResult::kReadFailed;
}

// Record n as read ahead or from the disk, checked.
ntfs::MftRecordState ReadScanRecord(CKorvaneApp& app, MftScanState& scan, std::uint64_t n, MutableByteSpan out) {
  const std::uint64_t recordBytes = scan.geometry.recordBytes;
  if (scan.windowValid && n >= scan.windowFirst && n - scan.windowFirst < scan.windowCount) {
    const auto from = scan.window.begin() + static_cast<std::ptrdiff_t>((n - scan.windowFirst) * recordBytes);
    std::copy(from, from + static_cast<std::ptrdiff_t>(recordBytes), out.begin());
    return ntfs::CheckMftRecord(out, n);
  }
  const ntfs::MftRecordState state = ntfs::ReadMftRecord(app, scan.geometry, scan.map, n, out);
  if (state == ntfs::MftRecordState::kUnreadable) {
    app.m_nUnreadableSectors += std::max<std::uint64_t>(recordBytes / scan.geometry.bytesPerSector, 1);
  }
  return state;
}

// The file a base record names, through its attribute list when it has one.
std::optional<ntfs::MftRecordSummary> SummarizeScanRecord(CKorvaneApp& app, MftScanState& scan, std::uint64_t n,
                                                          ByteSpan record,
                                                          std::optional<ntfs::MftRecordSummary> summary) {
  const bool listed = summary ? summary->hasAttributeList : ntfs::HasAttributeList(record);
  if (!listed) return summary;
  ntfs::NtfsFileRecords file(record, n);
  const ntfs::NtfsFileRecords::RecordReader read = [&](std::uint64_t number, MutableByteSpan out) {
    if (number >= scan.count) return ntfs::MftRecordState::kUnmapped;
    return ReadScanRecord(app, scan, number, out);
  };
  file.LoadExtensions(app, scan.geometry, read);
  if (!scan.extensionsIndexed) return file.Summary();
  file.GatherExtensions(read, ntfs::ExtensionsOf(scan.freedExtensions, n));
  return file.Summary(true);
}

// Reads record n and builds its item; kNone when it cannot be read, has no name, is a part of
// another file, or is not to be listed; kDeferred for a deleted file in several records met during
// the pass.
LoadResult LoadScanRecord(CKorvaneApp& app, MftScanState& scan, std::uint64_t n, FoundItem& item,
                          std::uint64_t& parent) {
  MutableByteSpan record(scan.record);
  if (ReadScanRecord(app, scan, n, record) != ntfs::MftRecordState::kOk) return LoadResult::kNone;
  ++scan.readable;
  const ntfs::MftRecordHeader header = ntfs::ReadRecordHeader(record);
  scan.records[n].sequence = header.sequence;
  scan.records[n].inUse = header.inUse;
  if (header.IsExtension()) {
    if (header.inUse) scan.claimed.AddRecord(record);
    if (!header.inUse) {
      // Its runs are its base record's: they are claimed in its name, at its base's time.
      const std::uint64_t base = ntfs::ReferenceRecord(header.baseReference);
      ntfs::AddDeletedClaims(scan.deleted, scan.deleted.Owner(ntfs::RecordClaimOwner(base), {}), record);
      if (!scan.extensionsIndexed) scan.freedExtensions.emplace_back(base, n);
    }
    return LoadResult::kNone;
  }
  const bool folderRecord = (Le16(record, ntfs::record_field::kFlags) & ntfs::kRecordFolder) != 0;
  if (!header.inUse && !folderRecord && !scan.extensionsIndexed && ntfs::HasAttributeList(record)) {
    return LoadResult::kDeferred;
  }
  // A record in use claims the clusters of its runs, met on the summary's own walk; so does a deleted
  // one, in its own name and at its time.
  ntfs::NonResidentVisitor claim;
  if (header.inUse) {
    // Two references: small enough for the function object to hold without allocating.
    claim = [&claimed = scan.claimed, &record](const ntfs::NtfsAttributeHeader& attribute) {
      claimed.AddAttribute(record, attribute);
    };
  } else {
    scan.deletedOwner = scan.deleted.Owner(ntfs::RecordClaimOwner(n), ntfs::RecordWrittenStamp(record));
    claim = [&scan, &record](const ntfs::NtfsAttributeHeader& attribute) {
      ntfs::AddDeletedClaims(scan.deleted, scan.deletedOwner, record, attribute);
    };
  }
  auto plain = ntfs::SummarizeMftRecord(record, claim);
  const auto summary = SummarizeScanRecord(app, scan, n, record, std::move(plain));
  if (!summary) return LoadResult::kNone;
  const ntfs::NtfsFileName& name = summary->fileName;
  const bool nameless = summary->fileNameValueLength == 0;
  // The later metadata files are no found files either.
  if (app.m_nScanMode == scan_mode::kUnformat && !nameless && name.ParentRecord() == kExtendRecord) {
    return LoadResult::kNone;
  }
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
  parent = nameless ? kNoParent : name.parentReference;
  return LoadResult::kLoaded;
}

// A folder the scan makes itself, not found in the MFT.
FoundItem MadeFolder(const MftScanState& scan, std::uint8_t status, std::uint64_t start, std::string name) {
  FoundItem folder;
  ResetFoundItem(&folder);
  folder.kind = item_kind::kFolder;
  folder.status = status;
  folder.slot = static_cast<std::uint8_t>(scan.slot + 1);
  folder.start = start;
  folder.name = std::move(name);
  return folder;
}

// "LOST FILES" below the top item, made when the first orphan needs it.
ItemId LostFiles(CKorvaneApp& app, MftScanState& scan) {
  if (scan.lost == kNoItem) {
    scan.lost = app.AddFoundItem(scan.top, MadeFolder(scan, item_status::kLive, 0, kLostFilesName));
    if (scan.lost == kNoItem) return scan.top;
  }
  return scan.lost;
}

// The folder for the children of a parent that is gone: "DIR %u" (the parent's record number)
// below "LOST FILES"; each made when the first orphan needs it.
ItemId LostFolder(CKorvaneApp& app, MftScanState& scan, std::uint64_t parent) {
  LostFiles(app, scan);
  if (scan.lost == kNoItem) return scan.top;
  const auto known = scan.lostFolders.find(parent);
  if (known != scan.lostFolders.end()) return known->second;
  const std::string name = "DIR " + std::to_string(static_cast<std::uint32_t>(parent));
  const ItemId item = app.AddFoundItem(scan.lost, MadeFolder(scan, item_status::kDeletedFolder, parent, name));
  if (item == kNoItem) return scan.lost;
  scan.lostFolders.emplace(parent, item);
  return item;
}

// Places records from `first` on, reading ahead as the loop goes; stops when asked to.
void PlaceRecords(CKorvaneApp& app, MftScanState& scan, std::uint64_t first) {
  app.m_nWorkLeft = scan.count > first ? scan.count - first : 0;
  for (std::uint64_t n = first; n < scan.count; ++n) {
    if (!app.KeepGoing()) break;
    if (scan.records[n].placement == kNoItem) {
      if (n - scan.windowFirst >= scan.windowCount) ReadAhead(app, scan, n);
      app.PlaceMftRecord(scan, n);
    }
    app.m_nWorkLeft = scan.count - n - 1;
  }
}

// Places the files left for after the pass, now that every freed extension record is indexed; the
// index is kept in `map` for the writers.
void PlaceDeferred(CKorvaneApp& app, MftScanState& scan, AllocationMap* map) {
  if (!app.KeepGoing()) return;
  std::sort(scan.freedExtensions.begin(), scan.freedExtensions.end());
  scan.extensionsIndexed = true;
  for (const std::uint64_t n : scan.deferred) {
    if (!app.KeepGoing()) break;
    scan.records[n].state = RecordState::kUnseen;
    app.PlaceMftRecord(scan, n);
  }
  if (map != nullptr) map->freedExtensions = std::move(scan.freedExtensions);
}

// False when the scan's tables do not fit in memory.
bool PrepareScan(MftScanState& scan, int slot, const ntfs::NtfsGeometry& geometry, ItemId top, std::uint64_t count) {
  scan.slot = slot;
  scan.geometry = geometry;
  scan.top = top;
  scan.count = count;
  try {
    scan.records.assign(static_cast<std::size_t>(count), {});
  } catch (const std::bad_alloc&) {
    return false;
  }
  scan.record.resize(geometry.recordBytes);
  // Marks for the clusters that lie on the device: no data is read past them.
  scan.claimed = ntfs::ClaimedClusterMarks(std::min(geometry.volumeClusters, geometry.deviceClusters));
  scan.deleted = DeletedClaimsBuilder(std::min(geometry.volumeClusters, geometry.deviceClusters));
  return true;
}

// The volume's own files in use (records below `first`, which the scan passes by) hold clusters too.
void ClaimMetadata(CKorvaneApp& app, MftScanState& scan, std::uint64_t first) {
  MutableByteSpan record(scan.record);
  for (std::uint64_t n = 0; n < std::min(first, scan.count); ++n) {
    if (ntfs::ReadMftRecord(app, scan.geometry, scan.map, n, record) == ntfs::MftRecordState::kOk &&
        ntfs::ReadRecordHeader(record).inUse) {
      scan.claimed.AddRecord(record);
    }
  }
}

// The records a volume of this geometry can hold at most, on the part of it that lies on the device.
std::uint64_t RecordCapacity(const ntfs::NtfsGeometry& g) {
  std::uint64_t bytes = 0;
  if (g.recordBytes == 0 || !CheckedMul(g.deviceClusters, g.clusterBytes, bytes)) return 0;
  return bytes / g.recordBytes;
}

// A scan that could read none of the records it went through found nothing because of the MFT.
std::int64_t Finish(CKorvaneApp& app, const MftScanState& scan, std::uint64_t first) {
  if (scan.readable == 0 && scan.count > first && app.m_nWorkerState == worker_state::kRunning) {
    app.ReportFailure("None of the records of the MFT could be read.");
    return -1;
  }
  return 0;
}

}  // namespace

ItemId CKorvaneApp::PlaceMftRecord(MftScanState& scan, std::uint64_t n) {
  if (n >= scan.count) return scan.top;
  auto& records = scan.records;
  if (records[n].placement != kNoItem) return records[n].placement;

  // Walk up the parent chain to a placed folder, the top, or a record already on the chain (a
  // loop, which is broken there: that record goes under the top item). A parent that cannot be
  // read, is no folder, or whose sequence number shows it is another file now is gone: the record
  // below it goes under "LOST FILES". Then add the chain from the top down, so that every parent
  // is in the tree before its children.
  struct Pending {
    std::uint64_t record;
    FoundItem item;
    std::uint64_t parent;  // the reference its $FILE_NAME names
  };
  std::vector<Pending> chain;
  ItemId parentItem = scan.top;
  for (std::uint64_t current = n;;) {
    Pending pending{current, {}, 0};
    const LoadResult loaded = LoadScanRecord(*this, scan, current, pending.item, pending.parent);
    if (loaded == LoadResult::kDeferred) {
      if (current == n) {
        if (records[n].state != RecordState::kDeferred) scan.deferred.push_back(n);
        records[n].state = RecordState::kDeferred;
        return scan.top;
      }
      // A file is no folder: the record below it lost its parent.
      parentItem = LostFolder(*this, scan, current);
      break;
    }
    if (loaded != LoadResult::kLoaded) {
      records[current].placement = scan.top;
      records[current].state = RecordState::kUnusable;
      if (current == n) return scan.top;
      parentItem = LostFolder(*this, scan, current);
      break;
    }
    if (current != n) {
      // Asked for as the parent of the record below it: is it still that folder?
      const std::uint16_t stated = ntfs::ReferenceSequence(chain.back().parent);
      if (pending.item.kind != item_kind::kFolder || !ntfs::SequenceMatches(stated, records[current].Header())) {
        // It is placed on its own when the scan comes to it.
        parentItem = LostFolder(*this, scan, current);
        break;
      }
    }
    records[current].state = RecordState::kOnChain;
    chain.push_back(std::move(pending));
    if (chain.back().parent == kNoParent) {
      parentItem = LostFiles(*this, scan);
      break;
    }
    const std::uint64_t parent = ntfs::ReferenceRecord(chain.back().parent);
    if (parent >= scan.count || parent < kFirstUserParent || records[parent].state == RecordState::kOnChain) break;
    if (records[parent].placement != kNoItem) {
      const bool fits = records[parent].state == RecordState::kFolder &&
                        ntfs::SequenceMatches(ntfs::ReferenceSequence(chain.back().parent), records[parent].Header());
      parentItem = fits ? records[parent].placement : LostFolder(*this, scan, parent);
      break;
    }
    current = parent;
  }

  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const bool file = it->item.kind == item_kind::kFile;
    ItemId placed = parentItem;
    // Undelete shows every folder but only the files that were deleted.
    const bool liveFile = file && it->item.status == item_status::kLive;
    if (!(liveFile && m_nScanMode == scan_mode::kUndelete)) {
      const ItemId added = AddFoundItem(parentItem, it->item);
      if (!file) placed = added != kNoItem ? added : scan.top;
    }
    records[it->record].placement = placed;
    records[it->record].state = file ? RecordState::kFile : RecordState::kFolder;
    parentItem = placed;
  }
  return records[n].placement;
}

std::int64_t CKorvaneApp::ScanNtfsVolume(int slot, FoundItem root) {
  if (slot < 0 || slot >= kSlotCount || m_nCurrentVolume != slot + 1) return -1;
  if (m_nScanMode != scan_mode::kUndelete && m_nScanMode != scan_mode::kRecoverPartition) return -1;
  if (root.kind != item_kind::kNtfsRoot) return -1;
  auto fail = [this](const char* reason) {
    ReportFailure(reason);
    return std::int64_t{-1};
  };
  const auto geometry = ntfs::VolumeGeometry(*this, slot);
  if (!geometry || geometry->recordBytes == 0) {
    return fail("The NTFS boot sector gives no usable cluster size or MFT record size.");
  }
  if (!geometry->device.IsOpen()) return fail("The volume's device is not open.");
  m_nSectorsPerCluster = geometry->sectorsPerCluster;
  m_nBytesPerSector = geometry->bytesPerSector;

  // Record 0 describes the MFT itself; it is found through the boot sector's MFT cluster.
  std::vector<std::uint8_t> first(geometry->recordBytes);
  const auto position = geometry->ClusterOffset(root.start);
  if (!position || !ReadBytes(geometry->device, *position, first)) {
    return fail("The first record of the MFT cannot be read.");
  }
  if (ntfs::CheckMftRecord(first, 0) != ntfs::MftRecordState::kOk) {
    return fail("The first record of the MFT is damaged: the MFT cannot be found.");
  }
  ntfs::NtfsFileRecords mft(first, 0);
  auto map = std::make_shared<AllocationMap>();
  const std::int64_t mapped = ntfs::LoadMftMap(*this, *geometry, mft, &map->sectorMap);
  const auto standard = ntfs::FindMftAttribute(mft.Base(), ntfs::kAttrStandardInformation);
  const auto name = mft.FileName();
  const auto data = mft.DataExtents();
  if (mapped != 0 || !standard || standard->nonResident || standard->valueLength < kMinStandardInformation || !name ||
      name->valueLength < kMinFileNameValue || data.empty() || data.front().header.firstVcn != 0 ||
      data.front().header.ValueLength() == 0) {
    return fail("The first record of the MFT does not describe the MFT: its runs cannot be followed.");
  }
  const std::uint64_t count = data.front().header.ValueLength() / geometry->recordBytes;
  if (count > RecordCapacity(*geometry)) return fail("The MFT is larger than its volume.");

  m_nUnitCount = count;
  m_pAllocationMap = map;
  m_nMapBytes = map->sectorMap.size() * sizeof(std::uint64_t);

  MftScanState scan;
  if (!PrepareScan(scan, slot, *geometry, root.item, count)) return fail("The MFT is too large for the memory there is.");
  scan.map = map->sectorMap;
  ClaimMetadata(*this, scan, kFirstUndeleteRecord);
  PlaceRecords(*this, scan, kFirstUndeleteRecord);
  PlaceDeferred(*this, scan, map.get());
  map->liveClusters = scan.claimed.Finish();
  map->deletedClaims = scan.deleted.Finish();
  return Finish(*this, scan, kFirstUndeleteRecord);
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
  if (!PrepareScan(scan, slot, *geometry, root.item, count)) {
    ReportFailure("The old MFT is too large for the memory there is.");
    return -1;
  }
  scan.map = map;
  // The records below the first are left out: where the present format put its own table where the
  // old one was, they are the present volume's.
  PlaceRecords(*this, scan, kFirstUnformatRecord);
  PlaceDeferred(*this, scan, hasMap ? m_pAllocationMap.get() : nullptr);
  if (hasMap) {
    m_pAllocationMap->liveClusters = scan.claimed.Finish();
    m_pAllocationMap->deletedClaims = scan.deleted.Finish();
  }
  return Finish(*this, scan, kFirstUnformatRecord);
}

}  // namespace korvane
