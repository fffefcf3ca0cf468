// Decoding a found picture for the preview. The bytes come from a disk and are not trusted: the size
// an image's header claims is checked before anything is decoded, the decoder works under an
// allocation limit, and the picture is decoded straight at the size it is shown at, so a header
// claiming a huge image costs nothing and a real large one only what the screen needs.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include "engine/core/records.h"

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

// Files larger than this are not previewed.
inline constexpr qint64 kPreviewFileLimit = 0x4000000;
// The most a decoder may allocate for one picture, in MiB: 8,192 x 8,192 pixels at 4 bytes each.
inline constexpr int kPreviewAllocationLimitMiB = 256;

enum class PreviewStatus {
  kDecoded,
  kNotAPicture,  // no decoder knows the bytes, or they are broken
  kTooLarge,     // the header claims more pixels than the limit allows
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

// Decodes `bytes` at `target` (device pixels; the picture is stretched to it, as the preview draws
// it). An empty target decodes at the picture's own size.
PreviewImage DecodePreview(const QByteArray& bytes, QSize target);

}  // namespace korvane::ui
