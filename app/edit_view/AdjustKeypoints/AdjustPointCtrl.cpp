/*
 * Turns touches and arrow keys on the photo into new key points for the current face. Refresh maps
 * the stored points into the view and places the markers; a touch on a marker moves one point, and
 * a touch inside a group's box moves the whole group. Moves stay in canvas coordinates until the
 * touch or key is released, when CommitPoint or CommitGroup converts them back, stores them in the
 * face and asks for a new edit. Until then the marker positions are the sole record of the move,
 * and a Refresh puts them back on the stored points.
 */
#include "AdjustPointCtrl.h"

#include <algorithm>
#include <cmath>

#include "AdjustDemoCtrl.h"
#include "AdjustKeypointsMgr.h"
#include "ViewerElements.h"
#include "quindle/Button.h"
#include "quindle/Window.h"

using namespace PubQuindle;

namespace {

constexpr uint32_t kEvTouchDown = 0x20000, kEvTouchUp = 0x20001, kEvTouchMove = 0x20002, kEvKeyDown = 0x2000d,
                   kEvKeyUp = 0x2000e, kEvPropertyChanged = 0x20011, kEvIntegrate = 0x20024, kEvMouseMove = 0x2002d;

// Tells whether a property change can shift photo points in the view, which means the markers must
// be placed again.
bool IsLayoutProperty(uint32_t id) {
  return id == kPropActualX || id == kPropActualY || id == kPropActualWidth || id == kPropActualHeight ||
         id == kPropFrameRect || id == kPropPP2MPFun;
}

DPOINT TouchPosition(EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  return touch ? touch->GetPosition() : DPOINT{0, 0};
}

uint32_t KeyCode(EventArgs *args) {
  auto *key = dynamic_cast<KeyEventArgs *>(args);
  return key ? key->GetVirtualKey() : 0;
}

// The arrow keys' step; (0, 0) for any other key.
DPOINT ArrowStep(uint32_t key) {
  switch (key) {
    case kKeyLeft: return {-kKeypointArrowStep, 0};
    case kKeyRight: return {kKeypointArrowStep, 0};
    // The view's y axis grows downward, so Down adds to y and Up subtracts.
    case kKeyDown: return {0, kKeypointArrowStep};
    case kKeyUp: return {0, -kKeypointArrowStep};
    default: return {0, 0};
  }
}

// Relies on the four arrow codes being consecutive, with Left the lowest and Up the highest.
bool IsArrow(uint32_t key) { return key >= kKeyLeft && key <= kKeyUp; }

void SetTipText(Element *e, const std::string &text) {
  const char *value = text.c_str();
  e->UpdateValue(kPropTips, VT_Str, &value);
}

}  // namespace

// The order must match the enum values, such as kCanPoint and kChkSample, that index m_pElements.
const char *const CAdjustPointCtrl::kElementNames[kElementCount] = {
    "Can_Point", "Chk_Sample", "Img_Organ1", "Img_Organ2", "Img_Organ3", "Img_Organ4", "Img_Organ5"};

CAdjustPointCtrl::CAdjustPointCtrl(Element *host, CAdjustKeypointsMgr *mgr) : m_pHost(host), m_pMgr(mgr) {}

CAdjustPointCtrl::~CAdjustPointCtrl() { Uninit(); }

// Returns 0 only without a host. Without an application or a loadable layout it returns 1 and
// makes no markers, and Refresh then reports failure because the marker list is empty.
int32_t CAdjustPointCtrl::Init() {
  if (!m_pHost) return 0;
  Application *app = m_pMgr ? m_pMgr->GetApplication() : nullptr;
  if (!app) return 1;
  const std::string path = m_pMgr->GetUIFolder() + "/LE_KeyPointCtrl.xml";
  Element *tree = nullptr;
  Resources *resources = app->RetainResource();
  const bool loaded = app->LoadUIByAbsolutePath(path.c_str(), &tree, resources) && tree;
  if (resources) resources->Release();
  if (!loaded) return 1;
  // The loader's reference is taken over here, not added to, so the tree isn't released
  // separately.
  m_pRoot = AdoptRef(tree);
  for (int i = 0; i < kElementCount; ++i) m_pElements[i] = FindElementAs<Element>(m_pRoot, kElementNames[i]);
  if (m_pElements[kChkSample]) m_pElements[kChkSample]->SetVisible(0);
  CreateMarkers();
  if (CNormalCompareViewer *viewer = m_pMgr->GetCompareViewer()) {
    // The listener sits on the compare viewer, so it is unaffected when SetPhotoViewer swaps the
    // left viewer. The flags set below let Uninit remove just what was attached.
    viewer->AddListener({this, ViewerListenerHandler(&CAdjustPointCtrl::OnViewerPropertyChanged), kEvPropertyChanged});
    m_bListening = true;
    if (m_pElements[kCanPoint]) {
      m_pElements[kCanPoint]->AddEventHandler(kEvIntegrate, this, QuiHandler(&CAdjustPointCtrl::OnCanvasIntegrate));
      m_bHandlers = true;
    }
  }
  return 1;
}

