// Hand-made NTFS structures for tests: MFT file records with chosen attributes, run lists with
// chosen fields, and small volumes (boot sector plus an MFT in one or more extents) that the scans
// and the file readers can be run on without an image file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/boot_sector_builder.h"

namespace korvane::test {

// One run of a run list as it is to be encoded.
struct RunSpec {
  std::uint64_t clusters = 0;
  std::int64_t offset = 0;  // from the previous run's first cluster
  bool sparse = false;      // no offset bytes
  // Field widths; 0 picks the smallest that holds the value (sign included for the offset).
  int lengthBytes = 0;
  int offsetBytes = 0;
};

// Encodes runs and the closing 0 byte.
Bytes EncodeRunList(const std::vector<RunSpec>& runs);

// A run list from absolute extents: (first cluster, clusters), LCN 0 meaning nothing here: a hole.
Bytes RunListFromExtents(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& extents);

struct FileNameSpec {
  std::uint64_t parent = 5;  // the record number; its sequence number is parentSequence
  std::u16string name;
  std::uint8_t nameSpace = 1;
  bool folder = false;
  std::uint64_t modified = 0;
  std::uint8_t lengthOverride = 0;  // when not 0, the stated length (to make a name run past its value)
  std::uint16_t parentSequence = 1;
};

// One entry of an attribute list: the attribute (type, first VCN, name) and the record that holds
// it, with that record's sequence number and the attribute's instance there.
struct ListEntrySpec {
  std::uint32_t type = 0;
  std::uint64_t record = 0;
  std::uint16_t instance = 0;
  std::uint64_t firstVcn = 0;
  std::uint16_t sequence = 1;
  std::u16string name;
};

// Encodes attribute list entries (0x20 bytes each, names padded to 8).
Bytes EncodeAttributeList(const std::vector<ListEntrySpec>& entries);

// A file reference: record number and sequence number.
inline std::uint64_t Reference(std::uint64_t record, std::uint16_t sequence) {
  return record | (std::uint64_t{sequence} << 48);
}

struct NonResidentSpec {
  Bytes runList;
  std::uint64_t allocatedSize = 0;
  std::uint64_t dataSize = 0;
  std::uint64_t initializedSize = 0;
  std::uint64_t firstVcn = 0;
  std::uint64_t lastVcn = 0;  // 0 with firstVcn 0: taken from the allocated size and cluster bytes
  std::uint16_t flags = 0;
  std::u16string name;
};

class NtfsRecordBuilder {
 public:
  explicit NtfsRecordBuilder(std::uint64_t number = 0, std::uint32_t recordBytes = 1024);

  NtfsRecordBuilder& Flags(std::uint16_t flags);
  NtfsRecordBuilder& InUse(bool folder = false) { return Flags(folder ? 3 : 1); }
  NtfsRecordBuilder& Deleted(bool folder = false) { return Flags(folder ? 2 : 0); }
  NtfsRecordBuilder& ClusterBytes(std::uint32_t bytes);
  NtfsRecordBuilder& StandardInformation(std::uint32_t valueLength = 0x48);
  // A $STANDARD_INFORMATION whose times (created, modified, record changed, read) are all `time`, and
  // the record's log sequence number: when the file was last written.
  NtfsRecordBuilder& Written(std::uint64_t time, std::uint64_t logSequence = 0);
  NtfsRecordBuilder& FileName(const FileNameSpec& desc);
  NtfsRecordBuilder& ResidentData(const Bytes& value, std::uint16_t flags = 0);
  NtfsRecordBuilder& NonResidentData(const NonResidentSpec& desc);
  // A resident $ATTRIBUTE_LIST of the given entries.
  NtfsRecordBuilder& AttributeList(const std::vector<ListEntrySpec>& entries);
  // The record's sequence number (1 unless set).
  NtfsRecordBuilder& Sequence(std::uint16_t sequence);
  // Makes it an extension record of the given base (a reference with its sequence number).
  NtfsRecordBuilder& BaseRecord(std::uint64_t reference);
  // An attribute's bytes as given (for malformed headers).
  NtfsRecordBuilder& Raw(const Bytes& attribute);
  // Leaves out the end marker (the walk must stop at the bytes in use instead).
  NtfsRecordBuilder& NoEndMarker();
  // Places the first attribute elsewhere than right after the update sequence array.
  NtfsRecordBuilder& FirstAttributeAt(std::uint16_t offset);
  // Overrides the bytes in use (0: computed).
  NtfsRecordBuilder& BytesInUse(std::uint32_t bytes);
  // Writes the record number into the header; on by default.
  NtfsRecordBuilder& StoredNumber(std::uint32_t number);

  // The record with its update sequence applied (as it lies on disk), unless `protect` is false.
  Bytes Build(bool protect = true) const;

  static constexpr std::uint16_t kSequenceNumber = 0x0101;

 private:
  // Gives the attribute just added its instance number (its place in the record).
  NtfsRecordBuilder& Numbered();

  std::uint32_t m_recordBytes;
  std::uint32_t m_number;
  std::uint16_t m_flags = 1;
  std::uint32_t m_clusterBytes = 512;
  std::uint16_t m_firstAttribute = 0;
  std::uint32_t m_bytesInUse = 0;
  std::uint16_t m_sequence = 1;
  std::uint64_t m_baseReference = 0;
  std::uint64_t m_logSequence = 0;
  bool m_endMarker = true;
  std::vector<Bytes> m_attributes;
};

// Replaces the last two bytes of every 512-byte stretch by the sequence number and keeps them in
// the update sequence array at 0x30 (what a file system does before it writes a record).
void ProtectRecord(Bytes& record, std::uint16_t sequenceNumber = NtfsRecordBuilder::kSequenceNumber);

// A small NTFS volume: a boot sector and an MFT laid out in the given extents; record 0 describes
// the MFT ($STANDARD_INFORMATION, $FILE_NAME "$MFT", $DATA with the extents as its run list).
struct NtfsVolumeSpec {
  std::uint32_t bytesPerSector = 512;
  std::uint8_t sectorsPerCluster = 8;
  std::uint32_t recordBytes = 1024;
  std::uint64_t totalSectors = 8192;
  // (first cluster, clusters) of each MFT extent, in MFT order. Empty: one extent at cluster 16
  // large enough for the records given.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> mftExtents;
};

class NtfsVolumeBuilder {
 public:
  explicit NtfsVolumeBuilder(NtfsVolumeSpec desc);

  // Record n's bytes as they lie on disk (already protected). Record 0 may be replaced this way
  // too (the MFT's extents then only place the records).
  void SetRecord(std::uint64_t n, Bytes record);
  // Bytes at a cluster of the volume (file data).
  void SetCluster(std::uint64_t lcn, const Bytes& bytes);
  // The number of records the MFT holds (at least the highest set + 1).
  void SetRecordCount(std::uint64_t count) { m_recordCount = count; }

  std::uint64_t ClusterBytes() const { return std::uint64_t{m_spec.bytesPerSector} * m_spec.sectorsPerCluster; }
  const NtfsVolumeSpec& Spec() const { return m_spec; }

  // The image: boot sector, record 0, every record set, the clusters set.
  Bytes Build() const;

 private:
  NtfsVolumeSpec m_spec;
  std::uint64_t m_recordCount = 0;
  std::vector<std::pair<std::uint64_t, Bytes>> m_records;
  std::vector<std::pair<std::uint64_t, Bytes>> m_clusters;
};

}  // namespace korvane::test
