// Mode buttons, their descriptions and the choice of the hovered one.
#include "ui/models/mode_hover.h"

#include "engine/core/records.h"

namespace korvane::ui {

// Maps a button's control number to the scan mode it chooses. kNone and any number other than the
// four buttons give scan_mode::kNone.
std::uint8_t ModeOfButton(int button) {
  switch (button) {
    case mode_button::kUndelete:
      return scan_mode::kUndelete;
    case mode_button::kUnformat:
      return scan_mode::kUnformat;
    case mode_button::kAdvanceScan:
      return scan_mode::kAdvanceScan;
    case mode_button::kRecoverPartition:
      return scan_mode::kRecoverPartition;
    default:
      return scan_mode::kNone;
  }
}

// Any number that is not one of the four buttons gets an empty label.
QString ModeButtonText(int button) {
  switch (button) {
    case mode_button::kUndelete:
      return QStringLiteral("Undelete");
    case mode_button::kUnformat:
      return QStringLiteral("Unformat");
    case mode_button::kAdvanceScan:
      return QStringLiteral("Advance Scan");
    case mode_button::kRecoverPartition:
      return QStringLiteral("Recover Partition");
    default:
      return QString();
  }
}

// kNone and unknown numbers fall back to the idle text. So once Update has seen a button hovered,
// clearing every flag shows the idle description, not the opening one.
QString ModeDescription(int button) {
  switch (button) {
    case mode_button::kUndelete:
      return QStringLiteral(
          "Recover delete file\nRecover files or folders deleted by shift + Del , deleted from the recycle Bin\n"
          "Recover files lost by uninstalling software or virus\nRecover files deleted by some mistake operation,and "
          "so on.");
    case mode_button::kUnformat:
      return QStringLiteral(
          "Recover data after hard drive was formatted\nIf you have changed the partition size,please select the "
          "Partition Recovery Mode. ");
    case mode_button::kAdvanceScan:
      return QStringLiteral(
          "Advance Scan the drive\nhelp you find some files which name have corruptted ,or new files are saved after "
          "formatting.");
    case mode_button::kRecoverPartition:
      return QStringLiteral(
          "Recover lost files after partitions deleted.\nRecover files after repartition drive\nRecover the whole hard "
          "disk \nrecover lost files if some drive had errors happened or system prompting to format it.");
    default:
      return IdleDescription();
  }
}

QString OpeningDescription() {
  return QStringLiteral(
      "Korvane recovery Software,Help you recover formatted drive,deleted file,lost partition drive data.");
}

QString IdleDescription() {
  return QStringLiteral(
      "Korvane recovery Software,Help you recover formatted drive,deleted file,lost partition drive data and so on.");
}

// Built once, on the first call. Flag i of ModeHoverFlags belongs to order[i]; for example, flags
// {false, true, false, true} mean Undelete and Advance Scan both claim the mouse.
const std::array<int, 4>& HoverOrder() {
  static const std::array<int, 4> order = {mode_button::kRecoverPartition, mode_button::kUndelete,
                                           mode_button::kUnformat, mode_button::kAdvanceScan};
  return order;
}

int ModeHover::Choose(const ModeHoverFlags& flags) {
  // The first set flag wins, so the example {false, true, false, true} gives kUndelete. All flags
  // clear gives kNone.
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i]) return HoverOrder()[i];
  }
  return mode_button::kNone;
}

std::optional<QString> ModeHover::Update(const ModeHoverFlags& flags) {
  const int chosen = Choose(flags);
  // A change of flags that keeps the same winner yields nothing. Before any hover, all-clear flags
  // give kNone, which equals the starting m_hovered, so the opening text stays.
  if (chosen == m_hovered) return std::nullopt;
  m_hovered = chosen;
  // The description is stored before it is returned, so Description() always matches Hovered().
  m_description = ModeDescription(chosen);
  return m_description;
}

}  // namespace korvane::ui
