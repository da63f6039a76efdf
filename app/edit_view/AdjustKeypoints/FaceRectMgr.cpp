/*
 * Draws a box over the photo for each face, lets a touch choose the current face, and lets a check
 * box include or exclude a face. CFaceRectMgr loads the overlay and clones a sample element per
 * face; each clone gets a CFaceRect holding the face's rectangle in photo pixels and a box in
 * layout units derived from it. Viewer and root property changes run through UpdateAll, which
 * derives the boxes again. Clicks go the other way, into the photo's face state and then to the
 * view manager, the key points and the edit. Init comes before Show, because it creates the
 * elements that Show attaches.
 */
#include "FaceRectMgr.h"

#include <cmath>

#include "AdjustKeypointsMgr.h"
#include "ViewMgr.h"
#include "ViewerElements.h"
#include "quindle/Button.h"

using namespace PubQuindle;

namespace {

constexpr uint32_t kEvTouchDown = 0x20000, kEvPropertyChanged = 0x20011, kEvQueryTouchStatus = 0x20012;

// Position and size changes are the ones after which the face boxes must be mapped again.
bool IsBoxProperty(uint32_t id) {
  return id == kPropActualX || id == kPropActualY || id == kPropActualWidth || id == kPropActualHeight;
}

// The size of the photo's unedited image, else the size its information gives.
bool PhotoPixelSize(CMediaInfo *photo, int32_t *width, int32_t *height) {
  CImageData *image = nullptr;
  if (photo->GetImage(&image) && image) {
    ZBImageSize size{0, 0};
    const bool ok = image->GetSize(&size) == 0;
    image->Release();
    // An image that reports a zero width or height counts as no image, so the size falls back to
    // the photo information below.
    if (ok && size.width && size.height) {
      *width = static_cast<int32_t>(size.width);
      *height = static_cast<int32_t>(size.height);
      return true;
    }
  }
  MediaPhotoInfo info;
  photo->GetPhotoInfo(&info);
  *width = info.frameWidth;
  *height = info.frameHeight;
  return *width > 0 && *height > 0;
}

}  // namespace

const char *const CFaceRect::kElementNames[kElementCount] = {"Grd_Sample", "Pan_NoFace", "Pan_FaceSel", "Pan_FaceRol",
                                                              "Chk_Sample"};

CFaceRect::CFaceRect(Element *root, CFaceRectMgr *owner, CFaceInfo *face, int32_t index, int32_t photo_width,
                     int32_t photo_height, CAdjustKeypointsMgr *mgr)
    : m_pRoot(root), m_pFace(face), m_nWidth(photo_width), m_nHeight(photo_height), m_pOwner(owner), m_nIndex(index),
      m_pMgr(mgr) {}

CFaceRect::~CFaceRect() { Uninit(); }

int32_t CFaceRect::Init() {
  // The result is 1 even when a part is missing, so it does not tell the caller whether the
  // handlers were attached.
  if (!m_pRoot || !m_pOwner || !m_pFace) return 1;
  for (int i = 0; i < kElementCount; ++i) m_pElements[i] = FindElementAs<Element>(m_pRoot, kElementNames[i]);
  const CFaceFeaturePointsParam *p = m_pFace->GetFeaturePoints();
  SetFaceRect({p->left, p->top, p->right, p->bottom});
  AttachEventHandlers(true);
  return 1;
}

// One table serves both directions, so each removal uses the same event code and handler as its
// addition. The m_bHandlers flag makes a repeated attach or detach do nothing.
void CFaceRect::AttachEventHandlers(bool attach) {
  if (attach == m_bHandlers) return;
  m_bHandlers = attach;
  const struct {
    int element;
    uint32_t code;
    QuiEventHandler handler;
  } rows[] = {{kChkSample, kEventClicked, QuiHandler(&CFaceRect::OnIncludeClicked)},
              {kGrdSample, kEvPropertyChanged, QuiHandler(&CFaceRect::OnBoxPropertyChanged)},
              {kGrdSample, kEvTouchDown, QuiHandler(&CFaceRect::OnBoxTouchDown)},
              {kGrdSample, kEvQueryTouchStatus, QuiHandler(&CFaceRect::OnQueryTouchStatus)}};
  for (const auto &r : rows) {
    Element *e = m_pElements[r.element];
    if (!e) continue;
    if (attach) e->AddEventHandler(r.code, this, r.handler);
    else e->RemoveEventHandler(r.code, this, r.handler);
  }
}

