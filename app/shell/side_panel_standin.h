// The side panels as the main frame, the photo bin and the tools see them: the side-panel
// manager with its style, custom and makeup panels.
#pragma once

#include "side_panel_mgr.h"
