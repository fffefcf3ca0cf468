// The split of a lost region at a volume that its deep scan found.
#include "engine/carve/deep_scan_split.h"

#include <memory>

#include "engine/core/app.h"
#include "engine/volumes/boot_sector_check.h"

namespace korvane {

namespace {

constexpr const char* kRawRootName = "RAW";
constexpr const char* kRawFilesName = "RAW FILES";

const char* FoundRootName(FsKind kind) {
  if (kind == fs_kind::kNtfs) return "NTFS";
  if (kind == fs_kind::kExfat) return "ExFAT";
  return "FAT32";
}

std::uint64_t BytesOf(std::uint64_t sectors, std::uint32_t sectorBytes) {
  std::uint64_t bytes = 0;
  return CheckedMul(sectors, sectorBytes, bytes) ? bytes : UINT64_MAX;
}

// Adds a partition root (kind 10 or 11) under the top item, with a saved record that holds `volume`.
ItemId AddPartitionRoot(CKorvaneApp& app, std::uint8_t kind, const char* name, const VolumeRecord& volume) {
  auto record = std::make_unique<FsParams>();
  ResetFsParams(record.get());
  record->volume = volume;
  FoundItem item;
  item.kind = kind;
  item.slot = kMountedSlot + 1;
  item.start = volume.partition.firstSector;
  item.size = BytesOf(volume.partition.sectorCount, volume.device.BytesPerSector());
  item.name = name;
  const ItemId id = app.AddFoundItem(app.TopItem(), item);
  FolderNode* node = app.Results().Node(id);
  if (node == nullptr) return kNoItem;
  node->saved = std::move(record);
  return id;
}

// Mounts a found volume's root through the mount's hook, then keeps what its scan left current (the
// map above all) in the root's record.
void MountFoundRoot(CKorvaneApp& app, ItemId root, std::uint8_t kind, const VolumeRecord& volume) {
  *app.m_pVolume = volume;
  if (app.m_attachFoundVolume) (void)app.m_attachFoundVolume(root, kind);
  if (!app.m_pVolume) app.m_pVolume = std::make_unique<VolumeRecord>();
  *app.m_pVolume = volume;
  if (FolderNode* node = app.Results().Node(root); node != nullptr && node->saved) {
    (void)app.SaveVolumeParams(node->saved.get());
  }
}

// Makes the mounted slot describe a lost region, as the mount does for the regions it attaches.
void InstallRegion(CKorvaneApp& app, const VolumeRecord& region) {
  app.m_nCurrentVolume = kMountedSlot + 1;
  if (!app.m_partitions[kMountedSlot]) app.m_partitions[kMountedSlot] = std::make_unique<PartitionEntry>();
  *app.m_partitions[kMountedSlot] = region.partition;
  if (!app.m_bootSectors[kMountedSlot]) app.m_bootSectors[kMountedSlot] = std::make_unique<BootSectorCache>();
  BootSectorCache& boot = *app.m_bootSectors[kMountedSlot];
  boot.fill(0);
  std::copy(region.bpb.begin(), region.bpb.end(), boot.begin() + kFatBpbOffset);
  app.m_devices[kMountedSlot] = region.device;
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

std::optional<FoundVolumeStart> FindVolumeStart(const DeviceRecord& device, std::uint64_t sector, ByteSpan bytes) {
  const std::uint32_t sectorBytes = device.BytesPerSector();
  if (sectorBytes == 0 || sectorBytes > UINT16_MAX || bytes.size() < sectorBytes) return std::nullopt;
  FoundVolumeStart found;
  found.sector = sector;
  found.entry.firstSector = sector;
  if (CheckBootSectorKinds(device, found.entry, found.bpb, static_cast<std::uint16_t>(sectorBytes), bytes) != 1) {
    return std::nullopt;
  }
  // The copy NTFS keeps past its last sector describes the volume before it, not one starting here.
  if (found.entry.type == fs_kind::kNtfs && NtfsBackupOrigin(bytes, sector)) return std::nullopt;
  return found;
}

std::int64_t SplitLostRegion(CKorvaneApp& app, const DeepScanRegion& region, const FoundVolumeStart& found,
                             std::optional<DeepScanRegion>& rest) {
  rest.reset();
  ResultTree& tree = app.Results();
  FolderNode* regionRoot = tree.Node(tree.Parent(region.root.item));
  if (regionRoot == nullptr || !regionRoot->saved || !app.m_pVolume || !app.m_partitions[region.slot]) return -1;
  const PartitionEntry entry = *app.m_partitions[region.slot];
  const DeviceRecord device = app.m_devices[region.slot];
  const std::uint32_t sectorBytes = device.BytesPerSector();
  const std::uint64_t regionEnd = entry.firstSector + entry.sectorCount;
  if (found.sector < entry.firstSector || found.sector >= regionEnd) return -1;

  // The region now ends where the volume begins.
  app.m_pVolume->partition.sectorCount = found.sector - entry.firstSector;
  regionRoot->item.size = BytesOf(app.m_pVolume->partition.sectorCount, sectorBytes);
  (void)app.SaveVolumeParams(regionRoot->saved.get());

  VolumeRecord volume;
  volume.device = device;
  volume.searched = 0;
  volume.partition = found.entry;
  volume.bpb = found.bpb;
  app.m_pVolume = std::make_unique<VolumeRecord>(volume);
  const ItemId fileSystemRoot = AddPartitionRoot(app, item_kind::kPartitionRoot, FoundRootName(found.entry.type), volume);
  if (fileSystemRoot == kNoItem) return -1;
  MountFoundRoot(app, fileSystemRoot, item_kind::kPartitionRoot, volume);
  const ItemId freeSpaceRoot = AddPartitionRoot(app, item_kind::kRawRoot, kRawRootName, volume);
  if (freeSpaceRoot == kNoItem) return -1;
  MountFoundRoot(app, freeSpaceRoot, item_kind::kRawRoot, volume);

  // The rest starts after everything the volume owns (NTFS keeps its backup boot sector past its last
  // counted sector), so that the backup is not taken for one more volume.
  std::uint64_t restFirst = 0;
  if (!CheckedAdd(found.sector, VolumeFullExtent(found.entry.type, found.entry.sectorCount), restFirst) ||
      restFirst >= regionEnd) {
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
  const ItemId restRoot = AddPartitionRoot(app, item_kind::kRawRoot, kRawRootName, restVolume);
  if (restRoot == kNoItem) return -1;
  InstallRegion(app, restVolume);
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