// The handlers come off first, while m_pElements can still be reached. The cleared m_pRoot also
// tells a click handler that is still running that its box is gone.
void CFaceRect::Uninit() {
  AttachEventHandlers(false);
  for (auto &e : m_pElements) e = nullptr;
  m_pRoot = nullptr;
  m_pFace = nullptr;
}

void CFaceRect::Show(bool visible, int32_t parameter) {
  if (visible == m_bVisible) return;
  m_bVisible = visible;
  m_nShowParam = parameter;
  if (m_pRoot) m_pRoot->SetVisible(visible ? 1 : 0);
}

// Maps photo pixels to layout units: PP2MP converts the two corners in place, then RenderToLayout
// finishes the step. Fractions are cut toward zero, so 12.9 becomes 12. Without a viewer the
// rectangle comes back unchanged.
OvaRect CFaceRect::MapToLayout(const OvaRect &r) {
  PhotoViewer *viewer = m_pOwner ? m_pOwner->GetPhotoViewer() : nullptr;
  if (!viewer) return r;
  POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
  viewer->PP2MP(corners, 2);
  const DPOINT a = viewer->RenderToLayout({static_cast<double>(corners[0].x), static_cast<double>(corners[0].y)});
  const DPOINT b = viewer->RenderToLayout({static_cast<double>(corners[1].x), static_cast<double>(corners[1].y)});
  return {static_cast<int32_t>(a.x), static_cast<int32_t>(a.y), static_cast<int32_t>(b.x), static_cast<int32_t>(b.y)};
}

void CFaceRect::SetFaceRect(const OvaRect &rect) {
  const OvaRect bounds = MapToLayout({0, 0, m_nWidth, m_nHeight});
  // A rectangle with no width or no height counts as unset. For example {100, 50, 100, 90} has
  // left equal to right and gets the default box instead.
  if (rect.right != rect.left && rect.bottom != rect.top) {
    m_FaceRect = rect;
    // Only the layout box is shifted into the photo's bounds; m_FaceRect keeps the rectangle as
    // given.
    m_Box = ShiftBoxInside(MapToLayout(rect), bounds);
  } else if (m_nWidth > 0 && m_nHeight > 0) {
    m_Box = DefaultFaceBox(bounds);
    PhotoViewer *viewer = m_pOwner ? m_pOwner->GetPhotoViewer() : nullptr;
    if (viewer) {
      // The default box is chosen in layout units, so it is mapped back through the inverse steps.
      // Update needs photo pixels in m_FaceRect to follow later zooming and panning.
      const DPOINT a = viewer->LayoutToRender({static_cast<double>(m_Box.left), static_cast<double>(m_Box.top)});
      const DPOINT b = viewer->LayoutToRender({static_cast<double>(m_Box.right), static_cast<double>(m_Box.bottom)});
      POINT corners[2] = {{static_cast<int32_t>(a.x), static_cast<int32_t>(a.y)},
                          {static_cast<int32_t>(b.x), static_cast<int32_t>(b.y)}};
      viewer->MP2PP(corners, 2);
      m_FaceRect = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    }
  } else {
    return;
  }
  Place();
}

void CFaceRect::Place() {
  Element *canvas = m_pOwner ? m_pOwner->GetCanvas() : nullptr;
  if (!m_pRoot) return;
  // m_Box is in layout units while the canvas wants offsets from its own origin. With a box left
  // of 340 and a canvas x of 300, the element is set at 40.
  const double x = canvas ? canvas->GetActualX() : 0, y = canvas ? canvas->GetActualY() : 0;
  m_pRoot->SetCanvasLeft(m_Box.left - x);
  m_pRoot->SetCanvasTop(m_Box.top - y);
  m_pRoot->SetWidth(m_Box.right - m_Box.left);
  m_pRoot->SetHeight(m_Box.bottom - m_Box.top);
}

void CFaceRect::Update() {
  // Starts from the photo-pixel rectangle each time, not from the previous box, so rounding does
  // not add up over many zoom steps.
  m_Box = MapToLayout(m_FaceRect);
  Place();
  UpdateState();
}

bool CFaceRect::IsCurrentFace() {
  CMediaInfo *photo = m_pMgr ? m_pMgr->GetCurrentMediaInfo() : nullptr;
  CFaceInfoSet *faces = nullptr;
  if (!photo || !photo->GetFaceInfoSet(&faces) || !faces) return false;
  CZBAutoPtr<CFaceInfoSet> held = AdoptRef(faces);
  CFaceInfo *current = nullptr;
  if (!faces->GetCurrentFace(&current) || !current) return false;
  // Compares object identity, not coordinates, so two faces with equal rectangles are still told
  // apart.
  const bool same = current == m_pFace.operator->();
  current->Release();
  return same;
}

