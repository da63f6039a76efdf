// CUIMainFrame: the root component of the main window. Shows the start page while no photo is
// loaded, else the edit view, with the photo bin and the side panels always shown; answers the
// menu queries and commands of the main window, turns keys into photo navigation, runs Remove
// All and export, and builds the edit request the side panels and tools ask for. The view
// manager, start page and photo bin are their host elements until their components exist.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app_framework.h"
#include "main_window_logic.h"
#include "side_panel_standin.h"

namespace PubQuindle {
class Element;
class Object;
}  // namespace PubQuindle

class MainFrameEvents;

class CUIMainFrame : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  CUIMainFrame(CAppFramework *framework, PubQuindle::Element *root);
  ~CUIMainFrame() override;
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN

  bool Init();
  void Uninit();
  void Show(bool visible, int param);
  bool IsVisible() const { return visible_; }

  // Menu queries and commands.
  bool CanDoZoomActual() { return false; }
  bool CanDoZoomFitIn() { return false; }
  bool CanDoZoomIn() { return false; }
  bool CanDoZoomOut() { return false; }
  bool CanDoExport();
  bool CanDoRemove();
  bool CanDoOperation();
  bool CanDoBA() { return CanDoOperation() && !IsAdjustKeyPointsMode(); }
  bool IsAdjustKeyPointsMode() { return false; }
  bool IsCompareMode() { return false; }
  void OnSelectPhotos();
  void OnDoExport();
  void OnDoRemoveItem();
  void OnDoRemoveAll();

  // Services for other components.
  void AddFocusElement(PubQuindle::Element *element);
  void RemoveFocusElement(PubQuindle::Element *element);
  void SetKeepFocus(bool on) { keep_focus_ = on; }
  PubQuindle::Element *GetCenterGrid() const { return Elem(kCenter); }
  void UpdateCommandButtons();
  void ResubmitEdit(bool flag);
  CSidePanelMgr *GetSidePanelMgr() const { return side_.get(); }
  size_t FocusCount() const { return focus_.size(); }

  // A key-down with its virtual key code; a left mouse down.
  void OnKeyDown(uint32_t key_code);
  void OnLeftMouseDown();
  // The photo set's listener (tag 8).
  void OnMediaSetEvent(uint32_t event, int32_t a, int32_t b, Vistrama3::IZBEventParam *c, uint32_t set_id,
                       uint8_t *handled);
  // The face detector's listener: 0x10000043 (detection finished) with the photo's path.
  void OnDetectEvent(uint32_t event, const std::string &path);
  // A button's click (from the element event handler).
  void OnClicked(PubQuindle::Object *sender);
  // The export branch taken when nothing was edited (tests).
  ExportBranch LastExportBranch() const { return last_export_; }

  enum ElementIndex {
    kSetPlace, kSideMask, kCenter, kViewer, kStartPage, kPhotoBin, kRemoveAll, kAddPhoto, kExport, kBinRoot, kCount
  };
  PubQuindle::Element *Elem(int index) const { return elements_[index]; }

 private:
  void ShowViewMgr(bool on);
  void ShowStartPage(bool on);
  void ShowBin(bool on);
  void ShowSidePanels(bool on);
  void LoadLastCustomStyle();
  void Track(uint32_t code, uint32_t value, uint32_t bytes);
  bool HasEditedPhoto();

  CAppFramework *framework_;
  PubQuindle::Element *host_root_;
  PubQuindle::Element *elements_[kCount] = {};
  std::vector<PubQuindle::Element *> focus_;
  std::unique_ptr<CSidePanelMgr> side_;
  bool viewer_made_ = false, start_made_ = false, bin_made_ = false;
  bool keep_focus_ = false;
  bool visible_ = false;
  bool listening_ = false;
  bool detect_listening_ = false;
  int param_ = 0;
  MainFrameEvents *events_ = nullptr;
  ExportBranch last_export_ = ExportBranch::kNothing;
};
