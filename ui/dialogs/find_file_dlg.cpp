/*
 * Builds the Find File form in dialog units of its template font. OK copies the three check boxes
 * and the normalised pattern into the options that Options() returns. Cancel keeps the base
 * dialog's plain Rejected ending, so the options then keep their default values.
 */
#include "ui/dialogs/find_file_dlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

namespace korvane::ui {

CFindFileDlg::CFindFileDlg(QWidget* parent)
    : PictureDialog(DialogUnits::TemplateFont(QStringLiteral("MS Shell Dlg"), 10), 188, 79, parent) {
  setWindowTitle(QStringLiteral("Find File"));
  setObjectName(QStringLiteral("CFindFileDlg"));

  QLabel* label = AddLabel(QStringLiteral("File Name"), 7, 7, 35, 14);
  m_pattern = AddEdit("pattern", 43, 7, 138, 13);
  label->setBuddy(m_pattern);
  m_caseSensitive = AddCheckBox(QStringLiteral("Case sensitive"), "caseSensitive", 7, 26, 65, 10);
  m_fullName = AddCheckBox(QStringLiteral("Full file name match"), "fullName", 7, 38, 82, 10);
  m_includeFolders = AddCheckBox(QStringLiteral("Including file folders"), "includeFolders", 7, 49, 82, 10);
  AddOkCancelButtons(84, 136, 58);
  // Focus starts in the pattern edit, and Enter anywhere still reaches OnBnClickedOk through the
  // base dialog's key handling.
  m_pattern->setFocus();
}

void CFindFileDlg::OnBnClickedOk() {
  m_options.caseSensitive = m_caseSensitive->isChecked();
  m_options.fullNameMatch = m_fullName->isChecked();
  m_options.includeFolders = m_includeFolders->isChecked();
  // The options are filled before done(), so a caller reading Options() after exec() returns
  // Accepted sees them complete.
  m_options.pattern = NormaliseFindPattern(m_pattern->text());
  done(QDialog::Accepted);
}

}  // namespace korvane::ui
