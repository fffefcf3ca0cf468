// Making, naming, installing and mounting the roots of Recover Partition.
#include "engine/volumes/partition_roots.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "engine/core/app.h"
#include "engine/core/boot_fields.h"
#include "engine/core/byte_reader.h"

namespace korvane {

namespace {

// The boot-sector image an exFAT volume is read through: the readers want the jump, the name and the
// signature around the parameters the volume record carries.
constexpr std::uint8_t kExfatHeader[] = {0xEB, 0x76, 0x90, 'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
// The mounted slot as the current-volume field and an item's slot hold it: one above its index in
// the app's slot arrays.
constexpr std::uint8_t kMountedSlotByte = kMountedSlot + 1;

// A volume's size in bytes; all ones when it does not fit 64 bits.
std::uint64_t VolumeBytes(const VolumeRecord& volume) {
  std::uint64_t bytes = 0;
  // For example, 2,000,000 sectors of 512 bytes give 1,024,000,000; on overflow the root's size
  // reads as all ones instead of a wrapped small number.
  return CheckedMul(volume.partition.sectorCount, volume.device.BytesPerSector(), bytes) ? bytes : UINT64_MAX;
}

}  // namespace

std::string PartitionRootName(const char* kind, std::uint64_t firstSector) {
  return std::string(kind) + " at " + std::to_string(firstSector);
}

ItemId AddPartitionRoot(CKorvaneApp& app, ItemId parent, std::uint8_t rootKind, const char* kind,
                        const VolumeRecord& volume) {
  auto record = std::make_unique<FsParams>();
  // The record starts from reset parameters, and only its volume is filled here; the mount fills
  // the rest later.
  ResetFsParams(record.get());
  record->volume = volume;
  FoundItem item;
  item.kind = rootKind;
  item.status = item_status::kLive;
  item.slot = kMountedSlotByte;
  item.start = volume.partition.firstSector;
  item.size = VolumeBytes(volume);
  item.name = PartitionRootName(kind, volume.partition.firstSector);
  const ItemId id = app.AddFoundItem(parent, item);
  FolderNode* node = app.Results().Node(id);
  // The root counts as added only when the results tree can return its node, since the saved
  // record has nowhere else to live.
  if (id == kNoItem || node == nullptr) return kNoItem;
  // The node takes ownership of the record; on the early return above, the record is freed with
  // the unique_ptr.
  node->saved = std::move(record);
  return id;
}

void InstallMountedVolume(CKorvaneApp& app, const VolumeRecord& volume) {
  app.m_nCurrentVolume = kMountedSlotByte;
  if (!app.m_partitions[kMountedSlot]) app.m_partitions[kMountedSlot] = std::make_unique<PartitionEntry>();
  *app.m_partitions[kMountedSlot] = volume.partition;
  if (!app.m_bootSectors[kMountedSlot]) app.m_bootSectors[kMountedSlot] = std::make_unique<BootSectorCache>();
  BootSectorCache& image = *app.m_bootSectors[kMountedSlot];
  // The image is cleared first, so no byte of the volume installed before survives where this
  // one's BPB copy does not reach.
  image.fill(0);
  if (volume.partition.type == fs_kind::kExfat) {
    std::copy(std::begin(kExfatHeader), std::end(kExfatHeader), image.begin());
    std::copy(volume.bpb.begin(), volume.bpb.end(), image.begin() + kExfatBpbOffset);
    image[boot_field::kSignature] = 0x55;
    image[boot_field::kSignature + 1] = 0xAA;
  } else {
    std::copy(volume.bpb.begin(), volume.bpb.end(), image.begin() + kFatBpbOffset);
  }
  app.m_devices[kMountedSlot] = volume.device;
}

std::int64_t MountPartitionRoot(CKorvaneApp& app, ItemId root, std::uint8_t rootKind, const VolumeRecord& volume) {
  if (!app.m_pVolume) app.m_pVolume = std::make_unique<VolumeRecord>();
  *app.m_pVolume = volume;
  // The result is -1 when no attach hook is set.
  const std::int64_t result = app.m_attachFoundVolume ? app.m_attachFoundVolume(root, rootKind) : -1;
  // The mount may have reset or replaced the engine's record, so it is put back, recreated if
  // needed.
  if (!app.m_pVolume) app.m_pVolume = std::make_unique<VolumeRecord>();
  *app.m_pVolume = volume;
  // A root that is gone, or has no saved record, keeps nothing; the save's own result is ignored.
  if (FolderNode* node = app.Results().Node(root); node != nullptr && node->saved) {
    (void)app.SaveVolumeParams(node->saved.get());
  }
  return result;
}

}  // namespace korvane
