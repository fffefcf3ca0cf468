// Message boxes with plain text under the program's caption.
#include "ui/dialogs/message_host.h"

#include <QMessageBox>

#include "ui/dialogs/message_box.h"

namespace korvane::ui {

void QtMessageHost::Notice(QWidget* parent, const QString& text) { ShowMessage(parent, text); }

bool QtMessageHost::Question(QWidget* parent, const QString& text) { return AskYesNo(parent, text); }

void QtMessageHost::ShowNotice(QWidget* parent, const QString& text) {
  // release() hands the box to Qt: WA_DeleteOnClose deletes it once it is closed, and open() shows
  // it window-modal without blocking.
  QMessageBox* box = MakeMessageBox(parent, text, false).release();
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

QPointer<QObject> QtMessageHost::OpenQuestion(QWidget* parent, const QString& text, std::function<void(bool)> answered) {
  QMessageBox* box = MakeMessageBox(parent, text, true).release();
  box->setAttribute(Qt::WA_DeleteOnClose);
  // The slot is bound to the box's own context, so it dies with the box; a null answered function
  // is skipped.
  QObject::connect(box, &QMessageBox::finished, box, [box, answered = std::move(answered)](int) {
    if (answered) answered(box->standardButton(box->clickedButton()) == QMessageBox::Yes);
  });
  box->open();
  // The QPointer turns null once the box deletes itself, and CloseQuestion then gets null and
  // returns at once.
  return QPointer<QObject>(box);
}

void QtMessageHost::CloseQuestion(QObject* question) {
  auto* box = qobject_cast<QMessageBox*>(question);
  if (box == nullptr) return;
  // Dropping the finished connection first keeps close() from reporting an answer.
  QObject::disconnect(box, &QMessageBox::finished, nullptr, nullptr);
  box->close();
}

MessageHost& DefaultMessageHost() {
  static QtMessageHost host;
  return host;
}

}  // namespace korvane::ui
