// The find dialog: its texts, the options it returns with the pattern normalised, and its ways out.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/ui/dialogs/dialog_keys.h"
#include "tests/ui/dialogs/dialog_ways_out.h"
#include "ui/dialogs/find_file_dlg.h"

namespace korvane::ui {
namespace {

TEST(FindFileDlg, ReturnsTheNormalisedPatternAndTheOptions) {
  struct Case {
    const char* typed;
    bool caseSensitive;
    bool fullName;
    bool viaEnter;
    const char* pattern;
  };
  // The expected patterns show the normalisation: "*.*" becomes "." and "*.JPG" becomes ".JPG",
  // while a plain name and markup such as "<b>x</b>" come back exactly as typed.
  const Case cases[] = {
      {"*.*", false, false, false, "."},
      {"*.JPG", true, false, true, ".JPG"},
      {"readme.txt", false, true, true, "readme.txt"},
      {"<b>x</b>", false, false, false, "<b>x</b>"},
  };
  for (const Case& c : cases) {
    CFindFileDlg dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Find File"));
    QLineEdit* pattern = dialog.findChild<QLineEdit*>(QStringLiteral("pattern"));
    // keyClicks types the pattern one character at a time, so the text passes through the edit's
    // key handling as a user's would.
    QTest::keyClicks(pattern, QString::fromUtf8(c.typed));
    dialog.findChild<QCheckBox*>(QStringLiteral("caseSensitive"))->setChecked(c.caseSensitive);
    dialog.findChild<QCheckBox*>(QStringLiteral("fullName"))->setChecked(c.fullName);
    // Folders are ticked in every case, so the result must always report includeFolders as true.
    dialog.findChild<QCheckBox*>(QStringLiteral("includeFolders"))->setChecked(true);
    // Two cases end with Return in the pattern field and two with a click on OK; both must accept.
    if (c.viaEnter) {
      QTest::keyClick(pattern, Qt::Key_Return);
    } else {
      QTest::mouseClick(dialog.findChild<QAbstractButton*>(QStringLiteral("ok")), Qt::LeftButton);
    }
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.typed;
    EXPECT_EQ(dialog.Options().pattern, QString::fromUtf8(c.pattern));
    EXPECT_EQ(dialog.Options().caseSensitive, c.caseSensitive);
    EXPECT_EQ(dialog.Options().fullNameMatch, c.fullName);
    EXPECT_TRUE(dialog.Options().includeFolders);
  }
}

TEST(FindFileDlg, CheckBoxTextsAndTheWaysOut) {
  CFindFileDlg dialog;
  EXPECT_EQ(dialog.findChild<QCheckBox*>(QStringLiteral("caseSensitive"))->text(), QStringLiteral("Case sensitive"));
  EXPECT_EQ(dialog.findChild<QCheckBox*>(QStringLiteral("fullName"))->text(), QStringLiteral("Full file name match"));
  EXPECT_EQ(dialog.findChild<QCheckBox*>(QStringLiteral("includeFolders"))->text(), QStringLiteral("Including file folders"));
  // Without a name, findChild returns the first label it finds, so this check assumes the dialog
  // has only this one label.
  EXPECT_EQ(dialog.findChild<QLabel*>()->text(), QStringLiteral("File Name"));
  test::ExpectEveryWayOutRejects<CFindFileDlg>();
}

TEST(FindFileDlg, EnterIsOkWhereverTheFocusIs) {
  // The pattern, the three check boxes, OK and CANCEL.
  test::ExpectEnterAtEveryTabStop<CFindFileDlg>(
      6,
      [] {
        auto dialog = std::make_unique<CFindFileDlg>();
        // Every fresh dialog starts with "*.txt", which each check expects back as ".txt".
        dialog->findChild<QLineEdit*>(QStringLiteral("pattern"))->setText(QStringLiteral("*.txt"));
        return dialog;
      },
      [](CFindFileDlg& dialog, const std::string& where) {
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << where;
        EXPECT_EQ(dialog.Options().pattern, QStringLiteral(".txt")) << where;
        EXPECT_FALSE(dialog.Options().caseSensitive) << where;  // Enter ticks no box
      });
}

}  // namespace
}  // namespace korvane::ui
