// Finding the pieces of an old MFT on a formatted volume by the numbers its records carry. Every
// file record names its own number at 0x2C, behind an update sequence that must be intact: a run of
// records at consecutive places whose numbers count up is a piece of the table, whatever wrote the
// bytes around it. The Unformat rebuild uses this where the old table's record 0 is gone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/byte_reader.h"
#include "engine/core/records.h"

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ntfs {

// The old table's records are taken as 1024 bytes (what every NTFS since the first has used).
inline constexpr std::uint64_t kSearchRecordBytes = 1024;

// One read of a record's length somewhere on the chosen volume.
struct MftProbe {
  bool hit = false;       // starts with "FILE"
  bool numbered = false;  // its header carries the record's own number
  std::uint32_t number = 0;
};

// Reads record-sized stretches of one volume, never outside it, and counts its reads.
class MftProber {
 public:
  // The volume's sectors [firstSector, endSector) of the device.
  MftProber(CKorvaneApp& app, const DeviceRecord& device, std::uint64_t firstSector, std::uint64_t endSector);

  std::uint32_t BytesPerSector() const { return m_bytesPerSector; }
  // Sectors from one record to the next (1 when a sector holds one or more records).
  std::uint64_t Step() const { return m_step; }
  std::uint64_t FirstByte() const { return m_firstByte; }
  std::uint64_t EndByte() const { return m_endByte; }
  std::uint64_t Count() const { return m_count; }
  MutableByteSpan Record() { return m_record; }

  // Whether a whole record at sector p (or byte b) lies inside the volume.
  bool Inside(std::uint64_t p) const;
  bool InsideByte(std::uint64_t b) const { return b >= m_firstByte && b <= m_endByte && m_endByte - b >= kSearchRecordBytes; }

  // Reads the record at sector p (or byte b). Outside the volume, or unreadable, it is a miss: one
  // bad sector must not end the search for a table that may lie elsewhere.
  MftProbe Read(std::uint64_t p);
  MftProbe ReadByte(std::uint64_t b);
  // Reads out.size() bytes from byte b, inside the volume; false when that cannot be done.
  bool ReadSpan(std::uint64_t b, MutableByteSpan out);
  // Whether the record at byte b is record n: "FILE", an intact update sequence, its number n. The
  // record's bytes (update sequence undone) stay in Record().
  bool IsRecord(std::uint64_t b, std::uint64_t n);

 private:
  CKorvaneApp& m_app;
  DeviceRecord m_device;
  std::uint32_t m_bytesPerSector;
  std::uint64_t m_firstByte = 0;
  std::uint64_t m_endByte = 0;
  std::uint64_t m_step = 2;
  std::uint64_t m_count = 0;
  std::vector<std::uint8_t> m_record;
};

// Records [firstRecord, firstRecord + records) of a table, found one after another from device
// byte `byte` on.
struct MftPiece {
  std::uint64_t firstRecord = 0;
  std::uint64_t records = 0;
  std::uint64_t byte = 0;

  std::uint64_t EndRecord() const { return firstRecord + records; }
  std::uint64_t EndByte() const { return byte + records * kSearchRecordBytes; }
};

// Where the records of one table lie, piece by piece. Invariant: no record number is held twice
// (a piece added later keeps only the numbers no piece holds yet), so stale copies of records (a
// mirror, an older table) never replace what was found first.
class MftLayout {
 public:
  // Adds the records of `piece` that no piece holds yet; the number of records added.
  std::uint64_t Add(const MftPiece& piece);
  bool Holds(std::uint64_t record) const;
  // The piece that holds the device byte `byte`, if any.
  std::optional<MftPiece> PieceAtByte(std::uint64_t byte) const;
  // One past the highest record held (0 when empty), and how many records are held.
  std::uint64_t RecordEnd() const;
  std::uint64_t Held() const { return m_held; }
  // Records from `from` up to RecordEnd() that no piece holds.
  std::uint64_t MissingFrom(std::uint64_t from) const;
  const std::map<std::uint64_t, MftPiece>& Pieces() const { return m_byRecord; }

  // The table's sector map for its first `records` records: entry j is the device sector that holds
  // sector j of the table's data, kHoleSector where no piece reaches.
  std::vector<std::uint64_t> SectorMap(std::uint64_t records, std::uint32_t bytesPerSector) const;

 private:
  void Insert(const MftPiece& piece);

  std::map<std::uint64_t, MftPiece> m_byRecord;      // by first record
  std::map<std::uint64_t, std::uint64_t> m_byByte;   // first byte -> first record
  std::uint64_t m_held = 0;
};

// Device byte ranges [begin, end) where the table cannot lie (the clusters that files in use had),
// kept sorted and merged once Finish() is called.
class ByteRanges {
 public:
  void Add(std::uint64_t begin, std::uint64_t end);
  void Finish();
  // The end of the range that holds `byte`, if one does (after Finish()).
  std::optional<std::uint64_t> EndAt(std::uint64_t byte) const;
  std::size_t Size() const { return m_ranges.size(); }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> m_ranges;
};

// The piece around record `number` found at byte `byte`: as far on either side as every record
// carries the number that continues it (read in growing stretches: a piece costs about one read of
// itself). Nothing when the record there is not `number`.
std::optional<MftPiece> ExtendPiece(CKorvaneApp& app, MftProber& prober, std::uint64_t byte, std::uint64_t number);

// One sweep over the volume with probes `stride` bytes apart (counted from the volume's start),
// passing over the places an earlier sweep with `previousStride` probed (0: none) and the pieces
// already held, and over the `occupied` ranges (when given). Every record found that no piece holds
// is extended into a piece and added, unless the piece belongs to a table that starts at one of
// `refusedStarts` (device bytes of another table's record 0: the present volume's MFT and mirror).
// False when asked to stop.
bool SweepForPieces(CKorvaneApp& app, MftProber& prober, MftLayout& layout, std::uint64_t stride,
                    std::uint64_t previousStride, std::span<const std::uint64_t> refusedStarts = {},
                    const ByteRanges* occupied = nullptr);

}  // namespace korvane::ntfs
