// The NTFS writers and readers: a found file is its MFT record number; its data is taken from the
// record as it is on the disk now.
#include "engine/ntfs/ntfs_file_data.h"

#include <algorithm>
#include <vector>

#include "engine/core/app.h"
#include "engine/ntfs/ntfs_claimed_clusters.h"

namespace korvane::ntfs {

FileDataResult CopyRunToFile(const NtfsGeometry& geometry, std::uint64_t lcn, std::uint64_t byteCount,
                             FileDataOutput& output, OverwrittenSectors overwritten, const DeletedFileLoss& loss,
                             bool* lost) {
  const std::uint64_t before = output.Produced();
  FileDataResult result;
  const auto start = geometry.ClusterOffset(lcn);
  if (!start) {
    result.error = FileDataError::kBrokenChain;
    return result;
  }
  bool gone = false;
  result.error = AppendClusterRun(output, lcn, *start, byteCount, geometry.clusterBytes, geometry.bytesPerSector, loss,
                                  overwritten, gone);
  if (gone && lost != nullptr) *lost = true;
  result.bytes = output.Produced() - before;
  return result;
}

FileDataResult WriteAttributeToFile(const NtfsGeometry& geometry, std::span<const AttributeExtent> extents,
                                    FileDataOutput& output, OverwrittenSectors overwritten, const DeletedFileLoss& loss) {
  if (extents.empty()) return output.Finish(FileDataError::kBrokenChain);
  const NtfsAttributeHeader& attribute = extents.front().header;
  if (!attribute.nonResident) {
    const auto value = ResidentValue(extents.front().record, attribute);
    return output.Finish(value ? output.AppendBytes(*value) : FileDataError::kBrokenChain);
  }
  // A value that starts past its first cluster is a continuation: its sizes are in another piece.
  if (attribute.firstVcn != 0) return output.Finish(FileDataError::kBrokenChain);

  const std::uint64_t size = attribute.dataSize;
  const std::uint64_t initialized = std::min(attribute.initializedSize, size);
  ExtentRunReader runs(extents, geometry.volumeClusters);
  std::uint64_t position = 0;  // in the value
  bool lost = false;           // some of it lies where another file or the present format wrote
  NtfsRun run;
  while (position < size && output.Remaining() > 0) {
    const RunStatus status = runs.Next(run);
    if (status == RunStatus::kEnd) break;
    // A run that crosses the volume's end: the bytes before it are the file's, the rest are not
    // there to be had.
    const bool crossing = status == RunStatus::kOutsideVolume && !run.sparse && run.clusters != 0;
    if (status != RunStatus::kRun && !crossing) return output.Finish(FileDataError::kBrokenChain);
    std::uint64_t runBytes = 0;
    if (!CheckedMul(run.clusters, geometry.clusterBytes, runBytes)) return output.Finish(FileDataError::kBrokenChain);
    const std::uint64_t piece = std::min(runBytes, size - position);
    // Bytes past the initialized size were never written: the file system reads them as zeros.
    const std::uint64_t stored = run.sparse || position >= initialized ? 0 : std::min(piece, initialized - position);
    if (stored != 0) {
      const FileDataResult copied = CopyRunToFile(geometry, run.lcn, stored, output, overwritten, loss, &lost);
      if (!copied.Ok()) return output.Finish(copied.error);
    }
    if (piece > stored) {
      const FileDataError error = output.AppendHole(piece - stored);
      if (error != FileDataError::kNone) return output.Finish(error);
    }
    position += piece;
    if (crossing) return output.Finish(FileDataError::kBrokenChain);
  }
  // Runs that end before the data does (the rest in records that are gone) leave the output short,
  // which Finish reports as a broken chain.
  return output.Finish(lost ? FileDataError::kOverwritten : FileDataError::kNone);
}

FileDataResult WriteAttributeToFile(const NtfsGeometry& geometry, ByteSpan record, const NtfsAttributeHeader& attribute,
                                    FileDataOutput& output) {
  if (attribute.nonResident && !RunListBytes(record, attribute)) return output.Finish(FileDataError::kBrokenChain);
  const AttributeExtent one{record, attribute};
  return WriteAttributeToFile(geometry, std::span<const AttributeExtent>(&one, 1), output);
}

FileDataResult WriteNtfsFileData(const NtfsGeometry& geometry, ByteSpan record, FileDataOutput& output) {
  if (!IsFileRecord(record)) return output.Finish(FileDataError::kReadFailed);
  const auto data = FindMftAttribute(record, kAttrData);
  if (!data) return output.Finish(FileDataError::kBrokenChain);
  return WriteAttributeToFile(geometry, record, *data, output);
}

FileDataResult WriteNtfsFileData(const NtfsGeometry& geometry, const NtfsFileRecords& file, FileDataOutput& output,
                                 OverwrittenSectors overwritten, const DeletedFileLoss& loss) {
  if (!IsFileRecord(file.Base())) return output.Finish(FileDataError::kReadFailed);
  const std::vector<AttributeExtent> extents = file.DataExtents();
  return WriteAttributeToFile(geometry, extents, output, overwritten, loss);
}

}  // namespace korvane::ntfs

