// Identification of real files made by the formats' own tools (tests/fixtures/samples/ident_*, made
// by make_samples.sh): the type each is given, the length the deep scan would record for it, and
// whether the check of a deleted file's start accepts it under its own name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "filetype/identify.h"
#include "tests/filetype/signature_test_support.h"

namespace korvane::filetype {
namespace {

using testing::Bytes;

enum class Length {
  Unknown,  // nothing measures it: the deep scan records no length
  Header,   // measured in one call from its header, with or without a window
  Walked,   // measured block by block through the window
  Lost,     // walked block by block, but nothing marks its end: the deep scan abandons it
};

struct SampleCase {
  const char* file;
  const char* type;
  Length length;
  int acceptedUnderItsName;
};

const SampleCase kSamples[] = {
    {"ident_photo.jpg", "jpg", Length::Walked, 1},
    {"ident_image.png", "png", Length::Walked, 1},
    {"ident_image.gif", "gif", Length::Walked, 1},
    {"ident_image.bmp", "bmp", Length::Header, 1},
    {"ident_icon.ico", "ico", Length::Header, 1},
    {"ident_image.psd", "psd", Length::Unknown, 1},
    {"ident_image.pgm", "pgm", Length::Unknown, 1},
    {"ident_image.tif", "tif", Length::Unknown, 1},
    {"ident_tone.wav", "wav", Length::Header, 1},
    {"ident_tone.au", "au", Length::Unknown, 1},
    {"ident_tone.aiff", "aiff", Length::Unknown, 1},
    {"ident_tone.flac", "flac", Length::Unknown, 1},
    {"ident_tone.ogg", "ogg", Length::Unknown, 1},
    {"ident_tone_id3.mp3", "mp3", Length::Walked, 1},
    {"ident_tone_v1.mp3", "mp3", Length::Walked, 1},
    {"ident_tone_bare.mp3", "mp3", Length::Lost, 1},
    {"ident_clip.avi", "avi", Length::Header, 1},
    {"ident_clip.mp4", "mp4", Length::Walked, 1},
    {"ident_clip.mov", "mp4", Length::Walked, 1},  // 'ftypqt' is the ISO media row; an expected mov stays
    {"ident_clip.flv", "flv", Length::Unknown, 1},
    {"ident_clip.wmv", "wmv", Length::Header, 1},
    {"ident_clip.swf", "swf", Length::Header, 1},
    {"ident_archive.zip", "zip", Length::Walked, 1},
    {"ident_office.docx", "docx", Length::Walked, 1},
    {"ident_archive.gz", "gzt", Length::Unknown, 1},
    {"ident_archive.bz2", "bz2", Length::Unknown, 1},
    {"ident_archive.tar", "tar", Length::Unknown, 1},
    {"ident_song.mid", "mid", Length::Unknown, 1},
    {"ident_contact.vcf", "vcf", Length::Unknown, 1},
    {"ident_doc.rtf", "rtf", Length::Unknown, 1},
    {"ident_doc.pdf", "pdf", Length::Unknown, 1},
    {"ident_text_bom.txt", "nGa", Length::Unknown, 1},  // txt is accepted by name alone
    // Content without an extension of its own never agrees with a name's extension.
    {"ident_capture.pcap", "nGa", Length::Unknown, 0},
    {"ident_prog.elf", "nGa", Length::Unknown, 0},
    // A tar whose first member name starts with the digit 0 is taken by the catalogue row.
    {"ident_zero_member.tar", "cat", Length::Unknown, 0},
    // The DOS header every current linker writes is the zap row, ahead of the executable rule.
    {"ident_prog.exe", "zap", Length::Unknown, 0},
};

class SampleIdentifyTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleIdentifyTest, TypeAndLengthAreTheFilesOwn) {
  const SampleCase& sample = GetParam();
  const Bytes file = testing::ReadSample(sample.file);
  ASSERT_FALSE(file.empty()) << testing::SamplePath(sample.file);
  const FileTypeCode expected = MakeTypeCode(sample.type);

  // The file at an odd place of a larger buffer, followed by zeros or by random bytes.
  for (std::uint32_t seed : {0u, 1u}) {
    const Bytes junk = testing::RandomBytes(13 + seed, 100 + seed);
    const Bytes trailer = seed == 0 ? testing::Zeros(4096) : testing::RandomBytes(4096, seed);
    const Bytes data = testing::Concat({junk, file, trailer});
    const auto walk = testing::WalkLikeDeepScan(data, junk.size());
    EXPECT_EQ(walk.type, expected) << sample.file << " typed " << TypeCodeText(walk.type);
    if (sample.length == Length::Lost) {
      EXPECT_FALSE(walk.length.has_value()) << sample.file;
      continue;
    }
    ASSERT_TRUE(walk.length.has_value()) << sample.file << " abandoned after " << walk.calls << " calls";
    if (sample.length == Length::Unknown) {
      EXPECT_EQ(*walk.length, 0u) << sample.file;
    } else {
      EXPECT_EQ(*walk.length, file.size()) << sample.file << " seed " << seed;
    }
  }

