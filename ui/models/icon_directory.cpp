// Reading icon directories.
#include "ui/models/icon_directory.h"

#include <algorithm>

#include "filetype/byte_view.h"

namespace korvane::ui {

namespace {

// ICONDIR: reserved (0), type (1 icon, 2 cursor), count; then 16-byte entries.
constexpr std::uint64_t kDirectoryHeader = 6;
constexpr std::uint64_t kEntrySize = 16;
constexpr std::uint16_t kTypeIcon = 1;
constexpr std::uint16_t kTypeCursor = 2;
// Entry fields.
constexpr std::uint64_t kEntryWidth = 0;
constexpr std::uint64_t kEntryHeight = 1;
constexpr std::uint64_t kEntryBitCount = 6;
constexpr std::uint64_t kEntryBytes = 8;
constexpr std::uint64_t kEntryOffset = 12;
// A directory size of 0 stands for 256.
constexpr std::uint64_t kDirectoryZeroSize = 256;
// A PNG picture: its signature, then IHDR with width and height at 16 and 20, big-endian.
constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint64_t kPngWidth = 16;
constexpr std::uint64_t kPngHeight = 20;
// A bitmap picture: a BITMAPINFOHEADER (or a larger one) with width and height at 4 and 8 and the
// bit count at 14. Its height counts the picture and the transparency mask below it: twice the size.
constexpr std::uint64_t kBitmapHeaderSize = 0;
constexpr std::uint32_t kBitmapInfoHeader = 40;
constexpr std::uint64_t kBitmapWidth = 4;
constexpr std::uint64_t kBitmapHeight = 8;
constexpr std::uint64_t kBitmapBitCount = 14;

std::uint64_t Magnitude(std::uint32_t value) {
  // A signed 32-bit field: its size either way up.
  const auto signedValue = static_cast<std::int32_t>(value);
  return signedValue < 0 ? std::uint64_t(-std::int64_t(signedValue)) : std::uint64_t(signedValue);
}

// Reads the picture's own header into `picture`; leaves the directory's values when it cannot.
void ReadPictureHeader(const filetype::ByteView& view, IconPicture& picture) {
  if (view.Equals(picture.offset, kPngSignature)) {
    picture.png = true;
    const auto width = view.U32Be(picture.offset + kPngWidth);
    const auto height = view.U32Be(picture.offset + kPngHeight);
    if (width && height) {
      picture.width = *width;
      picture.height = *height;
    }
    return;
  }
  const auto headerSize = view.U32Le(picture.offset + kBitmapHeaderSize);
  const auto width = view.U32Le(picture.offset + kBitmapWidth);
  const auto height = view.U32Le(picture.offset + kBitmapHeight);
  const auto bitCount = view.U16Le(picture.offset + kBitmapBitCount);
  if (!headerSize || *headerSize < kBitmapInfoHeader || !width || !height || !bitCount) return;
  picture.width = Magnitude(*width);
  // Rounded up: a decoder given an odd height makes the larger half.
  picture.height = (Magnitude(*height) + 1) / 2;
  picture.bitCount = *bitCount;
}

}  // namespace

std::vector<IconPicture> ReadIconDirectory(std::span<const std::uint8_t> bytes) {
  std::vector<IconPicture> pictures;
  const filetype::ByteView view(bytes);
  const auto reserved = view.U16Le(0);
  const auto type = view.U16Le(2);
  const auto count = view.U16Le(4);
  if (!reserved || *reserved != 0 || !type || (*type != kTypeIcon && *type != kTypeCursor) || !count || *count == 0) {
    return pictures;
  }
  const std::uint32_t entries = std::min<std::uint32_t>(*count, kMaxIconPictures);
  pictures.reserve(entries);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t at = kDirectoryHeader + kEntrySize * i;
    if (!view.Has(at, kEntrySize)) break;
    IconPicture picture;
    picture.index = i;
    const std::uint8_t width = *view.U8(at + kEntryWidth);
    const std::uint8_t height = *view.U8(at + kEntryHeight);
    picture.width = width != 0 ? width : kDirectoryZeroSize;
    picture.height = height != 0 ? height : kDirectoryZeroSize;
    picture.bitCount = *view.U16Le(at + kEntryBitCount);
    const std::uint32_t length = *view.U32Le(at + kEntryBytes);
    picture.offset = *view.U32Le(at + kEntryOffset);
    // A picture that starts past the end is not there; one that runs past it is cut short.
    if (length == 0 || picture.offset >= bytes.size()) continue;
    picture.length = std::min<std::uint64_t>(length, bytes.size() - picture.offset);
    ReadPictureHeader(view, picture);
    pictures.push_back(picture);
  }
  return pictures;
}

const IconPicture* LargestIcon(const std::vector<IconPicture>& pictures) {
  const IconPicture* best = nullptr;
  for (const IconPicture& picture : pictures) {
    // Both sides below 2^32, so the products fit.
    const std::uint64_t pixels = picture.width * picture.height;
    if (best == nullptr || pixels > best->width * best->height ||
        (pixels == best->width * best->height && picture.bitCount > best->bitCount)) {
      best = &picture;
    }
  }
  return best;
}

std::vector<std::uint8_t> SingleIconFile(std::span<const std::uint8_t> bytes, const IconPicture& picture) {
  std::vector<std::uint8_t> out;
  const filetype::ByteView view(bytes);
  const std::uint64_t entry = kDirectoryHeader + kEntrySize * std::uint64_t(picture.index);
  if (!view.Has(entry, kEntrySize) || !view.Has(picture.offset, picture.length)) return out;
  const std::uint64_t start = kDirectoryHeader + kEntrySize;
  out.reserve(static_cast<std::size_t>(start + picture.length));
  // The header with a count of 1, the picture's own entry, then its bytes right after it.
  out.insert(out.end(), bytes.begin(), bytes.begin() + 4);
  out.push_back(1);
  out.push_back(0);
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(entry),
             bytes.begin() + static_cast<std::ptrdiff_t>(entry + kEntryBytes));
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(picture.length >> shift));
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(start >> shift));
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(picture.offset),
             bytes.begin() + static_cast<std::ptrdiff_t>(picture.offset + picture.length));
  return out;
}

}  // namespace korvane::ui
