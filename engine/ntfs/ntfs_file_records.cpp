// A file's base record and the extension records its attribute list names.
#include "engine/ntfs/ntfs_file_records.h"

#include <algorithm>

#include "engine/core/app.h"
#include "engine/recover/file_data.h"

namespace korvane::ntfs {

NtfsFileRecords::NtfsFileRecords(ByteSpan base, std::uint64_t number)
    : m_base(base.begin(), base.end()), m_number(number), m_header(ReadRecordHeader(base)) {
  // A list kept in an extension record would be a list of a list: only the base's counts.
  if (!m_header.IsExtension() && ntfs::HasAttributeList(m_base)) {
    m_listHeader = FindMftAttribute(ByteSpan(m_base), kAttrAttributeList);
  }
}

bool NtfsFileRecords::LoadExtensions(CKorvaneApp& app, const NtfsGeometry& geometry, const RecordReader& read) {
  m_extensions.clear();
  m_list.clear();
  m_listValue.clear();
  if (!m_listHeader) return true;
  if (m_listHeader->ValueLength() > kMaxListBytes) return false;
  std::uint64_t length = 0;
  if (ReadAttributeValue(app, geometry, ByteSpan(m_base), *m_listHeader, true, &m_listValue, &length) != 0) {
    m_listValue.clear();
    return false;
  }
  m_list = ParseAttributeList(m_listValue);

  std::vector<std::uint64_t> refused;
  std::vector<std::uint8_t> buffer(m_base.size());
  for (const AttributeListEntry& entry : m_list) {
    const std::uint64_t n = ReferenceRecord(entry.reference);
    if (n == m_number || RecordOf(entry.reference) != nullptr) continue;
    if (std::find(refused.begin(), refused.end(), n) != refused.end()) continue;
    if (m_extensions.size() + refused.size() >= kMaxExtensions) break;
    if (BelongsHere(read, entry, buffer)) {
      m_extensions.emplace_back(n, buffer);
    } else {
      refused.push_back(n);
    }
  }
  return true;
}

bool NtfsFileRecords::BelongsHere(const RecordReader& read, const AttributeListEntry& entry,
                                  MutableByteSpan buffer) const {
  if (!read || read(ReferenceRecord(entry.reference), buffer) != MftRecordState::kOk) return false;
  // The extension names this record as its base, both as they were when the list was written.
  const MftRecordHeader header = ReadRecordHeader(buffer);
  return ReferenceRecord(header.baseReference) == m_number &&
         SequenceMatches(ReferenceSequence(header.baseReference), m_header) &&
         SequenceMatches(ReferenceSequence(entry.reference), header);
}

const std::vector<std::uint8_t>* NtfsFileRecords::RecordOf(std::uint64_t reference) const {
  const std::uint64_t n = ReferenceRecord(reference);
  if (n == m_number) return &m_base;
  for (const auto& [number, bytes] : m_extensions) {
    if (number == n) return &bytes;
  }
  return nullptr;
}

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
  return FindMftFileName(m_base);
}

std::vector<AttributeExtent> NtfsFileRecords::DataExtents() const {
  std::vector<AttributeExtent> extents;
  const auto first = std::find_if(m_list.begin(), m_list.end(),
                                  [](const AttributeListEntry& e) { return e.type == kAttrData; });
  if (first == m_list.end()) {
    if (const auto data = FindMftAttribute(ByteSpan(m_base), kAttrData)) extents.push_back({ByteSpan(m_base), *data});
    return extents;
  }
  const ByteSpan stream = first->name;
  for (auto it = first; it != m_list.end(); ++it) {
    if (it->type != kAttrData || !std::equal(it->name.begin(), it->name.end(), stream.begin(), stream.end())) continue;
    if (auto extent = Resolve(*it)) extents.push_back(*extent);
  }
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

std::optional<MftRecordSummary> NtfsFileRecords::Summary() const {
  auto name = FileName();
  if (!name) return std::nullopt;
  MftRecordSummary summary;
  summary.hasAttributeList = HasAttributeList();
  summary.inUse = m_header.inUse;
  summary.fileNameValueLength = name->valueLength;
  summary.fileName = std::move(*name);
  const auto extents = DataExtents();
  if (!extents.empty() && extents.front().header.firstVcn == 0) {
    summary.hasData = true;
    summary.dataLength = extents.front().header.ValueLength();
    summary.dataTransformed = extents.front().header.IsTransformed();
  }
  return summary;
}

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
    const bool more = usable.size() > used && round < kMaxRounds;
    if (more) {
      used = usable.size();
      if (BuildMftSectorMap(geometry, usable, &known, kHoleSector) != 0) return -1;
    }
    if (!more || !record0.HasAttributeList()) {
      return usable.empty() ? -1 : BuildMftSectorMap(geometry, usable, map);
    }
    if (!record0.LoadExtensions(app, geometry, read)) return -1;
  }
}

}  // namespace korvane::ntfs
