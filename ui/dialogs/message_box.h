// The program's message boxes: its name as the caption, plain text (names from disks and typed
// names are never read as markup), modal over a parent.
#pragma once

#include <QString>
#include <memory>

class QMessageBox;
class QWidget;

namespace korvane::ui {

inline constexpr const char* kProgramName = "Korvane Recovery";

// The box the two functions below run: a warning with OK, or a question with Yes and No (No the
// default, so Enter does not stop anything by accident).
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text, bool question);
// A message with an OK button.
void ShowMessage(QWidget* parent, const QString& text);
// A question with Yes and No; true for Yes.
bool AskYesNo(QWidget* parent, const QString& text);

}  // namespace korvane::ui
