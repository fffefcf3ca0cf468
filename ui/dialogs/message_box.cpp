/*
 * Builds one QMessageBox per call, owned by a unique_ptr; the two blocking helpers run it modally
 * through exec().
 */
#include "ui/dialogs/message_box.h"

#include <QMessageBox>

namespace korvane::ui {

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const QString& text, bool question) {
  auto box = question ? std::make_unique<QMessageBox>(QMessageBox::Question, QString::fromLatin1(kProgramName), text,
                                                      QMessageBox::Yes | QMessageBox::No, parent)
                      : std::make_unique<QMessageBox>(QMessageBox::Warning, QString::fromLatin1(kProgramName), text,
                                                      QMessageBox::Ok, parent);
  box->setTextFormat(Qt::PlainText);
  box->setDefaultButton(question ? QMessageBox::No : QMessageBox::Ok);
  return box;
}

// The temporary box lives until the end of the full expression, so it is destroyed right after
// exec() returns.
void ShowMessage(QWidget* parent, const QString& text) { MakeMessageBox(parent, text, false)->exec(); }

bool AskYesNo(QWidget* parent, const QString& text) {
  // Any ending other than Yes, such as pressing No or Esc, gives false.
  return MakeMessageBox(parent, text, true)->exec() == QMessageBox::Yes;
}

}  // namespace korvane::ui
