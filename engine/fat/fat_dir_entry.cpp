// Decoding FAT directory records and classifying directory clusters.
#include "engine/fat/fat_dir_entry.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/core/text.h"

namespace korvane {

namespace {

using namespace fat_dir;

// Where the 13 UTF-16 units of a long-name entry sit, in name order.
constexpr std::array<std::size_t, kUnitsPerLfnEntry> kLfnUnitOffsets = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Code page 437, bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// Bytes 0x01..0x1F, which DOS shows as symbols; 0x7F is the house sign.
constexpr std::array<char16_t, 32> kCp437Low = {
    0xFFFD, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char16_t kHouse = 0x2302;

// Maps one byte to a UTF-16 unit: 0x80 and above through the high table, 0x7F to kHouse, bytes
// below 0x20 through the low table (byte 0x00 takes its first entry), and 0x20..0x7E unchanged as
// ASCII.
char16_t Cp437Char(std::uint8_t b) {
  if (b >= 0x80) return kCp437High[b - 0x80];
  if (b == 0x7F) return kHouse;
  if (b < 0x20) return kCp437Low[b];
  return b;
}

// Only A..Z are lowered; bytes 0x80 and above pass unchanged, so the case flags never alter code
// page 437 letters.
std::uint8_t AsciiLower(std::uint8_t b) { return (b >= 'A' && b <= 'Z') ? static_cast<std::uint8_t>(b + ('a' - 'A')) : b; }

// The short name of an entry: base and extension without their trailing blanks, joined by a dot when
// there is an extension. Blanks inside a part stay. A deleted entry's lost first character is '#'.
std::string ShortName(ByteSpan entry) {
  // Copying stops at the first 0x00 byte, so a name padded with zeros ends there: "AB" followed by
  // zeros gives a base of length 2.
  std::array<std::uint8_t, 8> base{};
  std::size_t baseLength = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint8_t b = Le8(entry, kName + i);
    if (b == 0x00) break;
    base[baseLength++] = b;
  }
  std::array<std::uint8_t, 3> extension{};
  std::size_t extensionLength = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint8_t b = Le8(entry, kExtension + i);
    if (b == 0x00) break;
    extension[extensionLength++] = b;
  }
  while (baseLength > 0 && base[baseLength - 1] == ' ') --baseLength;
  while (extensionLength > 0 && extension[extensionLength - 1] == ' ') --extensionLength;

  // Bits 3 and 4 of byte 0x0C: a stored "README  TXT" with both bits set comes out as
  // "readme.txt".
  const std::uint8_t caseFlags = Le8(entry, kCaseFlags);
  const bool lowerBase = (caseFlags & 0x08) != 0;
  const bool lowerExtension = (caseFlags & 0x10) != 0;
  std::string name;
  for (std::size_t i = 0; i < baseLength; ++i) {
    std::uint8_t b = base[i];
    // The test is on the raw byte, before the 0x05 translation below, so a live name whose first
    // byte is 0x05 is not taken as deleted.
    if (i == 0 && b == kDeletedMark) {
      name.push_back('#');
      continue;
    }
    // A first byte 0x05 records a real first byte 0xE5; it is restored before the code page
    // conversion.
    if (i == 0 && b == kKanjiE5) b = kDeletedMark;
    AppendUtf8(name, Cp437Char(lowerBase ? AsciiLower(b) : b));
  }
  // No dot when the extension is empty or all blanks: "MAKEFILE   " gives "MAKEFILE".
  if (extensionLength > 0) {
    name.push_back('.');
    for (std::size_t i = 0; i < extensionLength; ++i) {
      const std::uint8_t b = extension[i];
      AppendUtf8(name, Cp437Char(lowerExtension ? AsciiLower(b) : b));
    }
  }
  return name;
}

}  // namespace

// Every byte is converted, blanks and 0x00 included; callers trim trailing blanks themselves.
std::string Cp437ToUtf8(ByteSpan bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) AppendUtf8(out, Cp437Char(b));
  return out;
}

// Rotates the running sum right by one bit and adds the next byte, over the 11 raw name and
// extension bytes; a deleted entry's 0xE5 first byte therefore changes the sum.
std::uint8_t FatShortNameChecksum(ByteSpan shortEntry) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 11; ++i) {
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + Le8(shortEntry, i));
  }
  return sum;
}

