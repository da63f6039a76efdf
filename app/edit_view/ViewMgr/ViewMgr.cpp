/*
 * Drives the edit view for the current photo: it shows the images, the face strip, the waiting
 * overlay and the no-face tip, and asks for an edit once both image and faces are ready. Init
 * binds the elements, Show makes the viewer on first use, and ShowPhoto resets the view for a
 * photo. After that the event methods move it forward as decoding, detection and editing finish,
 * each first checking that the event concerns the current photo. m_ShownPath and the stored states
 * of the photo decide what is redrawn.
 */
#include "ViewMgr.h"

#include <strings.h>

#include <cstdio>

#include "ViewerElements.h"
#include "quindle/TextBlock.h"
#include "edit_operation.h"
#include "face_info.h"
#include "media_set.h"
#include "text_format.h"

using namespace PubQuindle;

const char *const CViewMgr::kElementNames[kElementCount] = {
    "Dpl_Tips",          "Btn_Attention", "Dpl_Info", "Txt_Name",    "Txt_Size",   "Btn_Path",
    "Dpl_ViewBar",       "Btn_RefreshFace", "Chk_ShowKeypoints", "Btn_Skin", "Btn_Despot", "Chk_ShowDemo",
    "np_Waiting",        "Chk_wait",      "txt_message",       "Txt_NoFaceTips"};

namespace {

bool SamePathNoCase(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

void SetElementText(PubQuindle::Element *e, const char *text) {
  if (auto *t = dynamic_cast<TextBlock *>(e)) t->SetText(text);
  else if (auto *b = dynamic_cast<Button *>(e)) b->SetText(text);
}

}  // namespace

// Fills in a format that has exactly one placeholder, "%s" or "%1$s"; with none, two or another
// kind the format comes back unchanged. "%%" becomes a single percent sign, so "50%% %s" with
// "Soft" gives "50% Soft". The argument is appended as it is and not scanned again, so percent
// signs inside it survive.
std::string SubstituteOneString(const std::string &format, const std::string &arg) {
  const auto places = FormatPlaceholders(format);
  if (!places || places->size() != 1 || ((*places)[0] != "%s" && (*places)[0] != "%1$s")) return format;
  const std::string &spec = (*places)[0];
  std::string out;
  for (size_t i = 0; i < format.size();) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      i += 2;
    } else if (format.compare(i, spec.size(), spec) == 0) {
      out += arg;
      i += spec.size();
    } else {
      out += format[i++];
    }
  }
  return out;
}

