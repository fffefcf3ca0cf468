// The drive page: a row acts on a double click, never on a single click (also where the desktop
// opens items with one click) nor on Enter, which does nothing in the wizard's window; every row says where it lies, in its description and its
// tooltip; the notice about unreadable disks says why.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QProxyStyle>
#include <QScrollBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"
#include "tests/common/boot_sector_builder.h"
#include "tests/ui/fake_message_host.h"
#include "tests/ui/ui_test_support.h"
#include "ui/models/drive_list_model.h"
#include "ui/models/list_texts.h"
#include "ui/wizard/dlg_start.h"
#include "ui/wizard/korvane_dlg.h"
#include "ui/wizard/show_drv_list.h"

namespace korvane::ui {
namespace {

// A desktop set to open items with a single click.
class OneClickStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == QStyle::SH_ItemView_ActivateItemOnSingleClick) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

DriveRow Row(const char* text, const char* description, const char* location) {
  DriveRow row;
  row.text = text;
  row.sizeText = "  63.00 MB";
  row.description = description;
  row.location = location;
  return row;
}

// The page in a window with a default button, as the wizard has it, under the one-click style.
class DrivePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    style = std::make_unique<OneClickStyle>();
    auto* layout = new QVBoxLayout(&window);
    page = new ShowDrvList(&window);
    layout->addWidget(page);
    okButton = new QPushButton(QStringLiteral("OK"), &window);
    okButton->setDefault(true);
    layout->addWidget(okButton);
    QObject::connect(okButton, &QPushButton::clicked, [this] { ++okClicks; });
    page->List()->setStyle(style.get());
    page->Model().AppendRows(
        {Row("C:(FAT32)", "card.img, partition 1", "/images/card.img, partition 1, sectors 2048 to 133119"),
         Row("D:(NTFS)", "/dev/sdb1", "/dev/sdb1, sectors 2048 to 22527")});
    window.resize(640, 400);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  QPoint RowPoint(int row) const {
    return page->List()->visualRect(page->Model().index(row, DriveListModel::kName)).center();
  }

  std::unique_ptr<OneClickStyle> style;
  QDialog window;
  ShowDrvList* page = nullptr;
  QPushButton* okButton = nullptr;
  int okClicks = 0;
};

TEST_F(DrivePageTest, ASingleClickSelectsOnlyEvenWhereOneClickOpensItems) {
  QSignalSpy next(page, &ShowDrvList::WizardNext);
  QSignalSpy activated(page->List(), &QAbstractItemView::activated);
  QTest::mouseClick(page->List()->viewport(), Qt::LeftButton, {}, RowPoint(1));
  // The style does open items on one click: the list says so, and the page does not follow it.
  EXPECT_EQ(activated.count(), 1);
  EXPECT_EQ(next.count(), 0);
  EXPECT_EQ(page->SelectedRows(), std::vector<int>{1});
}

TEST_F(DrivePageTest, ADoubleClickActsOnTheRowUnderIt) {
  QSignalSpy next(page, &ShowDrvList::WizardNext);
  QTest::mouseDClick(page->List()->viewport(), Qt::LeftButton, {}, RowPoint(0));
  EXPECT_EQ(next.count(), 1);
  EXPECT_EQ(page->SelectedRows(), std::vector<int>{0});
  // Below the rows there is nothing to act on; the right button does not act.
  QTest::mouseDClick(page->List()->viewport(), Qt::LeftButton, {}, QPoint(5, page->List()->viewport()->height() - 3));
  QTest::mouseDClick(page->List()->viewport(), Qt::RightButton, {}, RowPoint(1));
  EXPECT_EQ(next.count(), 1);
}

