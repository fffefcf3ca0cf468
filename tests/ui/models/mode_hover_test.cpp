// The mode page's description follows the mode button under the mouse.
#include <gtest/gtest.h>

#include "engine/core/records.h"
#include "ui/models/mode_hover.h"

namespace korvane::ui {
namespace {

// Flags in HoverOrder(): Recover Partition, Undelete, Unformat, Advance Scan.
TEST(ModeHover, TheFirstFlagInOrderWins) {
  struct Case {
    ModeHoverFlags flags;
    int chosen;
  };
  const Case cases[] = {
      {{false, false, false, false}, mode_button::kNone},
      {{false, true, false, false}, mode_button::kUndelete},
      {{false, false, false, true}, mode_button::kAdvanceScan},
      {{true, true, true, true}, mode_button::kRecoverPartition},
      {{false, true, true, false}, mode_button::kUndelete},
      {{false, false, true, true}, mode_button::kUnformat},
  };
  for (const Case& c : cases) EXPECT_EQ(ModeHover::Choose(c.flags), c.chosen);
}

TEST(ModeHover, DescriptionSwitchesAtOnceAndEndsOnTheIdleText) {
  ModeHover hover;
  EXPECT_EQ(hover.Description(), OpeningDescription());
  // Nothing hovered yet: no change, the opening text stays.
  EXPECT_FALSE(hover.Update({false, false, false, false}));
  EXPECT_EQ(hover.Update({false, true, false, false}), ModeDescription(mode_button::kUndelete));
  // Straight from Undelete onto Unformat, Undelete's leave seen after Unformat's enter.
  EXPECT_FALSE(hover.Update({false, true, true, false}));
  EXPECT_EQ(hover.Update({false, false, true, false}), ModeDescription(mode_button::kUnformat));
  EXPECT_FALSE(hover.Update({false, false, true, false}));
  const std::optional<QString> idle = hover.Update({false, false, false, false});
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle, IdleDescription());
  EXPECT_TRUE(idle->endsWith(QStringLiteral("and so on.")));
  EXPECT_NE(*idle, OpeningDescription());
}

TEST(ModeHover, ButtonsChooseTheirModes) {
  EXPECT_EQ(ModeOfButton(mode_button::kUndelete), scan_mode::kUndelete);
  EXPECT_EQ(ModeOfButton(mode_button::kUnformat), scan_mode::kUnformat);
  EXPECT_EQ(ModeOfButton(mode_button::kAdvanceScan), scan_mode::kAdvanceScan);
  EXPECT_EQ(ModeOfButton(mode_button::kRecoverPartition), scan_mode::kRecoverPartition);
  EXPECT_EQ(ModeOfButton(1), scan_mode::kNone);
  // Texts as the program has always written them, blanks and line breaks included.
  EXPECT_TRUE(ModeDescription(mode_button::kUnformat).endsWith(QStringLiteral("Recovery Mode. ")));
  EXPECT_TRUE(ModeDescription(mode_button::kUndelete).contains(QStringLiteral("shift + Del , deleted")));
  EXPECT_EQ(ModeDescription(mode_button::kRecoverPartition).count(QLatin1Char('\n')), 3);
}

}  // namespace
}  // namespace korvane::ui
