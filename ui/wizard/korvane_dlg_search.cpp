// The Search button of the results step.
#include <utility>

#include "ui/dialogs/recover_command.h"
#include "ui/results/scan_result.h"
#include "ui/wizard/korvane_dlg.h"

namespace korvane::ui {

// Search: asks for a name and lists the found files that match it on the results page. Nothing
// happens before step 3, or when the user cancels.
void CKorvaneDlg::OnSearch() {
  if (Step() != 2 || m_resultPage == nullptr) return;
  if (auto hits = RunSearchCommand(m_app, this)) m_resultPage->ShowSearchHits(std::move(*hits));
}

}  // namespace korvane::ui