void CFaceRect::UpdateState() {
  if (!m_pFace || !m_pMgr || !m_pOwner) return;
  CMediaInfo *photo = m_pMgr->GetCurrentMediaInfo();
  CFaceInfoSet *faces = nullptr;
  if (!photo || !photo->GetFaceInfoSet(&faces) || !faces) return;
  // The set is fetched only to learn that the photo has one; without it the visuals stay as they
  // were.
  faces->Release();
  const bool current = IsCurrentFace();
  const bool selected = m_pFace->m_bSelected != 0;
  if (m_pElements[kPanFaceSel]) m_pElements[kPanFaceSel]->SetVisible(current ? 1 : 0);
  if (m_pElements[kPanFaceRol]) m_pElements[kPanFaceRol]->SetVisible(current ? 0 : 1);
  // The current face's grid takes no hits, while the grids of the other faces stay touchable so
  // that a touch can make them current.
  if (m_pElements[kGrdSample]) m_pElements[kGrdSample]->SetHitTestVisible(current ? 0 : 1);
  if (auto *box = dynamic_cast<CheckBox *>(m_pElements[kChkSample].operator->())) box->SetChecked(selected ? 1 : 0);
  if (m_pElements[kPanNoFace]) m_pElements[kPanNoFace]->SetVisible(selected ? 0 : 1);
}

void CFaceRect::OnQueryTouchStatus(Object *, EventArgs *args) {
  if (args && !IsCurrentFace()) args->SetHandled(1);
}

void CFaceRect::OnBoxTouchDown(Object *, EventArgs *) {
  // Keeps this object alive if the face change leads to a rebuild that drops the manager's
  // reference.
  CZBAutoPtr<CFaceRect> hold(this);
  CMediaInfo *photo = m_pMgr ? m_pMgr->GetCurrentMediaInfo() : nullptr;
  if (!photo) return;
  int32_t previous = -1;
  // The photo is switched before the view manager hears of it, and `previous` carries the old
  // index into that event. A failed selection sends nothing.
  if (photo->SelectFace(m_nIndex, &previous, false) && m_pMgr->GetViewMgr())
    m_pMgr->GetViewMgr()->OnFaceChange(kCurrentFaceEvent, photo, previous, m_nIndex);
}

// Puts the visuals back after a refused click. The check box has already toggled when the click
// handler runs, so it must be set again; the photo's own selection has not been touched yet.
void CFaceRect::Keep(bool checked) {
  if (auto *box = dynamic_cast<CheckBox *>(m_pElements[kChkSample].operator->())) box->SetChecked(checked ? 1 : 0);
  if (m_pElements[kPanNoFace]) m_pElements[kPanNoFace]->SetVisible(checked ? 0 : 1);
}

