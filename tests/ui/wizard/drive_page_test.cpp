// The drive page: a row acts on a double click, never on a single click (also where the desktop
// opens items with one click) nor on Enter, which does nothing in the wizard's window; every row says where it lies, in its description and its
// tooltip; the notice about unreadable disks says why.
#include <gtest/gtest.h>

#include <QDialog>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>
#include <memory>

#include "tests/ui/ui_test_support.h"
#include "ui/models/drive_list_model.h"
#include "ui/models/list_texts.h"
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
