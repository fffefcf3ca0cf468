// Length walkers of the audio and video formats: MPEG audio, RealMedia, ASF, QuickTime/ISO media,
// animated cursors (RIFF ACON) and SWF.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "filetype/byte_view.h"
#include "filetype/length_walkers.h"

namespace korvane::filetype {
namespace {

ByteView Window(std::span<const std::uint8_t> walk) { return ByteView::Limited(walk, kWalkerReadLimit); }

// --- MPEG audio -----------------------------------------------------------------------------------
constexpr std::uint64_t kId3v1Size = 128;
constexpr std::uint64_t kId3v2HeaderSize = 10;
constexpr std::uint64_t kId3v2SizeField = 6;  // four bytes of 7 bits each, highest first
// The Xing tag follows the side information, whose size depends on version and channel mode; it
// is looked for at each of the three places it can stand.
constexpr std::array<std::uint64_t, 3> kXingOffsets = {13, 21, 36};
constexpr std::uint64_t kXingNeededAfterFrame = 0x34;  // up to the byte count behind the last place
constexpr std::uint32_t kXingFramesPresent = 0x1;
constexpr std::uint32_t kXingBytesPresent = 0x2;

enum class MpegVersion { kMpeg25, kReserved, kMpeg2, kMpeg1 };

// Bitrates in kbit/s, indexed by bitrate index 0..14 (0 is free format).
constexpr std::array<std::array<std::uint16_t, 15>, 3> kMpeg1Bitrates = {{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // Layer III
}};
constexpr std::array<std::array<std::uint16_t, 15>, 2> kMpeg2Bitrates = {{
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},  // Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},       // Layers II and III
}};
constexpr std::array<std::uint32_t, 3> kMpeg1SampleRates = {44100, 48000, 32000};

// --- RealMedia ------------------------------------------------------------------------------------
constexpr std::uint64_t kRmHeaderSize = 4;       // BE u32 size of the '.RMF' chunk
constexpr std::uint64_t kRmIndexOffset = 0x26;   // BE u32 inside 'PROP'
constexpr std::uint64_t kRmChunkSize = 4;        // BE u32 size of an 'INDX' chunk
constexpr std::uint64_t kRmNextIndex = 0x10;     // BE u32 offset of the next 'INDX', 0 for the last
constexpr std::uint32_t kRmMaxIndexOffset = 0x80000000;

// --- ASF ------------------------------------------------------------------------------------------
constexpr std::uint64_t kAsfObjectCount = 0x18;  // u32 inside the header object
constexpr std::uint64_t kAsfFirstObject = 30;
constexpr std::uint64_t kAsfObjectSize = 0x10;   // u64 after each object's GUID
constexpr std::uint64_t kAsfMinObject = 0x18;
constexpr std::uint64_t kAsfLastObjectStart = 0x3D0;
constexpr std::uint64_t kAsfHeaderLimit = 0x400;
constexpr std::uint64_t kAsfFileSize = 0x28;     // u64 inside the File Properties object
constexpr std::array<std::uint8_t, 16> kAsfFilePropertiesGuid = {
    0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

// --- QuickTime ------------------------------------------------------------------------------------
constexpr std::uint64_t kQtAtomHeader = 8;
constexpr std::uint64_t kQtLargeAtomHeader = 16;
// Top-level atoms that are stepped over. 'wide', 'skip' and 'pnot' are the other atoms that a movie
// may start with; the walk must get past them as well or such a movie ends at its first atom.
constexpr std::array<std::string_view, 7> kQtWalkedAtoms = {"mdat", "free", "ftyp", "moov", "wide", "skip", "pnot"};

// --- RIFF ACON and SWF ----------------------------------------------------------------------------
constexpr std::uint64_t kRiffSize = 4;
constexpr std::uint64_t kRiffForm = 8;
constexpr std::uint64_t kRiffHeader = 8;
constexpr std::uint64_t kAniMaxLength = 0x4000000;
constexpr std::uint32_t kSwfMinLength = 8;
constexpr std::uint32_t kSwfMaxLength = 0x40000000;

// What the Xing tag of one frame says about the stream's byte count.
struct XingTag {
  bool found = false;
  bool hasByteCount = false;
  std::uint32_t byteCount = 0;
};

// Looks for a Xing tag in the frame at `frame`. Its fields are read relative to where the tag was
// found, and the byte count follows the frame count only when the frame count is present.
XingTag FindXingTag(const ByteView& view, std::uint64_t frame) {
  XingTag tag;
  for (std::uint64_t place : kXingOffsets) {
    const std::uint64_t at = frame + place;
    if (!view.EqualsText(at, "Xing")) continue;
    tag.found = true;
    const auto flags = view.U32Be(at + 4);
    if (!flags || (*flags & kXingBytesPresent) == 0) return tag;
    const std::uint64_t countAt = at + 8 + ((*flags & kXingFramesPresent) != 0 ? 4 : 0);
    const auto count = view.U32Be(countAt);
    if (!count) return tag;  // beyond the window: the count cannot be read
    tag.hasByteCount = true;
    tag.byteCount = *count;
    return tag;
  }
  return tag;
}

WalkerResult MpegFrameLength(const ByteView& view) {
  const auto header = view.U32Be(0);
  if (!header) return kWalkerNotParsed;
  const std::uint32_t h = *header;
  if (((h >> 21) & 0x7) != 0x7) return kWalkerNotParsed;  // frame sync: the eleven top bits set
  const std::uint32_t versionBits = (h >> 19) & 0x3;
  const std::uint32_t layerBits = (h >> 17) & 0x3;
  const std::uint32_t bitrateIndex = (h >> 12) & 0xF;
  const std::uint32_t sampleRateIndex = (h >> 10) & 0x3;
  const std::uint32_t padding = (h >> 9) & 0x1;
  if (layerBits == 0 || sampleRateIndex == 3 || bitrateIndex == 15) return kWalkerNotParsed;
  if (bitrateIndex == 0) {
    // Free format has no frame length of its own: only a Xing byte count can measure it.
    const XingTag tag = FindXingTag(view, 0);
    if (!tag.found) return kWalkerNotParsed;
    return tag.hasByteCount ? Final(tag.byteCount) : kWalkerStop;
  }
  const auto version = static_cast<MpegVersion>(versionBits);
  if (version == MpegVersion::kReserved) return kWalkerNotParsed;
  const int layer = 4 - static_cast<int>(layerBits);  // bits 11, 10, 01 are Layers I, II, III
  std::uint64_t kbps = 0;
  if (version == MpegVersion::kMpeg1) {
    kbps = kMpeg1Bitrates[static_cast<std::size_t>(layer - 1)][bitrateIndex];
  } else {
    kbps = kMpeg2Bitrates[layer == 1 ? 0 : 1][bitrateIndex];
  }
  std::uint64_t sampleRate = kMpeg1SampleRates[sampleRateIndex];
  if (version == MpegVersion::kMpeg2) sampleRate /= 2;
  if (version == MpegVersion::kMpeg25) sampleRate /= 4;
  const std::uint64_t bitrate = kbps * 1000;
  std::uint64_t length = 0;
  if (layer == 1) {
    length = (12 * bitrate / sampleRate + padding) * 4;
  } else if (layer == 3 && version != MpegVersion::kMpeg1) {
    length = 72 * bitrate / sampleRate + padding;
  } else {
    length = 144 * bitrate / sampleRate + padding;
  }
  return Continue(length);
}

}  // namespace

WalkerResult MpegAudioLength(std::span<const std::uint8_t> walk) {
  const ByteView view = Window(walk);
  if (view.EqualsText(0, "TAG")) return Final(kId3v1Size);
  if (view.EqualsText(0, "ID3")) {
    std::uint64_t tagSize = 0;
    for (std::uint64_t i = 0; i < 4; ++i) {
      const auto b = view.U8(kId3v2SizeField + i);
      if (!b) return kWalkerNotParsed;
      tagSize = (tagSize << 7) | (*b & 0x7F);
    }
    const std::uint64_t s = kId3v2HeaderSize + tagSize;
    // The frame after the tag is looked at only when all of its Xing fields are in the window.
    if (view.Has(s, kXingNeededAfterFrame)) {
      const XingTag tag = FindXingTag(view, s);
      if (tag.found) {
        if (tag.hasByteCount && view.U8(s) == std::uint8_t{0xFF}) return Final(s + tag.byteCount);
        return kWalkerStop;
      }
    }
    return Continue(s);
  }
  const auto lead = view.U8(0);
  if (lead && *lead == 0xFF) return MpegFrameLength(view);
  return kWalkerNotParsed;
}

WalkerResult RealMediaLength(std::span<const std::uint8_t> walk) {
  const ByteView view = Window(walk);
  if (view.EqualsText(0, ".RMF")) {
    const auto chunk = view.U32Be(kRmHeaderSize);
    if (!chunk) return kWalkerNotParsed;
    // The properties chunk must lie inside the window up to its index offset before it is read.
    if (!view.Has(std::uint64_t{*chunk} + kRmIndexOffset, 4)) return kWalkerNotParsed;
    if (!view.EqualsText(*chunk, "PROP")) return kWalkerNotParsed;
    const auto indexOffset = view.U32Be(std::uint64_t{*chunk} + kRmIndexOffset);
    if (!indexOffset || *indexOffset >= kRmMaxIndexOffset) return kWalkerNotParsed;
    return Continue(*indexOffset);
  }
  if (view.EqualsText(0, "INDX")) {
    const auto size = view.U32Be(kRmChunkSize);
    const auto next = view.U32Be(kRmNextIndex);
    if (!size || !next) return kWalkerNotParsed;
    return *next == 0 ? Final(*size) : Continue(*size);
  }
  return kWalkerNotParsed;
}

WalkerResult AsfLength(std::span<const std::uint8_t> walk) {
  const ByteView view = Window(walk);
  const auto count = view.U32Le(kAsfObjectCount);
  if (!count || *count == 0) return kWalkerNotParsed;
  std::uint64_t object = kAsfFirstObject;
  // Every object is at least 0x18 bytes and all of them lie below 0x400, so the count cannot make
  // this loop long even when it claims billions of objects.
  for (std::uint32_t i = 0; i < *count; ++i) {
    if (object > kAsfLastObjectStart) return kWalkerNotParsed;
    const auto size = view.U64Le(object + kAsfObjectSize);
    if (!size || *size < kAsfMinObject || *size > kAsfHeaderLimit - object) return kWalkerNotParsed;
    if (view.Equals(object, kAsfFilePropertiesGuid)) {
      const auto fileSize = view.U64Le(object + kAsfFileSize);
      if (!fileSize) return kWalkerNotParsed;
      return Final(*fileSize);  // a size with bit 63 set is not a length
    }
    object += *size;
  }
  return kWalkerNotParsed;
}

WalkerResult QtAtomLength(std::span<const std::uint8_t> walk) {
  const ByteView view = Window(walk);
  const auto size = view.U32Be(0);
  if (!size || !view.Has(4, 4)) return kWalkerNotParsed;
  if (view.EqualsText(4, "mdat")) {
    if (*size == 0) return Final(kQtAtomHeader);  // media data up to the end of the file
    if (*size == 1) {
      const auto largeSize = view.U64Be(kQtAtomHeader);
      // The 64-bit size counts its own 16-byte header; Continue() refuses sizes of 2^63 and more.
      if (!largeSize || *largeSize < kQtLargeAtomHeader) return kWalkerNotParsed;
      return Continue(*largeSize);
    }
  }
  for (std::string_view type : kQtWalkedAtoms) {
    if (view.EqualsText(4, type)) {
      if (*size < kQtAtomHeader) return kWalkerNotParsed;
      return Continue(*size);
    }
  }
  return kWalkerStop;
}

WalkerResult AniLength(std::span<const std::uint8_t> walk) {
  const ByteView view = Window(walk);
  if (!view.EqualsText(0, "RIFF") || !view.EqualsText(kRiffForm, "ACON")) return kWalkerNotParsed;
  const auto size = view.U32Le(kRiffSize);
  if (!size) return kWalkerNotParsed;
  const std::uint64_t length = std::uint64_t{*size} + kRiffHeader;
  if (length > kAniMaxLength) return kWalkerNotParsed;
  return Final(length);
}

WalkerResult RiffSizeField(std::span<const std::uint8_t> walk) {
  const ByteView view = Window(walk);
  const auto length = view.U32Le(kRiffSize);
  if (!length || *length < kSwfMinLength || *length > kSwfMaxLength) return kWalkerNotParsed;
  return Final(*length);
}

}  // namespace korvane::filetype