TEST_F(DrivePageTest, EnterOnTheListDoesNothingAndGoesNowhereElse) {
  QSignalSpy next(page, &ShowDrvList::WizardNext);
  page->List()->setFocus();
  ASSERT_TRUE(test::WaitFor([this] { return page->List()->hasFocus(); }));
  // With no row chosen and with one chosen, Enter neither moves on nor reaches the window's default
  // button.
  QTest::keyClick(page->List(), Qt::Key_Return);
  page->List()->setCurrentIndex(page->Model().index(1, 0));
  QTest::keyClick(page->List(), Qt::Key_Return);
  QTest::keyClick(page->List(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(next.count(), 0);
  EXPECT_EQ(okClicks, 0);
  EXPECT_EQ(page->SelectedRows(), std::vector<int>{1});
}

TEST_F(DrivePageTest, RowsSayWhereTheyLie) {
  const DriveListModel& model = page->Model();
  EXPECT_EQ(model.data(model.index(0, DriveListModel::kDescription)).toString(),
            QStringLiteral("card.img, partition 1"));
  EXPECT_EQ(model.data(model.index(1, DriveListModel::kDescription)).toString(), QStringLiteral("/dev/sdb1"));
  for (int column = 0; column < DriveListModel::kColumnCount; ++column) {
    const QString tip = model.data(model.index(0, column), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("C:(FAT32): /images/card.img, partition 1, sectors 2048 to 133119")))
        << column;
  }
}

// More rows than the list shows, at page heights that are no whole number of rows: at every scroll
// position, the end included, the list shows whole rows only, all inside its rows area, and draws
// nothing outside its frame.
TEST(DrivePage, ScrolledRowsAreWholeAndInsideTheList) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  constexpr int kAbove = 20;
  layout->setContentsMargins(0, kAbove, 0, 0);
  auto* page = new ShowDrvList(&window);
  layout->addWidget(page);
  std::vector<DriveRow> rows;
  for (int i = 0; i < 40; ++i) {
    rows.push_back(Row("C:(FAT32)", "card.img, partition 1", ""));
    rows.back().text = "Hard drive " + std::to_string(i);
  }
  page->Model().AppendRows(std::move(rows));
  window.resize(640, 300);
  window.show();
  QApplication::processEvents();
  QTableView* list = page->List();
  QScrollBar* bar = list->verticalScrollBar();
  for (const int height : {300, 317, 333, 351}) {
    window.resize(640, height);
    QApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0) << height;
    const QRect rowsArea = list->viewport()->rect();
    EXPECT_TRUE(list->contentsRect().contains(list->viewport()->geometry())) << height;
    for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->maximum() / 7)) {
      for (const int at : {value, bar->maximum()}) {
        bar->setValue(at);
        QApplication::processEvents();
        int shown = 0;
        for (int row = 0; row < page->Model().rowCount(); ++row) {
          const QRect r = list->visualRect(page->Model().index(row, 0));
          if (!r.intersects(rowsArea)) continue;
          ++shown;
          EXPECT_TRUE(rowsArea.contains(r)) << "height " << height << ", scrolled to " << at << ", row " << row;
        }
        EXPECT_GT(shown, 0);
        // The top row is the one the scroll bar names, whole.
        EXPECT_EQ(list->rowAt(0), at) << height;
        EXPECT_EQ(list->visualRect(page->Model().index(at, 0)).top(), 0) << height;
      }
    }
    // Scrolled to the end: above the list, nothing but the window's own background.
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    const QImage picture = window.grab().toImage();
    const QRgb background = picture.pixel(5, 2);
    for (int y = 0; y < kAbove; ++y) {
      for (int x = 0; x < picture.width(); x += 3) ASSERT_EQ(picture.pixel(x, y), background) << x << "," << y;
    }
  }
}

// A FAT32 card without a partition table, of 70,000 sectors.
platform::VirtualDisk Card() {
  ::korvane::test::FatParams params;
  params.totalSectors32 = 70000;
  ::korvane::test::Bytes image(70000ull * 512, 0);
  ::korvane::test::Place(image, 0, ::korvane::test::MakeFat32BootSector(params));
  platform::VirtualDisk disk;
  disk.source = std::make_shared<platform::MemoryByteSource>(std::move(image));
  disk.driveType = platform::kDriveRemovable;
  return disk;
}

std::vector<QString> Labels(ShowDrvList& page) {
  std::vector<QString> labels;
  for (int row = 0; row < page.Model().rowCount(); ++row) labels.push_back(page.Model().index(row, 0).data().toString());
  return labels;
}

// The machine's disks are looked at again each time the drive page is filled: a card attached while
// the program runs is listed when the page is shown again, and the notice tells the disks that could
// not be read at that time.
TEST(DrivePage, ADiskAttachedAfterTheStartIsListedWhenThePageIsShownAgain) {
  std::vector<platform::VirtualDisk> attached = {Card()};
  std::vector<std::string> unreadable;
  platform::VirtualPlatform machine({}, [&](std::vector<std::string>& problems) {
    problems = unreadable;
    return attached;
  });
  machine.Rescan();
  CKorvaneApp app(machine);
  {
    test::FakeMessageHost messages;
    CKorvaneDlg dialog(app, nullptr, &messages);
    dialog.SetDiskProblems({}, true);
    dialog.show();
    dialog.ModePage()->OnModeButton(mode_button::kUndelete);
    ASSERT_NE(dialog.DrivePage(), nullptr);
    EXPECT_EQ(Labels(*dialog.DrivePage()), (std::vector<QString>{QStringLiteral("C:(FAT32)")}));
    EXPECT_TRUE(dialog.DrivePage()->ProblemNotice()->isHidden());

    attached.push_back(Card());
    unreadable = {"cannot open /dev/sdc: Permission denied"};
    dialog.OnBack();
    dialog.ModePage()->OnModeButton(mode_button::kUndelete);
    ASSERT_NE(dialog.DrivePage(), nullptr);
    EXPECT_EQ(Labels(*dialog.DrivePage()), (std::vector<QString>{QStringLiteral("C:(FAT32)"), QStringLiteral("D:(FAT32)")}));
    EXPECT_FALSE(dialog.DrivePage()->ProblemNotice()->isHidden());
    EXPECT_TRUE(dialog.DrivePage()->ProblemNotice()->text().contains(QStringLiteral("/dev/sdc: Permission denied")));

    // The first card is pulled out: the page shown again lists the other one alone.
    attached.erase(attached.begin());
    unreadable.clear();
    dialog.OnBack();
    dialog.ModePage()->OnModeButton(mode_button::kRecoverPartition);
    ASSERT_NE(dialog.DrivePage(), nullptr);
    EXPECT_EQ(Labels(*dialog.DrivePage()),
              (std::vector<QString>{QStringLiteral("C:(FAT32)"), QStringLiteral("Hard drive 0")}));
    EXPECT_TRUE(dialog.DrivePage()->ProblemNotice()->isHidden());
  }
  app.Shutdown();
  EXPECT_EQ(machine.OpenHandleCount(), 0u);
}

