// The secondary checks, each a test at a fixed offset of the first sector.
#include "filetype/secondary_checks.h"

#include <string_view>
#include <type_traits>

#include "filetype/byte_view.h"
#include "filetype/length_walkers.h"

namespace korvane::filetype {
namespace {

// All ones for an empty buffer, the same value the matcher and IdentifyContent return, so it
// passes up unchanged.
constexpr std::uint64_t kNoBuffer = ~0ULL;

using Second = std::optional<std::span<const std::uint8_t>>;

constexpr std::uint64_t kWplMarkOffset = 0x54;
constexpr std::string_view kWplMark = "Microsoft Windows Media Player -- ";
constexpr std::uint64_t kEnlMarkOffset = 0x20;
// This is a byte array, not text, so it is compared byte for byte with Equals. The same holds for
// kWb3Mark and kHlpMark.
constexpr std::array<std::uint8_t, 10> kEnlMark = {0x40, 0x40, 0x40, 0x20, 0x00, 0x00, 0x40, 0x40, 0x40, 0x40};
constexpr std::uint64_t kWb3MarkOffset = 0x18;
constexpr std::array<std::uint8_t, 9> kWb3Mark = {0x3E, 0x00, 0x03, 0x00, 0xFE, 0xFF, 0x09, 0x00, 0x06};
constexpr std::uint64_t kPrcMarkOffset = 0x3C;
constexpr std::uint64_t kTarMagicOffset = 0x101;
constexpr std::uint64_t kSpxMarkOffset = 0x20E;
constexpr std::uint64_t kPkliteMarkOffset = 0x1E;
constexpr std::uint64_t kAtomTypeOffset = 4;
constexpr std::uint64_t kLhaMarkOffset = 2;
constexpr std::uint64_t kQelMarkOffset = 0x5C;
constexpr std::uint64_t kHlpMarkOffset = 7;
constexpr std::array<std::uint8_t, 6> kHlpMark = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};

// The two self-extractor checks name the archive zip rather than a type of their own.
constexpr FileTypeCode kZipCode = MakeTypeCode("zip");
// IsLhaOrCif keeps an expected lzh or lha, and turns any other preset into lzh.
constexpr FileTypeCode kLzhCode = MakeTypeCode("lzh");
constexpr FileTypeCode kLhaCode = MakeTypeCode("lha");

// Writes the code and the length together and returns the length. A walked block's length thus
// reaches the caller as a continuation, while a mark check returns 0.
std::uint64_t Found(FileTypeCode code, WalkerResult length, FileTypeCode& type, WalkerResult& size) {
  type = code;
  size = length;
  return length;
}

// Resets the type and leaves the size as it was, which keeps IdentifyContent's loop going to the
// next check.
std::uint64_t NotFound(FileTypeCode& type) {
  type = NoTypeCode;
  return 0;
}

// A check that only names a type: the mark at one offset.
template <typename Mark>
std::uint64_t MarkCheck(std::span<const std::uint8_t> ident, std::uint64_t offset, const Mark& mark,
                        FileTypeCode code, FileTypeCode& type, WalkerResult& size) {
  // The mark's type picks the compare at compile time: a string_view is compared as text, an array
  // byte for byte. Through IdentifyContent the buffer holds at least 1024 bytes, so offsets up to
  // 0x20E lie inside it.
  if (ident.empty()) return kNoBuffer;
  const ByteView view(ident);
  bool matches = false;
  if constexpr (std::is_same_v<Mark, std::string_view>) {
    matches = view.EqualsText(offset, mark);
  } else {
    matches = view.Equals(offset, mark);
  }
  return matches ? Found(code, 0, type, size) : NotFound(type);
}

// The walk of a check that measures: the block under the caller's walk position, or an unknown
// length when the caller has no window to walk through.
WalkerResult WalkSecond(WalkerResult (*walker)(std::span<const std::uint8_t>), const Second& second) { return second ? walker(*second) : 0; }

}  // namespace

// The wrappers built on MarkCheck ignore the second buffer: they only name a type, and their size
// is 0.
std::uint64_t IsWplPlaylist(std::span<const std::uint8_t> ident, Second, FileTypeCode& type, WalkerResult& size) {
  return MarkCheck(ident, kWplMarkOffset, kWplMark, MakeTypeCode("wpl"), type, size);
}

