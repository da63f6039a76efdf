// The tool panel of the skin-area window: zoom controls with the navigator, the brush, eraser and
// pan tools, five brush and five eraser sizes, and Undo, Redo, Reset and Revert over the mask
// view's layer history. It keeps both radii and the tool in the user profile. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_SKIN_SELECT_PANEL_H
#define LUMETTA_EDIT_VIEW_SKIN_SELECT_PANEL_H

#include <string>

#include "PVNavigator.h"
#include "SkinSelectLogic.h"
#include "ToolWindowEnv.h"
#include "ToolZoomControls.h"

class CSkinSelectDlg;
class CEditCompareViewer;

class CSkinSelectPanel : public CToolZoomPanel {
 public:
  // After the zoom controls.
  enum Element {
    kChkBrush = kZoomElementCount, kChkEraser, kChkDrag,
    kTxtSize, kTxtPen, kDplBrushSize, kChkBSize1, kDplEraserSize = kChkBSize1 + kSkinSizeCount, kChkESize1,
    kBtnRevert = kChkESize1 + kSkinSizeCount, kBtnReset, kBtnUndo, kBtnRedo, kElementCount
  };
  static const char *const kElementNames[kElementCount];

  CSkinSelectPanel(IToolWindowEnv *env, PubQuindle::Application *app, PubQuindle::Element *root,
                   CSkinSelectDlg *dialog, std::string ui_folder);
  ~CSkinSelectPanel() override;

  void Init();
  void Uninit();
  void Show(bool visible, int32_t default_tool);
  void Refresh();
  bool IsVisible() const { return m_bVisible; }
  int32_t GetTool() const { return m_nTool; }
  // The current tool's radius in view points; -1 under the pan tool.
  int32_t GetToolRadius() const;
  int32_t GetBrushRadius() const { return m_nBrushRadius; }
  int32_t GetEraserRadius() const { return m_nEraserRadius; }

  void SetTool(int32_t tool);
  void ChangeToolSize(bool larger);
  void Undo();
  void Redo();
  void Reset();
  void Revert();
  void UpdateHistoryButtons();

  PubQuindle::Element *GetElement(int index) const {
    return index >= 0 && index < kElementCount ? m_pElements[index].operator->() : nullptr;
  }
  CPVNavigator *GetNavigator() const { return m_pNavigator; }

  // Handlers.
  void OnToolClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnToolHover(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnSizeClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnSizeHover(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnRevertClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnResetClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnUndoClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnRedoClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  CEditCompareViewer *Viewer() override;
  PubQuindle::Element *ElementAt(int index) const override { return GetElement(index); }
  class CSkinSelectViewMgr *View();
  void AttachHandlers(bool attach);
  void UpdateToolBoxes();
  void UpdateSizeBoxes(bool all);
  std::string ToolName(int32_t tool);
  void SizeClicked(bool eraser_row, int32_t index);
  bool Visible(int index);

  CZBAutoPtr<PubQuindle::Element> m_pRoot;
  std::string m_UIFolder;
  bool m_bVisible = false;
  int32_t m_nTool = -1;
  CZBAutoPtr<PubQuindle::Element> m_pElements[kElementCount];
  CSkinSelectDlg *m_pDialog;
  int32_t m_nBrushRadius = kSkinSizeRadii[0], m_nEraserRadius = kSkinSizeRadii[0];
  CZBAutoPtr<CPVNavigator> m_pNavigator;
  bool m_bAttached = false;
};

#endif  // LUMETTA_EDIT_VIEW_SKIN_SELECT_PANEL_H