void CFaceRect::OnIncludeClicked(Object *, EventArgs *) {
  // A rebuild inside the alert's loop calls Uninit and releases this box; the extra reference
  // keeps the members readable for the m_pRoot test that follows.
  CZBAutoPtr<CFaceRect> hold(this);
  auto *box = dynamic_cast<CheckBox *>(m_pElements[kChkSample].operator->());
  IAdjustKeypointsEnv *env = m_pMgr ? m_pMgr->GetEnv() : nullptr;
  CMediaInfo *photo = m_pMgr ? m_pMgr->GetCurrentMediaInfo() : nullptr;
  CFaceInfoSet *faces = nullptr;
  if (!box || !m_pOwner || !photo || !env || !env->HasProfile() || !photo->GetFaceInfoSet(&faces) || !faces) return;
  faces->Release();
  CZBAutoPtr<CMediaInfo> photo_hold(photo);  // the alert's loop may run photo-set events
  const bool checked = box->IsChecked() != 0;
  if (!checked) {
    // The photo still counts this face, since its selection is written further down. A count of 1
    // therefore means the last included face, which may not be removed; a count of 2 would leave
    // one, so the user is only asked.
    const int32_t n = photo->GetSelectedFaceCount();
    if (n == 1) {
      KeypointAlert alert;
      alert.message = env->Text("IDS_UNSELECT_LASTFACE");
      alert.buttons = {env->Text("IDS_OK")};
      alert.title = env->AppTitle();
      env->RunAlert(alert);
      Keep(true);
      return;
    }
    if (n >= 2 && env->GetUserSetting("GeneralSetting", "DeleteFaceDlg", 1) != 0) {
      KeypointAlert alert;
      alert.message = env->Text("IDS_UNSELECT_FACE");
      alert.buttons = {env->Text("IDS_NO"), env->Text("IDS_YES")};
      alert.title = env->AppTitle();
      alert.suppression_box = true;
      alert.suppression_text = env->Text("IDS_Donotshow");
      const KeypointAlertAnswer answer = env->RunAlert(alert);
      // Stored whatever the answer, as the box says.
      env->SetUserSetting("GeneralSetting", "DeleteFaceDlg", answer.suppressed ? 0 : 1);
      // Button 1 is the second entry, IDS_YES. Any other answer keeps the face included.
      if (answer.button != 1) {
        Keep(true);
        return;
      }
    }
  }
  if (!m_pRoot) return;  // the boxes were rebuilt while the alert ran
  if (m_pElements[kPanNoFace]) m_pElements[kPanNoFace]->SetVisible(checked ? 0 : 1);
  // Written before the refreshes below, so that the face items, the key points and the submitted
  // edit follow the new selection.
  photo->SetFaceSelected(m_nIndex, checked);
  photo->SetFaceInfoChanged(true);
  if (m_pMgr->GetViewMgr()) m_pMgr->GetViewMgr()->RefreshFaceItems();
  m_pMgr->RefreshKeyPoints();
  const CleanupParams *cleanup = nullptr;
  const EffectParams *effect = nullptr;
  if (env->GetCurrentEffectParams(&cleanup, &effect)) {
    // The action is tracked even when ShouldResubmit finds nothing to submit.
    if (ShouldResubmit(cleanup, effect)) env->SubmitEdit(cleanup, effect);
    env->TrackAction(kFaceIncludeAction, checked ? 1 : 0);
  }
}

CFaceRectMgr::CFaceRectMgr(Element *host, CAdjustKeypointsMgr *mgr) : m_pHost(host), m_pMgr(mgr) {}

CFaceRectMgr::~CFaceRectMgr() { Uninit(); }

int32_t CFaceRectMgr::Init() {
  if (!m_pHost || !m_pMgr) return 0;
  Application *app = m_pMgr->GetApplication();
  if (!app) return 0;
  const std::string path = m_pMgr->GetUIFolder() + "/LE_SelectFaceCtrl.xml";
  Element *tree = nullptr;
  Resources *resources = app->RetainResource();
  const bool loaded = app->LoadUIByAbsolutePath(path.c_str(), &tree, resources) && tree;
  if (resources) resources->Release();
  if (!loaded) return 0;
  m_pRoot = AdoptRef(tree);
  m_pFaceRoot = FindElementAs<Element>(m_pRoot, "np_FaceRoot");
  m_pCanvas = FindElementAs<Element>(m_pRoot, "Can_FaceRect");
  m_pSample = FindElementAs<Element>(m_pRoot, "Grd_Sample");
  // The sample is only a template: it stays hidden and Rebuild makes the clones visible one by
  // one.
  if (m_pSample) m_pSample->SetVisible(0);
  // Needs m_pSample and m_pCanvas from the lookups above. If the compare viewer is absent, Init
  // returns 0 with these boxes already built, and Uninit removes them.
  Rebuild();
  CNormalCompareViewer *viewer = m_pMgr->GetCompareViewer();
  if (!viewer) return 0;
  viewer->AddListener({this, ViewerListenerHandler(&CFaceRectMgr::OnViewerPropertyChanged), kEvPropertyChanged});
  m_bListening = true;
  if (m_pFaceRoot)
    m_pFaceRoot->AddEventHandler(kEvPropertyChanged, this, QuiHandler(&CFaceRectMgr::OnRootPropertyChanged));
  return 1;
}

void CFaceRectMgr::DestroyBoxes() {
  // Each box detaches its handlers before its element is destroyed below.
  for (auto &box : m_Boxes) box->Uninit();
  m_Boxes.clear();
  for (CZBAutoPtr<Element> &e : m_BoxElements) DestroyHeldElement(e, true);
  m_BoxElements.clear();
}

