// The target-folder dialog: its texts, Browse and the free space it shows, and OK's tests.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/ui/dialogs/dialog_keys.h"
#include "tests/ui/dialogs/dialog_ways_out.h"
#include "tests/ui/dialogs/modal_script.h"
#include "ui/dialogs/dlg_save_dir.h"

namespace korvane::ui {
namespace {

// Both helpers find a child by its object name, so these tests depend on the names the dialog
// gives its widgets, not on the order of its children.
QLineEdit* Edit(DlgSaveDir& dialog, const char* name) { return dialog.findChild<QLineEdit*>(QString::fromLatin1(name)); }
QAbstractButton* Button(DlgSaveDir& dialog, const char* name) {
  return dialog.findChild<QAbstractButton*>(QString::fromLatin1(name));
}

TEST(DlgSaveDir, ShowsTheTextsItIsGiven) {
  DlgSaveDir dialog;
  // Only the third text, the files size, is given here; the first two are empty.
  dialog.SetTexts(QString(), QString(), QStringLiteral("1.50 KB"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Set Dir for Recovery"));
  QStringList labels;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
  // Sorting makes the comparison independent of the order in which findChildren returns the
  // labels.
  labels.sort();
  EXPECT_EQ(labels, (QStringList{QStringLiteral("DIR to Save File"), QStringLiteral("Files Size"), QStringLiteral("Left Space")}));
  EXPECT_EQ(dialog.findChild<QCheckBox*>(QStringLiteral("hidden"))->text(), QStringLiteral("Recover Hide File?"));
  EXPECT_EQ(dialog.findChild<QCheckBox*>(QStringLiteral("system"))->text(), QStringLiteral("Recover System File?"));
  EXPECT_EQ(dialog.FilesSizeText(), QStringLiteral("1.50 KB"));
  EXPECT_TRUE(dialog.FreeSpaceText().isEmpty());
  EXPECT_TRUE(Edit(dialog, "freeSpace")->isReadOnly());
  EXPECT_TRUE(Edit(dialog, "filesSize")->isReadOnly());
}

TEST(DlgSaveDir, BrowseSetsTheFolderAndItsFreeSpaceAndACancelledBrowserChangesNothing) {
  DlgSaveDir dialog;
  QString answer = QStringLiteral("/media/usb/out");
  QString startedAt;
  // The chooser records the folder it was started at and returns whatever `answer` holds at that
  // moment, so clearing `answer` later plays a user who cancels the browser.
  dialog.SetFolderChooser([&](QWidget*, const QString& start) {
    startedAt = start;
    return answer;
  });
  // The probe knows only folders under /media and gives them 3 << 30 bytes, which the dialog shows
  // as "3.00 GB"; for any other folder it returns false, meaning the free space is unknown.
  dialog.SetFreeSpaceProbe([](const QString& folder, std::uint64_t* bytes) {
    if (!folder.startsWith(QStringLiteral("/media"))) return false;
    *bytes = 3ull << 30;
    return true;
  });
  dialog.show();
  QTest::mouseClick(Button(dialog, "browse"), Qt::LeftButton);
  EXPECT_EQ(dialog.Options().folder, QStringLiteral("/media/usb/out"));
  EXPECT_EQ(dialog.FreeSpaceText(), QStringLiteral("3.00 GB"));

  answer.clear();  // the user cancels the browser
  QTest::mouseClick(Button(dialog, "browse"), Qt::LeftButton);
  // The second browse starts at the folder the first one chose, so the chooser is given the
  // current folder as its start.
  EXPECT_EQ(startedAt, QStringLiteral("/media/usb/out"));
  EXPECT_EQ(dialog.Options().folder, QStringLiteral("/media/usb/out"));
  EXPECT_EQ(dialog.FreeSpaceText(), QStringLiteral("3.00 GB"));

  // A folder typed by hand gets the free space of its disk when the user leaves the field; one whose
  // free space is unknown shows none.
  QLineEdit* folder = Edit(dialog, "folder");
  folder->setFocus();
  folder->setText(QStringLiteral("/nowhere"));
  // The signal is emitted by hand so that leaving the field is simulated directly; the probe
  // refuses "/nowhere", so the earlier "3.00 GB" must be cleared, not kept.
  emit folder->editingFinished();
  EXPECT_TRUE(dialog.FreeSpaceText().isEmpty());
}

TEST(DlgSaveDir, OkTestsTheFolderAndARefusalKeepsTheDialogOpen) {
  DlgSaveDir dialog;
  QStringList tested;
  // The validator records every folder it is asked about and passes only "/good"; any other folder
  // is refused with the message that the script below waits for.
  dialog.SetValidator([&](const QString& folder) {
    tested << folder;
    if (folder == QStringLiteral("/good")) return TargetCheck{};
    return TargetCheck{TargetVerdict::kNotEnoughSpace, QStringLiteral("Not enough free Space")};
  });
  // The script answers the refusal's message box with Ok and then, in the dialog that is still
  // shown, types "/good", ticks System and presses Return, which must accept.
  korvane::ui::test::ModalScript script;
  script.Answer(QMessageBox::Ok, QStringLiteral("Not enough free Space"))
      .Then<DlgSaveDir>("a good folder, Enter", [](DlgSaveDir* shown) {
        shown->findChild<QLineEdit*>(QStringLiteral("folder"))->setText(QStringLiteral("/good"));
        shown->findChild<QCheckBox*>(QStringLiteral("system"))->setChecked(true);
        QTest::keyClick(shown->findChild<QLineEdit*>(QStringLiteral("folder")), Qt::Key_Return);
      });
  dialog.SetTexts(QStringLiteral("/full"), QString(), QString());
  // A zero timer queues the OK click so it runs inside exec()'s event loop, where the refusal can
  // leave the dialog open and the script can continue.
  QTimer::singleShot(0, &dialog, [&] { QTest::mouseClick(Button(dialog, "ok"), Qt::LeftButton); });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_TRUE(script.Finished());
  // The validator runs exactly twice, first on the refused "/full" and then on "/good", so a
  // refusal keeps the dialog open and Return in the folder field runs the same test as OK.
  EXPECT_EQ(tested, (QStringList{QStringLiteral("/full"), QStringLiteral("/good")}));
  EXPECT_EQ(dialog.Options().folder, QStringLiteral("/good"));
  EXPECT_TRUE(dialog.Options().recoverSystem);
  EXPECT_FALSE(dialog.Options().recoverHidden);
}

TEST(DlgSaveDir, CancelEscAndTheCloseBoxEndWithoutTestingAFolder) {
  // The validator fails the test if it is ever called, so each of the three ways out must reject
  // without testing a folder.
  test::ExpectEveryWayOutRejects<DlgSaveDir>([](DlgSaveDir& dialog) {
    dialog.SetValidator([](const QString&) {
      ADD_FAILURE() << "a cancelled dialog tests nothing";
      return TargetCheck{};
    });
  });
}

TEST(DlgSaveDir, EnterIsOkWhereverTheFocusIsAndSpaceOnBrowseBrowses) {
  int browsed = 0;
  // Each call makes a fresh dialog whose validator accepts any folder, whose chooser counts its
  // calls and returns its start unchanged, and whose probe never knows the free space.
  const auto make = [&] {
    auto dialog = std::make_unique<DlgSaveDir>();
    dialog->SetTexts(QStringLiteral("/media/usb/out"), QString(), QStringLiteral("1.50 KB"));
    dialog->SetValidator([](const QString&) { return TargetCheck{}; });
    dialog->SetFolderChooser([&](QWidget*, const QString& start) {
      ++browsed;
      return start;
    });
    dialog->SetFreeSpaceProbe([](const QString&, std::uint64_t*) { return false; });
    return dialog;
  };
  // The folder, Browse, the two check boxes, OK and CANCEL.
  test::ExpectEnterAtEveryTabStop<DlgSaveDir>(6, make, [&](DlgSaveDir& dialog, const std::string& where) {
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << where;
    EXPECT_FALSE(dialog.isVisible()) << where;
    EXPECT_EQ(dialog.Options().folder, QStringLiteral("/media/usb/out")) << where;
  });
  // Enter on Browse must have acted as OK, so the chooser never ran during any of the Enter
  // presses.
  EXPECT_EQ(browsed, 0);
  const std::unique_ptr<DlgSaveDir> dialog = make();
  // Space, unlike Enter, activates the focused Browse button; WaitFor polls for the count instead
  // of assuming the chooser has already run when the key press returns.
  ASSERT_TRUE(test::PressAtFocus(Button(*dialog, "browse"), Qt::Key_Space));
  EXPECT_TRUE(test::WaitFor([&] { return browsed == 1; }));
  EXPECT_TRUE(dialog->isVisible());
  // Tab from Browse must land on the Hidden box, following the Tab order counted above.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), dialog->findChild<QCheckBox*>(QStringLiteral("hidden")));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_TRUE(dialog->Options().recoverHidden);
  // Space on CANCEL rejects, just as a click on it does in ExpectEveryWayOutRejects.
  ASSERT_TRUE(test::PressAtFocus(Button(*dialog, "cancel"), Qt::Key_Space));
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

}  // namespace
}  // namespace korvane::ui
