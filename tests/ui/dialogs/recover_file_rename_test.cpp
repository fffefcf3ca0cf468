// The rename question: its texts, the pair of choices, the tests of OK, and every way it ends.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextDocument>
#include <fstream>
#include <gtest/gtest.h>

#include "tests/common/recovery_test_support.h"
#include "tests/ui/dialogs/dialog_keys.h"
#include "tests/ui/dialogs/dialog_ways_out.h"
#include "tests/ui/dialogs/modal_script.h"
#include "ui/dialogs/recover_file_rename.h"

namespace korvane::ui {
namespace {

using Action = RecoveryPrompter::RenameDecision::Action;

class RenameDialogTest : public ::testing::Test {
 protected:
  RenameDialogTest() : scratch("rename-dialog") {
    std::ofstream(scratch.Path() / "photo.jpg") << "old";
    dialog.SetClashName(QStringLiteral("photo.jpg"));
    dialog.SetTargetDir(QString::fromStdString(scratch.Path().string()));
  }
  template <typename T>
  T* Child(const char* name) {
    T* child = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // A click where a user clicks: on a check box's indicator, in the middle of a button.
  void Click(const char* name) {
    QAbstractButton* button = Child<QAbstractButton>(name);
    const bool box = qobject_cast<QCheckBox*>(button) != nullptr;
    QTest::mouseClick(button, Qt::LeftButton, {}, box ? QPoint(6, button->height() / 2) : button->rect().center());
  }

  korvane::test::ScratchFolder scratch;
  RecoverFileRename dialog;
};

TEST_F(RenameDialogTest, AsksAboutTheClashingNameAndProposesANewOne) {
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Rename"));
  EXPECT_EQ(dialog.Message(), QStringLiteral("photo.jpghas existed already,Rename or Cover the File?"));
  EXPECT_EQ(dialog.NewName(), QStringLiteral("Rename-photo.jpg"));
  EXPECT_EQ(Child<QCheckBox>("rename")->text(), QStringLiteral("Rename File "));
  EXPECT_EQ(Child<QCheckBox>("cover")->text(), QStringLiteral("Cover the file"));
  EXPECT_EQ(Child<QCheckBox>("always")->text(), QStringLiteral("Always select this answer"));
  // A name from a disk is never read as markup, and a long one is shortened to stay readable.
  for (const QLabel* label : dialog.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
  dialog.SetClashName(QStringLiteral("<b>") + QString(300, QLatin1Char('n')) + QStringLiteral(".txt"));
  EXPECT_TRUE(dialog.Message().startsWith(QStringLiteral("<b>nnn")));
  EXPECT_FALSE(dialog.Message().contains(QChar(0x2026)));
  // The whole name is in the tooltip, also as written.
  QString toolTip;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    if (!label->toolTip().isEmpty()) toolTip = label->toolTip();
  }
  QTextDocument tip;
  tip.setHtml(toolTip);
  EXPECT_TRUE(tip.toPlainText().startsWith(QStringLiteral("<b>nnn"))) << tip.toPlainText().toStdString();
}

TEST_F(RenameDialogTest, ProposesTheFreeNameTheJobFound) {
  // "Rename-photo.jpg" is taken already: the job proposes the first free form instead, and OK with
  // it renames without a second question.
  std::ofstream(scratch.Path() / "Rename-photo.jpg") << "older";
  dialog.SetProposedName(QStringLiteral("Rename(2)-photo.jpg"));
  EXPECT_EQ(dialog.NewName(), QStringLiteral("Rename(2)-photo.jpg"));
  dialog.SetProposedName(QString());  // nothing proposed: the name stays
  EXPECT_EQ(dialog.NewName(), QStringLiteral("Rename(2)-photo.jpg"));
  dialog.show();
  Click("rename");
  Click("ok");
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Decision().action, Action::kRename);
  EXPECT_EQ(dialog.Decision().newName, "Rename(2)-photo.jpg");
}

TEST_F(RenameDialogTest, RenameAndCoverAreExclusiveChoices) {
  dialog.show();
  auto* rename = Child<QCheckBox>("rename");
  auto* cover = Child<QCheckBox>("cover");
  EXPECT_FALSE(rename->isChecked());
  EXPECT_FALSE(cover->isChecked());
  Click("cover");
  Click("cover");  // a second click keeps the choice
  EXPECT_TRUE(cover->isChecked());
  EXPECT_FALSE(rename->isChecked());
  Click("rename");
  EXPECT_TRUE(rename->isChecked());
  EXPECT_FALSE(cover->isChecked());
}

TEST_F(RenameDialogTest, OkWantsAChoiceAndAFreeName) {
  test::ModalScript script;
  script.Answer(QMessageBox::Ok, QStringLiteral("Please Select Rename or Cover"))
      .Then<RecoverFileRename>("choose rename with a taken name", [this](RecoverFileRename*) {
        Click("rename");
        Child<QLineEdit>("newName")->setText(QStringLiteral("photo.jpg"));
        Click("ok");
      })
      .Answer(QMessageBox::Ok, QStringLiteral("Please Rename again!"))
      .Then<RecoverFileRename>("an empty name", [this](RecoverFileRename*) {
        Child<QLineEdit>("newName")->clear();
        Click("ok");
      })
      .Answer(QMessageBox::Ok, QStringLiteral("Please Rename again!"))
      .Then<RecoverFileRename>("a free name, Enter", [this](RecoverFileRename* shown) {
        Child<QLineEdit>("newName")->setText(QStringLiteral("photo (2).jpg"));
        Click("always");
        QTest::keyClick(shown, Qt::Key_Return);
      });
  QTimer::singleShot(0, &dialog, [this] { Click("ok"); });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_TRUE(script.Finished());
  const auto decision = dialog.Decision();
  EXPECT_EQ(decision.action, Action::kRename);
  EXPECT_EQ(decision.newName, "photo (2).jpg");
  EXPECT_TRUE(decision.always);
}

TEST_F(RenameDialogTest, CoverEndsWithCoverAndCancelEscAndTheCloseBoxSkip) {
  dialog.show();
  Click("cover");
  Click("ok");
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Decision().action, Action::kCover);
  EXPECT_FALSE(dialog.Decision().always);

  // CANCEL skips the file, as Esc and the close box do; the choice made before does not count.
  korvane::ui::test::ExpectEveryWayOutRejects<RecoverFileRename>([](RecoverFileRename& other) {
    other.SetClashName(QStringLiteral("photo.jpg"));
    other.findChild<QAbstractButton*>(QStringLiteral("cover"))->click();
  });
}

TEST(RenameDialogKeys, EnterIsOkWhereverTheFocusIsAndSpaceOnCancelSkips) {
  // The new name, the three check boxes, OK and CANCEL; Cover is chosen, so OK ends the dialog.
  const auto make = [] {
    auto dialog = std::make_unique<RecoverFileRename>();
    dialog->SetClashName(QStringLiteral("photo.jpg"));
    dialog->findChild<QCheckBox*>(QStringLiteral("cover"))->setChecked(true);
    return dialog;
  };
  test::ExpectEnterAtEveryTabStop<RecoverFileRename>(6, make, [](RecoverFileRename& dialog, const std::string& where) {
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << where;
    EXPECT_EQ(dialog.Decision().action, Action::kCover) << where;
    EXPECT_FALSE(dialog.Decision().always) << where;
  });
  const std::unique_ptr<RecoverFileRename> dialog = make();
  ASSERT_TRUE(test::PressAtFocus(dialog->findChild<QAbstractButton*>(QStringLiteral("cancel")), Qt::Key_Space));
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

}  // namespace
}  // namespace korvane::ui
