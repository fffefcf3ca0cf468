// The Unformat dispatcher: the scan worker asks it to rebuild the volume that a later format
// replaced, as the file system the user named (or the volume's own), before the ordinary scan of
// that file system runs on the result.
#include "engine/volumes/unformat_rebuild.h"

#include "engine/core/app.h"

namespace korvane {

std::int64_t CKorvaneApp::RebuildGeometry(const FormatOptions* options, int slot) {
  m_nRebuildEvidence = RebuildEvidence::kNone;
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

}  // namespace korvane