void CAdjustPointCtrl::CreateMarkers() {
  Element *canvas = m_pElements[kCanPoint];
  auto *sample = dynamic_cast<CheckBox *>(m_pElements[kChkSample].operator->());
  if (!canvas || !sample) return;
  IAdjustKeypointsEnv *env = m_pMgr->GetEnv();
  for (int32_t i = 0; i < kKeyPointCount; ++i) {
    auto *copy = dynamic_cast<CheckBox *>(sample->CopyObject());
    // Stopping at the first failure keeps a marker's index equal to its key point number, which
    // MarkerIndex, Refresh and CommitGroup rely on.
    if (!copy) break;
    AttachMarkerHandlers(copy, true);
    copy->SetVisible(0);
    const std::string tip = env ? env->Text(kKeyPointSources[i].group_text_id) : std::string();
    if (!tip.empty()) SetTipText(copy, tip);
    const int count = static_cast<int>(canvas->GetChildCount());
    // Markers go in ahead of the canvas's last two children. With 7 children the first goes to
    // index 5, and the next, with 8 children, to index 6, so they stay in point order. The lower
    // limit of 0 covers a canvas with fewer than two children.
    canvas->InsertChild(std::max(0, count - 2), copy);
    m_Markers.emplace_back(copy);
    copy->Release();  // the vector and the canvas hold it
  }
}

// One table serves both adding and removing, so the two can't drift apart when an event is added.
void CAdjustPointCtrl::AttachMarkerHandlers(Element *marker, bool attach) {
  const struct {
    uint32_t code;
    QuiEventHandler handler;
  } rows[] = {{kEvPropertyChanged, QuiHandler(&CAdjustPointCtrl::OnPointPropertyChanged)},
              {kEvTouchDown, QuiHandler(&CAdjustPointCtrl::OnPointTouchDown)},
              {kEvTouchMove, QuiHandler(&CAdjustPointCtrl::OnPointTouchMove)},
              {kEvTouchUp, QuiHandler(&CAdjustPointCtrl::OnPointTouchUp)},
              {kEvKeyDown, QuiHandler(&CAdjustPointCtrl::OnPointKeyDown)},
              {kEvKeyUp, QuiHandler(&CAdjustPointCtrl::OnPointKeyUp)}};
  for (const auto &r : rows) {
    if (attach) marker->AddEventHandler(r.code, this, r.handler);
    else marker->RemoveEventHandler(r.code, this, r.handler);
  }
}

// These handlers on the photo viewer carry group moves; the ones on the markers carry single-point
// moves.
void CAdjustPointCtrl::AttachViewerHandlers(bool attach) {
  if (!m_pViewer) return;
  const struct {
    uint32_t code;
    QuiEventHandler handler;
  } rows[] = {{kEvMouseMove, QuiHandler(&CAdjustPointCtrl::OnViewerMouseMove)},
              {kEvTouchDown, QuiHandler(&CAdjustPointCtrl::OnViewerTouchDown)},
              {kEvTouchMove, QuiHandler(&CAdjustPointCtrl::OnViewerTouchMove)},
              {kEvTouchUp, QuiHandler(&CAdjustPointCtrl::OnViewerTouchUp)},
              {kEvKeyDown, QuiHandler(&CAdjustPointCtrl::OnViewerKeyDown)},
              {kEvKeyUp, QuiHandler(&CAdjustPointCtrl::OnViewerKeyUp)}};
  for (const auto &r : rows) {
    if (attach) m_pViewer->AddEventHandler(r.code, this, r.handler);
    else m_pViewer->RemoveEventHandler(r.code, this, r.handler);
  }
}

