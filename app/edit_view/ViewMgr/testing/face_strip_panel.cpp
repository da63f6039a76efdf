/*
 * Rebuilds the strip from nothing on each call: the old children are removed first, then one
 * fixed-size panel per face is appended, with the selected index in another colour.
 */
#include "face_strip_panel.h"

using namespace PubQuindle;

void CFaceStripPanel::SetItems(CMediaInfo *, int32_t count, int32_t selection) {
  if (!m_pGrid) return;
  while (m_pGrid->GetChildCount() > 0) {
    if (Element *child = m_pGrid->RemoveChildAtRetain(0)) child->Destroy();  // takes the reference
  }
  for (int32_t i = 0; i < count; ++i) {
    Panel *item = new Panel();
    // 64 - 8 = 56, and the margin of 4 on both sides fills the 64 again.
    item->SetWidth(kFaceItemWidth - 8);
    item->SetHeight(kFaceItemWidth - 8);
    const DRect margin{4, 4, 4, 4};
    item->SetMargin(&margin);
    item->SetBkColor(i == selection ? 0xFF3C8CE6u : 0xFF5A5A5Au);
    m_pGrid->InsertChild(static_cast<int>(m_pGrid->GetChildCount()), item);
    item->Release();
  }
}
