// The Unformat dispatcher: the scan worker asks it to rebuild the volume that a later format
// replaced, as the file system the user named (or the volume's own), before the ordinary scan of
// that file system runs on the result. Also what the present format wrote over the old volume, which
// every rebuild asks: it has to read each file system's own structures, so it lives here, above them.
#include <algorithm>

#include "engine/core/app.h"
#include "engine/core/rebuild_support.h"
#include "engine/core/boot_fields.h"
#include "engine/core/result_tree.h"
#include "filetype/file_type_code.h"
#include "engine/exfat/exfat_entry_set.h"
#include "engine/ntfs/ntfs_claimed_clusters.h"
#include "engine/ntfs/ntfs_record.h"

namespace korvane {

std::int64_t CKorvaneApp::RebuildGeometry(const FormatOptions* options, int slot) {
  m_nRebuildEvidence = RebuildEvidence::kNone;
  m_nRebuildFatCopy = RebuildFatCopy::kNone;
  if (slot < 0 || slot >= kSlotCount) return -1;
  m_nBytesPerSector = m_devices[slot].BytesPerSector();
  switch (m_nUnformatKind) {
    case fs_kind::kNtfs: {
      // Only the NTFS rebuild can use a cluster size the user gives.
      const std::int64_t result = RebuildNtfsGeometry(options, slot);
      if (result == 0) m_nRebuildEvidence = RebuildEvidence::kMftRecords;
      return result;
    }
    case fs_kind::kFat32:
    case fs_kind::kFat32Lba:
      return RebuildFat32Geometry(slot);
    case fs_kind::kExfat:
      if (!m_devices[slot].IsOpen()) return -1;
      return RebuildExfatGeometry(slot);
    default:
      // FAT16 and every other kind: nothing to rebuild as.
      return -1;
  }
}

namespace {

// A guessed layout is judged by at most this many old files of a type their first bytes tell.
constexpr std::size_t kMaxLayoutProbes = 64;

}  // namespace

void CKorvaneApp::ConfirmUnformatLayout(ItemId top) {
  const std::shared_ptr<AllocationMap> map = m_pAllocationMap;
  if (!map || !map->layoutUnproven) return;
  // Files whose own entry was in use: a deleted one's first cluster may hold another file now.
  std::size_t fits = 0;
  std::size_t misfits = 0;
  std::vector<ItemId> pending{top};
  while (!pending.empty() && fits + misfits < kMaxLayoutProbes && KeepGoing()) {
    const ItemId current = pending.back();
    pending.pop_back();
    const std::vector<ItemId>& children = m_results.Children(current);
    pending.insert(pending.end(), children.begin(), children.end());
    const FolderNode* node = m_results.Node(current);
    if (node == nullptr || !node->files) continue;
    for (const FoundItem& file : *node->files) {
      if (fits + misfits >= kMaxLayoutProbes) break;
      const bool inUse = file.status == item_status::kLive || (file.flags & item_flag::kEntryInUse) != 0;
      const filetype::FileTypeCode code = filetype::GetExtensionCode(file.name);
      if (!inUse || file.kind != item_kind::kFile || file.size == 0 || code == filetype::NoTypeCode ||
          code == filetype::NoExtensionCode || filetype::IsUncheckedType(code) != 0) {
        continue;
      }
      // A signature of one byte fits one cluster in 256 of anything: it says nothing either way.
      const CandidateFit fit = CheckCandidate(file);
      if (fit == CandidateFit::kFits) ++fits;
      if (fit == CandidateFit::kNone) ++misfits;
    }
  }
  // Two files at least, and no more than one in four against.
  if (fits >= 2 && 3 * misfits <= fits) map->layoutUnproven = false;
}

namespace {

constexpr std::size_t kExfatBootRegionSectors = 24;  // main and backup boot regions
// How much of the present exFAT root folder is looked at for its bitmap and up-case entries.
constexpr std::uint32_t kExfatRootProbeSectors = 8;
// NTFS: the system files a format writes are records 0 to 26; their first 64 MFT sectors are always
// taken, as the MFT may not be readable.
constexpr std::uint64_t kNtfsSystemRecords = 27;
constexpr std::uint64_t kNtfsMftSectorsAlways = 0x40;

class RangeList {
 public:
  RangeList(std::uint64_t first, std::uint64_t sectors) : m_first(first), m_sectors(sectors) {}
  // Relative [from, from + count), clipped to the volume.
  void Add(std::uint64_t from, std::uint64_t count) {
    if (from >= m_sectors || count == 0) return;
    count = std::min(count, m_sectors - from);
    m_ranges.push_back({m_first + from, m_first + from + count});
  }
  std::vector<SectorRange> Take() { return std::move(m_ranges); }

