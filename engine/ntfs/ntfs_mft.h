// Reading an NTFS volume's structures from its device: the geometry every read uses, MFT records
// through the MFT's sector map, attribute values and runs into memory, and the sector map itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/byte_reader.h"
#include "engine/ntfs/ntfs_record.h"
#include "engine/core/records.h"

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ntfs {

// Values above this size are not read into memory; their length is still given.
inline constexpr std::uint64_t kMaxValueInMemory = 0x10000000;

// The geometry of one NTFS volume, taken once per operation from the slot (boot sector, partition
// entry, device), so that no read learns or changes anything on the way.
struct NtfsGeometry {
  DeviceRecord device;
  std::uint32_t bytesPerSector = 0;     // the device's
  std::uint32_t sectorsPerCluster = 0;  // decoded from the boot sector, or the rebuilt value
  std::uint64_t clusterBytes = 0;
  std::uint64_t firstSector = 0;        // the volume's, absolute on the device
  std::uint64_t volumeClusters = 0;     // clusters a run may reach: the volume's, as its boot sector counts them
  // The volume's clusters that lie on the device: all there is to read, and so the bound of what a
  // table sized by on-disk values may hold (a volume cut short by the end of its device has fewer).
  std::uint64_t deviceClusters = 0;
  std::uint32_t recordBytes = 0;        // 1024..4096, or 0 when the boot sector states no usable size

  // Absolute device byte offset of a cluster; nothing when it does not fit 64 bits.
  std::optional<std::uint64_t> ClusterOffset(std::uint64_t lcn) const;
  // Absolute device sector of a cluster; nothing when it does not fit 64 bits.
  std::optional<std::uint64_t> ClusterSector(std::uint64_t lcn) const;
};

// One piece of an attribute: the record that holds it and its header there. A file with an
// attribute list may keep an attribute in pieces in several records, each over a stretch of VCNs;
// the piece at VCN 0 states the value's sizes.
struct AttributeExtent {
  ByteSpan record;
  NtfsAttributeHeader header;
};

// The pieces from VCN 0 on that follow each other without a gap (each starts where the one before it
// ended), out of pieces sorted by their first VCN.
std::span<const AttributeExtent> ContiguousExtents(std::span<const AttributeExtent> extents);

// The runs of an attribute given as its pieces in VCN order. Each piece's run list is decoded on
// its own (its offsets count from cluster 0 again); the first piece must start at VCN 0 and every
// other where the one before it ended, and no piece may run past its last VCN: a gap, an overlap or
// a damaged list ends the runs as kMalformed.
class ExtentRunReader {
 public:
  ExtentRunReader(std::span<const AttributeExtent> extents, std::uint64_t volumeClusters);
  RunStatus Next(NtfsRun& run);

 private:
  std::span<const AttributeExtent> m_extents;
  std::uint64_t m_volumeClusters;
  std::size_t m_index = 0;
  std::optional<RunListReader> m_runs;
  std::uint64_t m_vcn = 0;
  bool m_done = false;
};

// The geometry of an NTFS slot. Sectors per cluster come from boot byte 0x0D, except on the current
// volume in Unformat, where the rebuilt value stands. Nothing for a slot without a device record,
// partition entry or boot sector, or without a usable cluster size.
std::optional<NtfsGeometry> VolumeGeometry(const CKorvaneApp& app, int slot);

// The device sector that holds sector `index` of the MFT's data: the map's entry, or, where no run
// reached (entry 0), the sector that follows entry 0 contiguously, as a rebuilt map with only its
// first entry set describes. Nothing past the map's length, for a hole, or without entry 0; a map
// of one entry (a rebuilt MFT) has no length of its own: the caller bounds the index.
std::optional<std::uint64_t> MftDataSector(std::span<const std::uint64_t> map, std::uint64_t index);

enum class MftReadResult { kOk, kUnmapped, kReadFailed };

// Reads bytes of the MFT's data from byte `start` on, each sector through the map, joining
// neighbouring sectors into one device read. kUnmapped when a sector has no place in the map (it
// is then left as zeros when `unmappedAsZeros`, and the rest is still read); kReadFailed when the
// device cannot be read.
[[nodiscard]] MftReadResult ReadMftData(CKorvaneApp& app, const NtfsGeometry& geometry,
                                        std::span<const std::uint64_t> map, std::uint64_t start, MutableByteSpan out,
                                        bool unmappedAsZeros = false);

// kUnmapped: the map gives no place for the record; kUnreadable: the device could not be read there.
enum class MftRecordState { kOk, kUnmapped, kUnreadable, kNotRecord, kTorn, kMisplaced };

// Checks a record as read and undoes its update sequence: "FILE", an intact update sequence, and
// its own number where the header holds one.
MftRecordState CheckMftRecord(MutableByteSpan record, std::uint64_t n);

// Reads record n (geometry.recordBytes into `out`) and checks it.
MftRecordState ReadMftRecord(CKorvaneApp& app, const NtfsGeometry& geometry, std::span<const std::uint64_t> map,
                             std::uint64_t n, MutableByteSpan out);

// The value of the record's (checked) attribute of a type: $STANDARD_INFORMATION and $FILE_NAME (by the name
// preference of FindMftFileName) are read from the record, $DATA (the first one) when `read` is
// set. The value's length; 0 when there is none or it cannot be read.
std::uint64_t FindMftAttribute(CKorvaneApp& app, int slot, ByteSpan record, std::uint32_t type, bool read,
                               std::vector<std::uint8_t>* value);

// Reads an attribute's value: resident from the record, non-resident from its runs, sparse runs and
// bytes past the initialized size as zeros. `length` is the value's length (the data size, or the
// allocated size when smaller); when reading, the bytes the runs cover, which may be fewer. Values
// above kMaxValueInMemory give their length and no bytes. 0, or -1 (the value emptied). The
// extent form reads an attribute kept in pieces (the sizes are the first piece's).
std::int64_t ReadAttributeValue(CKorvaneApp& app, const NtfsGeometry& geometry, std::span<const AttributeExtent> extents,
                                bool read, std::vector<std::uint8_t>* value, std::uint64_t* length);
std::int64_t ReadAttributeValue(CKorvaneApp& app, const NtfsGeometry& geometry, ByteSpan record,
                                const NtfsAttributeHeader& attribute, bool read, std::vector<std::uint8_t>* value,
                                std::uint64_t* length);
std::int64_t ReadAttributeValue(CKorvaneApp& app, int slot, ByteSpan record, const NtfsAttributeHeader& attribute,
                                bool read, std::vector<std::uint8_t>* value, std::uint64_t* length);

// Reads a run's bytes from cluster `lcn` on into `destination`: *byteCount asked for, and never more
// than the destination holds; on success *byteCount is what was placed. 0, or -1.
std::int64_t ReadRunToBuffer(CKorvaneApp& app, const NtfsGeometry& geometry, std::uint64_t lcn,
                             MutableByteSpan destination, std::uint64_t* byteCount);
std::int64_t ReadRunToBuffer(CKorvaneApp& app, int slot, std::uint64_t lcn, MutableByteSpan destination,
                             std::uint64_t* byteCount);

// The sector map of a non-resident attribute: one absolute device sector per sector of its value, in
// value order; kHoleSector for sparse runs, `unreached` (0 unless asked otherwise) where no run
// reached. 0, or -1 for a resident attribute, a damaged run list, a run outside the volume or a map
// larger than the volume. The extent form maps an attribute kept in pieces (ExtentRunReader; see
// ContiguousExtents for the pieces that can be used).
std::int64_t BuildMftSectorMap(const NtfsGeometry& geometry, std::span<const AttributeExtent> extents,
                               std::vector<std::uint64_t>* map, std::uint64_t unreached = 0);
std::int64_t BuildMftSectorMap(const NtfsGeometry& geometry, ByteSpan record, const NtfsAttributeHeader& attribute,
                               std::vector<std::uint64_t>* map);
std::int64_t BuildMftSectorMap(const CKorvaneApp& app, int slot, ByteSpan record, const NtfsAttributeHeader& attribute,
                               std::vector<std::uint64_t>* map);

// The sector map of the record's first $DATA attribute. 0, or -1.
std::int64_t LoadMftSectorMap(const NtfsGeometry& geometry, ByteSpan record, std::vector<std::uint64_t>* map);
std::int64_t LoadMftSectorMap(const CKorvaneApp& app, int slot, ByteSpan record, std::vector<std::uint64_t>* map);

}  // namespace korvane::ntfs
