// Byte sources: pread over a real file, and the in-memory source's short reads and bad areas.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/byte_source.h"

namespace korvane::platform {
namespace {

// mkstemp fills in the XXXXXX of path in place, so afterwards path names the real file. The file
// is then refilled with 1000 bytes, where byte i holds i % 256, so any read can be checked against
// its offset.
TEST(ByteSource, FileSourceReadsWhatIsThereAndNoMore) {
  std::string path = (std::filesystem::temp_directory_path() / "korvane-bytes-XXXXXX").string();
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 1000; ++i) out.put(static_cast<char>(i % 256));
  }
  std::string error;
  auto source = FileByteSource::Open(path, &error);
  ASSERT_NE(source, nullptr) << error;
  EXPECT_EQ(source->Size(), 1000u);
  EXPECT_FALSE(source->IsBlockDevice());
  EXPECT_EQ(source->DeviceSectorSize(), 0u);

  std::vector<std::uint8_t> out(100);
  // 900 + 100 = 1000 ends exactly at the file's end, so the full read succeeds; at 901 it would
  // need byte 1000 and fails.
  ASSERT_TRUE(ReadFully(*source, 900, out));
  EXPECT_EQ(out[0], 900 % 256);
  EXPECT_EQ(out[99], 999 % 256);
  EXPECT_FALSE(ReadFully(*source, 901, out));
  // got starts at 7 so that the check proves ReadSome sets it to 0 at the end of the file, not
  // just leaves it alone.
  std::size_t got = 7;
  ASSERT_TRUE(source->ReadSome(1000, out, got));
  EXPECT_EQ(got, 0u);
  // An offset far past the end, even the largest one, is still success with nothing read, not a
  // failure.
  ASSERT_TRUE(source->ReadSome(UINT64_MAX, out, got));
  EXPECT_EQ(got, 0u);
  // Only 1000 - 950 = 50 bytes remain, so a 100-byte request is cut short to 50.
  ASSERT_TRUE(source->ReadSome(950, out, got));
  EXPECT_EQ(got, 50u);
  std::filesystem::remove(path);

  // Once removed, opening fails and the error names the path; a directory and a character device
  // are refused as well.
  EXPECT_EQ(FileByteSource::Open(path, &error), nullptr);
  EXPECT_NE(error.find(path), std::string::npos);
  EXPECT_EQ(FileByteSource::Open(std::filesystem::temp_directory_path().string(), &error), nullptr);
  EXPECT_EQ(FileByteSource::Open("/dev/null", &error), nullptr);  // a character device
}

TEST(ByteSource, MemorySourceStopsBeforeABadArea) {
  std::vector<std::uint8_t> bytes(4096);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  // The bad areas run from the first number up to, but not including, the second: 1535 fails and
  // 1536 reads. {3000, 3000} is empty.
  MemoryByteSource source(bytes, 0, {{1024, 1536}, {3000, 3000}});
  std::vector<std::uint8_t> out(1024);
  std::size_t got = 0;
  // The 1024-byte request from 512 would reach the bad area at 1024, so the read stops after 1024
  // - 512 = 512 bytes and still succeeds.
  ASSERT_TRUE(source.ReadSome(512, out, got));
  EXPECT_EQ(got, 512u);  // what lay before the bad sector
  // A read that starts inside a bad area fails outright rather than returning zero bytes.
  EXPECT_FALSE(source.ReadSome(1024, out, got));
  EXPECT_FALSE(source.ReadSome(1535, out, got));
  ASSERT_TRUE(source.ReadSome(1536, out, got));
  EXPECT_EQ(got, 1024u);  // an empty range fails nothing
  // The assignment resizes out to 2048 bytes. ReadFully from 0 must cross the bad area at 1024, so
  // it fails even though the first 1024 bytes can be read.
  EXPECT_FALSE(ReadFully(source, 0, out = std::vector<std::uint8_t>(2048)));
  // These 2048 bytes run from 1536 to 3583 and pass offset 3000, so the empty range {3000, 3000}
  // blocks nothing.
  EXPECT_TRUE(ReadFully(source, 1536, out));
  EXPECT_EQ(out[0], bytes[1536]);
}

}  // namespace
}  // namespace korvane::platform
