// Fuzz target: the preview's readers of picture headers, the icon directory (and the file of its one
// largest picture) and the first directory of a TIFF, over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ui/models/icon_directory.h"
#include "ui/models/tiff_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::ui;
  const std::span<const std::uint8_t> bytes(data, size);
  const std::vector<IconPicture> pictures = ReadIconDirectory(bytes);
  if (pictures.size() > kMaxIconPictures) __builtin_trap();
  for (const IconPicture& picture : pictures) {
    if (picture.length == 0 || picture.offset >= size || picture.length > size - picture.offset) __builtin_trap();
  }
  if (const IconPicture* largest = LargestIcon(pictures)) {
    // The file of the largest picture alone holds exactly that picture.
    const std::vector<std::uint8_t> single = SingleIconFile(bytes, *largest);
    if (single.size() != 22 + largest->length) __builtin_trap();
    if (ReadIconDirectory(single).size() != 1) __builtin_trap();
  }
  const TiffCost cost = ReadTiffCost(bytes);
  if (cost.found && (cost.width == 0 || cost.height == 0)) __builtin_trap();
  if (cost.DecoderBytes() < cost.pictureBytes) __builtin_trap();
  return 0;
}
