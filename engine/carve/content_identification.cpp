// The engine's side of content recognition: which volume, which sectors, and the device read; the
// recognition itself is filetype::IdentifyContent over the bytes.
#include <optional>
#include <utility>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/byte_reader.h"
#include "filetype/file_type_code.h"
#include "filetype/identify.h"

namespace korvane {

std::uint64_t CKorvaneApp::IdentifyBufferType(int slot, std::span<const std::uint8_t> ident,
                                              std::optional<std::span<const std::uint8_t>> second, std::uint64_t& type,
                                              std::uint64_t& size) {
  if (slot < 0 || slot >= kSlotCount || m_nCurrentVolume != slot + 1) return ~std::uint64_t{0};
  return filetype::IdentifyContent(ident, second, type, size);
}

namespace {

// The two sectors at a cluster (or a sector) of the current volume, as content identification reads
// them; none when the geometry is refused or the sectors cannot be read.
std::optional<std::vector<std::uint8_t>> ReadIdentificationBytes(CKorvaneApp& app, int slot, std::uint64_t number,
                                                                 bool isCluster) {
  if (slot < 0 || slot >= kSlotCount || app.m_nCurrentVolume != slot + 1 || !app.m_partitions[slot])
    return std::nullopt;
  const FsKind kind = app.m_partitions[slot]->type;
  if (app.m_nScanMode == scan_mode::kUndelete || app.m_nScanMode == scan_mode::kRecoverPartition) {
    if (!app.m_bootSectors[slot] || !filetype::BootSectorClusterSizeAccepted(kind, *app.m_bootSectors[slot])) {
      return std::nullopt;
    }
  } else if (app.m_nScanMode == scan_mode::kUnformat) {
    if (!filetype::SectorsPerClusterAccepted(app.m_nSectorsPerCluster)) return std::nullopt;
  }

  std::uint64_t sector = number;
  if (isCluster && app.m_nScanMode != scan_mode::kAdvanceScan) {
    if (kind == fs_kind::kNtfs) {
      sector = app.NtfsClusterToSector(slot, number);
    } else if (IsFat32Kind(kind)) {
      sector = app.Fat32ClusterToSector(slot, number);
    } else if (kind == fs_kind::kExfat) {
      sector = app.ExfatClusterToSector(slot, number);
    }
  }
  const DeviceRecord& device = app.m_devices[slot];
  const std::uint32_t sectorBytes = device.BytesPerSector();
  std::uint64_t position = 0;
  if (!device.IsOpen() || sectorBytes == 0 || !CheckedMul(sector, sectorBytes, position) || position >= device.length) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> buffer(2ULL * sectorBytes);
  if (!app.ReadBytes(device, position, buffer)) return std::nullopt;
  return buffer;
}

}  // namespace

std::uint64_t CKorvaneApp::IdentifyClusterType(int slot, std::uint64_t number, bool isCluster, std::uint64_t& type,
                                               std::uint64_t& size) {
  const std::optional<std::vector<std::uint8_t>> buffer = ReadIdentificationBytes(*this, slot, number, isCluster);
  if (!buffer) return ~std::uint64_t{0};
  (void)filetype::IdentifyContent(*buffer, std::nullopt, type, size);
  return 0;
}

int CKorvaneApp::VerifyCandidate(FoundItem item) {
  return CheckCandidate(std::move(item)) != CandidateFit::kNone ? 1 : 0;
}

namespace {

// What content identification makes of the bytes at an item's start, with its name's type as preset.
struct StartContent {
  std::vector<std::uint8_t> bytes;
  std::uint64_t type = 0;
  std::uint64_t size = 0;
};

std::optional<StartContent> IdentifyStart(CKorvaneApp& app, const FoundItem& item, filetype::FileTypeCode code,
                                          bool isCluster) {
  std::optional<std::vector<std::uint8_t>> buffer =
      ReadIdentificationBytes(app, static_cast<int>(item.slot) - 1, item.start, isCluster);
  if (!buffer) return std::nullopt;
  StartContent start{std::move(*buffer), code, item.size};
  (void)filetype::IdentifyContent(start.bytes, std::nullopt, start.type, start.size);
  return start;
}

}  // namespace

CandidateFit CKorvaneApp::CheckCandidate(FoundItem item) {
  const filetype::FileTypeCode code = filetype::GetExtensionCode(item.name);
  if (filetype::IsUncheckedType(code)) return CandidateFit::kFits;
  const bool isCluster = item.status != item_status::kCarved;
  if (!isCluster && !m_pVolume) return CandidateFit::kNone;
  const std::optional<StartContent> start = IdentifyStart(*this, item, code, isCluster);
  if (!start || !filetype::CandidateFits(code, item.size, start->type, start->size)) return CandidateFit::kNone;
  return filetype::NamedByAWeakSignature(start->bytes, code) ? CandidateFit::kWeak : CandidateFit::kFits;
}

StartEvidence CKorvaneApp::CheckStartEvidence(const FoundItem& item) {
  // Only a type whose every file begins with its signature can tell a start that is gone.
  const filetype::FileTypeCode code = filetype::GetExtensionCode(item.name);
  if (!filetype::StartShowsType(code)) return StartEvidence::kUnknown;
  const std::optional<StartContent> start = IdentifyStart(*this, item, code, true);
  if (!start) return StartEvidence::kUnknown;
  if (!filetype::CandidateTypeFits(code, start->type)) return StartEvidence::kGone;
  // The start of a file of the type; of this one only when the size fits too (another file of the
  // type may begin there now).
  if (filetype::NamedByAWeakSignature(start->bytes, code)) return StartEvidence::kUnknown;
  return filetype::CandidateFits(code, item.size, start->type, start->size) ? StartEvidence::kThere
                                                                            : StartEvidence::kUnknown;
}

}  // namespace korvane
