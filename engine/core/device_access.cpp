// The sector reader: the one place where the engine reads a disk.
#include <algorithm>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/byte_reader.h"

namespace korvane {

namespace {

// The piece a failed read is tried again in before it is tried sector by sector.
constexpr std::size_t kRetryBlockBytes = 64u << 10;

}  // namespace

bool CKorvaneApp::ReadBounded(std::uint64_t position, const DeviceRecord& device, std::uint8_t* buffer,
                              std::uint32_t length, std::uint32_t* bytesRead) {
  if (!device.IsOpen() || buffer == nullptr || bytesRead == nullptr) return false;
  const std::uint32_t sectorBytes = device.BytesPerSector();
  if (sectorBytes == 0) return false;
  // The range must lie inside the device; a read ending exactly on the last byte is served.
  if (position >= device.length || length > device.length - position) return false;

  if (length % sectorBytes == 0) {
    if (!m_platform->ReadAt(device.handle, position, std::span<std::uint8_t>(buffer, length))) return false;
    *bytesRead = length;
    return true;
  }
  // Round up to whole sectors, but never past the device's end.
  std::uint64_t rounded = (static_cast<std::uint64_t>(length) / sectorBytes + 1) * sectorBytes;
  rounded = std::min<std::uint64_t>(rounded, device.length - position);
  std::vector<std::uint8_t> whole(rounded, 0);
  if (!m_platform->ReadAt(device.handle, position, whole)) return false;
  std::copy_n(whole.begin(), length, buffer);
  *bytesRead = length;
  return true;
}

bool CKorvaneApp::ReadBytes(const DeviceRecord& device, std::uint64_t position, std::span<std::uint8_t> out) {
  if (out.size() > UINT32_MAX) return false;
  std::uint32_t got = 0;
  return ReadBounded(position, device, out.data(), static_cast<std::uint32_t>(out.size()), &got) &&
         got == out.size();
}

std::uint64_t CKorvaneApp::ReadBytesOrZeros(const DeviceRecord& device, std::uint64_t position,
                                            std::span<std::uint8_t> out,
                                            const std::function<void(std::uint64_t, std::uint64_t)>& unreadable) {
  if (ReadBytes(device, position, out)) return 0;
  // A failing read says only that some sector of the range is bad: narrow it down, first to blocks
  // (a bad stretch is mostly a few blocks long), then within each bad block to its sectors.
  const std::size_t sectorBytes = std::max<std::size_t>(device.BytesPerSector(), 1);
  std::uint64_t zeroed = 0;
  for (std::size_t block = 0; block < out.size(); block += kRetryBlockBytes) {
    const std::span<std::uint8_t> blockOut = out.subspan(block, std::min(kRetryBlockBytes, out.size() - block));
    if (ReadBytes(device, position + block, blockOut)) continue;
    for (std::size_t at = 0; at < blockOut.size(); at += sectorBytes) {
      const std::span<std::uint8_t> sector = blockOut.subspan(at, std::min(sectorBytes, blockOut.size() - at));
      if (ReadBytes(device, position + block + at, sector)) continue;
      std::fill(sector.begin(), sector.end(), std::uint8_t{0});
      zeroed += sector.size();
      if (unreadable) unreadable(position + block + at, sector.size());
    }
  }
  return zeroed;
}

}  // namespace korvane

namespace korvane {

std::int64_t SeekBounded(platform::Handle handle, std::uint64_t limit, const std::uint64_t* position) {
  if (handle == platform::kInvalidHandle || position == nullptr || *position >= limit) return -1;
  if (*position > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  return static_cast<std::int64_t>(*position);
}

}  // namespace korvane
