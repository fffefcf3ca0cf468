// The main dialog as a window: its buttons on each step, the keys, colours, the layout when it is
// resized, help, links, the About box in the context menu, and the notice about unreadable disks.
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "engine/core/app.h"
#include "platform/linux_platform.h"
#include "platform/virtual_platform.h"
#include "tests/common/fixture.h"
#include "tests/ui/dialogs/dialog_keys.h"
#include "tests/ui/fake_message_host.h"
#include "tests/ui/ui_test_support.h"
#include "ui/models/layout_anchor.h"
#include "ui/widgets/my_bitmap_button.h"
#include "ui/widgets/theme.h"
#include "ui/wizard/about_dlg.h"
#include "ui/wizard/korvane_dlg.h"

namespace korvane::ui {
namespace {

using namespace main_control;

class MainDialogTest : public ::testing::Test {
 protected:
  MainDialogTest() : app(machine), dialog(app, nullptr, &messages) {
    dialog.SetUrlOpener([this](const QUrl& url) {
      opened << url;
      return true;
    });
  }
  ~MainDialogTest() override { app.Shutdown(); }

  bool Shown(int id) { return dialog.Control(id)->isVisibleTo(&dialog); }

  platform::VirtualPlatform machine{{}};
  CKorvaneApp app;
  test::FakeMessageHost messages;
  CKorvaneDlg dialog;
  QList<QUrl> opened;
};

TEST(MainDialog, OpensOverAnEmptyMachineAndCloses) {
  platform::VirtualPlatform machine({});
  CKorvaneApp app(machine);
  CKorvaneDlg dialog(app);
  dialog.show();
  EXPECT_TRUE(dialog.windowTitle().startsWith(QStringLiteral("Korvane Recovery")));
  dialog.close();
  app.Shutdown();
  EXPECT_EQ(machine.OpenHandleCount(), 0u);
}

TEST_F(MainDialogTest, StartsOnTheModePageWithTheWizardButtonsHidden) {
  dialog.show();
  EXPECT_EQ(dialog.Step(), 0);
  EXPECT_EQ(dialog.StepTextLabel()->text(), wizard_text::StartStep());
  EXPECT_EQ(dialog.StepTextLabel()->textFormat(), Qt::PlainText);
  for (const int id : {kBack, kNext, kRecover, kRestart}) EXPECT_FALSE(Shown(id)) << id;
  EXPECT_FALSE(dialog.Control(kSearch)->isEnabled());
  EXPECT_EQ(dialog.Control(kSearch)->toolTip(), QStringLiteral("find file"));
  ASSERT_NE(dialog.ModePage(), nullptr);
  // The page takes the placeholder's place.
  EXPECT_EQ(dialog.ModePage()->geometry(), dialog.Control(kPlaceholder)->geometry());
  EXPECT_FALSE(dialog.Control(kPlaceholder)->isVisibleTo(&dialog));
  // The window's own light blue, sampled where no control is.
  const QImage picture = dialog.grab().toImage();
  EXPECT_EQ(picture.pixelColor(dialog.width() - 3, dialog.height() - 3), QColor(theme::kPageBackground));
}

TEST_F(MainDialogTest, EnterDoesNothingAndEscEndsTheDialog) {
  dialog.show();
  QTest::keyClick(&dialog, Qt::Key_Return);
  QTest::keyClick(&dialog, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.Step(), 0);
  EXPECT_TRUE(messages.notices.isEmpty());
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// Enter does nothing in the wizard's window, wherever the focus is: not on the Undelete button that
// holds the focus when the window opens, nor on any other button or link. Space presses the focused
// button. (Inside a link, Tab moves on to its address, where Enter opens it, as in any link.)
TEST_F(MainDialogTest, EnterOnTheModeStepPressesNoButtonWhereverTheFocusIs) {
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  CMyBitmapButton* undelete = dialog.ModePage()->ModeButton(mode_button::kUndelete);
  ASSERT_EQ(QApplication::focusWidget(), undelete);
  test::ModalGuard guard;
  const std::vector<QWidget*> stops = test::TabStops(&dialog);
  EXPECT_EQ(stops.size(), 8u);  // four modes, help, Home and two links
  for (QWidget* stop : stops) {
    for (const test::EnterKey& enter : test::kEnterKeys) {
      const std::string where = test::Describe(stop) + ", " + enter.name;
      ASSERT_TRUE(test::PressAtFocus(stop, enter.key, enter.modifiers)) << where;
      EXPECT_EQ(dialog.Step(), 0) << where;
      EXPECT_EQ(app.m_nScanMode, scan_mode::kNone) << where;
      EXPECT_TRUE(dialog.isVisible()) << where;
      EXPECT_TRUE(messages.notices.isEmpty()) << where;
      EXPECT_TRUE(guard.Take().empty()) << where;
      EXPECT_TRUE(opened.isEmpty()) << where;
    }
  }
  ASSERT_TRUE(test::FocusAsByTab(dialog.Control(kHomeLink)));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), dialog.Control(kHomeLink));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(opened, QList<QUrl>{links::HomePage()});
  EXPECT_EQ(dialog.Step(), 0);

