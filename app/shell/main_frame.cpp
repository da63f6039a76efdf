/*
 * Runs the content of the main window: it finds the named elements under the host root and places
 * the viewer, start page, photo bin and side panels in them. Init() collects the elements and
 * registers the listeners, Show() makes each part when it is first needed, and Uninit() gives
 * everything back. After that the photo set leads: its events choose between start page and viewer
 * and refresh the buttons. Menu commands, keys, scrolling and pinching are checked against the
 * current photo and viewer before they are passed on.
 */
#include "main_frame.h"

#include <cstdio>

#include "edit_operation.h"
#include "edit_processor_mgr.h"
#include "photo_edit_task.h"
#include "global_controller.h"
#include "profile_helper.h"
#include "style_preview.h"
#include "quindle/Application.h"
#include "quindle/Edit.h"
#include "quindle/Element.h"
#include "quindle/EventManager.h"
#include "quindle/Object.h"

using PubQuindle::Element;

namespace {

// The order must follow the enumeration in CUIMainFrame, because Init() stores each element under
// its position here.
const char *const kElementNames[CUIMainFrame::kCount] = {
    "Grd_SetPlace", "np_SideMask", "Grd_Center", "np_Viewer", "Pan_StartPage",
    "tgd_photobin", "Btn_RemoveAll", "Btn_BinAddPhoto", "Btn_Export", "Dpl_BinRoot"};

constexpr uint32_t kClicked = 0x30000;
constexpr uint32_t kMainFrameTag = 8;
constexpr double kScrollTick = 0.01;

// Kept inside a function so that it exists on first use, whatever the order of static
// initialisation. Until SetViewerFactory() fills it, it is empty and no viewer is made.
MainFrameViewerFactory &ViewerFactory() {
  static MainFrameViewerFactory factory;
  return factory;
}

// Null is accepted because an element the layout lacks leaves its slot empty.
void SetVisible(Element *e, bool on) {
  if (e) e->SetVisible(on ? 1 : 0);
}
void SetEnabled(Element *e, bool on) {
  if (e) e->SetEnable(on ? 1 : 0);
}

}  // namespace

// The framework's handler target for the buttons.
class MainFrameEvents : public PubQuindle::Object {
 public:
  explicit MainFrameEvents(CUIMainFrame *frame) : frame_(frame) {}
  // frame_ may be null: Uninit() clears it before it releases this object, so a click delivered
  // through a reference held elsewhere does not reach a frame that is gone.
  void OnClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *) {
    if (frame_) frame_->OnClicked(sender);
  }
  CUIMainFrame *frame_;
};

void CUIMainFrame::SetViewerFactory(MainFrameViewerFactory factory) { ViewerFactory() = std::move(factory); }

// This reference to the root is released in the destructor and not in Uninit(), so the root
// outlasts the parts built under it.
CUIMainFrame::CUIMainFrame(CAppFramework *framework, Element *root) : framework_(framework), host_root_(root) {
  if (host_root_) host_root_->AddRef();
}

// Uninit() may have run already; its flags and null tests then turn this second call into one with
// no effect.
CUIMainFrame::~CUIMainFrame() {
  Uninit();
  if (host_root_) host_root_->Release();
}

