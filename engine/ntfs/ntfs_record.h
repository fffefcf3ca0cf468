// NTFS file records, attributes and run lists, decoded from bytes without a device. Everything here
// reads hostile input: every offset, length and count is checked against the record it lies in,
// and run-list arithmetic is checked 64-bit. The attribute decoders expect a record whose update
// sequence has been undone (ApplyFixups, or CheckMftRecord of engine/ntfs/ntfs_mft.h): before that, the
// last two bytes of every 512-byte stretch are the sequence number, not the record's own bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/byte_reader.h"

namespace korvane::ntfs {

// Record sizes this engine accepts: powers of two from 1024 to 4096 bytes.
inline constexpr std::uint32_t kMinRecordBytes = 1024;
inline constexpr std::uint32_t kMaxRecordBytes = 4096;
// The update sequence protects every 512-byte stretch of a record, whatever the device's sectors.
inline constexpr std::uint32_t kFixupStride = 512;

// Attribute types.
inline constexpr std::uint32_t kAttrStandardInformation = 0x10;
inline constexpr std::uint32_t kAttrAttributeList = 0x20;
inline constexpr std::uint32_t kAttrFileName = 0x30;
inline constexpr std::uint32_t kAttrData = 0x80;
inline constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;

// Record header fields.
namespace record_field {
inline constexpr std::size_t kUpdateSequenceOffset = 0x04;  // u16
inline constexpr std::size_t kUpdateSequenceCount = 0x06;   // u16, the number itself included
inline constexpr std::size_t kLogSequenceNumber = 0x08;     // u64, the $LogFile position of its last change
inline constexpr std::size_t kSequenceNumber = 0x10;        // u16, moved on each time the record is freed
inline constexpr std::size_t kFirstAttribute = 0x14;        // u16
inline constexpr std::size_t kFlags = 0x16;                 // u16: bit 0 in use, bit 1 folder
inline constexpr std::size_t kBytesInUse = 0x18;            // u32
inline constexpr std::size_t kBaseReference = 0x20;         // u64: 0 for a base record, else its base
inline constexpr std::size_t kRecordNumber = 0x2C;          // u32, only in the 0x30-byte header
inline constexpr std::size_t kHeaderWithNumber = 0x30;      // update sequence offset of that header
}  // namespace record_field

inline constexpr std::uint16_t kRecordInUse = 0x0001;
inline constexpr std::uint16_t kRecordFolder = 0x0002;

// A file reference: the record number in the low 48 bits, the record's sequence number in the top 16.
inline constexpr std::uint64_t ReferenceRecord(std::uint64_t reference) { return reference & 0x0000FFFFFFFFFFFFULL; }
inline constexpr std::uint16_t ReferenceSequence(std::uint64_t reference) {
  return static_cast<std::uint16_t>(reference >> 48);
}

// What the header of a record (update sequence undone) says about it.
struct MftRecordHeader {
  std::uint16_t sequence = 0;
  bool inUse = false;
  std::uint64_t baseReference = 0;  // 0: a base record

  bool IsExtension() const { return ReferenceRecord(baseReference) != 0; }
};
MftRecordHeader ReadRecordHeader(ByteSpan record);

// Whether a reference's sequence number names the record as it is now. Freeing a record moves its
// number on (0 is skipped), so a record that is no longer in use is still the one a reference made
// while it was, when its number is one further. A reference without a sequence number (0) names
// any record.
bool SequenceMatches(std::uint16_t stated, const MftRecordHeader& record);

// $FILE_NAME namespaces.
namespace name_space {
inline constexpr std::uint8_t kPosix = 0;
inline constexpr std::uint8_t kWin32 = 1;
inline constexpr std::uint8_t kDos = 2;
inline constexpr std::uint8_t kWin32AndDos = 3;
}  // namespace name_space

// $FILE_NAME flags: bit 28 marks a folder.
inline constexpr std::uint32_t kFileNameFolder = 0x10000000;
// Attribute header flags.
inline constexpr std::uint16_t kAttrCompressionMask = 0x00FF;
inline constexpr std::uint16_t kAttrEncrypted = 0x4000;

// One attribute header, checked against the record: the whole attribute lies inside the record's
// bound, a resident value lies inside the attribute, a run list starts inside it.
struct NtfsAttributeHeader {
  std::uint32_t offset = 0;  // of the attribute in the record
  std::uint32_t type = 0;
  std::uint32_t length = 0;
  bool nonResident = false;
  std::uint8_t nameLength = 0;  // UTF-16 units; 0 for the unnamed attribute
  std::uint16_t nameOffset = 0;
  std::uint16_t flags = 0;
  std::uint16_t instance = 0;  // the attribute's number in its record, as an attribute list names it
  // Resident.
  std::uint32_t valueLength = 0;
  std::uint16_t valueOffset = 0;
  // Non-resident.
  std::uint64_t firstVcn = 0;
  std::uint64_t lastVcn = 0;
  std::uint16_t runListOffset = 0;
  std::uint64_t allocatedSize = 0;
  std::uint64_t dataSize = 0;
  std::uint64_t initializedSize = 0;

