// A plain face strip for the view manager's tests and its test window (the program's is the
// template grid's, app/shell/face_strip.h): one item per face in the given panel, the current
// face's item marked; it counts the refreshes asked for.
#ifndef LUMETTA_EDIT_VIEW_FACE_STRIP_PANEL_H
#define LUMETTA_EDIT_VIEW_FACE_STRIP_PANEL_H

#include "ViewMgrEnv.h"
#include "quindle/Panel.h"
#include "zb_unknown.h"

inline constexpr double kFaceItemWidth = 64;

class CFaceStripPanel : public IFaceStrip {
 public:
  explicit CFaceStripPanel(PubQuindle::Element *grid) : m_pGrid(grid) {}
  double GetTemplateWidth() override { return kFaceItemWidth; }
  void SetItems(CMediaInfo *photo, int32_t count, int32_t selection) override;
  int32_t GetItemCount() override { return m_pGrid ? static_cast<int32_t>(m_pGrid->GetChildCount()) : 0; }
  void RefreshItems() override { ++m_nRefreshes; }
  int32_t GetRefreshCount() const { return m_nRefreshes; }

 private:
  CZBAutoPtr<PubQuindle::Element> m_pGrid;
  int32_t m_nRefreshes = 0;
};

#endif  // LUMETTA_EDIT_VIEW_FACE_STRIP_PANEL_H
