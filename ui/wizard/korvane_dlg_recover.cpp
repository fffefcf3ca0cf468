// The Recover button of the results step.
#include <cstdint>

#include "ui/dialogs/recover_command.h"
#include "ui/results/scan_result.h"
#include "ui/wizard/korvane_dlg.h"

namespace korvane::ui {

// Recover: asks for the target folder and runs the recovery job on the checked files (or on the
// checked search hits while the list shows them), under its progress dialog. Nothing happens before
// step 3.
void CKorvaneDlg::OnRecover() {
  if (Step() != 2 || m_resultPage == nullptr) return;
  RecoverSource source;
  source.checkedBytes = m_resultPage->GetCheckedTotals(&source.largestChecked);
  source.searchHits = m_resultPage->IsShowingSearchHits();
  if (source.searchHits) source.hits = m_resultPage->CheckedSearchHits();
  TargetFolderOptions target{m_strSaveDir, m_bHiddenFiles, m_bSystemFiles};
  RunRecoverCommand(m_app, this, source, target);
  m_strSaveDir = target.folder;
  m_bHiddenFiles = target.recoverHidden;
  m_bSystemFiles = target.recoverSystem;
}

}  // namespace korvane::ui
