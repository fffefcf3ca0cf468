/*
 * Builds FoundItem values with Named and checks how DateText, IconName, DisplayName and SizeText
 * turn them into shown text. Dates are unpadded, icons follow the item's kind and then its
 * extension, unsafe characters are replaced, and sizes are scaled in steps of 1024.
 */
#include <gtest/gtest.h>

#include "ui/models/list_texts.h"

namespace korvane::ui {
namespace {

// Only kind, status and name are set; the date fields keep FoundItem's defaults, so DateText finds
// no date.
FoundItem Named(const std::string& name, std::uint8_t kind = item_kind::kFile, std::uint8_t status = 0) {
  FoundItem item;
  item.kind = kind;
  item.status = status;
  item.name = name;
  return item;
}

TEST(ListTexts, DateWithoutPadding) {
  FoundItem item = Named("a.txt");
  item.year = 110;
  item.month = 3;
  item.day = 4;
  item.hour = 5;
  item.minute = 6;
  item.second = 7;
  // The year counts from 1900, so 110 gives 2010.
  EXPECT_EQ(DateText(item), QStringLiteral("2010-3-4 5:6:7"));
  item.year = 124;
  item.month = 12;
  item.day = 31;
  item.hour = 23;
  item.minute = 59;
  item.second = 58;
  EXPECT_EQ(DateText(item), QStringLiteral("2024-12-31 23:59:58"));
  // Carved files have no date: nothing is shown rather than a made-up one.
  EXPECT_EQ(DateText(Named("123.jpg")), QString());
}

TEST(ListTexts, IconsByKindAndExtension) {
  struct Case {
    FoundItem item;
    const char* icon;
  };
  // Extensions match whatever their case and use the last dot, so "a.tar.gz" is an archive. A
  // deleted folder gets its own icon, and an unknown or missing extension falls back to "file".
  const Case cases[] = {
      {Named("C:", item_kind::kTop), "drive"},
      {Named("ROOT", item_kind::kNtfsRoot), "drive"},
      {Named("NTFS", item_kind::kPartitionRoot), "disk"},
      {Named("RAW", item_kind::kRawRoot), "disk"},
      {Named("docs", item_kind::kFolder), "folder"},
      {Named("old", item_kind::kFolder, item_status::kDeletedFolder), "folder_lost"},
      {Named("REPORT.DOCX"), "file_document"},
      {Named("photo.JPG"), "file_picture"},
      {Named("song.mp3"), "file_audio"},
      {Named("clip.avi"), "file_video"},
      {Named("a.tar.gz"), "file_archive"},
      {Named("notes.txt"), "file_text"},
      {Named("setup.exe"), "file_executable"},
      {Named("data.bin"), "file"},
      {Named("README"), "file"},
      {Named("x"), "file"},
      {Named(""), "file"},
      {Named("x.abcdefg"), "file"},
  };
  // Streaming the name makes a failure show which case broke.
  for (const Case& c : cases) EXPECT_EQ(IconName(c.item), QLatin1String(c.icon)) << c.item.name;
}

TEST(ListTexts, HostileNamesStayOnOneLineAndInTheirOrder) {
  EXPECT_EQ(DisplayName("a\nb\tc"), QStringLiteral("a\uFFFDb\uFFFDc"));
  // The right-to-left override becomes U+FFFD, just as the newline and tab do above.
  EXPECT_EQ(DisplayName("invoice\xE2\x80\xAEtxt.exe"), QStringLiteral("invoice\uFFFDtxt.exe"));
  EXPECT_EQ(DisplayName("\xC3\x9Cn\xC3\xAF"), QStringLiteral("\u00DCn\u00EF"));
  EXPECT_EQ(SizeText(512), QStringLiteral("512 BYTE"));
  // Without the engine's padding, so a column of sizes starts flush.
  EXPECT_EQ(SizeText(1536), QStringLiteral("1.50 KB"));
  // 5000000000 / 1024^3 is about 4.657, shown with two decimals.
  EXPECT_EQ(SizeText(5000000000ull), QStringLiteral("4.66 GB"));
}

}  // namespace
}  // namespace korvane::ui
