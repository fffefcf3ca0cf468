// Scenes of the results dialogs.
#include "tools/shots/shots.h"

namespace korvane::shots {

void RenderResultsShots(ShotContext&) {}

}  // namespace korvane::shots
