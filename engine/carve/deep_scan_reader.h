// The deep scan's reads: the free units of the scanned range as one stream of bytes, read ahead in
// large chunks by a few threads of their own while the scan matches content in the chunks already
// read. The same threads also make the first, most common test of the scan: for every unit that starts
// inside a chunk they ask the content recogniser about its first bytes, and mark the units where
// nothing is recognised, so that the scan thread passes over them without asking again.
//
// The stream is the concatenation of the free units of [first unit, end unit) in unit order; its
// offset 0 is the first byte of the first free unit, so every unit starts at a multiple of the unit
// size. Used units are never read. A chunk holds up to its capacity of stream bytes, gathered from as
// many runs of consecutive free units as fit (a unit larger than a chunk is spread over several).
// Sectors that cannot be read are given as zeros and counted.
//
// Threads: the scan thread calls everything here. The reading threads take chunk positions in stream
// order and hand chunks over in that order, whichever finishes first. A chunk handed out by Next()
// belongs to the scan thread until it is given back with Release().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "engine/carve/deep_scan_units.h"
#include "engine/core/records.h"

namespace korvane {

class CKorvaneApp;

// A stretch of a chunk that lies on consecutive device bytes.
struct ScanChunkRun {
  std::uint64_t streamOffset = 0;  // of its first byte
  std::uint64_t unit = 0;          // the unit that holds its first byte
  std::uint64_t unitOffset = 0;    // of its first byte inside that unit
  std::uint64_t length = 0;
};

struct ScanChunk {
  // The chunk size, not cleared before use: only bytes read are ever looked at.
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;             // bytes of the stream held
  std::uint64_t streamOffset = 0;   // of bytes[0]
  std::vector<ScanChunkRun> runs;   // in stream order
  bool last = false;                // the stream ends with this chunk
  // One flag per unit that starts in the chunk (the first at FirstUnitStart()): 1 when nothing is
  // recognised at its start, 0 when the scan must look (something is, or its first bytes run on into
  // the next chunk).
  std::vector<std::uint8_t> quiet;
  std::uint64_t unitBytes = 0;
  std::uint64_t generation = 0;
  std::uint64_t sequence = 0;

  std::uint64_t End() const { return streamOffset + size; }
  std::uint64_t FirstUnitStart() const {
    return (streamOffset + unitBytes - 1) / unitBytes * unitBytes;
  }
  // The unit holding a stream offset inside the chunk.
  std::uint64_t UnitAt(std::uint64_t offset) const;
  // Whether the unit starting at `offset` (a unit start inside the chunk) is known to hold nothing.
  bool IsQuiet(std::uint64_t offset) const;
  // The first unit start at or after `offset` that is not known to be quiet; at or past End() when
  // every unit left in the chunk is.
  std::uint64_t NextLoud(std::uint64_t offset) const;
};

class FreeUnitReader {
 public:
  // True when nothing is recognised at the start of a unit whose first bytes are given.
  using QuietTest = std::function<bool(std::span<const std::uint8_t>)>;

  // `chunkBytes` per chunk; `workers` reading threads; the scan holds at most `held` chunks at once.
  // `testBytes`: how many bytes from a unit's start the quiet test is given (a unit with fewer left in
  // its chunk is not tested).
  FreeUnitReader(CKorvaneApp& app, const DeviceRecord& device, const UnitMap& units, std::uint64_t endUnit,
                 std::size_t chunkBytes, std::size_t workers, std::size_t held, std::size_t testBytes, QuietTest test);
  ~FreeUnitReader();
  FreeUnitReader(const FreeUnitReader&) = delete;
  FreeUnitReader& operator=(const FreeUnitReader&) = delete;

  // (Re)starts the stream at the first free unit at or after `unit`, whose first byte has the stream
  // offset `streamOffset` (a multiple of the unit size). Every chunk handed out before must have
  // been released; chunks read for the old position are dropped.
  void Restart(std::uint64_t unit, std::uint64_t streamOffset);
  // The next chunk of the stream, waiting for it to be read; null when the stream has ended.
  ScanChunk* Next();
  void Release(ScanChunk* chunk);

  std::uint64_t UnreadableSectors() const { return m_unreadable.load(); }
  std::size_t ChunkBytes() const { return m_chunkBytes; }

 private:
  void Work();
  // Under the lock: decides which stream bytes the chunk gets and moves the position on.
  void Plan(ScanChunk& chunk);
  // Outside the lock: reads the chunk's runs and marks its quiet units; stops early when the
  // position it was planned for is abandoned.
  void Load(ScanChunk& chunk);
  // Reads device bytes; sectors that cannot be read become zeros and are counted.
  void ReadRobust(std::uint64_t position, std::uint8_t* out, std::uint64_t length);

  CKorvaneApp& m_app;
  DeviceRecord m_device;
  UnitMap m_units;
  std::uint64_t m_endUnit;
  std::size_t m_chunkBytes;
  std::size_t m_testBytes;
  QuietTest m_test;

  std::vector<std::unique_ptr<ScanChunk>> m_chunks;  // every chunk, owned here

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<ScanChunk*> m_free;
  std::map<std::uint64_t, ScanChunk*> m_done;  // read, waiting to be handed out, by sequence
  std::atomic<std::uint64_t> m_generation{0};
  std::atomic<bool> m_quit{false};
  std::atomic<std::uint64_t> m_unreadable{0};
  bool m_started = false;
  std::uint64_t m_planned = 0;  // chunks planned in this generation
  std::uint64_t m_handed = 0;   // chunks handed out in this generation
  bool m_planEnded = false;     // the last chunk of this generation has been planned

  // The planning position (under the lock).
  std::unique_ptr<UnitRunIterator> m_runs;
  std::uint64_t m_runUnit = 0;   // the pending run of free units
  std::uint64_t m_runUnits = 0;
  std::uint64_t m_runDone = 0;   // bytes of it already planned
  std::uint64_t m_streamAt = 0;  // stream offset of the next byte
  bool m_runsEnded = false;

  std::vector<std::thread> m_threads;
};

}  // namespace korvane
