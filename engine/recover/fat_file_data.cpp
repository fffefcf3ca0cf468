// The FAT32 and exFAT writers and readers. A found file is a first cluster and a size; the clusters
// after the first come from the allocation table the scan loaded (a live file's chain, an exFAT
// file's consecutive clusters, a deleted file's free clusters), and they are copied in runs of
// consecutive clusters, each run read in large requests.
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/app.h"
#include "engine/exfat/exfat_entry_set.h"
#include "engine/clusters/fat_chain.h"
#include "engine/clusters/fat_deleted_claims.h"
#include "engine/core/file_data.h"
#include "engine/recover/target_folder.h"
#include "filetype/file_end.h"
#include "filetype/file_type_code.h"
#include "filetype/identify.h"

namespace korvane {

namespace {

// A deleted FAT32 entry may have lost the high 16 bits of its first cluster (some systems clear
// them on delete): every cluster that agrees with the recorded one in its low 16 bits may be the
// real start.
constexpr std::uint64_t kCandidateStep = 0x10000;
// The largest size a FAT32 directory entry can hold: a file of exactly this size is legitimate.
constexpr std::uint64_t kFat32MaxFileBytes = 0xFFFFFFFF;
// How much of a start-cluster candidate is looked at to see that it holds only zeros.
constexpr std::uint64_t kZeroProbeBytes = 64u << 10;

FileDataResult Refused() { return FileDataResult{FileDataError::kRefused, 0}; }

// How a file's clusters follow one another.
enum class ClusterOrder {
  kChain,       // a live file: its chain in the table
  kContiguous,  // an exFAT file recorded without a chain: consecutive clusters
  kFreeAfter,   // a deleted file: its first cluster, then the free clusters after it, in order
};

// What a copy needs to know about the volume; fixed for the whole call.
struct FatFileVolume {
  int slot = -1;
  bool exfat = false;
  DeviceRecord device;
  // Held for the whole call: the map may belong to a saved partition record.
  std::shared_ptr<const AllocationMap> map;
  std::uint64_t units = 0;        // cluster numbers that exist: [2, units)
  std::uint64_t clusterBytes = 0;  // by the addressing in force (the rebuilt geometry in Unformat)
  std::uint64_t firstSector = 0;   // absolute sectors file data may occupy: [firstSector, endSector)
  std::uint64_t endSector = 0;
  // A table rebuilt by Unformat. FAT32: free entries where the present file system wrote over both
  // copies of the old table say nothing about the old chains; exFAT: entries recorded as lost.
  bool rebuiltTable = false;

