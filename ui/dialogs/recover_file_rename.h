// RecoverFileRename, "Rename": asked by the recovery job when a file to be written exists already in
// its folder. The user renames the new file (the proposal is "Rename-" + the name, or the first of
// its numbered forms that is free) or covers the old one, optionally for every later clash of the
// same recovery. Cancel, Esc and the close box skip the file.
#pragma once

#include <QString>

#include "engine/recover/recovery_job.h"
#include "ui/dialogs/picture_dialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace korvane::ui {

class RecoverFileRename : public PictureDialog {
  Q_OBJECT

 public:
  explicit RecoverFileRename(QWidget* parent = nullptr);

  // The clashing name: sets the question and proposes the new name, "Rename-" + the name.
  void SetClashName(const QString& name);
  // Proposes another new name instead: the first of the Rename- forms that is free in the folder
  // ("Rename(2)-photo.jpg" when "Rename-photo.jpg" is taken). Nothing changes for an empty one.
  void SetProposedName(const QString& name);
  // The folder that receives the file; a new name is tested against it.
  void SetTargetDir(const QString& folder);
  // The answer, once the dialog has ended with Accepted.
  RecoveryPrompter::RenameDecision Decision() const;

  QString Message() const { return m_strMessage; }
  QString NewName() const;

 protected:
  void OnBnClickedOk() override;

 private:
  QLabel* m_message;
  QLineEdit* m_newName;
  QCheckBox* m_rename;
  QCheckBox* m_cover;
  QCheckBox* m_always;
  QString m_strMessage;
  QString m_strFolder;
};

}  // namespace korvane::ui
