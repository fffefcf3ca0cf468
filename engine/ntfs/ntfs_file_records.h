// A file's MFT records taken together: its base record and, when the base carries an attribute
// list, the extension records that list names. A file that grew too many runs, names or streams for
// one record keeps some attributes (even its name, even the rest of its data's runs) in extension
// records; the scan and the file data read such a file through this class, the MFT's own record 0
// among them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/byte_reader.h"
#include "engine/ntfs/ntfs_mft.h"
#include "engine/ntfs/ntfs_record.h"

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ntfs {

// Invariants: every extension record kept was read checked (its own number, an intact update
// sequence), names this base record as its base with a sequence number that fits, and is kept once;
// the list is read from the base record only, so nothing is followed twice and no chain of lists
// can form.
class NtfsFileRecords {
 public:
  // Reads record n of the MFT into `out` (checked, update sequence undone).
  using RecordReader = std::function<MftRecordState(std::uint64_t n, MutableByteSpan out)>;

  // No file is spread over more records than this, and no list is longer than this.
  static constexpr std::size_t kMaxExtensions = 4096;
  static constexpr std::uint64_t kMaxListBytes = 1u << 20;

  // `base`: record `number`, checked; its bytes are copied.
  NtfsFileRecords(ByteSpan base, std::uint64_t number);
  NtfsFileRecords(NtfsFileRecords&&) = default;
  NtfsFileRecords& operator=(NtfsFileRecords&&) = default;
  NtfsFileRecords(const NtfsFileRecords&) = delete;
  NtfsFileRecords& operator=(const NtfsFileRecords&) = delete;

  ByteSpan Base() const { return m_base; }
  std::uint64_t Number() const { return m_number; }
  const MftRecordHeader& Header() const { return m_header; }
  bool HasAttributeList() const { return m_listHeader.has_value(); }
  std::size_t ExtensionCount() const { return m_extensions.size(); }

  // Reads the attribute list (from the base record, or from its runs) and the extension records it
  // names, each once, through `read`. A record that cannot be read, is not an extension of this
  // base, or whose sequence number does not fit the list's reference is left out: its attributes
  // are then missing. Reading again replaces what an earlier call kept. False when the list itself
  // cannot be read (or is too long); true without a list.
  bool LoadExtensions(CKorvaneApp& app, const NtfsGeometry& geometry, const RecordReader& read);

  // A deleted file's list may no longer name all of its records: deleting it can drop list entries
  // while the records they named stay intact. Reads the records `numbers` (extension records found
  // elsewhere that name this record as their base) through `read` and keeps those that name it with
  // its sequence number as it is, or as it was before it was freed; a record the list names with
  // another sequence number stays refused. Only for a base record that is no longer in use: the
  // list of a file in use is whole.
  void GatherExtensions(const RecordReader& read, std::span<const std::uint64_t> numbers);

  // The file's name, by the namespace preference of FindMftFileName, over every $FILE_NAME the list
  // names (in list order), or over the base record's own without a list.
  std::optional<NtfsFileName> FileName() const;

  // The pieces of the file's first $DATA attribute (the stream the first $DATA entry of the list
  // names, or the base record's first $DATA), sorted by their first VCN. Spans into this object.
  // For a deleted file, every piece of that stream in its records counts, named by the list or not.
  std::vector<AttributeExtent> DataExtents() const;

  // What a scan lists of the file, as SummarizeMftRecord says it of one record: nothing without a
  // name, except with `nameless` for a deleted file that has data (its name left empty, its value
  // length 0). The data's length and flags are its first piece's (VCN 0).
  std::optional<MftRecordSummary> Summary(bool nameless = false) const;

 private:
  // The record that a reference names: the base, or a kept extension; null when not kept.
  const std::vector<std::uint8_t>* RecordOf(std::uint64_t reference) const;
  // Keeps record n (read into `buffer`) when it is an extension of this base whose sequence number
  // fits `listedSequence` (0: any).
  bool KeepIfExtension(const RecordReader& read, std::uint64_t n, std::uint16_t listedSequence, MutableByteSpan buffer);
  // The attribute an entry names, in its record.
  std::optional<AttributeExtent> Resolve(const AttributeListEntry& entry) const;

  std::vector<std::uint8_t> m_base;
  std::uint64_t m_number = 0;
  MftRecordHeader m_header;
  std::optional<NtfsAttributeHeader> m_listHeader;
  std::vector<std::uint8_t> m_listValue;
  std::vector<AttributeListEntry> m_list;  // names point into m_listValue
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> m_extensions;  // by record number
  std::vector<std::uint64_t> m_refused;  // records the list names that are not this file's
};

// The extension records that `index` (pairs of base record and extension record, sorted) gives for
// base record `base`.
std::vector<std::uint64_t> ExtensionsOf(std::span<const std::pair<std::uint64_t, std::uint64_t>> index,
                                        std::uint64_t base);

// The MFT's sector map from its record 0 (checked). When record 0 has an attribute list, its
// extension records lie in the MFT itself: they are read through the part of the map that the
// pieces known so far give, which grows with every piece found, until no more are. The pieces that
// follow each other from VCN 0 make the map (entries past them 0, as BuildMftSectorMap leaves them).
// 0, or -1 when no piece at VCN 0 can be mapped or the list cannot be read.
std::int64_t LoadMftMap(CKorvaneApp& app, const NtfsGeometry& geometry, NtfsFileRecords& record0,
                        std::vector<std::uint64_t>* map);

}  // namespace korvane::ntfs