  bool IsData(std::uint64_t cluster) const { return cluster >= kFirstDataCluster && cluster < units; }
  FsKind Kind() const { return exfat ? fs_kind::kExfat : fs_kind::kFat32; }
  // Free for a deleted file's data: no live file or folder holds it (fat_chain.h).
  bool IsFreeForDeleted(std::uint64_t cluster) const { return korvane::IsFreeForDeleted(Kind(), *map, units, cluster); }
  std::uint64_t ClusterSector(CKorvaneApp& app, std::uint64_t cluster) const {
    return exfat ? app.ExfatClusterToSector(slot, cluster) : app.Fat32ClusterToSector(slot, cluster);
  }
};

// The volume of an item that passed the item guards; nullopt when the slot holds no usable volume of
// the expected kind.
std::optional<FatFileVolume> DescribeVolume(CKorvaneApp& app, int slot, bool exfat,
                                            std::shared_ptr<const AllocationMap> map, std::uint64_t units) {
  const std::optional<FatGeometry> geometry = FatGeometryOfSlot(app, slot);
  if (!geometry || geometry->IsExfat() != exfat) return std::nullopt;
  FatFileVolume v;
  v.slot = slot;
  v.exfat = exfat;
  v.device = app.m_devices[slot];
  const std::uint32_t sectorBytes = v.device.BytesPerSector();
  if (!v.device.IsOpen() || sectorBytes != geometry->bytesPerSector) return std::nullopt;
  v.map = std::move(map);
  v.units = std::min<std::uint64_t>(units, v.map->fatEntries.size());
  if (v.units <= kFirstDataCluster) return std::nullopt;
  // The cluster size is the addressing's own stride, so that runs and cluster positions always agree
  // (in Unformat the rebuilt geometry decides both).
  const std::uint64_t second = v.ClusterSector(app, kFirstDataCluster);
  const std::uint64_t third = v.ClusterSector(app, kFirstDataCluster + 1);
  if (second == kNoCluster || third == kNoCluster || third <= second) return std::nullopt;
  if (!CheckedMul(third - second, sectorBytes, v.clusterBytes) || v.clusterBytes > kMaxClusterBytes) {
    return std::nullopt;
  }
  // File data never lies on the volume's boot sector or past the volume's end.
  v.firstSector = geometry->partitionStart + 1;
  if (!CheckedAdd(geometry->partitionStart, geometry->partitionSectors, v.endSector)) return std::nullopt;
  v.rebuiltTable = app.m_nScanMode == scan_mode::kUnformat && app.m_nCurrentVolume == slot + 1;
  return v;
}

// The first `bytes` bytes of a cluster (at most one cluster's); false when there are none to read,
// they lie outside the volume's file data or cannot be read.
bool ReadClusterStart(CKorvaneApp& app, const FatFileVolume& v, std::uint64_t cluster, std::uint64_t bytes,
                      std::vector<std::uint8_t>& out) {
  const std::uint64_t sectorBytes = v.device.BytesPerSector();
  const std::uint64_t sector = v.ClusterSector(app, cluster);
  std::uint64_t position = 0;
  if (bytes == 0 || bytes > v.clusterBytes || sector == kNoCluster || sector < v.firstSector ||
      !CheckedMul(sector, sectorBytes, position)) {
    return false;
  }
  const std::uint64_t lastSector = sector + (bytes - 1) / sectorBytes;
  if (lastSector < sector || lastSector >= v.endSector) return false;
  out.resize(static_cast<std::size_t>(bytes));
  return app.ReadBytes(v.device, position, out);
}

// Runs already copied, to see a live chain come back to a cluster it has visited (a cyclic chain in
// a damaged table) without keeping one entry per cluster.
class VisitedRuns {
 public:
  void Add(std::uint64_t first, std::uint64_t count) { m_runs[first] = first + count; }
  bool Contains(std::uint64_t cluster) const {
    auto it = m_runs.upper_bound(cluster);
    if (it == m_runs.begin()) return false;
    --it;
    return cluster < it->second;
  }

 private:
  std::map<std::uint64_t, std::uint64_t> m_runs;  // first cluster -> one past the last
};

// Copies a file's clusters from `first` until `dataBytes` bytes are delivered. Consecutive clusters
// are gathered into one run and read together. A next cluster that cannot be found ends the copy as a
// broken chain after the runs before it are delivered. What a deleted file has lost (`loss`), and
// what the present format wrote over (Unformat), is given as zeros.
class ClusterCopy {
 public:
  ClusterCopy(CKorvaneApp& app, const FatFileVolume& v, ClusterOrder order, const DeletedFileLoss& loss,
              FileDataOutput& out)
      : m_app(app), m_v(v), m_order(order), m_loss(loss), m_out(out) {}

  // True when some of the file's clusters are held by another file or folder now, or were written
  // over by the present format.
  bool Lost() const { return m_lost; }
  // True when a stretch read lies where the rebuilt table lost its entries.
  bool InDoubt() const { return m_inDoubt; }
  // The file is of a type that holds no other file's start on a cluster boundary (text, raw
  // photos): a guessed cluster that begins another kind of file ends it.
  void SetStopAtOtherStarts(bool stop) { m_stopAtOtherStarts = stop; }
  // True when the chain was guessed over entries that both copies of the old table lost.
  bool GuessedOverLost() const { return m_guessedOverLost; }