  // Data kept compressed or encrypted: copied as stored, not as the file's own bytes.
  bool IsTransformed() const { return (flags & (kAttrCompressionMask | kAttrEncrypted)) != 0; }
  // The value's length as the file's data: resident length, or the data size, or the allocated
  // size when that is smaller.
  std::uint64_t ValueLength() const;
};

// True when the record starts with "FILE".
bool IsFileRecord(ByteSpan record);

// Undoes the update sequence: the last two bytes of every 512-byte stretch hold the sequence
// number and are replaced by the bytes saved in the array. False (the record is unreadable) when
// the array does not fit the record or a stretch does not end with the number: the record was
// torn while it was written; it is then left as it was. Applying it twice fails.
[[nodiscard]] bool ApplyFixups(MutableByteSpan record);

// The record's own number at 0x2C agrees with n, or the record's header has no such field.
bool RecordNumberMatches(ByteSpan record, std::uint64_t n);

// Where the attribute walk must stop: the record's bytes in use, never past the buffer.
std::uint32_t AttributeBound(ByteSpan record);

// Decodes and checks the attribute header at `offset`; nothing when it is malformed or the end
// marker.
std::optional<NtfsAttributeHeader> ParseAttributeHeader(ByteSpan record, std::uint32_t offset, std::uint32_t bound);

// Walks a record's attributes from the first one: stops at the end marker, at the bytes in use, at
// an attribute that does not fit or does not move forward.
class AttributeWalker {
 public:
  explicit AttributeWalker(ByteSpan record);
  // The next attribute, or nothing when the walk has ended.
  std::optional<NtfsAttributeHeader> Next();

 private:
  ByteSpan m_record;
  std::uint32_t m_offset = 0;
  std::uint32_t m_bound = 0;
  bool m_done = false;
};

// The first attribute of a type (the record must start with "FILE").
std::optional<NtfsAttributeHeader> FindMftAttribute(ByteSpan record, std::uint32_t type);

// Whether the record has an $ATTRIBUTE_LIST. Attributes are kept in the order of their types, so
// the walk stops at the first attribute of a later type.
bool HasAttributeList(ByteSpan record);

// The attribute's name, UTF-16LE bytes inside the record (empty for the unnamed attribute).
ByteSpan AttributeName(ByteSpan record, const NtfsAttributeHeader& attribute);

// A resident attribute's value inside the record.
std::optional<ByteSpan> ResidentValue(ByteSpan record, const NtfsAttributeHeader& attribute);

// The run list bytes of a non-resident attribute (up to the attribute's end).
std::optional<ByteSpan> RunListBytes(ByteSpan record, const NtfsAttributeHeader& attribute);

struct NtfsFileName {
  std::uint64_t parentReference = 0;
  std::uint64_t modifiedTime = 0;  // FILETIME, UTC
  std::uint32_t flags = 0;
  std::uint8_t nameSpace = 0;
  std::uint32_t valueOffset = 0;  // in the record, set by FindMftFileName
  std::uint32_t valueLength = 0;
  std::string name;  // UTF-8, up to the length or an earlier NUL unit

