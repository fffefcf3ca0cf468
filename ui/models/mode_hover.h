// The mode page's description: which mode button the mouse is over, and the text shown for it.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace korvane::ui {

// The four mode buttons, by control number, and the scan mode each one chooses.
namespace mode_button {
inline constexpr int kNone = 0;
inline constexpr int kUndelete = 1003;
inline constexpr int kAdvanceScan = 1004;
inline constexpr int kUnformat = 1005;
inline constexpr int kRecoverPartition = 1086;
}  // namespace mode_button

// The scan mode of a mode button (0 for anything else).
std::uint8_t ModeOfButton(int button);
// The mode button's label ("Undelete", ...) and its description.
QString ModeButtonText(int button);
QString ModeDescription(int button);

// The description shown when the page opens, and when the mouse has left the mode buttons.
QString OpeningDescription();
QString IdleDescription();

// Hover flags of the mode buttons, indexed like HoverOrder().
using ModeHoverFlags = std::array<bool, 4>;
// The order in which the buttons are asked: when several claim the mouse (one missed its leave),
// the first wins.
const std::array<int, 4>& HoverOrder();

// Remembers which button's description is shown. Invariant: Description() is the opening text
// until a button has been hovered, then that button's text or the idle text.
class ModeHover {
 public:
  // The button that owns the description now: the first in HoverOrder() whose flag is set, or none.
  static int Choose(const ModeHoverFlags& flags);
  // A hover flag changed: the new description when the chosen button changed, else nothing.
  std::optional<QString> Update(const ModeHoverFlags& flags);
  int Hovered() const { return m_hovered; }
  const QString& Description() const { return m_description; }

 private:
  int m_hovered = mode_button::kNone;
  QString m_description = OpeningDescription();
};

}  // namespace korvane::ui
