// Fuzz target: the partition-table reader and the image probes over arbitrary disk contents. The
// first byte picks the sector size; the rest is the disk.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/byte_source.h"
#include "platform/disk_image_probe.h"
#include "platform/partition_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::platform;
  if (size < 1) return 0;
  const std::uint32_t sectorSize = (data[0] & 1) ? 4096 : 512;
  std::vector<std::uint8_t> disk(data + 1, data + size);
  const DiskReader reader = [&disk](std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > disk.size() || out.size() > disk.size() - offset) return false;
    if (!out.empty()) std::memcpy(out.data(), disk.data() + offset, out.size());
    return true;
  };
  // Claim a larger disk than the bytes given now and then, as a truncated image does.
  const std::uint64_t claimed = (data[0] & 2) ? disk.size() * 3 : disk.size();
  const PartitionTable table = ReadPartitionTable(reader, claimed, sectorSize);
  if (table.entries.size() > kMaxLayoutEntries) __builtin_trap();
  for (const LayoutEntry& e : table.entries) {
    if (e.startingOffset == 0 || e.length == 0 || e.startingOffset > claimed || e.length > claimed - e.startingOffset) {
      __builtin_trap();
    }
  }
  MemoryByteSource source(disk);
  const std::uint32_t detected = DetectImageSectorSize(source);
  (void)DetectChsShape(source, detected);
  return 0;
}
