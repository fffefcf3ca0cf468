// Reading the hex view's pages.
#include "ui/models/hex_document.h"

#include <algorithm>
#include <cstring>

#include "engine/core/app.h"
#include "engine/recover/file_data_family.h"

namespace korvane::ui {

MemoryHexDocument::MemoryHexDocument(std::vector<std::uint8_t> bytes, std::uint64_t readBytes)
    : HexDocument(bytes.size()), m_bytes(std::move(bytes)), m_readBytes(std::min<std::uint64_t>(readBytes, m_bytes.size())) {}

void MemoryHexDocument::Read(std::uint64_t offset, std::span<std::uint8_t> bytes, std::span<std::uint8_t> readable) {
  std::fill(bytes.begin(), bytes.end(), 0);
  std::fill(readable.begin(), readable.end(), 0);
  // Bytes at or past the delivered count stay 0 and unreadable.
  if (offset >= m_readBytes) return;
  // With 100 delivered bytes, offset 96 and a 16-byte page, 4 bytes are copied and marked; the
  // other 12 stay unread.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), m_readBytes - offset));
  std::memcpy(bytes.data(), m_bytes.data() + offset, n);
  std::fill_n(readable.begin(), n, 1);
}

SectorHexDocument::SectorHexDocument(CKorvaneApp& app, const DeviceRecord& device, std::uint64_t size, SectorRunList runs)
    : HexDocument(size), m_app(app), m_device(device), m_sectorBytes(device.BytesPerSector()), m_runs(std::move(runs)) {}

void SectorHexDocument::ReadDeviceSectors(std::uint64_t deviceSector, std::uint64_t count, std::span<std::uint8_t> out,
                                          std::span<std::uint8_t> readable) {
  const auto tryRead = [&](std::uint64_t sector, std::span<std::uint8_t> into) {
    // Refuses a sector whose byte offset would overflow 64 bits.
    if (sector > UINT64_MAX / m_sectorBytes) return false;
    return m_app.ReadBytes(m_device, sector * m_sectorBytes, into);
  };
  // One request for the whole stretch first; only when it fails is each sector tried alone.
  if (tryRead(deviceSector, out)) {
    std::fill(readable.begin(), readable.end(), 1);
    return;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto at = static_cast<std::size_t>(i * m_sectorBytes);
    if (tryRead(deviceSector + i, out.subspan(at, m_sectorBytes))) {
      std::fill_n(readable.begin() + static_cast<std::ptrdiff_t>(at), m_sectorBytes, 1);
    } else {
      // A failed sector is zeroed again, since a failed read may have left bytes in the buffer.
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), m_sectorBytes, 0);
    }
  }
}

