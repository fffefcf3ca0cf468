#include "filetype/file_end.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "filetype/byte_view.h"
#include "filetype/identify.h"

namespace korvane::filetype {

namespace {

enum class EndKind { kNone, kJpeg, kPng, kZip, kPdf, kMovie };

constexpr auto kJpegTypes = detail::SortedCodeSet<4>({"jpg", "jpeg", "jpe", "jif"});
constexpr auto kTextTypes = detail::SortedCodeSet<26>({"txt", "text", "log", "csv", "tsv", "ini", "cfg", "conf",
                                                        "xml", "htm", "html", "css", "js", "json", "md", "c", "h",
                                                        "cpp", "hpp", "py", "sh", "bat", "sql", "srt", "tex", "mrk"});
constexpr auto kRawPhotoTypes = detail::SortedCodeSet<16>({"cr2", "nef", "nrw", "arw", "srf", "sr2", "dng", "orf",
                                                            "rw2", "raf", "pef", "srw", "x3f", "3fr", "erf", "mrw"});
constexpr auto kMovieTypes = detail::SortedCodeSet<6>({"mov", "qt", "mp4", "m4v", "m4a", "3gp"});
constexpr auto kZipTypes =
    detail::SortedCodeSet<10>({"zip", "docx", "xlsx", "pptx", "odt", "ods", "odp", "jar", "epub", "apk"});

template <std::size_t N>
bool In(const std::array<FileTypeCode, N>& set, FileTypeCode type) {
  return std::binary_search(set.begin(), set.end(), type);
}

EndKind KindOf(FileTypeCode type) {
  if (In(kJpegTypes, type)) return EndKind::kJpeg;
  if (type == MakeTypeCode("png")) return EndKind::kPng;
  if (In(kZipTypes, type)) return EndKind::kZip;
  if (type == MakeTypeCode("pdf")) return EndKind::kPdf;
  if (In(kMovieTypes, type)) return EndKind::kMovie;
  return EndKind::kNone;
}

bool EndsWith(std::span<const std::uint8_t> tail, std::string_view text) {
  return tail.size() >= text.size() &&
         std::equal(text.begin(), text.end(), tail.end() - static_cast<std::ptrdiff_t>(text.size()),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The end-of-central-directory record: its signature, and a comment that reaches exactly to the end.
bool ZipEnds(std::span<const std::uint8_t> tail) {
  constexpr std::size_t kRecordBytes = 22;
  if (tail.size() < kRecordBytes) return false;
  for (std::size_t at = tail.size() - kRecordBytes + 1; at-- > 0;) {
    const std::uint8_t* r = tail.data() + at;
    if (r[0] != 'P' || r[1] != 'K' || r[2] != 5 || r[3] != 6) continue;
    const std::size_t comment = r[20] | (std::size_t{r[21]} << 8);
    if (at + kRecordBytes + comment == tail.size()) return true;
  }
  return false;
}

// "%%EOF", then at most an end of line.
bool PdfEnds(std::span<const std::uint8_t> tail) {
  std::size_t end = tail.size();
  for (int i = 0; i < 2 && end > 0 && (tail[end - 1] == '\n' || tail[end - 1] == '\r'); ++i) --end;
  return EndsWith(tail.first(end), "%%EOF");
}

// A QuickTime atom's header: its size (a 64-bit one where the 32-bit one is 1) and its type.
struct AtomHead {
  std::uint64_t size = 0;
  std::uint64_t headerBytes = 8;
  std::array<std::uint8_t, 4> type{};
};

enum class AtomRead { kAtom, kNoAtom, kUnreadable };

// The atom at `at`, which must end by `end`: a type of four printable characters and a size that
// holds its header and stays inside. A size of 0, "to the end", is no atom here: it says nothing of
// where the end is.
AtomRead ReadAtomHead(std::uint64_t at, std::uint64_t end, const FileBytesReader& read, AtomHead& atom) {
  if (at >= end || end - at < 8) return AtomRead::kNoAtom;
  std::array<std::uint8_t, 16> bytes{};
  const std::span<std::uint8_t> head(bytes.data(), end - at >= 16 ? 16 : 8);
  if (!read(at, head)) return AtomRead::kUnreadable;
  const ByteView view(head);
  atom.size = *view.U32Be(0);
  atom.headerBytes = 8;
  if (atom.size == 1) {
    const std::optional<std::uint64_t> large = view.U64Be(8);
    if (!large) return AtomRead::kNoAtom;
    atom.size = *large;
    atom.headerBytes = 16;
  }
  std::copy_n(head.begin() + 4, 4, atom.type.begin());
  const bool printable = std::all_of(atom.type.begin(), atom.type.end(), [](std::uint8_t c) { return c >= 0x20 && c <= 0x7E; });
  if (!printable || atom.size < atom.headerBytes || atom.size > end - at) return AtomRead::kNoAtom;
  return AtomRead::kAtom;
}

// Atoms from `from` to `end` must tile the stretch exactly. On success `last` is the last atom.
bool AtomsTile(std::uint64_t from, std::uint64_t end, const FileBytesReader& read, std::uint64_t& lastAt, AtomHead& last) {
  std::size_t atoms = 0;
  for (std::uint64_t at = from; at < end; at += last.size) {
    if (++atoms > kMaxEndAtoms || ReadAtomHead(at, end, read, last) != AtomRead::kAtom) return false;
    lastAt = at;
  }
  return atoms != 0;
}

// The top-level atoms tile the file, and where the last is the movie's header (moov), its own atoms
// tile it too: the end is read at the places the sizes give.
bool MovieEnds(std::uint64_t size, const FileBytesReader& read) {
  std::uint64_t lastAt = 0;
  AtomHead last;
  if (size < 16 || !AtomsTile(0, size, read, lastAt, last)) return false;
  const bool moov = last.type == std::array<std::uint8_t, 4>{'m', 'o', 'o', 'v'};
  if (!moov || last.headerBytes != 8 || size - lastAt < 16) return true;
  // A moov that does not begin with an atom of its own (not every writer fills it with atoms) is
  // taken on the top level's word.
  AtomHead first;
  const AtomRead begins = ReadAtomHead(lastAt + 8, size, read, first);
  if (begins != AtomRead::kAtom) return begins == AtomRead::kNoAtom;
  std::uint64_t innerAt = 0;
  AtomHead inner;
  return AtomsTile(lastAt + 8, size, read, innerAt, inner);
}

// The last bytes of the file, at most kFileEndBytes.
bool ReadTail(std::uint64_t size, const FileBytesReader& read, std::vector<std::uint8_t>& tail) {
  tail.assign(static_cast<std::size_t>(size < kFileEndBytes ? size : kFileEndBytes), 0);
  return read(size - tail.size(), tail);
}

}  // namespace

bool IsPlainTextType(FileTypeCode type) { return In(kTextTypes, type); }

bool HoldsNoOtherFileStart(FileTypeCode type) { return IsPlainTextType(type) || In(kRawPhotoTypes, type); }

bool BeginsANonTextFile(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return false;
  std::array<std::uint8_t, kIdentificationBytes> ident{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), ident.size()), ident.begin());
  FileTypeCode type = NoTypeCode;
  WalkerResult size{};
  (void)IdentifyContent(ident, std::nullopt, type, size);
  // Content without an extension of its own (a byte-order mark among them) is no evidence.
  if (type == NoTypeCode || type == NoExtensionCode || IsPlainTextType(type)) return false;
  return !NamedByAWeakSignature(ident, type);
}

bool HasKnownEnd(FileTypeCode type) { return KindOf(type) != EndKind::kNone; }

bool EndShowsType(FileTypeCode type, std::uint64_t size, const FileBytesReader& read) {
  const EndKind kind = KindOf(type);
  if (kind == EndKind::kNone || size == 0) return false;
  if (kind == EndKind::kMovie) return MovieEnds(size, read);
  std::vector<std::uint8_t> bytes;
  if (!ReadTail(size, read, bytes)) return false;
  const std::span<const std::uint8_t> tail(bytes);
  switch (kind) {
    case EndKind::kJpeg:
      // An end-of-image marker never occurs inside the coded data (FF there is followed by 00 or a
      // restart marker).
      return EndsWith(tail, "\xFF\xD9");
    case EndKind::kPng:
      // An empty IEND chunk: its length, its type and its fixed CRC.
      return EndsWith(tail, std::string_view("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
    case EndKind::kZip:
      return ZipEnds(tail);
    case EndKind::kPdf:
      return PdfEnds(tail);
    case EndKind::kMovie:
    case EndKind::kNone:
      break;
  }
  return false;
}

}  // namespace korvane::filetype
