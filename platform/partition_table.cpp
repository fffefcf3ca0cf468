// MBR, extended and GPT partition tables.
#include "platform/partition_table.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "platform/crc32.h"
#include "platform/le_reader.h"
#include "platform/volume_boot_sector.h"

namespace korvane::platform {

namespace {

// MBR and extended boot records.
constexpr std::size_t kMbrSignatureOffset = 510;  // 55 AA
constexpr std::uint16_t kMbrSignature = 0xAA55;
constexpr std::size_t kMbrEntriesOffset = 0x1BE;
constexpr std::size_t kMbrEntrySize = 16;
constexpr std::size_t kMbrEntryCount = 4;
constexpr std::size_t kMbrStatusOffset = 0;     // 0x80 active, 0x00 inactive
constexpr std::size_t kMbrTypeOffset = 4;
constexpr std::size_t kMbrFirstLbaOffset = 8;   // u32
constexpr std::size_t kMbrSectorCountOffset = 12;  // u32
constexpr std::uint8_t kStatusActive = 0x80;
constexpr std::uint8_t kTypeProtectiveGpt = 0xEE;
constexpr std::uint32_t kFirstLogicalNumber = 5;

// GPT header.
constexpr std::string_view kGptSignature = "EFI PART";
constexpr std::size_t kGptSignatureOffset = 0;
constexpr std::size_t kGptHeaderSizeOffset = 12;   // u32
constexpr std::size_t kGptHeaderCrcOffset = 16;    // u32, computed with this field zeroed
constexpr std::size_t kGptMyLbaOffset = 24;        // u64
constexpr std::size_t kGptEntriesLbaOffset = 72;   // u64
constexpr std::size_t kGptEntryCountOffset = 80;   // u32
constexpr std::size_t kGptEntrySizeOffset = 84;    // u32
constexpr std::size_t kGptArrayCrcOffset = 88;     // u32
constexpr std::uint32_t kGptMinHeaderSize = 92;
constexpr std::uint32_t kGptMinEntrySize = 128;
// GPT entry.
constexpr std::size_t kGptTypeGuidOffset = 0;      // 16 bytes; all zero = unused
constexpr std::size_t kGptGuidSize = 16;
constexpr std::size_t kGptFirstLbaOffset = 32;     // u64
constexpr std::size_t kGptLastLbaOffset = 40;      // u64, inclusive

constexpr std::uint32_t kMinSectorSize = 512;
constexpr std::uint32_t kMaxSectorSize = 65536;

struct MbrEntry {
  std::uint8_t status = 0;
  std::uint8_t type = 0;
  std::uint32_t firstLba = 0;
  std::uint32_t sectorCount = 0;

  [[nodiscard]] bool IsEmpty() const { return type == 0 || sectorCount == 0; }
};

std::array<MbrEntry, kMbrEntryCount> ReadMbrEntries(std::span<const std::uint8_t> sector) {
  std::array<MbrEntry, kMbrEntryCount> entries{};
  LeReader r(sector);
  for (std::size_t i = 0; i < kMbrEntryCount; ++i) {
    const std::size_t base = kMbrEntriesOffset + i * kMbrEntrySize;
    entries[i].status = r.U8(base + kMbrStatusOffset);
    entries[i].type = r.U8(base + kMbrTypeOffset);
    entries[i].firstLba = r.U32(base + kMbrFirstLbaOffset);
    entries[i].sectorCount = r.U32(base + kMbrSectorCountOffset);
  }
  return entries;
}

bool HasMbrSignature(std::span<const std::uint8_t> sector) {
  LeReader r(sector);
  return r.U16(kMbrSignatureOffset) == kMbrSignature && r.ok();
}

// The state shared by one parse: the disk's size and the list being built.
class TableBuilder {
 public:
  TableBuilder(const DiskReader& read, std::uint64_t diskSectors, std::uint32_t sectorSize,
               PartitionTable& table)
      : m_read(read), m_diskSectors(diskSectors), m_sectorSize(sectorSize), m_table(table) {}

  [[nodiscard]] bool Full() const { return m_table.entries.size() >= kMaxLayoutEntries; }
  [[nodiscard]] std::uint64_t DiskSectors() const { return m_diskSectors; }
  [[nodiscard]] std::uint32_t SectorSize() const { return m_sectorSize; }

  // Reads one sector; false when it lies off the disk or cannot be read.
  [[nodiscard]] bool ReadSector(std::uint64_t lba, std::vector<std::uint8_t>& out) const {
    if (lba >= m_diskSectors) return false;
    out.assign(m_sectorSize, 0);
    return m_read(lba * m_sectorSize, out);
  }