  ASSERT_TRUE(test::PressAtFocus(undelete, Qt::Key_Space));
  EXPECT_EQ(app.m_nScanMode, scan_mode::kUndelete);
  EXPECT_EQ(dialog.Step(), 1);
}

TEST_F(MainDialogTest, NextWithoutAModeSaysSoAndModeButtonsMoveOn) {
  dialog.show();
  dialog.OnNext();
  EXPECT_EQ(messages.notices, QStringList{wizard_text::NoModeChosen()});
  QTest::mouseClick(dialog.ModePage()->ModeButton(mode_button::kAdvanceScan), Qt::LeftButton);
  EXPECT_EQ(app.m_nScanMode, scan_mode::kAdvanceScan);
  EXPECT_EQ(dialog.Step(), 1);
  EXPECT_EQ(dialog.ModePage(), nullptr);
  ASSERT_NE(dialog.DrivePage(), nullptr);
  EXPECT_EQ(dialog.StepTextLabel()->text(), wizard_text::EnterDriveStep());
  EXPECT_TRUE(Shown(kBack));
  EXPECT_TRUE(Shown(kNext));
  EXPECT_FALSE(Shown(kRecover));
  // No row on an empty machine: Next says so and stays.
  QTest::mouseClick(dialog.Button(kNext), Qt::LeftButton);
  EXPECT_EQ(messages.notices.last(), wizard_text::NoDriveChosen());
  EXPECT_EQ(dialog.Step(), 1);
  QTest::mouseClick(dialog.Button(kBack), Qt::LeftButton);
  EXPECT_EQ(dialog.Step(), 0);
  EXPECT_EQ(app.m_nScanMode, scan_mode::kNone);
  EXPECT_EQ(dialog.StepTextLabel()->text(), wizard_text::BackToModeStep());
  EXPECT_FALSE(Shown(kBack));
}

// How far a control is from each corner of the dialog.
struct CornerGaps {
  int left, top, right, bottom;
};
CornerGaps Gaps(const QWidget& dialog, const QRect& r) {
  return {r.left(), r.top(), dialog.width() - (r.x() + r.width()), dialog.height() - (r.y() + r.height())};
}

TEST_F(MainDialogTest, TheFirstSizeIsTheLeast) {
  dialog.show();
  const QSize initial = dialog.size();
  EXPECT_EQ(dialog.minimumSize(), initial);
  QRect before[2];
  before[0] = dialog.Control(kHome)->geometry();
  before[1] = dialog.Control(kBanner)->geometry();
  dialog.resize(initial.width() / 2, initial.height() * 3 / 4);
  QApplication::processEvents();
  EXPECT_EQ(dialog.size(), initial);
  EXPECT_EQ(dialog.Control(kHome)->geometry(), before[0]);
  EXPECT_EQ(dialog.Control(kBanner)->geometry(), before[1]);
  // The banner ends left of the small buttons, the step text above the page.
  EXPECT_LT(dialog.Control(kBanner)->geometry().right(), dialog.Control(kHome)->geometry().left());
  EXPECT_LE(dialog.Control(kStepText)->geometry().bottom(), dialog.Control(kPlaceholder)->geometry().top());
  EXPECT_EQ(dialog.LayoutControl(4242, edges::kStretch, initial), -1);
}

TEST_F(MainDialogTest, ALargerWindowKeepsTheButtonsInTheirCornersAndGrowsThePage) {
  dialog.show();
  const QSize initial = dialog.size();
  const int topRight[] = {kHome, kHelp, kSearch};
  const int bottomLeft[] = {kBack, kNext, kRecover, kRestart, kHomeLink, kSupportLink};
  QHash<int, QRect> first;
  for (const int id : topRight) first.insert(id, dialog.Control(id)->geometry());
  for (const int id : bottomLeft) first.insert(id, dialog.Control(id)->geometry());
  for (const int id : {kBanner, kStepText, kPlaceholder}) first.insert(id, dialog.Control(id)->geometry());
  QHash<int, CornerGaps> gaps;
  for (auto it = first.cbegin(); it != first.cend(); ++it) gaps.insert(it.key(), Gaps(dialog, it.value()));

  for (const QSize size : {QSize(initial.width() * 3 / 2, initial.height() * 3 / 2), QSize(1920, 1080),
                           QSize(initial.width() + 1, initial.height()), initial}) {
    dialog.resize(size);
    ASSERT_TRUE(test::WaitFor([&] { return dialog.size() == size; }));
    for (const int id : topRight) {
      const CornerGaps now = Gaps(dialog, dialog.Control(id)->geometry());
      EXPECT_EQ(now.right, gaps[id].right) << id;
      EXPECT_EQ(now.top, gaps[id].top) << id;
      EXPECT_EQ(dialog.Control(id)->size(), first[id].size()) << id;
    }
    for (const int id : bottomLeft) {
      const CornerGaps now = Gaps(dialog, dialog.Control(id)->geometry());
      EXPECT_EQ(now.left, gaps[id].left) << id;
      EXPECT_EQ(now.bottom, gaps[id].bottom) << id;
      EXPECT_EQ(dialog.Control(id)->size(), first[id].size()) << id;
    }
    EXPECT_EQ(dialog.Control(kBanner)->geometry(), first[kBanner]);
    // The step text takes the added width; the page the added width and height.
    const QRect text = dialog.Control(kStepText)->geometry();
    EXPECT_EQ(text.topLeft(), first[kStepText].topLeft());
    EXPECT_EQ(text.height(), first[kStepText].height());
    EXPECT_EQ(Gaps(dialog, text).right, gaps[kStepText].right);
    const CornerGaps page = Gaps(dialog, dialog.Control(kPlaceholder)->geometry());
    EXPECT_EQ(page.left, gaps[kPlaceholder].left);
    EXPECT_EQ(page.top, gaps[kPlaceholder].top);
    EXPECT_EQ(page.right, gaps[kPlaceholder].right);
    EXPECT_EQ(page.bottom, gaps[kPlaceholder].bottom);
    // The page of the step follows the placeholder.
    EXPECT_EQ(dialog.ModePage()->geometry(), dialog.Control(kPlaceholder)->geometry());
  }
  // Back at the first size everything is where it was first placed.
  for (auto it = first.cbegin(); it != first.cend(); ++it) EXPECT_EQ(dialog.Control(it.key())->geometry(), it.value());
}

TEST_F(MainDialogTest, HomeLinksAndHelpOpenOnTheDesktop) {
  QTest::mouseClick(dialog.Button(kHome), Qt::LeftButton);
  emit qobject_cast<QLabel*>(dialog.Control(kHomeLink))->linkActivated(QString());
  emit qobject_cast<QLabel*>(dialog.Control(kSupportLink))->linkActivated(QString());
  ASSERT_EQ(opened.size(), 3);
  EXPECT_EQ(opened[0], links::HomePage());
  EXPECT_EQ(opened[1], links::HomePage());
  EXPECT_EQ(opened[2].scheme(), QStringLiteral("mailto"));

  QTest::mouseClick(dialog.Button(kHelp), Qt::LeftButton);
  if (QFile::exists(QStringLiteral(":/help/index.html"))) {
    // Copied out of the resources to a file a desktop viewer can read.
    ASSERT_EQ(opened.size(), 4);
    EXPECT_TRUE(opened[3].isLocalFile());
    EXPECT_TRUE(QFile::exists(opened[3].toLocalFile()));
  } else {
    EXPECT_EQ(opened.size(), 3);
    ASSERT_EQ(messages.notices.size(), 1);
    EXPECT_TRUE(messages.notices[0].contains(QStringLiteral("help")));
  }
}

TEST_F(MainDialogTest, TheContextMenuOffersTheAboutBox) {
  dialog.show();
  QString shownName;
  QString menuText;
  // The menu and the About box run their own event loops: a timer acts in them as the user would,
  // and closes whatever is still open after a while so that the test cannot hang.
  QTimer user;
  int ticks = 0;
  QObject::connect(&user, &QTimer::timeout, [&] {
    ++ticks;
    if (auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
      shownName = about->NameLabel()->text();
      QTest::keyClick(about, Qt::Key_Escape);
    } else if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      if (!menu->actions().isEmpty() && ticks < 300) {
        menuText = menu->actions().front()->text();
        menu->setActiveAction(menu->actions().front());
        QTest::keyClick(menu, Qt::Key_Return);
      } else {
        menu->close();
      }
    }
  });
  user.start(10);
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 200), dialog.mapToGlobal(QPoint(20, 200)));
  QApplication::sendEvent(&dialog, &event);
  user.stop();
  EXPECT_EQ(menuText, QStringLiteral("&About Korvane Recovery "));
  EXPECT_EQ(shownName, CAboutDlg::NameAndVersion());
  EXPECT_TRUE(dialog.isVisible());
}

