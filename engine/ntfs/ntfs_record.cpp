// NTFS file records, attributes and run lists, decoded from bytes without a device.
#include "engine/ntfs/ntfs_record.h"

#include <algorithm>
#include <limits>

#include "engine/core/boot_fields.h"
#include "engine/core/text.h"

namespace korvane::ntfs {

namespace {

// Attribute header fields.
constexpr std::size_t kAttrType = 0x00;
constexpr std::size_t kAttrLength = 0x04;
constexpr std::size_t kAttrNonResident = 0x08;
constexpr std::size_t kAttrNameLength = 0x09;
constexpr std::size_t kAttrNameOffset = 0x0A;
constexpr std::size_t kAttrFlags = 0x0C;
constexpr std::size_t kAttrInstance = 0x0E;
constexpr std::size_t kAttrValueLength = 0x10;    // resident, u32
constexpr std::size_t kAttrValueOffset = 0x14;    // resident, u16
constexpr std::size_t kAttrFirstVcn = 0x10;       // non-resident, u64
constexpr std::size_t kAttrLastVcn = 0x18;        // non-resident, u64
constexpr std::size_t kAttrRunListOffset = 0x20;  // non-resident, u16
constexpr std::size_t kAttrAllocatedSize = 0x28;  // non-resident, u64
constexpr std::size_t kAttrDataSize = 0x30;       // non-resident, u64
constexpr std::size_t kAttrInitializedSize = 0x38;
// Smallest attribute lengths that ParseAttributeHeader accepts: 0x18 covers the resident value
// offset, which ends at 0x16, and 0x40 covers the initialized size, which ends at 0x40. Every
// fixed field read from an accepted header therefore lies inside the attribute.
constexpr std::uint32_t kResidentHeaderBytes = 0x18;
constexpr std::uint32_t kNonResidentHeaderBytes = 0x40;

// $FILE_NAME value fields.
constexpr std::size_t kNameParent = 0x00;
constexpr std::size_t kNameModified = 0x10;
constexpr std::size_t kNameFlags = 0x38;
constexpr std::size_t kNameLength = 0x40;
constexpr std::size_t kNameSpace = 0x41;
constexpr std::size_t kNameText = 0x42;

// Boot sector fields.
constexpr std::size_t kBootClustersPerRecord = 0x40;

// 2u << 20 is 2,097,152 bytes. This is the largest cluster size that ImpliedClusterBytes will
// report.
constexpr std::uint64_t kMaxClusterBytes = 2u << 20;

// $ATTRIBUTE_LIST entry fields.
constexpr std::size_t kListType = 0x00;
constexpr std::size_t kListLength = 0x04;
constexpr std::size_t kListNameLength = 0x06;
constexpr std::size_t kListNameOffset = 0x07;
constexpr std::size_t kListFirstVcn = 0x08;
constexpr std::size_t kListReference = 0x10;
constexpr std::size_t kListInstance = 0x18;
// The instance field at 0x18 ends at 0x1A, so an entry of at least this length holds every fixed
// field that ParseAttributeList reads.
constexpr std::size_t kListMinEntry = 0x1A;


// Subtracting one flips the lowest set bit and the bits below it, so the AND is zero only for
// single-bit values; for example, 4096 & 4095 is 0. Zero is excluded separately.
bool IsPowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

// A non-resident value is capped at its allocated size, so a data size of 5000 with 4096 bytes
// allocated reports 4096.
std::uint64_t NtfsAttributeHeader::ValueLength() const {
  if (!nonResident) return valueLength;
  return std::min(dataSize, allocatedSize);
}

bool IsFileRecord(ByteSpan record) { return BytesEqual(record, 0, "FILE"); }

// The record is cut into stretches of kFixupStride bytes. The last two bytes of each stretch must
// equal the update sequence number, which is the first array entry. They are then replaced by the
// saved bytes held in the entries that follow.
bool ApplyFixups(MutableByteSpan record) {
  const ByteSpan bytes(record);
  // The size must be a nonzero whole number of stretches, or the stretch tails would not line up.
  if (record.size() < kFixupStride || record.size() % kFixupStride != 0) return false;
  const std::uint16_t arrayOffset = Le16(bytes, record_field::kUpdateSequenceOffset);
  const std::uint16_t count = Le16(bytes, record_field::kUpdateSequenceCount);
  const std::size_t stretches = record.size() / kFixupStride;
  // The count covers the sequence number plus one saved pair per stretch, so two stretches need a
  // count of 3.
  if (count != stretches + 1) return false;
  // The array follows the fixed header and lies in the first stretch, clear of its protected tail.
  if (arrayOffset < 8 || arrayOffset % 2 != 0 || !FitsIn(kFixupStride - 2, arrayOffset, std::uint64_t{count} * 2)) {
    return false;
  }
  const std::uint16_t number = Le16(bytes, arrayOffset);
  // Every tail is checked before any is written, so a mismatch returns false with the record
  // unchanged.
  for (std::size_t i = 0; i < stretches; ++i) {
    if (Le16(bytes, i * kFixupStride + kFixupStride - 2) != number) return false;
  }
  for (std::size_t i = 0; i < stretches; ++i) {
    // Entry i + 1, at arrayOffset + 2 + 2i, holds the original tail of stretch i.
    StoreLe16(record, i * kFixupStride + kFixupStride - 2, Le16(bytes, arrayOffset + 2 + 2 * i));
  }
  return true;
}

// No size check is made here; callers pass a record whose header they have already accepted.
MftRecordHeader ReadRecordHeader(ByteSpan record) {
  MftRecordHeader header;
  header.sequence = Le16(record, record_field::kSequenceNumber);
  header.inUse = (Le16(record, record_field::kFlags) & kRecordInUse) != 0;
  header.baseReference = Le64(record, record_field::kBaseReference);
  return header;
}

// A stated sequence of 0 matches anything. Otherwise the record matches if it is equal, or if it
// is free and exactly one ahead. For example, stated 7 matches a free record at 8 but not an
// in-use one. Stepping past 0xFFFF goes to 1, skipping 0.
bool SequenceMatches(std::uint16_t stated, const MftRecordHeader& record) {
  if (stated == 0 || stated == record.sequence) return true;
  const std::uint16_t next = stated == 0xFFFF ? 1 : static_cast<std::uint16_t>(stated + 1);
  return !record.inUse && record.sequence == next;
}

bool RecordNumberMatches(ByteSpan record, std::uint64_t n) {
  // Older headers end at 0x2A and keep the update sequence array where the number would be.
  if (Le16(record, record_field::kUpdateSequenceOffset) < record_field::kHeaderWithNumber) return true;
  // A record too short for the field fails the match. Only the low 32 bits of n are compared, so
  // 0x1_0000_0005 is checked as 5.
  const auto stored = TryReadLe<std::uint32_t>(record, record_field::kRecordNumber);
  return stored && *stored == static_cast<std::uint32_t>(n);
}

// The walk bound is whichever ends first, the bytes-in-use field or the span. The span size is
// capped to fit 32 bits before the comparison.
std::uint32_t AttributeBound(ByteSpan record) {
  const std::uint64_t size = std::min<std::uint64_t>(record.size(), std::numeric_limits<std::uint32_t>::max());
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, Le32(record, record_field::kBytesInUse)));
}

