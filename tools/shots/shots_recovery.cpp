// Scenes of the recovery dialogs.
#include "tools/shots/shots.h"

namespace korvane::shots {

void RenderRecoveryShots(ShotContext&) {}

}  // namespace korvane::shots
