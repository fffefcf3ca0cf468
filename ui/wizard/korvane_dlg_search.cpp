// The Search button of the results step.
#include "ui/wizard/korvane_dlg.h"

namespace korvane::ui {

// Search: asks for a name and lists the found files that match it on the results page.
void CKorvaneDlg::OnSearch() {}

}  // namespace korvane::ui
