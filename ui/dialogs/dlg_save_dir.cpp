#include "ui/dialogs/dlg_save_dir.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>

#include "engine/core/app.h"
#include "ui/dialogs/message_box.h"

namespace korvane::ui {

namespace {

QString ChooseFolderWithDialog(QWidget* parent, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, QStringLiteral("Set Dir for Recovery"), start,
                                           QFileDialog::ShowDirsOnly);
}

QLineEdit* AddEdit(PictureDialog* dialog, const char* name, int x, int y, int width, bool readOnly) {
  auto* edit = new QLineEdit(dialog);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setReadOnly(readOnly);
  theme::SetTextColour(edit, theme::kHoverText);
  dialog->Place(edit, x, y, width, 13);
  return edit;
}

QLabel* AddLabel(PictureDialog* dialog, const QString& text, int x, int y, int width) {
  auto* label = new QLabel(text, dialog);
  dialog->Place(label, x, y, width, 10);
  return label;
}

}  // namespace

DlgSaveDir::DlgSaveDir(QWidget* parent)
    : PictureDialog(DialogUnits::TemplateFont(QStringLiteral("MS Shell Dlg"), 10), 250, 118, parent),
      m_chooser(ChooseFolderWithDialog),
      m_probe(FreeSpaceOf) {
  setWindowTitle(QStringLiteral("Set Dir for Recovery"));
  setObjectName(QStringLiteral("DlgSaveDir"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

  QLabel* folderLabel = AddLabel(this, QStringLiteral("DIR to Save File"), 7, 9, 62);
  m_folder = AddEdit(this, "folder", 70, 7, 120, false);
  folderLabel->setBuddy(m_folder);
  CMyBitmapButton* browse = AddPictureButton(QStringLiteral("Browse"), 195, 4, images::kBrowse, images::kBrowseHover);
  browse->setObjectName(QStringLiteral("browse"));

  m_hidden = new QCheckBox(QStringLiteral("Recover Hide File?"), this);
  m_hidden->setObjectName(QStringLiteral("hidden"));
  Place(m_hidden, 7, 28, 120, 10);
  m_system = new QCheckBox(QStringLiteral("Recover System File?"), this);
  m_system->setObjectName(QStringLiteral("system"));
  Place(m_system, 7, 40, 120, 10);

  AddLabel(this, QStringLiteral("Left Space"), 7, 58, 62);
  m_freeSpace = AddEdit(this, "freeSpace", 70, 56, 90, true);
  AddLabel(this, QStringLiteral("Files Size"), 7, 75, 62);
  m_filesSize = AddEdit(this, "filesSize", 70, 73, 90, true);

  CMyBitmapButton* ok = AddPictureButton(QStringLiteral("OK"), 138, 94, images::kOk, images::kOkHover);
  ok->setObjectName(QStringLiteral("ok"));
  CMyBitmapButton* cancel = AddPictureButton(QStringLiteral("CANCEL"), 193, 94, images::kCancel, images::kCancelHover);
  cancel->setObjectName(QStringLiteral("cancel"));

  // Tab goes from the folder to Browse, the check boxes, then OK and CANCEL.
  setTabOrder(m_folder, browse);
  setTabOrder(browse, m_hidden);
  setTabOrder(m_hidden, m_system);
  setTabOrder(m_system, ok);
  setTabOrder(ok, cancel);
  m_freeSpace->setFocusPolicy(Qt::ClickFocus);
  m_filesSize->setFocusPolicy(Qt::ClickFocus);

  connect(browse, &QAbstractButton::clicked, this, &DlgSaveDir::OnBrowse);
  connect(ok, &QAbstractButton::clicked, this, [this] { OnBnClickedOk(); });
  connect(cancel, &QAbstractButton::clicked, this, [this] { OnBnClickedCancel(); });
  // A folder typed by hand gets its free space once the user leaves the field (or presses Enter).
  connect(m_folder, &QLineEdit::editingFinished, this, &DlgSaveDir::UpdateFreeSpace);
  m_folder->setFocus();
}

void DlgSaveDir::SetTexts(const QString& folder, const QString& freeSpace, const QString& filesSize) {
  m_folder->setText(folder);
  m_freeSpace->setText(freeSpace);
  m_filesSize->setText(filesSize);
}

TargetFolderOptions DlgSaveDir::Options() const {
  return {m_folder->text(), m_hidden->isChecked(), m_system->isChecked()};
}

QString DlgSaveDir::FreeSpaceText() const { return m_freeSpace->text(); }

QString DlgSaveDir::FilesSizeText() const { return m_filesSize->text(); }

void DlgSaveDir::UpdateFreeSpace() {
  std::uint64_t bytes = 0;
  const QString folder = m_folder->text();
  if (!folder.isEmpty() && m_probe && m_probe(folder, &bytes)) {
    m_freeSpace->setText(QString::fromStdString(FormatSize(bytes)).trimmed());
  } else {
    m_freeSpace->clear();
  }
}

void DlgSaveDir::OnBrowse() {
  if (!m_chooser) return;
  const QString chosen = m_chooser(this, m_folder->text());
  // A cancelled browser leaves the folder as it was.
  if (chosen.isEmpty()) return;
  m_folder->setText(chosen);
  UpdateFreeSpace();
}

void DlgSaveDir::OnBnClickedOk() {
  if (m_validator) {
    const TargetCheck check = m_validator(m_folder->text());
    if (!check.Accepted()) {
      ShowMessage(this, check.message);
      m_folder->setFocus();
      return;
    }
  }
  done(QDialog::Accepted);
}

}  // namespace korvane::ui