TEST(DriveListModel, TooltipsShowNamesAsWritten) {
  DriveListModel model;
  DriveRow markup = Row("C:(FAT32)", "<b>x</b>.img", "/tmp/<b>x</b>.img, whole image");
  DriveRow bare;  // the platform could not say: the label alone
  bare.text = "D:(NTFS)";
  DriveRow disk;
  disk.text = "Hard drive 0";
  disk.description = "Hard drive 0";
  model.AppendRows({markup, bare, disk});

  const QString tip = model.data(model.index(0, 0), Qt::ToolTipRole).toString();
  EXPECT_TRUE(Qt::mightBeRichText(tip));
  QTextDocument shown;
  shown.setHtml(tip);
  EXPECT_EQ(shown.toPlainText(), QStringLiteral("C:(FAT32): /tmp/<b>x</b>.img, whole image"));
  EXPECT_EQ(model.data(model.index(0, DriveListModel::kDescription)).toString(), QStringLiteral("<b>x</b>.img"));

  EXPECT_EQ(DriveRowToolTipText(bare), QStringLiteral("D:(NTFS)"));
  EXPECT_EQ(DriveRowToolTipText(disk), QStringLiteral("Hard drive 0"));
  EXPECT_TRUE(PlainToolTip(QString()).isEmpty());
}

TEST(DiskProblemText, TheLineSaysWhyTheDisksCouldNotBeRead) {
  EXPECT_TRUE(DiskProblemText({}, false).isEmpty());
  const QString one = DiskProblemText({QStringLiteral("cannot open /dev/sda: Permission denied")}, false);
  EXPECT_TRUE(one.contains(QStringLiteral("not listed (cannot open /dev/sda: Permission denied).")));
  EXPECT_TRUE(one.contains(QStringLiteral("needs root")));

  QStringList many;
  for (int i = 0; i < 5; ++i) many << QStringLiteral("cannot open /dev/sd%1: No medium found").arg(QChar('a' + i));
  const QString text = DiskProblemText(many, true);
  EXPECT_TRUE(text.contains(QStringLiteral("/dev/sdc: No medium found; 2 more).")));
  EXPECT_FALSE(text.contains(QStringLiteral("/dev/sdd")));
  EXPECT_FALSE(text.contains(QStringLiteral("root")));
  // A reason holding a line break stays on its line.
  EXPECT_FALSE(DiskProblemText({QStringLiteral("cannot open /dev/x\ny: Bad")}, true).contains(QLatin1Char('\n')));
}

TEST(DiskNotice, TheNotesFollowTheProblemsOnOneLine) {
  EXPECT_TRUE(DiskNotice({}, {}, {}).first.isEmpty());
  const QString note = QStringLiteral("card.img: the partition table at the start of the disk is damaged; its volumes "
                                      "are listed from the backup copy at the end of the disk.");
  const auto [alone, aloneDetails] = DiskNotice({}, {}, {note});
  EXPECT_EQ(alone, note);
  EXPECT_EQ(aloneDetails, note);
  const QString problems = DiskProblemText({QStringLiteral("cannot open /dev/sda: Permission denied")}, true);
  const auto [both, details] =
      DiskNotice(problems, QStringLiteral("cannot open /dev/sda: Permission denied"), {note, QStringLiteral("x\ny")});
  EXPECT_TRUE(both.startsWith(problems + QLatin1Char(' ') + note)) << both.toStdString();
  EXPECT_FALSE(both.contains(QLatin1Char('\n')));
  EXPECT_EQ(details.count(QLatin1Char('\n')), 2);
}

}  // namespace
}  // namespace korvane::ui
