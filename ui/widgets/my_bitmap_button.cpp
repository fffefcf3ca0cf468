// Drawing, hover tracking and keys of the picture button.
#include "ui/widgets/my_bitmap_button.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/widgets/theme.h"

namespace korvane::ui {

namespace {

// Space between the picture and the text, and around the content, in pixels.
constexpr int kGap = 3;
// kMargin is added on each side by sizeHint, so a button with a 32 by 32 picture and no text asks
// for 38 by 38 pixels.
constexpr int kMargin = 3;

}  // namespace

// Mouse tracking makes mouseMoveEvent arrive without a mouse button held, which keeps the hover
// flag current. StrongFocus lets both Tab and a click give the button focus.
CMyBitmapButton::CMyBitmapButton(QWidget* parent)
    : QAbstractButton(parent), m_face(theme::kPageBackground), m_text(theme::kLabelText), m_hoverText(theme::kHoverText) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
}

CMyBitmapButton::CMyBitmapButton(const QString& text, QWidget* parent) : CMyBitmapButton(parent) { setText(text); }

// updateGeometry is needed because ImageSize, and so sizeHint, takes all three pictures into
// account, not just the normal one.
void CMyBitmapButton::SetImages(int normal, int hover, int disabled) {
  m_normalImage = normal;
  m_hoverImage = hover;
  m_disabledImage = disabled;
  updateGeometry();
  update();
}

void CMyBitmapButton::SetFaceColour(QRgb face) {
  m_face = face;
  update();
}

void CMyBitmapButton::SetTextColours(QRgb normal, QRgb hover) {
  m_text = normal;
  m_hoverText = hover;
  update();
}

// The position decides whether sizeHint stacks the picture and the text or puts them side by side,
// so the hint changes too.
void CMyBitmapButton::SetImagePosition(ImagePosition position) {
  m_position = position;
  updateGeometry();
  update();
}

// A disabled button falls back to its normal picture when it has no disabled one. The hover
// picture is used only when the button is enabled and has one.
int CMyBitmapButton::CurrentImage() const {
  if (!isEnabled()) return m_disabledImage != images::kNone ? m_disabledImage : m_normalImage;
  if (m_hover && m_hoverImage != images::kNone) return m_hoverImage;
  return m_normalImage;
}

// A disabled button takes its text colour from the palette's disabled ButtonText and ignores its
// own two colours.
QRgb CMyBitmapButton::CurrentTextColour() const {
  if (!isEnabled()) return palette().color(QPalette::Disabled, QPalette::ButtonText).rgb();
  return m_hover ? m_hoverText : m_text;
}

// Takes the largest of the three natural sizes, so the button keeps its size when its picture
// changes. For example, 48x40 and 50x38 give 50x40. An unknown number gives an invalid size. If
// all three are unknown, the result stays invalid and becomes 0x0.
QSize CMyBitmapButton::ImageSize() const {
  QSize size = images::NaturalSize(m_normalImage);
  for (const int id : {m_hoverImage, m_disabledImage}) size = size.expandedTo(images::NaturalSize(id));
  return size.isValid() ? size : QSize(0, 0);
}

// Measures the whole text as one line, matching the single-line drawing in paintEvent.
QSize CMyBitmapButton::TextSize() const {
  if (text().isEmpty()) return QSize(0, 0);
  const QFontMetrics metrics = fontMetrics();
  return QSize(metrics.horizontalAdvance(text()), metrics.height());
}

// For example, a 48x48 picture above a 40x14 text gives content max(48,40)=48 wide and 48+3+14=65
// high, so the hint is 54x71. With the picture on the left it is 48+3+40=91 by 48, so the hint is
// 97x54. There is no gap when either part is empty.
QSize CMyBitmapButton::sizeHint() const {
  const QSize image = ImageSize();
  const QSize label = TextSize();
  const int gap = (!image.isEmpty() && !label.isEmpty()) ? kGap : 0;
  QSize content;
  if (m_position == ImagePosition::kAbove) {
    content = QSize(std::max(image.width(), label.width()), image.height() + gap + label.height());
  } else {
    content = QSize(image.width() + gap + label.width(), std::max(image.height(), label.height()));
  }
  return content + QSize(2 * kMargin, 2 * kMargin);
}

