// A file's sector list kept as runs: which device sectors hold which sectors of the file. A
// fragmented file costs one run per fragment, so the list of a 32 GiB file in one piece is a few
// bytes, not 8 bytes per sector. File sectors that no run lists are unknown: nothing could say where
// they lie.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/file_data.h"

namespace korvane::ui {

class SectorRunList final : public SectorRunSink {
 public:
  struct Run {
    std::uint64_t fileSector = 0;
    std::uint64_t deviceSector = 0;  // kHoleSector: the run reads as zeros
    std::uint64_t count = 0;
    std::uint64_t End() const { return fileSector + count; }
    bool IsHole() const { return deviceSector == kHoleSector; }
  };

  // Runs arrive in file order; one that starts before the end of the last replaces it from there on.
  // Runs that continue the last one on the device (or a hole after a hole) are merged with it.
  void AppendSectors(std::uint64_t fileSector, std::uint64_t deviceSector, std::uint64_t count) override;

  // The run that holds a file sector, or null when no run lists it.
  const Run* Find(std::uint64_t fileSector) const;
  // The first run that ends after a file sector (the one holding it, or the next), or null.
  const Run* FindFrom(std::uint64_t fileSector) const;
  const std::vector<Run>& Runs() const { return m_runs; }
  std::size_t MemoryBytes() const { return m_runs.capacity() * sizeof(Run); }

 private:
  std::vector<Run> m_runs;
};

}  // namespace korvane::ui