void SectorHexDocument::Read(std::uint64_t offset, std::span<std::uint8_t> bytes, std::span<std::uint8_t> readable) {
  std::fill(bytes.begin(), bytes.end(), 0);
  std::fill(readable.begin(), readable.end(), 0);
  // A zero sector size returns here, before any division by it.
  if (m_sectorBytes == 0 || offset >= Size() || bytes.empty()) return;
  const std::uint64_t end = std::min<std::uint64_t>(Size(), offset + bytes.size());
  std::uint64_t sector = offset / m_sectorBytes;
  // Inclusive: with 512-byte sectors, offset 1000 and 100 bytes, end is 1100, so sectors 1 and 2
  // are read.
  const std::uint64_t lastSector = (end - 1) / m_sectorBytes;
  // Walks the runs under the page: each stretch of one run is read in one request.
  while (sector <= lastSector) {
    const SectorRunList::Run* run = m_runs.FindFrom(sector);
    // No run reaches the page: the rest of it stays unread.
    if (run == nullptr || run->fileSector > lastSector) break;
    // Sectors before the run's start are skipped and stay unread.
    sector = std::max(sector, run->fileSector);
    // Exclusive end, so count is the number of sectors in this stretch.
    const std::uint64_t stop = std::min(run->End(), lastSector + 1);
    const std::uint64_t count = stop - sector;
    // The stretch's bytes in file offsets, and the part of it inside the page.
    const std::uint64_t stretchStart = sector * m_sectorBytes;
    // The first and last sector may hang over the page; from and to trim the stretch to it.
    const std::uint64_t from = std::max(stretchStart, offset);
    const std::uint64_t to = std::min(stop * m_sectorBytes, end);
    const auto pageAt = static_cast<std::size_t>(from - offset);
    const auto length = static_cast<std::size_t>(to - from);
    if (run->IsHole()) {
      // A hole has no device sectors: its bytes stay 0 but count as read.
      std::fill_n(readable.begin() + static_cast<std::ptrdiff_t>(pageAt), length, 1);
    } else {
      const auto stretchBytes = static_cast<std::size_t>(count * m_sectorBytes);
      // m_scratch is reused by every stretch and every page, so its buffer is not reallocated each
      // time.
      m_scratch.assign(stretchBytes, 0);
      std::vector<std::uint8_t> read(stretchBytes, 0);
      // Moves into the run by as many device sectors as the stretch starts after the run's first
      // file sector.
      ReadDeviceSectors(run->deviceSector + (sector - run->fileSector), count, m_scratch, read);
      // The stretch begins on a sector boundary, so the page's first byte may lie skip bytes into
      // it.
      const auto skip = static_cast<std::size_t>(from - stretchStart);
      std::memcpy(bytes.data() + pageAt, m_scratch.data() + skip, length);
      std::copy_n(read.begin() + static_cast<std::ptrdiff_t>(skip), length, readable.begin() + static_cast<std::ptrdiff_t>(pageAt));
    }
    sector = stop;
  }
}

bool IsReadableFileOfScan(const CKorvaneApp& app, const FoundItem& item) {
  // Volume numbers start at 1; a current volume of 0 gives slot -1 and is refused.
  const int slot = static_cast<int>(app.m_nCurrentVolume) - 1;
  if (slot < 0 || slot >= kSlotCount || !app.m_partitions[slot] || !app.m_bootSectors[slot]) return false;
  return item.slot == app.m_nCurrentVolume && app.m_devices[slot].BytesPerSector() != 0 &&
         FileDataFamilyOf(app) != FileDataFamily::kNone;
}

HexLoad LoadHexDocument(CKorvaneApp& app, const FoundItem& item) {
  HexLoad load;
  const int slot = static_cast<int>(app.m_nCurrentVolume) - 1;
  // Without a usable current volume the status stays kRefused, the default, even for a file too
  // large to show.
  if (slot < 0 || slot >= kSlotCount || !app.m_partitions[slot] || !app.m_bootSectors[slot]) return load;
  if (item.size > kHexViewLimit) {
    load.status = HexLoadStatus::kTooLarge;
    return load;
  }
  if (!IsReadableFileOfScan(app, item)) return load;
  // A copy of the device record, kept by the sector document.
  const DeviceRecord device = app.m_devices[slot];

  load.status = HexLoadStatus::kLoaded;
  if (item.size <= kHexWholeFileLimit) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(item.size), 0);
    FileDataTarget target;
    target.bytes = bytes;
    // result.bytes is how much was delivered; MemoryHexDocument marks the rest unread.
    const FileDataResult result = app.ReadFoundFile(target, item);
    // A read that failed on the device may have stopped before readable sectors: listing the
    // sectors instead lets each page read what can be read and mark only what cannot.
    if (result.error != FileDataError::kReadFailed) {
      load.document = std::make_unique<MemoryHexDocument>(std::move(bytes), result.bytes);
      return load;
    }
  }
  // Files above kHexWholeFileLimit, and small files whose read failed on the device, are listed as
  // sector runs and read page by page.
  SectorRunList runs;
  FileDataTarget target;
  target.runs = &runs;
  (void)app.ReadFoundFile(target, item);  // what it could list is shown, the rest is unread
  load.document = std::make_unique<SectorHexDocument>(app, device, item.size, std::move(runs));
  return load;
}

}  // namespace korvane::ui
