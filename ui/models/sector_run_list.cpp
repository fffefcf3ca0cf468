// Runs of a file's sectors.
#include "ui/models/sector_run_list.h"

#include <algorithm>
#include <limits>

namespace korvane::ui {

void SectorRunList::AppendSectors(std::uint64_t fileSector, std::uint64_t deviceSector, std::uint64_t count) {
  // Counts come from a reader bounded by the file's size; a run that would wrap is cut short.
  count = std::min(count, std::numeric_limits<std::uint64_t>::max() - fileSector);
  if (deviceSector != kHoleSector) count = std::min(count, kHoleSector - deviceSector);
  if (count == 0) return;
  while (!m_runs.empty() && m_runs.back().End() > fileSector) {
    Run& last = m_runs.back();
    if (last.fileSector >= fileSector) {
      m_runs.pop_back();
    } else {
      last.count = fileSector - last.fileSector;
    }
  }
  if (!m_runs.empty()) {
    Run& last = m_runs.back();
    const bool adjacent = last.End() == fileSector;
    const bool continues = last.IsHole() ? deviceSector == kHoleSector
                                         : deviceSector != kHoleSector && last.deviceSector + last.count == deviceSector;
    if (adjacent && continues) {
      last.count += count;
      return;
    }
  }
  m_runs.push_back({fileSector, deviceSector, count});
}

const SectorRunList::Run* SectorRunList::FindFrom(std::uint64_t fileSector) const {
  // Runs are sorted by file sector and do not overlap: the first run whose end lies past the sector.
  const auto it = std::upper_bound(m_runs.begin(), m_runs.end(), fileSector,
                                   [](std::uint64_t sector, const Run& run) { return sector < run.End(); });
  return it == m_runs.end() ? nullptr : &*it;
}

const SectorRunList::Run* SectorRunList::Find(std::uint64_t fileSector) const {
  const Run* run = FindFrom(fileSector);
  return run != nullptr && run->fileSector <= fileSector ? run : nullptr;
}

}  // namespace korvane::ui
