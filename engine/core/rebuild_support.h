// What the Unformat rebuilds of every file system share: a sector reader for searching a formatted
// volume, where a sector that cannot be read is passed over instead of ending the search, sector
// ranges, and the set-up of the synthetic volume in the mounted slot on which the ordinary scans then
// run. What the present format wrote over the old volume is CKorvaneApp::PresentFormatWrites.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/app.h"
#include "engine/core/byte_reader.h"
#include "engine/core/records.h"

namespace korvane {

// Volumes beyond this many sectors are refused by the rebuilds: it keeps every product of sectors
// and small factors far inside 64 bits.
inline constexpr std::uint64_t kMaxRebuildSectors = std::uint64_t{1} << 48;

// A sector range of a device, [first, end), absolute. Empty when end <= first.
struct SectorRange {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool Contains(std::uint64_t sector) const { return sector >= first && sector < end; }
  bool Empty() const { return end <= first; }
};

// Reads runs of sectors of one device for a rebuild. Requests are large; a request that fails is
// read again one sector at a time, so a bad sector costs only itself. The reader counts the sectors
// it could not read, and adds them to the engine's count of sectors the scan passed over.
class RebuildReader {
 public:
  // Largest single request.
  static constexpr std::uint64_t kChunkBytes = 1u << 20;

  RebuildReader(CKorvaneApp& app, const DeviceRecord& device) : m_app(app), m_device(device) {}

  std::uint32_t SectorBytes() const { return m_device.BytesPerSector(); }
  std::uint64_t Unreadable() const { return m_unreadable; }

  // One sector into `out` (resized to a sector); false when it cannot be read.
  bool ReadSector(std::uint64_t sector, std::vector<std::uint8_t>& out) {
    const std::uint32_t bytes = SectorBytes();
    out.assign(bytes, 0);
    std::uint64_t position = 0;
    if (bytes == 0 || !CheckedMul(sector, bytes, position) || !m_app.ReadBytes(m_device, position, out)) {
      CountUnreadable(sector, 1);
      return false;
    }
    return true;
  }

  // `count` sectors in one request into `out` (resized); false when they cannot be read.
  bool ReadSectors(std::uint64_t first, std::uint32_t count, std::vector<std::uint8_t>& out) {
    const std::uint32_t bytes = SectorBytes();
    std::uint64_t position = 0;
    std::uint64_t length = 0;
    if (bytes == 0 || count == 0 || !CheckedMul(first, bytes, position) || !CheckedMul(count, bytes, length) ||
        length > kChunkBytes) {
      return false;
    }
    out.assign(length, 0);
    if (!m_app.ReadBytes(m_device, position, out)) {
      CountUnreadable(first, count);
      return false;
    }
    return true;
  }

  // Calls visit(sector, bytes) for each of `count` sectors from absolute `first`, in order; `bytes`
  // is empty for a sector that could not be read. Ends early, answering false, when visit does.
  template <typename Visit>
  bool Scan(std::uint64_t first, std::uint64_t count, Visit&& visit) {
    const std::uint32_t bytes = SectorBytes();
    if (bytes == 0) return count == 0;
    const std::uint64_t perChunk = std::max<std::uint64_t>(1, kChunkBytes / bytes);
    std::vector<std::uint8_t> chunk;
    std::vector<std::uint8_t> single;
    std::uint64_t done = 0;
    while (done < count) {
      const std::uint64_t take = std::min(perChunk, count - done);
      std::uint64_t sector = 0;
      std::uint64_t position = 0;
      if (!CheckedAdd(first, done, sector) || sector > UINT64_MAX - take) return false;
      bool whole = CheckedMul(sector, bytes, position);
      if (whole) {
        chunk.resize(take * bytes);
        whole = m_app.ReadBytes(m_device, position, chunk);
      }
      for (std::uint64_t i = 0; i < take; ++i) {
        std::span<const std::uint8_t> view;
        if (whole) {
          view = std::span<const std::uint8_t>(chunk).subspan(i * bytes, bytes);
        } else if (ReadSector(sector + i, single)) {
          view = single;
        }
        if (!visit(sector + i, view)) return false;
      }
      done += take;
    }
    return true;
  }

 private:
  void CountUnreadable(std::uint64_t first, std::uint64_t sectors) {
    m_unreadable += sectors;
    m_app.NoteUnreadableSectors(first, sectors);
  }

  CKorvaneApp& m_app;
  const DeviceRecord m_device;  // a copy: the rebuild may overwrite the mounted slot's record
  std::uint64_t m_unreadable = 0;
};

// The ranges as the allocation map keeps them: sorted, those that overlap or touch joined.
std::vector<std::pair<std::uint64_t, std::uint64_t>> AsOverwritten(const std::vector<SectorRange>& ranges);

// Makes the mounted slot the rebuilt volume: a copy of the chosen slot's partition entry with the
// given type, the given boot-sector image, and the chosen slot's device (the handle is shared). The
// mounted slot becomes the current volume.
inline void MountRebuiltVolume(CKorvaneApp& app, int slot, FsKind type, const BootSectorCache& image) {
  const PartitionEntry entry = *app.m_partitions[slot];
  const DeviceRecord device = app.m_devices[slot];
  if (!app.m_partitions[kMountedSlot]) app.m_partitions[kMountedSlot] = std::make_unique<PartitionEntry>();
  *app.m_partitions[kMountedSlot] = entry;
  app.m_partitions[kMountedSlot]->type = type;
  if (!app.m_bootSectors[kMountedSlot]) app.m_bootSectors[kMountedSlot] = std::make_unique<BootSectorCache>();
  *app.m_bootSectors[kMountedSlot] = image;
  app.m_devices[kMountedSlot] = device;
  app.m_nCurrentVolume = kMountedSlot + 1;
}

}  // namespace korvane