 private:
  std::uint64_t m_first;
  std::uint64_t m_sectors;
  std::vector<SectorRange> m_ranges;
};

void ExfatWrites(RebuildReader& reader, ByteSpan boot, std::uint64_t first, RangeList& out) {
  const std::uint8_t shift = Le8(boot, boot_field::kExfatSectorsPerClusterShift);
  if (shift > 25) return;
  const std::uint64_t spc = std::uint64_t{1} << shift;
  const std::uint64_t heap = Le32(boot, boot_field::kExfatHeapOffset);
  const std::uint64_t clusters = Le32(boot, boot_field::kExfatClusterCount);
  out.Add(0, std::max<std::uint64_t>(heap, kExfatBootRegionSectors));
  auto addClusters = [&](std::uint64_t cluster, std::uint64_t count) {
    if (cluster < 2 || cluster - 2 >= clusters) return;
    count = std::min(count, clusters - (cluster - 2));
    out.Add(heap + ((cluster - 2) << shift), count << shift);
  };
  const std::uint64_t root = Le32(boot, boot_field::kExfatRootCluster);
  addClusters(root, 1);
  if (root < 2 || root - 2 >= clusters) return;
  std::vector<std::uint8_t> bytes;
  const std::uint32_t probe = static_cast<std::uint32_t>(std::min<std::uint64_t>(spc, kExfatRootProbeSectors));
  if (!reader.ReadSectors(first + heap + ((root - 2) << shift), probe, bytes)) return;
  const std::uint64_t clusterBytes = spc * reader.SectorBytes();
  for (std::size_t at = 0; at + kExfatEntryBytes <= bytes.size(); at += kExfatEntryBytes) {
    const ByteSpan entry = ByteSpan(bytes).subspan(at, kExfatEntryBytes);
    const std::uint8_t type = Le8(entry, 0);
    if (type == exfat_entry::kEndOfDirectory) break;
    if (type != exfat_entry::kBitmap && type != exfat_entry::kUpcase) continue;
    const std::uint64_t length = Le64(entry, kExfatDataLengthOffset);
    addClusters(Le32(entry, kExfatFirstClusterOffset), CeilDiv(length, clusterBytes));
  }
}

void Fat32Writes(ByteSpan boot, RangeList& out) {
  const std::uint64_t spc = Le8(boot, boot_field::kSectorsPerCluster);
  const std::uint64_t reserved = Le16(boot, boot_field::kFatReservedSectors);
  // At most 2^8 x 2^32 + 2^16: no overflow.
  const std::uint64_t dataStart = reserved + static_cast<std::uint64_t>(Le8(boot, boot_field::kFatCount)) * Le32(boot, boot_field::kFat32FatSectors);
  out.Add(0, dataStart);
  const std::uint64_t root = Le32(boot, boot_field::kFat32RootCluster);
  if (spc != 0 && root >= 2) out.Add(dataStart + (root - 2) * spc, spc);
}

void NtfsWrites(RebuildReader& reader, ByteSpan boot, std::uint64_t first, std::uint64_t sectors, RangeList& out) {
  out.Add(0, 1);
  out.Add(sectors - 1, 1);
  const std::uint64_t spc = boot_field::NtfsSectorsPerCluster(Le8(boot, boot_field::kSectorsPerCluster));
  const std::uint32_t recordBytes = ntfs::MftRecordBytesFromBoot(boot);
  const std::uint32_t sectorBytes = reader.SectorBytes();
  std::uint64_t mft = 0;
  if (spc == 0 || !CheckedMul(Le64(boot, boot_field::kNtfsMftCluster), spc, mft) || mft >= sectors) return;
  out.Add(mft, kNtfsMftSectorsAlways);
  if (recordBytes == 0 || sectorBytes == 0 || recordBytes % sectorBytes != 0) return;
  const std::uint64_t volumeClusters = sectors / spc;
  const std::uint64_t recordSectors = recordBytes / sectorBytes;
  std::vector<std::uint8_t> record;
  for (std::uint64_t n = 0; n < kNtfsSystemRecords; ++n) {
    const std::uint64_t at = mft + n * recordSectors;
    if (at + recordSectors > sectors) break;
    if (!reader.ReadSectors(first + at, static_cast<std::uint32_t>(recordSectors), record)) continue;
    if (!ntfs::IsFileRecord(record) || !ntfs::ApplyFixups(record)) continue;
    ntfs::ForEachRun(record, volumeClusters,
                     [&](const ntfs::NtfsRun& run) { out.Add(run.lcn * spc, run.clusters * spc); });
  }
}

}  // namespace

std::vector<SectorRange> CKorvaneApp::PresentFormatWrites(RebuildReader& reader, FsKind kind, ByteSpan boot,
                                                          std::uint64_t first, std::uint64_t sectors) {
  RangeList out(first, sectors);
  if (sectors == 0 || first > UINT64_MAX - sectors || boot.size() < 512) return {};
  if (kind == fs_kind::kExfat) {
    ExfatWrites(reader, boot, first, out);
  } else if (IsFat32Kind(kind)) {
    Fat32Writes(boot, out);
  } else if (kind == fs_kind::kNtfs) {
    NtfsWrites(reader, boot, first, sectors, out);
  }
  return out.Take();
}

}  // namespace korvane