void CAdjustPointCtrl::SetPhotoViewer(PhotoViewer *viewer) {
  if (viewer == m_pViewer.operator->()) return;
  // The old viewer's handlers must come off before m_pViewer changes, because AttachViewerHandlers
  // works on whatever that member holds.
  AttachViewerHandlers(false);
  m_pViewer = viewer;
  AttachViewerHandlers(true);
}

// Handlers come off first, while the canvas, compare viewer and photo viewer they sit on can still
// be reached. The markers are then destroyed before the tree that contains them. A second call
// finds cleared flags and pointers and does nothing more.
void CAdjustPointCtrl::Uninit() {
  if (m_bHandlers && m_pElements[kCanPoint])
    m_pElements[kCanPoint]->RemoveEventHandler(kEvIntegrate, this, QuiHandler(&CAdjustPointCtrl::OnCanvasIntegrate));
  m_bHandlers = false;
  if (m_bListening && m_pMgr) {
    if (CNormalCompareViewer *viewer = m_pMgr->GetCompareViewer())
      viewer->RemoveListener(
          {this, ViewerListenerHandler(&CAdjustPointCtrl::OnViewerPropertyChanged), kEvPropertyChanged});
  }
  m_bListening = false;
  AttachViewerHandlers(false);
  m_pViewer = nullptr;
  for (CZBAutoPtr<CheckBox> &m : m_Markers) {
    AttachMarkerHandlers(m, false);
    m->SetVisible(0);
    DestroyHeldElement(m, true);
  }
  m_Markers.clear();
  m_Selected.clear();
  m_Mates.clear();
  for (auto &e : m_pElements) e = nullptr;
  if (m_pRoot) {
    // The tree enters the host on the first Show, so m_bAttached is passed here, where the
    // markers, always inserted in the canvas, pass true.
    DestroyHeldElement(m_pRoot, m_bAttached);
    m_bAttached = false;
  }
  m_pHost = nullptr;
  m_pDemo = nullptr;
}

void CAdjustPointCtrl::ShowOrgans(bool on) {
  for (int i = kImgOrgan1; i <= kImgOrgan5; ++i) {
    if (m_pElements[i]) m_pElements[i]->SetVisible(on ? 1 : 0);
  }
}

void CAdjustPointCtrl::Show(bool visible, int32_t parameter) {
  if (visible == m_bVisible) return;
  m_bVisible = visible;
  m_nShowParam = parameter;
  if (visible) {
    if (!m_bAttached && m_pRoot && m_pHost) m_bAttached = m_pHost->InsertChild(-1, m_pRoot) != 0;
    Refresh();
  } else {
    // Makes the next show refresh twice: at once from Show, and again at the canvas's integrate
    // event, when its position may have changed.
    m_bRefreshPending = true;
    for (auto &m : m_Markers) m->SetVisible(0);
  }
  // This has to follow Refresh, which decides m_bOrgans from whether the current face is selected.
  ShowOrgans(visible && m_bOrgans);
  if (m_pRoot) m_pRoot->SetVisible(visible ? 1 : 0);
}

// Returns a reference that the caller must adopt, or null when there is no photo, face set or
// current face. The face set itself is released on return.
CFaceInfo *CAdjustPointCtrl::RetainCurrentFace(CMediaInfo *photo) {
  CFaceInfoSet *faces = nullptr;
  if (!photo || !photo->GetFaceInfoSet(&faces) || !faces) return nullptr;
  CZBAutoPtr<CFaceInfoSet> held = AdoptRef(faces);
  CFaceInfo *face = nullptr;
  if (!faces->GetCurrentFace(&face)) return nullptr;
  return face;
}

DPOINT CAdjustPointCtrl::CanvasOrigin() const {
  Element *canvas = m_pElements[kCanPoint];
  return canvas ? DPOINT{canvas->GetActualX(), canvas->GetActualY()} : DPOINT{0, 0};
}

