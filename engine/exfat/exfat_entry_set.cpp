// Decoding exFAT entry sets and checking the grammar of directory sectors.
#include "engine/exfat/exfat_entry_set.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/text.h"

namespace korvane {

namespace {

// Common to every entry.
constexpr std::size_t kTypeOffset = 0x00;
constexpr std::size_t kSecondaryCountOffset = 0x01;  // primary entries
// File entry.
constexpr std::size_t kFileAttributesOffset = 0x04;
constexpr std::size_t kCreatedOffset = 0x08;
constexpr std::size_t kModifiedOffset = 0x0C;
constexpr std::size_t kLastAccessedOffset = 0x10;
constexpr std::size_t kCreated10msOffset = 0x14;
constexpr std::size_t kModified10msOffset = 0x15;
constexpr std::uint16_t kDirectoryAttribute = 0x10;
// Stream extension entry.
constexpr std::size_t kStreamFlagsOffset = 0x01;
constexpr std::size_t kNameLengthOffset = 0x03;
constexpr std::size_t kValidDataLengthOffset = 0x08;
// File name entry: 15 UTF-16 units from offset 2.
constexpr std::size_t kNameUnitsOffset = 0x02;
constexpr std::size_t kUnitsPerNameEntry = 15;
// Bit 6 of a type marks a secondary entry (one that belongs to the primary entry before it).
constexpr std::uint8_t kSecondaryCategory = 0x40;

constexpr char kBitmapName[] = "Bit Map File";
constexpr char kUpcaseName[] = "CHAR Map File";
constexpr char kLabelName[] = "Volume";

std::uint8_t TypeAt(ByteSpan entries, std::size_t index) { return Le8(entries, index * kExfatEntryBytes + kTypeOffset); }

ByteSpan EntryAt(ByteSpan entries, std::size_t index) { return entries.subspan(index * kExfatEntryBytes, kExfatEntryBytes); }

bool IsSecondaryType(std::uint8_t type) { return type != 0 && (type & kSecondaryCategory) != 0; }

// The time stamp fields of a FoundItem from an exFAT timestamp (the DOS date and time in one u32).
void SetTimestamp(std::uint32_t stamp, FoundItem* item) {
  item->second = static_cast<std::uint8_t>(2 * (stamp & 0x1F));
  item->minute = static_cast<std::uint8_t>((stamp >> 5) & 0x3F);
  item->hour = static_cast<std::uint8_t>((stamp >> 11) & 0x1F);
  item->day = static_cast<std::uint8_t>((stamp >> 16) & 0x1F);
  item->month = static_cast<std::uint8_t>((stamp >> 21) & 0x0F);
  item->year = static_cast<std::int32_t>(stamp >> 25) + 80;
}

// Bitmap, up-case table and label: single primary entries that are listed as files.
std::int64_t DecodeMetadataEntry(ByteSpan entry, std::uint8_t liveType, bool deleted, FoundItem* item) {
  item->kind = item_kind::kFile;
  if (deleted) item->status = item_status::kDeletedFile;
  if (liveType == exfat_entry::kLabel) {
    item->name = kLabelName;
    item->start = 0;
    item->size = 0;
    return 1;
  }
  item->name = liveType == exfat_entry::kBitmap ? kBitmapName : kUpcaseName;
  item->start = Le32(entry, kExfatFirstClusterOffset);
  item->size = Le64(entry, kExfatDataLengthOffset);
  return 1;
}

// A file entry and what follows it: the stream extension, then the name entries.
std::int64_t DecodeFileSet(ByteSpan entries, bool deleted, FoundItem* item) {
  const std::size_t available = entries.size() / kExfatEntryBytes;
  const ByteSpan file = EntryAt(entries, 0);
  const std::uint16_t fileAttributes = Le16(file, kFileAttributesOffset);
  item->attributes = static_cast<std::uint8_t>(fileAttributes);
  item->kind = (fileAttributes & kDirectoryAttribute) != 0 ? item_kind::kFolder : item_kind::kFile;
  if (deleted) item->status = item->kind;
  SetTimestamp(Le32(file, kLastAccessedOffset), item);
  item->written = std::max(DosTimeKey(Le32(file, kCreatedOffset), Le8(file, kCreated10msOffset)),
                           DosTimeKey(Le32(file, kModifiedOffset), Le8(file, kModified10msOffset)));

  std::size_t count = 1;
  if (count >= available || ExfatLiveType(TypeAt(entries, count)) != exfat_entry::kStream) return 1;
  const ByteSpan stream = EntryAt(entries, count);
  ++count;
  const ExfatStreamData data = DecodeExfatStream(stream);
  item->attributes = data.flags;
  item->start = data.firstCluster;
  // The size is what was allocated and written as the file's length; the bytes past ValidDataLength
  // were never written and read as zeros.
  item->size = data.dataLength;
  item->validLength = std::min(Le64(stream, kValidDataLengthOffset), item->size);

  // NameLength counts UTF-16 units. A zero length (a damaged entry) still takes the first name entry,
  // so the item is not left without a name.
  const std::uint8_t nameLength = Le8(stream, kNameLengthOffset);
  const std::size_t wanted = nameLength != 0 ? nameLength : kUnitsPerNameEntry;
  std::u16string units;
  units.reserve(wanted);
  while (count < available && units.size() < wanted && ExfatLiveType(TypeAt(entries, count)) == exfat_entry::kName) {
    const ByteSpan name = EntryAt(entries, count);
    const std::size_t take = std::min(kUnitsPerNameEntry, wanted - units.size());
    for (std::size_t i = 0; i < take; ++i) units.push_back(Le16(name, kNameUnitsOffset + 2 * i));
    ++count;
  }
  item->name = Utf16ToUtf8(units);
  return static_cast<std::int64_t>(count);
}

}  // namespace

ExfatStreamData DecodeExfatStream(ByteSpan entry) {
  ExfatStreamData data;
  data.flags = Le8(entry, kStreamFlagsOffset);
  data.firstCluster = Le32(entry, kExfatFirstClusterOffset);
  data.dataLength = Le64(entry, kExfatDataLengthOffset);
  return data;
}

std::int64_t DecodeExfatEntrySet(ByteSpan entries, FoundItem* item) {
  if (item == nullptr || entries.size() < kExfatEntryBytes) return -1;
  const std::uint8_t type = TypeAt(entries, 0);
  if (type == exfat_entry::kEndOfDirectory) return -1;
  const std::uint8_t liveType = ExfatLiveType(type);
  const bool deleted = (type & exfat_entry::kInUse) == 0;

  if (IsExfatBenignPrimary(liveType)) {
    // Benign primary entries (volume GUID, padding, and those this program does not know): step over
    // them and the secondary entries they count. Only entries that are secondary by type are taken,
    // so a damaged count cannot swallow the next file.
    const std::size_t available = entries.size() / kExfatEntryBytes;
    const std::size_t secondaries = Le8(entries, kSecondaryCountOffset);
    std::size_t count = 1;
    while (count < available && count <= secondaries && IsSecondaryType(TypeAt(entries, count))) ++count;
    return static_cast<std::int64_t>(count);
  }
  if (IsExfatBenignSecondary(liveType)) {
    // A benign secondary entry (vendor entries, and those this program does not know) after the set
    // it belongs to: nothing to list, the walk goes on after it.
    return 1;
  }
  switch (liveType) {
    case exfat_entry::kFile:
      return DecodeFileSet(entries, deleted, item);
    case exfat_entry::kBitmap:
    case exfat_entry::kUpcase:
    case exfat_entry::kLabel:
      return DecodeMetadataEntry(EntryAt(entries, 0), liveType, deleted, item);
    case exfat_entry::kStream:
    case exfat_entry::kName:
      // A secondary entry without its file entry (a set cut short, name entries past the name's
      // length): nothing to list here, the walk goes on after it.
      return 1;
    default:
      return -1;
  }
}

std::uint8_t ValidateExfatEntrySet(ByteSpan entries, std::uint8_t precedingType) {
  if (entries.size() < kExfatGrammarEntries * kExfatEntryBytes) return 0;
  std::uint8_t previous = ExfatLiveType(precedingType);
  for (std::size_t i = 0; i < kExfatGrammarEntries; ++i) {
    const std::uint8_t type = TypeAt(entries, i);
    const bool last = i + 1 == kExfatGrammarEntries;
    const std::uint8_t next = last ? 0 : ExfatLiveType(TypeAt(entries, i + 1));
    const std::uint8_t live = ExfatLiveType(type);
    if (IsExfatBenignPrimary(live)) {
      // Its secondary entries (normally none) belong to it; what follows them must fit the grammar
      // as if it followed the benign entry itself.
      const std::size_t secondaries = Le8(EntryAt(entries, i), kSecondaryCountOffset);
      for (std::size_t k = 0; k < secondaries && i + 1 < kExfatGrammarEntries; ++k) {
        if (!IsSecondaryType(TypeAt(entries, i + 1))) return 0;
        ++i;
      }
      previous = live;
      continue;
    }
    if (IsExfatBenignSecondary(live)) {
      // Benign secondary entries belong to a file set, after its stream and names.
      const bool afterNames = previous == exfat_entry::kStream || previous == exfat_entry::kName;
      if (!afterNames && !IsExfatBenignSecondary(previous)) return 0;
      previous = live;
      continue;
    }
    switch (live) {
      case exfat_entry::kEndOfDirectory:
        // The end of a directory is followed only by more unused entries.
        if (i == 0) return 0;
        if (!last && next != exfat_entry::kEndOfDirectory) return 0;
        break;
      case exfat_entry::kFile:
        if (previous == exfat_entry::kFile || previous == exfat_entry::kStream) return 0;
        if (!last && next != exfat_entry::kStream) return 0;
        break;
      case exfat_entry::kStream:
        if (previous != exfat_entry::kFile) return 0;
        if (!last && next != exfat_entry::kName) return 0;
        break;
      case exfat_entry::kName:
        if (previous != exfat_entry::kStream && previous != exfat_entry::kName) return 0;
        break;
      case exfat_entry::kBitmap:
      case exfat_entry::kUpcase:
      case exfat_entry::kLabel:
        break;
      default:
        return 0;
    }
    previous = live;
  }
  return 1;
}

}  // namespace korvane
