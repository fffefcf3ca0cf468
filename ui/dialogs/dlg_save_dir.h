// DlgSaveDir, "Set Dir for Recovery": where the recovered files go. The user types a folder or
// browses for one; the dialog shows the free space of its disk beside the size of the checked
// files. OK tests the folder first (TargetCheck): a refused folder is explained and the dialog stays
// open for another choice.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "ui/dialogs/picture_dialog.h"
#include "ui/models/recover_target.h"

class QCheckBox;
class QLineEdit;

namespace korvane::ui {

// What the dialog hands back: the folder and its two check boxes.
struct TargetFolderOptions {
  QString folder;
  bool recoverHidden = false;  // "Recover Hide File?"
  bool recoverSystem = false;  // "Recover System File?"
};

class DlgSaveDir : public PictureDialog {
  Q_OBJECT

 public:
  // Decides on a folder when OK is pressed.
  using Validator = std::function<TargetCheck(const QString& folder)>;
  // Asks the user for a folder, starting at `start`; empty when the user cancelled.
  using FolderChooser = std::function<QString(QWidget* parent, const QString& start)>;
  // The free space of a folder's disk; false when it cannot be read.
  using FreeSpaceProbe = std::function<bool(const QString& folder, std::uint64_t* bytes)>;

  explicit DlgSaveDir(QWidget* parent = nullptr);

  // The folder, free-space and files-size texts, in that order.
  void SetTexts(const QString& folder, const QString& freeSpace, const QString& filesSize);
  void SetValidator(Validator validator) { m_validator = std::move(validator); }
  void SetFolderChooser(FolderChooser chooser) { m_chooser = std::move(chooser); }
  void SetFreeSpaceProbe(FreeSpaceProbe probe) { m_probe = std::move(probe); }

  TargetFolderOptions Options() const;
  QString FreeSpaceText() const;
  QString FilesSizeText() const;

  // Browse: the folder chooser, then the free space of the chosen folder's disk.
  void OnBrowse();

 protected:
  void OnBnClickedOk() override;

 private:
  // The free-space text for the folder now typed: its disk's free space, or empty when unknown.
  void UpdateFreeSpace();

  QLineEdit* m_folder;
  QLineEdit* m_freeSpace;
  QLineEdit* m_filesSize;
  QCheckBox* m_hidden;
  QCheckBox* m_system;
  Validator m_validator;
  FolderChooser m_chooser;
  FreeSpaceProbe m_probe;
};

}  // namespace korvane::ui
