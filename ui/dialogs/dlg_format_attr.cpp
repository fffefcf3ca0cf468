// The Unformat options dialog.
#include "ui/dialogs/dlg_format_attr.h"

#include <QComboBox>
#include <QLabel>

#include "engine/core/app.h"
#include "ui/models/format_options.h"

namespace korvane::ui {

DlgFormatAttr::DlgFormatAttr(const CKorvaneApp& app, QWidget* parent)
    : PictureDialog(DialogUnits::TemplateFont(10), 180, 90, parent) {
  setObjectName(QStringLiteral("DlgFormatAttr"));
  setWindowTitle(QStringLiteral("Format recovery properties"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  const int volume = app.m_nCurrentVolume;
  // Slots are counted from 1, so volume n reads m_devices[n - 1]. Any number outside 1..kSlotCount
  // leaves m_bytesPerSector at 0, and that 0 is what ApplyTexts later receives.
  if (volume >= 1 && volume <= kSlotCount) m_bytesPerSector = app.m_devices[volume - 1].BytesPerSector();

  AddLabel(QStringLiteral("File System"), 7, 20, 45, 8);
  AddLabel(QStringLiteral("Cluser Size"), 7, 36, 78, 8);
  AddLabel(QStringLiteral("FAT/MFT Choose"), 7, 53, 57, 8);
  // Each list opens on its "Same As Now" or "NOT SURE" entry, found by its text. If that text is
  // missing, findText gives -1 and the list starts with no current item.
  m_fileSystem = AddList(format_choice::FileSystems(), QStringLiteral("Same As Now"), 65, 18, 100);
  m_fileSystem->setObjectName(QStringLiteral("fileSystem"));
  m_clusterSize = AddList(format_choice::ClusterSizes(), QStringLiteral("NOT SURE"), 65, 34, 100);
  m_clusterSize->setObjectName(QStringLiteral("clusterSize"));
  m_metadataCopy = AddList(format_choice::MetadataCopies(), QStringLiteral("NOT SURE"), 65, 50, 100);
  m_metadataCopy->setObjectName(QStringLiteral("metadataCopy"));

  m_ok = AddPictureButton(QStringLiteral("OK"), 70, 70, images::kOk, images::kOkHover);
  m_cancel = AddPictureButton(QStringLiteral("CANCEL"), 125, 70, images::kCancel, images::kCancelHover);
  connect(m_ok, &QAbstractButton::clicked, this, [this] { OnBnClickedOk(); });
  connect(m_cancel, &QAbstractButton::clicked, this, [this] { OnBnClickedCancel(); });
  m_fileSystem->setFocus();
}

// The entries are shown in SortedForList's order, not the order they were passed in.
QComboBox* DlgFormatAttr::AddList(const QStringList& entries, const QString& selected, int x, int y, int width) {
  auto* list = new QComboBox(this);
  list->addItems(format_choice::SortedForList(entries));
  list->setCurrentIndex(list->findText(selected));
  theme::SetTextColour(list, theme::kHoverText);
  const QRect place = Units().Rect(x, y, width, 12);
  // The width and position come from dialog units, but the height is the combo box's own size
  // hint, so the box is never squeezed to 12 units.
  list->setGeometry(QRect(place.topLeft(), QSize(place.width(), list->sizeHint().height())));
  return list;
}

void DlgFormatAttr::OnBnClickedOk() {
  if (m_options == nullptr) return;
  // ApplyTexts gets the three texts as shown and the sector size, and writes the result into the
  // block the wizard attached. The dialog closes as Accepted only after that.
  format_choice::ApplyTexts(m_clusterSize->currentText(), m_metadataCopy->currentText(), m_fileSystem->currentText(),
                            m_bytesPerSector, *m_options);
  done(QDialog::Accepted);
}

}  // namespace korvane::ui
