// The FAT32 volume scan: loads the volume's FAT into the engine's map, makes "LOST FILES" and hands
// over to the folder walk (engine/fat/fat_folder_walk.cpp).
#include <new>

#include "engine/core/app.h"
#include "engine/clusters/fat_chain.h"

namespace korvane {

namespace {

// The first entry of a FAT holds the media byte with all higher bits set; a copy whose first entry
// is below this is not taken as a FAT.
constexpr std::uint32_t kFatMediaEntryMin = 0x00FFFFF8;

}  // namespace

std::int64_t CKorvaneApp::ScanFat32Volume(int slot, FoundItem root) {
  if (slot < 0 || slot >= kSlotCount || m_nCurrentVolume != slot + 1 || !m_devices[slot].IsOpen()) return -1;
  // A boot sector whose geometry does not hold together is refused before anything is read.
  const std::optional<FatGeometry> geometry = FatGeometryOfSlot(*this, slot);
  if (!geometry || geometry->IsExfat() || geometry->bytesPerSector != m_devices[slot].BytesPerSector()) return -1;

  const bool unformat = m_nScanMode == scan_mode::kUnformat;
  bool loadedHere = false;
  auto failLoad = [&] {
    if (loadedHere) {
      m_pAllocationMap.reset();
      m_nMapBytes = 0;
      m_nUnitCount = 0;
    }
    return std::int64_t{-1};
  };
  if (unformat) {
    // The rebuild made the map and the geometry this scan walks.
    if (!m_pAllocationMap) return -1;
  } else {
    m_pAllocationMap.reset();
    // The first copy that reads and looks like a FAT; a copy that cannot be read does not end the
    // scan while the other may serve.
    for (std::uint32_t copy = 0; copy < 2 && copy < geometry->fatCount && !loadedHere; ++copy) {
      if (LoadFatAllocationMap(slot, copy) != 0) continue;
      loadedHere = true;
      if (m_pAllocationMap->fatEntries.empty() || m_pAllocationMap->fatEntries[0] < kFatMediaEntryMin) {
        failLoad();
        loadedHere = false;
      }
    }
    if (!loadedHere) return -1;
    m_nWorkLeft = m_nUnitCount.load();
    m_nSectorsPerCluster = geometry->sectorsPerCluster;
    m_nBytesPerSector = m_devices[slot].BytesPerSector();
  }

  const std::uint64_t units = std::min<std::uint64_t>(m_nUnitCount.load(), m_pAllocationMap->fatEntries.size());
  if (units <= kFirstDataCluster || root.start >= units) return failLoad();

  ClusterStateMap stateMap;
  ClusterFolderMap folderMap;
  try {
    stateMap.assign(units, 0);
    folderMap.assign(units, kNoItem);
  } catch (const std::bad_alloc&) {
    return failLoad();
  }
  stateMap[root.start] = 1;

  FoundItem lost;
  lost.kind = item_kind::kFolder;
  lost.status = item_status::kLive;
  lost.slot = static_cast<std::uint8_t>(slot + 1);
  lost.name = "LOST FILES";
  const ItemId lostItem = AddFoundItem(root.item, lost);
  if (lostItem == kNoItem) return failLoad();
  folderMap[0] = lostItem;

  // The walk goes on past what it cannot read; it fails only when it cannot start at all.
  return BuildFatFolderTree(slot, stateMap, folderMap, root) == 0 ? 0 : -1;
}

std::int64_t CKorvaneApp::ScanFat32Unformatted(FoundItem root) {
  root.slot = m_nCurrentVolume;
  return ScanFat32Volume(static_cast<int>(m_nCurrentVolume) - 1, root);
}

}  // namespace korvane
