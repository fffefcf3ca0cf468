// The split of a lost region at a volume that its deep scan found.
#include "engine/carve/deep_scan_split.h"

#include <memory>
#include <vector>

#include "engine/core/app.h"
#include "engine/volumes/partition_roots.h"

namespace korvane {

namespace {

const char* FoundRootName(FsKind kind) {
  if (kind == fs_kind::kNtfs) return "NTFS";
  if (kind == fs_kind::kExfat) return "ExFAT";
  return "FAT32";
}

std::uint64_t BytesOf(std::uint64_t sectors, std::uint32_t sectorBytes) {
  std::uint64_t bytes = 0;
  return CheckedMul(sectors, sectorBytes, bytes) ? bytes : UINT64_MAX;
}

// The carved files of a region end where the region is cut: a file that starts at or past the cut
// lies in the volume found there and goes; one that runs into it keeps the sectors before it, which
// is what can be read back from the region. Type folders left empty go too. The files of a lost
// region are consecutive sectors from their first one. The number of files dropped.
std::uint64_t CutCarvedFiles(CKorvaneApp& app, ItemId rawFiles, std::uint64_t cut, std::uint32_t sectorBytes) {
  ResultTree& tree = app.Results();
  std::uint64_t dropped = 0;
  const std::vector<ItemId> folders = tree.Children(rawFiles);
  for (const ItemId folder : folders) {
    FolderNode* node = tree.Node(folder);
    if (node == nullptr || !node->files) continue;
    std::vector<FoundItem> kept;
    std::vector<bool> checks;
    for (std::size_t i = 0; i < node->files->size(); ++i) {
      FoundItem file = (*node->files)[i];
      if (file.status == item_status::kCarved && file.start >= cut) {
        ++dropped;
        continue;
      }
      std::uint64_t room = 0;
      if (file.status == item_status::kCarved && CheckedMul(cut - file.start, sectorBytes, room) && file.size > room) {
        file.size = room;
      }
      kept.push_back(std::move(file));
      checks.push_back(node->IsChecked(i));
    }
    if (kept.empty() && tree.Children(folder).empty()) {
      app.ReleaseResultNode(folder, true);
      continue;
    }
    node->files = std::make_shared<std::vector<FoundItem>>(std::move(kept));
    node->borrowed = false;
    node->checks.clear();
    for (std::size_t i = 0; i < checks.size(); ++i) node->SetChecked(i, checks[i]);
  }
  return dropped;
}

bool HoldsFiles(const ResultTree& tree, ItemId item) {
  std::vector<ItemId> pending{item};
  while (!pending.empty()) {
    const ItemId current = pending.back();
    pending.pop_back();
    const FolderNode* node = tree.Node(current);
    if (node != nullptr && node->FileCount() != 0) return true;
    const auto& children = tree.Children(current);
    pending.insert(pending.end(), children.begin(), children.end());
  }
  return false;
}

}  // namespace

bool SearchesForVolumes(const CKorvaneApp& app, const DeepScanRegion& region) {
  if (app.m_nScanMode != scan_mode::kRecoverPartition || !app.m_pVolume) return false;
  if (region.slot < 0 || region.slot >= kSlotCount || !app.m_partitions[region.slot]) return false;
  if (app.m_partitions[region.slot]->type != fs_kind::kWholeDisk) return false;
  const ResultTree& tree = app.m_results;
  const FolderNode* parent = tree.Node(tree.Parent(region.root.item));
  return parent != nullptr && parent->item.kind == item_kind::kRawRoot && parent->saved != nullptr;
}

std::optional<FoundVolumeStart> FindVolumeStart(const DeviceRecord& device, std::uint64_t sector, ByteSpan bytes,
                                                std::uint64_t regionFirst, const SectorReader& read) {
  const std::optional<BootSectorMatch> match = MatchBootSector(device, sector, bytes, read);
  const std::uint32_t deviceBytes = device.BytesPerSector();
  if (!match || deviceBytes == 0 || match->sectorBytes < deviceBytes || match->sectorBytes % deviceBytes != 0) {
    return std::nullopt;
  }
  std::uint64_t first = 0;
  if (!CheckedMul(match->entry.firstSector, match->sectorBytes / deviceBytes, first) || first < regionFirst) {
    return std::nullopt;
  }
  FoundVolumeStart found;
  found.sector = sector;
  found.entry = match->entry;
  found.bpb = match->bpb;
  found.sectorBytes = match->sectorBytes;
  return found;
}

std::int64_t SplitLostRegion(CKorvaneApp& app, const DeepScanRegion& region, const FoundVolumeStart& found,
                             std::optional<DeepScanRegion>& rest) {
  rest.reset();
  ResultTree& tree = app.Results();
  const ItemId regionRootId = tree.Parent(region.root.item);
  FolderNode* regionRoot = tree.Node(regionRootId);
  if (regionRoot == nullptr || !regionRoot->saved || !app.m_pVolume || !app.m_partitions[region.slot]) return -1;
  const PartitionEntry entry = *app.m_partitions[region.slot];
  const DeviceRecord device = app.m_devices[region.slot];
  const std::uint32_t sectorBytes = device.BytesPerSector();
  const std::uint64_t regionEnd = entry.firstSector + entry.sectorCount;
  // The region counts the device's sectors; a volume of larger ones counts its own.
  const std::uint32_t volumeBytes = found.sectorBytes != 0 ? found.sectorBytes : sectorBytes;
  if (sectorBytes == 0 || volumeBytes < sectorBytes || volumeBytes % sectorBytes != 0) return -1;
  const std::uint64_t ratio = volumeBytes / sectorBytes;
  std::uint64_t volumeFirst = 0;
  if (!CheckedMul(found.entry.firstSector, ratio, volumeFirst)) return -1;
  if (volumeFirst < entry.firstSector || volumeFirst >= regionEnd) return -1;

  // The region now ends where the volume begins; what it listed from there on is the volume's.
  const std::uint64_t dropped = CutCarvedFiles(app, region.root.item, volumeFirst, sectorBytes);
  app.m_nFoundCount -= std::min(app.m_nFoundCount.load(), dropped);
  app.m_pVolume->partition.sectorCount = volumeFirst - entry.firstSector;
  regionRoot->item.size = BytesOf(app.m_pVolume->partition.sectorCount, sectorBytes);
  (void)app.SaveVolumeParams(regionRoot->saved.get());
  // A region that the volume starts at has nothing of its own left to show.
  if (volumeFirst == entry.firstSector && !HoldsFiles(tree, regionRootId)) {
    app.ReleaseResultSubtree(regionRootId);
    app.ReleaseResultNode(regionRootId, true);
  }

  VolumeRecord volume;
  volume.device = device;
  volume.device.geometry.bytesPerSector = volumeBytes;
  volume.searched = 0;
  volume.partition = found.entry;
  volume.bpb = found.bpb;
  app.m_pVolume = std::make_unique<VolumeRecord>(volume);
  const char* kind = FoundRootName(found.entry.type);
  const ItemId fileSystemRoot = AddPartitionRoot(app, app.TopItem(), item_kind::kPartitionRoot, kind, volume);
  if (fileSystemRoot == kNoItem) return -1;
  MountPartitionRoot(app, fileSystemRoot, item_kind::kPartitionRoot, volume);
  const ItemId freeSpaceRoot = AddPartitionRoot(app, app.TopItem(), item_kind::kRawRoot, kRawRootName, volume);
  if (freeSpaceRoot == kNoItem) return -1;
  MountPartitionRoot(app, freeSpaceRoot, item_kind::kRawRoot, volume);

  // The rest starts after everything the volume owns (NTFS keeps its backup boot sector past its last
  // counted sector), so that the backup is not taken for one more volume.
  std::uint64_t restFirst = 0;
  std::uint64_t extent = 0;
  if (!CheckedMul(VolumeFullExtent(found.entry.type, found.entry.sectorCount), ratio, extent) ||
      !CheckedAdd(volumeFirst, extent, restFirst) || restFirst >= regionEnd) {
    return 0;
  }
  VolumeRecord restVolume;
  restVolume.device = device;
  restVolume.searched = 0;
  restVolume.partition.type = fs_kind::kWholeDisk;
  restVolume.partition.firstSector = restFirst;
  restVolume.partition.sectorCount = regionEnd - restFirst;
  StoreLe16(restVolume.bpb, 0, static_cast<std::uint16_t>(sectorBytes));
  *app.m_pVolume = restVolume;
  const ItemId restRoot = AddPartitionRoot(app, app.TopItem(), item_kind::kRawRoot, kRawRootName, restVolume);
  if (restRoot == kNoItem) return -1;
  InstallMountedVolume(app, restVolume);
  FoundItem folder;
  folder.kind = item_kind::kFolder;
  folder.status = item_status::kLive;
  folder.slot = kMountedSlot + 1;
  folder.name = kRawFilesName;
  folder.item = app.AddFoundItem(restRoot, folder);
  if (folder.item == kNoItem) return -1;

  DeepScanRegion next;
  next.slot = kMountedSlot;
  next.startOffset = 0;
  next.endOffset = restVolume.partition.sectorCount - 1;
  next.root = folder;
  rest = next;
  return 0;
}

}  // namespace korvane
