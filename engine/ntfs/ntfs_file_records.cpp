// A file's base record and the extension records its attribute list names.
#include "engine/ntfs/ntfs_file_records.h"

#include <algorithm>

#include "engine/core/app.h"
#include "engine/core/file_data.h"

namespace korvane::ntfs {

// Keeps its own copy of the base record, so the list header found here and every extent and name
// later taken from the base point into m_base, not into the caller's buffer; an extension record's
// list is not followed.
NtfsFileRecords::NtfsFileRecords(ByteSpan base, std::uint64_t number)
    : m_base(base.begin(), base.end()), m_number(number), m_header(ReadRecordHeader(base)) {
  // A list kept in an extension record would be a list of a list: only the base's counts.
  if (!m_header.IsExtension() && ntfs::HasAttributeList(m_base)) {
    m_listHeader = FindMftAttribute(ByteSpan(m_base), kAttrAttributeList);
  }
}

// Clears everything first, so each call rereads the list and its records from scratch (LoadMftMap
// calls it once per round). No list gives true with nothing loaded; a list too long or unreadable
// gives false.
bool NtfsFileRecords::LoadExtensions(CKorvaneApp& app, const NtfsGeometry& geometry, const RecordReader& read) {
  m_extensions.clear();
  m_refused.clear();
  m_list.clear();
  m_listValue.clear();
  if (!m_listHeader) return true;
  if (m_listHeader->ValueLength() > kMaxListBytes) return false;
  std::uint64_t length = 0;
  // A nonzero result is a failed read: the partial value is dropped so m_list stays empty.
  if (ReadAttributeValue(app, geometry, ByteSpan(m_base), *m_listHeader, true, &m_listValue, &length) != 0) {
    m_listValue.clear();
    return false;
  }
  m_list = ParseAttributeList(m_listValue);

  std::vector<std::uint8_t> buffer(m_base.size());
  for (const AttributeListEntry& entry : m_list) {
    const std::uint64_t n = ReferenceRecord(entry.reference);
    // A list names one record once per attribute it holds there, so a record already kept, or the
    // base itself, is skipped rather than read again.
    if (n == m_number || RecordOf(entry.reference) != nullptr) continue;
    if (std::find(m_refused.begin(), m_refused.end(), n) != m_refused.end()) continue;
    // Refused records count toward the limit too, so a list naming many bad records still costs at
    // most kMaxExtensions reads.
    if (m_extensions.size() + m_refused.size() >= kMaxExtensions) break;
    if (!KeepIfExtension(read, n, ReferenceSequence(entry.reference), buffer)) m_refused.push_back(n);
  }
  return true;
}

// Only a deleted base record looks beyond its list, at numbers the scan indexed; records refused
// here are not added to m_refused, and 0 is passed as the listed sequence because no list entry
// gives one.
void NtfsFileRecords::GatherExtensions(const RecordReader& read, std::span<const std::uint64_t> numbers) {
  if (numbers.empty() || m_header.inUse || m_header.IsExtension()) return;
  std::vector<std::uint8_t> buffer(m_base.size());
  for (const std::uint64_t n : numbers) {
    if (m_extensions.size() + m_refused.size() >= kMaxExtensions) break;
    if (n == m_number || RecordOf(n) != nullptr) continue;
    if (std::find(m_refused.begin(), m_refused.end(), n) != m_refused.end()) continue;
    KeepIfExtension(read, n, 0, buffer);
  }
}

bool NtfsFileRecords::KeepIfExtension(const RecordReader& read, std::uint64_t n, std::uint16_t listedSequence,
                                      MutableByteSpan buffer) {
  // The buffer is reused across calls; only a record that passes is copied out into m_extensions.
  if (!read || read(n, buffer) != MftRecordState::kOk) return false;
  // The extension names this record as its base, both as they were when the list was written.
  const MftRecordHeader header = ReadRecordHeader(buffer);
  // Three checks: the extension's base number is this record, its base sequence fits this record's
  // header, and the sequence the list gave fits the extension's own header.
  if (ReferenceRecord(header.baseReference) != m_number ||
      !SequenceMatches(ReferenceSequence(header.baseReference), m_header) ||
      !SequenceMatches(listedSequence, header)) {
    return false;
  }
  m_extensions.emplace_back(n, std::vector<std::uint8_t>(buffer.begin(), buffer.end()));
  return true;
}

// Only the record number of the reference is compared; the search is linear over at most
// kMaxExtensions kept records.
const std::vector<std::uint8_t>* NtfsFileRecords::RecordOf(std::uint64_t reference) const {
  const std::uint64_t n = ReferenceRecord(reference);
  if (n == m_number) return &m_base;
  for (const auto& [number, bytes] : m_extensions) {
    if (number == n) return &bytes;
  }
  return nullptr;
}

// An attribute is found by type and instance inside the record the entry names; no record or no
// match gives nullopt.
std::optional<AttributeExtent> NtfsFileRecords::Resolve(const AttributeListEntry& entry) const {
  const std::vector<std::uint8_t>* record = RecordOf(entry.reference);
  if (record == nullptr) return std::nullopt;
  AttributeWalker walker(*record);
  while (auto header = walker.Next()) {
    if (header->type == entry.type && header->instance == entry.instance) {
      return AttributeExtent{ByteSpan(*record), *header};
    }
  }
  return std::nullopt;
}

// Offers each resolved resident $FILE_NAME in list order and stops as soon as the chooser accepts
// one; then falls back to the base's own name, and for a deleted file to the first extension that
// has one.
std::optional<NtfsFileName> NtfsFileRecords::FileName() const {
  FileNameChooser chooser;
  for (const AttributeListEntry& entry : m_list) {
    if (entry.type != kAttrFileName) continue;
    const auto attribute = Resolve(entry);
    if (!attribute) continue;
    const auto value = ResidentValue(attribute->record, attribute->header);
    if (value && chooser.Offer(*value, attribute->header.offset + attribute->header.valueOffset)) break;
  }
  if (auto name = chooser.Result()) return name;
  if (auto name = FindMftFileName(m_base)) return name;
  // A deleted file's name may be in a record its list no longer names.
  if (m_header.inUse) return std::nullopt;
  for (const auto& extension : m_extensions) {
    if (auto name = FindMftFileName(extension.second)) return name;
  }
  return std::nullopt;
}

// The stream is the name of the first $DATA entry in the list, or of the base's $DATA when the
// list has none. The extents point into this object's records, so they stay valid only until
// LoadExtensions clears m_extensions or the object goes.
std::vector<AttributeExtent> NtfsFileRecords::DataExtents() const {
  std::vector<AttributeExtent> extents;
  const auto first = std::find_if(m_list.begin(), m_list.end(),
                                  [](const AttributeListEntry& e) { return e.type == kAttrData; });
  const auto baseData = FindMftAttribute(ByteSpan(m_base), kAttrData);
  ByteSpan stream;
  if (first != m_list.end()) {
    stream = first->name;
    for (auto it = first; it != m_list.end(); ++it) {
      if (it->type != kAttrData || !std::equal(it->name.begin(), it->name.end(), stream.begin(), stream.end())) continue;
      if (auto extent = Resolve(*it)) extents.push_back(*extent);
    }
  } else if (baseData) {
    stream = AttributeName(ByteSpan(m_base), *baseData);
    extents.push_back({ByteSpan(m_base), *baseData});
  }
  // A deleted file's list may have lost entries whose pieces are still in its records: every
  // piece of the stream there counts, each once.
  if (!m_header.inUse && (first != m_list.end() || baseData)) {
    auto offer = [&](const std::vector<std::uint8_t>& record) {
      AttributeWalker walker(record);
      while (auto header = walker.Next()) {
        if (header->type != kAttrData) continue;
        const ByteSpan name = AttributeName(ByteSpan(record), *header);
        if (!std::equal(name.begin(), name.end(), stream.begin(), stream.end())) continue;
        // A piece is the same one when it sits in the same record at the same offset, which keeps
        // list pieces from being added twice.
        const bool known = std::any_of(extents.begin(), extents.end(), [&](const AttributeExtent& e) {
          return e.record.data() == record.data() && e.header.offset == header->offset;
        });
        if (!known) extents.push_back({ByteSpan(record), *header});
      }
    };
    offer(m_base);
    for (const auto& extension : m_extensions) offer(extension.second);
  }
  // The sort is stable, so among pieces with one first VCN the list's come first and survive
  // unique: with list pieces at VCN 0 and 100 and a scanned piece also at 100, the list's piece at
  // 100 is kept.
  std::stable_sort(extents.begin(), extents.end(), [](const AttributeExtent& a, const AttributeExtent& b) {
    return a.header.firstVcn < b.header.firstVcn;
  });
  // Two pieces for one VCN: the second is damage.
  extents.erase(std::unique(extents.begin(), extents.end(),
                            [](const AttributeExtent& a, const AttributeExtent& b) {
                              return a.header.firstVcn == b.header.firstVcn;
                            }),
                extents.end());
  return extents;
}

std::optional<MftRecordSummary> NtfsFileRecords::Summary(bool nameless) const {
  auto name = FileName();
  // A nameless summary is allowed only for a deleted record without any name, and then only when
  // it has data from VCN 0.
  nameless = nameless && !name && !m_header.inUse;
  if (!name && !nameless) return std::nullopt;
  MftRecordSummary summary;
  summary.hasAttributeList = HasAttributeList();
  summary.inUse = m_header.inUse;
  if (name) {
    summary.fileNameValueLength = name->valueLength;
    summary.fileName = std::move(*name);
  }
  const auto extents = DataExtents();
  // Data counts only when the sorted pieces start at VCN 0; a record holding only a continuation
  // has no data length here.
  if (!extents.empty() && extents.front().header.firstVcn == 0) {
    summary.hasData = true;
    summary.dataLength = extents.front().header.ValueLength();
    summary.dataTransformed = extents.front().header.IsTransformed();
  }
  if (nameless && !summary.hasData) return std::nullopt;
  return summary;
}

// The index must be sorted by pair: lower_bound finds (base, 0) and the numbers paired with base
// are taken in order, at most kMaxExtensions of them.
std::vector<std::uint64_t> ExtensionsOf(std::span<const std::pair<std::uint64_t, std::uint64_t>> index,
                                        std::uint64_t base) {
  std::vector<std::uint64_t> numbers;
  auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(base, std::uint64_t{0}));
  for (; it != index.end() && it->first == base && numbers.size() < NtfsFileRecords::kMaxExtensions; ++it) {
    numbers.push_back(it->second);
  }
  return numbers;
}

