// Length walkers: each reads one file format's own structure at a walk position and says how long
// the file is (one call for fixed-layout formats) or how long the next block is (formats made of
// blocks, walked one block per call). Results follow the WalkerResult protocol.
//
// `walk` starts at the walk position. A walker reads only within the first
// min(walk.size(), kWalkerReadLimit) bytes; where a needed byte lies beyond that, it gives the
// result its format states for a structure that does not fit (not parsed, unless noted).
// Pure functions: no allocation, no state, safe on any thread.
#pragma once

#include <cstdint>
#include <span>

#include "filetype/walker_result.h"

namespace korvane::filetype {

// Windows bitmap: final from the file-size field.
[[nodiscard]] WalkerResult BmpLength(std::span<const std::uint8_t> walk);

// Executable images (MZ/PE): final sum of the rounded headers and section raw sizes; 0 when no
// image starts here. The variants differ in the characteristics flags they demand and the cap.
[[nodiscard]] WalkerResult PeImageLength(std::span<const std::uint8_t> walk);
[[nodiscard]] WalkerResult PeImageLengthDll(std::span<const std::uint8_t> walk);
[[nodiscard]] WalkerResult PeImageLengthSystem(std::span<const std::uint8_t> walk);
[[nodiscard]] WalkerResult PeImageLengthExec(std::span<const std::uint8_t> walk);
[[nodiscard]] WalkerResult PeImageLengthUnbounded(std::span<const std::uint8_t> walk);

// Animated cursor (RIFF ACON): final from the RIFF size.
[[nodiscard]] WalkerResult AniLength(std::span<const std::uint8_t> walk);

// OLE compound documents: a final estimate from the header, or 0. They need the 512-byte header and
// the first sector after it (1024 bytes).
[[nodiscard]] WalkerResult OleDocLength(std::span<const std::uint8_t> walk);
[[nodiscard]] WalkerResult OleXlsLength(std::span<const std::uint8_t> walk);
[[nodiscard]] WalkerResult OlePptLength(std::span<const std::uint8_t> walk);

// GIF: continuation per block or sub-block; final at the trailer.
[[nodiscard]] WalkerResult GifBlockLength(std::span<const std::uint8_t> walk);

// JPEG: continuation per marker segment (and over entropy-coded data); final at end of image.
[[nodiscard]] WalkerResult JpegSegmentLength(std::span<const std::uint8_t> walk);

// MPEG audio with ID3 tags: continuation per frame or ID3v2 tag; final at an ID3v1 tag or from a
// Xing byte count.
[[nodiscard]] WalkerResult MpegAudioLength(std::span<const std::uint8_t> walk);

// RAR (marker 'Rar!' 1A 07 00): continuation per block; final at the end-of-archive block.
[[nodiscard]] WalkerResult RarBlockLength(std::span<const std::uint8_t> walk);

// RealMedia: continuation from the header to the first index chunk, then per index chunk.
[[nodiscard]] WalkerResult RealMediaLength(std::span<const std::uint8_t> walk);

// SWF: final from the file-length field at offset 4.
[[nodiscard]] WalkerResult RiffSizeField(std::span<const std::uint8_t> walk);

// PNG: continuation per chunk; final at IEND.
[[nodiscard]] WalkerResult PngChunkLength(std::span<const std::uint8_t> walk);

// ZIP: continuation per local or central record; final at the end record; final 0 otherwise.
[[nodiscard]] WalkerResult ZipRecordLength(std::span<const std::uint8_t> walk);

// ASF: final from the File Properties object's file size.
[[nodiscard]] WalkerResult AsfLength(std::span<const std::uint8_t> walk);

// Windows icon: final from the last directory entry's offset and size.
[[nodiscard]] WalkerResult IcoLength(std::span<const std::uint8_t> walk);

// QuickTime and ISO media: continuation per top-level atom; final or stop.
[[nodiscard]] WalkerResult QtAtomLength(std::span<const std::uint8_t> walk);

}  // namespace korvane::filetype
