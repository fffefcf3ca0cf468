// Layout in dialog units and the keyboard of the program's modal dialogs.
#include "ui/dialogs/picture_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>

namespace korvane::ui {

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

void PictureDialog::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    OnBnClickedOk();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace korvane::ui