  // Reads bytes of the file as it was copied, from where its runs lie on the device; false when
  // they were not copied or cannot be read.
  bool ReadCopied(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::uint64_t end = 0;
    if (!CheckedAdd(offset, out.size(), end)) return false;
    // The piece that holds `offset`: the last that begins at or before it.
    auto piece = std::upper_bound(m_pieces.begin(), m_pieces.end(), offset,
                                  [](std::uint64_t at, const CopiedPiece& p) { return at < p.fileOffset; });
    for (std::size_t done = 0; done < out.size();) {
      if (piece == m_pieces.begin()) return false;
      const CopiedPiece& p = *std::prev(piece);
      const std::uint64_t at = offset + done;
      if (at >= p.fileOffset + p.bytes) return false;
      const std::uint64_t take = std::min<std::uint64_t>(p.fileOffset + p.bytes - at, out.size() - done);
      if (!m_app.ReadBytes(m_v.device, p.position + (at - p.fileOffset), out.subspan(done, static_cast<std::size_t>(take)))) {
        return false;
      }
      done += static_cast<std::size_t>(take);
      ++piece;
    }
    return true;
  }

  // A deleted file's clusters as the scan worked them out: its runs, as far as a read may take them.
  // Fewer than its data needs end the copy as a broken chain.
  FileDataError CopyRuns(const DeletedClaims::Owner& owner, std::uint64_t dataBytes) {
    m_dataEnd = m_out.Produced() + dataBytes;
    const std::uint64_t clusters = dataBytes / m_v.clusterBytes + (dataBytes % m_v.clusterBytes != 0 ? 1 : 0);
    const std::uint64_t allowed = std::min(clusters, owner.readClusters);
    std::uint64_t taken = 0;
    for (const ClusterRun& run : m_v.map->deletedClaims.Runs(owner)) {
      if (taken >= allowed) break;
      if (!m_v.IsData(run.first) || run.count > m_v.units - run.first) return FileDataError::kBrokenChain;
      m_runStart = run.first;
      m_runLength = std::min(run.count, allowed - taken);
      taken += m_runLength;
      const FileDataError error = Flush();
      if (error != FileDataError::kNone) return error;
    }
    return taken < clusters ? FileDataError::kBrokenChain : FileDataError::kNone;
  }

  FileDataError Copy(std::uint64_t first, std::uint64_t dataBytes) {
    m_dataEnd = m_out.Produced() + dataBytes;
    const std::uint64_t clusters = dataBytes / m_v.clusterBytes + (dataBytes % m_v.clusterBytes != 0 ? 1 : 0);
    const std::uint64_t maxRun = std::max<std::uint64_t>(1, FileDataOutput::kChunkBytes / m_v.clusterBytes);
    m_runStart = first;
    m_runLength = 0;
    std::uint64_t cluster = first;
    for (std::uint64_t taken = 0; taken < clusters;) {
      if (m_runLength != 0 && (cluster != m_runStart + m_runLength || m_runLength >= maxRun)) {
        const FileDataError error = Flush();
        if (error != FileDataError::kNone) return error;
        m_runStart = cluster;
      }
      ++m_runLength;
      ++taken;
      // No next cluster is looked for after the last one: a file may end on the volume's last cluster.
      if (taken == clusters) break;
      const std::optional<std::uint64_t> next = Next(cluster);
      if (!next) {
        const FileDataError error = Flush();
        return error != FileDataError::kNone ? error : FileDataError::kBrokenChain;
      }
      cluster = *next;
    }
    return Flush();
  }

