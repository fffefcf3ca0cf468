// File-type codes: packing, names to codes, and the two fixed sets.
#include "filetype/file_type_code.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace korvane::filetype {
namespace {

// A name longer than 4 letters runs into the upper 32 bits, as "manifest" shows.
TEST(FileTypeCode, PacksTextFromTheLowestByteUp) {
  EXPECT_EQ(MakeTypeCode("jpg"), 0x67706AULL);
  EXPECT_EQ(MakeTypeCode("docx"), 0x78636F64ULL);
  const FileTypeCode manifest = MakeTypeCode("manifest");
  EXPECT_EQ(manifest & 0xFFFFFFFFULL, 0x696E616DULL);
  EXPECT_EQ(manifest >> 32, 0x74736566ULL);
  EXPECT_EQ(NoExtensionCode, 0x61476EULL);
  // All bits set stands for no type, apart from every packed name.
  EXPECT_EQ(NoTypeCode, ~0ULL);
}

TEST(FileTypeCode, TextReadsBackUpToTheFirstZeroByte) {
  EXPECT_EQ(TypeCodeText(MakeTypeCode("jpg")), "jpg");
  EXPECT_EQ(TypeCodeText(MakeTypeCode("manifest")), "manifest");
  EXPECT_EQ(TypeCodeText(NoExtensionCode), "nGa");
  // The low byte gives "b". The zero byte above it ends the text, so the nonzero byte above that
  // is never read.
  EXPECT_EQ(TypeCodeText(0x0000630062ULL), "b");  // stops at the first zero byte
  EXPECT_EQ(TypeCodeText(0), "");
  // No type reads back as empty, just like code 0.
  EXPECT_EQ(TypeCodeText(NoTypeCode), "");  // no type is not a text
}

struct NameCase {
  std::string_view name;
  FileTypeCode expected;
};

class ExtensionCodeTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ExtensionCodeTest, GivesTheCodeOfTheLastExtension) {
  EXPECT_EQ(GetExtensionCode(GetParam().name), GetParam().expected) << GetParam().name;
}

using namespace std::string_view_literals;

// Up to six letters are kept: "x.abcdef" and ".bashrc" get codes, while "x.abcdefg" and ".profile"
// (seven letters) get NoExtensionCode. A name with no dot, or ending in a dot, also gets
// NoExtensionCode.
INSTANTIATE_TEST_SUITE_P(
    Names, ExtensionCodeTest,
    ::testing::Values(NameCase{"photo.JPG", MakeTypeCode("jpg")}, NameCase{"a.b.c", MakeTypeCode("c")},
                      NameCase{"archive.tar.gz", MakeTypeCode("gz")}, NameCase{"readme", NoExtensionCode},
                      NameCase{"name.", NoExtensionCode}, NameCase{"x.abcdefg", NoExtensionCode},
                      NameCase{"x.abcdef", MakeTypeCode("abcdef")}, NameCase{"", NoTypeCode},
                      NameCase{"a", NoExtensionCode}, NameCase{".", NoExtensionCode},
                      NameCase{".bashrc", MakeTypeCode("bashrc")}, NameCase{".profile", NoExtensionCode},
                      NameCase{"x.\xC7" "1", 0x31C7ULL},  // bytes of 0x80 and above stay as they are
                      NameCase{"x.%d", MakeTypeCode("%d")}, NameCase{"x.NGA", MakeTypeCode("nga")},
                      NameCase{"x.[Z@", MakeTypeCode("[z@")},  // only A..Z are lowered
                      NameCase{"x.MaNiFeSt", NoExtensionCode},
                      // A name read from a C string ends at its NUL byte.
                      NameCase{"a.b\0c"sv, MakeTypeCode("b")}, NameCase{"a.\0bc"sv, NoExtensionCode}));

TEST(FileTypeCode, NoNameGivesTheCodesOfContentOnlyTypes) {
  EXPECT_NE(GetExtensionCode("x.NGA"), NoExtensionCode);
  // Only A..Z are lowered, so "nGa" turns into "nga". That never equals NoExtensionCode, whose
  // text keeps an upper-case G.
  EXPECT_NE(GetExtensionCode("x.nGa"), NoExtensionCode);
  // Eight letters is over the limit, so no name can give the code of "manifest".
  EXPECT_EQ(GetExtensionCode("x.manifest"), NoExtensionCode);
}

TEST(FileTypeCode, PictureTypesAreTheOnesThePreviewShows) {
  // Picture names give 4, every other name gives 1, the empty name included; case does not matter.
  EXPECT_EQ(IsPictureType("scan.TIFF"), 4);
  EXPECT_EQ(IsPictureType("photo.jpeg"), 4);
  EXPECT_EQ(IsPictureType("drawing.dxf"), 4);
  EXPECT_EQ(IsPictureType("clip.avi"), 1);
  EXPECT_EQ(IsPictureType("README"), 1);
  EXPECT_EQ(IsPictureType(""), 1);
}

TEST(FileTypeCode, UncheckedTypesAreTextLikeFormats) {
  EXPECT_EQ(IsUncheckedType(MakeTypeCode("txt")), 1);
  EXPECT_EQ(IsUncheckedType(MakeTypeCode("html")), 1);
  EXPECT_EQ(IsUncheckedType(MakeTypeCode("c")), 1);
  EXPECT_EQ(IsUncheckedType(MakeTypeCode("jpg")), 0);
  // Neither special code is in the unchecked set.
  EXPECT_EQ(IsUncheckedType(NoTypeCode), 0);
  EXPECT_EQ(IsUncheckedType(NoExtensionCode), 0);
}

// Every member of both sets must be reachable from a file name, or it could never match.
TEST(FileTypeCode, EverySetMemberIsTheCodeOfSomeName) {
  // The sizes are pinned so that adding or dropping a member shows up here.
  EXPECT_EQ(PictureTypeSet.size(), 22u);
  EXPECT_EQ(UncheckedTypeSet.size(), 83u);
  // Each member's text, put back behind "file.", must give the same code and fit the length limit;
  // otherwise no file name could ever match it.
  auto check = [](FileTypeCode code) {
    const std::string text = TypeCodeText(code);
    EXPECT_EQ(GetExtensionCode("file." + text), code) << text;
    EXPECT_LE(text.size(), kMaxNameExtensionLength) << text;
  };
  for (FileTypeCode code : PictureTypeSet) check(code);
  for (FileTypeCode code : UncheckedTypeSet) check(code);
}

}  // namespace
}  // namespace korvane::filetype