  // Without a window (the start-cluster check), only header-measured files get a length.
  Bytes cluster = file;
  cluster.resize(4096, 0);
  const auto alone = testing::Identify(cluster);
  EXPECT_EQ(alone.type, expected) << sample.file;
  EXPECT_EQ(alone.size, sample.length == Length::Header ? file.size() : 0u) << sample.file;
}

TEST_P(SampleIdentifyTest, DeletedFileIsAcceptedAtItsTrueStart) {
  const SampleCase& sample = GetParam();
  const Bytes file = testing::ReadSample(sample.file);
  ASSERT_FALSE(file.empty());
  Bytes sectors = file;
  sectors.resize(1024, 0);  // the two sectors the check reads
  EXPECT_EQ(VerifyCandidateContent(sample.file, file.size(), sectors), sample.acceptedUnderItsName) << sample.file;
}

std::string SampleName(const ::testing::TestParamInfo<SampleCase>& info) {
  std::string name = info.param.file;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleIdentifyTest, ::testing::ValuesIn(kSamples), SampleName);

TEST(SampleIdentify, ExpectedTypesStayInPlace) {
  struct Expected {
    const char* file;
    const char* preset;
  };
  for (const Expected& e : {Expected{"ident_clip.mov", "mov"}, Expected{"ident_photo.jpg", "jpeg"},
                            Expected{"ident_photo.jpg", "jfif"}, Expected{"ident_image.tif", "tiff"},
                            Expected{"ident_archive.gz", "gz"}, Expected{"ident_clip.wmv", "asf"}}) {
    Bytes cluster = testing::ReadSample(e.file);
    ASSERT_FALSE(cluster.empty()) << e.file;
    cluster.resize(4096, 0);
    EXPECT_EQ(testing::Identify(cluster, MakeTypeCode(e.preset)).type, MakeTypeCode(e.preset)) << e.file;
  }
  // The office document's ZIP header is docx even when a zip was expected.
  Bytes docx = testing::ReadSample("ident_office.docx");
  docx.resize(4096, 0);
  EXPECT_EQ(testing::Identify(docx, MakeTypeCode("zip")).type, MakeTypeCode("docx"));
}

// A type whose every file begins with its signature knows its own start under each of its names,
// and knows that text in its place is no start of it. Every such type is tried on a real file.
TEST(SampleIdentify, TypesWhoseStartShowsThemKnowTheirStart) {
  struct Shown {
    const char* file;
    const char* name;
  };
  const Shown cases[] = {
      {"ident_photo.jpg", "jpg"},  {"ident_photo.jpg", "jpeg"}, {"walk_baseline.jpg", "jpe"},
      {"ident_image.png", "png"},  {"ident_image.gif", "gif"},  {"ident_image.bmp", "bmp"},
      {"ident_image.tif", "tif"},  {"walk_image.tiff", "tiff"}, {"ident_image.psd", "psd"},
      {"ident_clip.mov", "mov"},   {"ident_clip.mp4", "mp4"},   {"ident_clip.mp4", "m4v"},
      {"walk_clip.mp4", "m4a"},    {"ident_clip.avi", "avi"},   {"ident_tone.wav", "wav"},
      {"ident_doc.pdf", "pdf"},    {"ident_tone.flac", "flac"}, {"ident_tone.ogg", "ogg"},
  };
  std::vector<FileTypeCode> tried;
  const Bytes text = testing::Concat({Bytes(4, 'x'), Bytes(4092, ' ')});
  for (const Shown& c : cases) {
    const FileTypeCode code = MakeTypeCode(c.name);
    EXPECT_TRUE(StartShowsType(code)) << c.name;
    tried.push_back(code);
    Bytes cluster = testing::ReadSample(c.file);
    ASSERT_FALSE(cluster.empty()) << c.file;
    cluster.resize(1024, 0);  // the two sectors the check reads
    EXPECT_TRUE(CandidateTypeFits(code, testing::Identify(cluster, code).type)) << c.file << " as " << c.name;
    EXPECT_FALSE(CandidateTypeFits(code, testing::Identify(text, code).type)) << c.name;
  }
  for (const FileTypeCode code : StartShowsTypeSet) {
    EXPECT_NE(std::find(tried.begin(), tried.end(), code), tried.end()) << TypeCodeText(code) << " is not tried";
  }
  // Names of many formats know nothing from a start that is not their one signature.
  for (const char* name : {"bin", "dat", "txt", "doc", "zip"}) EXPECT_FALSE(StartShowsType(MakeTypeCode(name))) << name;
}

}  // namespace
}  // namespace korvane::filetype