// Places the markers on the stored points of the current face and restores checks and focus from
// the selection. Returns 0 on success and kKeypointFail when there is nothing to place.
uint32_t CAdjustPointCtrl::Refresh() {
  Element *canvas = m_pElements[kCanPoint];
  if (!m_pViewer || !m_pMgr || m_Markers.empty() || !canvas || !m_pMgr->GetApplication()) return kKeypointFail;
  CMediaInfo *photo = m_pMgr->GetCurrentMediaInfo();
  if (!photo || photo->GetImageStatus() != kImageStateLoaded) return kKeypointFail;
  CZBAutoPtr<CFaceInfo> face = AdoptRef(RetainCurrentFace(photo));
  if (!face) return kKeypointFail;
  // An unselected face shows no markers. Clearing m_bOrgans also keeps a later Show from bringing
  // the organ images back.
  if (!face->m_bSelected) {
    for (auto &m : m_Markers) m->SetVisible(0);
    if (m_bOrgans) {
      ShowOrgans(false);
      m_bOrgans = false;
    }
    return kKeypointFail;
  }
  m_bOrgans = true;
  ShowOrgans(true);
  FeaturePoint points[kKeyPointCount];
  std::copy(std::begin(face->GetFeaturePoints()->keyPoints), std::end(face->GetFeaturePoints()->keyPoints), points);
  const DPOINT origin = CanvasOrigin();
  for (size_t i = 0; i < m_Markers.size() && i < static_cast<size_t>(kKeyPointCount); ++i) {
    DPOINT p{static_cast<double>(points[i].x), static_cast<double>(points[i].y)};
    m_pViewer->PP2MPFloat(&p, 1);
    CheckBox *marker = m_Markers[i];
    // The view position is made relative to the canvas: a point mapped to x 412.5 with the canvas
    // at x 12 gets a left of 400.5. The commit methods' callers or loops add the origin back.
    marker->SetCanvasLeft(p.x - origin.x);
    marker->SetCanvasTop(p.y - origin.y);
    marker->SetVisible(1);
    const bool selected = std::find(m_Selected.begin(), m_Selected.end(), static_cast<int32_t>(i)) != m_Selected.end();
    marker->SetChecked(selected ? 1 : 0);
    // Focus goes to a lone selected marker so that arrow keys reach its own key handler.
    if (selected && m_Selected.size() == 1) m_pMgr->GetApplication()->SetFocus(marker);
  }
  // The loop above unchecked every marker outside m_Selected, including the group mates, so they
  // are found and checked again afterwards.
  if (m_Selected.size() == 1) {
    m_Mates.clear();
    for (int32_t k : KeypointGroupMembers(KeypointGroupOf(m_Selected[0]))) {
      if (k == m_Selected[0]) continue;
      m_Mates.push_back(k);
      SetChecked(k, true);
    }
  }
  return 0;
}

void CAdjustPointCtrl::SetChecked(int32_t point, bool on) {
  // Indices may exceed the markers made, for instance when point 0 is selected although the layout
  // didn't load.
  if (point >= 0 && point < static_cast<int32_t>(m_Markers.size())) m_Markers[point]->SetChecked(on ? 1 : 0);
}

void CAdjustPointCtrl::ClearMates() {
  for (int32_t k : m_Mates) SetChecked(k, false);
  m_Mates.clear();
}

void CAdjustPointCtrl::ClearSelection() {
  for (int32_t k : m_Selected) SetChecked(k, false);
  m_Selected.clear();
  m_nGroup = -1;
}

// Makes one point the selection and lights the rest of its group as mates. The point's own check
// isn't set here: the Tab branch sets it after the call, and Refresh sets it from m_Selected.
void CAdjustPointCtrl::SelectPoint(int32_t point) {
  ClearMates();
  ClearSelection();
  m_Selected.push_back(point);
  for (int32_t k : KeypointGroupMembers(KeypointGroupOf(point))) {
    if (k == point) continue;
    m_Mates.push_back(k);
    SetChecked(k, true);
  }
  if (m_pDemo) m_pDemo->OnPointSelected(point);
}

void CAdjustPointCtrl::GrabGroup(int32_t group) {
  ClearMates();
  ClearSelection();
  // Set after ClearSelection, which resets the group to -1.
  m_nGroup = group;
  for (int32_t k : KeypointGroupMembers(group)) {
    m_Selected.push_back(k);
    SetChecked(k, true);
  }
  if (m_pDemo) m_pDemo->OnGroupSelected(group);
}