// Returns empty both for the end marker and for any damaged header, so a walk stops either way.
// The bound is first clamped to the record size. After that, each field read goes through the
// attribute subspan, whose length has already been checked.
std::optional<NtfsAttributeHeader> ParseAttributeHeader(ByteSpan record, std::uint32_t offset, std::uint32_t bound) {
  bound = static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, record.size()));
  // Nine bytes are needed to read the type, the length and the non-resident byte, which together
  // decide how much more to check.
  if (!FitsIn(bound, offset, kAttrNonResident + 1)) return std::nullopt;
  NtfsAttributeHeader h;
  h.offset = offset;
  h.type = Le32(record, offset + kAttrType);
  if (h.type == kAttrEnd) return std::nullopt;
  h.length = Le32(record, offset + kAttrLength);
  h.nonResident = Le8(record, offset + kAttrNonResident) != 0;
  const std::uint32_t minimum = h.nonResident ? kNonResidentHeaderBytes : kResidentHeaderBytes;
  // The length must hold the whole header of its form and stay under the bound. This keeps every
  // later read inside the record.
  if (h.length < minimum || !FitsIn(bound, offset, h.length)) return std::nullopt;
  const ByteSpan attribute = record.subspan(offset, h.length);
  h.nameLength = Le8(attribute, kAttrNameLength);
  h.nameOffset = Le16(attribute, kAttrNameOffset);
  // The name length counts UTF-16 units, so 4 units need 8 bytes from the name offset, inside the
  // attribute.
  if (h.nameLength != 0 && !FitsIn(h.length, h.nameOffset, std::uint64_t{h.nameLength} * 2)) return std::nullopt;
  h.flags = Le16(attribute, kAttrFlags);
  h.instance = Le16(attribute, kAttrInstance);
  if (!h.nonResident) {
    h.valueLength = Le32(attribute, kAttrValueLength);
    h.valueOffset = Le16(attribute, kAttrValueOffset);
    if (!FitsIn(h.length, h.valueOffset, h.valueLength)) return std::nullopt;
    return h;
  }
  h.firstVcn = Le64(attribute, kAttrFirstVcn);
  h.lastVcn = Le64(attribute, kAttrLastVcn);
  h.runListOffset = Le16(attribute, kAttrRunListOffset);
  h.allocatedSize = Le64(attribute, kAttrAllocatedSize);
  h.dataSize = Le64(attribute, kAttrDataSize);
  h.initializedSize = Le64(attribute, kAttrInitializedSize);
  // An offset equal to the length is accepted and gives an empty run list, which RunListReader
  // reports as malformed.
  if (h.runListOffset < kNonResidentHeaderBytes || h.runListOffset > h.length) return std::nullopt;
  return h;
}

