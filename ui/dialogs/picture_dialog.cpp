// Layout in dialog units and the keyboard of the program's modal dialogs.
#include "ui/dialogs/picture_dialog.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

namespace korvane::ui {

// The template font sets both the dialog units and the font the widgets draw with, so sizes in
// units follow that font; the fixed size stops the user from resizing.
PictureDialog::PictureDialog(const QFont& templateFont, int width, int height, QWidget* parent, QRgb background)
    : QDialog(parent), m_units(templateFont), m_background(background) {
  setFont(templateFont);
  theme::SetBackground(this, background);
  theme::SetTextColour(this, theme::kLabelText);
  setFixedSize(m_units.Size(width, height));
}

void PictureDialog::Place(QWidget* widget, int x, int y, int width, int height) const {
  widget->setGeometry(m_units.Rect(x, y, width, height));
}

QLabel* PictureDialog::AddLabel(const QString& text, int x, int y, int width, int height) {
  auto* label = new QLabel(text, this);
  label->setTextFormat(Qt::PlainText);
  Place(label, x, y, width, height);
  return label;
}

QProgressBar* PictureDialog::AddProgressBar(int low, int high, int x, int y, int width, int height) {
  auto* bar = new QProgressBar(this);
  bar->setRange(low, high);
  bar->setValue(low);
  bar->setTextVisible(false);
  Place(bar, x, y, width, height);
  return bar;
}

// Only the top-left corner is given in dialog units; SizeToContent runs last, after text, colours,
// images and image position are set, so it measures the final content.
CMyBitmapButton* PictureDialog::AddPictureButton(const QString& text, int x, int y, int normalImage, int hoverImage,
                                                 CMyBitmapButton::ImagePosition position) {
  auto* button = new CMyBitmapButton(text, this);
  button->SetFaceColour(m_background);
  button->SetTextColours(theme::kLabelText, theme::kHoverText);
  button->SetImages(normalImage, hoverImage);
  button->SetImagePosition(position);
  button->move(m_units.X(x), m_units.Y(y));
  button->SizeToContent();
  return button;
}

std::pair<CMyBitmapButton*, CMyBitmapButton*> PictureDialog::AddOkCancelButtons(int okX, int cancelX, int y) {
  CMyBitmapButton* ok = AddPictureButton(QStringLiteral("OK"), okX, y, images::kOk, images::kOkHover);
  ok->setObjectName(QStringLiteral("ok"));
  CMyBitmapButton* cancel = AddPictureButton(QStringLiteral("CANCEL"), cancelX, y, images::kCancel, images::kCancelHover);
  cancel->setObjectName(QStringLiteral("cancel"));
  // Clicks go through the virtual handlers, so whatever a subclass's override does for OK or
  // Cancel also happens when these buttons are pressed.
  connect(ok, &QAbstractButton::clicked, this, [this] { OnBnClickedOk(); });
  connect(cancel, &QAbstractButton::clicked, this, [this] { OnBnClickedCancel(); });
  return {ok, cancel};
}

QLineEdit* PictureDialog::AddEdit(const char* objectName, int x, int y, int width, int height) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(QString::fromLatin1(objectName));
  theme::SetTextColour(edit, theme::kHoverText);
  Place(edit, x, y, width, height);
  return edit;
}

QCheckBox* PictureDialog::AddCheckBox(const QString& text, const char* objectName, int x, int y, int width, int height) {
  auto* box = new QCheckBox(text, this);
  box->setObjectName(QString::fromLatin1(objectName));
  Place(box, x, y, width, height);
  return box;
}

void PictureDialog::keyPressEvent(QKeyEvent* event) {
  // Enter counts only when no modifier other than the keypad flag is held, so Return and keypad
  // Enter both act as OK, while Ctrl+Enter falls through to QDialog.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    OnBnClickedOk();
    event->accept();
    return;
  }
  // Every other key goes to QDialog, Esc included, which QDialog turns into reject() and so into
  // OnBnClickedCancel.
  QDialog::keyPressEvent(event);
}

}  // namespace korvane::ui