// Fails only without a root. A missing element, photo set, detector or edit manager is passed
// over, and that part stays unused.
bool CUIMainFrame::Init() {
  if (!host_root_) return false;
  for (int i = 0; i < kCount; ++i) {
    Element *found = nullptr;
    if (host_root_->FindElement(kElementNames[i], &found) && found) elements_[i] = found;  // reference kept
  }
  SetVisible(elements_[kCenter], true);
  SetVisible(elements_[kPhotoBin], true);
  SetVisible(elements_[kSetPlace], true);
  // Viewer and start page both start hidden; Show() picks one of them once it can ask whether
  // there are photos.
  SetVisible(elements_[kViewer], false);
  SetVisible(elements_[kStartPage], false);
  if (CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr) {
    // Uninit() removes the same events one by one, so a change to this list has to be made there
    // too.
    for (uint32_t event : {1u, 3u, 11u, 12u, 7u}) {
      tagMEDIASET_LISTENER record = MakeMediaSetListener(this, &CUIMainFrame::OnMediaSetEvent, event, kMainFrameTag);
      set->Advise(&record);
    }
    // Tells Uninit() that there is something to take back; without a photo set it stays false.
    listening_ = true;
  }
  if (CFaceDetetor *detector = framework_ ? framework_->GetFaceDetector() : nullptr) {
    // Both events are registered, but OnDetectEvent() acts on 0x10000043 alone.
    for (uint32_t event : {0x10000042u, 0x10000043u}) {
      tagFACEDETECT_LISTENER record = MakeFaceDetectListener(this, &CUIMainFrame::OnDetectEvent, event);
      detector->AddListener(&record);
    }
    detect_listening_ = true;
  }
  if (CEditProcessorMgr *edit = framework_ ? framework_->GetEditMgr() : nullptr) {
    EditListener record = MakeEditListener<CUIMainFrame, &CUIMainFrame::OnEditDone>(this, kEventEditDone);
    edit->AddListener(&record);
    edit_listening_ = true;
  }
  events_ = new MainFrameEvents(this);
  for (int i : {kAddPhoto, kRemoveAll, kExport})
    if (elements_[i]) elements_[i]->AddEventHandler(kClicked, events_, PubQuindle::QuiHandler(&MainFrameEvents::OnClicked));
  Track(2201, 0, 1);
  return true;
}

// Handlers and listeners are removed first, so that no event arrives while the parts below are
// taken down. The parts go next and the element references they stand on go last.
void CUIMainFrame::Uninit() {
  if (events_) {
    for (int i : {kAddPhoto, kRemoveAll, kExport})
      if (elements_[i])
        elements_[i]->RemoveEventHandler(kClicked, events_, PubQuindle::QuiHandler(&MainFrameEvents::OnClicked));
    events_->frame_ = nullptr;
    events_->Release();
    events_ = nullptr;
  }
  if (listening_) {
    if (CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr)
      for (uint32_t event : {1u, 3u, 11u, 12u, 7u}) {
        // The listener is removed with a record built afresh, so its target, method, event and tag
        // must be the same as in Init().
        tagMEDIASET_LISTENER record = MakeMediaSetListener(this, &CUIMainFrame::OnMediaSetEvent, event, kMainFrameTag);
        set->Unadvise(&record);
      }
    listening_ = false;
  }
  if (detect_listening_) {
    if (CFaceDetetor *detector = framework_ ? framework_->GetFaceDetector() : nullptr)
      for (uint32_t event : {0x10000042u, 0x10000043u}) {
        tagFACEDETECT_LISTENER record = MakeFaceDetectListener(this, &CUIMainFrame::OnDetectEvent, event);
        detector->RemoveListener(&record);
      }
    detect_listening_ = false;
  }
  if (edit_listening_) {
    if (CEditProcessorMgr *edit = framework_ ? framework_->GetEditMgr() : nullptr) {
      EditListener record = MakeEditListener<CUIMainFrame, &CUIMainFrame::OnEditDone>(this, kEventEditDone);
      edit->RemoveListener(&record);
    }
    edit_listening_ = false;
  }
  style_view_.reset();
  if (side_) side_->Uninit();
  side_.reset();
  if (viewer_) viewer_->Uninit();
  viewer_.reset();
  if (bin_) bin_->Uninit();
  bin_ = nullptr;
  if (start_) start_->Uninit();
  start_ = nullptr;
  // The timer's callback works on this frame, so the timer is stopped before the callback is let
  // go.
  if (scroll_timer_) scroll_timer_->RemoveTimer();
  scroll_timer_.reset();
  if (scroll_callback_) scroll_callback_->Forget();
  scroll_callback_ = nullptr;
  viewer_made_ = start_made_ = bin_made_ = false;
  // Gives back the references taken by AddFocusElement().
  for (Element *e : focus_) e->Release();
  focus_.clear();
  // Gives back the references FindElement() handed to Init(), and empties the slots so that later
  // calls find null.
  for (Element *&e : elements_) {
    if (e) e->Release();
    e = nullptr;
  }
}

