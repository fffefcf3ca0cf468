#include "ui/dialogs/find_file_dlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

namespace korvane::ui {

namespace {

QCheckBox* AddCheckBox(PictureDialog* dialog, const QString& text, const char* name, int y, int width) {
  auto* box = new QCheckBox(text, dialog);
  box->setObjectName(QString::fromLatin1(name));
  dialog->Place(box, 7, y, width, 10);
  return box;
}

}  // namespace

CFindFileDlg::CFindFileDlg(QWidget* parent)
    : PictureDialog(DialogUnits::TemplateFont(QStringLiteral("MS Shell Dlg"), 10), 188, 79, parent) {
  setWindowTitle(QStringLiteral("Find File"));
  setObjectName(QStringLiteral("CFindFileDlg"));

  auto* label = new QLabel(QStringLiteral("File Name"), this);
  Place(label, 7, 7, 35, 14);
  m_pattern = new QLineEdit(this);
  m_pattern->setObjectName(QStringLiteral("pattern"));
  theme::SetTextColour(m_pattern, theme::kHoverText);
  Place(m_pattern, 43, 7, 138, 13);
  label->setBuddy(m_pattern);

  m_caseSensitive = AddCheckBox(this, QStringLiteral("Case sensitive"), "caseSensitive", 26, 65);
  m_fullName = AddCheckBox(this, QStringLiteral("Full file name match"), "fullName", 38, 82);
  m_includeFolders = AddCheckBox(this, QStringLiteral("Including file folders"), "includeFolders", 49, 82);

  CMyBitmapButton* ok = AddPictureButton(QStringLiteral("OK"), 84, 58, images::kOk, images::kOkHover);
  ok->setObjectName(QStringLiteral("ok"));
  CMyBitmapButton* cancel = AddPictureButton(QStringLiteral("CANCEL"), 136, 58, images::kCancel, images::kCancelHover);
  cancel->setObjectName(QStringLiteral("cancel"));
  connect(ok, &QAbstractButton::clicked, this, [this] { OnBnClickedOk(); });
  connect(cancel, &QAbstractButton::clicked, this, [this] { OnBnClickedCancel(); });
  m_pattern->setFocus();
}

void CFindFileDlg::OnBnClickedOk() {
  m_options.caseSensitive = m_caseSensitive->isChecked();
  m_options.fullNameMatch = m_fullName->isChecked();
  m_options.includeFolders = m_includeFolders->isChecked();
  m_options.pattern = NormaliseFindPattern(m_pattern->text());
  done(QDialog::Accepted);
}

}  // namespace korvane::ui
