// The texts of the recovery progress dialog and its list of handled files.
#include <QBrush>
#include <QTextDocument>
#include <gtest/gtest.h>

#include "ui/models/recovery_progress.h"

namespace korvane::ui {
namespace {

// Builds a handled file. The error defaults to none, and the stored flag marks data copied as
// stored on disk.
RecoveredFile File(const char* path, RecoveredStatus status, FileDataError error = FileDataError::kNone,
                   bool stored = false) {
  RecoveredFile file;
  file.path = path;
  file.status = status;
  file.error = error;
  file.storedTransformed = stored;
  return file;
}

// Adds keptAs, the path where the file's readable bytes were saved, to a copy of the file.
RecoveredFile Kept(RecoveredFile file, const char* keptAs) {
  file.keptAs = keptAs;
  return file;
}

// Sizes are scaled by 1024 with two decimals: 1536 bytes is "1.50 KB", and 0 is "0 BYTE". The end
// text adds "All Done!" and the counts in the order recovered, failed, skipped.
TEST(RecoveryProgress, StatusAndEndTexts) {
  EXPECT_EQ(RecoveryStatusText(3, 1536), QStringLiteral("3 files have recovered success!\n1.50 KB"));
  EXPECT_EQ(RecoveryStatusText(0, 0), QStringLiteral("0 files have recovered success!\n0 BYTE"));
  EXPECT_EQ(RecoveryEndText(3, 1536, {3, 1, 2}),
            QStringLiteral("3 files have recovered success!\n1.50 KB\nAll Done!\n3 recovered, 1 failed, 2 skipped"));
}

// A row is the path, two spaces and the status word. When there is an error, ": " and its text
// follow. The stored flag adds a note after "recovered", and keptAs adds the saved path in
// parentheses. The path is kept as written, markup characters included.
TEST(RecoveryProgress, EachRowSaysWhatBecameOfItsFile) {
  const std::pair<RecoveredFile, const char*> cases[] = {
      {File("docs/a.txt", RecoveredStatus::kRecovered), "docs/a.txt  recovered"},
      {File("c.doc", RecoveredStatus::kRecovered, FileDataError::kNone, true),
       "c.doc  recovered, copied as stored (compressed or encrypted)"},
      {File("b.jpg", RecoveredStatus::kFailed, FileDataError::kBrokenChain), "b.jpg  failed: its data ends before its size"},
      {File("d.bin", RecoveredStatus::kFailed, FileDataError::kReadFailed), "d.bin  failed: the disk could not be read"},
      {File("e.bin", RecoveredStatus::kFailed, FileDataError::kStopped), "e.bin  failed: the recovery was stopped"},
      {File("<b>f</b>", RecoveredStatus::kSkipped), "<b>f</b>  skipped"},
      {File("g.jpg", RecoveredStatus::kSkipped, FileDataError::kNoSpace), "g.jpg  skipped: the target disk is full"},
      {File("h.jpg", RecoveredStatus::kSkipped, FileDataError::kStopped), "h.jpg  skipped: the recovery was stopped"},
      {File("a:b", RecoveredStatus::kFailed, FileDataError::kNameRefused),
       "a:b  failed: the target's file system does not allow its name"},
      {File("xy/i.txt", RecoveredStatus::kFailed, FileDataError::kNoFolder),
       "xy/i.txt  failed: its folder could not be created in the target folder"},
      {File("j.txt", RecoveredStatus::kFailed, FileDataError::kNameTaken),
       "j.txt  failed: another file or folder has its name in the target folder"},
      {File("DIR 9/k.txt", RecoveredStatus::kFailed, FileDataError::kOtherLayout),
       "DIR 9/k.txt  failed: it was written before the volume was formatted again with another layout; Unformat finds it"},
      {File("ro/l.txt", RecoveredStatus::kFailed, FileDataError::kNotWritable),
       "ro/l.txt  failed: the target folder may not be written to"},
      {Kept(File("ROOT/m.jpg", RecoveredStatus::kFailed, FileDataError::kReadFailed), "ROOT-folder/m.jpg"),
       "ROOT/m.jpg  failed: the disk could not be read (its readable bytes are in ROOT-folder/m.jpg)"},
      {File("DCIM/IMG_0003.JPG", RecoveredStatus::kFailed, FileDataError::kOverwritten),
       "DCIM/IMG_0003.JPG  failed: another file has been written over part of it since it was deleted; the rest was recovered"},
  };
  for (const auto& [file, text] : cases) EXPECT_EQ(RecoveredRowText(file), QString::fromUtf8(text)) << text;
  // Every listed error, including the ones whose wording is not pinned above, has some text.
  for (const FileDataError error : {FileDataError::kRefused, FileDataError::kReadFailed, FileDataError::kWriteFailed,
                                    FileDataError::kNoSpace, FileDataError::kBrokenChain, FileDataError::kStopped,
                                    FileDataError::kPastDeviceEnd, FileDataError::kNameTaken,
                                    FileDataError::kNameRefused, FileDataError::kNoFolder, FileDataError::kOtherLayout,
                                    FileDataError::kNotWritable, FileDataError::kOverwritten}) {
    EXPECT_FALSE(FileDataErrorText(error).isEmpty());
  }
}

// Append adds a batch of rows. The empty batch adds none, so the four files make four rows, and
// Counts tallies them by status.
TEST(RecoveryProgress, TheModelCountsItsRows) {
  RecoveryRowsModel model;
  model.Append({File("a", RecoveredStatus::kRecovered), File("b", RecoveredStatus::kFailed, FileDataError::kNoSpace)});
  model.Append({});
  model.Append({File("c", RecoveredStatus::kSkipped), File("d", RecoveredStatus::kRecovered)});
  EXPECT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.Counts().recovered, 2u);
  EXPECT_EQ(model.Counts().failed, 1u);
  EXPECT_EQ(model.Counts().skipped, 1u);
  EXPECT_EQ(model.data(model.index(1, 0)).toString(), QStringLiteral("b  failed: the target disk is full"));
  // Failed rows stand out; the others keep the list's colour.
  EXPECT_TRUE(model.data(model.index(1, 0), Qt::ForegroundRole).canConvert<QBrush>());
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::ForegroundRole).isValid());
  EXPECT_FALSE(model.data(model.index(9, 0)).isValid());
  // A name from a disk that looks like markup is shown as written, in the row and in its tooltip.
  model.Append({File("<b>x</b>.txt", RecoveredStatus::kRecovered)});
  // The tooltip is HTML. Read back as plain text it still starts with the literal name, so the
  // name's markup characters are escaped rather than rendered.
  QTextDocument tip;
  tip.setHtml(model.data(model.index(4, 0), Qt::ToolTipRole).toString());
  EXPECT_TRUE(tip.toPlainText().startsWith(QStringLiteral("<b>x</b>.txt")));
}

}  // namespace
}  // namespace korvane::ui
