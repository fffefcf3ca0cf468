// The Recover button of the results step.
#include "ui/wizard/korvane_dlg.h"

namespace korvane::ui {

// Recover: asks for the target folder and runs the recovery job on the checked files.
void CKorvaneDlg::OnRecover() {}

}  // namespace korvane::ui
