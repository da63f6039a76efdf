// The tool panel of the spot-removal window: zoom controls with the navigator, the spot and pan
// tools, five spot sizes, and Undo, Redo, Reset and Revert over the dialog's history of spot
// lists. It keeps the spot size and the tool in the user profile. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_DESPOT_PANEL_H
#define LUMETTA_EDIT_VIEW_DESPOT_PANEL_H

#include <string>

#include "DeSpotLogic.h"
#include "PVNavigator.h"
#include "ToolWindowEnv.h"
#include "ToolZoomControls.h"
#include "edit_operation.h"

// Holds the window's choice of tool and spot radius, which the photo area reads back through
// GetEditMode and GetSpotRadius whenever it handles the pointer. The dialog is known only by a
// plain pointer, through which the panel finds the photo area and the history. Init binds the
// layout and shows the panel; Uninit saves the two choices and lets go of the elements.
class CDeSpotDlg;

// The settings section for both saved values; a different name would lose what users have stored.
inline constexpr const char *kDeSpotSection = "DeSpotDlg";

class CDeSpotPanel : public CToolZoomPanel {
 public:
  // After the zoom controls.
  enum Element {
    // Continues the base class's numbering, so one array and one GetElement serve both sets of
    // controls.
    kChkPen = kZoomElementCount, kChkDrag, kTxtSize, kTxtPen, kDplSpotSize, kChkSpot1,
    // The size boxes are addressed as kChkSpot1 + i for kSpotSizes[i], so they must stay
    // consecutive and in table order.
    kChkSpot5 = kChkSpot1 + kSpotSizeCount - 1, kBtnRevert, kBtnReset, kBtnUndo, kBtnRedo, kElementCount
  };
  static const char *const kElementNames[kElementCount];

  CDeSpotPanel(IToolWindowEnv *env, PubQuindle::Application *app, PubQuindle::Element *root, CDeSpotDlg *dialog,
               std::string ui_folder);
  ~CDeSpotPanel() override;

  void Init();
  void Uninit();
  // `default_tool` counts only while no tool is set.
  void Show(bool visible, int32_t default_tool);
  void Refresh();
  bool IsVisible() const { return m_bVisible; }
  int32_t GetEditMode() const { return m_nTool; }
  int32_t GetSpotRadius() const { return m_nRadius; }

  void SetEditMode(int32_t tool);
  void ChangeSpotSize(bool larger);
  void Undo();
  void Redo();
  void Reset();
  void Revert();
  void UpdateHistoryButtons();

  PubQuindle::Element *GetElement(int index) const {
    // An index outside the enum gives null rather than reading past the array.
    return index >= 0 && index < kElementCount ? m_pElements[index].operator->() : nullptr;
  }
  CPVNavigator *GetNavigator() const { return m_pNavigator; }

  // Handlers.
  void OnPenClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnDragClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnToolHover(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnSpotSizeClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnSpotSizeHover(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnRevertClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnResetClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnUndoClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnRedoClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  CEditCompareViewer *Viewer() override;
  PubQuindle::Element *ElementAt(int index) const override { return GetElement(index); }
  CEditOPHistoryMgr *History();
  void AttachHandlers(bool attach);
  void UpdateToolBoxes();
  void UpdateSizeBoxes();
  std::string ToolName(int32_t tool);
  void SizeClicked(int32_t index);
  void ApplySpotList(CEditOperation *op);
  void SubmitRun(const SpotParams *list);

  CZBAutoPtr<PubQuindle::Element> m_pRoot;
  std::string m_UIFolder;
  bool m_bVisible = false;
  // kSpotToolSpot, kSpotToolPan, or -1 until one is chosen or restored.
  int32_t m_nTool = -1;
  CZBAutoPtr<PubQuindle::Element> m_pElements[kElementCount];
  // Not owned.
  CDeSpotDlg *m_pDialog;
  // In view points; it is divided by the zoom scale only when a spot is stored.
  int32_t m_nRadius = kSpotSizes[0];
  CZBAutoPtr<CPVNavigator> m_pNavigator;
  bool m_bAttached = false;
};

#endif  // LUMETTA_EDIT_VIEW_DESPOT_PANEL_H