// Finds the grabbable group whose markers' bounding box contains the point, or -1. Two 8 by 8
// markers at (10, 20) and (40, 25) span x 10 to 48 and y 20 to 33; the right and bottom edges are
// outside, so x 47.9 hits and 48 misses. Where boxes overlap, the lowest group number wins.
int32_t CAdjustPointCtrl::HitGroup(double x, double y) {
  for (int32_t g = 0; g < kKeypointGroupCount; ++g) {
    if (!KeypointGroupGrabbable(g)) continue;
    bool any = false;
    double left = 0, top = 0, right = 0, bottom = 0;
    for (int32_t k : KeypointGroupMembers(g)) {
      if (k >= static_cast<int32_t>(m_Markers.size())) continue;
      Element *m = m_Markers[k];
      const double l = m->GetActualX(), t = m->GetActualY();
      const double r = l + m->GetActualWidth(), b = t + m->GetActualHeight();
      if (!any) left = l, top = t, right = r, bottom = b;
      else left = std::min(left, l), top = std::min(top, t), right = std::max(right, r), bottom = std::max(bottom, b);
      any = true;
    }
    if (any && left <= x && x < right && top <= y && y < bottom) return g;
  }
  return -1;
}

// Leaves the outputs untouched on failure, so callers set them beforehand. The image reference
// from GetImage is released before returning.
bool CAdjustPointCtrl::PhotoSize(int32_t *width, int32_t *height) {
  CMediaInfo *photo = m_pMgr ? m_pMgr->GetCurrentMediaInfo() : nullptr;
  CImageData *image = nullptr;
  if (!photo || !photo->GetImage(&image) || !image) return false;
  ZBImageSize size{0, 0};
  const bool ok = image->GetSize(&size) == 0;
  image->Release();
  if (!ok) return false;
  *width = static_cast<int32_t>(size.width);
  *height = static_cast<int32_t>(size.height);
  return true;
}

// Gives the range for marker positions in canvas coordinates. Photo corners mapped to x 50 and 650
// with the canvas at x 10 allow 40 to 640. When the photo's size or an element can't be had, plus
// or minus the screen size is the limit.
KeypointBounds CAdjustPointCtrl::GetMoveBounds() {
  int32_t sw = 0, sh = 0;
  if (m_pMgr && m_pMgr->GetEnv()) m_pMgr->GetEnv()->GetScreenSize(&sw, &sh);
  KeypointBounds b{-static_cast<double>(sw), static_cast<double>(sw), -static_cast<double>(sh),
                   static_cast<double>(sh)};
  int32_t w = 0, h = 0;
  Element *canvas = m_pElements[kCanPoint];
  if (m_pViewer && canvas && m_pElements[kChkSample] && PhotoSize(&w, &h)) {
    POINT corners[2] = {{0, 0}, {w, h}};
    m_pViewer->PP2MP(corners, 2);
    b.min_x = corners[0].x - canvas->GetActualX();
    b.max_x = corners[1].x - canvas->GetActualX();
    b.min_y = corners[0].y - canvas->GetActualY();
    b.max_y = corners[1].y - canvas->GetActualY();
  }
  return b;
}

void CAdjustPointCtrl::MoveMarkerTo(Element *marker, double x, double y, const KeypointBounds &b) {
  // The axes are clamped separately, so a marker held at one edge can still slide along it.
  marker->SetCanvasLeft(ClampToBounds(x, b.min_x, b.max_x));
  marker->SetCanvasTop(ClampToBounds(y, b.min_y, b.max_y));
}

void CAdjustPointCtrl::MoveGroup(int32_t group, double dx, double dy) {
  const std::vector<int32_t> members = KeypointGroupMembers(group);
  if (members.empty()) return;
  const KeypointBounds b = GetMoveBounds();
  std::vector<DPOINT> positions;
  for (int32_t k : members) {
    if (k < static_cast<int32_t>(m_Markers.size()))
      positions.push_back({m_Markers[k]->GetCanvasLeft(), m_Markers[k]->GetCanvasTop()});
  }
  // The step is narrowed once for the whole group and then applied alike to each member, so the
  // group keeps its shape at the photo's edge.
  NarrowGroupStep(positions, b, &dx, &dy);
  for (int32_t k : members) {
    if (k >= static_cast<int32_t>(m_Markers.size())) continue;
    Element *m = m_Markers[k];
    m->SetCanvasLeft(m->GetCanvasLeft() + dx);
    m->SetCanvasTop(m->GetCanvasTop() + dy);
  }
}

