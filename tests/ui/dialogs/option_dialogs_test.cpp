// The Unformat and Advance Scan option dialogs: their lists and sliders, what OK writes, and the keys:
// Enter is OK wherever the focus is, Space presses the focused button.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/common/fixture.h"
#include "tests/ui/dialogs/dialog_keys.h"
#include "tests/ui/wizard/wizard_test_support.h"
#include "ui/dialogs/dlg_format_attr.h"
#include "ui/dialogs/dlg_rawpage.h"
#include "ui/models/format_options.h"
#include "ui/widgets/theme.h"

namespace korvane::ui {
namespace {

// The first dialog runs in its own scope so it is destroyed before the second is built; it checks
// the defaults and what OK writes with them untouched.
TEST(FormatDialog, DefaultsWriteZerosAndChoicesWriteTheirValues) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  {
    DlgFormatAttr dialog(app);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Format recovery properties"));
    EXPECT_EQ(dialog.ClusterSizeList()->currentText(), QStringLiteral("NOT SURE"));
    EXPECT_EQ(dialog.MetadataCopyList()->currentText(), QStringLiteral("NOT SURE"));
    EXPECT_EQ(dialog.FileSystemList()->currentText(), QStringLiteral("Same As Now"));
    EXPECT_EQ(dialog.ClusterSizeList()->itemText(0), QStringLiteral("1 KB"));  // sorted
    EXPECT_EQ(dialog.ClusterSizeList()->palette().color(QPalette::Text), QColor(theme::kHoverText));
    FormatOptions options;
    options.sectorsPerCluster = 99;  // the wizard hands a zeroed block; a "NOT SURE" leaves it
    options.fsKind = 0x42;
    options.metadataCopy = 9;
    dialog.SetOptions(&options);
    dialog.show();
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // "NOT SURE" for the cluster size leaves the 99 in place, while the other two lists write 0
    // over 0x42 and 9.
    EXPECT_EQ(options.sectorsPerCluster, 99);
    EXPECT_EQ(options.fsKind, 0);
    EXPECT_EQ(options.metadataCopy, 0);
  }
  // This second dialog checks that picked entries are turned into values on the block.
  DlgFormatAttr dialog(app);
  FormatOptions options;
  dialog.SetOptions(&options);
  dialog.ClusterSizeList()->setCurrentText(QStringLiteral("1 KB"));
  dialog.MetadataCopyList()->setCurrentText(QStringLiteral("FAT2 for EXFAT/FAT32"));
  dialog.FileSystemList()->setCurrentText(QStringLiteral("EXFAT"));
  dialog.show();
  // Enter on the dialog itself, with no button clicked, must accept just as the OK click above
  // did.
  QTest::keyClick(&dialog, Qt::Key_Return);  // Enter is OK
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The cluster size is written in sectors: "1 KB" gives 2 here and "4 KB" gives 8 in the Enter
  // test, which is 512 bytes per sector.
  EXPECT_EQ(options.sectorsPerCluster, 2);
  // "FAT2 for EXFAT/FAT32" is written as 2.
  EXPECT_EQ(options.metadataCopy, 2);
  EXPECT_EQ(options.fsKind, fs_kind::kExfat);
}

// SetOptions is never called here, so OK has no block to write into.
TEST(FormatDialog, WithoutABlockOkStaysOpenAndCancelOrEscRefuse) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  DlgFormatAttr dialog(app);
  dialog.show();
  // With no options block the OK click is refused and the dialog stays open.
  QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
  EXPECT_TRUE(dialog.isVisible());
  QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  // A fresh dialog is used for Escape because the first one is already closed and rejected.
  DlgFormatAttr again(app);
  again.show();
  QTest::keyClick(&again, Qt::Key_Escape);
  EXPECT_EQ(again.result(), QDialog::Rejected);
  // The grey of the option dialogs.
  EXPECT_EQ(again.grab().toImage().pixelColor(2, 2), QColor(theme::kDialogBackground));
}

// Makes the one volume of the engine's image the current one; its sector count, 0 without it.
std::uint64_t UseTheOnlyVolume(CKorvaneApp& app) {
  // EnumerateDrives fills the rows, and a single row is required: no rows or several give 0, which
  // the callers' ASSERT_GT turns into a failure.
  std::vector<DriveRow> rows;
  app.EnumerateDrives(rows);
  if (rows.size() != 1) return 0;
  // Slots count from 1, so slot n is kept in m_partitions[n - 1].
  app.m_nCurrentVolume = rows[0].slot;
  return app.m_partitions[rows[0].slot - 1]->sectorCount;
}

