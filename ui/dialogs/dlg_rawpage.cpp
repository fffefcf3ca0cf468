// The Advance Scan range dialog.
#include "ui/dialogs/dlg_rawpage.h"

#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "engine/core/app.h"

namespace korvane::ui {

namespace {

// The sector edits are read-only; the sector numbers change only through the sliders, and
// ShowSectors writes them in.
QLineEdit* AddSectorEdit(PictureDialog* dialog, int x, int y, int width, int height) {
  auto* edit = new QLineEdit(dialog);
  edit->setReadOnly(true);
  theme::SetTextColour(edit, theme::kHoverText);
  dialog->Place(edit, x, y, width, height);
  return edit;
}

// Every slider counts positions from 0 to RawRangeModel::kSliderMax, not sectors, and the model
// turns a position into a sector. A page step such as Page Up moves 10 positions.
QSlider* AddSlider(PictureDialog* dialog, int x, int y, int width, int height) {
  auto* slider = new QSlider(Qt::Horizontal, dialog);
  slider->setRange(0, RawRangeModel::kSliderMax);
  slider->setTickPosition(QSlider::NoTicks);
  slider->setPageStep(10);
  dialog->Place(slider, x, y, width, height);
  return slider;
}

}  // namespace

DlgRawpage::DlgRawpage(const CKorvaneApp& app, QWidget* parent)
    : PictureDialog(DialogUnits::TemplateFont(10), 222, 130, parent) {
  setObjectName(QStringLiteral("DlgRawpage"));
  setWindowTitle(QStringLiteral("RAW Recovery Properties"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

  m_size = AddLabel(QString(), 45, 5, 176, 12);
  m_size->setObjectName(QStringLiteral("size"));
  AddLabel(QStringLiteral("Start Sector"), 48, 21, 40, 14);
  m_startEdit = AddSectorEdit(this, 88, 21, 40, 14);
  m_startEdit->setObjectName(QStringLiteral("startSector"));
  m_startSlider = AddSlider(this, 46, 37, 174, 13);
  m_startSlider->setObjectName(QStringLiteral("startSlider"));
  AddLabel(QStringLiteral("End Sector"), 48, 59, 40, 14);
  m_endEdit = AddSectorEdit(this, 88, 59, 40, 14);
  m_endEdit->setObjectName(QStringLiteral("endSector"));
  m_endSlider = AddSlider(this, 45, 72, 174, 14);
  m_endSlider->setObjectName(QStringLiteral("endSlider"));
  m_ok = AddPictureButton(QStringLiteral("OK"), 120, 106, images::kOk, images::kOkHover,
                          CMyBitmapButton::ImagePosition::kAbove);
  m_cancel = AddPictureButton(QStringLiteral("CANCEL"), 171, 106, images::kCancel, images::kCancelHover,
                              CMyBitmapButton::ImagePosition::kAbove);

  // With no current volume, the size label stays empty and the model never gets a sector count.
  if (const std::optional<RawVolume> volume = CurrentRawVolume(app)) {
    m_size->setText(QString::fromStdString(volume->sizeText).trimmed());
    m_model.SetVolume(volume->sectors);
  }
  // Without a volume there is nothing to choose: the range stays 0..0.
  m_startSlider->setEnabled(m_model.HasVolume());
  m_endSlider->setEnabled(m_model.HasVolume());
  // These values are set before the signals are connected below, so they do not run OnStartMoved
  // or OnEndMoved. That is why ShowSectors is called once by hand.
  m_startSlider->setValue(m_model.StartPosition());
  m_endSlider->setValue(m_model.EndPosition());
  ShowSectors();

  connect(m_startSlider, &QSlider::valueChanged, this, &DlgRawpage::OnStartMoved);
  connect(m_endSlider, &QSlider::valueChanged, this, &DlgRawpage::OnEndMoved);
  connect(m_ok, &QAbstractButton::clicked, this, [this] { OnBnClickedOk(); });
  connect(m_cancel, &QAbstractButton::clicked, this, [this] { OnBnClickedCancel(); });
  m_startSlider->setFocus();
}

void DlgRawpage::OnStartMoved(int position) {
  // The model can keep the start at a different position than the one asked for. Putting the
  // slider back there sends valueChanged again, which runs this handler once more with `held`.
  const int held = m_model.MoveStart(position);
  if (held != position) m_startSlider->setValue(held);
  ShowSectors();
}

void DlgRawpage::OnEndMoved(int position) {
  // This works like OnStartMoved: a position the model refuses is replaced by the one it holds,
  // and that runs this handler again.
  const int held = m_model.MoveEnd(position);
  if (held != position) m_endSlider->setValue(held);
  ShowSectors();
}

void DlgRawpage::ShowSectors() {
  m_startEdit->setText(QString::number(m_model.StartSector()));
  m_endEdit->setText(QString::number(m_model.EndSector()));
}

void DlgRawpage::OnBnClickedOk() {
  if (m_range == nullptr) return;
  // The range gets the model's sector numbers, not the slider positions.
  m_range->startSector = m_model.StartSector();
  m_range->endSector = m_model.EndSector();
  done(QDialog::Accepted);
}

}  // namespace korvane::ui
