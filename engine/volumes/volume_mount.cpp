// Recover Partition: the volume the user picked (a partition the lost-partition search found, or a
// whole disk) is mounted in the mounted slot and scanned under roots of its own in the result tree: a
// file-system root ("NTFS at 2048") for what the volume's own structures still describe and a "RAW"
// root ("RAW at 2048") for what its free space holds by content. Each root keeps the parameters of its
// scan in a saved record, so that its files can be read long after another root was mounted; the
// dispatchers at the end hand a found file to the reader or writer of its volume.
#include <memory>

#include "engine/core/app.h"
#include "engine/volumes/partition_roots.h"

namespace korvane {

namespace {

constexpr std::uint8_t kMountedSlotByte = kMountedSlot + 1;

const char* FileSystemRootName(FsKind kind) {
  if (kind == fs_kind::kNtfs) return "NTFS";
  if (kind == fs_kind::kExfat) return "EXFAT";
  return "FAT32";
}

FsParams* SavedRecord(CKorvaneApp& app, ItemId root) {
  FolderNode* node = app.Results().Node(root);
  return node != nullptr ? node->saved.get() : nullptr;
}

// What is left of an earlier volume's scan must not leak into this one's: its map above all.
void ClearScanParameters(CKorvaneApp& app) {
  app.m_pAllocationMap.reset();
  app.m_nMapBytes = 0;
  app.m_nUnitCount = 0;
  app.m_nFoundCount = 0;
  app.m_nWorkLeft = 0;
  app.m_nUnformatKind = 0;
  app.m_nSectorsPerCluster = 0;
  app.m_nDataStart = 0;
}

FileDataResult Refused() { return FileDataResult{FileDataError::kRefused, 0}; }

}  // namespace

std::int64_t CKorvaneApp::MountFoundVolume() {
  if (!m_pVolume || m_nScanMode != scan_mode::kRecoverPartition) return -1;
  const VolumeRecord chosen = *m_pVolume;
  // An empty volume has nothing to scan, and its last sector (count - 1) would be all ones.
  if (chosen.partition.sectorCount == 0 || !chosen.device.IsOpen()) {
    ReportFailure("The chosen volume cannot be scanned: it is empty, or its disk is not open.");
    return -1;
  }
  const ItemId top = TopItem();
  if (top == kNoItem) return -1;
  ClearScanParameters(*this);

  if (chosen.partition.type == fs_kind::kWholeDisk) {
    // A whole disk or lost region has only raw sectors; its deep scan mounts every volume it meets
    // under roots of their own, region after region.
    const ItemId raw = AddPartitionRoot(*this, top, item_kind::kRawRoot, kRawRootName, chosen);
    if (raw == kNoItem) return -1;
    const bool searched = m_attachFoundVolume(raw, item_kind::kRawRoot) == 0;
    // A split has already saved the region's parameters and gone on to other regions; only an
    // unsplit region's own map belongs in its record.
    FsParams* record = SavedRecord(*this, raw);
    if (record != nullptr && m_pAllocationMap && m_pVolume &&
        m_pVolume->partition.firstSector == chosen.partition.firstSector &&
        m_pVolume->partition.type == chosen.partition.type) {
      (void)SaveVolumeParams(record);
    }
    if (!searched) ReportFailure("The chosen disk could not be searched by content: its sectors cannot be read.");
    return searched ? 0 : -1;
  }

  const ItemId fileSystem =
      AddPartitionRoot(*this, top, item_kind::kPartitionRoot, FileSystemRootName(chosen.partition.type), chosen);
  if (fileSystem == kNoItem) return -1;
  const bool scanned = MountPartitionRoot(*this, fileSystem, item_kind::kPartitionRoot, chosen) == 0;
  // Its free space is searched even when its file system could not be scanned.
  const ItemId raw = AddPartitionRoot(*this, top, item_kind::kRawRoot, kRawRootName, chosen);
  if (raw == kNoItem) return -1;
  const bool searched = MountPartitionRoot(*this, raw, item_kind::kRawRoot, chosen) == 0;
  if (!scanned) {
    const FsKind kind = chosen.partition.type;
    const char* name = kind == fs_kind::kNtfs ? "NTFS" : kind == fs_kind::kExfat ? "exFAT" : "FAT32";
    ReportFailure(std::string("The ") + name +
                  " file system of the chosen partition could not be scanned: its boot sector, its table or its root "
                  "folder cannot be used.");
  } else if (!searched) {
    ReportFailure("The free space of the chosen partition could not be searched: its allocation map cannot be read.");
  }
  return scanned && searched ? 0 : -1;
}

std::int64_t CKorvaneApp::AttachVolumeToTree(ItemId parent, std::uint8_t rootKind) {
  if (!m_pVolume || m_nScanMode != scan_mode::kRecoverPartition) return -1;
  if (rootKind != item_kind::kPartitionRoot && rootKind != item_kind::kRawRoot) return -1;
  const VolumeRecord volume = *m_pVolume;
  if (volume.partition.sectorCount == 0) return -1;
  if (parent == kNoItem) parent = TopItem();
  if (m_results.Node(parent) == nullptr) return -1;

  InstallMountedVolume(*this, volume);

  if (rootKind == item_kind::kPartitionRoot) {
    const FsKind kind = volume.partition.type;
    const bool scanned = kind == fs_kind::kNtfs || IsFat32Kind(kind) || kind == fs_kind::kExfat;
    if (!scanned) return 0;
    FoundItem root;
    if (MakeRootEntry(kMountedSlot, &root) != 0) return -1;
    root.item = AddFoundItem(parent, root);
    if (root.item == kNoItem) return -1;
    std::int64_t result = 0;
    if (kind == fs_kind::kNtfs) {
      result = m_dispatch.ntfsVolume(kMountedSlot, root);
    } else if (kind == fs_kind::kExfat) {
      result = m_dispatch.exfatVolume(kMountedSlot, root);
    } else {
      result = m_dispatch.fat32Volume(kMountedSlot, root);
    }
    return result == 0 ? 0 : -1;
  }

  FoundItem folder;
  folder.kind = item_kind::kFolder;
  folder.status = item_status::kLive;
  folder.slot = kMountedSlotByte;
  folder.start = 0;
  folder.name = kRawFilesName;
  folder.item = AddFoundItem(parent, folder);
  if (folder.item == kNoItem) return -1;
  return m_dispatch.deepScan(kMountedSlot, 0, volume.partition.sectorCount - 1, folder) == 0 ? 0 : -1;
}

namespace {

// The dispatchers' common refusal: the item must belong to the mounted slot of Recover Partition,
// and the slot must hold the volume its root's saved record made current.
bool MountedItemUsable(const CKorvaneApp& app, const FoundItem& item) {
  return app.m_pVolume && item.slot == kMountedSlotByte && app.m_nScanMode == scan_mode::kRecoverPartition &&
         app.m_partitions[kMountedSlot] && app.m_bootSectors[kMountedSlot] && app.m_devices[kMountedSlot].IsOpen();
}

}  // namespace

FileDataResult CKorvaneApp::WriteFoundVolumeFile(ByteSink& output, const TargetFolder* folder, const FoundItem& item) {
  if (!MountedItemUsable(*this, item)) return Refused();
  if (item.status == item_status::kCarved) return WriteCarvedFile(output, item);
  const FsKind kind = m_pVolume->partition.type;
  if (kind == fs_kind::kNtfs) return WriteNtfsFile(output, item);
  if (kind == fs_kind::kExfat) return WriteExfatFile(output, item);
  if (IsFat32Kind(kind)) return WriteFat32File(output, folder, item);
  return Refused();
}

FileDataResult CKorvaneApp::ReadFoundVolumeFile(FileDataTarget target, const FoundItem& item) {
  if (!MountedItemUsable(*this, item)) return Refused();
  if (item.status == item_status::kCarved) return ReadCarvedFile(target, item);
  const FsKind kind = m_pVolume->partition.type;
  if (kind == fs_kind::kNtfs) return ReadNtfsFile(target, item);
  if (kind == fs_kind::kExfat) return ReadExfatFile(target, item);
  if (IsFat32Kind(kind)) return ReadFat32File(target, item);
  return Refused();
}

}  // namespace korvane
