// Scenes of the wizard dialogs.
#include "tools/shots/shots.h"

namespace korvane::shots {

void RenderWizardShots(ShotContext&) {}

}  // namespace korvane::shots
