// The signature matcher: its two fixed tests, presets, length rules and one case per branch of each
// procedure row.
#include "filetype/signature_matcher.h"

#include <gtest/gtest.h>

#include <string>

#include "filetype/length_walkers.h"
#include "filetype/signature_notation.h"
#include "tests/filetype/signature_test_support.h"

namespace korvane::filetype {
namespace {

using testing::Bytes;
using testing::Match;
using testing::Put;
using testing::PutLe;

// Shortens the many type codes these tests build from text; usable in constant expressions because
// it is constexpr.
constexpr FileTypeCode C(const char* text) { return MakeTypeCode(text); }

// Builds a zero-filled buffer (1024 bytes unless told otherwise) with `head` written at offset 0.
// Rows that test later offsets therefore see zeros there. `Put` grows the buffer if the head is
// longer than `size`.
Bytes Starting(std::initializer_list<std::uint8_t> head, std::size_t size = 1024) {
  Bytes bytes = testing::Zeros(size);
  Put(bytes, 0, head);
  return bytes;
}

// The text overload takes string literals; the literal's terminating NUL is not copied, so only
// the visible characters land at offset 0.
Bytes Starting(std::string_view head, std::size_t size = 1024) {
  Bytes bytes = testing::Zeros(size);
  Put(bytes, 0, head);
  return bytes;
}

// Gives an explicit span so a buffer can be passed as the optional second (walk) buffer of
// `Match`.
std::span<const std::uint8_t> View(const Bytes& bytes) { return bytes; }

// ---- the fixed tests ahead of the table -----------------------------------------------------------

TEST(MatchFileSignature, NoIdentificationBufferTouchesNothing) {
  FileTypeCode type = C("jpg");
  WalkerResult size = 77;
  // An empty identification span gives the all-ones result. The following checks confirm that
  // `type` and `size` keep the values they came in with.
  EXPECT_EQ(MatchFileSignature({}, std::nullopt, type, size), ~0ULL);
  EXPECT_EQ(type, C("jpg"));
  EXPECT_EQ(size, 77u);
}

// Puts the OLE compound-file signature at 0 and `sector` at 0x200, just past the 512-byte header.
// The 1024-byte default buffer leaves room for both.
Bytes OleWithFirstSector(std::initializer_list<std::uint8_t> sector) {
  Bytes bytes = Starting({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
  Put(bytes, 0x200, sector);
  return bytes;
}

TEST(MatchFileSignature, OleCompoundFilesNeverReachTheTable) {
  // A first sector that looks like a ZIP record does not matter: the OLE kind decides.
  const Bytes unknown = OleWithFirstSector({'P', 'K', 3, 4});
  // Even with a walk buffer and an incoming size of 55, an unknown first-sector kind leaves size
  // and preset untouched and returns 0.
  auto out = Match(unknown, C("doc"), View(unknown), 55);
  EXPECT_EQ(out.type, C("doc"));  // an unknown kind leaves the expected doc in place
  EXPECT_EQ(out.size, 55u);
  EXPECT_EQ(out.result, 0u);
  EXPECT_EQ(Match(unknown).type, NoTypeCode);

  // The EC A5 C1 00 kind overrides the xls preset. Its size comes from the identification buffer
  // alone, with no second buffer given.
  const Bytes word = OleWithFirstSector({0xEC, 0xA5, 0xC1, 0x00});
  out = Match(word, C("xls"));
  EXPECT_EQ(out.type, C("doc"));
  EXPECT_EQ(out.size, OleDocLength(word));

  // FD FF FF FF that no row knows is no type, even against an expectation.
  const Bytes odd = OleWithFirstSector({0xFD, 0xFF, 0xFF, 0xFF, 0x77});
  out = Match(odd, C("doc"), std::nullopt, 55);
  EXPECT_EQ(out.type, NoTypeCode);
  EXPECT_EQ(out.size, 55u);

  // With 20 00 00 00 after FD FF FF FF the kind is xls. The opt preset is kept instead, and the
  // incoming size 55 is replaced by 0.
  const Bytes sheet = OleWithFirstSector({0xFD, 0xFF, 0xFF, 0xFF, 0x20, 0x00, 0x00, 0x00});
  EXPECT_EQ(Match(sheet).type, C("xls"));
  out = Match(sheet, C("opt"), std::nullopt, 55);
  EXPECT_EQ(out.type, C("opt"));
  EXPECT_EQ(out.size, 0u);
}

TEST(MatchFileSignature, OleWithoutItsFirstSectorReadsNothingBeyondTheBuffer) {
  Bytes header = OleWithFirstSector({});
  // `OleWithFirstSector({})` yields 1024 bytes. Truncating to 0x202 leaves only two bytes of the
  // first sector, so the matcher must behave as for an unknown kind.
  header.resize(0x202);  // the kind word does not fit
  auto out = Match(header, C("doc"), std::nullopt, 5);
  EXPECT_EQ(out.type, C("doc"));
  EXPECT_EQ(out.size, 5u);
}

TEST(MatchFileSignature, OfficeZipHeaderIsDocxWhateverThePreset) {
  // PK 03 04 with version 0x14 and flag word 06 00 is the office form. The `zip` preset gives way,
  // and without a walk buffer there is no size.
  Bytes docx = Starting({0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x06, 0x00});
  auto out = Match(docx, C("zip"));
  EXPECT_EQ(out.type, C("docx"));
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(out.result, 0u);
  // Given a walk buffer, the size comes from `ZipRecordLength` and the return value equals the
  // size, marking a walked length.
  out = Match(docx, NoTypeCode, View(docx));
  EXPECT_EQ(out.size, ZipRecordLength(docx));
  EXPECT_EQ(out.result, out.size);

  // Version 0x0A, or flag 08 00 with version 0x14, is not the office form and stays plain zip.
  Bytes zip = Starting({0x50, 0x4B, 0x03, 0x04, 0x0A, 0x00, 0x00, 0x00});
  EXPECT_EQ(Match(zip).type, C("zip"));
  zip = Starting({0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x08, 0x00});
  EXPECT_EQ(Match(zip).type, C("zip"));
}

// ---- length rules -----------------------------------------------------------------------------------

TEST(MatchFileSignature, WalkedRowsMeasureOnlyThroughASecondBuffer) {
  // PNG signature followed by a 13-byte IHDR chunk header. Without a second buffer the walked row
  // yields size 0 and result 0.
  Bytes png = Starting({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
  auto out = Match(png);
  EXPECT_EQ(out.type, C("png"));
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(out.result, 0u);
  // The walk buffer is the second buffer, not the identification buffer.
  Bytes chunk = testing::Zeros();
  // A chunk of 4 data bytes: 4-byte length, 4-byte type and 4-byte CRC around the data give 4 + 12
  // = 16 bytes, reported as a continuation.
  Put(chunk, 0, {0, 0, 0, 4, 'I', 'D', 'A', 'T'});
  out = Match(png, NoTypeCode, View(chunk));
  EXPECT_EQ(out.size, Continue(4 + 12));
  EXPECT_EQ(out.result, out.size);
}

TEST(MatchFileSignature, HeaderMeasuredRowsMeasureWithoutASecondBuffer) {
  // "FWS", version 6, then the file length as little-endian 00 10 00 00 = 0x1000. The row reads
  // the length from the header itself, so result stays 0.
  Bytes swf = Starting({'F', 'W', 'S', 6, 0x00, 0x10, 0x00, 0x00});
  auto out = Match(swf);
  EXPECT_EQ(out.type, C("swf"));
  EXPECT_EQ(out.size, 0x1000u);
  EXPECT_EQ(out.result, 0u);

  Bytes avi = Starting("RIFF");
  // The RIFF size field 0x2000 excludes the 8-byte "RIFF"+size header, hence the expected 0x2008.
  PutLe(avi, 4, 0x2000, 4);
  Put(avi, 8, "AVI LIST");
  out = Match(avi);
  EXPECT_EQ(out.type, C("avi"));
  EXPECT_EQ(out.size, 0x2008u);
  EXPECT_EQ(out.result, 0u);
}

// ---- the icon row -------------------------------------------------------------------------------------

Bytes Icon(std::uint16_t count) {
  // ICO header with the image count at offset 4 and 16-byte directory entries from offset 6. Each
  // entry gets size 0x100 at +8 and an offset just past the directory at +12. For one image: size
  // at 14, offset 22 at 18.
  Bytes icon = Starting({0x00, 0x00, 0x01, 0x00});
  PutLe(icon, 4, count, 2);
  for (std::uint16_t i = 0; i < count; ++i) {
    PutLe(icon, 6 + 16 * i + 8, 0x100, 4);              // image size
    PutLe(icon, 6 + 16 * i + 12, 6 + 16 * count, 4);    // image offset
  }
  return icon;
}

TEST(MatchFileSignature, IconRowTellsIconsFromSpoolFiles) {
  const Bytes icon = Icon(1);
  ASSERT_NE(IcoLength(icon), kWalkerNotParsed);
  auto out = Match(icon);
  EXPECT_EQ(out.type, C("ico"));
  EXPECT_EQ(out.size, IcoLength(icon));

  // With a zero count `IcoLength` cannot parse, and the same four bytes are taken as a spool file.
  // Note the incoming size 9 is reset to 0.
  const Bytes notIcon = Icon(0);
  ASSERT_EQ(IcoLength(notIcon), kWalkerNotParsed);
  out = Match(notIcon, NoTypeCode, std::nullopt, 9);
  EXPECT_EQ(out.type, C("spl"));
  EXPECT_EQ(out.size, 0u);

  out = Match(icon, C("spl"));
  EXPECT_EQ(out.type, C("spl"));
  EXPECT_EQ(out.size, 0u);
  // An `ico` preset is kept even when unparsable, and its size is the walker's not-parsed value
  // rather than 0.
  out = Match(notIcon, C("ico"));
  EXPECT_EQ(out.type, C("ico"));
  EXPECT_EQ(out.size, kWalkerNotParsed);
  // The directory is read from the walk buffer.
  out = Match(notIcon, NoTypeCode, View(icon));
  EXPECT_EQ(out.type, C("ico"));
}

// ---- group 00 after its rows ------------------------------------------------------------------------

TEST(MatchFileSignature, ZeroFirstByteKeepsOnlyCertainExpectations) {
  Bytes zeros = testing::Zeros();
  // All zeros match no row of group 00. The type is reset even against a jpg preset.
  EXPECT_EQ(Match(zeros).type, NoTypeCode);
  EXPECT_EQ(Match(zeros, C("jpg")).type, NoTypeCode);
  for (const char* kept : {"pdb", "tga", "pic", "sea", "ytr"}) {
    const auto out = Match(zeros, C(kept), std::nullopt, 9);
    EXPECT_EQ(out.type, C(kept)) << kept;
    EXPECT_EQ(out.size, 0u) << kept;
  }
  auto out = Match(zeros, C("pif"));
  EXPECT_EQ(out.type, C("pif"));
  // pif is kept but, unlike the others above, measured by the exec walker over the identification
  // buffer.
  EXPECT_EQ(out.size, PeImageLengthExec(zeros));

  // pdb wants zeros at 0x0B..0x22.
  Bytes pdb = testing::Zeros();
  // Byte 0x23 lies past the zero range pdb tests, so pdb still holds. Setting 0x22 breaks it,
  // while tga is kept regardless.
  pdb[0x23] = 1;
  EXPECT_EQ(Match(pdb, C("pdb")).type, C("pdb"));
  pdb[0x22] = 1;
  EXPECT_EQ(Match(pdb, C("pdb")).type, NoTypeCode);
  EXPECT_EQ(Match(pdb, C("tga")).type, C("tga"));
}

// ---- executables ------------------------------------------------------------------------------------

constexpr std::uint32_t kPeHeaderAt = 0x80;

// A PE image header with two sections of 0x200 and 0x400 raw bytes, file alignment 0x200.
Bytes PeImage(std::uint16_t characteristics, std::uint32_t headersSize = 0x400, std::uint32_t peAt = kPeHeaderAt) {
  // DOS stub: "MZ" at 0 and the PE header offset at 0x3C.
  Bytes image = Starting("MZ");
  PutLe(image, 0x3C, peAt, 4);
  // An offset whose 0x200 bytes would not fit leaves only the DOS part. The `noImage` case uses
  // this with 0x400 + 0x200 > 1024.
  if (peAt + 0x200 > image.size()) return image;
  Put(image, peAt, {'P', 'E', 0, 0});
  // Characteristics bit 0x0100 selects a 0xE0-byte optional header, otherwise 0xF0. This moves the
  // section table that follows it.
  const bool small = (characteristics & 0x0100) != 0;
  const std::uint32_t optionalSize = small ? 0xE0 : 0xF0;
  // Section count 2 at +6, optional-header size at +0x14, characteristics at +0x16.
  PutLe(image, peAt + 6, 2, 2);
  PutLe(image, peAt + 0x14, optionalSize, 2);
  PutLe(image, peAt + 0x16, characteristics, 2);
  // The optional header starts at +0x18. File alignment is at its offset 0x24 (+0x3C here), and
  // the headers size at its offset 0x3C (+0x54 here).
  PutLe(image, peAt + 0x3C, 0x200, 4);
  PutLe(image, peAt + 0x54, headersSize, 4);
  // Section headers are 40 bytes each, with raw size at +0x10. With peAt 0x80 and a 0xE0 header
  // the table starts at 0x178, so raw sizes sit at 0x188 and 0x1B0.
  const std::uint32_t sections = peAt + 0x18 + optionalSize;
  PutLe(image, sections + 0x10, 0x200, 4);
  PutLe(image, sections + 40 + 0x10, 0x400, 4);
  return image;
}

// A walker result counts as a measurement only if it is neither 0 nor the not-parsed marker.
bool Measured(WalkerResult r) { return r != 0 && r != kWalkerNotParsed; }

TEST(MatchFileSignature, ExecutablesAreTypedByTheFirstWalkerThatMeasuresThem) {
  const Bytes dll = PeImage(0x2102);
  ASSERT_TRUE(Measured(PeImageLengthDll(dll)));
  auto out = Match(dll);
  EXPECT_EQ(out.type, C("dll"));
  EXPECT_EQ(out.size, PeImageLengthDll(dll));
  EXPECT_EQ(out.result, 0u);

  const Bytes sys = PeImage(0x1102);
  ASSERT_TRUE(Measured(PeImageLengthSystem(sys)));
  EXPECT_EQ(Match(sys).type, C("sys"));

  const Bytes exe = PeImage(0x0102);
  ASSERT_TRUE(Measured(PeImageLength(exe)));
  out = Match(exe);
  EXPECT_EQ(out.type, C("exe"));
  EXPECT_EQ(out.size, PeImageLength(exe));

  // A headers size of 0x401, one past a multiple of the 0x200 alignment, is the unmeasurable case
  // here. The image falls through to acm, still sized by `PeImageLength`.
  const Bytes unmeasurable = PeImage(0x0102, 0x401);
  out = Match(unmeasurable);
  EXPECT_EQ(out.type, C("acm"));
  EXPECT_EQ(out.size, PeImageLength(unmeasurable));

  const Bytes noImage = PeImage(0x0102, 0x400, 0x400);  // new header beyond 1000: no image here
  out = Match(noImage);
  EXPECT_EQ(out.type, C("acm"));
  EXPECT_EQ(out.size, PeImageLength(noImage));
}

TEST(MatchFileSignature, ExpectedExecutableKindsAreMeasuredByTheirOwnWalker) {
  const Bytes dll = PeImage(0x2102);
  struct Case {
    const char* preset;
    LengthFunction walker;
  };
  // Each executable preset survives on a DLL image, but its size comes from the walker paired with
  // that preset, not from the DLL walker.
  for (const Case& c : {Case{"exe", &PeImageLength}, Case{"acm", &PeImageLength}, Case{"ax", &PeImageLength},
                        Case{"dll", &PeImageLengthDll}, Case{"sys", &PeImageLengthSystem},
                        Case{"vxd", &PeImageLengthUnbounded}, Case{"386", &PeImageLengthUnbounded},
                        Case{"com", &PeImageLengthExec}, Case{"ocx", &PeImageLengthExec},
                        Case{"scr", &PeImageLengthExec}, Case{"vbx", &PeImageLengthExec}}) {
    const auto out = Match(dll, C(c.preset));
    EXPECT_EQ(out.type, C(c.preset)) << c.preset;
    EXPECT_EQ(out.size, c.walker(dll)) << c.preset;
  }
  // A non-executable preset gives way to the type the image's own characteristics select.
  EXPECT_EQ(Match(dll, C("zip")).type, C("dll"));
}

TEST(MatchFileSignature, StandardDosHeaderIsZapWhateverThePreset) {
  Bytes image = PeImage(0x2102);
  // Overwrites the first 14 bytes with a common DOS header while the PE parts stay valid. Even so,
  // every preset, walk buffer and incoming size 9 end as zap with size 0.
  Put(image, 0, {0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF});
  for (FileTypeCode preset : {NoTypeCode, C("exe"), C("dll"), C("ax")}) {
    const auto out = Match(image, preset, View(image), 9);
    EXPECT_EQ(out.type, C("zap"));
    EXPECT_EQ(out.size, 0u);
  }
  // Changing byte 8 from 04 to 05 gives flt instead. Unlike zap, it keeps the api and ax presets,
  // the latter measured by `PeImageLength`.
  image[8] = 0x05;  // the other DOS header of that start
  EXPECT_EQ(Match(image).type, C("flt"));
  EXPECT_EQ(Match(image, C("exe")).type, C("flt"));
  EXPECT_EQ(Match(image, C("api")).type, C("api"));
  const auto ax = Match(image, C("ax"));
  EXPECT_EQ(ax.type, C("ax"));
  EXPECT_EQ(ax.size, PeImageLength(image));
}

TEST(MatchFileSignature, DosProgramsStartingWithAJumpOrCall) {
  // Leading E8, E9 or EB make a com program, sized by the exec walker. A sys preset switches both
  // the type and the walker.
  for (std::uint8_t first : {0xE8, 0xE9, 0xEB}) {
    const Bytes program = Starting({first, 0x10, 0x00});
    auto out = Match(program);
    EXPECT_EQ(out.type, C("com"));
    EXPECT_EQ(out.size, PeImageLengthExec(program));
    out = Match(program, C("sys"));
    EXPECT_EQ(out.type, C("sys"));
    EXPECT_EQ(out.size, PeImageLengthSystem(program));
  }
  // EB 3C 90 is the jump a boot sector starts with. A specific row names it img before the generic
  // EB case.
  EXPECT_EQ(Match(Starting({0xEB, 0x3C, 0x90, 0x2A})).type, C("img"));
}

// ---- RIFF -------------------------------------------------------------------------------------------

Bytes Riff(std::string_view form, std::uint32_t size = 0x1000) {
  // RIFF header: little-endian body size at 4 and the form tag (plus following bytes) at 8. The
  // matched size is `size` + 8.
  Bytes riff = Starting("RIFF");
  PutLe(riff, 4, size, 4);
  Put(riff, 8, form);
  return riff;
}

TEST(MatchFileSignature, RiffFormsByTheirFormBytes) {
  for (auto [form, code] : {std::pair{"AVI LIST", "avi"}, std::pair{"CDDAfmt ", "cda"},
                            std::pair{"QLCMfmt ", "qcp"}, std::pair{"RMIDdata", "rmi"}}) {
    // These four forms override the ani preset and are sized as 0x1000 + 8 = 0x1008.
    const auto out = Match(Riff(form), C("ani"));
    EXPECT_EQ(out.type, C(code)) << code;
    EXPECT_EQ(out.size, 0x1008u) << code;
  }
  Bytes wave = Riff("WAVEfmt ");
  EXPECT_EQ(Match(wave).type, C("wav"));
  EXPECT_EQ(Match(wave).size, kWalkerNotParsed);  // no data chunk where a PCM file has it
  // 0x24 = 12-byte RIFF/WAVE header plus a 24-byte fmt chunk (8-byte header, 16-byte PCM body).
  Put(wave, 0x24, "data");
  EXPECT_EQ(Match(wave).size, 0x1008u);
}

TEST(MatchFileSignature, OtherRiffFormsAreAnimatedCursorsOrNothing) {
  const Bytes cursor = Riff("ACON", 0x100);
  ASSERT_TRUE(Measured(AniLength(cursor)));
  auto out = Match(cursor);
  EXPECT_EQ(out.type, C("ani"));
  EXPECT_EQ(out.size, AniLength(cursor));

  const Bytes unknown = Riff("XYZWabcd");
  // An unknown form with no preset resets the incoming size 9 to 0, unlike the no-group first
  // bytes below, which keep it.
  out = Match(unknown, NoTypeCode, std::nullopt, 9);
  EXPECT_EQ(out.type, NoTypeCode);
  EXPECT_EQ(out.size, 0u);
  for (const char* kept : {"cmx", "cdr", "dat", "ds4", "4xm"}) {
    out = Match(unknown, C(kept), std::nullopt, 9);
    EXPECT_EQ(out.type, C(kept));
    EXPECT_EQ(out.size, 0u);
  }
  // An ani preset is kept and measured with `AniLength` even when the form is not ACON.
  out = Match(unknown, C("ani"));
  EXPECT_EQ(out.type, C("ani"));
  EXPECT_EQ(out.size, AniLength(unknown));
  // The cursor is looked for at the walk position.
  EXPECT_EQ(Match(unknown, NoTypeCode, View(cursor)).type, C("ani"));
}

// ---- the FF group -----------------------------------------------------------------------------------

TEST(MatchFileSignature, FfGroupInItsOrder) {
  const Bytes mof = Starting({0xFF, 0xFE, '#', 0, 'l', 0, 'i', 0, 'n', 0, 'e', 0, ' ', 0, '1', 0});
  EXPECT_EQ(Match(mof, C("reg")).type, C("mof"));

  const Bytes unicode = Starting({0xFF, 0xFE, 0x41, 0x00});
  EXPECT_EQ(Match(unicode).type, C("reg"));
  EXPECT_EQ(Match(unicode, NoExtensionCode).type, NoExtensionCode);
  EXPECT_EQ(Match(unicode, C("txt")).type, C("reg"));

  const Bytes frame = Starting({0xFF, 0xFB, 0x90, 0x00});
  auto out = Match(frame);
  EXPECT_EQ(out.type, C("mp3"));
  EXPECT_EQ(out.size, 0u);
  out = Match(frame, C("mpg"), View(frame));
  EXPECT_EQ(out.type, C("mpg"));
  // 144 × 128000 / 44100 = 417.9, truncated to 417 with the padding bit of 0x90 clear.
  EXPECT_EQ(out.size, Continue(417));  // one MPEG-1 layer III frame at 128 kbit/s and 44.1 kHz
  EXPECT_EQ(out.result, out.size);
  EXPECT_EQ(Match(Starting({0xFF, 0xE0})).type, C("mp3"));
  EXPECT_EQ(Match(Starting({0xFF, 0xDF})).type, C("sys"));

  const Bytes jpeg = Starting({0xFF, 0xD8, 0xFF, 0xE0});
  EXPECT_EQ(Match(jpeg).type, C("jpg"));
  out = Match(jpeg, C("jpeg"), View(jpeg));
  EXPECT_EQ(out.type, C("jpeg"));
  // The jpeg walk reports only the first two-byte step as a continuation.
  EXPECT_EQ(out.size, Continue(2));
  // jfif is kept unmeasured: size 0 and result 0 despite the walk buffer and incoming 9.
  out = Match(jpeg, C("jfif"), View(jpeg), 9);
  EXPECT_EQ(out.type, C("jfif"));
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(out.result, 0u);

  EXPECT_EQ(Match(Starting("\xFFWPC")).type, C("wpg"));
  EXPECT_EQ(Match(Starting("\xFFWPC"), C("wpd")).type, C("wpd"));
  // The literal is split because F is a hex digit and "\xFFF..." would extend the escape.
  EXPECT_EQ(Match(Starting("\xFF" "FONT")).type, C("cpi"));
  // FF followed by nothing the group knows ends as sys, measured by the system walker.
  const Bytes other = Starting({0xFF, 0x00});
  out = Match(other);
  EXPECT_EQ(out.type, C("sys"));
  EXPECT_EQ(out.size, PeImageLengthSystem(other));
}

// ---- rows with presets and short rows -----------------------------------------------------------

struct RowCase {
  Bytes ident;
  FileTypeCode preset;
  FileTypeCode expected;
};

TEST(MatchFileSignature, ExamplesOfRowsAndTheirOrder) {
  // Rows paired with presets show which presets a row keeps (mov, mpeg, gz, rmvb) and which it
  // replaces (snd by au). Row order is visible too: quote style picks xul or manifest, and letter
  // case picks mif or ctl.
  const RowCase cases[] = {
      {Starting({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'm', 'p', '4', '2'}), NoTypeCode, C("mp4")},
      {Starting({0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'm', 'p', '4', '2'}), C("mov"), C("mov")},
      {Starting({0, 0, 0, 0x14, 'f', 't', 'y', 'p', '3', 'g', 'p', '5'}), NoTypeCode, C("3gp")},
      {Starting({0, 0, 1, 0xBA}), NoTypeCode, C("vob")},
      {Starting({0, 0, 1, 0xB3}), NoTypeCode, C("mpg")},
      {Starting({0, 0, 1, 0xB3}), C("mpeg"), C("mpeg")},
      {Starting({0x1F, 0x8B, 0x08}), NoTypeCode, C("gzt")},
      {Starting({0x1F, 0x8B, 0x08}), C("gz"), C("gz")},
      {Starting(".REC"), NoTypeCode, C("ivr")},
      {Starting(".snd"), C("snd"), C("au")},
      {Starting(".RMF"), C("rmvb"), C("rmvb")},
      {Starting("<foo/>"), NoTypeCode, C("asx")},
      {Starting("<?xml version=\"1.0\"?>"), NoTypeCode, C("xul")},
      {Starting("<?xml version='1.0'?>"), NoTypeCode, C("manifest")},
      {Starting("Version 1"), NoTypeCode, C("mif")},
      {Starting("VERSION 1"), NoTypeCode, C("ctl")},
      {Starting({'I', 'D', '3', 3, 0, 0, 0}), NoTypeCode, C("koz")},
      {Starting({'I', 'D', '3', 4, 0, 0, 0}), NoTypeCode, C("mp3")},
      {Starting("MV2C"), NoTypeCode, C("mls")},
      {Starting("MV21"), NoTypeCode, C("dsn")},
      {Starting({0x99, 0x01}), NoTypeCode, C("pkr")},
      {Starting({0x99, 0x02}), NoTypeCode, C("gpg")},
      {Starting({0x95, 0x02}), NoTypeCode, NoTypeCode},
      {Starting({0x95, 0x01}), NoTypeCode, C("skr")},
      {Starting("CD001"), NoTypeCode, C("iso")},
      {Starting("CXCD001"), NoTypeCode, NoTypeCode},
      {Starting("0123 anything"), NoTypeCode, C("cat")},
      {Starting({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}),
       C("wma"), C("wma")},
      {Starting({0x1A, 0x45, 0xDF, 0xA3, 0x93, 0x42, 0x82, 0x88, 'm', 'a', 't', 'r', 'o', 's', 'k', 'a'}),
       NoTypeCode, C("mkv")},
      {Starting("%PDF-1.7"), C("fdf"), C("fdf")},
      {Starting({0xEF, 0xBB, 0xBF, 'h', 'i'}), C("txt"), NoExtensionCode},
      {Starting({0x7F, 'E', 'L', 'F'}), NoTypeCode, NoExtensionCode},
      {Starting("BZh91AY"), C("tbz2"), C("tbz2")},
      {Starting({'I', 'I', '*', 0x00}), C("tiff"), C("tiff")},
      {Starting({'M', 'M', 0x00, 0x2B}), NoTypeCode, C("tif")},
  };
  for (const RowCase& c : cases) {
    const auto out = Match(c.ident, c.preset);
    // Prints the first 8 bytes as text to name the failing case; every buffer holds at least 1024
    // bytes.
    EXPECT_EQ(out.type, c.expected) << "got " << TypeCodeText(out.type) << " for "
                                    << std::string(c.ident.begin(), c.ident.begin() + 8);
  }
}

TEST(MatchFileSignature, FirstBytesWithoutAGroupAreNoMatch) {
  for (std::uint8_t first : {0x06, 0x09, 0x0B, 0x0F, 0x10, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19}) {
    // First bytes with no group drop the jpg preset. Here the incoming size 9 survives and the
    // result is 0.
    const auto out = Match(Starting({first, 0x00, 0x00}), C("jpg"), std::nullopt, 9);
    EXPECT_EQ(out.type, NoTypeCode) << int(first);
    EXPECT_EQ(out.size, 9u) << int(first);
    EXPECT_EQ(out.result, 0u);
  }
}

TEST(MatchFileSignature, RealMediaKeepsRaUnmeasured) {
  const Bytes rm = Starting(".RMF");
  // ra is kept with size 0 and result 0 even with a walk buffer, while rm is walked and returns
  // its size.
  auto out = Match(rm, C("ra"), View(rm), 9);
  EXPECT_EQ(out.type, C("ra"));
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(out.result, 0u);
  out = Match(rm, C("rm"), View(rm));
  EXPECT_EQ(out.size, RealMediaLength(rm));
  EXPECT_EQ(out.result, out.size);
}

TEST(MatchFileSignature, ZipEndRecordIsMeasuredWithItsComment) {
  Bytes end = Starting({'P', 'K', 5, 6});
  // End-of-central-directory record with a 2-byte comment length of 5 at 0x14. The walked size is
  // the fixed 22 bytes plus the comment, 27. Without a walk buffer it is 0.
  PutLe(end, 0x14, 5, 2);
  EXPECT_EQ(Match(end, NoTypeCode, View(end)).size, 22u + 5u);
  EXPECT_EQ(Match(end).size, 0u);
}

// Buffers shorter than any test: every read is bounded (the sanitizer build checks it).
TEST(MatchFileSignature, ShortBuffersAreReadWithinTheirBounds) {
  for (std::size_t length = 1; length <= 64; ++length) {
    // The counter stops at 0xFE because a uint8_t can never exceed 0xFF, so `<= 0xFF` would not
    // end. Every byte after the first is 0xFF.
    for (std::uint8_t first = 0; first < 0xFF; ++first) {
      Bytes bytes(length, 0xFF);
      bytes[0] = first;
      auto out = Match(bytes, NoTypeCode, View(bytes));
      (void)out;
      // The pif preset drives the exec walker over the short identification buffer for every first
      // byte tried.
      out = Match(bytes, C("pif"));
    }
  }
  // Reaching this line means no read left its buffer; a sanitizer build aborts earlier otherwise.
  SUCCEED();
}

}  // namespace
}  // namespace korvane::filetype
