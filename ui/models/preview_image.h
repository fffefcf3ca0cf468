// Decoding a found picture for the preview. The bytes come from a disk and are not trusted: the size
// an image's header claims is checked before anything is decoded, the decoders work under an
// allocation limit, and a file of several pictures gives one: the largest of an icon file, the first
// page or frame of any other. A header claiming a huge image costs nothing, and a picture within the
// limits no more than a fraction of a second and its own pixels: most decoders make the whole
// picture, which is then made the shown size here, in its own memory where the format allows.
//
// JPEG is decoded straight at the shown size, but needs more than the final picture: the decoder
// visits every block of every component even when it scales down, and a progressive file (or one
// whose components come in scans of their own) is held whole as coefficients, two bytes a sample,
// before one pixel comes out. Its own headers are read first (ReadJpegFrame) and a file whose
// decoding would need more than its limit, or whose scans would make the decoder go over the picture
// many times, is refused. Lossless WebP is decoded into a whole picture of the decoder's own before it
// is copied out, so it counts twice.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <atomic>
#include <cstdint>
#include <span>

#include "engine/core/records.h"

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

// Files larger than this are not previewed.
inline constexpr qint64 kPreviewFileLimit = 0x4000000;
// The most pixels a picture may have to be decoded whole: 24 Mi (25.2 megapixels, 5,016 x 5,016),
// 96 MiB at four bytes a pixel. A 24-megapixel photo (6,000 x 4,000) fits. Decoding time grows with
// the pixels a decoder makes: a picture past this is refused by its header, so that none takes more
// than a fraction of a second or a few hundred MB to show.
inline constexpr std::uint64_t kPreviewPixelLimit = 24ull * 1024 * 1024;
// The most a decoder may allocate for one picture, in MiB: a picture within the pixel limit at four
// bytes a pixel (one of 16 bits a channel, at eight, up to 12.6 megapixels).
inline constexpr int kPreviewAllocationLimitMiB = 96;
inline constexpr std::uint64_t kPreviewAllocationLimit = std::uint64_t(kPreviewAllocationLimitMiB) * 1024 * 1024;
// A TIFF decoder holds one unpacked strip or tile beside the picture: both together at most this.
inline constexpr std::uint64_t kTiffDecoderLimit = 2 * kPreviewAllocationLimit;
// What the JPEG decoder may hold beside the small picture it delivers, when it holds the whole
// picture as coefficients (progressive files): those of a progressive 24-megapixel photo with
// subsampled colour (72 MB) fit.
inline constexpr std::uint64_t kJpegDecoderLimit = 128ull * 1024 * 1024;
// The most samples a sequential JPEG may have: it is decoded a row of blocks at a time, in little
// memory, but every block is decoded whatever the scale, which takes time.
inline constexpr std::uint64_t kJpegSampleLimit = 256ull * 1024 * 1024;
// The most 8x8 blocks a JPEG's scans may visit in all: eight passes over the largest picture the
// limit lets through. Ordinary progressive files make about five.
inline constexpr std::uint64_t kJpegScanBlockLimit = kJpegDecoderLimit / 128 * 8;

// What a JPEG's headers say about the work of decoding it, from the start of the file to its last
// scan header (or as far as the bytes go).
struct JpegFrameInfo {
  bool found = false;        // a frame header (SOFn) was read whole
  bool progressive = false;  // SOF2, SOF6, SOF10 or SOF14
  int precision = 0;         // bits per sample
  int width = 0;
  int height = 0;  // 0: the height would come later (DNL), which the decoder refuses
  int components = 0;
  std::uint64_t blocks = 0;      // 8x8 blocks of all components, padded the way the decoder pads them
  int scans = 0;                 // scan headers (SOS) seen
  bool firstScanHasAll = false;  // the first scan carries every component (sequential files)
  std::uint64_t scanBlocks = 0;  // blocks the scans visit, summed over the scans seen

  // The decoder holds the whole picture as coefficients before it outputs any of it.
  [[nodiscard]] bool WholeImageBuffered() const { return progressive || (scans > 0 && !firstScanHasAll); }
  // What decoding needs beyond the final picture, in bytes: the coefficient buffers of a buffered
  // picture, else the samples the decoder goes through (every block is decoded, whatever the scale).
  [[nodiscard]] std::uint64_t DecoderBytes() const;
  // True when decoding would hold more than kJpegDecoderLimit, go through more than kJpegSampleLimit
  // samples, or visit more than kJpegScanBlockLimit blocks.
  [[nodiscard]] bool TooCostly() const;
};

// Walks the markers of a JPEG from its start: the first frame header and every scan header after
// it. Fill bytes, restart markers, stray bytes between segments and entropy-coded data are stepped
// over; a segment that runs past the end ends the walk.
[[nodiscard]] JpegFrameInfo ReadJpegFrame(std::span<const std::uint8_t> bytes);

enum class PreviewStatus {
  kDecoded,
  kNotAPicture,  // no decoder knows the bytes, or they are broken
  kTooLarge,     // the header claims more pixels, or more decoding work, than the limits allow
};

struct PreviewImage {
  PreviewStatus status = PreviewStatus::kNotAPicture;
  QImage image;
  QSize claimedSize;  // what the header says, when it could be read
};

// The bytes of a found file of the current scan for the preview, through the scan's reader: what
// the reader delivered (a read that fails part way gives the bytes before the failure, never zeros
// in place of what was not read); empty for a file above kPreviewFileLimit or one no reader serves.
// In Recover Partition the caller makes the item's partition current first. May run on a thread of
// its own while nothing else uses the engine.
QByteArray ReadPreviewBytes(CKorvaneApp& app, const FoundItem& item);

// Bounds the JPEG decoder's own allocations for the whole program (libjpeg takes its limit from the
// environment each time a decode starts): a picture that passes the header checks stays well under
// it, one that would not is refused by the decoder instead of taking memory. Called once at start,
// before any thread runs.
void LimitPictureDecoderMemory();

// Decodes `bytes` at `target` (device pixels; the picture is stretched to it, as the preview draws
// it). An empty target decodes at the picture's own size. When `abandon` is set while it runs, the
// decoder sees its input end where it stands and the decode ends soon, with no picture.
PreviewImage DecodePreview(const QByteArray& bytes, QSize target, const std::atomic<bool>* abandon = nullptr);

}  // namespace korvane::ui