  std::uint32_t ParentRecord() const { return static_cast<std::uint32_t>(parentReference); }
  std::uint16_t ParentSequence() const { return ReferenceSequence(parentReference); }
  bool IsFolder() const { return (flags & kFileNameFolder) != 0; }
};

// Decodes a $FILE_NAME value; nothing when the value is too short for its own name.
std::optional<NtfsFileName> ParseFileNameValue(ByteSpan value);

// The record's name: among the consecutive resident $FILE_NAME attributes from the first one, a
// Win32 name at once, else the first DOS name, else the first POSIX name.
std::optional<NtfsFileName> FindMftFileName(ByteSpan record);

// Chooses a name the way FindMftFileName does, from $FILE_NAME values offered in order.
class FileNameChooser {
 public:
  // Offers one value (its offset in its record is kept); true once a Win32 name settles it.
  bool Offer(ByteSpan value, std::uint32_t valueOffset);
  std::optional<NtfsFileName> Result() const;

 private:
  std::optional<NtfsFileName> m_win32;
  std::optional<NtfsFileName> m_dos;
  std::optional<NtfsFileName> m_posix;
};

// One entry of an $ATTRIBUTE_LIST value: an attribute of the file and the record that holds it.
struct AttributeListEntry {
  std::uint32_t type = 0;
  std::uint64_t firstVcn = 0;
  std::uint64_t reference = 0;  // of the record that holds the attribute
  std::uint16_t instance = 0;   // the attribute's number in that record
  ByteSpan name;                // UTF-16LE, inside the list's value
};

// Decodes an $ATTRIBUTE_LIST value entry by entry, up to the end marker or the first entry that is
// too short, does not fit or names outside itself. There are never more entries than 0x20-byte
// steps in the value.
std::vector<AttributeListEntry> ParseAttributeList(ByteSpan value);

// What a volume scan needs to know of a record (after its update sequence is undone).
struct MftRecordSummary {
  bool inUse = false;
  NtfsFileName fileName;
  std::uint32_t fileNameValueLength = 0;
  bool hasData = false;
  std::uint64_t dataLength = 0;   // of the first $DATA attribute, named or not
  bool dataTransformed = false;   // compressed or encrypted
  bool hasAttributeList = false;  // the name and the data may be in other records too
};

// Called with every non-resident attribute a walk meets.
using NonResidentVisitor = std::function<void(const NtfsAttributeHeader&)>;

// Nothing when the record is not a file record or has no name. `nonResident`, when given, is called
// with each non-resident attribute of a file record (named or not) on the summary's own walk.
std::optional<MftRecordSummary> SummarizeMftRecord(ByteSpan record, const NonResidentVisitor& nonResident = {});

// One run of a run list. A sparse run has no clusters on the volume: its data reads as zeros.
struct NtfsRun {
  std::uint64_t lcn = 0;
  std::uint64_t clusters = 0;
  bool sparse = false;
};

enum class RunStatus { kRun, kEnd, kMalformed, kOutsideVolume };

// Decodes a run list run by run. Each run is a header byte (low nibble: bytes of the length, high
// nibble: bytes of the offset; 0 ends the list), an unsigned length and a signed offset from the
// previous run's first cluster. A run without offset bytes is sparse and leaves the position where
// it was. Fields of more than 8 bytes, a length of 0, a list that runs past its bytes, a cluster
// number below 0 and a run that reaches past the volume's clusters end the list with an error; for a
// run that starts inside the volume and reaches past it, kOutsideVolume comes with `run` cut to the
// clusters inside (none when it starts past the end).
class RunListReader {
 public:
  RunListReader(ByteSpan runList, std::uint64_t volumeClusters);
  RunStatus Next(NtfsRun& run);

 private:
  ByteSpan m_bytes;
  std::uint64_t m_volumeClusters;
  std::size_t m_position = 0;
  std::int64_t m_lcn = 0;
  bool m_done = false;
};

// The file-record size a boot sector states (byte 0x40), when it is 1024..4096 and a power of two;
// else 0.
std::uint32_t MftRecordBytesFromBoot(ByteSpan bootSector);

// The cluster size an attribute's own fields imply (allocated size over its clusters), for a
// rebuild that must learn the cluster size of a volume without a boot sector; 0 when the fields do
// not give a power of two of at least 512 bytes.
std::uint64_t ImpliedClusterBytes(const NtfsAttributeHeader& attribute);

// UTF-16LE units to UTF-8, stopping at `units` or an earlier NUL; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(ByteSpan bytes, std::size_t units);

}  // namespace korvane::ntfs
