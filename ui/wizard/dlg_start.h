// DlgStart: step 0 of the wizard, the mode page. Four picture buttons, one per scan mode, above a
// description of the button under the mouse. A click stores the mode in the engine and moves the
// wizard on at once; the page has no Next of its own.
#pragma once

#include <QFrame>
#include <array>

#include "ui/models/mode_hover.h"
#include "ui/widgets/dialog_units.h"

class QLabel;

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

class CMyBitmapButton;

class DlgStart : public QFrame {
  Q_OBJECT

 public:
  explicit DlgStart(CKorvaneApp& app, QWidget* parent = nullptr);

  // The mode button with a control number of mode_button (null for any other number).
  CMyBitmapButton* ModeButton(int id) const;
  QLabel* DescriptionLabel() const { return m_description; }
  const ModeHover& Hover() const { return m_hover; }

  // A mode button was clicked: stores its mode and asks the wizard to move on, unless that mode is
  // already the engine's.
  void OnModeButton(int id);

 signals:
  // Asks the main dialog to move on exactly as its Next button does.
  void WizardNext();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnHoverChanged();

  CKorvaneApp& m_app;
  DialogUnits m_units;
  QSize m_previousClient;
  // In HoverOrder(): Recover Partition, Undelete, Unformat, Advance Scan.
  std::array<CMyBitmapButton*, 4> m_buttons{};
  QLabel* m_description = nullptr;
  ModeHover m_hover;
};

}  // namespace korvane::ui
