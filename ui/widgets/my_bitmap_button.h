// CMyBitmapButton: the picture button of every dialog of the program. It draws a picture above or
// left of its text on a flat face, without a border; the picture and the text colour change while
// the mouse is over it, and it has a picture of its own when disabled. It tells whoever listens when
// the mouse comes onto it or leaves it, and carries a description that the mode page shows.
//
// Keyboard: Tab reaches it and Space presses it. Enter is not the button's: it goes on to the dialog,
// which gives it one meaning whatever has the focus (OK, pause, or nothing at all), so a button that
// merely holds the focus is never pressed by it. While it has the keyboard focus after a Tab, a thin
// outline in the hover colour shows where the focus is.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include "ui/widgets/images.h"

namespace korvane::ui {

class CMyBitmapButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum class ImagePosition { kAbove, kLeft };

  explicit CMyBitmapButton(QWidget* parent = nullptr);
  CMyBitmapButton(const QString& text, QWidget* parent = nullptr);

  // Pictures by resource number (images::Id); kNone for a state without a picture of its own.
  void SetImages(int normal, int hover = images::kNone, int disabled = images::kNone);
  void SetFaceColour(QRgb face);
  void SetTextColours(QRgb normal, QRgb hover);
  void SetImagePosition(ImagePosition position);
  void SetDescription(const QString& description) { m_description = description; }
  const QString& Description() const { return m_description; }

  // True while the last mouse position the button saw lay inside it.
  bool IsHovered() const { return m_hover; }
  // The picture the button shows in its current state (kNone when it has none).
  int CurrentImage() const;
  QRgb CurrentTextColour() const;
  // Resizes the button to its picture and text, keeping its top-left corner.
  void SizeToContent();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The hover flag changed: the mouse came onto the button or left it.
  void HoverChanged(bool hovered);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SetHover(bool hover);
  QSize ImageSize() const;
  QSize TextSize() const;

  QString m_description;
  bool m_hover = false;
  int m_normalImage = images::kNone;
  int m_hoverImage = images::kNone;
  int m_disabledImage = images::kNone;
  QRgb m_face;
  QRgb m_text;
  QRgb m_hoverText;
  ImagePosition m_position = ImagePosition::kAbove;
};

}  // namespace korvane::ui