void CUIMainFrame::Show(bool visible, int param) {
  // A repeated call with the same visibility does nothing, and a different param is then ignored
  // too.
  if (visible == visible_) return;
  visible_ = visible;
  param_ = param;
  if (visible) {
    CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
    if (!set) return;
    // An empty set shows the start page, any photo the viewer; the bin and side panels are shown
    // in both cases.
    bool empty = set->GetCount() == 0;
    ShowViewMgr(!empty);
    ShowStartPage(empty);
    ShowBin(true);
    ShowSidePanels(true);
    UpdateCommandButtons();
  } else {
    // The flags are tested because these methods create their part on first call, even when asked
    // to hide it.
    if (viewer_made_) ShowViewMgr(false);
    if (start_made_) ShowStartPage(false);
    if (bin_made_) ShowBin(false);
    if (side_) ShowSidePanels(false);
  }
  // The root comes last, so the parts are already in their right state when it appears.
  if (host_root_) host_root_->SetVisible(visible ? 1 : 0);
}

void CUIMainFrame::ShowViewMgr(bool on) {
  if (!viewer_made_) {
    // Set before the attempt: without a factory or an element no viewer is made, and later calls
    // do not try again.
    viewer_made_ = true;
    if (ViewerFactory() && elements_[kViewer]) viewer_ = ViewerFactory()(framework_, this, elements_[kViewer]);
  }
  SetVisible(elements_[kViewer], on);
  if (viewer_) viewer_->Show(on, 0);
}

void CUIMainFrame::ShowStartPage(bool on) {
  if (!start_made_) {
    start_made_ = true;
    if (elements_[kStartPage]) {
      start_ = new CStartPage(framework_, elements_[kStartPage]);
      start_->Init();
    }
  }
  if (start_) start_->Show(on, 0);
  SetVisible(elements_[kStartPage], on);
  // The mask follows the start page, so it is on exactly when that page is shown.
  SetVisible(elements_[kSideMask], on);
}

void CUIMainFrame::ShowBin(bool on) {
  if (!bin_made_) {
    bin_made_ = true;
    if (elements_[kPhotoBin]) {
      bin_ = new CMediaBinMgr(framework_, elements_[kPhotoBin], this);
      // The hook is in place before the bin's Init(), so the bin never runs without it.
      bin_->preview_hook = [this](bool show, int32_t x, int32_t y, CMediaInfo *photo, Element *tile) {
        ShowStylePreview(show, x, y, photo, tile);
      };
      bin_->Init();
    }
  }
  if (bin_) bin_->Show(on, 0);
  SetVisible(elements_[kPhotoBin], on);
}

void CUIMainFrame::ShowSidePanels(bool on) {
  if (!side_) {
    // The panels are made on the first call even when it asks to hide them. The hooks look at
    // viewer_ when they are called, not now, so they also work with a viewer made later; without
    // one, preview_edit answers false and the other two do nothing.
    side_ = std::make_unique<CSidePanelMgr>(framework_, elements_[kSetPlace], this);
    side_->AddRef();  // held by the frame; handlers take and drop their own references
    side_->Hooks().show_guide = [this](int first, int last) {
      if (viewer_) viewer_->ShowGuide(first, last);
    };
    side_->Hooks().preview_edit = [this](const CleanupParams *cleanup, const EffectParams *effect,
                                         std::function<void()> after) {
      return viewer_ && viewer_->PreviewEdit(cleanup, effect, std::move(after));
    };
    side_->Hooks().end_preview = [this](bool rendered) {
      if (viewer_) viewer_->EndPreview(rendered);
    };
    side_->Init();
    int last = 0;
    // The panel open at the end of the last run, or 0 when none is stored.
    if (CZBProfileHelper *profile = framework_ ? framework_->GetProfile() : nullptr)
      last = profile->GetUserProfileInt("SidePanel", "LastPanel", 0);
    side_->Show(true, last);
    // Only panel 1 takes up the last custom style again, and it is shown first so that the style
    // has a panel to go to.
    if (last == 1) LoadLastCustomStyle();
    // The panels were shown just above in order to restore the last one, so a call that asked for
    // hidden panels hides them here.
    if (!on) side_->Show(false, 0);
    return;
  }
  side_->Show(on, 0);
}