namespace korvane {

namespace {

FileDataResult Refused() { return FileDataResult{FileDataError::kRefused, 0}; }

// The part all four members share: guards, the record through the MFT's sector map, its $DATA.
FileDataResult CopyNtfsItem(CKorvaneApp& app, std::uint8_t modeA, std::uint8_t modeB, const FoundItem& item,
                            ByteSink* sink, FileDataTarget target) {
  const int slot = static_cast<int>(item.slot) - 1;
  if (slot < 0 || slot >= kSlotCount || item.slot != app.m_nCurrentVolume) return Refused();
  if (app.m_nScanMode != modeA && app.m_nScanMode != modeB) return Refused();
  const std::uint64_t records = app.m_nUnitCount;
  // The map is shared with a saved partition record: hold it for the whole copy.
  const std::shared_ptr<AllocationMap> map = app.m_pAllocationMap;
  if (records == 0 || !map || map->sectorMap.empty()) return Refused();
  if (item.kind != item_kind::kFile || item.start >= records) return Refused();
  const auto geometry = ntfs::VolumeGeometry(app, slot);
  if (!geometry || !geometry->device.IsOpen() || geometry->recordBytes == 0) return Refused();
  if (item.size == 0) return FileDataResult{};

  FileDataOutput output = sink != nullptr ? FileDataOutput(app, geometry->device, item.size, *sink)
                                          : FileDataOutput(app, geometry->device, item.size, target);
  const FileDataError begun = output.Begin();
  if (begun != FileDataError::kNone) return output.Finish(begun);
  std::vector<std::uint8_t> record(geometry->recordBytes);
  const std::span<const std::uint64_t> sectors = map->sectorMap;
  if (ntfs::ReadMftRecord(app, *geometry, sectors, item.start, record) != ntfs::MftRecordState::kOk) {
    return output.Finish(FileDataError::kReadFailed);
  }
  // A file whose runs continue in extension records is read with them.
  ntfs::NtfsFileRecords file(record, item.start);
  const ntfs::NtfsFileRecords::RecordReader read = [&](std::uint64_t n, MutableByteSpan out) {
    if (n >= records) return ntfs::MftRecordState::kUnmapped;
    return ntfs::ReadMftRecord(app, *geometry, sectors, n, out);
  };
  if (!file.LoadExtensions(app, *geometry, read)) return output.Finish(FileDataError::kReadFailed);
  // A deleted file's data may lie in records its list no longer names; the scan indexed them.
  file.GatherExtensions(read, ntfs::ExtensionsOf(map->freedExtensions, item.start));
  // A deleted file's clusters that files in use hold are theirs now, and so are those that deleted
  // files written since name (the scan marked and gathered them).
  DeletedFileLoss loss;
  if (!ntfs::ReadRecordHeader(file.Base()).inUse) {
    const DeletedClaims::Owner* self = map->deletedClaims.Find(ntfs::RecordClaimOwner(item.start));
    loss = DeletedFileLoss(map->liveClusters, &map->deletedClaims, self,
                           self != nullptr ? self->written : ntfs::RecordWrittenStamp(file.Base()));
  }
  return ntfs::WriteNtfsFileData(*geometry, file, output, map->overwritten, loss);
}

}  // namespace

FileDataResult CKorvaneApp::WriteNtfsFile(ByteSink& output, const FoundItem& item) {
  return CopyNtfsItem(*this, scan_mode::kUndelete, scan_mode::kRecoverPartition, item, &output, {});
}

FileDataResult CKorvaneApp::WriteNtfsFileUnformatted(ByteSink& output, const FoundItem& item) {
  return CopyNtfsItem(*this, scan_mode::kUnformat, scan_mode::kRecoverPartition, item, &output, {});
}

FileDataResult CKorvaneApp::ReadNtfsFile(FileDataTarget target, const FoundItem& item) {
  return CopyNtfsItem(*this, scan_mode::kUndelete, scan_mode::kRecoverPartition, item, nullptr, target);
}

FileDataResult CKorvaneApp::ReadNtfsFileUnformatted(FileDataTarget target, const FoundItem& item) {
  return CopyNtfsItem(*this, scan_mode::kUnformat, scan_mode::kRecoverPartition, item, nullptr, target);
}

}  // namespace korvane
