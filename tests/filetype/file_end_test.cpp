// The end checks: a file read over guessed clusters is its own only where its type's end lies
// exactly at its size.
#include "filetype/file_end.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::filetype {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

// Reads from a buffer; counts the reads so that a walk can be seen to stay bounded.
struct Buffer {
  std::vector<std::uint8_t> data;
  int reads = 0;
  FileBytesReader Reader() {
    return [this](std::uint64_t offset, std::span<std::uint8_t> out) {
      ++reads;
      if (offset > data.size() || out.size() > data.size() - offset) return false;
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
      return true;
    };
  }
};

bool Ends(std::string_view type, const std::vector<std::uint8_t>& data) {
  Buffer buffer{data};
  return EndShowsType(MakeTypeCode(type), data.size(), buffer.Reader());
}


// A QuickTime atom: 32-bit size, type, body.
std::vector<std::uint8_t> Atom(std::string_view type, const std::vector<std::uint8_t>& body) {
  const std::uint32_t size = static_cast<std::uint32_t>(8 + body.size());
  std::vector<std::uint8_t> out;
  out.reserve(size);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
  for (char c : type) out.push_back(static_cast<std::uint8_t>(c));
  for (std::uint8_t b : body) out.push_back(b);
  return out;
}

std::vector<std::uint8_t> Join(const std::vector<std::vector<std::uint8_t>>& parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct EndCase {
  const char* what;
  std::string_view type;
  std::string data;
  bool ends;
};

class FileEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(FileEndTest, TellsWhetherTheFileEndsAsItsType) {
  const EndCase& c = GetParam();
  EXPECT_EQ(Ends(c.type, Bytes(c.data)), c.ends) << c.what;
}

const std::string kIend("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
const std::string kZipEnd("PK\x05\x06\0\0\0\0\x01\0\x01\0\x2E\0\0\0\x10\0\0\0", 20);

INSTANTIATE_TEST_SUITE_P(
    Cases, FileEndTest,
    ::testing::Values(EndCase{"jpeg end marker", "jpg", "\xFF\xD8\xFF\xE0 coded data \xFF\xD9", true},
                      EndCase{"jpeg cut in its coded data", "jpeg", "\xFF\xD8\xFF\xE0 coded data \xFF\x00", false},
                      EndCase{"jpeg with bytes after its end", "jpg", "\xFF\xD8 data \xFF\xD9\x01\x02", false},
                      EndCase{"png IEND", "png", "\x89PNG chunks" + kIend, true},
                      EndCase{"png IEND with another CRC", "png", "\x89PNG" + kIend.substr(0, 11) + "\x83", false},
                      EndCase{"zip end record, no comment", "zip", "PK\x03\x04 data" + kZipEnd + std::string("\0\0", 2), true},
                      EndCase{"docx end record with its comment", "docx", "PK data" + kZipEnd + std::string("\x03\0", 2) + "abc",
                              true},
                      EndCase{"zip end record whose comment runs past the end", "zip",
                              "PK data" + kZipEnd + std::string("\x09\0", 2) + "abc", false},
                      EndCase{"zip without an end record", "zip", std::string(64, 'x'), false},
                      EndCase{"pdf end line", "pdf", "%PDF-1.4 objects %%EOF\r\n", true},
                      EndCase{"pdf cut before its end line", "pdf", "%PDF-1.4 objects endobj\n", false},
                      EndCase{"pdf with a page of text after its end", "pdf", "%PDF-1.4 %%EOF\n\n\nmore", false},
                      EndCase{"text has no known end", "txt", "text\n", false},
                      EndCase{"a jpeg's end under another name says nothing", "bin", "\xFF\xD9", false},
                      EndCase{"an empty file", "jpg", "", false}),
    [](const auto& info) {
      std::string name;
      for (char ch : std::string_view(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(FileEnd, MovieAtomsMustLeadExactlyToTheEndAndTileItsMoov) {
  const auto ftyp = Atom("ftyp", Bytes("qt  \0\0\0\0"));
  const auto mdat = Atom("mdat", std::vector<std::uint8_t>(5000, 0x5A));
  const auto moov = Atom("moov", Join({Atom("mvhd", std::vector<std::uint8_t>(100, 1)), Atom("trak", Atom("tkhd", Bytes("x")))}));
  EXPECT_TRUE(Ends("mov", Join({ftyp, mdat, moov})));
  EXPECT_TRUE(Ends("mp4", Join({ftyp, moov, mdat})));  // moov first: the top level alone tells

  // One byte too many or too few at the end: the sizes do not lead to it.
  auto longer = Join({ftyp, mdat, moov});
  longer.push_back(0);
  EXPECT_FALSE(Ends("mov", longer));
  auto shorter = Join({ftyp, mdat, moov});
  shorter.pop_back();
  EXPECT_FALSE(Ends("mov", shorter));

  // Another file's bytes where the moov should be: no atom there.
  auto foreign = Join({ftyp, mdat, moov});
  std::fill(foreign.begin() + static_cast<std::ptrdiff_t>(ftyp.size() + mdat.size()), foreign.end(), 0xC3);
  EXPECT_FALSE(Ends("mov", foreign));

  // A moov whose atoms do not reach its end (the clusters of its tail are another file's).
  auto brokenMoov = Join({ftyp, mdat, moov});
  brokenMoov[ftyp.size() + mdat.size() + 8 + 100 + 8 + 3] ^= 0x40;  // the trak's size
  EXPECT_FALSE(Ends("mov", brokenMoov));

  // A moov that holds no atoms is taken on the top level's word.
  EXPECT_TRUE(Ends("mov", Join({ftyp, mdat, Atom("moov", Bytes("a moov of text, not of atoms"))})));

  // An atom "to the end of the file" (size 0) says nothing of where the end is.
  auto toEnd = Join({ftyp, mdat});
  toEnd.insert(toEnd.end(), {0, 0, 0, 0, 'm', 'o', 'o', 'v', 1, 2, 3});
  EXPECT_FALSE(Ends("mov", toEnd));

  // A 64-bit size.
  auto large = ftyp;
  const std::vector<std::uint8_t> body(40, 7);
  large.insert(large.end(), {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 16 + 40});
  large.insert(large.end(), body.begin(), body.end());
  EXPECT_TRUE(Ends("mov", large));
}

TEST(FileEnd, AWalkOfTinyAtomsStopsAtItsBound) {
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < kMaxEndAtoms + 10; ++i) {
    const auto atom = Atom("free", {});
    data.insert(data.end(), atom.begin(), atom.end());
  }
  Buffer buffer{data};
  EXPECT_FALSE(EndShowsType(MakeTypeCode("mov"), data.size(), buffer.Reader()));
  EXPECT_LE(buffer.reads, static_cast<int>(kMaxEndAtoms) + 2);
}

TEST(FileEnd, BytesThatCannotBeReadConfirmNothing) {
  const FileBytesReader none = [](std::uint64_t, std::span<std::uint8_t>) { return false; };
  EXPECT_FALSE(EndShowsType(MakeTypeCode("jpg"), 100, none));
  EXPECT_FALSE(EndShowsType(MakeTypeCode("mov"), 100, none));
  EXPECT_TRUE(HasKnownEnd(MakeTypeCode("jpg")));
  EXPECT_TRUE(HasKnownEnd(MakeTypeCode("m4v")));
  EXPECT_FALSE(HasKnownEnd(MakeTypeCode("txt")));
}

TEST(FileEnd, OnlyAnotherKindOfFileStartsInsideText) {
  struct Case {
    const char* what;
    std::string bytes;
    bool begins;
  };
  const Case cases[] = {
      {"a JPEG", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11), true},
      {"a PNG", "\x89PNG\r\n\x1A\n", true},
      {"a movie", std::string("\0\0\0\x14" "ftypqt  \0\0\0\0qt  ", 20), true},
      {"a line of text", "the next line of the note, as text goes on\n", false},
      {"an HTML page: text itself", "<html><head><title>x</title></head>", false},
      {"a byte-order mark", "\xEF\xBB\xBFtext", false},
      {"zeros", std::string(64, '\0'), false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    const auto bytes = Bytes(c.bytes);
    EXPECT_EQ(BeginsANonTextFile(bytes), c.begins) << c.what;
  }
  EXPECT_TRUE(IsPlainTextType(MakeTypeCode("txt")));
  EXPECT_FALSE(IsPlainTextType(MakeTypeCode("doc")));
  // Raw photos hold their previews where their tables say; documents and archives may hold whole
  // files on sector boundaries.
  EXPECT_TRUE(HoldsNoOtherFileStart(MakeTypeCode("txt")));
  EXPECT_TRUE(HoldsNoOtherFileStart(MakeTypeCode("nef")));
  EXPECT_TRUE(HoldsNoOtherFileStart(MakeTypeCode("cr2")));
  EXPECT_FALSE(HoldsNoOtherFileStart(MakeTypeCode("doc")));
  EXPECT_FALSE(HoldsNoOtherFileStart(MakeTypeCode("tar")));
  EXPECT_FALSE(HoldsNoOtherFileStart(MakeTypeCode("avi")));
}

}  // namespace
}  // namespace korvane::filetype
