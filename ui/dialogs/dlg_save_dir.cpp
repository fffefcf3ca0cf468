/*
 * Holds the recovery folder dialog's state: the folder edit, two check boxes and two read-only
 * size fields, plus three replaceable callbacks. The chooser starts as a QFileDialog folder picker
 * and the probe as FreeSpaceOf, and the setters can swap either. The free-space field is refreshed
 * from the probe when the folder edit finishes or when Browse returns a folder, while the
 * files-size field changes only through SetTexts. OK asks the validator, if one is set, and a
 * refusal shows its message and keeps the dialog open with the folder edit focused.
 */
#include "ui/dialogs/dlg_save_dir.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>

#include "engine/core/app.h"
#include "ui/dialogs/message_box.h"
#include "ui/models/list_texts.h"

namespace korvane::ui {

namespace {

// QFileDialog gives back an empty string when the user cancels, which OnBrowse treats as "keep the
// old folder".
QString ChooseFolderWithDialog(QWidget* parent, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, QStringLiteral("Set Dir for Recovery"), start,
                                           QFileDialog::ShowDirsOnly);
}

}  // namespace

DlgSaveDir::DlgSaveDir(QWidget* parent)
    : PictureDialog(DialogUnits::TemplateFont(QStringLiteral("MS Shell Dlg"), 10), 250, 118, parent),
      m_chooser(ChooseFolderWithDialog),
      m_probe(FreeSpaceOf) {
  setWindowTitle(QStringLiteral("Set Dir for Recovery"));
  setObjectName(QStringLiteral("DlgSaveDir"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

  QLabel* folderLabel = AddLabel(QStringLiteral("DIR to Save File"), 7, 9, 62, 10);
  m_folder = AddEdit("folder", 70, 7, 120, 13);
  folderLabel->setBuddy(m_folder);
  CMyBitmapButton* browse = AddPictureButton(QStringLiteral("Browse"), 195, 4, images::kBrowse, images::kBrowseHover);
  browse->setObjectName(QStringLiteral("browse"));
  m_hidden = AddCheckBox(QStringLiteral("Recover Hide File?"), "hidden", 7, 28, 120, 10);
  m_system = AddCheckBox(QStringLiteral("Recover System File?"), "system", 7, 40, 120, 10);
  AddLabel(QStringLiteral("Left Space"), 7, 58, 62, 10);
  m_freeSpace = AddEdit("freeSpace", 70, 56, 90, 13);
  m_freeSpace->setReadOnly(true);
  AddLabel(QStringLiteral("Files Size"), 7, 75, 62, 10);
  m_filesSize = AddEdit("filesSize", 70, 73, 90, 13);
  m_filesSize->setReadOnly(true);
  // The OK and CANCEL buttons come back as a pair so that they can close the Tab chain below.
  const auto [ok, cancel] = AddOkCancelButtons(138, 193, 94);

  // Tab goes from the folder to Browse, the check boxes, then OK and CANCEL.
  setTabOrder(m_folder, browse);
  setTabOrder(browse, m_hidden);
  setTabOrder(m_hidden, m_system);
  setTabOrder(m_system, ok);
  setTabOrder(ok, cancel);
  // The two size fields are read-only and left out of the Tab chain, but a click can still focus
  // them.
  m_freeSpace->setFocusPolicy(Qt::ClickFocus);
  m_filesSize->setFocusPolicy(Qt::ClickFocus);

  connect(browse, &QAbstractButton::clicked, this, &DlgSaveDir::OnBrowse);
  // A folder typed by hand gets its free space once the user leaves the field (or presses Enter).
  connect(m_folder, &QLineEdit::editingFinished, this, &DlgSaveDir::UpdateFreeSpace);
  m_folder->setFocus();
}

// This fills the free-space text exactly as given and does not call the probe, so it only changes
// when the edit is finished or Browse picks a folder.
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

// For example, "docs" or a probe that fails clears the field, while "/tmp" with a probe that
// succeeds shows SizeText of the bytes it wrote.
void DlgSaveDir::UpdateFreeSpace() {
  std::uint64_t bytes = 0;
  const QString folder = m_folder->text();
  // Only a whole path names a disk; OK refuses any other.
  if (folder.startsWith(QLatin1Char('/')) && m_probe && m_probe(folder, &bytes)) {
    m_freeSpace->setText(SizeText(bytes));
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

// With no validator set, any text is accepted, including an empty folder.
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
