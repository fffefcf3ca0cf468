/*
 * Checks the engine's small helpers against fixed inputs: byte-count text, boot-sector fields,
 * drive letters in paths, file-time conversion and found-item records, each with its null or
 * out-of-range arguments. The tests share no state except the numeric locale, which one test
 * changes and then restores.
 */
#include <gtest/gtest.h>

#include <array>
#include <clocale>

#include "engine/core/app.h"

namespace korvane {
namespace {

// The thresholds are strict: 1024 bytes stays in bytes, and 1048576 shows as 1024.00 KB because
// only sizes above a unit move up to the next one.
TEST(FormatSize, ThresholdsAreStrictAndRightAligned) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 BYTE"},
      {1024, "1024 BYTE"},
      {1025, "      1.00 KB"},
      {1ULL << 20, "   1024.00 KB"},
      {(1ULL << 20) + 1, "      1.00 MB"},
      {1ULL << 30, "   1024.00 MB"},
      {3ULL << 30, "      3.00 GB"},
      {UINT64_MAX, "17179869184.00 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
  // The overload given a null output buffer returns -1.
  EXPECT_EQ(FormatSize(1025, nullptr), -1);
}

TEST(FormatSize, IgnoresTheLocalesDecimalSeparator) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  // No locale was changed when this skips, so nothing needs restoring.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale here";
  EXPECT_EQ(FormatSize(1536), "      1.50 KB");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(NtfsFileRecordSize, NegativeIsPowerOfTwoPositiveIsClusters) {
  std::array<std::uint8_t, 512> boot{};
  EXPECT_EQ(NtfsFileRecordSize(nullptr), 0u);
  // As a signed byte, 0xF6 is -10, so the size is 2^10 = 1024.
  boot[0x40] = 0xF6;  // -10
  EXPECT_EQ(NtfsFileRecordSize(boot.data()), 1024u);
  boot[0x40] = 2;
  boot[0x0D] = 8;
  boot[0x0B] = 0x00;
  boot[0x0C] = 0x02;
  // 2 clusters × 8 sectors × 512 bytes (0x0200, little-endian) = 8192.
  EXPECT_EQ(NtfsFileRecordSize(boot.data()), 8192u);
  // Hostile values give 0 rather than an undefined shift or a bogus size.
  boot[0x40] = 0x80;  // -128
  EXPECT_EQ(NtfsFileRecordSize(boot.data()), 0u);
  boot[0x40] = 1;
  boot[0x0D] = 0x90;  // neither a count nor a power-of-two code
  EXPECT_EQ(NtfsFileRecordSize(boot.data()), 0u);
  // As a signed byte, 0xF4 is -12, so a cluster is 2^12 sectors.
  boot[0x0D] = 0xF4;  // 4096 sectors per cluster
  EXPECT_EQ(NtfsFileRecordSize(boot.data()), 4096u * 512u);
}

TEST(DriveIndexFromPath, FindsTheFirstLetterColon) {
  char out[4] = {'x', 'x', 'x', 'x'};
  // The return value is the letter's index with 'a' as 0 in either case, and out gets the root
  // "X:\" with a NUL; on failure it returns 255 and leaves out as it was.
  EXPECT_EQ(DriveIndexFromPath("d:\\photos", out), 3);
  EXPECT_STREQ(out, "d:\\");
  EXPECT_EQ(DriveIndexFromPath("\\\\.\\E:", out), 4);
  EXPECT_STREQ(out, "E:\\");
  char untouched[4] = {'q', 'q', 'q', '\0'};
  EXPECT_EQ(DriveIndexFromPath("d", untouched), 255);
  EXPECT_STREQ(untouched, "qqq");
  EXPECT_EQ(DriveIndexFromPath("/home/user", untouched), 255);
  EXPECT_EQ(DriveIndexFromPath(nullptr, out), 255);
  EXPECT_EQ(DriveIndexFromPath("c:", nullptr), 255);
}

TEST(FileTimeToDate, ConvertsUtcCalendarFields) {
  FoundItem item;
  // 2024-02-29 13:45:30 UTC.
  const std::uint64_t unixSeconds = 1709214330ULL;
  // File time counts 100 ns ticks from 1601, which is 11644473600 s before 1970; the extra 1234567
  // ticks are under a second and drop out.
  const std::uint64_t fileTime = (unixSeconds + 11644473600ULL) * 10000000ULL + 1234567;
  EXPECT_EQ(FileTimeToDate(fileTime, &item), 0);
  EXPECT_EQ(item.year, 124);
  EXPECT_EQ(item.month, 2);
  EXPECT_EQ(item.day, 29);
  EXPECT_EQ(item.hour, 13);
  EXPECT_EQ(item.minute, 45);
  EXPECT_EQ(item.second, 30);

  FileTimeToDate(0, &item);  // the epoch itself
  EXPECT_EQ(item.year, 1601 - 1900);
  EXPECT_EQ(item.month, 1);
  EXPECT_EQ(item.day, 1);

  // An invalid time leaves the fields zero, so year reads as -1900.
  FileTimeToDate(0x8000000000000000ULL, &item);  // not a valid time
  EXPECT_EQ(item.year, -1900);
  EXPECT_EQ(item.month, 0);
  EXPECT_EQ(item.day, 0);
}

TEST(FoundItem, ResetAndCopy) {
  FoundItem a;
  a.name = "photo.jpg";
  a.size = 42;
  a.item = 7;
  FoundItem b;
  EXPECT_EQ(CopyFoundItem(&b, &a), 0);
  EXPECT_EQ(b.name, "photo.jpg");
  EXPECT_EQ(b.size, 42u);
  EXPECT_EQ(CopyFoundItem(nullptr, &a), -1);
  EXPECT_EQ(CopyFoundItem(&b, nullptr), -1);
  ResetFoundItem(&b);
  EXPECT_TRUE(b.name.empty());
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(b.item, kNoItem);
  ResetFoundItem(nullptr);
}

}  // namespace
}  // namespace korvane
