// Slider positions to sectors, and the current volume the range is taken from.
#include "ui/models/raw_range.h"

#include <algorithm>

#include "engine/core/app.h"

namespace korvane::ui {

std::optional<RawVolume> CurrentRawVolume(const CKorvaneApp& app) {
  const int volume = app.m_nCurrentVolume;
  // m_nCurrentVolume counts from 1, and slot is its index from 0. A volume needs both a partition
  // entry and a boot-sector copy.
  if (volume < 1 || volume > kSlotCount) return std::nullopt;
  const int slot = volume - 1;
  if (!app.m_partitions[slot] || !app.m_bootSectors[slot]) return std::nullopt;
  RawVolume result;
  result.sectors = app.m_partitions[slot]->sectorCount;
  if (result.sectors == 0) return std::nullopt;
  result.bytesPerSector = app.m_devices[slot].BytesPerSector();
  std::uint64_t bytes = 0;
  // A byte count past 2^64 is shown as UINT64_MAX instead of a wrapped number.
  result.sizeText = FormatSize(__builtin_mul_overflow(result.sectors, std::uint64_t{result.bytesPerSector}, &bytes)
                                   ? UINT64_MAX
                                   : bytes);
  return result;
}

void RawRangeModel::SetVolume(std::uint64_t sectors) {
  *this = RawRangeModel();
  if (sectors == 0) return;
  m_hasVolume = true;
  m_last = sectors - 1;
  // Example: 1000 sectors give last 999 and step 10. Position 50 is sector 500, and position 100
  // (1000) is capped at 999.
  m_step = m_last / kSliderMax + 1;
  m_startPosition = 0;
  m_endPosition = kSliderMax;
  m_start = SectorAt(m_startPosition);
  m_end = SectorAt(m_endPosition);
}

std::uint64_t RawRangeModel::SectorAt(int position) const {
  if (!m_hasVolume || position <= 0) return 0;
  // Positions past 100 count as 100.
  const auto steps = static_cast<std::uint64_t>(std::min(position, kSliderMax));
  // steps <= 100 and m_step <= 2^64 / 100 + 1: the product can pass 2^64 only on the last
  // position of a volume of nearly 2^64 sectors, and is capped then.
  std::uint64_t sector = 0;
  if (__builtin_mul_overflow(steps, m_step, &sector)) return m_last;
  return std::min(sector, m_last);
}

int RawRangeModel::MoveStart(int position) {
  if (!m_hasVolume) return 0;
  position = std::clamp(position, 0, kSliderMax);
  // The start slider is held at the end slider's position, which keeps start <= end; MoveEnd holds
  // the end slider the same way.
  if (position > m_endPosition) position = m_endPosition;
  m_startPosition = position;
  m_start = SectorAt(position);
  return position;
}

int RawRangeModel::MoveEnd(int position) {
  if (!m_hasVolume) return 0;
  position = std::clamp(position, 0, kSliderMax);
  if (position < m_startPosition) position = m_startPosition;
  m_endPosition = position;
  m_end = SectorAt(position);
  return position;
}

}  // namespace korvane::ui