void CFaceRectMgr::Rebuild() {
  // The old boxes go first, so a missing photo or face set leaves the overlay empty.
  DestroyBoxes();
  CMediaInfo *photo = m_pMgr ? m_pMgr->GetCurrentMediaInfo() : nullptr;
  if (!m_pSample || !photo) return;
  CFaceInfoSet *faces = nullptr;
  if (!photo->GetFaceInfoSet(&faces) || !faces) return;
  CZBAutoPtr<CFaceInfoSet> held = AdoptRef(faces);
  for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
    CFaceInfo *face = nullptr;
    if (!faces->GetFaceAt(i, &face) || !face) continue;
    CZBAutoPtr<CFaceInfo> face_hold = AdoptRef(face);
    Element *copy = dynamic_cast<Element *>(m_pSample->CopyObject());
    if (!copy) break;
    if (m_pCanvas) m_pCanvas->InsertChild(0, copy);
    m_BoxElements.emplace_back(copy);
    // m_BoxElements now holds its own reference, so the one from CopyObject is given back.
    copy->Release();
    int32_t w = 0, h = 0;
    // Without a usable size the clone gets no CFaceRect but stays in m_BoxElements, where
    // DestroyBoxes finds it.
    if (!PhotoPixelSize(photo, &w, &h)) continue;
    copy->SetVisible(1);
    // The box carries the face's index in the set, because skipped faces make m_Boxes shorter: if
    // face 1 is skipped, m_Boxes[1] stands for face 2.
    CZBAutoPtr<CFaceRect> box = CZBAutoPtr<CFaceRect>(new CFaceRect(copy, this, face, i, w, h, m_pMgr));
    box->Init();
    box->Show(true, 0);
    m_Boxes.push_back(box);
  }
}

void CFaceRectMgr::UpdateAll() {
  // Changes are ignored while hidden; Show catches up by calling this when the overlay appears.
  if (m_Boxes.empty() || !m_bVisible) return;
  for (auto &box : m_Boxes) box->Update();
}

void CFaceRectMgr::UpdateStates() {
  if (m_Boxes.empty() || !m_bVisible) return;
  for (auto &box : m_Boxes) box->UpdateState();
}

void CFaceRectMgr::Show(bool visible, int32_t parameter) {
  if (visible == m_bVisible) return;
  // Set before UpdateAll, which returns at once while this is false.
  m_bVisible = visible;
  m_nShowParam = parameter;
  if (visible) {
    // The tree joins the host on the first show, not in Init. If the insertion fails, m_bAttached
    // stays false and the next show tries again.
    if (!m_bAttached && m_pRoot && m_pHost) m_bAttached = m_pHost->InsertChild(-1, m_pRoot) != 0;
    UpdateAll();
  }
  if (m_pRoot) m_pRoot->SetVisible(visible ? 1 : 0);
}

void CFaceRectMgr::OnRootPropertyChanged(Object *, EventArgs *args) {
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  if (!change || !IsBoxProperty(change->GetPropertyIndex())) return;
  UpdateAll();
  args->SetHandled(1);
}

// The walk goes on to the key-point markers, which follow the same zoom and pan.
void CFaceRectMgr::OnViewerPropertyChanged(Object *, EventArgs *args, signed char *) {
  if (!m_bVisible) return;
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  if (change) {
    const uint32_t id = change->GetPropertyIndex();
    // The frame rectangle and the PP2MP mapping can move the photo inside a viewer that itself
    // keeps its place and size, so they also call for new boxes.
    if (IsBoxProperty(id) || id == kPropFrameRect || id == kPropPP2MPFun) UpdateAll();
  }
}

void CFaceRectMgr::Uninit() {
  if (m_pFaceRoot)
    m_pFaceRoot->RemoveEventHandler(kEvPropertyChanged, this, QuiHandler(&CFaceRectMgr::OnRootPropertyChanged));
  m_pFaceRoot = nullptr;
  // Init can return before the listener is added, so the flag decides whether there is one to
  // remove. The removal repeats the same object, handler and event code.
  if (m_bListening && m_pMgr) {
    if (CNormalCompareViewer *viewer = m_pMgr->GetCompareViewer())
      viewer->RemoveListener({this, ViewerListenerHandler(&CFaceRectMgr::OnViewerPropertyChanged), kEvPropertyChanged});
  }
  m_bListening = false;
  // Runs while the loaded tree still exists, since the clones are children of its canvas.
  DestroyBoxes();
  m_pCanvas = nullptr;
  m_pSample = nullptr;
  if (m_pRoot) {
    DestroyHeldElement(m_pRoot, m_bAttached);
    m_bAttached = false;
  }
  m_pHost = nullptr;
  m_pViewer = nullptr;
}
