/*
 * Builds little-endian NTFS structures byte by byte: attribute headers, run lists, attribute
 * lists, FILE records and whole volume images. NtfsRecordBuilder keeps one byte block per
 * attribute in the order added, and numbers each block as it arrives. Build lays the blocks out
 * after the header and update sequence array, adds the end marker and applies ProtectRecord.
 * NtfsVolumeBuilder builds record 0 from the MFT extents, overlays the records set, and copies the
 * MFT across its extents into an image that also holds the boot sector and the clusters set.
 */
#include "tests/common/ntfs_record_builder.h"

#include <algorithm>
#include <stdexcept>

namespace korvane::test {

namespace {

// These writers do no bounds checks of their own. The caller sizes the buffer before writing.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Rounds up to a multiple of 8: 0x1A becomes 0x20, and 0x20 stays 0x20.
std::size_t Align8(std::size_t v) { return (v + 7) & ~std::size_t{7}; }

// Writes UTF-16 code units low byte first, with no terminator.
void PutName(Bytes& b, std::size_t at, const std::u16string& name) {
  for (std::size_t i = 0; i < name.size(); ++i) Put16(b, at + 2 * i, static_cast<std::uint16_t>(name[i]));
}

// Returns the smallest width from 1 to 8 bytes that holds v. Zero still takes one byte, and 0x1234
// takes two.
int UnsignedWidth(std::uint64_t v) {
  int n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return n;
}

// Returns the smallest two's-complement width that holds v. 127 and -128 fit one byte, but 128
// needs two.
int SignedWidth(std::int64_t v) {
  for (int n = 1; n < 8; ++n) {
    const std::int64_t low = -(std::int64_t{1} << (8 * n - 1));
    const std::int64_t high = (std::int64_t{1} << (8 * n - 1)) - 1;
    if (v >= low && v <= high) return n;
  }
  return 8;
}

// The header is 0x18 bytes, followed by the name at 0x18 and the value at the next 8-aligned
// offset. The whole attribute is padded to 8. For a 2-character name and a 5-byte value, the value
// sits at 0x20 and the size is 0x28. Byte 0x08 stays 0 (resident), and the instance at 0x0E is
// filled in later by Numbered.
Bytes ResidentAttribute(std::uint32_t type, const Bytes& value, std::uint16_t flags, const std::u16string& name = {}) {
  const std::size_t valueOffset = Align8(0x18 + 2 * name.size());
  Bytes a(Align8(valueOffset + value.size()), 0);
  Put32(a, 0x00, type);
  Put32(a, 0x04, static_cast<std::uint32_t>(a.size()));
  a[0x09] = static_cast<std::uint8_t>(name.size());
  Put16(a, 0x0A, 0x18);
  Put16(a, 0x0C, flags);
  Put32(a, 0x10, static_cast<std::uint32_t>(value.size()));
  Put16(a, 0x14, static_cast<std::uint16_t>(valueOffset));
  PutName(a, 0x18, name);
  std::copy(value.begin(), value.end(), a.begin() + static_cast<std::ptrdiff_t>(valueOffset));
  return a;
}

// Stores the record size as 256 minus the smallest shift with 1 << shift >= recordBytes. 1024
// gives shift 10 and stores 246. A size that is not a power of two rounds up, so 1000 also gives
// 246.
std::uint8_t RecordSizeByte(std::uint32_t recordBytes) {
  int shift = 0;
  while ((std::uint32_t{1} << shift) < recordBytes) ++shift;
  return static_cast<std::uint8_t>(256 - shift);
}

}  // namespace

// The header byte holds the length width in its low nibble and the offset width in its high
// nibble. A run of 0x20 clusters at offset 0x100 encodes as 21 20 00 01.
Bytes EncodeRunList(const std::vector<RunSpec>& runs) {
  Bytes out;
  for (const RunSpec& run : runs) {
    const int lengthBytes = run.lengthBytes != 0 ? run.lengthBytes : UnsignedWidth(run.clusters);
    // A sparse run gets an offset width of 0, so its offset field is ignored entirely.
    const int offsetBytes = run.sparse ? 0 : (run.offsetBytes != 0 ? run.offsetBytes : SignedWidth(run.offset));
    out.push_back(static_cast<std::uint8_t>(lengthBytes | (offsetBytes << 4)));
    // A stated width above 8 is padded with zero bytes for the length. For the offset, the padding
    // is 0xFF when the offset is negative, which keeps the sign.
    for (int i = 0; i < lengthBytes; ++i) out.push_back(i < 8 ? static_cast<std::uint8_t>(run.clusters >> (8 * i)) : 0);
    const auto offset = static_cast<std::uint64_t>(run.offset);
    for (int i = 0; i < offsetBytes; ++i) {
      out.push_back(i < 8 ? static_cast<std::uint8_t>(offset >> (8 * i)) : (run.offset < 0 ? 0xFF : 0));
    }
  }
  out.push_back(0);
  return out;
}

// Each entry has 0x1A fixed bytes, then the name, padded to 8, with the name offset always 0x1A.
// An unnamed entry is 0x20 bytes.
Bytes EncodeAttributeList(const std::vector<ListEntrySpec>& entries) {
  Bytes out;
  for (const ListEntrySpec& entry : entries) {
    Bytes e(Align8(0x1A + 2 * entry.name.size()), 0);
    Put32(e, 0x00, entry.type);
    Put16(e, 0x04, static_cast<std::uint16_t>(e.size()));
    e[0x06] = static_cast<std::uint8_t>(entry.name.size());
    e[0x07] = 0x1A;
    Put64(e, 0x08, entry.firstVcn);
    Put64(e, 0x10, Reference(entry.record, entry.sequence));
    Put16(e, 0x18, entry.instance);
    PutName(e, 0x1A, entry.name);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// Each LCN becomes an offset from the last non-sparse run's LCN. A hole does not move that base.
// Extents (16,4), (0,2), (40,3) give offsets 16, a sparse run, then 24.
Bytes RunListFromExtents(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& extents) {
  std::vector<RunSpec> runs;
  std::int64_t previous = 0;
  for (const auto& [lcn, clusters] : extents) {
    RunSpec run;
    run.clusters = clusters;
    if (lcn == 0) {
      run.sparse = true;
    } else {
      run.offset = static_cast<std::int64_t>(lcn) - previous;
      previous = static_cast<std::int64_t>(lcn);
    }
    runs.push_back(run);
  }
  return EncodeRunList(runs);
}

// The record number is cut to 32 bits and written to the header at 0x2C.
NtfsRecordBuilder::NtfsRecordBuilder(std::uint64_t number, std::uint32_t recordBytes)
    : m_recordBytes(recordBytes), m_number(static_cast<std::uint32_t>(number)) {}

NtfsRecordBuilder& NtfsRecordBuilder::Flags(std::uint16_t flags) {
  m_flags = flags;
  return *this;
}

NtfsRecordBuilder& NtfsRecordBuilder::ClusterBytes(std::uint32_t bytes) {
  m_clusterBytes = bytes;
  return *this;
}

NtfsRecordBuilder& NtfsRecordBuilder::StandardInformation(std::uint32_t valueLength) {
  m_attributes.push_back(ResidentAttribute(0x10, Bytes(valueLength, 0), 0));
  return Numbered();
}

NtfsRecordBuilder& NtfsRecordBuilder::Written(std::uint64_t time, std::uint64_t logSequence) {
  Bytes value(0x48, 0);
  // Fills the first four 8-byte fields of the 0x48-byte value; the rest stays zero.
  for (std::size_t at = 0; at < 0x20; at += 8) Put64(value, at, time);
  m_attributes.push_back(ResidentAttribute(0x10, value, 0));
  m_logSequence = logSequence;
  return Numbered();
}

NtfsRecordBuilder& NtfsRecordBuilder::FileName(const FileNameSpec& desc) {
  // The value has 0x42 fixed bytes plus the name. The parent reference is at 0, the four times at
  // 0x08 to 0x20, the attribute flags at 0x38, the stated length at 0x40 and the namespace at
  // 0x41. A lengthOverride changes only the stated length, not how many characters are written.
  Bytes value(0x42 + 2 * desc.name.size(), 0);
  Put64(value, 0x00, Reference(desc.parent, desc.parentSequence));
  Put64(value, 0x08, desc.modified);
  Put64(value, 0x10, desc.modified);
  Put64(value, 0x18, desc.modified);
  Put64(value, 0x20, desc.modified);
  Put32(value, 0x38, desc.folder ? 0x10000000 : 0x20);
  value[0x40] = desc.lengthOverride != 0 ? desc.lengthOverride : static_cast<std::uint8_t>(desc.name.size());
  value[0x41] = desc.nameSpace;
  PutName(value, 0x42, desc.name);
  m_attributes.push_back(ResidentAttribute(0x30, value, 0));
  return Numbered();
}

NtfsRecordBuilder& NtfsRecordBuilder::ResidentData(const Bytes& value, std::uint16_t flags) {
  m_attributes.push_back(ResidentAttribute(0x80, value, flags));
  return Numbered();
}

NtfsRecordBuilder& NtfsRecordBuilder::AttributeList(const std::vector<ListEntrySpec>& entries) {
  m_attributes.push_back(ResidentAttribute(0x20, EncodeAttributeList(entries), 0));
  return Numbered();
}

NtfsRecordBuilder& NtfsRecordBuilder::Sequence(std::uint16_t sequence) {
  m_sequence = sequence;
  return *this;
}

NtfsRecordBuilder& NtfsRecordBuilder::BaseRecord(std::uint64_t reference) {
  m_baseReference = reference;
  return *this;
}

// The instance is the attribute's index in m_attributes, so earlier Raw blocks count too. Raw
// itself skips this step, which keeps its bytes as given.
NtfsRecordBuilder& NtfsRecordBuilder::Numbered() {
  Bytes& attribute = m_attributes.back();
  Put16(attribute, 0x0E, static_cast<std::uint16_t>(m_attributes.size() - 1));
  return *this;
}

NtfsRecordBuilder& NtfsRecordBuilder::NonResidentData(const NonResidentSpec& desc) {
  // The non-resident header is 0x40 bytes, followed by the name, then the run list at the next
  // 8-aligned offset.
  const std::size_t runListOffset = Align8(0x40 + 2 * desc.name.size());
  Bytes a(Align8(runListOffset + desc.runList.size()), 0);
  std::uint64_t lastVcn = desc.lastVcn;
  // m_clusterBytes is read now, so ClusterBytes must be called before this. For example, allocated
  // 8192 with 512-byte clusters gives last VCN 15.
  if (lastVcn == 0 && desc.firstVcn == 0 && desc.allocatedSize >= m_clusterBytes) {
    lastVcn = desc.allocatedSize / m_clusterBytes - 1;
  }
  Put32(a, 0x00, 0x80);
  Put32(a, 0x04, static_cast<std::uint32_t>(a.size()));
  // A 1 at 0x08 marks the attribute non-resident.
  a[0x08] = 1;
  a[0x09] = static_cast<std::uint8_t>(desc.name.size());
  Put16(a, 0x0A, 0x40);
  Put16(a, 0x0C, desc.flags);
  Put64(a, 0x10, desc.firstVcn);
  Put64(a, 0x18, lastVcn);
  Put16(a, 0x20, static_cast<std::uint16_t>(runListOffset));
  Put64(a, 0x28, desc.allocatedSize);
  Put64(a, 0x30, desc.dataSize);
  Put64(a, 0x38, desc.initializedSize);
  PutName(a, 0x40, desc.name);
  std::copy(desc.runList.begin(), desc.runList.end(), a.begin() + static_cast<std::ptrdiff_t>(runListOffset));
  m_attributes.push_back(std::move(a));
  return Numbered();
}

NtfsRecordBuilder& NtfsRecordBuilder::Raw(const Bytes& attribute) {
  m_attributes.push_back(attribute);
  return *this;
}

NtfsRecordBuilder& NtfsRecordBuilder::NoEndMarker() {
  m_endMarker = false;
  return *this;
}

NtfsRecordBuilder& NtfsRecordBuilder::FirstAttributeAt(std::uint16_t offset) {
  m_firstAttribute = offset;
  return *this;
}

NtfsRecordBuilder& NtfsRecordBuilder::BytesInUse(std::uint32_t bytes) {
  m_bytesInUse = bytes;
  return *this;
}

NtfsRecordBuilder& NtfsRecordBuilder::StoredNumber(std::uint32_t number) {
  m_number = number;
  return *this;
}

Bytes NtfsRecordBuilder::Build(bool protect) const {
  Bytes r(m_recordBytes, 0);
  // One update sequence entry holds the sequence number, plus one entry per 512-byte stretch: 1024
  // bytes gives 3.
  const std::size_t count = m_recordBytes / 512 + 1;
  r[0] = 'F';
  r[1] = 'I';
  r[2] = 'L';
  r[3] = 'E';
  Put16(r, 0x04, 0x30);
  Put16(r, 0x06, static_cast<std::uint16_t>(count));
  Put64(r, 0x08, m_logSequence);
  Put16(r, 0x10, m_sequence);
  Put16(r, 0x12, 1);
  // By default the first attribute follows the array: 0x30 + 2 * 3 = 0x36, aligned to 0x38.
  const std::size_t first = m_firstAttribute != 0 ? m_firstAttribute : Align8(0x30 + 2 * count);
  Put16(r, 0x14, static_cast<std::uint16_t>(first));
  Put16(r, 0x16, m_flags);
  Put32(r, 0x1C, m_recordBytes);
  Put64(r, 0x20, m_baseReference);
  Put32(r, 0x2C, m_number);
  std::size_t offset = first;
  for (const Bytes& attribute : m_attributes) {
    // Attributes that overflow the record throw rather than being cut.
    if (offset + attribute.size() > r.size()) throw std::length_error("attributes do not fit the record");
    std::copy(attribute.begin(), attribute.end(), r.begin() + static_cast<std::ptrdiff_t>(offset));
    offset += attribute.size();
  }
  // The marker is 0xFFFFFFFF plus 4 zero bytes. It is silently left out when fewer than 8 bytes
  // remain.
  if (m_endMarker && offset + 8 <= r.size()) {
    Put32(r, offset, 0xFFFFFFFF);
    offset += 8;
  }
  // By default the bytes in use end after the end marker, or after the last attribute when there
  // is no marker.
  Put32(r, 0x18, m_bytesInUse != 0 ? m_bytesInUse : static_cast<std::uint32_t>(offset));
  if (protect) ProtectRecord(r);
  return r;
}

// The array at 0x30 first holds the sequence number. Each full 512-byte stretch i then has its
// last two bytes moved into slot i + 1 and replaced by the sequence number. Build reserves size /
// 512 + 1 slots to match, and any partial stretch at the end is left as it is.
void ProtectRecord(Bytes& record, std::uint16_t sequenceNumber) {
  const std::size_t arrayOffset = 0x30;
  Put16(record, arrayOffset, sequenceNumber);
  for (std::size_t i = 0; i < record.size() / 512; ++i) {
    const std::size_t tail = i * 512 + 510;
    record[arrayOffset + 2 + 2 * i] = record[tail];
    record[arrayOffset + 3 + 2 * i] = record[tail + 1];
    Put16(record, tail, sequenceNumber);
  }
}

NtfsVolumeBuilder::NtfsVolumeBuilder(NtfsVolumeSpec desc) : m_spec(std::move(desc)) {}

// Records are copied in the order set, so a later record with the same n wins.
void NtfsVolumeBuilder::SetRecord(std::uint64_t n, Bytes record) {
  m_records.emplace_back(n, std::move(record));
  m_recordCount = std::max(m_recordCount, n + 1);
}

void NtfsVolumeBuilder::SetCluster(std::uint64_t lcn, const Bytes& bytes) { m_clusters.emplace_back(lcn, bytes); }

Bytes NtfsVolumeBuilder::Build() const {
  const std::uint64_t clusterBytes = ClusterBytes();
  // At least one record is kept so that record 0 always has room.
  const std::uint64_t count = std::max<std::uint64_t>(m_recordCount, 1);
  const std::uint64_t mftBytes = count * m_spec.recordBytes;
  auto extents = m_spec.mftExtents;
  // The default extent is rounded up to whole clusters. Four 1024-byte records with 4096-byte
  // clusters take 1 cluster.
  if (extents.empty()) extents.emplace_back(16, (mftBytes + clusterBytes - 1) / clusterBytes);
  std::uint64_t allocated = 0;
  for (const auto& extent : extents) allocated += extent.second * clusterBytes;

  // The buffer is the larger of the data and the allocation, so every extent's copy below stays
  // inside it.
  Bytes mft(std::max(mftBytes, allocated), 0);
  NonResidentSpec data;
  data.runList = RunListFromExtents(extents);
  data.allocatedSize = allocated;
  data.dataSize = mftBytes;
  data.initializedSize = mftBytes;
  const Bytes record0 = NtfsRecordBuilder(0, m_spec.recordBytes)
                            .ClusterBytes(static_cast<std::uint32_t>(clusterBytes))
                            .InUse()
                            .StandardInformation()
                            .FileName({5, u"$MFT", 3, false, 0, 0})
                            .NonResidentData(data)
                            .Build();
  // Record 0 goes in first, so a record 0 given to SetRecord overwrites it.
  std::copy(record0.begin(), record0.end(), mft.begin());
  for (const auto& [n, record] : m_records) {
    std::copy(record.begin(), record.end(), mft.begin() + static_cast<std::ptrdiff_t>(n * m_spec.recordBytes));
  }

  NtfsParams boot;
  boot.bytesPerSector = static_cast<std::uint16_t>(m_spec.bytesPerSector);
  boot.sectorsPerCluster = m_spec.sectorsPerCluster;
  boot.totalSectors = m_spec.totalSectors;
  boot.mftCluster = extents.front().first;
  boot.clustersPerRecord = RecordSizeByte(m_spec.recordBytes);
  Bytes image((m_spec.totalSectors + 1) * m_spec.bytesPerSector, 0);
  Place(image, 0, MakeNtfsBootSector(boot));

  std::uint64_t done = 0;
  for (const auto& [lcn, clusters] : extents) {
    // Each extent takes the next clusters * clusterBytes bytes of the MFT, capped by what is left.
    // Later extents may get nothing.
    const std::uint64_t bytes = std::min<std::uint64_t>(clusters * clusterBytes, mft.size() - done);
    Place(image, lcn * clusterBytes, Bytes(mft.begin() + static_cast<std::ptrdiff_t>(done),
                                           mft.begin() + static_cast<std::ptrdiff_t>(done + bytes)));
    done += bytes;
  }
  // Clusters are placed last, so they overwrite any MFT or boot bytes at the same place.
  for (const auto& [lcn, bytes] : m_clusters) Place(image, lcn * clusterBytes, bytes);
  return image;
}

}  // namespace korvane::test