  [[nodiscard]] bool ReadBytes(std::uint64_t lba, std::uint64_t count, std::vector<std::uint8_t>& out) const {
    if (lba >= m_diskSectors) return false;
    const std::uint64_t offset = lba * m_sectorSize;
    if (count > m_diskSectors * m_sectorSize - offset) return false;
    out.assign(static_cast<std::size_t>(count), 0);
    return count == 0 || m_read(offset, out);
  }

  // Adds a volume of `sectorCount` sectors from `firstLba`. A volume that starts at sector 0 (on
  // top of the table itself) or at or past the end of the disk is dropped; one that only runs past
  // the end is cut there, so a truncated image still shows the volume it begins.
  void AddVolume(PartitionStyle style, std::uint64_t firstLba, std::uint64_t sectorCount,
                 std::uint32_t number, std::uint8_t mbrType, bool boot) {
    if (Full()) return;
    if (firstLba == 0 || firstLba >= m_diskSectors || sectorCount == 0) {
      ++m_table.droppedEntries;
      return;
    }
    const std::uint64_t count = std::min(sectorCount, m_diskSectors - firstLba);
    LayoutEntry entry;
    entry.style = style;
    entry.startingOffset = firstLba * m_sectorSize;
    entry.length = count * m_sectorSize;
    entry.partitionNumber = number;
    entry.mbrType = mbrType;
    entry.bootIndicator = boot;
    m_table.entries.push_back(entry);
  }

  void Drop() { ++m_table.droppedEntries; }
  PartitionTable& Table() { return m_table; }