std::int64_t DecodeFatDirEntry(ByteSpan entries, FoundItem* item) {
  // A null item or less than one whole entry is reported as the end of the directory, so the
  // walker stops decoding that folder.
  if (item == nullptr || entries.size() < kFatDirEntryBytes) return kFatDirEnd;
  if (Le8(entries, kName) == kEndMark) return kFatDirEnd;

  // The long-name run, if any: consecutive 0x0F entries up to the short entry.
  std::size_t lfnCount = 0;
  // Each pass checks that the next entry fits before its attribute byte is read, so the run never
  // reads past `entries`.
  while (Le8(entries, lfnCount * kFatDirEntryBytes + kAttributes) == kAttrLongName) {
    // A 0x00 first byte ends the directory here as it does for a short entry.
    if (Le8(entries, lfnCount * kFatDirEntryBytes + kLfnSequence) == kEndMark) return kFatDirEnd;
    ++lfnCount;
    // A run that reaches the end of the folder's data has no short entry: nothing more to decode.
    if (!FitsIn(entries.size(), lfnCount * kFatDirEntryBytes, kFatDirEntryBytes)) return kFatDirEnd;
  }
  const ByteSpan shortEntry = entries.subspan(lfnCount * kFatDirEntryBytes, kFatDirEntryBytes);
  const bool shortDeleted = Le8(shortEntry, kName) == kDeletedMark;

  // The entries of a run hold the name's parts from the last to the first. Gather them in name order;
  // the run is usable only when it is consistent with itself and with its short entry.
  std::u16string longName;
  if (lfnCount > 0) {
    bool usable = lfnCount <= kMaxLongNameEntries;
    // The first entry's checksum is the reference that every part of the run must match.
    const std::uint8_t checksum = Le8(entries, kLfnChecksum);
    // A deleted short entry's first byte was overwritten by 0xE5, so its checksum cannot match;
    // then only the parts' agreement is checked.
    if (!shortDeleted && checksum != FatShortNameChecksum(shortEntry)) usable = false;
    for (std::size_t k = 0; usable && k < lfnCount; ++k) {
      const ByteSpan lfn = entries.subspan(k * kFatDirEntryBytes, kFatDirEntryBytes);
      // The whole run must be deleted or live exactly as the short entry is.
      const bool lfnDeleted = Le8(lfn, kLfnSequence) == kDeletedMark;
      if (Le8(lfn, kLfnChecksum) != checksum || lfnDeleted != shortDeleted) usable = false;
    }
    if (usable) {
      // Parts are stored last part first, so k runs downward: for a 20-unit name, entry 1 gives
      // units 0..12 and entry 0 gives units 13..19 and then a 0x0000 terminator.
      for (std::size_t k = lfnCount; k-- > 0;) {
        const ByteSpan lfn = entries.subspan(k * kFatDirEntryBytes, kFatDirEntryBytes);
        bool ended = false;
        for (const std::size_t offset : kLfnUnitOffsets) {
          const char16_t unit = Le16(lfn, offset);
          // Units after the terminator are not read.
          if (unit == 0x0000) {
            ended = true;
            break;
          }
          longName.push_back(unit);
        }
        // Only the last part of a name may end early; a terminator in an earlier part means the
        // run's entries do not belong together.
        if (ended && k != 0) usable = false;
      }
      // Twenty entries can carry 260 units, so the 255-unit limit needs its own check besides the
      // entry count.
      if (longName.size() > kMaxLongNameUnits) usable = false;
    }
    // An empty long name makes the item take the short name below.
    if (!usable) longName.clear();
  }

  item->name = longName.empty() ? std::string() : Utf16ToUtf8(longName);
  // The recorded size is kept as it is for folders too; the walker counts the chain only when it
  // is 0.
  item->size = Le32(shortEntry, kSize);
  item->start = FatEntryCluster(shortEntry);
  if (item->name.empty()) item->name = ShortName(shortEntry);

  const std::uint8_t attributes = Le8(shortEntry, kAttributes);
  item->attributes = attributes;
  item->kind = (attributes & kAttrDirectory) != 0 ? item_kind::kFolder : item_kind::kFile;
  // A deleted entry's status becomes its kind value; a live entry keeps the status the caller set.
  if (shortDeleted) item->status = item->kind;

  const std::uint16_t time = Le16(shortEntry, kWriteTime);
  const std::uint16_t date = Le16(shortEntry, kWriteDate);
  // Bits 0..4 hold seconds in 2-second units, bits 5..10 minutes, bits 11..15 hours: 0x7A3C gives
  // hour 15, minute 17, second 56.
  item->second = static_cast<std::uint8_t>(2 * (time & 0x1F));
  item->minute = static_cast<std::uint8_t>((time >> 5) & 0x3F);
  item->hour = static_cast<std::uint8_t>(time >> 11);
  item->day = static_cast<std::uint8_t>(date & 0x1F);
  item->month = static_cast<std::uint8_t>((date >> 5) & 0x0F);
  // Year bits count from 1980; adding 80 makes the field count from 1900: date 0x5A21 gives year
  // 125, month 1, day 1.
  item->year = (date >> 9) + 80;
  // The creation date goes in the high half and its time in the low half, packed as the write
  // stamp is below, so DosTimeKey compares both alike.
  const std::uint32_t created = static_cast<std::uint32_t>(Le16(shortEntry, kCreateDate)) << 16 | Le16(shortEntry, kCreateTime);
  item->written = std::max(DosTimeKey(static_cast<std::uint32_t>(date) << 16 | time, 0),
                           DosTimeKey(created, Le8(shortEntry, kCreateTenths)));
  // A record with two long-name entries returns 3, and the caller moves on by 96 bytes.
  return static_cast<std::int64_t>(lfnCount + 1);
}