// Asks for a new edit with the side panels' current records if ShouldResubmit accepts them. The
// commit methods call this last, so the moved points stay stored even when nothing is submitted.
void CAdjustPointCtrl::Resubmit() {
  IAdjustKeypointsEnv *env = m_pMgr ? m_pMgr->GetEnv() : nullptr;
  const CleanupParams *cleanup = nullptr;
  const EffectParams *effect = nullptr;
  if (!env || !env->GetCurrentEffectParams(&cleanup, &effect)) return;
  if (ShouldResubmit(cleanup, effect)) env->SubmitEdit(cleanup, effect);
}

uint32_t CAdjustPointCtrl::CommitGroup(int32_t group) {
  if (m_Markers.empty() || !m_pMgr) return kKeypointFail;
  CMediaInfo *photo = m_pMgr->GetCurrentMediaInfo();
  CZBAutoPtr<CFaceInfo> face = AdoptRef(RetainCurrentFace(photo));
  if (!face) return kKeypointFail;
  // The moves are made on a copy, so the face receives the whole group in one call, after the
  // derived points have been recalculated from the new positions.
  CFaceFeaturePointsParam copy = *face->GetFeaturePoints();
  int32_t w = 0, h = 0;
  PhotoSize(&w, &h);
  Element *canvas = m_pElements[kCanPoint];
  for (int32_t k : KeypointGroupMembers(group)) {
    if (k >= static_cast<int32_t>(m_Markers.size())) continue;
    DPOINT p{m_Markers[k]->GetCanvasLeft(), m_Markers[k]->GetCanvasTop()};
    if (canvas) {
      // Adds back the canvas origin that Refresh took off, because the conversion to photo
      // coordinates starts from view coordinates.
      p.x += canvas->GetActualX();
      p.y += canvas->GetActualY();
      if (m_pViewer) m_pViewer->MP2PPFloat(&p, 1);
    }
    copy.keyPoints[k] = CommitPosition(p.x, p.y, w, h);
  }
  copy.UpdateDerivedPoints();
  face->SetFeaturePoints(&copy);
  photo->SetFaceInfoChanged(true);
  Resubmit();
  return 0;
}

// Takes a position in photo coordinates and limits it to the photo before storing it. A face can't
// be found without a photo, so the photo needs no null test of its own after the face check.
uint32_t CAdjustPointCtrl::CommitPoint(int32_t point, FeaturePoint position) {
  if (!m_pMgr) return kKeypointFail;
  CMediaInfo *photo = m_pMgr->GetCurrentMediaInfo();
  CZBAutoPtr<CFaceInfo> face = AdoptRef(RetainCurrentFace(photo));
  if (!face) return kKeypointFail;
  int32_t w = 0, h = 0;
  PhotoSize(&w, &h);
  const FeaturePoint p = ClampToPhoto(position.x, position.y, w, h);
  face->SetKeyPoint(point, p.x, p.y);
  photo->SetFaceEditFlag(true);
  photo->SetFaceInfoChanged(true);
  Resubmit();
  return 0;
}

int32_t CAdjustPointCtrl::MarkerIndex(Object *sender) const {
  for (size_t i = 0; i < m_Markers.size(); ++i) {
    if (static_cast<Object *>(m_Markers[i].operator->()) == sender) return static_cast<int32_t>(i);
  }
  return -1;
}

void CAdjustPointCtrl::OnCanvasIntegrate(Object *, EventArgs *) {
  if (m_bRefreshPending && m_bVisible) {
    m_bRefreshPending = false;
    Refresh();
  }
}

void CAdjustPointCtrl::OnViewerPropertyChanged(Object *, EventArgs *args, signed char *handled) {
  // While the tool is hidden the event is left unhandled.
  if (!m_bVisible) return;
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  if (change && IsLayoutProperty(change->GetPropertyIndex())) Refresh();
  if (handled) *handled = 1;
}