 private:
  const DiskReader& m_read;
  std::uint64_t m_diskSectors;
  std::uint32_t m_sectorSize;
  PartitionTable& m_table;
};

// Follows the chain of extended boot records of one extended container. Each record holds the
// logical volume(s) it describes, with starts relative to the record itself, and a link to the next
// record, relative to the start of the outer container. Chains are capped and a record visited
// twice ends the chain: looping chains occur on real disks.
void WalkExtendedChain(TableBuilder& builder, const MbrEntry& container, std::uint32_t& nextNumber,
                       std::size_t& recordsVisited, std::set<std::uint64_t>& visited) {
  const std::uint64_t containerStart = container.firstLba;
  const std::uint64_t containerEnd = containerStart + container.sectorCount;
  std::uint64_t recordLba = containerStart;
  std::vector<std::uint8_t> sector;

  for (;;) {
    if (builder.Full() || recordsVisited >= kMaxExtendedRecords || !visited.insert(recordLba).second ||
        !builder.ReadSector(recordLba, sector)) {
      builder.Table().extendedChainCut = true;
      return;
    }
    ++recordsVisited;
    // A record without the signature ends the chain; that is how an empty chain ends too.
    if (!HasMbrSignature(sector)) return;
    const auto entries = ReadMbrEntries(sector);

    for (std::size_t i = 0; i < kMbrEntryCount && !builder.Full(); ++i) {
      const MbrEntry& e = entries[i];
      if (e.IsEmpty() || IsExtendedPartitionType(e.type)) continue;
      const std::uint64_t first = recordLba + e.firstLba;
      // A volume cannot begin on its own record.
      if (i < 2 && e.firstLba == 0) {
        builder.Drop();
        ++nextNumber;
        continue;
      }
      // Only two slots of a record are meant to be used; the other two sometimes hold leftovers,
      // so an entry there counts only when it lies inside the container.
      if (i >= 2 && (e.firstLba == 0 || first + e.sectorCount > containerEnd)) continue;
      builder.AddVolume(PartitionStyle::kMbr, first, e.sectorCount, nextNumber, e.type,
                        e.status == kStatusActive);
      ++nextNumber;
    }

    const MbrEntry* link = nullptr;
    for (const MbrEntry& e : entries) {
      if (!e.IsEmpty() && IsExtendedPartitionType(e.type)) {
        link = &e;
        break;
      }
    }
    if (link == nullptr) return;
    recordLba = containerStart + link->firstLba;
  }
}

struct GptHeader {
  std::uint64_t entriesLba = 0;
  std::uint32_t entryCount = 0;
  std::uint32_t entrySize = 0;
};

bool IsPowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Reads and checks the GPT header at `lba` and its entry array; fills `array` on success.
bool ReadGptHeader(const TableBuilder& builder, std::uint64_t lba, GptHeader& header,
                   std::vector<std::uint8_t>& array) {
  std::vector<std::uint8_t> sector;
  if (!builder.ReadSector(lba, sector)) return false;
  LeReader r(sector);
  const auto signature = r.Bytes(kGptSignatureOffset, kGptSignature.size());
  if (!r.ok() || !std::equal(kGptSignature.begin(), kGptSignature.end(), signature.begin(),
                             [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return false;
  }
  const std::uint32_t headerSize = r.U32(kGptHeaderSizeOffset);
  if (headerSize < kGptMinHeaderSize || headerSize > sector.size()) return false;
  const std::uint32_t storedCrc = r.U32(kGptHeaderCrcOffset);
  std::vector<std::uint8_t> copy(sector.begin(), sector.begin() + headerSize);
  std::fill_n(copy.begin() + kGptHeaderCrcOffset, 4, std::uint8_t{0});
  if (Crc32(copy) != storedCrc) return false;
  if (r.U64(kGptMyLbaOffset) != lba) return false;

  header.entriesLba = r.U64(kGptEntriesLbaOffset);
  header.entryCount = r.U32(kGptEntryCountOffset);
  header.entrySize = r.U32(kGptEntrySizeOffset);
  const std::uint32_t arrayCrc = r.U32(kGptArrayCrcOffset);
  if (!r.ok()) return false;
  if (header.entrySize < kGptMinEntrySize || header.entrySize > kMaxGptEntrySize ||
      header.entrySize % kGptMinEntrySize != 0 || !IsPowerOfTwo(header.entrySize / kGptMinEntrySize)) {
    return false;
  }
  // Both factors are at most 32 bits, so the product fits in 64.
  const std::uint64_t arrayBytes = static_cast<std::uint64_t>(header.entryCount) * header.entrySize;
  if (arrayBytes > kMaxGptArrayBytes) return false;
  // The array may not lie on the header's own sector or off the disk.
  if (header.entriesLba == 0 || header.entriesLba == lba) return false;
  if (!builder.ReadBytes(header.entriesLba, arrayBytes, array)) return false;
  return Crc32(array) == arrayCrc;
}

// The primary header at LBA 1, or when it fails its checks the backup at the disk's last sector.
bool ReadEitherGptHeader(const TableBuilder& builder, GptHeader& header, std::vector<std::uint8_t>& array,
                         bool& usedBackup) {
  usedBackup = false;
  if (ReadGptHeader(builder, 1, header, array)) return true;
  if (builder.DiskSectors() <= 2) return false;
  usedBackup = ReadGptHeader(builder, builder.DiskSectors() - 1, header, array);
  return usedBackup;
}

void AddGptEntries(TableBuilder& builder, const GptHeader& header, const std::vector<std::uint8_t>& array) {
  builder.Table().kind = TableKind::kGpt;
  for (std::uint32_t index = 0; index < header.entryCount && !builder.Full(); ++index) {
    LeReader r(std::span<const std::uint8_t>(array).subspan(static_cast<std::size_t>(index) * header.entrySize,
                                                            header.entrySize));
    const auto typeGuid = r.Bytes(kGptTypeGuidOffset, kGptGuidSize);
    if (!r.ok()) break;
    if (std::all_of(typeGuid.begin(), typeGuid.end(), [](std::uint8_t b) { return b == 0; })) continue;
    const std::uint64_t first = r.U64(kGptFirstLbaOffset);
    const std::uint64_t last = r.U64(kGptLastLbaOffset);
    if (last < first) {
      builder.Drop();
      continue;
    }
    // last - first cannot be the largest value when first is at least 1; AddVolume drops first 0.
    const std::uint64_t count = first == 0 ? 0 : last - first + 1;
    builder.AddVolume(PartitionStyle::kGpt, first, count, index + 1, 0, false);
  }
}

void ParseGpt(TableBuilder& builder, const std::array<MbrEntry, kMbrEntryCount>& mbrEntries) {
  PartitionTable& table = builder.Table();
  GptHeader header;
  std::vector<std::uint8_t> array;
  if (ReadEitherGptHeader(builder, header, array, table.usedBackupGpt)) {
    AddGptEntries(builder, header, array);
    return;
  }
  // A hybrid MBR still describes some volumes; a purely protective one describes none.
  table.gptUnreadable = true;
  table.kind = TableKind::kMbr;
  for (std::size_t i = 0; i < kMbrEntryCount; ++i) {
    const MbrEntry& e = mbrEntries[i];
    if (e.IsEmpty() || e.type == kTypeProtectiveGpt || IsExtendedPartitionType(e.type)) continue;
    builder.AddVolume(PartitionStyle::kMbr, e.firstLba, e.sectorCount, static_cast<std::uint32_t>(i + 1), e.type,
                      e.status == kStatusActive);
  }
  if (table.entries.empty()) table.kind = TableKind::kGpt;
}

// Sector 0 holds no table that names a volume (it was wiped, or its four entries were): a GPT may
// still stand behind it, at LBA 1 or at the disk's end. Both checksums of a header make a stray
// match out of the question. False when there is none; the table is then left as it was.
bool ParseGptWithoutMbr(TableBuilder& builder) {
  GptHeader header;
  std::vector<std::uint8_t> array;
  bool usedBackup = false;
  if (!ReadEitherGptHeader(builder, header, array, usedBackup)) return false;
  PartitionTable& table = builder.Table();
  table.usedBackupGpt = usedBackup;
  table.protectiveMbrMissing = true;
  AddGptEntries(builder, header, array);
  return true;
}

void ParseMbr(TableBuilder& builder, const std::array<MbrEntry, kMbrEntryCount>& entries) {
  builder.Table().kind = TableKind::kMbr;
  for (std::size_t i = 0; i < kMbrEntryCount; ++i) {
    const MbrEntry& e = entries[i];
    if (e.IsEmpty() || IsExtendedPartitionType(e.type)) continue;
    builder.AddVolume(PartitionStyle::kMbr, e.firstLba, e.sectorCount, static_cast<std::uint32_t>(i + 1),
                      e.type, e.status == kStatusActive);
  }
  // Logical volumes are numbered from 5 across every extended container, in slot order.
  std::uint32_t nextNumber = kFirstLogicalNumber;
  std::size_t recordsVisited = 0;
  std::set<std::uint64_t> visited;
  for (const MbrEntry& e : entries) {
    if (e.IsEmpty() || !IsExtendedPartitionType(e.type)) continue;
    if (e.firstLba == 0 || e.firstLba >= builder.DiskSectors()) {
      builder.Drop();
      continue;
    }
    WalkExtendedChain(builder, e, nextNumber, recordsVisited, visited);
  }
}

}  // namespace

std::string DescribeTableRepair(const PartitionTable& table, std::string_view diskName) {
  if (table.kind != TableKind::kGpt || table.entries.empty()) return {};
  const std::string disk(diskName);
  if (table.usedBackupGpt) {
    return disk + ": the partition table at the start of the disk is damaged; its volumes are listed from the backup "
                  "copy at the end of the disk.";
  }
  if (table.protectiveMbrMissing) {
    return disk + ": the first sector holds no partition table; its volumes are listed from the GPT behind it.";
  }
  return {};
}

bool IsExtendedPartitionType(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

PartitionTable ReadPartitionTable(const DiskReader& read, std::uint64_t diskBytes, std::uint32_t sectorSize) {
  PartitionTable table;
  if (sectorSize < kMinSectorSize || sectorSize > kMaxSectorSize || !IsPowerOfTwo(sectorSize)) return table;
  TableBuilder builder(read, diskBytes / sectorSize, sectorSize, table);

  std::vector<std::uint8_t> sector0;
  if (!builder.ReadSector(0, sector0)) return table;
  // A volume's own boot sector also ends in 55 AA; its boot code may look like table entries.
  if (RecogniseVolumeBootSector(sector0).kind != BootSectorKind::kNone) {
    table.kind = TableKind::kNone;
    return table;
  }
  const auto entries = ReadMbrEntries(sector0);
  // A missing signature, or a status byte other than 0x00 or 0x80, means these bytes are not a
  // partition table.
  const bool isTable = HasMbrSignature(sector0) && std::all_of(entries.begin(), entries.end(), [](const MbrEntry& e) {
                         return e.status == 0 || e.status == kStatusActive;
                       });
  if (!isTable) {
    if (!ParseGptWithoutMbr(builder)) table.kind = TableKind::kNone;
    return table;
  }
  const bool empty = std::all_of(entries.begin(), entries.end(), [](const MbrEntry& e) { return e.IsEmpty(); });
  if (empty) {
    if (!ParseGptWithoutMbr(builder)) table.kind = TableKind::kMbr;
    return table;
  }
  const bool protective = std::any_of(entries.begin(), entries.end(),
                                      [](const MbrEntry& e) { return !e.IsEmpty() && e.type == kTypeProtectiveGpt; });
  if (protective) {
    ParseGpt(builder, entries);
  } else {
    ParseMbr(builder, entries);
  }
  return table;
}

}  // namespace korvane::platform
