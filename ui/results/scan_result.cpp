// The results page.
#include "ui/results/scan_result.h"

#include "engine/core/app.h"

namespace korvane::ui {

ScanResult::ScanResult(CKorvaneApp& app, QWidget* parent) : QWidget(parent), m_app(app) {}

void ScanResult::Prepare() {
  if (m_app.m_nScanMode == scan_mode::kRecoverPartition) {
    m_app.MakeTopItem("Lost partition");
  } else {
    m_app.MakeTopItem(std::string(1, static_cast<char>(0x40 + m_app.m_nCurrentVolume)) + ":");
  }
}

void ScanResult::AttachResults() {}

void ScanResult::FillFileList(ItemId) {}

void ScanResult::ClearResults() { m_app.ReleaseResultSubtree(m_app.Results().Root()); }

}  // namespace korvane::ui