void CUIMainFrame::ShowStylePreview(bool show, int32_t centre_x, int32_t bottom_y, CMediaInfo *photo, Element *tile) {
  if (!show) {
    // Hiding never creates the window, and a closed one is kept for the next preview.
    if (style_view_) {
      style_view_->hideWindow();
      style_view_->close();
    }
    return;
  }
  // A show request without a photo is dropped, and a preview already on screen stays as it is.
  if (!photo) return;
  if (!style_view_) style_view_ = std::make_unique<StyleViewWindowController>(framework_, this);
  style_view_->showWindowWithCenterX(centre_x, bottom_y, photo, tile);
}

void CUIMainFrame::LoadLastCustomStyle() {
  CLumettaEditResLoader *loader = framework_ ? framework_->GetResLoader() : nullptr;
  CCustomPanel *custom = side_ ? side_->GetCustomPanel() : nullptr;
  CZBAutoPtr<CStyleResource> last;
  // A missing loader, panel or stored style leaves the panel as it is, without a message.
  if (loader && custom && loader->LoadLastDIY(&last) == S_OK && last) custom->LoadStyle(0, last.get());
}

void CUIMainFrame::Track(uint32_t code, uint32_t value, uint32_t bytes) {
  if (!framework_) return;
  // One byte sends the low eight bits only, so 300 would arrive as 44; larger values need the
  // other branch. That one sends four bytes in the machine's own order, whatever other size was
  // asked for.
  if (bytes == 1) {
    uint8_t v = uint8_t(value);
    framework_->TrackAction(code, 1, &v);
  } else {
    framework_->TrackAction(code, 4, reinterpret_cast<const uint8_t *>(&value));
  }
}

void CUIMainFrame::UpdateCommandButtons() {
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  int32_t n = set ? set->GetCount() : 0;
  // Removing needs any photo, exporting needs one with faces. Three photos without faces therefore
  // leave Remove All on and Export off.
  SetEnabled(elements_[kRemoveAll], n >= 1);
  SetEnabled(elements_[kAddPhoto], true);
  SetVisible(elements_[kBinRoot], n >= 1);
  SetEnabled(elements_[kExport], set && set->HasPhotoWithFaces());
}

bool CUIMainFrame::CanDoExport() {
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  return set && set->HasPhotoWithFaces();
}

bool CUIMainFrame::CanDoRemove() {
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  return set && set->GetCount() >= 1;
}

// The edit view is on screen with its viewer.
IMainFrameViewer *CUIMainFrame::ShownViewer() const {
  // Null on the start page even when a viewer exists, since the viewer's element is hidden then.
  // One test thus turns off the zoom, compare and key point commands together.
  return visible_ && viewer_ && elements_[kViewer] && elements_[kViewer]->GetVisible() ? viewer_.get() : nullptr;
}

// In this and the next methods ShownViewer() also guarantees that viewer_ is not null for the
// second half of the test.
bool CUIMainFrame::CanDoZoomActual() { return ShownViewer() && viewer_->CanDoZoomActual(); }
bool CUIMainFrame::CanDoZoomFitIn() { return ShownViewer() && viewer_->CanDoZoomFitIn(); }
bool CUIMainFrame::CanDoZoomIn() { return ShownViewer() && viewer_->CanDoZoomIn(); }
bool CUIMainFrame::CanDoZoomOut() { return ShownViewer() && viewer_->CanDoZoomOut(); }
bool CUIMainFrame::IsCompareMode() { return ShownViewer() && viewer_->IsCompareMode(); }
bool CUIMainFrame::IsAdjustKeyPointsMode() { return ShownViewer() && viewer_->IsAdjustKeyPointsMode(); }