// For a record that is not a FILE record the walker starts finished. Its offset and bound are
// still read.
AttributeWalker::AttributeWalker(ByteSpan record) : m_record(record) {
  m_done = !IsFileRecord(record);
  m_offset = Le16(record, record_field::kFirstAttribute);
  m_bound = AttributeBound(record);
}

std::optional<NtfsAttributeHeader> AttributeWalker::Next() {
  if (m_done) return std::nullopt;
  // Once a parse fails, m_done keeps every later call returning empty without re-reading.
  auto header = ParseAttributeHeader(m_record, m_offset, m_bound);
  if (!header) {
    m_done = true;
    return std::nullopt;
  }
  // The header fits below the bound, so this neither overflows nor passes it; its length of at
  // least 0x18 bytes moves the walk forward.
  m_offset += header->length;
  return header;
}

// Returns the first attribute of the type in walk order, or empty if the walk ends first.
std::optional<NtfsAttributeHeader> FindMftAttribute(ByteSpan record, std::uint32_t type) {
  AttributeWalker walker(record);
  while (auto header = walker.Next()) {
    if (header->type == type) return header;
  }
  return std::nullopt;
}

// Returns the raw UTF-16LE name bytes, located relative to the attribute start. An attribute with
// no name, or one whose name falls outside the record, gives an empty span.
ByteSpan AttributeName(ByteSpan record, const NtfsAttributeHeader& attribute) {
  const std::uint64_t start = std::uint64_t{attribute.offset} + attribute.nameOffset;
  const std::uint64_t bytes = std::uint64_t{attribute.nameLength} * 2;
  if (attribute.nameLength == 0 || !FitsIn(record.size(), start, bytes)) return {};
  return record.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(bytes));
}

// The early false relies on attributes appearing in ascending type order. A list placed after a
// higher type would not be seen.
bool HasAttributeList(ByteSpan record) {
  AttributeWalker walker(record);
  while (auto header = walker.Next()) {
    if (header->type == kAttrAttributeList) return true;
    if (header->type > kAttrAttributeList) return false;
  }
  return false;
}

// The value bounds are rechecked against this record, so the result never reaches past it,
// whichever record the header came from.
std::optional<ByteSpan> ResidentValue(ByteSpan record, const NtfsAttributeHeader& attribute) {
  if (attribute.nonResident) return std::nullopt;
  const std::uint64_t start = std::uint64_t{attribute.offset} + attribute.valueOffset;
  if (!FitsIn(record.size(), start, attribute.valueLength)) return std::nullopt;
  return record.subspan(static_cast<std::size_t>(start), attribute.valueLength);
}

