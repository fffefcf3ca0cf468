// Message boxes with plain text under the program's caption.
#include "ui/dialogs/message_host.h"

#include <QApplication>
#include <QMessageBox>

namespace korvane::ui {

namespace {

QMessageBox* MakeBox(QWidget* parent, QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons) {
  auto* box = new QMessageBox(icon, QApplication::applicationName(), text, buttons, parent);
  // Texts may carry names read from a disk: never let them be taken for markup.
  box->setTextFormat(Qt::PlainText);
  return box;
}

}  // namespace

void QtMessageHost::Notice(QWidget* parent, const QString& text) {
  QMessageBox* box = MakeBox(parent, QMessageBox::Information, text, QMessageBox::Ok);
  box->exec();
  delete box;
}

bool QtMessageHost::Question(QWidget* parent, const QString& text) {
  QMessageBox* box = MakeBox(parent, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No);
  box->setDefaultButton(QMessageBox::No);
  const bool yes = box->exec() == QMessageBox::Yes;
  delete box;
  return yes;
}

void QtMessageHost::ShowNotice(QWidget* parent, const QString& text) {
  QMessageBox* box = MakeBox(parent, QMessageBox::Information, text, QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

QPointer<QObject> QtMessageHost::OpenQuestion(QWidget* parent, const QString& text, std::function<void(bool)> answered) {
  QMessageBox* box = MakeBox(parent, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No);
  box->setDefaultButton(QMessageBox::No);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, box, [box, answered = std::move(answered)](int) {
    if (answered) answered(box->standardButton(box->clickedButton()) == QMessageBox::Yes);
  });
  box->open();
  return QPointer<QObject>(box);
}

void QtMessageHost::CloseQuestion(QObject* question) {
  auto* box = qobject_cast<QMessageBox*>(question);
  if (box == nullptr) return;
  QObject::disconnect(box, &QMessageBox::finished, nullptr, nullptr);
  box->close();
}

MessageHost& DefaultMessageHost() {
  static QtMessageHost host;
  return host;
}

}  // namespace korvane::ui