// The sliders work in steps of sectors, and the two edits show the sector that each slider points
// at.
TEST(RawDialog, TheSlidersChooseSectorsOfTheCurrentVolume) {
  KORVANE_REQUIRE_FIXTURE(image, "ntfs_undelete");
  test::Engine engine({image});
  const std::uint64_t sectors = UseTheOnlyVolume(*engine.app);
  // More than 1000 sectors make the step larger than one sector, so the slider positions and the
  // sector numbers differ.
  ASSERT_GT(sectors, 1000u);

  DlgRawpage dialog(*engine.app);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("RAW Recovery Properties"));
  EXPECT_EQ(dialog.SizeLabel()->text(), QStringLiteral("24.00 MB"));  // 49151 sectors of 512 bytes
  EXPECT_EQ(dialog.StartEdit()->text(), QStringLiteral("0"));
  EXPECT_EQ(dialog.EndEdit()->text(), QString::number(sectors - 1));
  EXPECT_TRUE(dialog.StartEdit()->isReadOnly());
  // Each slider position covers this many sectors, rounded up so that position 100 reaches the
  // last sector; with 49152 sectors the step is 49151 / 100 + 1 = 492, and position 40 is sector
  // 19680.
  const std::uint64_t step = (sectors - 1) / 100 + 1;
  dialog.EndSlider()->setValue(40);
  EXPECT_EQ(dialog.EndEdit()->text(), QString::number(40 * step));
  // Dragged past the end slider, the start slider stops there.
  dialog.StartSlider()->setValue(60);
  // The start slider is clamped to the end slider's position of 40, and its edit follows the
  // clamped value.
  EXPECT_EQ(dialog.StartSlider()->value(), 40);
  EXPECT_EQ(dialog.StartEdit()->text(), QString::number(40 * step));
  dialog.StartSlider()->setValue(10);
  RawRange range;
  // The range is handed over only after the sliders have moved; OK writes the two positions times
  // the step.
  dialog.SetRange(&range);
  dialog.show();
  QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(range.startSector, 10 * step);
  EXPECT_EQ(range.endSector, 40 * step);
}

// With no current volume the sliders are disabled, and OK still writes a range.
TEST(RawDialog, WithoutAVolumeTheRangeIsZeroToZero) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  app.m_nCurrentVolume = 200;  // out of range: no volume, and no read past the slot table
  DlgRawpage dialog(app);
  EXPECT_TRUE(dialog.SizeLabel()->text().isEmpty());
  EXPECT_FALSE(dialog.StartSlider()->isEnabled());
  EXPECT_FALSE(dialog.EndSlider()->isEnabled());
  // The range starts at 7 and 7, so the zeros read afterwards can only come from OK.
  RawRange range{7, 7};
  dialog.SetRange(&range);
  dialog.show();
  QTest::keyClick(&dialog, Qt::Key_Return);
  EXPECT_EQ(range.startSector, 0u);
  EXPECT_EQ(range.endSector, 0u);
  // Escape is tried on a dialog of its own, because the first one has already been accepted.
  DlgRawpage cancelled(app);
  cancelled.show();
  QTest::keyClick(&cancelled, Qt::Key_Escape);
  EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

// The helper is told there are five tab stops; each time it calls the factory it gets a new
// dialog, and the check then runs on that dialog.
TEST(FormatDialog, EnterIsOkWhereverTheFocusIs) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  FormatOptions options;
  // The three lists, OK and CANCEL.
  test::ExpectEnterAtEveryTabStop<DlgFormatAttr>(
      5,
      [&] {
        // The block is reset before each dialog is built, so each check sees only what that
        // dialog's OK wrote.
        options = FormatOptions{};
        auto dialog = std::make_unique<DlgFormatAttr>(app);
        dialog->SetOptions(&options);
        dialog->ClusterSizeList()->setCurrentText(QStringLiteral("4 KB"));
        return dialog;
      },
      [&](DlgFormatAttr& dialog, const std::string& where) {
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << where;
        EXPECT_FALSE(dialog.isVisible()) << where;
        // "4 KB" is written as 8 sectors whichever tab stop had the focus.
        EXPECT_EQ(options.sectorsPerCluster, 8) << where;
      });
}

TEST(FormatDialog, SpacePressesTheFocusedButton) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  FormatOptions options;
  // Each dialog gets a block, because without one OK would not accept (see the test above).
  DlgFormatAttr cancelled(app);
  cancelled.SetOptions(&options);
  // PressAtFocus reports whether the button could get the focus, and the test stops if it could
  // not.
  ASSERT_TRUE(test::PressAtFocus(cancelled.CancelButton(), Qt::Key_Space));
  EXPECT_EQ(cancelled.result(), QDialog::Rejected);
  EXPECT_FALSE(cancelled.isVisible());
  DlgFormatAttr taken(app);
  taken.SetOptions(&options);
  ASSERT_TRUE(test::PressAtFocus(taken.OkButton(), Qt::Key_Space));
  EXPECT_EQ(taken.result(), QDialog::Accepted);
}

// Both parts run on the fixture volume, so the sliders have a real range to work with.
TEST(RawDialog, EnterIsOkWhereverTheFocusIsAndSpacePressesTheFocusedButton) {
  KORVANE_REQUIRE_FIXTURE(image, "ntfs_undelete");
  test::Engine engine({image});
  const std::uint64_t sectors = UseTheOnlyVolume(*engine.app);
  // At least one sector is needed so that sectors - 1 cannot wrap around.
  ASSERT_GT(sectors, 0u);
  const std::uint64_t last = sectors - 1;
  RawRange range;
  // The two sector fields and their sliders, OK and CANCEL.
  test::ExpectEnterAtEveryTabStop<DlgRawpage>(
      6,
      [&] {
        // Each dialog starts from 7 and 7, so the values checked below come from its own OK.
        range = RawRange{7, 7};
        auto dialog = std::make_unique<DlgRawpage>(*engine.app);
        dialog->SetRange(&range);
        return dialog;
      },
      [&](DlgRawpage& dialog, const std::string& where) {
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << where;
        // The sliders are not touched, so OK writes the whole volume, from sector 0 to the last
        // one.
        EXPECT_EQ(range.startSector, 0u) << where;
        EXPECT_EQ(range.endSector, last) << where;
      });
  DlgRawpage dialog(*engine.app);
  dialog.SetRange(&range);
  // Space on the focused CANCEL rejects and closes the dialog; the range is not checked here.
  ASSERT_TRUE(test::PressAtFocus(dialog.CancelButton(), Qt::Key_Space));
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
}  // namespace korvane::ui
