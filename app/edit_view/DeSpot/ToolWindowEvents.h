// What the tool windows' hosts share: the framework's input events as the dialogs take them, and
// the navigator's thumbnail made from an image in memory. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_TOOL_WINDOW_EVENTS_H
#define LUMETTA_EDIT_VIEW_TOOL_WINDOW_EVENTS_H

#include "ToolWindowEnv.h"
#include "quindle/EventArgs.h"

// A press (its position in *pointer) or a key going down or up with Ctrl and Shift as held now;
// false for every other event.
bool ToolSysEventFromArgs(PubQuindle::EventArgs *args, ToolSysEvent *event, PubQuindle::DPOINT *pointer);

// Every `step`-th pixel of a 24- or 32-bit image, 32 bits; empty for other images.
CZBAutoPtr<CImageData> SubsampledThumbnail(CImageData *image, int32_t step);

#endif  // LUMETTA_EDIT_VIEW_TOOL_WINDOW_EVENTS_H