// Each command asks its own condition again, so a message sent when the item would be disabled has
// no effect; unknown messages are ignored too.
void CUIMainFrame::ViewCommand(const std::string &message) {
  IMainFrameViewer *v = ShownViewer();
  if (!v) return;
  // Compare mode is a toggle: the command asks for the opposite of the viewer's present state.
  if (message == "DoZoomActual" && v->CanDoZoomActual()) v->DoZoomActual();
  else if (message == "DoZoomFitIn" && v->CanDoZoomFitIn()) v->DoZoomFitIn();
  else if (message == "DoZoomIn" && v->CanDoZoomIn()) v->DoZoomIn();
  else if (message == "DoZoomOut" && v->CanDoZoomOut()) v->DoZoomOut();
  else if (message == "DoShowCompareMode" && CanDoBA()) v->DoShowCompareMode(!v->IsCompareMode());
  else if (message == "DoShowAdjustKeyPointsUI" && CanDoOperation()) v->DoShowAdjustKeyPointsUI();
}

bool CUIMainFrame::CanDoOperation() {
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  CZBAutoPtr<CMediaInfo> photo;
  if (!set || set->GetCurrentMediaInfo(&photo) < 0 || !photo) return false;
  // The status must be exactly 16; any other status, like having no current photo, turns editing
  // commands off.
  return photo->GetDetectStatus() == 16;
}

void CUIMainFrame::OnSelectPhotos() {
  if (framework_) framework_->SelectPhotos();
}

void CUIMainFrame::OnDoRemoveItem() {
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  // Removal goes through the bin, so nothing is removed before the bin has been made.
  if (!set || !bin_) return;
  if (std::optional<std::string> path = set->GetCurrentPath()) bin_->DeletePhoto(path->c_str(), true);
}

void CUIMainFrame::OnDoRemoveAll() {
  if (!framework_ || !framework_->GetUI()) return;
  shellui::AlertSpec spec;
  spec.message = framework_->Text("IDS_REMOVEALLFILES");
  // The order matters: Yes is the second button, and the test below looks for that one.
  spec.buttons = {framework_->Text("IDS_NO"), framework_->Text("IDS_YES")};
  spec.style = shellui::AlertStyle::kCritical;
  spec.title = framework_->GetAppTitle().value_or("");
  // Any other result, a closed alert included, keeps the photos.
  if (framework_->GetUI()->RunAlert(spec).result != shellui::kAlertSecondButton) return;
  CMediaFileSetMgr *set = framework_->GetMediaSet();
  if (!set) return;
  // The bin and the overlays are cleared before the set, so neither goes on showing photos that
  // are about to go. Loaders, detector and edit tasks are emptied after it, which drops work
  // queued for the removed photos.
  SetEnabled(elements_[kRemoveAll], false);
  if (bin_) bin_->Clear();
  if (viewer_) viewer_->HideOverlays();
  set->RemoveAll();  // event 1 with -1 brings the start page back
  set->StopLoaders();
  if (CFaceDetetor *detector = framework_->GetFaceDetector()) detector->ClearQueues();
  if (CEditProcessorMgr *edit = framework_->GetEditMgr()) edit->ClearTasks();
  if (side_ && side_->GetStylePanel()) side_->GetStylePanel()->SetAllStylesChecked(0);
}

bool CUIMainFrame::HasEditedPhoto() {
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  if (!set || !set->GetAllMediaInfo(&photos)) return false;
  for (CZBAutoPtr<CMediaInfo> &photo : photos) {
    std::vector<std::string> ids;
    // A photo counts when it is not removed, its detect status is not 4096 and it has at least one
    // style. One such photo is enough, and the search stops there.
    if (!photo->IsRemoved() && photo->GetDetectStatus() != 4096 && photo->GetStyleIdList(&ids) && !ids.empty())
      return true;
  }
  return false;
}

