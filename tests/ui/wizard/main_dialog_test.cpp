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
#include "platform/virtual_platform.h"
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

TEST_F(MainDialogTest, ControlsFollowTheWindowByTheirAnchors) {
  dialog.show();
  const QSize initial = dialog.size();
  const QRect help = dialog.Control(kHelp)->geometry();
  const QRect next = dialog.Control(kNext)->geometry();
  const QRect banner = dialog.Control(kBanner)->geometry();
  const int rightGap = initial.width() - (help.x() + help.width());
  const int bottomGap = initial.height() - (next.y() + next.height());

  dialog.resize(initial.width() * 3 / 2, initial.height() * 3 / 2);
  ASSERT_TRUE(test::WaitFor([&] { return dialog.Control(kHelp)->geometry() != help; }));
  // help keeps its distance to the right edge, Next to the bottom; the banner stays at the left.
  EXPECT_EQ(dialog.width() - (dialog.Control(kHelp)->x() + dialog.Control(kHelp)->width()), rightGap);
  EXPECT_EQ(dialog.height() - (dialog.Control(kNext)->y() + dialog.Control(kNext)->height()), bottomGap);
  EXPECT_EQ(dialog.Control(kBanner)->x(), banner.x());
  EXPECT_EQ(dialog.Control(kBanner)->size(), banner.size());
  // The page follows the placeholder.
  EXPECT_EQ(dialog.ModePage()->geometry(), dialog.Control(kPlaceholder)->geometry());

  // Back to the first size: laid out from the last rectangles, within a pixel of where they were.
  dialog.resize(initial);
  ASSERT_TRUE(test::WaitFor([&] { return dialog.size() == initial; }));
  EXPECT_LE((dialog.Control(kHelp)->geometry().topLeft() - help.topLeft()).manhattanLength(), 2);
  EXPECT_LE((dialog.Control(kNext)->geometry().topLeft() - next.topLeft()).manhattanLength(), 2);
  // The window does not shrink below half its first size.
  EXPECT_EQ(dialog.minimumSize(), initial / 2);
  EXPECT_EQ(dialog.LayoutControl(4242, anchor::kFollow, initial), -1);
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
