// The picture button: which picture and colour it shows in each state, its hover signal, and the
// keys: Space presses it, Enter is left to its window.
#include <QEnterEvent>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/ui/ui_test_support.h"
#include "ui/widgets/my_bitmap_button.h"
#include "ui/widgets/theme.h"

namespace korvane::ui {
namespace {

// Checks the picture and text colour in each state: normal, hovered, disabled while hovered, then
// back to normal after the pointer leaves.
TEST(MyBitmapButton, PictureAndTextColourFollowHoverAndEnabledState) {
  CMyBitmapButton button(QStringLiteral("Search"));
  button.SetImages(images::kSearch, images::kSearchHover, images::kSearchDisabled);
  button.SetTextColours(theme::kLabelText, theme::kHoverText);
  // The spy records each HoverChanged emission with its flag argument, so the test can count the
  // signals and read their values below.
  QSignalSpy hover(&button, &CMyBitmapButton::HoverChanged);

  EXPECT_EQ(button.CurrentImage(), images::kSearch);
  EXPECT_EQ(button.CurrentTextColour(), theme::kLabelText);

  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(&button, &enter);
  EXPECT_TRUE(button.IsHovered());
  EXPECT_EQ(button.CurrentImage(), images::kSearchHover);
  EXPECT_EQ(button.CurrentTextColour(), theme::kHoverText);

  // The button is still hovered here, so the disabled picture takes precedence over the hover
  // picture.
  button.setEnabled(false);
  EXPECT_EQ(button.CurrentImage(), images::kSearchDisabled);
  button.setEnabled(true);

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  EXPECT_FALSE(button.IsHovered());
  EXPECT_EQ(button.CurrentImage(), images::kSearch);

  // One signal per change of the flag: entering and leaving, no repeats.
  QApplication::sendEvent(&button, &leave);
  ASSERT_EQ(hover.count(), 2);
  EXPECT_TRUE(hover.at(0).at(0).toBool());
  EXPECT_FALSE(hover.at(1).at(0).toBool());
}

// SetImages is given no disabled picture here, so the normal picture must stay after disabling.
TEST(MyBitmapButton, WithoutADisabledPictureADisabledButtonKeepsItsOwn) {
  CMyBitmapButton button(QStringLiteral("Next"));
  button.SetImages(images::kNext, images::kNextHover);
  button.setEnabled(false);
  EXPECT_EQ(button.CurrentImage(), images::kNext);
}

// The window the button sits in, noting the keys that reach it.
class KeyWindow : public QWidget {
 public:
  // Keys that reach the window unhandled by the focused button, in arrival order.
  QList<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override { keys << event->key(); }
};

TEST(MyBitmapButton, SpacePressesAFocusedButtonAndEnterGoesOnToItsWindow) {
  KeyWindow window;
  // The window is the parent, so it owns and deletes the button.
  auto* button = new CMyBitmapButton(QStringLiteral("OK"), &window);
  QSignalSpy clicked(button, &QAbstractButton::clicked);
  for (const test::EnterKey& enter : test::kEnterKeys) {
    ASSERT_TRUE(test::PressAtFocus(button, enter.key, enter.modifiers)) << enter.name;
  }
  // Both Enter keys went past the button to the window, in the order they were pressed.
  EXPECT_EQ(window.keys, (QList<int>{Qt::Key_Return, Qt::Key_Enter}));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  // The check polls for the click from Space rather than testing right away.
  EXPECT_TRUE(test::WaitFor([&] { return clicked.count() == 1; }));
  EXPECT_EQ(window.keys.size(), 2);
  // The short wait gives any late click time to arrive, so the count of one below is a real check.
  QTest::qWait(20);
  EXPECT_EQ(clicked.count(), 1);  // Enter never pressed it
}

TEST(MyBitmapButton, SizesToItsContentAndPaintsItsFace) {
  CMyBitmapButton button(QStringLiteral("Restart"));
  button.SetImages(images::kRestart, images::kRestartHover);
  button.SetFaceColour(theme::kPageBackground);
  button.SizeToContent();
  EXPECT_EQ(button.size(), button.sizeHint());
  EXPECT_GE(button.width(), button.fontMetrics().horizontalAdvance(QStringLiteral("Restart")));
  const QImage face = button.grab().toImage();
  // The top-left pixel lies outside the picture and text, so it shows the face colour set above.
  EXPECT_EQ(face.pixel(0, 0), QColor(theme::kPageBackground).rgb());
}

}  // namespace
}  // namespace korvane::ui
