// Content identification over buffers: the recognition the engine's three methods wrap, the check of
// a deleted file's candidate start, and the geometry check of a cluster read.
#include "filetype/identify.h"

#include <gtest/gtest.h>

#include "filetype/length_walkers.h"
#include "filetype/signature_matcher.h"
#include "tests/filetype/signature_test_support.h"

namespace korvane::filetype {
namespace {

using testing::Bytes;
using testing::Identify;
using testing::Put;
using testing::PutBe;
using testing::PutLe;

constexpr FileTypeCode C(const char* text) { return MakeTypeCode(text); }

TEST(IdentifyContent, NoBufferTouchesNothing) {
  const auto out = Identify({}, C("jpg"), std::nullopt, 9);
  EXPECT_EQ(out.result, ~0ULL);
  EXPECT_EQ(out.type, C("jpg"));
  EXPECT_EQ(out.size, 9u);
}

TEST(IdentifyContent, StoresOnlyASizeOtherThanZero) {
  Bytes jpeg = testing::Zeros();
  Put(jpeg, 0, {0xFF, 0xD8, 0xFF, 0xE1});
  auto out = Identify(jpeg, NoTypeCode, std::nullopt, 1234);
  EXPECT_EQ(out.type, C("jpg"));
  EXPECT_EQ(out.size, 1234u);
  EXPECT_EQ(out.result, 0u);
  out = Identify(jpeg, NoTypeCode, std::span<const std::uint8_t>(jpeg), 1234);
  EXPECT_EQ(out.size, Continue(2));
  EXPECT_EQ(out.result, Continue(2));
}

// Two sectors of a small-sector device are fewer than the 1024 bytes the fixed offsets assume; the
// rest reads as zeros, as it would from a zeroed buffer, never from beyond the read.
TEST(IdentifyContent, ShortBuffersArePaddedWithZeros) {
  const Bytes sixteen(16, 0);
  FileTypeCode type = C("pdb");
  WalkerResult size = 0;
  (void)MatchFileSignature(sixteen, std::nullopt, type, size);
  EXPECT_EQ(type, NoTypeCode);  // bytes 0x0B..0x22 are not all there
  EXPECT_EQ(Identify(sixteen, C("pdb")).type, C("pdb"));

  Bytes tar(0x200, 0);
  Put(tar, 0, "hello.txt");
  Put(tar, 0x101, "ustar");
  EXPECT_EQ(Identify(tar).type, C("tar"));
}

// A PNG at an odd place of a larger buffer, followed by bytes that are not PNG, is measured chunk by
// chunk to its end.
TEST(IdentifyContent, WalksAFileAcrossCallsToItsEnd) {
  Bytes png;
  Put(png, 0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  auto chunk = [&png](std::string_view name, std::size_t length) {
    const std::size_t at = png.size();
    PutBe(png, at, length, 4);
    Put(png, at + 4, name);
    png.resize(at + 8 + length + 4, 0x5A);
  };
  chunk("IHDR", 13);
  chunk("IDAT", 3000);
  chunk("IDAT", 700);
  chunk("IEND", 0);
  Put(png, png.size() - 4, {0xAE, 0x42, 0x60, 0x82});

  for (std::uint32_t seed : {0u, 1u}) {
    const Bytes junk = testing::RandomBytes(37, seed + 5);
    const Bytes trailer = seed == 0 ? testing::Zeros(2048) : testing::RandomBytes(2048, seed);
    const Bytes data = testing::Concat({junk, png, trailer});
    const auto walk = testing::WalkLikeDeepScan(data, junk.size());
    EXPECT_EQ(walk.type, C("png"));
    ASSERT_TRUE(walk.length.has_value());
    EXPECT_EQ(*walk.length, png.size());
    EXPECT_EQ(walk.calls, 4);  // signature with IHDR, two IDAT, IEND
  }
}

// ---- the check of a deleted file's candidate start ---------------------------------------------

Bytes Bitmap(std::uint32_t fileSize) {
  Bytes bmp = testing::Zeros();
  Put(bmp, 0, "BM");
  PutLe(bmp, 2, fileSize, 4);
  PutLe(bmp, 0x0A, 54, 4);
  PutLe(bmp, 0x0E, 40, 4);
  return bmp;
}

TEST(VerifyCandidate, TextFilesAreAcceptedWithoutReading) {
  EXPECT_EQ(VerifyCandidateContent("notes.txt", 1000, {}), 1);
  EXPECT_EQ(VerifyCandidateContent("index.HTML", 1000, testing::Zeros()), 1);
}

TEST(VerifyCandidate, JpegStartIsAcceptedWhateverTheSize) {
  Bytes jpeg = testing::Zeros();
  Put(jpeg, 0, {0xFF, 0xD8, 0xFF, 0xE1});
  EXPECT_EQ(VerifyCandidateContent("photo.jpg", 123456, jpeg), 1);
  EXPECT_EQ(VerifyCandidateContent("photo.jpeg", 9, jpeg), 1);  // the expected jpeg stays
  EXPECT_EQ(VerifyCandidateContent("photo.jpg", 123456, testing::Zeros()), 0);
}

TEST(VerifyCandidate, BitmapSizeMustAgree) {
  EXPECT_EQ(VerifyCandidateContent("image.bmp", 3000054, Bitmap(3000054)), 1);
  EXPECT_EQ(VerifyCandidateContent("image.bmp", 3000054, Bitmap(2000054)), 0);
}

TEST(VerifyCandidate, NameWithoutExtensionWantsUnrecognisedContent) {
  Bytes png = testing::Zeros();
  Put(png, 0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
  Bytes text = testing::Zeros();
  Put(text, 0, "just some words");
  EXPECT_EQ(VerifyCandidateContent("README", 500, text), 1);
  EXPECT_EQ(VerifyCandidateContent("README", 500, png), 0);
}

TEST(VerifyCandidate, ThreeCharactersOfTheTypeDecide) {
  EXPECT_TRUE(CandidateFits(C("jpe"), 10, C("jpeg"), 10));
  EXPECT_TRUE(CandidateFits(C("tiff"), 10, C("tif"), 10));
  EXPECT_FALSE(CandidateFits(C("tif"), 10, C("tif"), 11));
  EXPECT_FALSE(CandidateFits(C("png"), 10, NoTypeCode, 10));
  EXPECT_TRUE(CandidateFits(NoExtensionCode, 10, NoTypeCode, 99));
  EXPECT_FALSE(CandidateFits(NoExtensionCode, 10, C("png"), 10));
}

TEST(VerifyCandidate, UnreadableStartIsRejected) {
  EXPECT_EQ(VerifyCandidateContent("photo.jpg", 10, {}), 0);
}

// A one-byte signature (0x03 for .dat, 0x04 for .db4) names one start in 256 of anything; the fixed
// headers and longer rows are evidence; content no signature names is not "weak", it is unnamed.
TEST(VerifyCandidate, SignaturesOfOneByteAreWeak) {
  const auto start = [](std::initializer_list<std::uint8_t> head) {
    Bytes b = testing::Zeros();
    Put(b, 0, head);
    Put(b, head.size(), "some text after it");
    return b;
  };
  EXPECT_TRUE(NamedByAWeakSignature(start({0x03}), C("dat")));
  EXPECT_TRUE(NamedByAWeakSignature(start({0x04}), C("db4")));
  EXPECT_FALSE(NamedByAWeakSignature(start({'r', 'e', 'g', 'f'}), C("dat")));
  EXPECT_EQ(SignatureBytesTested(start({'r', 'e', 'g', 'f'}), C("dat")), 4u);
  EXPECT_EQ(SignatureBytesTested(start({0xFF, 0xD8, 0xFF, 0xE1}), NoTypeCode), 3u);
  EXPECT_EQ(SignatureBytesTested(start({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), C("doc")), 8u);
  EXPECT_EQ(SignatureBytesTested(start({'j', 'u', 's', 't'}), C("dat")), std::nullopt);
  EXPECT_FALSE(NamedByAWeakSignature(start({'j', 'u', 's', 't'}), C("dat")));
  EXPECT_EQ(SignatureBytesTested({}, C("dat")), std::nullopt);
}

// ---- the geometry check of a cluster read --------------------------------------------------------

TEST(ClusterGeometry, SectorsPerClusterMustBeOneTo128) {
  EXPECT_FALSE(SectorsPerClusterAccepted(0));
  EXPECT_TRUE(SectorsPerClusterAccepted(1));
  EXPECT_TRUE(SectorsPerClusterAccepted(128));
  EXPECT_FALSE(SectorsPerClusterAccepted(129));
}

TEST(ClusterGeometry, BootSectorGivesTheClusterSizeByKind) {
  Bytes boot = testing::Zeros(512);
  boot[0x0D] = 8;
  EXPECT_TRUE(BootSectorClusterSizeAccepted(0x07, boot));
  EXPECT_TRUE(BootSectorClusterSizeAccepted(0x0B, boot));
  EXPECT_TRUE(BootSectorClusterSizeAccepted(0x0C, boot));
  boot[0x0D] = 0;
  EXPECT_FALSE(BootSectorClusterSizeAccepted(0x0C, boot));
  boot[0x0D] = 0xFF;
  EXPECT_FALSE(BootSectorClusterSizeAccepted(0x07, boot));

  // exFAT holds a shift: 7 is 128 sectors, 8 is 256; a huge shift is refused without being applied.
  boot[0x6D] = 7;
  EXPECT_TRUE(BootSectorClusterSizeAccepted(0xFD, boot));
  boot[0x6D] = 8;
  EXPECT_FALSE(BootSectorClusterSizeAccepted(0xFD, boot));
  boot[0x6D] = 200;
  EXPECT_FALSE(BootSectorClusterSizeAccepted(0xFD, boot));

  EXPECT_TRUE(BootSectorClusterSizeAccepted(0xFE, boot));
  EXPECT_TRUE(BootSectorClusterSizeAccepted(0xFF, boot));
  EXPECT_FALSE(BootSectorClusterSizeAccepted(0x06, boot));  // FAT16: no cluster rule here
  EXPECT_FALSE(BootSectorClusterSizeAccepted(0x07, Bytes(8, 0)));
}

}  // namespace
}  // namespace korvane::filetype