void CAdjustPointCtrl::OnViewerTouchDown(Object *, EventArgs *args) {
  if (!m_bVisible) return;
  const DPOINT p = TouchPosition(args);
  const int32_t group = HitGroup(p.x, p.y);
  // A touch outside the group boxes leaves the present selection alone and starts no drag.
  if (group < 0) return;
  GrabGroup(group);
  m_GroupLast = p;
  m_bGroupDragging = true;
  m_bGroupMoved = false;
}

void CAdjustPointCtrl::OnViewerTouchMove(Object *, EventArgs *args) {
  if (!m_bVisible || !m_bGroupDragging) return;
  const DPOINT p = TouchPosition(args);
  MoveGroup(m_nGroup, p.x - m_GroupLast.x, p.y - m_GroupLast.y);
  m_bGroupMoved = true;
  m_GroupLast = p;
  if (args) args->SetHandled(1);
}

void CAdjustPointCtrl::OnViewerTouchUp(Object *, EventArgs *) {
  if (!m_bVisible || !m_bGroupDragging) return;
  // A touch that never moved just selects the group, with no commit and no new edit.
  if (m_nGroup >= 0 && m_bGroupMoved) {
    CommitGroup(m_nGroup);
    m_bGroupMoved = false;
  }
  m_bGroupDragging = false;
}

void CAdjustPointCtrl::OnViewerKeyDown(Object *, EventArgs *args) {
  if (!m_bVisible) return;
  // Keys borrow the drag state: each key down moves the group, and the key up, passed on to
  // OnViewerTouchUp, commits the total once.
  m_bGroupDragging = true;
  const DPOINT step = ArrowStep(KeyCode(args));
  MoveGroup(m_nGroup, step.x, step.y);
  m_bGroupMoved = true;
  m_GroupLast.x += step.x;
  m_GroupLast.y += step.y;
  if (args) args->SetHandled(1);
}

void CAdjustPointCtrl::OnViewerKeyUp(Object *sender, EventArgs *args) { OnViewerTouchUp(sender, args); }

void CAdjustPointCtrl::OnPointPropertyChanged(Object *sender, EventArgs *args) {
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  auto *marker = dynamic_cast<Element *>(sender);
  // Acts when the pointer enters a marker, not when it leaves.
  if (change && marker && change->GetPropertyIndex() == kPropIsMouseOver && marker->IsMouseOver() && m_pMgr &&
      m_pMgr->GetEnv())
    m_pMgr->GetEnv()->SetArrowCursor();
  if (args) args->SetHandled(1);
}

void CAdjustPointCtrl::OnPointTouchDown(Object *sender, EventArgs *args) {
  const DPOINT p = TouchPosition(args);
  const int32_t k = MarkerIndex(sender);
  if (k >= 0) SelectPoint(k);
  m_PointLast = p;
  // Until a move sets this flag, releasing the touch commits nothing, so a plain tap only selects.
  m_bPointMoved = false;
}

void CAdjustPointCtrl::OnPointTouchMove(Object *sender, EventArgs *args) {
  const int32_t k = MarkerIndex(sender);
  if (k < 0) return;
  Element *marker = m_Markers[k];
  const DPOINT p = TouchPosition(args);
  const double old_x = marker->GetCanvasLeft(), old_y = marker->GetCanvasTop();
  MoveMarkerTo(marker, old_x + (p.x - m_PointLast.x), old_y + (p.y - m_PointLast.y), GetMoveBounds());
  // The reference advances by what the marker really moved, not by what the touch moved. With a
  // limit of 100, a marker at 95 and a touch going from 200 to 210, the marker stops at 100 and
  // the reference becomes 205. A touch back at 203 then gives 98, so marker and touch stay
  // aligned.
  m_PointLast.x += marker->GetCanvasLeft() - old_x;
  m_PointLast.y += marker->GetCanvasTop() - old_y;
  m_bPointMoved = true;
}

