// The mode page: its buttons, the hover description and its proportional layout.
#include "ui/wizard/dlg_start.h"

#include <QLabel>
#include <QResizeEvent>

#include "engine/core/app.h"
#include "ui/models/layout_anchor.h"
#include "ui/widgets/my_bitmap_button.h"
#include "ui/widgets/theme.h"

namespace korvane::ui {

namespace {

// The page's template, in dialog units of its font.
constexpr int kPageWidth = 375;
constexpr int kPageHeight = 200;

struct ModeButtonSpec {
  int id;
  int x;
  int y;
  int normalImage;
  int hoverImage;
};

// In the order they are made, which is also the Tab order.
constexpr std::array<ModeButtonSpec, 4> kModeButtons = {{
    {mode_button::kUndelete, 15, 20, images::kModeUndelete, images::kModeUndeleteHover},
    {mode_button::kUnformat, 100, 20, images::kModeUnformat, images::kModeUnformatHover},
    {mode_button::kAdvanceScan, 185, 20, images::kModeAdvance, images::kModeAdvanceHover},
    {mode_button::kRecoverPartition, 270, 20, images::kModePartition, images::kModePartitionHover},
}};

}  // namespace

DlgStart::DlgStart(CKorvaneApp& app, QWidget* parent)
    : QFrame(parent), m_app(app), m_units(DialogUnits::TemplateFont(8)) {
  setObjectName(QStringLiteral("DlgStart"));
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setFont(DialogUnits::TemplateFont(8));
  theme::SetBackground(this, theme::kPageBackground);
  theme::SetTextColour(this, theme::kLabelText);

  for (const ModeButtonSpec& mode : kModeButtons) {
    auto* button = new CMyBitmapButton(ModeButtonText(mode.id), this);
    button->setObjectName(QStringLiteral("mode%1").arg(mode.id));
    button->SetImagePosition(CMyBitmapButton::ImagePosition::kAbove);
    button->SetFaceColour(theme::kPageBackground);
    button->SetTextColours(theme::kLabelText, theme::kHoverText);
    button->SetImages(mode.normalImage, mode.hoverImage);
    button->SetDescription(ModeDescription(mode.id));
    // Keyboard and screen-reader users get the description without the mouse.
    button->setAccessibleDescription(ModeDescription(mode.id));
    button->move(m_units.X(mode.x), m_units.Y(mode.y));
    button->SizeToContent();
    const int id = mode.id;
    connect(button, &QAbstractButton::clicked, this, [this, id] { OnModeButton(id); });
    connect(button, &CMyBitmapButton::HoverChanged, this, &DlgStart::OnHoverChanged);
    for (std::size_t i = 0; i < HoverOrder().size(); ++i) {
      if (HoverOrder()[i] == id) m_buttons[i] = button;
    }
  }

  m_description = new QLabel(m_hover.Description(), this);
  m_description->setObjectName(QStringLiteral("description"));
  m_description->setTextFormat(Qt::PlainText);
  m_description->setWordWrap(true);
  m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_description->setFrameStyle(QFrame::Box | QFrame::Plain);
  m_description->setMargin(4);
  m_description->setFont(theme::StepTextFont());
  m_description->setGeometry(m_units.Rect(50, 110, 255, 70));

  // Laid out from the template's size whenever the wizard fits the page into its place.
  m_previousClient = m_units.Size(kPageWidth, kPageHeight);
  resize(m_previousClient);
}

CMyBitmapButton* DlgStart::ModeButton(int id) const {
  for (std::size_t i = 0; i < HoverOrder().size(); ++i) {
    if (HoverOrder()[i] == id) return m_buttons[i];
  }
  return nullptr;
}

void DlgStart::OnModeButton(int id) {
  const std::uint8_t mode = ModeOfButton(id);
  if (mode == scan_mode::kNone || m_app.m_nScanMode == mode) return;
  m_app.m_nScanMode = mode;
  emit WizardNext();
}

void DlgStart::OnHoverChanged() {
  ModeHoverFlags flags{};
  for (std::size_t i = 0; i < m_buttons.size(); ++i) flags[i] = m_buttons[i] != nullptr && m_buttons[i]->IsHovered();
  if (const std::optional<QString> text = m_hover.Update(flags)) m_description->setText(*text);
}

void DlgStart::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  const QSize next = event->size();
  // A page squeezed to nothing keeps its layout: scaling to zero could never be undone.
  if (next.isEmpty()) return;
  // The mode buttons keep their size and spread their centres; the description grows with the page.
  for (CMyBitmapButton* button : m_buttons) {
    button->setGeometry(AnchorRect(button->geometry(), anchor::kScaleCentre, m_previousClient, next));
  }
  m_description->setGeometry(AnchorRect(m_description->geometry(), anchor::kFollow, m_previousClient, next));
  m_previousClient = next;
}

}  // namespace korvane::ui
