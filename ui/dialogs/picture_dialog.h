// PictureDialog: the base of the program's modal dialogs. A flat dialog laid out in dialog units of
// its template font, whose visible picture buttons stand for OK and Cancel: Enter acts as OK whatever
// has the focus (a focused picture button leaves Enter to the dialog; Space presses it), Esc and the
// close box as Cancel, each through the dialog's own OnBnClickedOk and OnBnClickedCancel.
#pragma once

#include <QDialog>
#include <QFont>
#include <utility>

class QCheckBox;
class QLabel;
class QLineEdit;

class QLabel;
class QProgressBar;

#include "ui/widgets/dialog_units.h"
#include "ui/widgets/my_bitmap_button.h"
#include "ui/widgets/theme.h"

namespace korvane::ui {

class PictureDialog : public QDialog {
  Q_OBJECT

 public:
  // A dialog of `width` x `height` dialog units of `templateFont`, on `background`.
  PictureDialog(const QFont& templateFont, int width, int height, QWidget* parent = nullptr,
                QRgb background = theme::kDialogBackground);

  const DialogUnits& Units() const { return m_units; }

  // Places a widget at a rectangle given in dialog units.
  void Place(QWidget* widget, int x, int y, int width, int height) const;
  // A label of plain text (it may carry a name read from a disk) at a rectangle in dialog units.
  QLabel* AddLabel(const QString& text, int x, int y, int width, int height);
  // A progress bar from `low` to `high`, empty, without a percentage, at a rectangle in dialog units.
  QProgressBar* AddProgressBar(int low, int high, int x, int y, int width, int height);
  // A picture button with the dialog's colours at (x, y) in dialog units, sized to its content; Tab
  // order follows creation order.
  CMyBitmapButton* AddPictureButton(const QString& text, int x, int y, int normalImage, int hoverImage,
                                    CMyBitmapButton::ImagePosition position = CMyBitmapButton::ImagePosition::kLeft);
  // The visible "OK" and "CANCEL" picture buttons of a template, named "ok" and "cancel", at one
  // height; they reach OnBnClickedOk and OnBnClickedCancel as Enter and Esc do. OK comes first.
  std::pair<CMyBitmapButton*, CMyBitmapButton*> AddOkCancelButtons(int okX, int cancelX, int y);
  // Template controls at rectangles in dialog units, named for tests and tools where a name is
  // given; edits draw their text in the input colour.
  QLineEdit* AddEdit(const char* objectName, int x, int y, int width, int height);
  QCheckBox* AddCheckBox(const QString& text, const char* objectName, int x, int y, int width, int height);

  // Esc and the close box arrive here (QDialog sends both to reject()).
  void reject() override { OnBnClickedCancel(); }

 protected:
  // What OK and Cancel do; by default, close with Accepted or Rejected.
  virtual void OnBnClickedOk() { done(QDialog::Accepted); }
  virtual void OnBnClickedCancel() { done(QDialog::Rejected); }
  void keyPressEvent(QKeyEvent* event) override;

 private:
  DialogUnits m_units;
  QRgb m_background;
};

}  // namespace korvane::ui