void CAdjustPointCtrl::OnPointTouchUp(Object *sender, EventArgs *args) {
  if (!m_bPointMoved) return;
  const int32_t k = MarkerIndex(sender);
  if (k < 0) return;
  CheckBox *marker = m_Markers[k];
  // A marker stopped at the bounds can be left behind by the touch; checking it here keeps the
  // selected point lit.
  if (!marker->IsMouseOver()) marker->SetChecked(1);
  const DPOINT p = TouchPosition(args);
  // The release may lie beyond the last move event, so the remaining distance is applied before
  // the commit.
  MoveMarkerTo(marker, marker->GetCanvasLeft() + (p.x - m_PointLast.x), marker->GetCanvasTop() + (p.y - m_PointLast.y),
               GetMoveBounds());
  m_PointLast = p;
  const DPOINT origin = CanvasOrigin();
  DPOINT view{marker->GetCanvasLeft() + origin.x, marker->GetCanvasTop() + origin.y};
  if (m_pViewer) m_pViewer->MP2PPFloat(&view, 1);
  // Adding 0.5 before cutting rounds to the nearest photo pixel: 120.6 becomes 121 and 120.4
  // becomes 120.
  const FeaturePoint photo_point{static_cast<int32_t>(std::trunc(view.x + 0.5)),
                                 static_cast<int32_t>(std::trunc(view.y + 0.5))};
  CommitPoint(k, photo_point);
}

void CAdjustPointCtrl::OnPointKeyDown(Object *sender, EventArgs *args) {
  if (!m_bVisible) return;
  const uint32_t key = KeyCode(args);
  const int32_t k = MarkerIndex(sender);
  if (IsArrow(key)) {
    if (k < 0) return;
    Element *marker = m_Markers[k];
    const DPOINT step = ArrowStep(key);
    MoveMarkerTo(marker, marker->GetCanvasLeft() + step.x, marker->GetCanvasTop() + step.y, GetMoveBounds());
    m_PointLast.x += step.x;
    m_PointLast.y += step.y;
    // A held key may step many times; the commit waits for OnPointKeyUp, so one edit covers the
    // whole run.
    m_bPointMoved = true;
  } else if (key == kKeyTab) {
    Application *app = m_pMgr ? m_pMgr->GetApplication() : nullptr;
    const int32_t n = static_cast<int32_t>(m_Markers.size());
    const int32_t focused = app ? MarkerIndex(app->GetFocus()) : -1;
    if (focused < 0 || n == 0) return;
    const bool shift = (Window::GetCurrentModifiers() & kShiftModifier) != 0;
    // Wraps at both ends. With 24 markers, Tab from 23 goes to 0, and Shift+Tab from 0 gives (24 +
    // 0 - 1) % 24 = 23; adding n keeps the value from going negative.
    const int32_t next = shift ? (n + focused - 1) % n : (focused + 1) % n;
    app->SetFocus(m_Markers[next]);
    SelectPoint(next);
    SetChecked(next, true);
    // Tab changes the selection without moving a point, so its key up must not commit.
    m_bPointMoved = false;
  }
}

void CAdjustPointCtrl::OnPointKeyUp(Object *sender, EventArgs *args) {
  if (!m_bVisible || !m_bPointMoved) return;
  const uint32_t key = KeyCode(args);
  if (key != kKeyTab && !IsArrow(key)) return;
  const int32_t k = MarkerIndex(sender);
  if (k < 0) return;
  Element *marker = m_Markers[k];
  // Applies the current bounds once more, since the view may have changed after the last step.
  MoveMarkerTo(marker, marker->GetCanvasLeft(), marker->GetCanvasTop(), GetMoveBounds());
  // The integer conversion needs whole coordinates, so fractions are cut before and after adding
  // the canvas origin: a left of 40.7 becomes 40, and with the canvas at 10.6 the sum of 50.6
  // becomes 50.
  POINT p{static_cast<int32_t>(std::trunc(marker->GetCanvasLeft())),
          static_cast<int32_t>(std::trunc(marker->GetCanvasTop()))};
  if (Element *canvas = m_pElements[kCanPoint]) {
    p.x = static_cast<int32_t>(std::trunc(p.x + canvas->GetActualX()));
    p.y = static_cast<int32_t>(std::trunc(p.y + canvas->GetActualY()));
    if (m_pViewer) m_pViewer->MP2PP(&p, 1);
  }
  CommitPoint(k, {p.x, p.y});
}