// The bytes run from the run list offset to the end of the attribute and may include padding after
// the terminating 0. RunListReader stops at that 0.
std::optional<ByteSpan> RunListBytes(ByteSpan record, const NtfsAttributeHeader& attribute) {
  if (!attribute.nonResident || attribute.runListOffset > attribute.length) return std::nullopt;
  const std::uint64_t start = std::uint64_t{attribute.offset} + attribute.runListOffset;
  const std::uint64_t count = attribute.length - attribute.runListOffset;
  if (!FitsIn(record.size(), start, count)) return std::nullopt;
  return record.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
}

// The fixed part takes 0x42 bytes. An 8-unit name then needs 0x42 + 16 = 0x52 bytes in all.
std::optional<NtfsFileName> ParseFileNameValue(ByteSpan value) {
  if (value.size() < kNameText) return std::nullopt;
  const std::uint8_t units = Le8(value, kNameLength);
  if (!FitsIn(value.size(), kNameText, std::uint64_t{units} * 2)) return std::nullopt;
  NtfsFileName name;
  name.parentReference = Le64(value, kNameParent);
  name.modifiedTime = Le64(value, kNameModified);
  name.flags = Le32(value, kNameFlags);
  name.nameSpace = Le8(value, kNameSpace);
  // The whole value size is kept, including any bytes after the name.
  name.valueLength = static_cast<std::uint32_t>(value.size());
  name.name = Utf16LeToUtf8(value.subspan(kNameText, std::size_t{units} * 2), units);
  return name;
}

// Returns true once a Win32 or Win32-and-DOS name is held, telling the caller to stop offering.
// Only the first DOS and the first POSIX name are kept as fallbacks. An unparseable value returns
// false, so the caller moves on.
bool FileNameChooser::Offer(ByteSpan value, std::uint32_t valueOffset) {
  if (m_win32) return true;
  auto name = ParseFileNameValue(value);
  if (!name) return false;
  name->valueOffset = valueOffset;
  switch (name->nameSpace) {
    case name_space::kWin32:
    case name_space::kWin32AndDos:
      m_win32 = std::move(name);
      return true;
    case name_space::kDos:
      if (!m_dos) m_dos = std::move(name);
      break;
    case name_space::kPosix:
      if (!m_posix) m_posix = std::move(name);
      break;
    default:
      break;
  }
  return false;
}

// The preference order is Win32, then DOS, then POSIX.
std::optional<NtfsFileName> FileNameChooser::Result() const {
  if (m_win32) return m_win32;
  return m_dos ? m_dos : m_posix;
}

std::optional<NtfsFileName> FindMftFileName(ByteSpan record) {
  AttributeWalker walker(record);
  std::optional<NtfsAttributeHeader> header;
  // The empty loop skips every attribute before the first $FILE_NAME, leaving header either on it
  // or empty.
  while ((header = walker.Next()) && header->type != kAttrFileName) {
  }
  FileNameChooser chooser;
  // Only the run of $FILE_NAME attributes that starts with the first one is looked at; a name is
  // always kept inside the record, so a non-resident one is damage and passed over.
  for (; header && header->type == kAttrFileName; header = walker.Next()) {
    const auto value = ResidentValue(record, *header);
    if (value && chooser.Offer(*value, header->offset + header->valueOffset)) break;
  }
  return chooser.Result();
}

