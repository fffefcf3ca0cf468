// CFindFileDlg, "Find File": the name to look for in the results and how to compare it. OK returns
// the pattern normalised ("*.*" for every name with a dot, "*.x" for names holding ".x") with the
// three options; CANCEL, Esc and the close box return nothing.
#pragma once

#include "ui/dialogs/picture_dialog.h"
#include "ui/models/file_search.h"

class QCheckBox;
class QLineEdit;

namespace korvane::ui {

class CFindFileDlg : public PictureDialog {
  Q_OBJECT

 public:
  explicit CFindFileDlg(QWidget* parent = nullptr);

  // The options, once the dialog has ended with Accepted.
  const FindOptions& Options() const { return m_options; }

 protected:
  void OnBnClickedOk() override;

 private:
  QLineEdit* m_pattern;
  QCheckBox* m_caseSensitive;
  QCheckBox* m_fullName;
  QCheckBox* m_includeFolders;
  FindOptions m_options;
};

}  // namespace korvane::ui
