// Fuzz target for the boot-sector tests and the telling of a volume's first sector from its backup
// copy (MatchBootSector). The first two bytes are the number of the sector under test, the third
// picks the sector size and whether the device claims more than the bytes given (an image cut
// short); the rest is the disk. Besides memory safety it checks the promises a match makes: a
// known kind, a volume of some sectors (the device's, or larger ones the sector read starts) that
// starts on the device, at or before the sector that was read (before it for a copy), and whose
// extent does not overflow. The choice between a boot sector's copies runs inside the match.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/volumes/boot_sector_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane;
  if (size < 3) return 0;
  const std::uint64_t sectorNumber = data[0] | (std::uint64_t{data[1]} << 8);
  const std::uint32_t sectorBytes = (data[2] & 1) ? 4096 : 512;
  const std::span<const std::uint8_t> disk(data + 3, size - 3);
  DeviceRecord device;
  device.handle = 1;
  device.geometry.bytesPerSector = sectorBytes;
  device.geometry.tracksPerCylinder = 255;
  device.geometry.sectorsPerTrack = 63;
  device.length = (data[2] & 2) ? disk.size() * 64 : disk.size();

  // The sector under test: the disk's own when it holds that sector, else its first bytes.
  std::vector<std::uint8_t> sector(sectorBytes, 0);
  const std::uint64_t at = sectorNumber * sectorBytes;
  const std::uint64_t from = at + sectorBytes <= disk.size() ? at : 0;
  std::memcpy(sector.data(), disk.data() + from, std::min<std::size_t>(sectorBytes, disk.size() - from));
  const SectorReader read = [&disk, sectorBytes](std::uint64_t n, std::span<std::uint8_t> out) {
    if (n > disk.size() / sectorBytes) return false;
    const std::uint64_t offset = n * sectorBytes;
    if (offset > disk.size() || out.size() > disk.size() - offset) return false;
    std::memcpy(out.data(), disk.data() + offset, out.size());
    return true;
  };

  const auto match = MatchBootSector(device, sectorNumber, sector, read);
  if (!match) return 0;
  const PartitionEntry& e = match->entry;
  // The volume's sectors: the device's, or larger ones that the sector read starts.
  const std::uint32_t volumeBytes = match->sectorBytes;
  if (volumeBytes < sectorBytes || volumeBytes > 4096 || volumeBytes % sectorBytes != 0) __builtin_trap();
  const std::uint64_t ratio = volumeBytes / sectorBytes;
  if (sectorNumber % ratio != 0) __builtin_trap();
  const std::uint64_t deviceSectors = device.length / volumeBytes;
  const std::uint64_t readAt = sectorNumber / ratio;
  if (e.type != fs_kind::kFat32 && e.type != fs_kind::kNtfs && e.type != fs_kind::kExfat) __builtin_trap();
  if (e.sectorCount == 0 || e.firstSector >= deviceSectors) __builtin_trap();
  if (e.firstSector > readAt || (match->backup && e.firstSector == readAt)) __builtin_trap();
  if (e.sectorCount >= UINT64_MAX - e.firstSector) __builtin_trap();
  return 0;
}