// Parsing stops at the first entry that is type 0, the end marker, shorter than the minimum,
// overrunning, or carrying a name that does not fit. The entries parsed before it are kept. The
// names are subspans of value, so they refer to the caller's bytes.
std::vector<AttributeListEntry> ParseAttributeList(ByteSpan value) {
  std::vector<AttributeListEntry> entries;
  std::size_t offset = 0;
  while (FitsIn(value.size(), offset, kListMinEntry)) {
    AttributeListEntry entry;
    entry.type = Le32(value, offset + kListType);
    const std::uint16_t length = Le16(value, offset + kListLength);
    if (entry.type == 0 || entry.type == kAttrEnd || length < kListMinEntry || !FitsIn(value.size(), offset, length)) break;
    const ByteSpan bytes = value.subspan(offset, length);
    const std::uint8_t nameUnits = Le8(bytes, kListNameLength);
    const std::uint8_t nameOffset = Le8(bytes, kListNameOffset);
    if (nameUnits != 0) {
      if (!FitsIn(bytes.size(), nameOffset, std::uint64_t{nameUnits} * 2)) break;
      entry.name = bytes.subspan(nameOffset, std::size_t{nameUnits} * 2);
    }
    entry.firstVcn = Le64(bytes, kListFirstVcn);
    entry.reference = Le64(bytes, kListReference);
    entry.instance = Le16(bytes, kListInstance);
    entries.push_back(entry);
    // Because length is at least 0x1A, the offset always moves forward and the loop ends.
    offset += length;
  }
  return entries;
}

// When a visitor is given, it sees every non-resident attribute in walk order. A FILE record with
// no usable $FILE_NAME still yields empty, even if it has data.
std::optional<MftRecordSummary> SummarizeMftRecord(ByteSpan record, const NonResidentVisitor& nonResident) {
  if (!IsFileRecord(record)) return std::nullopt;
  // One walk: the name by the rule of FindMftFileName (the run of $FILE_NAME attributes from the
  // first one), the first $DATA, whether there is an attribute list.
  MftRecordSummary summary;
  FileNameChooser chooser;
  bool namesBegun = false;
  bool namesEnded = false;
  std::optional<NtfsAttributeHeader> data;
  AttributeWalker walker(record);
  while (auto header = walker.Next()) {
    if (header->type == kAttrAttributeList) summary.hasAttributeList = true;
    if (header->nonResident && nonResident) nonResident(*header);
    if (header->type == kAttrFileName && !namesEnded) {
      namesBegun = true;
      if (const auto value = ResidentValue(record, *header)) {
        if (chooser.Offer(*value, header->offset + header->valueOffset)) namesEnded = true;
      }
    } else if (namesBegun) {
      namesEnded = true;
    }
    // Only the first $DATA is taken, whatever its name.
    if (header->type == kAttrData && !data) data = header;
  }
  auto name = chooser.Result();
  if (!name) return std::nullopt;
  summary.inUse = (Le16(record, record_field::kFlags) & kRecordInUse) != 0;
  summary.fileNameValueLength = name->valueLength;
  summary.fileName = std::move(*name);
  if (data) {
    summary.hasData = true;
    summary.dataLength = data->ValueLength();
    summary.dataTransformed = data->IsTransformed();
  }
  return summary;
}

RunListReader::RunListReader(ByteSpan runList, std::uint64_t volumeClusters)
    : m_bytes(runList), m_volumeClusters(volumeClusters) {}