// Drops the folder and cuts at the first dot, not the last: "/p/a.b.jpg" gives "a". A path without
// a slash is taken as the name itself, and a name without a dot is kept whole.
std::string PhotoDisplayName(const std::string &path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string PhotoDisplaySize(int64_t width, int64_t height) {
  char text[64];
  std::snprintf(text, sizeof text, "%ld X %ld", static_cast<long>(width), static_cast<long>(height));
  return text;
}

// The width stops growing at kFaceStripMaxVisible faces; the fixed extra is added once, not per
// face.
double FaceStripWidth(double template_width, int32_t faces) {
  return template_width * std::min(faces, kFaceStripMaxVisible) + kFaceStripExtra;
}

CViewMgr::CViewMgr(IViewMgrEnv *env, Application *app, PubQuindle::Element *root, std::string ui_folder,
                   std::unique_ptr<IFaceStrip> strip)
    : m_pEnv(env), m_pApp(app), m_pRoot(root), m_UIFolder(std::move(ui_folder)), m_pStrip(std::move(strip)) {}

CViewMgr::~CViewMgr() { Uninit(); }

void CViewMgr::SetVisible(int index, bool on) {
  if (PubQuindle::Element *e = GetElement(index)) e->SetVisible(on ? 1 : 0);
}

void CViewMgr::SetText(int index, const std::string &text) { SetElementText(GetElement(index), text.c_str()); }

// Elements missing from the layout stay null, and SetVisible, SetText and AttachEventHandlers skip
// them, so only a missing root makes this fail. The viewer is not made here but in Show. Uninit
// does nothing until m_bInited is set at the end.
bool CViewMgr::Init() {
  if (!m_pRoot) return false;
  for (int i = 0; i < kElementCount; ++i) m_pElements[i] = FindElementAs<PubQuindle::Element>(m_pRoot, kElementNames[i]);
  m_pStripGrid = FindElementAs<PubQuindle::Element>(m_pElements[kDplViewBar], "TMG_lumetta");
  if (auto *box = dynamic_cast<CheckBox *>(GetElement(kChkShowKeypoints))) box->SetChecked(0);
  SetVisible(kBtnRefreshFace, false);
  SetVisible(kChkShowDemo, false);
  SetVisible(kDplInfo, false);
  ShowWaiting(false, nullptr);
  if (CZBAutoPtr<PubQuindle::Element> pic = FindElementAs<PubQuindle::Element>(m_pRoot, "Btn_Pic")) pic->SetVisible(0);
  AttachEventHandlers(true);
  m_bInited = true;
  return true;
}

// The order matters. The preview goes first because its callback uses m_pViewer, and the key-point
// mode is shut down before the viewer is destroyed. The handlers must be removed while m_pElements
// still holds the elements they were added to. A second call, such as the one from the destructor,
// returns at once.
void CViewMgr::Uninit() {
  if (!m_bInited) return;
  m_bInited = false;
  m_pPreview.reset();  // waits for a preview edit that runs
  if (m_pViewer) m_pViewer->StopZoomAnimation();
  AttachEventHandlers(false);
  if (m_pKeyPoints) m_pKeyPoints->Uninit();
  m_pKeyPoints = nullptr;
  if (m_pStrip) m_pStrip->SetItems(nullptr, 0, 0);
  if (m_pViewer) m_pViewer->Destroy();
  m_pViewer = nullptr;
  m_ShownPath.clear();
  for (auto &e : m_pElements) e = nullptr;
  m_pStripGrid = nullptr;
  m_pRoot = nullptr;
}

void CViewMgr::AttachEventHandlers(bool attach) {
  struct Row {
    int element;
    QuiEventHandler handler;
  };
  // One table serves both directions, so each handler removed is the one that was added. The
  // attention and path buttons share a handler.
  const Row rows[] = {{kBtnAttention, QuiHandler(&CViewMgr::OnAttentionClicked)},
                      {kBtnPath, QuiHandler(&CViewMgr::OnAttentionClicked)},
                      {kChkShowKeypoints, QuiHandler(&CViewMgr::OnKeypointsClicked)},
                      {kBtnSkin, QuiHandler(&CViewMgr::OnSkinClicked)},
                      {kBtnDespot, QuiHandler(&CViewMgr::OnDespotClicked)},
                      {kBtnRefreshFace, QuiHandler(&CViewMgr::OnRefreshFaceClicked)},
                      {kChkShowDemo, QuiHandler(&CViewMgr::OnShowDemoClicked)}};
  for (const Row &r : rows) {
    PubQuindle::Element *e = GetElement(r.element);
    if (!e) continue;
    if (attach) e->AddEventHandler(kEventClicked, this, r.handler);
    else e->RemoveEventHandler(kEventClicked, this, r.handler);
  }
}

// Showing opens the first-run guide if it is due, makes the viewer if there is none and loads the
// current photo; hiding clears the images and the check box so that the next showing starts in the
// normal display mode. A call that repeats the present state is ignored, and its parameter with
// it.
void CViewMgr::Show(bool visible, int32_t parameter) {
  if (visible == m_bVisible) return;
  m_bVisible = visible;
  m_nShowParam = parameter;
  if (visible) {
    if (m_pEnv->GetUserSetting("GeneralSetting", "SelectStyle_FIRSTLOAD", 1)) {
      // Cleared before the photo is shown, so that ShowViewBar finds the setting at 0 and does not
      // open its own guide for step 2 on top of this one.
      m_pEnv->SetUserSetting("GeneralSetting", "SelectStyle_FIRSTLOAD", 0);
      m_pEnv->ShowGuide(0, 2);
    }
    if (!m_pEnv->HasPhotoSet()) return;
    if (!m_pViewer) {
      CZBAutoPtr<CNormalCompareViewer> viewer(new CNormalCompareViewer(m_pApp, m_pRoot, m_UIFolder));
      if (!viewer->Init()) {
        viewer->Destroy();
        return;
      }
      // Stored only after Init succeeded, so the other methods can take a non-null m_pViewer as
      // ready for use.
      m_pViewer = viewer;
    }
    m_pViewer->SetDisplayMode(parameter);
    // Forced, because the current photo has to be drawn again even if its path equals the one last
    // shown.
    ShowPhoto(m_pEnv->GetCurrentPhoto(), true);
    if (m_pRoot) m_pRoot->SetVisible(1);
  } else {
    HideOverlays();
    m_ShownPath.clear();
    if (m_pViewer) m_pViewer->StopZoomAnimation();
    ShowWaiting(false, nullptr);
    if (auto *box = dynamic_cast<CheckBox *>(GetElement(kChkShowKeypoints))) box->SetChecked(0);
    if (m_pViewer) {
      if (PubQuindle::Element *compare = m_pViewer->GetControl(0)) compare->SetVisible(1);
      m_pViewer->SetDisplayMode(0);
    }
    if (m_pRoot) m_pRoot->SetVisible(0);
  }
}

void CViewMgr::ShowWaiting(bool show, const char *text) {
  PubQuindle::Element *overlay = GetElement(kNpWaiting);
  if (!overlay) return;
  auto *spinner = dynamic_cast<CheckBox *>(GetElement(kChkWait));
  if (show) {
    if (text) SetText(kTxtMessage, text);
    if (spinner) spinner->SetChecked(1);
    overlay->SetVisible(1);
  } else {
    if (spinner) spinner->SetChecked(0);
    overlay->SetVisible(0);
  }
}

void CViewMgr::ShowWaitingId(const char *id) { ShowWaiting(true, m_pEnv->Text(id).c_str()); }

void CViewMgr::HideKeyPointMode() {
  if (m_pKeyPoints) m_pKeyPoints->Show(false, 0);
}

void CViewMgr::CheckShowDemoFromSetting() {
  if (auto *demo = dynamic_cast<CheckBox *>(GetElement(kChkShowDemo)))
    demo->SetChecked(m_pEnv->GetUserSetting("GeneralSetting", "AdjustDemo_NeedShow", 1) ? 1 : 0);
}

// Clears what belongs to the photo being left. The key-point check box keeps its state, which is
// how BuildFaceStrip knows to bring the mode and its two buttons back for the next photo.
void CViewMgr::HideOverlays() {
  if (m_pStrip) m_pStrip->SetItems(nullptr, 0, 0);
  if (m_pViewer) m_pViewer->ClearImages(true, false);
  HideKeyPointMode();
  SetVisible(kBtnRefreshFace, false);
  SetVisible(kChkShowDemo, false);
}

// Tells whether decoding or detection still has something to deliver. A loaded image with
// detection unfinished is pending; a loaded image with faces ready, or with the no-face result, is
// not. A photo whose file does not exist is never pending, so the overlay does not wait for it.
bool CViewMgr::IsPending(CMediaInfo *photo) {
  const std::optional<std::string> path = photo->GetPath();
  if (!path || !m_pEnv->FileExists(*path)) return false;
  const int32_t detect = photo->GetDetectStatus();
  return photo->GetImageStatus() != kImageStateLoaded ||
         (detect != kDetectStateFacesReady && detect != kDetectStateNoFace);
}

// Side 1 takes the photo and side 2 the edited result. Until the photo is decoded, a loaded
// thumbnail stands in, passed with the frame size from the photo info. Each getter hands over a
// reference, which is released here after the viewer has been given the image.
void CViewMgr::ShowImages(CMediaInfo *photo) {
  if (!m_pViewer) return;
  if (photo->GetImageStatus() == kImageStateLoaded) {
    CImageData *image = nullptr;
    if (photo->GetImage(&image) && image) {
      m_pViewer->SetImages(1, image);
      image->Release();
    }
    CImageData *result = nullptr;
    if (photo->GetResultImageStatus() == kImageStateLoaded && photo->GetResultImage(&result) && result) {
      m_pViewer->SetImages(2, result);
      result->Release();
    } else if (photo->GetImage(&image) && image) {
      m_pViewer->SetImages(2, image);  // no result yet: the after side shows the photo as it is
      image->Release();
    }
    return;
  }
  CImageData *thumb = nullptr;
  if (photo->GetThumbStatus() == kImageStateLoaded && photo->GetThumbImage(&thumb) && thumb) {
    MediaPhotoInfo info;
    photo->GetPhotoInfo(&info);
    const int32_t size[2] = {info.frameWidth, info.frameHeight};
    m_pViewer->SetImagesEx(3, thumb, size);
    thumb->Release();
  }
}

// Switches the view to a photo. A path that differs from the shown one only in case counts as the
// same photo and is skipped unless forced. The view is first set to a neutral state, with the bar
// visible and the tool buttons and tip hidden; ShowFaceState runs last because it changes these
// again to suit the detection result.
void CViewMgr::ShowPhoto(CMediaInfo *photo, bool force) {
  if (!photo) return;
  const std::optional<std::string> path = photo->GetPath();
  if (!path) return;
  if (!m_ShownPath.empty() && SamePathNoCase(m_ShownPath, *path) && !force) return;
  m_ShownPath = *path;
  m_EditError.clear();
  if (!m_pViewer) return;
  m_pViewer->StopZoomAnimation();
  // Decided before ShowFaceState, which may start an edit and put up the processing text; hiding
  // the overlay afterwards would remove that text.
  if (IsPending(photo)) ShowWaitingId("IDS_DETETINGFACE");
  else ShowWaiting(false, nullptr);
  m_pViewer->Uninit();
  HideOverlays();
  ShowImages(photo);
  ShowToolButtons(false);
  SetVisible(kDplTips, false);
  ShowViewBar(true);
  FillInfo(photo);
  ShowFaceState(photo, false);
}

// Without faces the bar and tools give way to a tip, where a missing file takes precedence over a
// failed decode. With faces ready, nothing happens until the image is loaded too; the image event
// then carries on through ImageReady. When detection is in any other state the view is left alone.
void CViewMgr::ShowFaceState(CMediaInfo *photo, bool refresh_bin) {
  const int32_t detect = photo->GetDetectStatus();
  if (detect == kDetectStateNoFace) {
    ShowViewBar(false);
    ShowToolButtons(false);
    // The same stored state for a photo whose file is gone or cannot be decoded: told apart here.
    const std::optional<std::string> path = photo->GetPath();
    const char *reason = "IDS_NOFACE_TIPS";
    if (path && !m_pEnv->FileExists(*path)) reason = "IDS_PHOTO_MISSING_TIPS";
    else if (photo->GetImageStatus() == kImageStateFailed) reason = "IDS_PHOTO_DAMAGED_TIPS";
    SetText(kTxtNoFaceTips, m_pEnv->Text(reason));
    SetVisible(kDplTips, true);
  } else if (detect == kDetectStateFacesReady && photo->GetImageStatus() == kImageStateLoaded) {
    BuildFaceStrip();
    if (CurrentFaceHasPoints(photo)) {
      if (refresh_bin) m_pEnv->RefreshCurrentBinItem();
      RequestEdit(photo);
    }
  }
}

void CViewMgr::ShowViewBar(bool show) {
  SetVisible(kDplViewBar, show);
  // The setting makes this a one-time guide; a range of 2 to 2 means that the first click closes
  // it.
  if (show && m_pEnv->GetUserSetting("GeneralSetting", "SelectStyle_FIRSTLOAD", 1)) {
    m_pEnv->SetUserSetting("GeneralSetting", "SelectStyle_FIRSTLOAD", 0);
    m_pEnv->ShowGuide(2, 2);
  }
}

void CViewMgr::ShowToolButtons(bool show) {
  for (int i : {kChkShowKeypoints, kBtnSkin, kBtnDespot}) SetVisible(i, show);
}

void CViewMgr::FillInfo(CMediaInfo *photo) {
  const std::optional<std::string> path = photo ? photo->GetPath() : std::nullopt;
  if (!path) {
    SetVisible(kDplInfo, false);
    SetText(kTxtName, "");
    SetText(kTxtSize, "");
    return;
  }
  SetVisible(kDplInfo, true);
  SetText(kTxtName, PhotoDisplayName(*path));
  MediaPhotoInfo info;
  photo->GetPhotoInfo(&info);
  SetText(kTxtSize, PhotoDisplaySize(info.frameWidth, info.frameHeight));
}

// Empties the strip first, so a return with false leaves no faces of an earlier photo behind. With
// one face or more the grid is sized and the tool buttons appear; with none the buttons stay as
// they were.
bool CViewMgr::BuildFaceStrip() {
  if (m_pStripGrid) m_pStripGrid->SetVisible(1);
  if (m_pStrip) m_pStrip->SetItems(nullptr, 0, 0);
  CMediaInfo *photo = m_pEnv->HasPhotoSet() ? m_pEnv->GetCurrentPhoto() : nullptr;
  if (!photo || !GetElement(kDplViewBar) || !m_pStripGrid || !m_pStrip) return false;
  if (photo->GetDetectStatus() == kDetectStateFacesReady) {
    CFaceInfoSet *faces = nullptr;
    if (!photo->GetFaceInfoSet(&faces) || !faces) return false;
    // Holds the set for the rest of the block and drops the reference on each way out.
    CZBAutoPtr<CFaceInfoSet> held = AdoptRef(faces);
    const int32_t n = faces->GetFaceCount();
    if (n >= 1) {
      m_pStripGrid->SetWidth(FaceStripWidth(m_pStrip->GetTemplateWidth(), n));
      ShowToolButtons(true);
    }
    m_pStrip->SetItems(photo, n, faces->GetCurrentIndex());
  }
  // HideOverlays has hidden the mode while the check box stayed checked, so it is shown again here
  // for the new faces.
  if (IsAdjustKeyPointsMode()) {
    if (m_pKeyPoints) m_pKeyPoints->Show(true, 0);
    SetVisible(kBtnRefreshFace, true);
    SetVisible(kChkShowDemo, true);
    CheckShowDemoFromSetting();
  }
  return true;
}

// Succeeds when the set yields a current face; the points themselves are not looked at. The face
// is released at once because only its existence counts.
bool CViewMgr::CurrentFaceHasPoints(CMediaInfo *photo) {
  CFaceInfoSet *faces = nullptr;
  if (!photo->GetFaceInfoSet(&faces) || !faces) return false;
  CZBAutoPtr<CFaceInfoSet> held = AdoptRef(faces);
  CFaceInfo *face = nullptr;
  if (!faces->GetCurrentFace(&face) || !face) return false;
  face->Release();
  return true;
}

// Submits an edit only if there is something to apply: manual face cleanup with the lowest bit of
// EnableCleanup set, any enabled effect, or at least one spot. An EnableCleanup of 3 passes the
// bit test and 2 does not. Spots are asked for last and are enough by themselves, so SubmitEdit
// can be reached with null cleanup or effect parameters.
bool CViewMgr::RequestEdit(CMediaInfo *photo) {
  const CleanupParams *cleanup = nullptr;
  const EffectParams *effect = nullptr;
  m_pEnv->GetCurrentEffectParams(&cleanup, &effect);
  bool wanted = cleanup && effect &&
                (((cleanup->EnableCleanup & 1) && cleanup->ManualFaceCleanup.Enable) || IsAnyEffectEnabled(effect));
  if (!wanted) {
    SpotParams spots{};
    wanted = photo->GetSpotParams(&spots) && spots.count >= 1;
  }
  if (!wanted) return false;
  m_pEnv->SubmitEdit(cleanup, effect);
  ShowWaitingId("IDS_PROCESSING");
  return true;
}

void CViewMgr::HideWaitingUnlessPending(CMediaInfo *photo) {
  if (!photo || !IsPending(photo)) ShowWaiting(false, nullptr);
}

// Decoding and detection may finish in either order. If the image comes first, only the images are
// drawn here and FacesReady continues later; if the faces were first, this method builds the strip
// and requests the edit that ShowFaceState could not start without an image.
void CViewMgr::ImageReady(CMediaInfo *photo) {
  if (m_pViewer) m_pViewer->StopZoomAnimation();
  if (photo->GetImageStatus() == kImageStateLoaded) ShowImages(photo);
  if (photo->GetDetectStatus() == kDetectStateFacesReady) {
    if (photo->GetImageStatus() == kImageStateLoaded) BuildFaceStrip();
    if (CurrentFaceHasPoints(photo)) {
      m_pEnv->RefreshCurrentBinItem();
      RequestEdit(photo);
    }
  }
}

void CViewMgr::FacesReady(CMediaInfo *photo) {
  if (const std::optional<std::string> path = photo->GetPath())
    std::fprintf(stderr, "view: faces of %s ready\n", PhotoDisplayName(*path).c_str());
  if (m_pViewer) m_pViewer->StopZoomAnimation();
  ShowFaceState(photo, true);
}

// A change of current photo is handled by index, the ready events by path. Ready events for photos
// other than the current one are ignored, since ShowPhoto reads their stored state when they are
// selected.
uint32_t CViewMgr::OnPhotoSetEvent(uint32_t event, int32_t index, const std::string *path) {
  if (!m_pEnv->HasPhotoSet() || !m_pViewer) return kViewMgrFail;
  if (event == kMediaEventCurrentChanged) {
    CMediaInfo *photo = m_pEnv->GetPhotoAt(index);
    if (photo) {
      if (m_bVisible) ShowPhoto(photo, false);
    } else {
      HideOverlays();
      m_ShownPath.clear();
    }
    return 0;
  }
  if (!m_bVisible || !path || (event != kMediaEventImageReady && event != kMediaEventThumbReady)) return 0;
  CMediaInfo *photo = m_pEnv->GetCurrentPhoto();
  const std::optional<std::string> current = photo ? photo->GetPath() : std::nullopt;
  if (!current || *current != *path) return 0;
  if (event == kMediaEventImageReady) {
    if (photo->GetImageStatus() == kImageStateLoaded) {
      // Comes before ImageReady, which may start an edit and show the overlay again with the
      // processing text.
      HideWaitingUnlessPending(photo);
      ImageReady(photo);
    } else if (photo->GetImageStatus() == kImageStateFailed) {
      ShowWaiting(false, nullptr);
      // A decode that failed after the photo was shown: the tip now says so.
      if (photo->GetDetectStatus() == kDetectStateNoFace) ShowFaceState(photo, false);
    }
  } else if (photo->GetImageStatus() != kImageStateLoaded) {
    // A thumbnail that arrives after the full image is not drawn, as it would replace the better
    // picture.
    ShowImages(photo);
  }
  return 0;
}

// The caller passes the current photo of the sample set, and a ready event for another path is
// ignored.
uint32_t CViewMgr::OnSampleSetEvent(uint32_t event, const std::string *path, CMediaInfo *sample_current) {
  if (event != kMediaEventImageReady || !m_bVisible || !path || !sample_current) return 0;
  const std::optional<std::string> current = sample_current->GetPath();
  if (sample_current->GetImageStatus() == kImageStateLoaded && current && *current == *path) {
    ImageReady(sample_current);
    BuildFaceStrip();
  }
  return 0;
}

uint32_t CViewMgr::OnDetectEvent(uint32_t event, const std::string &path) {
  if (!m_bVisible || event != kFacesDetectedEvent) return kViewMgrFail;
  CMediaInfo *photo = m_pEnv->HasPhotoSet() ? m_pEnv->GetCurrentPhoto() : nullptr;
  const std::optional<std::string> current = photo ? photo->GetPath() : std::nullopt;
  if (current && SamePathNoCase(*current, path)) {
    FacesReady(photo);
    HideWaitingUnlessPending(photo);
  }
  return kViewMgrFail;
}

// Compares the parameters the finished edit ran with against the current ones. If they differ, the
// result is already out of date, so the overlay stays up for the edit that follows and the answer
// is false. Only a match hides the overlay, unless the photo is pending, and returns true. An edit
// without either set of parameters has nothing to compare; it also releases the overlay but
// returns false.
bool CViewMgr::SettleOverlay(CMediaInfo *photo, CEditOperation *op) {
  const CleanupParams *cleanup = op ? op->GetCleanupParams() : nullptr;
  const EffectParams *effect = op ? op->GetEffectParams() : nullptr;
  if (!cleanup && !effect) {
    HideWaitingUnlessPending(photo);
    return false;
  }
  const CleanupParams *current_cleanup = nullptr;
  const EffectParams *current_effect = nullptr;
  m_pEnv->GetCurrentEffectParams(&current_cleanup, &current_effect);
  if (!cleanup && !current_cleanup) return false;
  if (IsEffectParamsChanged(effect, current_effect) || IsCleanupParamsChanged(cleanup, current_cleanup)) return false;
  HideWaitingUnlessPending(photo);
  return true;
}

void CViewMgr::ShowEditError(const std::string &text) {
  m_EditError = text.empty() ? m_pEnv->Text("IDS_EDITFAILED") : text;
  SetText(kTxtMessage, m_EditError);
}

// Accepts finished view edits that no newer one has replaced.
int32_t CViewMgr::OnEditDone(uint32_t event, bool success, CPhotoEditTask *task) {
  if (!task || !m_bVisible || !m_pEnv->HasPhotoSet()) return static_cast<int32_t>(kViewMgrFail);
  if (event != kEditDoneEvent || task->GetType() != kEditOperationView || task->IsSuperseded()) return 0;
  CMediaInfo *photo = task->GetPhoto();
  CMediaInfo *current = m_pEnv->GetCurrentPhoto();
  const std::optional<std::string> path = photo ? photo->GetPath() : std::nullopt;
  const std::optional<std::string> current_path = current ? current->GetPath() : std::nullopt;
  if (!path) return 0;
  if (success && photo->GetResultImageStatus() == kImageStateLoaded) {
    if (!current_path || !SamePathNoCase(*path, *current_path)) {
      // The user moved on while the edit ran: if A was submitted and B is now shown, the images
      // made for A are dropped, and selecting A again requests its edit afresh.
      photo->ResetEditImages();
      return 0;
    }
    m_EditError.clear();
    ShowResultImage(photo);
    std::fprintf(stderr, "view: after image of %s\n", PhotoDisplayName(*path).c_str());
    // The result counts as current only if the parameters still match, so a slider moved during
    // the run leaves the status unset.
    if (SettleOverlay(photo, task->GetOperation())) m_pEnv->SetResImageStatus(1);
  } else if (!success && current_path && *path == *current_path) {
    // The before image stays as the after image: a failed run keeps no stale result.
    if (m_pViewer) {
      CImageData *image = nullptr;
      if (photo->GetImage(&image) && image) {
        m_pViewer->UpdateImages(2, image);
        image->Release();
      }
    }
    SettleOverlay(photo, task->GetOperation());
    ShowEditError(task->GetStatus().Describe());
  }
  return 0;
}

void CViewMgr::ShowResultImage(CMediaInfo *photo) {
  if (!photo || !m_pViewer || photo->GetResultImageStatus() != kImageStateLoaded) return;
  CImageData *result = nullptr;
  if (photo->GetResultImage(&result) && result) {
    m_pViewer->UpdateImages(2, result);
    result->Release();
  }
}

// Runs a quick edit at the size of the right viewer, cut to whole units, and draws it on the after
// side. It needs a visible view and a current photo with faces ready, otherwise it returns false
// and after is not passed on. The CLivePreview is made on first use and kept until Uninit.
bool CViewMgr::PreviewEdit(const CleanupParams *cleanup, const EffectParams *effect, std::function<void()> after) {
  CMediaInfo *photo = m_bVisible && m_pViewer && m_pEnv->HasPhotoSet() ? m_pEnv->GetCurrentPhoto() : nullptr;
  if (!photo || photo->GetDetectStatus() != kDetectStateFacesReady) return false;
  PubQuindle::PhotoViewer *shown = m_pViewer->GetRightViewer();
  if (!shown) return false;
  if (!m_pPreview) {
    CEditProcessorMgr *mgr = m_pEnv->GetEditMgr();
    if (!mgr) return false;
    m_pPreview = std::make_unique<CLivePreview>(mgr, [this](CMediaInfo *edited, CImageData *image, int32_t w, int32_t h) {
      // Everything is checked again because the view may have been hidden or another photo
      // selected since the request was made.
      CMediaInfo *current = m_bVisible && m_pViewer && m_pEnv->HasPhotoSet() ? m_pEnv->GetCurrentPhoto() : nullptr;
      if (!current || current != edited) return;
      const int32_t size[2] = {w, h};
      m_pViewer->UpdateImages(2, image, size);
    });
  }
  const int32_t w = static_cast<int32_t>(shown->GetActualWidth()), h = static_cast<int32_t>(shown->GetActualHeight());
  return m_pPreview->Request(photo, cleanup, effect, w, h, std::move(after));
}

// After a submitted edit the preview picture may stay, because OnEditDone replaces it. Without one
// the after side must be put back here: to the stored result if it is loaded, otherwise to the
// unedited photo.
void CViewMgr::EndPreview(bool edit_submitted) {
  if (!m_pPreview) return;
  m_pPreview->End();
  if (edit_submitted || !m_pViewer || !m_pEnv->HasPhotoSet()) return;
  CMediaInfo *photo = m_pEnv->GetCurrentPhoto();
  if (!photo) return;
  CZBAutoPtr<CImageData> image;
  if (photo->GetResultImageStatus() == kImageStateLoaded && photo->GetResultImage(&image) && image)
    m_pViewer->UpdateImages(2, image);
  else if (photo->GetImage(&image) && image)
    m_pViewer->UpdateImages(2, image);
}

void CViewMgr::RefreshFaceItems() {
  if (m_pStrip) m_pStrip->RefreshItems();
}

uint32_t CViewMgr::OnFaceChange(uint32_t event, CMediaInfo *photo, int32_t, int32_t index) {
  if (!photo || !m_bVisible || !m_pViewer) return kViewMgrFail;
  if (event == kFaceSelectionEvent) {
    if (m_pKeyPoints && m_pKeyPoints->IsVisible()) m_pKeyPoints->UpdateFaceRects();
    RefreshFaceItems();
  } else if (event == kCurrentFaceEvent) {
    // An index of -1 means that no face is current: the whole photo is fitted into the view and
    // the face items are not refreshed.
    if (index == -1) {
      m_pViewer->ZoomToFitIn(true);
      return kViewMgrFail;
    }
    CFaceInfoSet *faces = nullptr;
    if (photo->GetFaceInfoSet(&faces) && faces) {
      CZBAutoPtr<CFaceInfoSet> held = AdoptRef(faces);
      CFaceInfo *face = nullptr;
      if (faces->GetCurrentFace(&face) && face) {
        const CFaceFeaturePointsParam *p = face->GetDetectedFeaturePoints();
        // The bounds are copied before the face is released, as p may not be used after that.
        const OvaRect rect{p->left, p->top, p->right, p->bottom};
        face->Release();
        if (photo->GetDetectStatus() == kDetectStateFacesReady && photo->GetImageStatus() == kImageStateLoaded)
          m_pViewer->ZoomToRect(rect, true);
      }
    }
    if (m_pKeyPoints && m_pKeyPoints->IsVisible()) m_pKeyPoints->UpdateFaceRects();
    RefreshFaceItems();
  }
  return kViewMgrFail;
}

bool CViewMgr::IsCompareMode() { return m_pViewer && m_pViewer->IsCompareMode(); }

void CViewMgr::DoShowCompareMode(bool on) {
  if (m_pViewer) m_pViewer->SetCompareMode(on);
}

bool CViewMgr::IsAdjustKeyPointsMode() {
  auto *box = dynamic_cast<CheckBox *>(GetElement(kChkShowKeypoints));
  return box && box->IsChecked();
}

// With toggle set, the check box is flipped first; the click handler passes false and takes the
// state the box already has. The rest follows the box: on hides the compare control and selects
// display mode 2, off restores both.
void CViewMgr::DoShowAdjustKeyPointsUI(bool toggle) {
  auto *box = dynamic_cast<CheckBox *>(GetElement(kChkShowKeypoints));
  if (!box) return;
  if (toggle) box->SetChecked(box->IsChecked() ? 0 : 1);
  const bool on = box->IsChecked();
  if (m_pViewer) {
    if (PubQuindle::Element *compare = m_pViewer->GetControl(0)) compare->SetVisible(on ? 0 : 1);
    m_pViewer->SetDisplayMode(on ? 2 : 0);
  }
  if (on) {
    // The mode is made on first entry and then kept, so later entries only show it again.
    if (!m_pKeyPoints && m_KeyPointFactory) {
      m_pKeyPoints = m_KeyPointFactory(this);
      if (m_pKeyPoints) m_pKeyPoints->Init();
    }
    if (m_pKeyPoints) m_pKeyPoints->Show(true, 0);
  } else {
    HideKeyPointMode();
  }
  SetVisible(kBtnRefreshFace, on);
  SetVisible(kChkShowDemo, on);
  if (on) CheckShowDemoFromSetting();
  RefreshFaceItems();
}

// These questions answer false and the zoom commands do nothing while there is no viewer.
bool CViewMgr::CanDoZoomActual() { return m_pViewer && m_pViewer->GetScale() != 1.0; }
bool CViewMgr::CanDoZoomFitIn() { return m_pViewer && !m_pViewer->IsFitIn(); }
bool CViewMgr::CanDoZoomIn() { return m_pViewer && m_pViewer->CanZoomIn(); }
bool CViewMgr::CanDoZoomOut() { return m_pViewer && m_pViewer->CanZoomOut(); }
bool CViewMgr::IsFitIn() { return m_pViewer && m_pViewer->IsFitIn(); }
void CViewMgr::DoZoomActual() {
  if (m_pViewer) m_pViewer->ZoomToActualSize(true);
}
void CViewMgr::DoZoomFitIn() {
  if (m_pViewer) m_pViewer->ZoomToFitIn(true);
}
void CViewMgr::DoZoomIn() {
  if (m_pViewer) m_pViewer->ZoomStep(true, false);
}
void CViewMgr::DoZoomOut() {
  if (m_pViewer) m_pViewer->ZoomStep(false, false);
}

// One check box answers for the whole tool bar, because ShowToolButtons switches the three buttons
// together.
bool CViewMgr::IsToolBarVisible() {
  PubQuindle::Element *e = GetElement(kChkShowKeypoints);
  return e && e->GetVisible();
}

// kind picks the text by position: 0 and 1 are apply and cancel for all photos, 2 and 3 the same
// for the current one. Other values, or a null name, give no text.
std::optional<std::string> CViewMgr::StyleTipText(const char *style_name, int32_t kind) {
  static const char *const kTipIds[4] = {"IDS_APPLYSTYLETIPS_ALL", "IDS_CANCELSTYLETIPS_ALL",
                                         "IDS_APPLYSTYLETIPS_CUR", "IDS_CANCELSTYLETIPS_CUR"};
  if (!style_name || kind < 0 || kind > 3) return std::nullopt;
  return SubstituteOneString(m_pEnv->Text(kTipIds[kind]), style_name);
}

void CViewMgr::OnAttentionClicked(Object *, EventArgs *) { m_pEnv->OpenPhotoWarning(); }

void CViewMgr::OnKeypointsClicked(Object *, EventArgs *) {
  m_pEnv->TrackAction(3101, 0);
  DoShowAdjustKeyPointsUI(false);
}

void CViewMgr::OnSkinClicked(Object *, EventArgs *) {
  m_pEnv->TrackAction(3001, 1);
  OnDoAdjustSkin();
}

void CViewMgr::OnDespotClicked(Object *, EventArgs *) {
  m_pEnv->TrackAction(3001, 0);
  OnDoRemoveSpot();
}

// Sample photos get their feature points reset in place and go straight through FacesReady.
// Imported photos lose their faces and are queued for detection, so their strip returns only with
// the detection event. In both cases the key-point mode is hidden before the points it shows are
// changed; BuildFaceStrip brings it back if its box is still checked.
void CViewMgr::OnRefreshFaceClicked(Object *, EventArgs *) {
  m_pEnv->TrackAction(3103, 1);
  CMediaInfo *photo = m_pEnv->HasPhotoSet() ? m_pEnv->GetCurrentPhoto() : nullptr;
  if (!photo) return;
  if (photo->GetOwner() == kMediaSetSample || photo->GetOwner() == kMediaSetImported) HideKeyPointMode();
  if (photo->GetOwner() == kMediaSetSample) {
    CFaceInfoSet *faces = nullptr;
    if (photo->GetFaceInfoSet(&faces) && faces) {
      CZBAutoPtr<CFaceInfoSet> held = AdoptRef(faces);
      for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
        CFaceInfo *face = nullptr;
        if (faces->GetFaceAt(i, &face) && face) {
          face->ResetFeaturePoints();
          face->Release();
        }
      }
    }
    FacesReady(photo);
  } else if (photo->GetOwner() == kMediaSetImported) {
    if (m_pStrip) m_pStrip->SetItems(nullptr, 0, 0);
    ShowWaitingId("IDS_DETETINGFACE");
    photo->ClearFacesForRedetection();
    m_pEnv->QueueDetection(m_pEnv->GetCurrentIndex());
  }
}

void CViewMgr::OnShowDemoClicked(Object *, EventArgs *) {
  if (m_pKeyPoints) m_pKeyPoints->ToggleDemo();
}

void CViewMgr::OnAdjustDemoClosed() {
  if (m_pKeyPoints) m_pKeyPoints->HideDemo();
  // Read after HideDemo, which stores the setting this box reflects.
  CheckShowDemoFromSetting();
}
