// Found items and volume parameter sets: reset, copy, save into a partition's record, apply again.
#include <algorithm>

#include "engine/core/app.h"
#include "engine/core/byte_reader.h"

namespace korvane {

void ResetFoundItem(FoundItem* item) {
  if (item == nullptr) return;
  *item = FoundItem{};
}

std::int64_t CopyFoundItem(FoundItem* destination, const FoundItem* source) {
  if (destination == nullptr || source == nullptr) return -1;
  *destination = *source;
  return 0;
}

void ResetFsParams(FsParams* record) {
  if (record == nullptr) return;
  record->mapBytes = 0;
  record->unitCount = 0;
  record->foundCount = 0;
  record->name.clear();
  record->workLeft = 0;
  record->kind = 0;
  record->sectorsPerCluster = 0;
  record->dataStart = 0;
  record->map.reset();
  record->volume.device.handle = platform::kInvalidHandle;
  record->volume.device.length = 0;
  record->volume.searched = 0;
}

void CKorvaneApp::ResetVolumeParams() {
  // In Recover Partition the saved records own the maps; elsewhere the engine's reference is the
  // last one. Either way dropping the shared reference is right.
  m_pAllocationMap.reset();
  m_nUnitCount = 0;
  m_nMapBytes = 0;
  m_nFoundCount = 0;
  m_nWorkLeft = 0;
  m_nBytesPerSector = 0;
  m_nDataStart = 0;
  m_nUnformatKind = 0;
  m_nSectorsPerCluster = 0;
  m_nRebuildEvidence = RebuildEvidence::kNone;
  m_nRebuildFatCopy = RebuildFatCopy::kNone;
  m_pVolume.reset();
}

std::int64_t CKorvaneApp::SaveVolumeParams(FsParams* record) {
  if (record == nullptr) return -1;
  record->kind = m_nUnformatKind;
  record->unitCount = m_nUnitCount;
  record->foundCount = m_nFoundCount;
  record->workLeft = m_nWorkLeft;
  record->mapBytes = m_nMapBytes;
  if (m_pVolume) record->volume = *m_pVolume;
  record->sectorsPerCluster = m_nSectorsPerCluster;
  record->dataStart = m_nDataStart;
  record->map = std::move(m_pAllocationMap);  // the record now owns the map
  m_pAllocationMap.reset();
  record->name = CurrentName();
  return 0;
}

std::int64_t CKorvaneApp::ApplyVolumeParams(FsParams record) {
  m_nUnitCount = record.unitCount;
  m_nUnformatKind = record.kind;
  m_nFoundCount = record.foundCount;
  m_nWorkLeft = record.workLeft;
  m_nMapBytes = record.mapBytes;
  m_nDataStart = record.dataStart;
  m_nSectorsPerCluster = record.sectorsPerCluster;
  m_pAllocationMap = record.map;  // borrowed: the saved record keeps its reference
  SetCurrentName(record.name);
  if (m_pVolume) {
    *m_pVolume = record.volume;
  } else {
    m_pVolume = std::make_unique<VolumeRecord>(record.volume);
  }

  const int slot = (m_nCurrentVolume >= 2 && m_nCurrentVolume <= kSlotCount) ? m_nCurrentVolume - 1 : kMountedSlot;
  if (!m_partitions[slot]) m_partitions[slot] = std::make_unique<PartitionEntry>();
  *m_partitions[slot] = record.volume.partition;

  if (!m_bootSectors[slot]) m_bootSectors[slot] = std::make_unique<BootSectorCache>();
  BootSectorCache& boot = *m_bootSectors[slot];
  boot.fill(0);
  if (record.volume.partition.type == fs_kind::kExfat) {
    // A boot sector the exFAT readers accept: jump, name, the parameters at 0x40, signature.
    const std::uint8_t header[] = {0xEB, 0x76, 0x90, 'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
    std::copy(std::begin(header), std::end(header), boot.begin());
    std::copy(record.volume.bpb.begin(), record.volume.bpb.end(), boot.begin() + kExfatBpbOffset);
    boot[510] = 0x55;
    boot[511] = 0xAA;
  } else {
    std::copy(record.volume.bpb.begin(), record.volume.bpb.end(), boot.begin() + kFatBpbOffset);
  }
  m_devices[slot] = record.volume.device;
  return 0;
}

std::int64_t CKorvaneApp::ApplyPartitionParamsOfItem(const FoundItem& item) {
  // A file's item is its folder; a folder's is itself. Walk up to the partition root.
  for (ItemId current = item.item; current != kNoItem; current = m_results.Parent(current)) {
    const FolderNode* node = m_results.Node(current);
    if (node == nullptr) return -1;
    if (node->item.kind == item_kind::kPartitionRoot || node->item.kind == item_kind::kRawRoot) {
      if (!node->saved) return -1;
      return ApplyVolumeParams(*node->saved);
    }
  }
  return -1;
}

}  // namespace korvane
