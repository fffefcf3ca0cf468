// Length walkers of the picture formats: bitmap, icon, GIF, JPEG and PNG.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "filetype/byte_view.h"
#include "filetype/length_walkers.h"

namespace korvane::filetype {
namespace {

ByteView Window(std::span<const std::uint8_t> walk) { return ByteView::Limited(walk, kWalkerReadLimit); }

// --- Bitmap ---------------------------------------------------------------------------------------
constexpr std::uint64_t kBmpFileSize = 0x02;          // u32: whole file
constexpr std::uint64_t kBmpReserved = 0x06;          // two u16 reserved words, both 0
constexpr std::uint64_t kBmpInfoHeaderSize = 0x0E;    // u32: size of the info header after the file header
// The Windows info headers: the classic 40-byte one and its version 4 and 5 extensions, which
// current programs write by default. The exact values keep the two-byte 'BM' mark from matching
// noise; the 12-byte OS/2 header is not taken.
constexpr std::uint32_t kBmpWindowsHeader = 40;
constexpr std::uint32_t kBmpV4Header = 108;
constexpr std::uint32_t kBmpV5Header = 124;
constexpr std::uint32_t kBmpMaxFileSize = 0x1400000;  // 20 MiB: larger claims are taken as noise

// --- Icon -----------------------------------------------------------------------------------------
constexpr std::uint64_t kIcoCount = 0x04;        // u16 image count
constexpr std::uint64_t kIcoEntries = 0x06;      // directory of 16-byte entries
constexpr std::uint64_t kIcoEntrySize = 16;
constexpr std::uint64_t kIcoEntryBytes = 0x08;   // u32 size of the image data
constexpr std::uint64_t kIcoEntryOffset = 0x0C;  // u32 offset of the image data
constexpr std::uint16_t kIcoMaxCount = 63;       // the whole directory then fits the read limit
constexpr std::uint64_t kIcoMaxLength = 0x200000;

// --- GIF ------------------------------------------------------------------------------------------
constexpr std::uint64_t kGifHeaderSize = 13;     // signature, version and logical screen descriptor
constexpr std::uint64_t kGifScreenFlags = 10;
constexpr std::uint64_t kGifDescriptorFlags = 9;  // inside an image descriptor
constexpr std::uint64_t kGifDescriptorSize = 11;  // descriptor (10) and the LZW code-size byte
constexpr std::uint8_t kGifColourTableFlag = 0x80;
constexpr std::uint8_t kGifExtension = '!';
constexpr std::uint8_t kGifImage = ',';
constexpr std::uint8_t kGifTrailer = ';';

// --- JPEG -----------------------------------------------------------------------------------------
constexpr std::uint8_t kJpegMarkerPrefix = 0xFF;
constexpr std::uint8_t kJpegStartOfImage = 0xD8;
constexpr std::uint8_t kJpegEndOfImage = 0xD9;
constexpr std::uint8_t kJpegFirstSegment = 0xC0;
constexpr std::uint8_t kJpegRestartFirst = 0xD0;
constexpr std::uint8_t kJpegRestartLast = 0xD7;

// --- PNG ------------------------------------------------------------------------------------------
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<std::uint8_t, 4> kPngIendCrc = {0xAE, 0x42, 0x60, 0x82};
constexpr std::uint64_t kPngChunkOverhead = 12;  // length, name and CRC
constexpr std::uint32_t kPngMaxChunk = 0x10000000;
// A chunk type is four ASCII letters (upper or lower case; the case of each letter carries a flag).
// Any such chunk is walked over by its length: registered, private and application chunks (sTER,
// pCAL, vpAg, iDOT ...) all stand in real pictures. Anything else means the bytes are not PNG.
bool IsPngChunkType(const ByteView& view, std::uint64_t at) {
  if (!view.Has(at, 4)) return false;
  for (std::uint64_t i = 0; i < 4; ++i) {
    const auto c = view.U8(at + i);
    if (!c || !((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z'))) return false;
  }
  return true;
}

bool IsJpegMarkerCode(std::uint8_t code) {
  // 00 is a stuffed data byte, D0..D7 restart markers inside the scan, FF a fill byte.
  return code != 0x00 && code != kJpegMarkerPrefix && (code < kJpegRestartFirst || code > kJpegRestartLast);
}

// Entropy-coded data after a start of scan: skip to the next marker inside the window. The data has
// no length field, so when no marker shows up the walk moves on by what was scanned, keeping a
// trailing FF for the next call, which must see it together with the byte after it.
WalkerResult SkipEntropyCodedData(const ByteView& view) {
  const auto bytes = view.Bytes();
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == kJpegMarkerPrefix && IsJpegMarkerCode(bytes[i + 1])) return Continue(i);
  }
  std::size_t scanned = bytes.size();
  if (scanned > 0 && bytes[scanned - 1] == kJpegMarkerPrefix) --scanned;
  return Continue(scanned);
}

WalkerResult GifBlockAt(const ByteView& view, std::uint64_t p) {
  const auto introducer = view.U8(p);
  if (!introducer) return kWalkerNotParsed;
  if (*introducer == kGifExtension) {
    const auto label = view.U8(p + 1);
    const auto firstSubBlock = view.U8(p + 2);
    if (!label || !firstSubBlock) return kWalkerNotParsed;
    if (*label != 0xFF && *label != 0xFE && *label != 0x01 && *label != 0xF9) return kWalkerNotParsed;
    return Continue(p + 3 + *firstSubBlock);
  }
  if (*introducer == kGifImage) {
    const auto flags = view.U8(p + kGifDescriptorFlags);
    if (!flags) return kWalkerNotParsed;
    std::uint64_t length = p + kGifDescriptorSize;
    if ((*flags & kGifColourTableFlag) != 0) length += 3ULL << ((*flags & 7) + 1);
    return Continue(length);
  }
  if (*introducer == kGifTrailer) return Final(p + 1);
  return kWalkerNotParsed;
}

}  // namespace

WalkerResult BmpLength(std::span<const std::uint8_t> walk) {
  const ByteView view = Window(walk);
  const auto fileSize = view.U32Le(kBmpFileSize);
  const auto reserved = view.U32Le(kBmpReserved);
  const auto headerSize = view.U32Le(kBmpInfoHeaderSize);
  if (!fileSize || !reserved || !headerSize) return kWalkerNotParsed;
  const bool windowsHeader = *headerSize == kBmpWindowsHeader || *headerSize == kBmpV4Header || *headerSize == kBmpV5Header;
  if (*reserved != 0 || !windowsHeader || *fileSize > kBmpMaxFileSize) return kWalkerNotParsed;
  return Final(*fileSize);
}

WalkerResult IcoLength(std::span<const std::uint8_t> walk) {
  const ByteView view = Window(walk);
  const auto count = view.U16Le(kIcoCount);
  if (!count || *count == 0) return kWalkerNotParsed;
  const std::uint64_t last = (*count > kIcoMaxCount ? kIcoMaxCount : *count) - 1U;
  const std::uint64_t entry = kIcoEntries + last * kIcoEntrySize;
  const auto bytes = view.U32Le(entry + kIcoEntryBytes);
  const auto offset = view.U32Le(entry + kIcoEntryOffset);
  if (!bytes || !offset) return kWalkerNotParsed;
  const std::uint64_t length = std::uint64_t{*offset} + *bytes;  // two u32: cannot wrap in 64 bits
  if (length > kIcoMaxLength) return kWalkerNotParsed;
  return Final(length);
}

WalkerResult GifBlockLength(std::span<const std::uint8_t> walk) {
  const ByteView view = Window(walk);
  if (view.EqualsText(0, "GIF8") && (view.EqualsText(4, "9a") || view.EqualsText(4, "7a"))) {
    const auto flags = view.U8(kGifScreenFlags);
    if (!flags) return kWalkerNotParsed;
    std::uint64_t first = kGifHeaderSize;
    if ((*flags & kGifColourTableFlag) != 0) first += 3ULL << ((*flags & 7) + 1);
    return GifBlockAt(view, first);
  }
  const auto lead = view.U8(0);
  if (!lead) return kWalkerNotParsed;
  if (*lead != 0) return Continue(std::uint64_t{*lead} + 1);  // a data sub-block
  return GifBlockAt(view, 1);                                  // a block terminator, then the next block
}

WalkerResult JpegSegmentLength(std::span<const std::uint8_t> walk) {
  const ByteView view = Window(walk);
  const auto prefix = view.U8(0);
  const auto code = view.U8(1);
  if (!prefix || !code) return kWalkerNotParsed;
  if (*prefix != kJpegMarkerPrefix || !IsJpegMarkerCode(*code)) {
    // Not at a marker: this can only be entropy-coded data after a start of scan (a walk reaches a
    // place other than a marker in no other way).
    return SkipEntropyCodedData(view);
  }
  if (*code == kJpegStartOfImage) return Continue(2);
  if (*code == kJpegEndOfImage) return Final(2);
  if (*code < kJpegFirstSegment) return kWalkerNotParsed;
  const auto segment = view.U16Be(2);
  // The segment length counts its own two bytes, so anything below 2 is damage.
  if (!segment || *segment < 2) return kWalkerNotParsed;
  return Continue(std::uint64_t{*segment} + 2);
}

WalkerResult PngChunkLength(std::span<const std::uint8_t> walk) {
  const ByteView view = Window(walk);
  const std::uint64_t k = view.Equals(0, kPngSignature) ? kPngSignature.size() : 0;
  const auto length = view.U32Be(k);
  if (!length || !IsPngChunkType(view, k + 4)) return kWalkerNotParsed;
  if (view.EqualsText(k + 4, "IEND")) {
    if (*length != 0 || !view.Equals(k + 8, kPngIendCrc)) return kWalkerNotParsed;
    return Final(k + kPngChunkOverhead);
  }
  if (*length > kPngMaxChunk) return kWalkerNotParsed;
  return Continue(k + *length + kPngChunkOverhead);
}

}  // namespace korvane::filetype