 private:
  std::optional<std::uint64_t> Next(std::uint64_t cluster) {
    switch (m_order) {
      case ClusterOrder::kContiguous:
        return m_v.IsData(cluster + 1) ? std::optional<std::uint64_t>(cluster + 1) : std::nullopt;
      case ClusterOrder::kFreeAfter:
        // Each search starts after the cluster the last one found, so the whole copy reads the map once.
        return NextFreeForDeleted(m_v.Kind(), *m_v.map, m_v.units, cluster, [](std::uint64_t) { return false; });
      case ClusterOrder::kChain:
        break;
    }
    // Anything but a link to a cluster of the volume ends a live chain: an end or bad mark met early,
    // a free entry, 1, a number past the volume. Taking such a value as a cluster would copy the
    // table or the reserved area in front of cluster 2 as file data.
    std::uint64_t value = m_app.NextCluster(m_v.slot, 0, cluster);
    // In a rebuilt FAT32 table a free entry is a hole where the old chain was lost (the format wrote
    // over the table there): the file is taken to go on at the next cluster, as FAT32 files mostly
    // do, unless another file or folder the scan found holds that one. exFAT reads a free entry as
    // the next cluster itself; where a rebuilt exFAT table lost the entry, that is the same guess.
    bool guessed = false;
    if (m_v.rebuiltTable) {
      // NextCluster found `cluster` in the table (value is not kNoCluster), so the index is safe.
      guessed = m_v.exfat ? value != kNoCluster && m_v.map->fatEntries[cluster] == 0 && IsLostEntry(*m_v.map, cluster)
                          : value == 0;
    }
    if (guessed) value = cluster + 1;
    // Where the format took the entry from both copies of the table, the guess may run on into
    // another file's clusters that nothing marks (its folder was lost too).
    if (guessed && (m_v.exfat || IsLostEntry(*m_v.map, cluster))) {
      m_guessedOverLost = true;
      // A next cluster that begins another kind of file is not the file's, where the file never
      // holds one there: the file goes on somewhere that was lost with the table.
      if (m_stopAtOtherStarts && m_v.IsData(value) && BeginsANonTextFile(value)) return std::nullopt;
    }
    if (value == kNoCluster || !m_v.IsData(value)) return std::nullopt;
    if ((value >= m_runStart && value < m_runStart + m_runLength) || m_visited.Contains(value)) return std::nullopt;
    // A cluster that two entries of a rebuilt table lead to may be another file's: the chain ends.
    if (IsLiveCluster(m_v.map->crossLinked, value)) return std::nullopt;
    // A guessed cluster that another file or folder holds (what the scan claimed, or a cluster that
    // another chain of the rebuilt table leads to) ends the file: it goes on somewhere that was lost
    // with the table.
    if (guessed && (IsLiveCluster(m_v.map->liveClusters, value) || IsLiveCluster(m_v.map->linkedTo, value))) {
      return std::nullopt;
    }
    return value;
  }

  bool BeginsANonTextFile(std::uint64_t cluster) const {
    std::vector<std::uint8_t> head;
    const std::uint64_t bytes = std::min<std::uint64_t>(m_v.clusterBytes, filetype::kIdentificationBytes);
    return ReadClusterStart(m_app, m_v, cluster, bytes, head) && filetype::BeginsANonTextFile(head);
  }

  void RecordPiece(std::uint64_t position, std::uint64_t bytes) {
    const std::uint64_t fileOffset = m_out.Produced();
    if (!m_pieces.empty()) {
      CopiedPiece& last = m_pieces.back();
      if (last.fileOffset + last.bytes == fileOffset && last.position + last.bytes == position) {
        last.bytes += bytes;
        return;
      }
    }
    m_pieces.push_back(CopiedPiece{fileOffset, position, bytes});
  }

