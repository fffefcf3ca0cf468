// The engine's side of content recognition: which volume, which sectors, and the device read; the
// recognition itself is filetype::IdentifyContent over the bytes.
#include <vector>

#include "engine/core/app.h"
#include "engine/core/byte_reader.h"
#include "filetype/file_type_code.h"
#include "filetype/identify.h"

namespace korvane {

std::uint64_t CKorvaneApp::IdentifyBufferType(int slot, std::span<const std::uint8_t> ident,
                                              std::optional<std::span<const std::uint8_t>> second,
                                              std::uint64_t& type, std::uint64_t& size) {
  if (slot < 0 || slot >= kSlotCount || m_nCurrentVolume != slot + 1) return ~std::uint64_t{0};
  return filetype::IdentifyContent(ident, second, type, size);
}

std::uint64_t CKorvaneApp::IdentifyClusterType(int slot, std::uint64_t number, bool isCluster, std::uint64_t& type,
                                               std::uint64_t& size) {
  constexpr std::uint64_t kRefused = ~std::uint64_t{0};
  if (slot < 0 || slot >= kSlotCount || m_nCurrentVolume != slot + 1 || !m_partitions[slot]) return kRefused;
  const FsKind kind = m_partitions[slot]->type;
  if (m_nScanMode == scan_mode::kUndelete || m_nScanMode == scan_mode::kRecoverPartition) {
    if (!m_bootSectors[slot] || !filetype::BootSectorClusterSizeAccepted(kind, *m_bootSectors[slot])) return kRefused;
  } else if (m_nScanMode == scan_mode::kUnformat) {
    if (!filetype::SectorsPerClusterAccepted(m_nSectorsPerCluster)) return kRefused;
  }

  std::uint64_t sector = number;
  if (isCluster && m_nScanMode != scan_mode::kAdvanceScan) {
    if (kind == fs_kind::kNtfs) {
      sector = NtfsClusterToSector(slot, number);
    } else if (IsFat32Kind(kind)) {
      sector = Fat32ClusterToSector(slot, number);
    } else if (kind == fs_kind::kExfat) {
      sector = ExfatClusterToSector(slot, number);
    }
  }
  const DeviceRecord& device = m_devices[slot];
  const std::uint32_t sectorBytes = device.BytesPerSector();
  std::uint64_t position = 0;
  if (!device.IsOpen() || sectorBytes == 0 || !CheckedMul(sector, sectorBytes, position) ||
      position >= device.length) {
    return kRefused;
  }
  std::vector<std::uint8_t> buffer(2ULL * sectorBytes);
  if (!ReadBytes(device, position, buffer)) return kRefused;
  (void)filetype::IdentifyContent(buffer, std::nullopt, type, size);
  return 0;
}

int CKorvaneApp::VerifyCandidate(FoundItem item) {
  const filetype::FileTypeCode code = filetype::GetExtensionCode(item.name);
  if (filetype::IsUncheckedType(code)) return 1;
  const bool isCluster = item.status != item_status::kCarved;
  if (!isCluster && !m_pVolume) return 0;
  std::uint64_t type = code;
  std::uint64_t size = item.size;
  if (IdentifyClusterType(static_cast<int>(item.slot) - 1, item.start, isCluster, type, size) == ~std::uint64_t{0}) {
    return 0;
  }
  return filetype::CandidateFits(code, item.size, type, size) ? 1 : 0;
}

}  // namespace korvane
