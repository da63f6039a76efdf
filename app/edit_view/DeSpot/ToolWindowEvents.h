// What the tool windows' hosts share: the framework's input events as the dialogs take them, the
// dialogs' and panels' tables of element handlers, and the navigator's thumbnail made from an
// image in memory. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_TOOL_WINDOW_EVENTS_H
#define LUMETTA_EDIT_VIEW_TOOL_WINDOW_EVENTS_H

#include <span>

#include "ToolWindowEnv.h"
#include "quindle/EventArgs.h"
#include "quindle/EventManager.h"

// A press (its position in *pointer) or a key going down or up with Ctrl and Shift as held now;
// false for every other event.
bool ToolSysEventFromArgs(PubQuindle::EventArgs *args, ToolSysEvent *event, PubQuindle::DPOINT *pointer);

// The handler of event `code` on the owner's element at `index` of its element list.
struct ToolHook {
  int index;
  uint32_t code;
  PubQuindle::QuiEventHandler handler;
};

// Each hook's handler on `target` added to its element of `elements` or (`attach` false) removed;
// a hook whose element the markup lacks is passed over.
void ToolAttachHooks(const CZBAutoPtr<PubQuindle::Element> *elements, std::span<const ToolHook> hooks,
                     PubQuindle::IUnknown *target, bool attach);

// Every `step`-th pixel of a 24- or 32-bit image, 32 bits; empty for other images.
CZBAutoPtr<CImageData> SubsampledThumbnail(CImageData *image, int32_t step);

#endif  // LUMETTA_EDIT_VIEW_TOOL_WINDOW_EVENTS_H