  FileDataError Flush() {
    if (m_runLength == 0) return FileDataError::kNone;
    const std::uint64_t count = m_runLength;
    m_runLength = 0;
    m_visited.Add(m_runStart, count);
    const std::uint64_t wanted = m_dataEnd - m_out.Produced();
    const std::uint64_t sectorBytes = m_v.device.BytesPerSector();
    const std::uint64_t sector = m_v.ClusterSector(m_app, m_runStart);
    std::uint64_t runBytes = 0;
    std::uint64_t position = 0;
    if (sector == kNoCluster || !CheckedMul(count, m_v.clusterBytes, runBytes) ||
        !CheckedMul(sector, sectorBytes, position)) {
      return FileDataError::kReadFailed;
    }
    const std::uint64_t bytes = std::min(runBytes, wanted);
    if (bytes == 0) return FileDataError::kNone;
    // A deleted file read over clusters whose entries of a rebuilt table were lost may be reading a
    // file that was in use there: nothing says the clusters were free.
    if (m_v.rebuiltTable && m_order == ClusterOrder::kFreeAfter &&
        AnyLostEntry(*m_v.map, m_runStart, m_runStart + (bytes - 1) / m_v.clusterBytes + 1)) {
      m_inDoubt = true;
    }
    const std::uint64_t lastSector = sector + (bytes - 1) / sectorBytes;
    if (sector < m_v.firstSector || lastSector < sector || lastSector >= m_v.endSector) return FileDataError::kReadFailed;
    // Only a read over a rebuilt table may have its end checked.
    if (m_v.rebuiltTable) RecordPiece(position, bytes);
    // An Unformat rebuild's old file data under what the present format wrote is gone.
    return AppendClusterRun(m_out, m_runStart, position, bytes, m_v.clusterBytes, m_v.device.BytesPerSector(), m_loss,
                            m_v.map->overwritten, m_lost);
  }

