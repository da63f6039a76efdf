// The drag start shared by the grids' pointer input: a drag session carrying the items a
// delegate handed out for the pressed item.
#ifndef QUINDLE_ITEM_DRAG_H
#define QUINDLE_ITEM_DRAG_H

#include "quindle/DragDrop.h"

namespace PubQuindle {

// Opens the drag session of `touch_id` from `source` with data `type` and a copy of `array` (null
// entries are skipped; the caller keeps its reference). False when no session was opened.
inline bool StartItemDrag(uint32_t touch_id, Element *source, uint32_t type, QuiArray *array) {
  DragDropSession *session = GetQuiDragDrop()->_CreateDDSession(touch_id, source);
  if (!session) return false;
  auto *items = new DDQuiArray();
  for (long k = 0, n = array->GetCount(); k < n; ++k) {
    IUnknown *item = array->GetItem(k);
    items->InsertItem(item);
    if (item) item->Release();
  }
  session->SetData(type, items);
  items->Release();
  session->Release();
  return true;
}

}  // namespace PubQuindle

#endif
