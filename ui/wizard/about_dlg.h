// CAboutDlg, "About Korvane": the program's icon, name and version, a line on what it does, and the
// maker's web page and support address. Offered from the main window's context menu.
#pragma once

#include "ui/dialogs/picture_dialog.h"
#include "ui/wizard/links.h"

class QLabel;

namespace korvane::ui {

class CAboutDlg : public PictureDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(links::UrlOpener opener, QWidget* parent = nullptr);

  QLabel* NameLabel() const { return m_name; }
  CMyBitmapButton* OkButton() const { return m_ok; }

  // "Korvane Recovery Version 0.1".
  static QString NameAndVersion();

 private:
  QLabel* m_name = nullptr;
  CMyBitmapButton* m_ok = nullptr;
};

}  // namespace korvane::ui