  CKorvaneApp& m_app;
  const FatFileVolume& m_v;
  ClusterOrder m_order;
  const DeletedFileLoss& m_loss;
  FileDataOutput& m_out;
  bool m_lost = false;
  bool m_inDoubt = false;
  bool m_guessedOverLost = false;
  bool m_stopAtOtherStarts = false;
  std::uint64_t m_dataEnd = 0;
  std::uint64_t m_runStart = 0;
  std::uint64_t m_runLength = 0;
  VisitedRuns m_visited;
  // Where the runs delivered lie on the device, in the file's order, runs that follow one another
  // on the device joined.
  struct CopiedPiece {
    std::uint64_t fileOffset = 0;
    std::uint64_t position = 0;
    std::uint64_t bytes = 0;
  };
  std::vector<CopiedPiece> m_pieces;
};

// The whole file from a first cluster into one output: its data, then for exFAT the zeros between
// ValidDataLength and DataLength, which the file system never wrote.
FileDataResult CopyFrom(CKorvaneApp& app, const FatFileVolume& v, const FoundItem& item, std::uint64_t first,
                        FileDataOutput& out) {
  const FileDataError begun = out.Begin();
  if (begun != FileDataError::kNone) return out.Finish(begun);
  // An entry that was in use when a FAT32 volume was formatted follows its chain in the rebuilt table.
  // exFAT's rebuilt table is read the way a deleted file is: the present format's own table lies
  // over the old one, and what it chains is not the old file's.
  const bool ownChain = item.status == item_status::kLive ||
                        (v.rebuiltTable && !v.exfat && (item.flags & item_flag::kEntryInUse) != 0);
  ClusterOrder order = ownChain ? ClusterOrder::kChain : ClusterOrder::kFreeAfter;
  if (v.exfat && (item.attributes & exfat_flag::kNoFatChain) != 0) order = ClusterOrder::kContiguous;
  const std::uint64_t dataBytes = v.exfat ? std::min(item.validLength, item.size) : item.size;
  // A deleted file's clusters that files and folders in use hold are theirs now, and so are those
  // that deleted files written since name (the scan marked and gathered them). A file that owns its
  // chain (in use now, or in use when Unformat's old volume was formatted) loses none to them: the
  // clusters held are its own.
  DeletedFileLoss loss;
  const DeletedClaims::Owner* self = nullptr;
  if (!ownChain) {
    const DeletedClaims& claims = v.map->deletedClaims;
    self = claims.Find(FatClaimOwner(first, item.size, item.written));
    const std::span<const std::uint32_t> table =
        v.exfat ? std::span<const std::uint32_t>() : std::span<const std::uint32_t>(v.map->fatEntries).first(v.units);
    loss = DeletedFileLoss(v.map->liveClusters, &claims, self, self != nullptr ? self->written : WrittenStamp{item.written, 0},
                           table, kFat32EntryMask);
  }
  // A deleted file whose start no longer begins as its type does has lost it to another file, whatever
  // the claims say (a file written later, in pieces the scan could not follow). Its bytes are kept:
  // the content check may not know every form of the type.
  const filetype::FileTypeCode type = filetype::GetExtensionCode(item.name);
  bool lost = item.status != item_status::kLive && dataBytes != 0 &&
              CheckDeletedStart(app, v.slot, DeletedFatFile{first, item.size, dataBytes, item.written, false, true, false,
                                                            type}) == StartEvidence::kGone;
  if (dataBytes != 0) {
    ClusterCopy copy(app, v, order, loss, out);
    copy.SetStopAtOtherStarts(filetype::HoldsNoOtherFileStart(type));
    // The scan worked out where a deleted file's clusters lie, and where a read of them must end.
    const bool scanned = self != nullptr && self->hasRuns && order == ClusterOrder::kFreeAfter;
    FileDataError error = scanned ? copy.CopyRuns(*self, dataBytes) : copy.Copy(first, dataBytes);
    lost = lost || copy.Lost();
    // A file that lost clusters to others fails for that, whether or not the rest of it was found.
    if (error == FileDataError::kBrokenChain && lost) error = FileDataError::kOverwritten;
    // Read where the table was lost, a file is its own only if its end shows it. A file of a type
    // whose end says nothing keeps the guess when it ran over clusters no one else holds: a file
    // in use mostly lies in one piece.
    if (error == FileDataError::kNone && !lost) {
      const bool endTells = filetype::HasKnownEnd(type);
      if (copy.InDoubt() || (copy.GuessedOverLost() && endTells)) {
        const auto read = [&copy](std::uint64_t offset, std::span<std::uint8_t> bytes) { return copy.ReadCopied(offset, bytes); };
        if (!endTells || !filetype::EndShowsType(type, dataBytes, read)) error = FileDataError::kBrokenChain;
      }
    }
    if (error != FileDataError::kNone) return out.Finish(error);
  }
  if (dataBytes < item.size) {
    const FileDataError error = out.AppendHole(item.size - dataBytes);
    if (error != FileDataError::kNone) return out.Finish(error);
  }
  return out.Finish(lost ? FileDataError::kOverwritten : FileDataError::kNone);
}

FileDataOutput MakeOutput(CKorvaneApp& app, const FatFileVolume& v, const FoundItem& item, ByteSink* sink,
                          FileDataTarget target) {
  return sink != nullptr ? FileDataOutput(app, v.device, item.size, *sink)
                         : FileDataOutput(app, v.device, item.size, target);
}

// A further start-cluster candidate whose content fits the file, written beside it as
// "Candidate(k)" + name. Never over an existing file; a copy that fails leaves nothing behind.
// False when the search must end (stop requested, target full).
bool WriteCandidateFile(CKorvaneApp& app, const FatFileVolume& v, const FoundItem& item, std::uint64_t cluster,
                        std::uint64_t k, const TargetFolder& folder) {
  if (!app.KeepGoingForJob()) return false;
  const std::string name = CleanNameComponent("Candidate(" + std::to_string(k) + ")" + item.name);
  if (folder.Lookup(name) != EntryKind::kNone) return true;
  const std::unique_ptr<OutputFile> file = folder.CreateOutput(name, false);
  if (!file) return true;
  FdSink sink(file->Fd());
  FileDataOutput out(app, v.device, item.size, sink);
  const FileDataResult copied = CopyFrom(app, v, item, cluster, out);
  if (copied.Ok() && file->Commit()) {
    if (app.m_sideFileWritten) app.m_sideFileWritten(name, copied);
    return true;
  }
  file->Abandon();
  return copied.error != FileDataError::kNoSpace && copied.error != FileDataError::kStopped;
}

// True when the start of a candidate holds nothing but zeros: its first cluster, as far as the file
// reaches into it, at most kZeroProbeBytes. Free space that was never written (or was wiped) fits
// any type whose content cannot be checked, and is no further candidate for a file that held data. False
// when it cannot be read (the copy then says so).
bool StartsWithZerosOnly(CKorvaneApp& app, const FatFileVolume& v, std::uint64_t cluster, std::uint64_t fileBytes) {
  std::vector<std::uint8_t> data;
  return ReadClusterStart(app, v, cluster, std::min({fileBytes, v.clusterBytes, kZeroProbeBytes}), data) &&
         std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0; });
}

