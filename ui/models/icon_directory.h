// The directory of an icon or cursor file (.ico, .cur): which of its pictures is the largest, and
// its true size. The directory's own one-byte sizes stop at 256 (0 stands for 256), so each
// picture's size is read from its own header, a PNG's or a bitmap's; a directory that says 256 may
// hold a picture of 8,000 x 8,000. The preview shows the largest picture only, and judges it by the
// size its own header claims before any decoder sees it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane::ui {

struct IconPicture {
  std::uint32_t index = 0;   // position in the directory
  std::uint64_t offset = 0;  // where its bytes start in the file
  std::uint64_t length = 0;  // how many of them the file holds (cut to the file's end)
  std::uint64_t width = 0;   // from its own header when that can be read, else from the directory
  std::uint64_t height = 0;
  std::uint16_t bitCount = 0;
  bool png = false;
};

// The pictures of an icon or cursor file whose data lie inside the bytes, in directory order; empty
// when the bytes are no icon directory. At most kMaxIconPictures entries are read.
inline constexpr std::uint32_t kMaxIconPictures = 0xFFFF;
[[nodiscard]] std::vector<IconPicture> ReadIconDirectory(std::span<const std::uint8_t> bytes);

// The largest picture (most pixels, then most bits per pixel, then the first); none when empty.
[[nodiscard]] const IconPicture* LargestIcon(const std::vector<IconPicture>& pictures);

// An icon file that holds only `picture` of `bytes`, for a decoder that reads one picture.
[[nodiscard]] std::vector<std::uint8_t> SingleIconFile(std::span<const std::uint8_t> bytes, const IconPicture& picture);

}  // namespace korvane::ui
