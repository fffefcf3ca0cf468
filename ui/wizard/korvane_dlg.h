// The main dialog of the program. It holds the wizard that walks the user through a recovery.
#pragma once

#include <QDialog>

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

class CKorvaneDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CKorvaneDlg(CKorvaneApp& app, QWidget* parent = nullptr);

 private:
  CKorvaneApp& m_app;
};

}  // namespace korvane::ui
