// File-type codes: a file type is named by one 64-bit number that holds the type's extension text,
// character i in byte i (little-endian), zero bytes after the text. Codes made from file names are
// lower case and at most 6 characters; codes written by the content recognisers are fixed constants
// of up to 8 characters. Comparing two types is comparing two integers.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::filetype {

using FileTypeCode = std::uint64_t;

// No type: nothing was recognised or there was nothing to read. Also the preset a caller gives the
// recognisers when it expects nothing in particular.
inline constexpr FileTypeCode NoTypeCode = ~0ULL;

// The longest extension a file name may give a code for; longer ones count as no extension.
inline constexpr std::size_t kMaxNameExtensionLength = 6;

// Packs up to eight characters as they stand (no case change). Longer text is a programming error
// and makes a constant expression fail to compile.
[[nodiscard]] constexpr FileTypeCode MakeTypeCode(std::string_view text) {
  if (text.size() > 8) throw "a file-type code holds at most eight characters";
  FileTypeCode code = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    code |= static_cast<FileTypeCode>(static_cast<std::uint8_t>(text[i])) << (8 * i);
  }
  return code;
}

// Content that has no extension of its own (byte-order marks, ELF, packet captures). Mixed case, so
// no file name can produce it: names are lower-cased before packing.
inline constexpr FileTypeCode NoExtensionCode = MakeTypeCode("nGa");

namespace detail {

// Codes of the given texts, sorted so that membership is a binary search. Fails to compile when a
// text repeats, so a set cannot silently hold fewer codes than it lists.
template <std::size_t N>
[[nodiscard]] constexpr std::array<FileTypeCode, N> SortedCodeSet(const std::array<std::string_view, N>& texts) {
  std::array<FileTypeCode, N> codes{};
  for (std::size_t i = 0; i < N; ++i) codes[i] = MakeTypeCode(texts[i]);
  std::sort(codes.begin(), codes.end());
  if (std::adjacent_find(codes.begin(), codes.end()) != codes.end()) throw "a code set lists a type twice";
  return codes;
}

}  // namespace detail

// The types the picture preview can show.
inline constexpr auto PictureTypeSet = detail::SortedCodeSet<22>({
    "jpeg", "jpg", "jpe", "jif", "tiff", "tif", "bmp", "dib", "gif", "png", "pcx",
    "ico", "cur", "ani", "emf", "wmf", "eps", "psd", "phd", "tga", "svg", "dxf"});

// Text and other formats whose deleted files are accepted at any candidate start without reading
// the content: nothing in their first bytes can confirm or refute them.
inline constexpr auto UncheckedTypeSet = detail::SortedCodeSet<83>({
    "c",   "h",   "fp",  "ht",  "qt",  "aca", "acf", "bak", "bas", "bat", "bbs", "bfc", "cbx", "cdf",
    "cdx", "cfc", "clp", "cmd", "cmf", "cnf", "cnt", "col", "cpp", "crd", "crt", "css", "der", "dev",
    "dic", "dir", "dos", "dxb", "dxf", "err", "exc", "exp", "flc", "fnd", "for", "fot", "fpt", "frt",
    "frx", "fxp", "goc", "gra", "grh", "hdd", "htm", "icm", "idf", "iff", "ime", "inc", "ini", "mac",
    "mag", "men", "mpt", "msg", "ovl", "par", "pcd", "pjx", "qtm", "rec", "rle", "scp", "sct", "scx",
    "set", "shb", "snd", "sql", "svg", "svx", "tbk", "tmp", "tsl", "txt", "url", "ver", "html"});

// Types every file of which begins with the signature of its type: pictures, sound and video, and
// documents of one format each. Content at such a file's start that is not of its type shows that
// the start is not the file's any more. Other extensions (a .bin, a .dat) name the formats of many
// programs, so content unlike the one known signature says nothing about them.
inline constexpr auto StartShowsTypeSet = detail::SortedCodeSet<18>({
    "jpg", "jpeg", "jpe", "png", "gif", "bmp", "tif", "tiff", "psd", "mov", "mp4", "m4v", "m4a", "avi",
    "wav", "pdf", "flac", "ogg"});

// The code's text: its bytes from the lowest up to the first zero byte. NoTypeCode is not a text
// and gives "".
[[nodiscard]] std::string TypeCodeText(FileTypeCode code);

// The code of a file name's extension: NoTypeCode for an empty name, NoExtensionCode when the name
// has no '.', or its extension is empty or longer than six characters; otherwise the extension after
// the last '.' (up to a NUL byte, should the name hold one), with 'A'..'Z' lowered and every other
// byte kept as it is.
[[nodiscard]] FileTypeCode GetExtensionCode(std::string_view name);

// 4 when the name's code is one of the picture types the preview can show, else 1.
[[nodiscard]] int IsPictureType(std::string_view name);

// 1 when a file of this type is accepted by its name alone, without reading its content, else 0.
[[nodiscard]] int IsUncheckedType(FileTypeCode code);

// Whether every file of this type begins with its type's signature (StartShowsTypeSet).
[[nodiscard]] bool StartShowsType(FileTypeCode code);

}  // namespace korvane::filetype