// Exports when some photo has a style; otherwise it tells the user how to get one and leads to the
// fitting panel or guide step.
void CUIMainFrame::OnDoExport() {
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  if (!set) return;
  if (HasEditedPhoto()) {
    int32_t count = set->GetCount(), current = set->GetCurrentIndex();
    // The range includes both ends: five photos are queued as 0 to 4. An empty set queues nothing.
    if (CFaceDetetor *detector = framework_->GetFaceDetector(); detector && count > 0) detector->QueuePhotos(0, count - 1);
    long first = 0, last = 0;
    if (bin_) bin_->GetVisibleRange(&first, &last);
    if (set->GetThumbLoader()) set->GetThumbLoader()->OnVisibleRangeChanged(int32_t(first), int32_t(last));
    // With -1 as the former index, the loader is told of the current photo as if none had been
    // current before it.
    if (current != -1 && set->GetImageLoader()) set->GetImageLoader()->OnCurrentIndexChanged(-1, current);
    if (CFaceDetetor *detector = framework_->GetFaceDetector(); detector && current != -1)
      detector->QueuePhotos(current, current);
    // The export window (tag 12), modal; detection goes on behind it for the export to wait on.
    if (GlobalController *coordinator = GlobalController::existingInstance()) coordinator->requestWindowChangeByTag(12);
    return;
  }
  // Without side panels the index 3 is used. The branch is chosen before the alert and acted on
  // after it, so the user reads the message first.
  last_export_ = ExportBranchForPanel(side_ ? side_->GetCurrentPanelIndex() : 3);
  // Export takes ticked styles only: the user is told how to get one, never left with nothing.
  if (framework_->GetUI()) {
    shellui::AlertSpec spec;
    spec.style = shellui::AlertStyle::kInformational;
    spec.message = framework_->Text("IDS_EXPORT_NOSTYLE");
    spec.title = framework_->GetAppTitle().value_or("");
    spec.buttons = {framework_->Text("IDS_OK")};
    framework_->GetUI()->RunAlert(spec);
  }
  if (last_export_ == ExportBranch::kLeaveToDIY && side_ && side_->GetMakeupPanel())
    side_->GetMakeupPanel()->LeaveToDIYPanel();
  if (ShownViewer() && (last_export_ == ExportBranch::kGuideStep0 || last_export_ == ExportBranch::kGuideStep5)) {
    // The same number is given as first and last step, so the guide shows that step alone.
    const int32_t step = last_export_ == ExportBranch::kGuideStep0 ? 0 : 5;
    viewer_->ShowGuide(step, step);
  }
}

void CUIMainFrame::AddFocusElement(Element *element) {
  if (!element) return;
  // An element is held once with one reference, however often it is added, so a single
  // RemoveFocusElement() is enough.
  for (Element *e : focus_)
    if (e == element) return;
  element->AddRef();
  focus_.push_back(element);
}

void CUIMainFrame::RemoveFocusElement(Element *element) {
  for (auto it = focus_.begin(); it != focus_.end(); ++it)
    if (*it == element) {
      (*it)->Release();
      // The loop must end here, because erase() makes the iterator invalid.
      focus_.erase(it);
      return;
    }
}

// Sends the current photo through the edit processor again with the settings of the side panels.
// Without a current photo nothing is submitted.
void CUIMainFrame::ResubmitEdit(bool flag) {
  CEditProcessorMgr *edit = framework_ ? framework_->GetEditMgr() : nullptr;
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  if (!edit || !side_ || !set) return;
  CleanupParams *cleanup = nullptr;
  EffectParams *effect = nullptr;
  // Either pointer may stay null when the panels have no such settings, so each field below tests
  // its pointer before reading through it.
  side_->GetCurrentEffectParams(&cleanup, &effect);
  CZBAutoPtr<CMediaInfo> photo;
  if (set->GetCurrentMediaInfo(&photo) < 0 || !photo) return;
  SpotParams spots{};
  EditDecisionInput in;
  in.has_cleanup = cleanup != nullptr;
  in.has_effect = effect != nullptr;
  in.cleanup_total = cleanup && cleanup->EnableCleanup;
  in.cleanup_manual = cleanup && cleanup->ManualFaceCleanup.Enable;
  in.any_effect = effect && IsAnyEffectEnabled(effect);
  // A photo without spot parameters counts as having no spots.
  in.spot_count = photo->GetSpotParams(&spots) ? spots.count : 0;
  // The decision looks at cleanup, effects and spots together; when it says no, the face operation
  // is submitted in place of the edit.
  if (ShouldSubmitEdit(in))
    edit->SubmitOperation(false, 17, cleanup, effect, flag);  // the waiting overlay comes with the view manager
  else
    edit->SubmitFaceOperation();
}