// A layout can never squeeze the button below its picture and text.
QSize CMyBitmapButton::minimumSizeHint() const { return sizeHint(); }

void CMyBitmapButton::SizeToContent() { resize(sizeHint()); }

// Returns early when nothing changed, so a stream of moves inside the button emits HoverChanged
// once, not on every move.
void CMyBitmapButton::SetHover(bool hover) {
  if (hover == m_hover) return;
  m_hover = hover;
  update();
  emit HoverChanged(hover);
}

void CMyBitmapButton::enterEvent(QEnterEvent* event) {
  SetHover(true);
  QAbstractButton::enterEvent(event);
}

void CMyBitmapButton::leaveEvent(QEvent* event) {
  SetHover(false);
  QAbstractButton::leaveEvent(event);
}

// Moves can arrive from outside the rectangle, for example while a mouse button is held after a
// press. Testing the position makes hover follow the pointer without waiting for a leave event.
void CMyBitmapButton::mouseMoveEvent(QMouseEvent* event) {
  SetHover(rect().contains(event->position().toPoint()));
  QAbstractButton::mouseMoveEvent(event);
}

void CMyBitmapButton::keyPressEvent(QKeyEvent* event) {
  // Enter goes on to the dialog even where the platform would let it press a button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // An ignored event goes on to the parent widget, so the dialog's own handling of Enter runs.
    event->ignore();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

// The content block is the sizeHint less the margins, centred in the current size. In a button
// larger than its hint the content is centred. In a smaller one the origin goes negative and the
// edges are cut off. While pressed, everything shifts one pixel right and down.
void CMyBitmapButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), QColor(m_face));

  const QSize image = ImageSize();
  const QSize label = TextSize();
  const int gap = (!image.isEmpty() && !label.isEmpty()) ? kGap : 0;
  const QSize content = sizeHint() - QSize(2 * kMargin, 2 * kMargin);
  QPoint origin((width() - content.width()) / 2, (height() - content.height()) / 2);
  if (isDown()) origin += QPoint(1, 1);

  QRect imageRect;
  QRect textRect;
  if (m_position == ImagePosition::kAbove) {
    // The picture is centred across the content width, and the text box spans that full width
    // below it.
    imageRect = QRect(QPoint(origin.x() + (content.width() - image.width()) / 2, origin.y()), image);
    textRect = QRect(QPoint(origin.x(), origin.y() + image.height() + gap), QSize(content.width(), label.height()));
  } else {
    // The picture is centred down the content height, and the text box starts right of it with the
    // gap.
    imageRect = QRect(QPoint(origin.x(), origin.y() + (content.height() - image.height()) / 2), image);
    textRect = QRect(QPoint(origin.x() + image.width() + gap, origin.y()), QSize(label.width(), content.height()));
  }

  const int shown = CurrentImage();
  if (shown != images::kNone) {
    // Each picture is rendered at its own natural size. It is then centred inside imageRect, which
    // has the size of the largest of the three. For example, a 48x40 picture in a 50x40 rect is
    // offset by (1,0).
    const QPixmap picture = images::Render(shown, images::NaturalSize(shown), devicePixelRatioF());
    if (!picture.isNull()) {
      // Without a disabled picture of its own, a disabled button fades its normal one.
      if (!isEnabled() && m_disabledImage == images::kNone) painter.setOpacity(0.4);
      const QSize natural = images::NaturalSize(shown);
      painter.drawPixmap(QRect(imageRect.topLeft() + QPoint((image.width() - natural.width()) / 2,
                                                             (image.height() - natural.height()) / 2),
                               natural),
                         picture);
      // Opacity is reset so the text and the focus outline are not faded.
      painter.setOpacity(1.0);
    }
  }
  if (!label.isEmpty()) {
    painter.setPen(QColor(CurrentTextColour()));
    painter.setFont(font());
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, text());
  }
  // WA_KeyboardFocusChange is set on the window once focus moves by keyboard, so a mouse click
  // alone shows no outline. The one-pixel inset keeps the 1.5-pixel pen inside the widget.
  if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
    QPen pen{QColor(m_hoverText)};
    pen.setWidthF(1.5);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
  }
}

}  // namespace korvane::ui
