// Finding the pieces of an old MFT by the numbers its records carry.
#include "engine/ntfs/ntfs_mft_search.h"

#include <algorithm>
#include <new>

#include "engine/core/app.h"
#include "engine/ntfs/ntfs_record.h"
#include "engine/core/file_data.h"

namespace korvane::ntfs {

MftProber::MftProber(CKorvaneApp& app, const DeviceRecord& device, std::uint64_t firstSector, std::uint64_t endSector)
    : m_app(app), m_device(device), m_bytesPerSector(device.BytesPerSector()), m_record(kSearchRecordBytes) {
  m_step = m_bytesPerSector >= kSearchRecordBytes || m_bytesPerSector == 0 ? 1 : kSearchRecordBytes / m_bytesPerSector;
  if (!CheckedMul(firstSector, m_bytesPerSector, m_firstByte) || !CheckedMul(endSector, m_bytesPerSector, m_endByte)) {
    m_firstByte = m_endByte = 0;
  }
}

bool MftProber::Inside(std::uint64_t p) const {
  std::uint64_t byte = 0;
  return CheckedMul(p, m_bytesPerSector, byte) && InsideByte(byte);
}

MftProbe MftProber::Read(std::uint64_t p) {
  std::uint64_t byte = 0;
  if (!CheckedMul(p, m_bytesPerSector, byte)) {
    ++m_count;
    return {};
  }
  return ReadByte(byte);
}

MftProbe MftProber::ReadByte(std::uint64_t b) {
  ++m_count;
  MftProbe probe;
  if (!InsideByte(b) || !m_app.ReadBytes(m_device, b, m_record)) return probe;
  const ByteSpan bytes(m_record);
  probe.hit = IsFileRecord(bytes);
  // Headers older than NTFS 3.1 keep the update sequence where the number would be.
  probe.numbered = probe.hit && Le16(bytes, record_field::kUpdateSequenceOffset) >= record_field::kHeaderWithNumber;
  if (probe.numbered) probe.number = Le32(bytes, record_field::kRecordNumber);
  return probe;
}

bool MftProber::ReadSpan(std::uint64_t b, MutableByteSpan out) {
  ++m_count;
  return b >= m_firstByte && b <= m_endByte && out.size() <= m_endByte - b && m_app.ReadBytes(m_device, b, out);
}

bool MftProber::IsRecord(std::uint64_t b, std::uint64_t n) {
  const MftProbe probe = ReadByte(b);
  return probe.numbered && probe.number == n && ApplyFixups(m_record);
}

std::uint64_t MftLayout::Add(const MftPiece& piece) {
  // The stretches of the piece's numbers that no piece holds (pieces never overlap, sorted).
  std::vector<MftPiece> rest;
  std::uint64_t at = piece.firstRecord;
  const std::uint64_t end = piece.EndRecord();
  auto it = m_byRecord.upper_bound(at);
  if (it != m_byRecord.begin()) at = std::max(at, std::prev(it)->second.EndRecord());
  while (at < end) {
    const std::uint64_t stop = it == m_byRecord.end() ? end : std::min(end, it->first);
    if (stop > at) rest.push_back({at, stop - at, piece.byte + (at - piece.firstRecord) * kSearchRecordBytes});
    if (it == m_byRecord.end()) break;
    at = std::max(at, it->second.EndRecord());
    ++it;
  }
  std::uint64_t added = 0;
  for (const MftPiece& part : rest) {
    Insert(part);
    added += part.records;
  }
  return added;
}

void MftLayout::Insert(const MftPiece& piece) {
  m_byRecord[piece.firstRecord] = piece;
  m_byByte[piece.byte] = piece.firstRecord;
  m_held += piece.records;
}

bool MftLayout::Holds(std::uint64_t record) const {
  auto it = m_byRecord.upper_bound(record);
  if (it == m_byRecord.begin()) return false;
  --it;
  return record < it->second.EndRecord();
}

std::optional<MftPiece> MftLayout::PieceAtByte(std::uint64_t byte) const {
  auto it = m_byByte.upper_bound(byte);
  if (it == m_byByte.begin()) return std::nullopt;
  --it;
  const MftPiece& piece = m_byRecord.at(it->second);
  if (byte >= piece.EndByte()) return std::nullopt;
  return piece;
}

std::uint64_t MftLayout::RecordEnd() const { return m_byRecord.empty() ? 0 : m_byRecord.rbegin()->second.EndRecord(); }

std::uint64_t MftLayout::MissingFrom(std::uint64_t from) const {
  const std::uint64_t end = RecordEnd();
  if (from >= end) return 0;
  std::uint64_t held = 0;
  for (const auto& [first, piece] : m_byRecord) {
    const std::uint64_t a = std::max(first, from);
    const std::uint64_t b = piece.EndRecord();
    if (b > a) held += b - a;
  }
  return end - from - held;
}

std::vector<std::uint64_t> MftLayout::SectorMap(std::uint64_t records, std::uint32_t bytesPerSector) const {
  if (bytesPerSector == 0) return {};
  std::uint64_t bytes = 0;
  if (!CheckedMul(records, kSearchRecordBytes, bytes)) return {};
  const std::uint64_t entries = (bytes + bytesPerSector - 1) / bytesPerSector;
  std::vector<std::uint64_t> map;
  try {
    map.assign(static_cast<std::size_t>(entries), kHoleSector);
  } catch (const std::bad_alloc&) {
    return {};
  }
  for (const auto& [first, piece] : m_byRecord) {
    if (first >= records) break;
    // The table's bytes this piece holds, and the sectors of the table that they touch.
    const std::uint64_t from = first * kSearchRecordBytes;
    const std::uint64_t to = std::min(piece.EndRecord(), records) * kSearchRecordBytes;
    for (std::uint64_t j = from / bytesPerSector; j * bytesPerSector < to && j < entries; ++j) {
      if (map[static_cast<std::size_t>(j)] != kHoleSector) continue;
      // The device byte of the table's sector j, as this piece places it; a sector that starts
      // before the piece takes its place from the piece too (its other records are checked by
      // their numbers when they are read).
      const std::uint64_t tableByte = j * bytesPerSector;
      if (tableByte < from && piece.byte < from - tableByte) continue;
      const std::uint64_t device = piece.byte + tableByte - from;
      if (device % bytesPerSector == 0) map[static_cast<std::size_t>(j)] = device / bytesPerSector;
    }
  }
  return map;
}

namespace {

// Records read at once while a piece is followed: from four (one cluster of 4 KiB) doubling up to
// 1 MiB, so that a piece costs about one read of itself whatever its length.
constexpr std::uint64_t kFirstReach = 4;
constexpr std::uint64_t kLongestReach = 1024;

// Whether a record as read is record n: "FILE", a header with the number, that number, an intact
// update sequence.
bool Carries(ByteSpan record, std::uint64_t n) {
  if (!IsFileRecord(record) || Le16(record, record_field::kUpdateSequenceOffset) < record_field::kHeaderWithNumber ||
      Le32(record, record_field::kRecordNumber) != n) {
    return false;
  }
  std::vector<std::uint8_t> copy(record.begin(), record.end());
  return ApplyFixups(copy);
}

// How many records on one side of the anchor continue it, every one of them read and checked (a
// record in between that is not the table's ends the piece there, even where the table goes on
// further: a piece is only what lies unbroken).
std::uint64_t Reach(CKorvaneApp& app, MftProber& prober, std::uint64_t byte, std::uint64_t number, bool backwards) {
  std::uint64_t good = 0;
  std::vector<std::uint8_t> buffer;
  for (std::uint64_t chunk = kFirstReach;; chunk = std::min(chunk * 2, kLongestReach)) {
    // Records good + 1 .. good + count on this side, as far as the volume and the numbers go.
    std::uint64_t count = chunk;
    std::uint64_t from = 0;  // device byte of the lowest of them
    if (backwards) {
      count = std::min(count, number - good);
      count = std::min(count, (byte - prober.FirstByte()) / kSearchRecordBytes - good);
      if (count == 0) return good;
      from = byte - (good + count) * kSearchRecordBytes;
    } else {
      if (number + good >= UINT32_MAX) return good;
      count = std::min(count, UINT32_MAX - (number + good));
      const std::uint64_t next = byte + (good + 1) * kSearchRecordBytes;
      if (next >= prober.EndByte()) return good;
      count = std::min(count, (prober.EndByte() - next) / kSearchRecordBytes);
      if (count == 0) return good;
      from = next;
    }
    buffer.resize(static_cast<std::size_t>(count * kSearchRecordBytes));
    if (!prober.ReadSpan(from, buffer)) return good;
    for (std::uint64_t i = 0; i < count; ++i) {
      // Outward from the anchor.
      const std::uint64_t d = good + 1;
      const std::uint64_t index = backwards ? count - 1 - i : i;
      const ByteSpan record(buffer.data() + index * kSearchRecordBytes, kSearchRecordBytes);
      if (!Carries(record, backwards ? number - d : number + d)) return good;
      good = d;
    }
    if (!app.KeepGoing()) return good;
  }
}

}  // namespace

std::optional<MftPiece> ExtendPiece(CKorvaneApp& app, MftProber& prober, std::uint64_t byte, std::uint64_t number) {
  if (!prober.IsRecord(byte, number)) return std::nullopt;
  const std::uint64_t after = Reach(app, prober, byte, number, false);
  const std::uint64_t before = Reach(app, prober, byte, number, true);
  MftPiece piece;
  piece.firstRecord = number - before;
  piece.records = before + after + 1;
  piece.byte = byte - before * kSearchRecordBytes;
  return piece;
}

void ByteRanges::Add(std::uint64_t begin, std::uint64_t end) {
  if (end > begin) m_ranges.emplace_back(begin, end);
}

void ByteRanges::Finish() {
  std::sort(m_ranges.begin(), m_ranges.end());
  std::size_t kept = 0;
  for (const auto& range : m_ranges) {
    if (kept > 0 && range.first <= m_ranges[kept - 1].second) {
      m_ranges[kept - 1].second = std::max(m_ranges[kept - 1].second, range.second);
    } else {
      m_ranges[kept++] = range;
    }
  }
  m_ranges.resize(kept);
}

std::optional<std::uint64_t> ByteRanges::EndAt(std::uint64_t byte) const {
  auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), std::make_pair(byte, UINT64_MAX));
  if (it == m_ranges.begin()) return std::nullopt;
  --it;
  if (byte >= it->second) return std::nullopt;
  return it->second;
}