std::uint8_t ClassifyFatDirCluster(ByteSpan data, std::uint64_t cluster, bool strict, std::uint64_t partitionSectors,
                                   std::uint64_t sectorsPerCluster) {
  using namespace fat_dir_class;
  // Too short data leaves these spans empty, so the "." and ".." tests fail instead of reading
  // past it.
  const ByteSpan first = data.size() >= kFatDirEntryBytes ? data.first(kFatDirEntryBytes) : ByteSpan{};
  const ByteSpan second = data.size() >= 2 * kFatDirEntryBytes ? data.subspan(kFatDirEntryBytes, kFatDirEntryBytes) : ByteSpan{};

  // "." must be a directory entry, blank padded, whose first cluster is the cluster being
  // classified.
  const bool dot = !first.empty() && (Le8(first, kAttributes) & kAttrDirectory) != 0 && BytesEqual(first, 0, ".       ") &&
                   FatEntryCluster(first) == cluster;
  if (dot) {
    // Without a matching ".." the cluster is refused outright; the plausibility test below is not
    // tried.
    if (second.empty() || (Le8(second, kAttributes) & kAttrDirectory) == 0 || !BytesEqual(second, 0, "..      ")) {
      return kNone;
    }
    // ".." recording cluster 0 means the parent is the root folder.
    return FatEntryCluster(second) == 0 ? kFolderInRoot : kFolderStart;
  }
  if (strict) return kNone;

  // Plausibility: leading long-name entries that agree on their checksum and are not deleted, then
  // an entry with attributes whose first cluster lies inside the volume.
  std::uint8_t result = kNone;
  std::size_t index = 0;
  const std::size_t count = data.size() / kFatDirEntryBytes;
  const std::uint8_t checksum = Le8(data, kLfnChecksum);
  bool consistent = true;
  while (index < count && Le8(data, index * kFatDirEntryBytes + kAttributes) == kAttrLongName) {
    const std::uint64_t at = index * kFatDirEntryBytes;
    // Any sequence byte above 0x7F, the deleted mark 0xE5 among them, makes the run inconsistent.
    if (Le8(data, at + kLfnChecksum) != checksum || Le8(data, at + kLfnSequence) > 0x7F) {
      consistent = false;
      break;
    }
    ++index;
  }
  if (consistent && index < count && sectorsPerCluster != 0) {
    const ByteSpan entry = data.subspan(index * kFatDirEntryBytes, kFatDirEntryBytes);
    const std::uint64_t entryCluster = FatEntryCluster(entry);
    // The cluster bound is sectors divided by sectors per cluster: 1,000,000 sectors at 8 per
    // cluster accept clusters 2..124,999.
    if (Le8(entry, kAttributes) != 0 && entryCluster >= 2 && entryCluster < partitionSectors / sectorsPerCluster) {
      result = kLooksLikeEntries;
    }
  }
  // Only cluster 2 turns a plausible result into kRootLike; a "." folder at cluster 2 has already
  // returned its own class.
  if (cluster == 2 && result == kLooksLikeEntries) result = kRootLike;
  return result;
}

