// DlgFormatAttr, "Format recovery properties": before an Unformat scan, which file system the volume
// had, its cluster size and which copy of its metadata to trust. OK fills the FormatOptions the
// wizard attached; CANCEL (or Esc) starts no scan.
#pragma once

#include "engine/core/scan_params.h"
#include "ui/dialogs/picture_dialog.h"

class QComboBox;
class QLabel;

namespace korvane {
class CKorvaneApp;
}

namespace korvane::ui {

class DlgFormatAttr : public PictureDialog {
  Q_OBJECT

 public:
  // `app` tells the current volume's sector size, in which the cluster size is counted.
  explicit DlgFormatAttr(const CKorvaneApp& app, QWidget* parent = nullptr);

  // The block OK fills; without one, OK leaves the dialog open.
  void SetOptions(FormatOptions* options) { m_options = options; }

  QComboBox* FileSystemList() const { return m_fileSystem; }
  QComboBox* ClusterSizeList() const { return m_clusterSize; }
  QComboBox* MetadataCopyList() const { return m_metadataCopy; }
  CMyBitmapButton* OkButton() const { return m_ok; }
  CMyBitmapButton* CancelButton() const { return m_cancel; }

 protected:
  void OnBnClickedOk() override;

 private:
  QComboBox* AddList(const QStringList& entries, const QString& selected, int x, int y, int width);

  std::uint32_t m_bytesPerSector = 0;
  FormatOptions* m_options = nullptr;
  QComboBox* m_fileSystem = nullptr;
  QComboBox* m_clusterSize = nullptr;
  QComboBox* m_metadataCopy = nullptr;
  CMyBitmapButton* m_ok = nullptr;
  CMyBitmapButton* m_cancel = nullptr;
};

}  // namespace korvane::ui