TEST(AboutDialog, EnterIsOkWhereverTheFocusIs) {
  QList<QUrl> opened;
  const links::UrlOpener opener = [&](const QUrl& url) {
    opened << url;
    return true;
  };
  // The two links and OK.
  test::ExpectEnterAtEveryTabStop<CAboutDlg>(
      3, [&] { return std::make_unique<CAboutDlg>(opener); },
      [&](CAboutDlg& about, const std::string& where) {
        EXPECT_FALSE(about.isVisible()) << where;
        EXPECT_EQ(about.result(), QDialog::Accepted) << where;
      });
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(MainDialogTest, TheDrivePageSaysOnceThatSomeDisksCouldNotBeRead) {
  dialog.SetDiskProblems({QStringLiteral("cannot open /dev/sda: Permission denied"),
                          QStringLiteral("cannot open /dev/sdb: Permission denied")},
                         false);
  dialog.show();
  app.m_nScanMode = scan_mode::kUndelete;
  dialog.OnNext();
  ASSERT_NE(dialog.DrivePage(), nullptr);
  QLabel* notice = dialog.DrivePage()->ProblemNotice();
  EXPECT_TRUE(notice->isVisibleTo(&dialog));
  EXPECT_EQ(notice->textFormat(), Qt::PlainText);
  EXPECT_EQ(notice->text().count(QStringLiteral("could not be read")), 1);
  EXPECT_TRUE(notice->text().contains(QStringLiteral("needs root")));
  EXPECT_TRUE(notice->toolTip().contains(QStringLiteral("/dev/sdb")));
  // Below the list, not over it.
  EXPECT_GE(notice->y(), dialog.DrivePage()->List()->geometry().bottom());

  dialog.SetDiskProblems({QStringLiteral("cannot open /dev/sr0: No medium found")}, true);
  EXPECT_FALSE(notice->text().contains(QStringLiteral("root")));
  dialog.SetDiskProblems({}, false);
  EXPECT_FALSE(notice->isVisibleTo(&dialog));
  EXPECT_EQ(dialog.DrivePage()->List()->geometry().bottom(), dialog.DrivePage()->height() - 1);
}

// The note comes from the platform each time the drive list is made, so a disk attached later with a
// damaged table is told too; it stands after the problems, which change without losing it.
TEST(MainDialogNotes, TheDrivePageSaysWhichDisksWereReadFromABackupTable) {
  KORVANE_REQUIRE_FIXTURE(damaged, "mac_gpt_bad_primary");
  KORVANE_REQUIRE_FIXTURE(intact, "disk_gpt");
  const auto machine = platform::CreateLinuxPlatform({intact, damaged}, false);
  CKorvaneApp app(*machine);
  test::FakeMessageHost messages;
  CKorvaneDlg dialog(app, nullptr, &messages);
  dialog.show();
  app.m_nScanMode = scan_mode::kRecoverPartition;
  dialog.OnNext();
  ASSERT_NE(dialog.DrivePage(), nullptr);
  QLabel* notice = dialog.DrivePage()->ProblemNotice();
  EXPECT_TRUE(notice->isVisibleTo(&dialog));
  EXPECT_EQ(notice->textFormat(), Qt::PlainText);
  const QString note = notice->text();
  EXPECT_TRUE(note.startsWith(QString::fromStdString(damaged) + QStringLiteral(": "))) << note.toStdString();
  EXPECT_TRUE(note.contains(QStringLiteral("backup copy"))) << note.toStdString();
  EXPECT_FALSE(note.contains(QStringLiteral("disk_gpt"))) << note.toStdString();
  dialog.SetDiskProblems({QStringLiteral("cannot open /dev/sda: Permission denied")}, true);
  EXPECT_TRUE(notice->text().endsWith(note));
  EXPECT_TRUE(notice->text().contains(QStringLiteral("could not be read")));
  dialog.SetDiskNotes({});
  EXPECT_FALSE(notice->text().contains(QStringLiteral("backup")));
  app.Shutdown();
}

TEST_F(MainDialogTest, TabGoesThroughThePageThenTheButtons) {
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  EXPECT_EQ(QApplication::focusWidget(), dialog.ModePage()->ModeButton(mode_button::kUndelete));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), dialog.ModePage()->ModeButton(mode_button::kUnformat));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), dialog.ModePage()->ModeButton(mode_button::kRecoverPartition));
  // Back, Next, Recover and Restart are hidden on this step, Search is disabled: help comes next.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), dialog.Control(kHelp));
  // Space presses the focused mode button.
  dialog.ModePage()->ModeButton(mode_button::kUnformat)->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(dialog.Step(), 1);
  EXPECT_EQ(QApplication::focusWidget(), dialog.DrivePage()->List());
}

}  // namespace
}  // namespace korvane::ui