bool SweepForPieces(CKorvaneApp& app, MftProber& prober, MftLayout& layout, std::uint64_t stride,
                    std::uint64_t previousStride, std::span<const std::uint64_t> refusedStarts,
                    const ByteRanges* occupied) {
  if (stride == 0) return true;
  const std::uint64_t first = prober.FirstByte();
  for (std::uint64_t b = first; prober.InsideByte(b);) {
    if (!app.KeepGoing()) return false;
    const std::uint64_t offset = b - first;
    // Past a piece held or a range the table cannot lie in, to the next probe place.
    std::optional<std::uint64_t> skipTo;
    if (const auto held = layout.PieceAtByte(b)) skipTo = held->EndByte();
    if (occupied != nullptr && !skipTo) skipTo = occupied->EndAt(b);
    if (skipTo) {
      const std::uint64_t past = *skipTo - first;
      const std::uint64_t next = (past + stride - 1) / stride * stride;
      if (next <= offset || !CheckedAdd(first, next, b)) break;
      continue;
    }
    if (previousStride == 0 || offset % previousStride != 0) {
      const MftProbe probe = prober.ReadByte(b);
      if (probe.numbered && !layout.Holds(probe.number)) {
        const auto piece = ExtendPiece(app, prober, b, probe.number);
        // The table a piece belongs to starts where its record 0 would lie.
        const std::uint64_t back = std::uint64_t{probe.number} * kSearchRecordBytes;
        const bool refused = back <= b && std::find(refusedStarts.begin(), refusedStarts.end(), b - back) != refusedStarts.end();
        if (piece && !refused) layout.Add(*piece);
      }
    }
    if (!CheckedAdd(b, stride, b)) break;
  }
  return true;
}

}  // namespace korvane::ntfs
