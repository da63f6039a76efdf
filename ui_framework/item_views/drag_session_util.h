// The item view tests' drags: one stage of a framework drag session routed from an element under
// the drag, the session's source being the view itself or an element elsewhere.
#ifndef QUINDLE_DRAG_SESSION_UTIL_H
#define QUINDLE_DRAG_SESSION_UTIL_H

#include "quindle/DragDrop.h"
#include "quindle/Element.h"

namespace item_views_test {

// `stage` 0 enter, 1 leave, 2 drop (with `items` dragged), 3 move; `alternate` for enter and leave.
inline void SendDragStage(PubQuindle::Element *view, PubQuindle::Element *target, uint32_t stage,
                          PubQuindle::DPOINT at, bool from_this, PubQuindle::Element *alternate = nullptr,
                          long items = 0) {
  using namespace PubQuindle;
  Element *elsewhere = from_this ? nullptr : new Element();
  auto *session = new DragDropSession(from_this ? view : elsewhere);
  auto *array = new DDQuiArray();
  for (long k = 0; k < items; ++k) {
    auto *item = new Element();
    array->InsertItem(item);
    item->Destroy();  // the array's reference keeps it
  }
  session->SetData(1, array);
  array->Release();
  session->RetainSetTarget(target);
  TouchEventArgs touch(0x20002, target, at, 0xFFFFFFFFu, 0);
  switch (stage) {
    case 0: session->Enter(&touch, alternate); break;
    case 1: session->Leave(&touch, alternate); break;
    case 2: session->OnDrop(&touch); break;
    default: session->Move(&touch); break;
  }
  session->Destroy();
  if (elsewhere) elsewhere->Destroy();
}

}  // namespace item_views_test

#endif
