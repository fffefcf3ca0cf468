// The scan thread's view of the free-unit stream: the chunks it holds, bytes at any stream offset
// (copied only when they straddle two chunks), and moves to any offset. A move a little ahead reads
// on; a move far ahead, or back before the chunks held, restarts the reads at the unit of that offset,
// which is found on the map, so that units a walk steps over are never read.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "engine/carve/deep_scan_reader.h"
#include "engine/carve/deep_scan_units.h"

namespace korvane {

// A free unit whose first byte has a known stream offset: the place from which the unit of a later
// offset is counted on the map.
struct StreamAnchor {
  std::uint64_t unit = 0;
  std::uint64_t offset = 0;
};

class ScanStream {
 public:
  // Holds at most `maxHeld` chunks, which must be fewer than the reader has.
  ScanStream(FreeUnitReader& reader, const UnitMap& units, std::uint64_t endUnit, std::size_t maxHeld);
  ~ScanStream();
  ScanStream(const ScanStream&) = delete;
  ScanStream& operator=(const ScanStream&) = delete;

  // Starts the stream at the first free unit at or after `unit`; that unit has offset 0.
  void Start(std::uint64_t unit);
  // Makes the chunk that holds offset p one of those held; false when the stream ends before p.
  // `anchor`, when given, must lie at or before p; the nearest known place is used otherwise.
  bool Reach(std::uint64_t p, const StreamAnchor* anchor = nullptr);
  // Up to `count` bytes from p: inside a chunk when they lie in one, else copied into `staging` (which
  // must hold `count` bytes). Shorter where the stream ends; empty when p is past the end.
  std::span<const std::uint8_t> View(std::uint64_t p, std::size_t count, std::span<std::uint8_t> staging,
                                     const StreamAnchor* anchor = nullptr);
  // The held chunk that holds offset p, or null.
  const ScanChunk* Holding(std::uint64_t p) const;
  // The unit that holds offset p, which must lie in a held chunk.
  std::uint64_t UnitAt(std::uint64_t p) const;
  // Gives back the chunks that end at or before p.
  void ReleaseBefore(std::uint64_t p);

 private:
  // Takes the next chunk from the reader; false at the end of the stream.
  bool Pull();
  void ReleaseAll();
  // Restarts the reads at the unit of p (p rounded down to its unit); false when p is past the end.
  bool JumpTo(std::uint64_t p, const StreamAnchor* anchor);

  FreeUnitReader& m_reader;
  const UnitMap& m_units;
  std::uint64_t m_endUnit;
  std::size_t m_maxHeld;
  std::uint64_t m_jumpBytes;
  std::deque<ScanChunk*> m_held;
  std::uint64_t m_readerAt = 0;              // offset of the next chunk the reader hands out
  std::uint64_t m_streamEnd = UINT64_MAX;    // known once the last chunk has been seen
  StreamAnchor m_origin;                     // offset 0
  StreamAnchor m_last;                       // the last unit of the newest chunk
  bool m_lastValid = false;
};

}  // namespace korvane
