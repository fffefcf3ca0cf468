// Loading the allocation map of a volume for the deep scan.
#include "engine/carve/deep_scan_map.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/boot_fields.h"
#include "engine/exfat/exfat_entry_set.h"
#include "engine/clusters/fat_chain.h"
#include "engine/ntfs/ntfs_mft.h"
#include "engine/ntfs/ntfs_record.h"

namespace korvane {

namespace {

// exFAT directory entry fields of the allocation bitmap entry.
constexpr std::size_t kBitmapFlags = 0x01;         // bit 0: which FAT the bitmap belongs to
constexpr std::size_t kBitmapFirstCluster = 0x14;  // u32
constexpr std::size_t kBitmapDataLength = 0x18;    // u64
// The bitmap entries stand at the start of the root folder; this much of it is looked through.
constexpr std::uint64_t kRootProbeBytes = 256u << 10;

// NTFS: the MFT's first cluster (u64 in the boot sector) and the record that describes $Bitmap.
constexpr std::uint64_t kBitmapRecord = 6;
// The shortest $STANDARD_INFORMATION and $FILE_NAME values a real $Bitmap record carries.
constexpr std::uint64_t kMinStandardInformation = 0x28;
constexpr std::uint64_t kMinFileName = 0x48;
// A $Bitmap value may be rounded up past the volume's clusters, but not by more than this.
constexpr std::uint64_t kBitmapSlackBytes = 64u << 10;

std::uint64_t CeilDiv8(std::uint64_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

std::int64_t Fail(CKorvaneApp& app) {
  app.m_pAllocationMap.reset();
  app.m_nMapBytes = 0;
  return -1;
}

std::int64_t Install(CKorvaneApp& app, std::vector<std::uint8_t> bitmap) {
  auto map = std::make_shared<AllocationMap>();
  map->bitmap = std::move(bitmap);
  app.m_nMapBytes = map->bitmap.size();
  app.m_pAllocationMap = std::move(map);
  return 0;
}

std::int64_t LoadFat32Map(CKorvaneApp& app, int slot) {
  const std::optional<FatGeometry> g = FatGeometryOfSlot(app, slot);
  if (!g) return Fail(app);
  // A copy whose media entry was overwritten is damaged as a whole: the second copy is taken then.
  for (std::uint32_t copy = 0; copy < std::min<std::uint32_t>(g->fatCount, 2); ++copy) {
    if (app.LoadFatAllocationMap(slot, copy) != 0 || !app.m_pAllocationMap) continue;
    const std::vector<std::uint32_t>& entries = app.m_pAllocationMap->fatEntries;
    if (!entries.empty() && entries[0] >= kFat32MediaEntryMin) return 0;
  }
  return Fail(app);
}

std::int64_t LoadExfatBitmap(CKorvaneApp& app, int slot) {
  const std::optional<FatGeometry> g = FatGeometryOfSlot(app, slot);
  if (!g || !g->IsExfat() || !g->IsDataCluster(g->rootCluster)) return Fail(app);
  // With no map loaded, the chain reads below look the table up on the disk.
  app.m_pAllocationMap.reset();
  app.m_nMapBytes = 0;

  std::vector<std::uint8_t> root(static_cast<std::size_t>(kRootProbeBytes));
  const std::int64_t got = app.ReadExfatChain(slot, kChainReadFolder, g->rootCluster, 0, root.size(), root);
  if (got <= 0) return Fail(app);
  const ByteSpan entries(root.data(), static_cast<std::size_t>(got));
  std::uint64_t firstCluster = 0;
  std::uint64_t length = 0;
  for (std::uint64_t at = 0; FitsIn(entries.size(), at, kExfatEntryBytes); at += kExfatEntryBytes) {
    const std::uint8_t type = entries[at];
    if (type == exfat_entry::kEndOfDirectory) break;
    if (type == exfat_entry::kBitmap && (Le8(entries, at + kBitmapFlags) & 1u) == 0) {
      firstCluster = Le32(entries, at + kBitmapFirstCluster);
      length = Le64(entries, at + kBitmapDataLength);
      break;
    }
  }
  if (!g->IsDataCluster(firstCluster) || length == 0) return Fail(app);

  // One bit per cluster of the heap; a shorter bitmap covers fewer clusters (the rest count as used),
  // a longer one is read no further than the clusters need.
  const std::uint64_t bytes = std::min(length, CeilDiv8(g->clusterCount));
  std::vector<std::uint8_t> bitmap;
  try {
    bitmap.resize(static_cast<std::size_t>(bytes));
  } catch (const std::bad_alloc&) {
    return Fail(app);
  }
  const std::int64_t read = app.ReadExfatChain(slot, kChainReadFolder, firstCluster, 0, bytes, bitmap);
  if (read <= 0) return Fail(app);
  bitmap.resize(static_cast<std::size_t>(read));
  return Install(app, std::move(bitmap));
}

std::int64_t LoadNtfsBitmap(CKorvaneApp& app, int slot) {
  const auto g = ntfs::VolumeGeometry(app, slot);
  if (!g || g->recordBytes == 0 || !app.m_bootSectors[slot]) return Fail(app);
  // The first records of the MFT lie in its first run: record 6 is found from the MFT's first cluster.
  const auto mft = g->ClusterOffset(Le64(*app.m_bootSectors[slot], boot_field::kNtfsMftCluster));
  std::uint64_t position = 0;
  if (!mft || !CheckedAdd(*mft, kBitmapRecord * g->recordBytes, position)) return Fail(app);
  std::vector<std::uint8_t> record(g->recordBytes);
  if (!app.ReadBytes(g->device, position, record)) return Fail(app);
  if (ntfs::CheckMftRecord(record, kBitmapRecord) != ntfs::MftRecordState::kOk) return Fail(app);
  if (ntfs::FindMftAttribute(app, slot, record, ntfs::kAttrStandardInformation, false, nullptr) <
          kMinStandardInformation ||
      ntfs::FindMftAttribute(app, slot, record, ntfs::kAttrFileName, false, nullptr) < kMinFileName) {
    return Fail(app);
  }
  const auto data = ntfs::FindMftAttribute(record, ntfs::kAttrData);
  if (!data) return Fail(app);
  const std::uint64_t length = data->ValueLength();
  if (length == 0 || length > CeilDiv8(g->volumeClusters) + kBitmapSlackBytes) return Fail(app);
  std::vector<std::uint8_t> bitmap;
  std::uint64_t valueLength = 0;
  try {
    if (ntfs::ReadAttributeValue(app, *g, record, *data, true, &bitmap, &valueLength) != 0) return Fail(app);
  } catch (const std::bad_alloc&) {
    return Fail(app);
  }
  if (bitmap.empty()) return Fail(app);
  return Install(app, std::move(bitmap));
}

}  // namespace

std::int64_t LoadDeepScanMap(CKorvaneApp& app, int slot) {
  app.m_pAllocationMap.reset();
  app.m_nMapBytes = 0;
  if (slot < 0 || slot >= kSlotCount || !app.m_partitions[slot]) return -1;
  const FsKind kind = app.m_partitions[slot]->type;
  if (kind == fs_kind::kNtfs) return LoadNtfsBitmap(app, slot);
  if (IsFat32Kind(kind)) return LoadFat32Map(app, slot);
  if (kind == fs_kind::kExfat) return LoadExfatBitmap(app, slot);
  return 0;
}

}  // namespace korvane
