// The sector range of an Advance Scan, chosen with two sliders of 101 positions over the current
// volume: position p stands for sector p x (last / 100 + 1), capped at the last sector, so position
// 0 is the first sector and position 100 the last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

// The current volume as the range dialog needs it.
struct RawVolume {
  std::uint64_t sectors = 0;
  std::uint32_t bytesPerSector = 0;
  std::string sizeText;  // FormatSize of the volume's bytes
};

// The engine's current volume, when there is one: a slot in range that has a partition entry and a
// boot-sector copy, and at least one sector.
std::optional<RawVolume> CurrentRawVolume(const CKorvaneApp& app);

// Invariant: StartPosition() <= EndPosition(), and both sectors lie in [0, LastSector()].
class RawRangeModel {
 public:
  static constexpr int kSliderMax = 100;

  // The volume's sector count; 0 means no volume, which offers the range 0..0.
  void SetVolume(std::uint64_t sectors);
  bool HasVolume() const { return m_hasVolume; }
  std::uint64_t LastSector() const { return m_last; }
  std::uint64_t SectorsPerStep() const { return m_step; }
  // The sector a slider position stands for.
  std::uint64_t SectorAt(int position) const;

  // The start slider moved: it stops at the end slider. Returns where it is held.
  int MoveStart(int position);
  // The end slider moved: it stops at the start slider. Returns where it is held.
  int MoveEnd(int position);

  int StartPosition() const { return m_startPosition; }
  int EndPosition() const { return m_endPosition; }
  std::uint64_t StartSector() const { return m_start; }
  std::uint64_t EndSector() const { return m_end; }

 private:
  bool m_hasVolume = false;
  std::uint64_t m_last = 0;
  std::uint64_t m_step = 0;
  int m_startPosition = 0;
  int m_endPosition = 0;
  std::uint64_t m_start = 0;
  std::uint64_t m_end = 0;
};

}  // namespace korvane::ui