// A deleted FAT32 file whose recorded first cluster r may have lost its high bits: the candidates
// r + k x 0x10000 are tried in order, and one matches when its cluster is free and (for a type whose
// content can be checked) its content fits the file's name and size. The output gets the first
// match; with `folder`, every further match goes to a candidate file. Without any match the output
// gets r, as a deleted file is read: where another file holds r now, the file fails as overwritten.
// A further candidate that nothing shows to be the file's is no place to take it from.
//
// What a further candidate must show to take the file away from r: a start that is not all zeros
// (free space that was never written, or was wiped, fits any type whose content cannot be checked;
// r itself may well begin with zeros), and a fit by a signature of two bytes or more (one byte fits
// one cluster in 256 of anything; r still matches by it).
//
// Only a type whose content can be checked is taken from a further candidate, or gets candidate
// files. Plain text, a name without an extension and the like fit any free cluster that holds
// something, so their further "matches" say nothing: taking them would give free space for the file.
FileDataResult CopyFat32Candidates(CKorvaneApp& app, const FatFileVolume& v, const FoundItem& item, ByteSink* sink,
                                   FileDataTarget target, const TargetFolder* folder) {
  const filetype::FileTypeCode type = filetype::GetExtensionCode(item.name);
  const bool checkable = filetype::IsUncheckedType(type) == 0 && type != filetype::NoExtensionCode;
  std::optional<FileDataResult> main;
  std::uint64_t k = 0;
  for (std::uint64_t cluster = item.start; cluster < v.units; cluster += kCandidateStep, ++k) {
    const bool recorded = k == 0;
    if (!recorded && !checkable) break;
    if (!v.IsFreeForDeleted(cluster)) continue;
    if (checkable) {
      FoundItem probe = item;
      probe.start = cluster;
      const CandidateFit fit = app.CheckCandidate(probe);
      if (fit == CandidateFit::kNone || (fit == CandidateFit::kWeak && !recorded)) continue;
    }
    if (!recorded && StartsWithZerosOnly(app, v, cluster, item.size)) continue;
    if (!main) {
      FileDataOutput out = MakeOutput(app, v, item, sink, target);
      main = CopyFrom(app, v, item, cluster, out);
      // A reader wants one copy; a failed main copy fails the call.
      if (sink == nullptr || !main->Ok() || !checkable) return *main;
      continue;
    }
    // The extra files never change the result of the main copy, which is complete by now.
    if (folder == nullptr || !WriteCandidateFile(app, v, item, cluster, k, *folder)) break;
  }
  if (main) return *main;
  FileDataOutput out = MakeOutput(app, v, item, sink, target);
  return CopyFrom(app, v, item, item.start, out);
}