// The header byte gives the count of length bytes in its low nibble and the count of offset bytes
// in its high nibble. For example, 21 18 34 56 means 1 length byte (24 clusters) and 2 offset
// bytes (0x5634 added to the previous LCN). Any failure sets m_done, so the next call returns
// kEnd.
RunStatus RunListReader::Next(NtfsRun& run) {
  if (m_done) return RunStatus::kEnd;
  auto fail = [this](RunStatus status) {
    m_done = true;
    return status;
  };
  // A list must end with its 0 byte; one that runs off its bytes is damaged.
  if (m_position >= m_bytes.size()) return fail(RunStatus::kMalformed);
  const std::uint8_t header = m_bytes[m_position];
  if (header == 0) {
    m_done = true;
    return RunStatus::kEnd;
  }
  const std::size_t lengthBytes = header & 0x0F;
  const std::size_t offsetBytes = header >> 4;
  if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8) return fail(RunStatus::kMalformed);
  if (!FitsIn(m_bytes.size(), m_position + 1, lengthBytes + offsetBytes)) return fail(RunStatus::kMalformed);

  const std::size_t lengthAt = m_position + 1;
  std::uint64_t clusters = 0;
  for (std::size_t i = 0; i < lengthBytes; ++i) clusters |= std::uint64_t{m_bytes[lengthAt + i]} << (8 * i);
  // A run of zero clusters cannot be told apart from damage and ends the list as malformed.
  if (clusters == 0) return fail(RunStatus::kMalformed);

  run = NtfsRun{};
  run.clusters = clusters;
  // A run with no offset bytes is sparse and leaves m_lcn unchanged, so the next offset is still
  // relative to the last real run.
  if (offsetBytes == 0) {
    run.sparse = true;
  } else {
    const std::size_t offsetAt = lengthAt + lengthBytes;
    std::uint64_t raw = 0;
    for (std::size_t i = 0; i < offsetBytes; ++i) raw |= std::uint64_t{m_bytes[offsetAt + i]} << (8 * i);
    // The offset is signed: a top bit set in its last byte fills the high bytes with ones, so a
    // single byte FF means -1.
    if (offsetBytes < 8 && (m_bytes[offsetAt + offsetBytes - 1] & 0x80) != 0) raw |= ~std::uint64_t{0} << (8 * offsetBytes);
    std::int64_t lcn = 0;
    if (__builtin_add_overflow(m_lcn, static_cast<std::int64_t>(raw), &lcn)) return fail(RunStatus::kMalformed);
    if (lcn < 0) return fail(RunStatus::kOutsideVolume);
    const auto first = static_cast<std::uint64_t>(lcn);
    // The first check also keeps the subtraction from wrapping.
    if (first > m_volumeClusters || clusters > m_volumeClusters - first) {
      // The part of the run inside the volume, for a reader that keeps what it can.
      run.lcn = first;
      run.clusters = first < m_volumeClusters ? m_volumeClusters - first : 0;
      return fail(RunStatus::kOutsideVolume);
    }
    m_lcn = lcn;
    run.lcn = first;
  }
  // The position advances only after a run is accepted.
  m_position = lengthAt + lengthBytes + offsetBytes;
  return RunStatus::kRun;
}

// The signed byte at 0x40 gives either a count of clusters or, when negative, a power of two, so
// -10 (0xF6) means 1024 bytes. The function returns 0 when the byte is missing, the shift is 32 or
// more, or the size is out of range or not a power of two.
std::uint32_t MftRecordBytesFromBoot(ByteSpan bootSector) {
  const auto stated = TryReadLe<std::uint8_t>(bootSector, kBootClustersPerRecord);
  if (!stated) return 0;
  const auto clustersPerRecord = static_cast<std::int8_t>(*stated);
  std::uint64_t bytes = 0;
  if (clustersPerRecord < 0) {
    const int shift = -clustersPerRecord;
    bytes = shift < 32 ? std::uint64_t{1} << shift : 0;
  } else {
    const std::uint64_t clusterBytes =
        std::uint64_t{boot_field::NtfsSectorsPerCluster(Le8(bootSector, boot_field::kSectorsPerCluster))} * Le16(bootSector, boot_field::kBytesPerSector);
    bytes = static_cast<std::uint64_t>(clustersPerRecord) * clusterBytes;
  }
  if (bytes < kMinRecordBytes || bytes > kMaxRecordBytes || !IsPowerOfTwo(bytes)) return 0;
  return static_cast<std::uint32_t>(bytes);
}

// Divides the allocated size by the VCN count; first 0 and last 3 give 4 clusters, and 16384
// allocated gives 4096. clusters is 0 only when first is 0 and last is the maximum, which makes
// the +1 wrap.
std::uint64_t ImpliedClusterBytes(const NtfsAttributeHeader& attribute) {
  if (!attribute.nonResident || attribute.lastVcn < attribute.firstVcn) return 0;
  const std::uint64_t clusters = attribute.lastVcn - attribute.firstVcn + 1;
  if (clusters == 0 || attribute.allocatedSize % clusters != 0) return 0;
  const std::uint64_t bytes = attribute.allocatedSize / clusters;
  return bytes >= 512 && bytes <= kMaxClusterBytes && IsPowerOfTwo(bytes) ? bytes : 0;
}

// units is clamped to the whole pairs present, so a trailing odd byte is ignored.
std::string Utf16LeToUtf8(ByteSpan bytes, std::size_t units) {
  units = std::min(units, bytes.size() / 2);
  std::u16string text(units, u'\0');
  for (std::size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(Le16(bytes, i * 2));
  return Utf16ToUtf8(text);
}

}  // namespace korvane::ntfs
