#include "ui/dialogs/recover_file_rename.h"

#include <sys/stat.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>

#include "engine/recover/target_folder.h"
#include "ui/dialogs/message_box.h"
#include "ui/models/list_texts.h"

namespace korvane::ui {

namespace {

// The question after the name, as the program has always worded it (no blank before it).
constexpr const char* kClashQuestion = "has existed already,Rename or Cover the File?";

}  // namespace

RecoverFileRename::RecoverFileRename(QWidget* parent)
    : PictureDialog(DialogUnits::TemplateFont(QStringLiteral("MS Shell Dlg"), 10), 230, 112, parent) {
  setWindowTitle(QStringLiteral("Rename"));
  setObjectName(QStringLiteral("RecoverFileRename"));
  // A caption without a system menu: the question is answered with the buttons (or Esc).
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

  m_message = AddLabel(QStringLiteral("The Current File Name Has Exist,Do you want to Rename or Cover the File?"), 7, 7,
                       216, 24);
  m_message->setAlignment(Qt::AlignCenter);
  m_message->setWordWrap(true);

  QLabel* label = AddLabel(QStringLiteral("The new name"), 7, 36, 52, 9);
  m_newName = AddEdit("newName", 62, 34, 161, 13);
  label->setBuddy(m_newName);
  m_rename = AddCheckBox(QStringLiteral("Rename File "), "rename", 7, 53, 110, 10);
  m_cover = AddCheckBox(QStringLiteral("Cover the file"), "cover", 7, 65, 110, 10);
  m_always = AddCheckBox(QStringLiteral("Always select this answer"), "always", 7, 77, 130, 10);
  // Rename and Cover are a pair of exclusive choices with neither chosen at first; a click on the
  // chosen one keeps it chosen.
  auto* choice = new QButtonGroup(this);
  choice->setExclusive(true);
  choice->addButton(m_rename);
  choice->addButton(m_cover);

  AddOkCancelButtons(118, 173, 88);
  m_newName->setFocus();
}

void RecoverFileRename::SetClashName(const QString& name) {
  m_strMessage = name + QString::fromLatin1(kClashQuestion);
  // A long name is shortened in its middle, so that it and the question fit the two lines there are.
  const QString shown = m_message->fontMetrics().elidedText(name, Qt::ElideMiddle, m_message->width() * 3 / 5);
  m_message->setText(shown + QString::fromLatin1(kClashQuestion));
  m_message->setToolTip(PlainToolTip(m_strMessage));
  m_newName->setText(QStringLiteral("Rename-") + name);
  m_newName->selectAll();
}

void RecoverFileRename::SetProposedName(const QString& name) {
  if (name.isEmpty()) return;
  m_newName->setText(name);
  m_newName->selectAll();
}

void RecoverFileRename::SetTargetDir(const QString& folder) { m_strFolder = folder; }

QString RecoverFileRename::NewName() const { return m_newName->text(); }

RecoveryPrompter::RenameDecision RecoverFileRename::Decision() const {
  using Action = RecoveryPrompter::RenameDecision::Action;
  RecoveryPrompter::RenameDecision decision;
  decision.action = m_cover->isChecked() ? Action::kCover : m_rename->isChecked() ? Action::kRename : Action::kSkip;
  decision.newName = m_newName->text().toStdString();
  decision.always = m_always->isChecked();
  return decision;
}

void RecoverFileRename::OnBnClickedOk() {
  if (!m_cover->isChecked() && !m_rename->isChecked()) {
    ShowMessage(this, QStringLiteral("Please Select Rename or Cover"));
    return;
  }
  if (m_rename->isChecked()) {
    // The name is tested as the job will write it; anything of that name (a file, a folder, a
    // link) is in the way.
    const std::string clean = CleanNameComponent(m_newName->text().toStdString());
    const QString path = QDir(m_strFolder).filePath(QString::fromStdString(clean));
    struct stat st {};
    if (m_newName->text().isEmpty() || ::lstat(path.toStdString().c_str(), &st) == 0) {
      ShowMessage(this, QStringLiteral("Please Rename again!"));
      return;
    }
  }
  done(QDialog::Accepted);
}

}  // namespace korvane::ui
