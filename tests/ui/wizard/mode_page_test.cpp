// The mode page: hover descriptions, mode clicks and its proportional layout.
#include <QEnterEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "engine/core/app.h"
#include "platform/virtual_platform.h"
#include "ui/widgets/my_bitmap_button.h"
#include "ui/widgets/theme.h"
#include "ui/wizard/dlg_start.h"

namespace korvane::ui {
namespace {

// Sends the widget a synthetic enter event at a point inside it, as the mouse would on hovering;
// sendEvent delivers it at once, so the label can be checked right after.
void Enter(QWidget* widget) {
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(widget, &enter);
}

// Counterpart of Enter: a plain Leave event, delivered at once.
void Leave(QWidget* widget) {
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(widget, &leave);
}

class ModePageTest : public ::testing::Test {
 protected:
  // Members are built in declaration order (machine, then app, then page), which these
  // initializers rely on: the app takes the platform and the page takes the app.
  ModePageTest() : app(machine), page(app) {}
  platform::VirtualPlatform machine{{}};
  CKorvaneApp app;
  DlgStart page;
};

TEST_F(ModePageTest, TheDescriptionFollowsTheMouse) {
  QLabel* description = page.DescriptionLabel();
  EXPECT_EQ(description->text(), OpeningDescription());
  EXPECT_EQ(description->textFormat(), Qt::PlainText);
  CMyBitmapButton* undelete = page.ModeButton(mode_button::kUndelete);
  CMyBitmapButton* unformat = page.ModeButton(mode_button::kUnformat);
  Enter(undelete);
  EXPECT_EQ(description->text(), ModeDescription(mode_button::kUndelete));
  // Hovering also recolours the button's text; it returns to the label colour once the mouse
  // leaves.
  EXPECT_EQ(undelete->CurrentTextColour(), theme::kHoverText);
  // Onto the next button before the first one saw the mouse leave: the new one shows at once
  // only when it wins the order, which Undelete does over Unformat.
  Enter(unformat);
  EXPECT_EQ(description->text(), ModeDescription(mode_button::kUndelete));
  Leave(undelete);
  // Once Undelete has left, the description falls to Unformat, which still has the mouse.
  EXPECT_EQ(description->text(), ModeDescription(mode_button::kUnformat));
  Leave(unformat);
  // With no button hovered, the label shows the idle text.
  EXPECT_EQ(description->text(), IdleDescription());
  EXPECT_EQ(undelete->CurrentTextColour(), theme::kLabelText);
}

TEST_F(ModePageTest, AClickStoresTheModeAndMovesOnOnce) {
  // The spy counts WizardNext emissions, so each click that stores a new mode must add exactly
  // one.
  QSignalSpy next(&page, &DlgStart::WizardNext);
  QTest::mouseClick(page.ModeButton(mode_button::kRecoverPartition), Qt::LeftButton);
  EXPECT_EQ(app.m_nScanMode, scan_mode::kRecoverPartition);
  EXPECT_EQ(next.count(), 1);
  // The mode already stored: nothing.
  QTest::mouseClick(page.ModeButton(mode_button::kRecoverPartition), Qt::LeftButton);
  EXPECT_EQ(next.count(), 1);
  // A different mode is stored and moves on again, so the count reaches 2.
  QTest::mouseClick(page.ModeButton(mode_button::kUnformat), Qt::LeftButton);
  EXPECT_EQ(app.m_nScanMode, scan_mode::kUnformat);
  EXPECT_EQ(next.count(), 2);
}

TEST_F(ModePageTest, GrowingSpreadsTheButtonsAndKeepsTheirSize) {
  page.show();
  const QSize before = page.size();
  std::vector<QRect> buttons;
  // Geometries are kept in hover order so each is compared with the same button after growing.
  for (const int id : HoverOrder()) buttons.push_back(page.ModeButton(id)->geometry());
  const QRect description = page.DescriptionLabel()->geometry();
  page.resize(before * 2);
  QApplication::processEvents();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    const QRect now = page.ModeButton(HoverOrder()[i])->geometry();
    EXPECT_NEAR(now.width(), buttons[i].width(), 1);
    // The expected height is the old one rounded down to even: 45 gives 22 * 2 = 44, and 44 stays
    // 44.
    EXPECT_EQ(now.height(), buttons[i].height() / 2 * 2);
    // Centres scale with the doubled page: a centre at x = 100 is expected within 2 pixels of 200.
    EXPECT_NEAR(now.center().x(), buttons[i].center().x() * 2, 2);
  }
  const QRect grown = page.DescriptionLabel()->geometry();
  // The description label scales exactly: its x and its width both double.
  EXPECT_EQ(grown.x(), description.x() * 2);
  EXPECT_EQ(grown.width(), description.width() * 2);
  // Squeezed to nothing, the page keeps its layout for when it comes back.
  page.resize(0, 0);
  QApplication::processEvents();
  EXPECT_EQ(page.DescriptionLabel()->geometry(), grown);
}

}  // namespace
}  // namespace korvane::ui
