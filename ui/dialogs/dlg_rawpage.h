// DlgRawpage, "RAW Recovery Properties": before an Advance Scan, the range of sectors of the current
// volume to search, chosen with a start and an end slider. OK fills the RawRange the wizard attached;
// CANCEL (or Esc) starts no scan.
#pragma once

#include "engine/core/scan_params.h"
#include "ui/dialogs/picture_dialog.h"
#include "ui/models/raw_range.h"

class QLabel;
class QLineEdit;
class QSlider;

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

class DlgRawpage : public PictureDialog {
  Q_OBJECT

 public:
  explicit DlgRawpage(const CKorvaneApp& app, QWidget* parent = nullptr);

  // The block OK fills; without one, OK leaves the dialog open.
  void SetRange(RawRange* range) { m_range = range; }

  const RawRangeModel& Model() const { return m_model; }
  QSlider* StartSlider() const { return m_startSlider; }
  QSlider* EndSlider() const { return m_endSlider; }
  QLineEdit* StartEdit() const { return m_startEdit; }
  QLineEdit* EndEdit() const { return m_endEdit; }
  QLabel* SizeLabel() const { return m_size; }
  CMyBitmapButton* OkButton() const { return m_ok; }
  CMyBitmapButton* CancelButton() const { return m_cancel; }

 protected:
  void OnBnClickedOk() override;

 private:
  void OnStartMoved(int position);
  void OnEndMoved(int position);
  void ShowSectors();

  RawRangeModel m_model;
  RawRange* m_range = nullptr;
  QLabel* m_size = nullptr;
  QLineEdit* m_startEdit = nullptr;
  QLineEdit* m_endEdit = nullptr;
  QSlider* m_startSlider = nullptr;
  QSlider* m_endSlider = nullptr;
  CMyBitmapButton* m_ok = nullptr;
  CMyBitmapButton* m_cancel = nullptr;
};

}  // namespace korvane::ui