std::uint64_t IsEnlLibrary(std::span<const std::uint8_t> ident, Second, FileTypeCode& type, WalkerResult& size) {
  return MarkCheck(ident, kEnlMarkOffset, kEnlMark, MakeTypeCode("enl"), type, size);
}

std::uint64_t IsWb3Notebook(std::span<const std::uint8_t> ident, Second, FileTypeCode& type, WalkerResult& size) {
  return MarkCheck(ident, kWb3MarkOffset, kWb3Mark, MakeTypeCode("wb3"), type, size);
}

std::uint64_t IsPrcDatabase(std::span<const std::uint8_t> ident, Second, FileTypeCode& type, WalkerResult& size) {
  return MarkCheck(ident, kPrcMarkOffset, std::string_view("tBMPKnWr"), MakeTypeCode("prc"), type, size);
}

std::uint64_t IsTarArchive(std::span<const std::uint8_t> ident, Second, FileTypeCode& type, WalkerResult& size) {
  return MarkCheck(ident, kTarMagicOffset, std::string_view("ustar"), MakeTypeCode("tar"), type, size);
}

std::uint64_t IsZipSfxSpx(std::span<const std::uint8_t> ident, Second second, FileTypeCode& type,
                          WalkerResult& size) {
  if (ident.empty()) return kNoBuffer;
  // The mark sits at 0x20E, past the first 512 bytes; the zero padding of a short buffer still
  // covers that offset.
  if (!ByteView(ident).EqualsText(kSpxMarkOffset, "PKSpX")) return NotFound(type);
  return Found(kZipCode, WalkSecond(&ZipRecordLength, second), type, size);
}

std::uint64_t IsZipSfxPklite(std::span<const std::uint8_t> ident, Second second, FileTypeCode& type,
                             WalkerResult& size) {
  if (ident.empty()) return kNoBuffer;
  if (!ByteView(ident).EqualsText(kPkliteMarkOffset, "PKLITE")) return NotFound(type);
  return Found(kZipCode, WalkSecond(&ZipRecordLength, second), type, size);
}

std::uint64_t IsQuickTimeMovie(std::span<const std::uint8_t> ident, Second second, FileTypeCode& type,
                               WalkerResult& size) {
  if (ident.empty()) return kNoBuffer;
  const ByteView view(ident);
  bool matches = false;
  // Any one of the six atom names at offset 4 counts. Once one matches, the || skips the remaining
  // compares.
  for (std::string_view atom : {"moov", "free", "mdat", "wide", "pnot", "skip"}) {
    matches = matches || view.EqualsText(kAtomTypeOffset, atom);
  }
  if (!matches) return NotFound(type);
  return Found(MakeTypeCode("mov"), WalkSecond(&QtAtomLength, second), type, size);
}

std::uint64_t IsLhaOrCif(std::span<const std::uint8_t> ident, Second, FileTypeCode& type, WalkerResult& size) {
  if (ident.empty()) return kNoBuffer;
  const ByteView view(ident);
  if (view.EqualsText(kLhaMarkOffset, "-lh")) {
    // For example, a preset of lha gives lha, while NoTypeCode or any other preset gives lzh.
    const FileTypeCode code = (type == kLzhCode || type == kLhaCode) ? type : kLzhCode;
    return Found(code, 0, type, size);
  }
  // Tested only after "-lh" failed at the same offset 2, so the two marks never both decide.
  if (view.EqualsText(kLhaMarkOffset, "[Version")) return Found(MakeTypeCode("cif"), 0, type, size);
  return NotFound(type);
}

std::uint64_t IsQelLibrary(std::span<const std::uint8_t> ident, Second, FileTypeCode& type, WalkerResult& size) {
  return MarkCheck(ident, kQelMarkOffset, std::string_view("QEL "), MakeTypeCode("qel"), type, size);
}

// Last in SecondaryCheckOrder, so it runs only when every other check missed.
std::uint64_t IsHlpFile(std::span<const std::uint8_t> ident, Second, FileTypeCode& type, WalkerResult& size) {
  return MarkCheck(ident, kHlpMarkOffset, kHlpMark, MakeTypeCode("hlp"), type, size);
}

}  // namespace korvane::filetype