namespace {

// Refuses control bytes, lower-case ASCII and the listed punctuation; blanks and bytes 0x80 and up
// pass.
bool IsShortNameByte(std::uint8_t b) {
  if (b < 0x20 || (b >= 'a' && b <= 'z')) return false;
  static constexpr std::string_view kForbidden = "\"*+,/:;<=>?[\\]|";
  return kForbidden.find(static_cast<char>(b)) == std::string_view::npos;
}

bool IsWellFormedShortEntry(ByteSpan entry, std::uint64_t clusterLimit) {
  const std::uint8_t attributes = Le8(entry, kAttributes);
  // Attributes may use only the low six bits, and the case byte only bits 3 and 4.
  if ((attributes & 0xC0) != 0 || (Le8(entry, kCaseFlags) & ~0x18) != 0) return false;
  const std::uint8_t first = Le8(entry, kName);
  // 0x05 fails IsShortNameByte, so it and the deleted mark are allowed here explicitly; a blank
  // first byte is refused even though blanks pass elsewhere.
  if (first != kDeletedMark && first != kKanjiE5 && !IsShortNameByte(first)) return false;
  if (first == ' ') return false;
  for (std::size_t i = 1; i < 11; ++i) {
    if (!IsShortNameByte(Le8(entry, kName + i))) return false;
  }
  const std::uint64_t cluster = FatEntryCluster(entry);
  // Cluster 0 passes (empty files, "..", labels); cluster 1 never names data.
  if (cluster >= clusterLimit || cluster == 1) return false;
  const std::uint16_t time = Le16(entry, kWriteTime);
  const std::uint16_t date = Le16(entry, kWriteDate);
  // Hours up to 23, minutes up to 59, seconds field up to 29, that is 58 seconds.
  if ((time >> 11) > 23 || ((time >> 5) & 0x3F) > 59 || (time & 0x1F) > 29) return false;
  // A zero date passes; otherwise the month must be 1..12 and the day only non-zero.
  if (date != 0) {
    const unsigned month = (date >> 5) & 0x0F;
    if (month < 1 || month > 12 || (date & 0x1F) == 0) return false;
  }
  return true;
}

// Byte 0x0C, a long-name entry's type, and its cluster word must both be 0.
bool IsWellFormedLongNameEntry(ByteSpan entry) {
  if (Le8(entry, 0x0C) != 0 || Le16(entry, kClusterLow) != 0) return false;
  const std::uint8_t sequence = Le8(entry, kLfnSequence);
  // A deleted part no longer holds its ordinal, so it passes unchecked.
  if (sequence == kDeletedMark) return true;
  const std::uint8_t ordinal = sequence & 0x1F;
  // Only the last-part flag and a 5-bit ordinal 1..20 may be set: 0x43 passes, 0x15 (ordinal 21)
  // fails.
  return (sequence & ~(kLfnLastFlag | 0x1F)) == 0 && ordinal >= 1 && ordinal <= kMaxLongNameEntries;
}

}  // namespace

bool LooksLikeFatDirEntries(ByteSpan data, std::uint64_t clusterLimit) {
  bool sawShortEntry = false;
  // Only whole entries are tested; a partial entry at the end is ignored.
  for (std::size_t at = 0; FitsIn(data.size(), at, kFatDirEntryBytes); at += kFatDirEntryBytes) {
    const ByteSpan entry = data.subspan(at, kFatDirEntryBytes);
    if (Le8(entry, kName) == kEndMark) break;
    const bool wellFormed = Le8(entry, kAttributes) == kAttrLongName ? IsWellFormedLongNameEntry(entry)
                                                                      : IsWellFormedShortEntry(entry, clusterLimit);
    if (!wellFormed) return false;
    if (Le8(entry, kAttributes) != kAttrLongName) sawShortEntry = true;
  }
  // Data holding only long-name entries, or beginning with the end mark, gives false.
  return sawShortEntry;
}

}  // namespace korvane