void CUIMainFrame::OnKeyDown(uint32_t key_code) {
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  if (!set) return;
  // Arrows move the caret of a field being typed in, or the guide's steps, not the photo.
  const uint32_t key = key_code & 0xFFFF;
  if (key == 123 || key == 124) {
    if (viewer_ && viewer_->IsGuideShown()) return;
    PubQuindle::Element *focus = framework_->GetApplication() ? framework_->GetApplication()->GetFocus() : nullptr;
    // Only a text field in this frame's own window holds the arrows back; one focused in another
    // window does not.
    if (dynamic_cast<PubQuindle::Edit *>(focus) && GetRoot() && focus->GetWindow() == GetRoot()->GetWindow()) return;
  }
  // No target means the key does not navigate or there is nowhere to go, and the current photo
  // stays.
  if (std::optional<int32_t> target = NavigationTarget(key_code, set->GetCount(), set->GetCurrentIndex()))
    set->SetCurrentIndex(*target, 0, false);
}

void CUIMainFrame::OnLeftMouseDown() {
  if (side_ && side_->GetCustomPanel()) side_->GetCustomPanel()->HideSaveMenuIfMouseOut();
}

void CUIMainFrame::OnDetectEvent(uint32_t event, const std::string &path) {
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  if (path.empty() || !visible_ || !set || set->GetCurrentIndex() < 0) return;
  if (event != 0x10000043) return;
  if (bin_) bin_->RefreshItemByPath(path.c_str());
  // Export depends on a photo with faces, so a detection result can change its state.
  UpdateCommandButtons();
}

// Writes the outcome to the log only; a failed edit may come without a task, and its reason is
// then left empty.
int32_t CUIMainFrame::OnEditDone(uint32_t, bool success, CPhotoEditTask *task) {
  if (success)
    std::fprintf(stderr, "main frame: edit done\n");
  else
    std::fprintf(stderr, "main frame: edit done, failed: %s\n", task ? task->GetStatus().Describe().c_str() : "");
  return 0;
}

void CUIMainFrame::OnClicked(PubQuindle::Object *sender) {
  // The values tell the button from the other ways in: for 2301 the button sends 1, while the menu
  // sends 3 and the key 2.
  if (sender == elements_[kAddPhoto]) {
    Track(2301, 1, 1);
    OnSelectPhotos();
  } else if (sender == elements_[kRemoveAll]) {
    Track(2904, 0, 1);
    OnDoRemoveAll();
  } else if (sender == elements_[kExport]) {
    OnDoExport();
    // Reported after OnDoExport() returns, unlike the other two buttons, which report before they
    // act.
    Track(2905, 0, 1);
  }
}

void CUIMainFrame::OnMediaSetEvent(uint32_t event, int32_t a, int32_t b, Vistrama3::IZBEventParam *c, uint32_t,
                                   uint8_t *) {
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  // Events are ignored while the frame is hidden; Show() reads the set afresh when it comes back.
  if (!visible_ || !set) return;
  switch (event) {
    case 1: {
      CZBAutoPtr<CMediaInfo> photo;
      // Here a is the new index and b the former one. An index of -1, or one without a photo,
      // leads to the start page.
      if (a >= 0 && set->GetMediaInfoAt(a, &photo) && photo) {
        // The loader is told before the viewer is shown, so loading has been asked for by the time
        // the view appears.
        if (set->GetImageLoader()) set->GetImageLoader()->OnCurrentIndexChanged(b, a);
        ShowStartPage(false);
        ShowViewMgr(true);
        std::fprintf(stderr, "main frame: current photo %d of %d\n", a, set->GetCount());
      } else {
        ShowViewMgr(false);
        ShowStartPage(true);
        std::fprintf(stderr, "main frame: start page\n");
      }
      UpdateCommandButtons();
      break;
    }
    case 3:
    case 11:
    case 7:
      UpdateCommandButtons();
      break;
    case 12: {
      UpdateCommandButtons();
      if (bin_) bin_->RefreshVisibleItems();
      const auto *info = Vistrama3::GetEventValue<tagMEDIASET_NOTIFY_INFO>(c);
      // Without import counts the buttons and tiles are still refreshed, but no usage is sent.
      if (!info) break;
      for (const UsageRecord &r : ImportFinishedUsage(info->dwAdded, info->dwTooSmall, info->dwTooLarge))
        Track(r.code, r.value, 4);
      break;
    }
    default:
      break;
  }
}

