// What a TIFF file's first picture costs to decode, read from its first directory alone. The
// decoder makes the whole picture, and beside it holds one whole strip or tile as the file stores it
// (all rows of a picture stored in one strip, every sample of every pixel): a small file of
// well-compressed zeros can claim both at any size. The preview refuses a TIFF whose picture and strip
// together need more than its limit, before a decoder sees it.
#pragma once

#include <cstdint>
#include <span>

namespace korvane::ui {

struct TiffCost {
  bool found = false;  // a first directory with a width and a height was read
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t pictureBytes = 0;  // the picture as the decoder delivers it: 4, 8 or 16 bytes a pixel
  std::uint64_t chunkBytes = 0;    // the largest strip or tile, unpacked
  // Both; saturates at UINT64_MAX.
  [[nodiscard]] std::uint64_t DecoderBytes() const;
};

// Reads the first directory of a TIFF or BigTIFF file; `found` is false when the bytes are no TIFF
// or the directory lacks the picture's size. Reads at most kMaxTiffEntries entries.
inline constexpr std::uint64_t kMaxTiffEntries = 4096;
[[nodiscard]] TiffCost ReadTiffCost(std::span<const std::uint8_t> bytes);

}  // namespace korvane::ui