// Everything the eight members share: the guards, then one copy (or the FAT32 candidate search).
FileDataResult CopyFatItem(CKorvaneApp& app, bool exfat, const FoundItem& item, ByteSink* sink, FileDataTarget target,
                           const TargetFolder* folder) {
  const int slot = static_cast<int>(item.slot) - 1;
  if (slot < 0 || slot >= kSlotCount || item.slot != app.m_nCurrentVolume) return Refused();
  if (item.kind != item_kind::kFile) return Refused();
  const std::shared_ptr<const AllocationMap> map = app.m_pAllocationMap;
  const std::uint64_t units = app.m_nUnitCount.load();
  if (!map || units == 0 || map->fatEntries.empty()) return Refused();
  // Nothing to copy: the output is not touched (an empty file has no first cluster either).
  if (item.size == 0) return FileDataResult{};
  if ((item.flags & item_flag::kOtherLayout) != 0) return FileDataResult{FileDataError::kOtherLayout, 0};
  if (map->layoutUnproven) return FileDataResult{FileDataError::kUnprovenLayout, 0};
  // The size limit is FAT32's own; exFAT sizes are 64-bit.
  if (!exfat && item.size > kFat32MaxFileBytes) return Refused();
  const std::optional<FatFileVolume> v = DescribeVolume(app, slot, exfat, map, units);
  if (!v || !v->IsData(item.start)) return Refused();

  // On a volume whose system keeps the high half of a deleted file's first cluster, the recorded
  // cluster is the file's own; so it is for an entry that was in use when the volume was formatted.
  const bool wholeStart = map->deletedKeepHighClusterBits || (item.flags & item_flag::kEntryInUse) != 0;
  if (!exfat && item.status != item_status::kLive && item.start < kCandidateStep && !wholeStart) {
    return CopyFat32Candidates(app, *v, item, sink, target, folder);
  }
  FileDataOutput out = MakeOutput(app, *v, item, sink, target);
  return CopyFrom(app, *v, item, item.start, out);
}

bool UnformattedMode(const CKorvaneApp& app) {
  return app.m_nScanMode == scan_mode::kUnformat || app.m_nScanMode == scan_mode::kRecoverPartition;
}

}  // namespace

FileDataResult CKorvaneApp::WriteFat32File(ByteSink& output, const TargetFolder* candidates, const FoundItem& item) {
  return CopyFatItem(*this, false, item, &output, {}, candidates);
}

FileDataResult CKorvaneApp::WriteExfatFile(ByteSink& output, const FoundItem& item) {
  return CopyFatItem(*this, true, item, &output, {}, nullptr);
}

FileDataResult CKorvaneApp::ReadFat32File(FileDataTarget target, const FoundItem& item) {
  return CopyFatItem(*this, false, item, nullptr, target, nullptr);
}

FileDataResult CKorvaneApp::ReadExfatFile(FileDataTarget target, const FoundItem& item) {
  return CopyFatItem(*this, true, item, nullptr, target, nullptr);
}

FileDataResult CKorvaneApp::WriteFat32FileUnformatted(ByteSink& output, const TargetFolder* candidates,
                                                      const FoundItem& item) {
  return UnformattedMode(*this) ? WriteFat32File(output, candidates, item) : Refused();
}

FileDataResult CKorvaneApp::WriteExfatFileUnformatted(ByteSink& output, const FoundItem& item) {
  return UnformattedMode(*this) ? WriteExfatFile(output, item) : Refused();
}

FileDataResult CKorvaneApp::ReadFat32FileUnformatted(FileDataTarget target, const FoundItem& item) {
  return UnformattedMode(*this) ? ReadFat32File(target, item) : Refused();
}

FileDataResult CKorvaneApp::ReadExfatFileUnformatted(FileDataTarget target, const FoundItem& item) {
  return UnformattedMode(*this) ? ReadExfatFile(target, item) : Refused();
}

}  // namespace korvane