bool CUIMainFrame::IsMouseInFocusElement(double x, double y) const {
  if (keep_focus_) return true;
  for (Element *e : focus_) {
    if (e->IsMouseOver()) return true;
    double ex = e->GetActualX(), ey = e->GetActualY();
    // The pointer is cut to whole numbers and the edges count as inside. For an element at 10 with
    // width 20, 30.9 becomes 30 and is in, while 9.9 becomes 9 and is out.
    double lx = double(int64_t(x)), ly = double(int64_t(y));
    if (ex <= lx && lx <= ex + e->GetActualWidth() && ey <= ly && ly <= ey + e->GetActualHeight()) return true;
  }
  return false;
}

// A true answer means that the framework, the photo set and viewer_ all exist; OnScrollWheel() and
// OnMagnify() rely on it and use them without further tests.
bool CUIMainFrame::ViewerTakesPointer(double x, double y) {
  CMediaFileSetMgr *set = framework_ ? framework_->GetMediaSet() : nullptr;
  if (IsMouseInFocusElement(x, y) || !set || set->GetCount() == 0 || set->GetCurrentIndex() < 0) return false;
  return viewer_ && viewer_->HasViewer();
}

void CUIMainFrame::OnScrollWheel(const MainFrameScroll &e) {
  if (!ViewerTakesPointer(e.x, e.y)) return;
  // An event without phases scrolls at once and only up or down. A photo fitted to the view has
  // nothing to scroll, so it stays put.
  if (e.phase == 0 && e.momentum_phase == 0) {
    if (viewer_->IsFitIn()) return;
    PubQuindle::DPOINT offset = viewer_->GetOffset();
    offset.y += e.dy;
    viewer_->SetOffset(offset);
    return;
  }
  if (viewer_->IsFitIn()) {
    // With a fitted photo a sideways swipe changes the photo. Only events with the lowest phase
    // bit set count, so the others of the same swipe do not turn further photos.
    if (!(e.phase & 1) || e.dx == 0) return;
    CMediaFileSetMgr *set = framework_->GetMediaSet();
    // The swipe borrows the key codes of OnKeyDown()'s navigation, 121 for a positive dx and 116
    // for a negative one, so the same rules hold at both ends of the set.
    if (std::optional<int32_t> target = NavigationTarget(e.dx > 0 ? 121 : 116, set->GetCount(), set->GetCurrentIndex()))
      set->SetCurrentIndex(*target, 0, false);
    return;
  }
  // A gesture on a zoomed photo does not move it here: pan_ gathers the movement and says when the
  // timer that applies it should start or stop.
  switch (pan_.OnScroll(e.phase, e.momentum_phase, e.dx, e.dy)) {
    case PanAccumulator::kStartTimer:
      // Callback and timer are made once and used again for later gestures; Uninit() lets them go.
      if (!scroll_callback_) scroll_callback_ = new CBinTimerCallBack([this] { OnScrollMoveTimer(); });
      if (!scroll_timer_) scroll_timer_ = std::make_unique<MyTimer>();
      scroll_timer_->AddTimer(kScrollTick, true, scroll_callback_);
      break;
    case PanAccumulator::kStopTimer:
      if (scroll_timer_) scroll_timer_->RemoveTimer();
      break;
    default:
      break;
  }
}

void CUIMainFrame::OnScrollMoveTimer() {
  // The viewer may have lost its content since the timer was started, so it is tested on each
  // tick.
  if (!viewer_ || !viewer_->HasViewer()) return;
  double dx = 0, dy = 0;
  // Takes from pan_ the movement due for this tick, which is added to the viewer's present offset.
  pan_.Tick(&dx, &dy);
  PubQuindle::DPOINT offset = viewer_->GetOffset();
  offset.x += dx;
  offset.y += dy;
  viewer_->SetOffset(offset);
}

void CUIMainFrame::OnMagnify(double magnification, double x, double y) {
  if (!ViewerTakesPointer(x, y) || magnification == 0) return;
  // Only the sign counts: 0.01 and 0.5 both zoom in by one step, and a negative value zooms out by
  // one.
  viewer_->ZoomStep(magnification > 0);
}
