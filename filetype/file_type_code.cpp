// File-type codes from names, their text, and the two fixed sets of types.
#include "filetype/file_type_code.h"

#include <algorithm>

namespace korvane::filetype {

// Reads the code back from its lowest byte up, stopping at the first zero byte, so "jpg" packed as
// 'j' | 'p' << 8 | 'g' << 16 gives "jpg" again.
std::string TypeCodeText(FileTypeCode code) {
  std::string text;
  if (code == NoTypeCode) return text;
  for (int i = 0; i < 8; ++i) {
    const auto byte = static_cast<char>((code >> (8 * i)) & 0xFF);
    if (byte == '\0') break;
    text.push_back(byte);
  }
  return text;
}

// Only the part after the last dot counts, so "a.tar.GZ" gives the code of "gz": each byte is
// lowercased and placed at 8 * i. An empty name gives NoTypeCode; no dot, an empty extension or
// one longer than kMaxNameExtensionLength gives NoExtensionCode.
FileTypeCode GetExtensionCode(std::string_view name) {
  if (name.empty()) return NoTypeCode;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return NoExtensionCode;
  std::string_view extension = name.substr(dot + 1);
  // The name came from a C string on disk; a NUL ends it there.
  extension = extension.substr(0, extension.find('\0'));
  if (extension.empty() || extension.size() > kMaxNameExtensionLength) return NoExtensionCode;
  FileTypeCode code = 0;
  for (std::size_t i = 0; i < extension.size(); ++i) {
    auto byte = static_cast<std::uint8_t>(extension[i]);
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<std::uint8_t>(byte + ('a' - 'A'));
    code |= static_cast<FileTypeCode>(byte) << (8 * i);
  }
  return code;
}

// Gives 4 for a picture type and 1 for any other; binary_search needs PictureTypeSet sorted.
int IsPictureType(std::string_view name) {
  return std::binary_search(PictureTypeSet.begin(), PictureTypeSet.end(), GetExtensionCode(name)) ? 4 : 1;
}

// Gives an int, 1 or 0, which callers test with != 0.
int IsUncheckedType(FileTypeCode code) {
  return std::binary_search(UncheckedTypeSet.begin(), UncheckedTypeSet.end(), code) ? 1 : 0;
}

bool StartShowsType(FileTypeCode code) {
  return std::binary_search(StartShowsTypeSet.begin(), StartShowsTypeSet.end(), code);
}

}  // namespace korvane::filetype
