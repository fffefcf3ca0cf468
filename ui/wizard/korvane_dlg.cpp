#include "ui/wizard/korvane_dlg.h"

#include "engine/core/app.h"

namespace korvane::ui {

CKorvaneDlg::CKorvaneDlg(CKorvaneApp& app, QWidget* parent) : QDialog(parent), m_app(app) {
  setWindowTitle(QStringLiteral("Korvane Recovery"));
  setObjectName(QStringLiteral("CKorvaneDlg"));
  resize(760, 540);
  QPalette background = palette();
  background.setColor(QPalette::Window, QColor(200, 220, 240));
  setPalette(background);
  setAutoFillBackground(true);
}

}  // namespace korvane::ui