// The MFT's own records are read through a map built from its pieces found so far: each round maps
// the contiguous pieces, then rereads the extension records those pieces make readable, which may
// give more pieces. Returns -1 on any failure, or when no piece is usable.
std::int64_t LoadMftMap(CKorvaneApp& app, const NtfsGeometry& geometry, NtfsFileRecords& record0,
                        std::vector<std::uint64_t>* map) {
  if (map == nullptr) return -1;
  std::vector<std::uint64_t> known;
  const NtfsFileRecords::RecordReader read = [&](std::uint64_t n, MutableByteSpan out) {
    return ReadMftRecord(app, geometry, known, n, out);
  };
  std::size_t used = 0;
  // Each round maps at least one more piece. The MFT keeps its own extension records in its first
  // pieces, so a round or two find them all; a chain of more rounds than this is damage.
  constexpr std::size_t kMaxRounds = 16;
  for (std::size_t round = 0;; ++round) {
    // The pieces as the latest reading of the extension records gives them.
    const std::vector<AttributeExtent> extents = record0.DataExtents();
    const auto usable = ContiguousExtents(extents);
    // A round goes on only while it yields more contiguous pieces than the last; with kMaxRounds a
    // chain of pieces that keeps growing still ends.
    const bool more = usable.size() > used && round < kMaxRounds;
    if (more) {
      used = usable.size();
      if (BuildMftSectorMap(geometry, usable, &known, kHoleSector) != 0) return -1;
    }
    // The final map goes into `map` only once no new pieces came or there is no list to reread.
    if (!more || !record0.HasAttributeList()) {
      return usable.empty() ? -1 : BuildMftSectorMap(geometry, usable, map);
    }
    if (!record0.LoadExtensions(app, geometry, read)) return -1;
  }
}

}  // namespace korvane::ntfs
