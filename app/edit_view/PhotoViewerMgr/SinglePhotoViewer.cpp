// The single photo viewer.
#include "SinglePhotoViewer.h"

#include <cmath>

#include "ViewerElements.h"

using namespace PubQuindle;

namespace {

// Binds one named viewer element to an image provider and a list of listeners. Init finds the
// viewer, takes its display interface and attaches two event handlers; SetImage then hands a
// provider to that interface. The handlers refresh the reference scale from the viewer's fit-in
// scale and pass the event on to the listeners. Most calls do nothing or answer zero while no
// viewer is held, and Uninit undoes the binding.
constexpr uint32_t kEventPropertyChanged = 0x20011, kEventIntegrate = 0x20024;

}  // namespace

bool CSinglePhotoViewer::Init(const char *viewer_name) {
  if (!m_pRoot || !viewer_name || !*viewer_name) return false;
  CZBAutoPtr<PhotoViewer> viewer = FindElementAs<PhotoViewer>(m_pRoot, viewer_name);
  // Members are set only after this check, so a failed look-up leaves the object as it was.
  if (!viewer) return false;
  m_pViewer = viewer;
  // The smart pointer holds a reference of its own, so AdoptRef releases the one handed out;
  // otherwise the interface would keep one count too many.
  m_pViewerInterface = AdoptRef(m_pViewer->RetainIVIViewer());
  m_pViewer->SetVisible(1);
  if (m_pViewer->GetFitIn()) {
    m_pViewer->SetFitIn();
  } else {
    DPOINT offset{0, 0};
    m_pViewer->GetOffset(&offset);
    // Both values are read before either is set, so the scale written back is the one from before
    // the offset call.
    const double scale = m_pViewer->GetScale();
    m_pViewer->SetOffset(&offset);
    m_pViewer->SetScale(scale);
  }
  // Needs m_pViewer, since AttachEvents returns at once without it.
  AttachEvents(true);
  return true;
}

// Attaching and detaching use the same ids, object and handlers, so change both branches together.
void CSinglePhotoViewer::AttachEvents(bool attach) {
  if (!m_pViewer) return;
  const QuiEventHandler changed = QuiHandler(&CSinglePhotoViewer::OnViewerPropertyChanged);
  const QuiEventHandler integrate = QuiHandler(&CSinglePhotoViewer::OnViewerIntegrate);
  if (attach) {
    m_pViewer->AddEventHandler(kEventPropertyChanged, this, changed);
    m_pViewer->AddEventHandler(kEventIntegrate, this, integrate);
  } else {
    m_pViewer->RemoveEventHandler(kEventPropertyChanged, this, changed);
    m_pViewer->RemoveEventHandler(kEventIntegrate, this, integrate);
  }
}

void CSinglePhotoViewer::Uninit() {
  // The listeners go first, so none hears of the teardown. The handlers and the provider are
  // detached while the pointers to reach them are still held.
  m_Listeners.Clear();
  AttachEvents(false);
  if (m_pViewerInterface) m_pViewerInterface->SetIVIProvider(nullptr);
  m_pViewerInterface = nullptr;
  m_pViewer = nullptr;
  m_pRoot = nullptr;
}

void CSinglePhotoViewer::SetImage(CImageData *image) {
  // Each image gets a new provider; the interface is switched over only once the provider has its
  // image.
  CZBAutoPtr<CImgDataProvider> provider(new CImgDataProvider);
  provider->SetImage(image, false, nullptr);
  m_pProvider = provider;
  if (m_pViewerInterface) m_pViewerInterface->SetIVIProvider(provider);
}

void CSinglePhotoViewer::Refresh() {
  if (m_pViewerInterface) m_pViewerInterface->SyncIVIProvider();
}

void CSinglePhotoViewer::SetScale(double scale) {
  if (m_pViewer) m_pViewer->SetScale(scale);
}

void CSinglePhotoViewer::SetOffset(const DPOINT *offset) {
  if (m_pViewer && offset) m_pViewer->SetOffset(offset);
}

void CSinglePhotoViewer::SetFitIn() {
  if (m_pViewer) m_pViewer->SetFitIn();
}

double CSinglePhotoViewer::GetScale() { return m_pViewer ? m_pViewer->GetScale() : 0; }

void CSinglePhotoViewer::GetOffset(DPOINT *out) {
  if (m_pViewer && out) m_pViewer->GetOffset(out);
}

bool CSinglePhotoViewer::IsFitIn() { return m_pViewer && m_pViewer->GetFitIn(); }

bool CSinglePhotoViewer::CanDragPhoto() {
  // At the fit-in scale there is nothing to drag: with a reference of 0.25, a scale of 0.25
  // answers false and 0.5 answers true, unless fit-in is on.
  return m_pViewer && std::fabs(GetScale() - m_dReferenceScale) > kZoomEqual && !IsFitIn();
}

void CSinglePhotoViewer::GetImageSize(int32_t *width, int32_t *height) {
  const SIZE s = m_pProvider ? UnpackSize(m_pProvider->GetImageSize()) : SIZE{0, 0};
  if (width) *width = s.cx;
  if (height) *height = s.cy;
}

void CSinglePhotoViewer::GetImageRect(OvaRect *out) {
  // Without a viewer `out` keeps its old values.
  if (!out || !m_pViewer) return;
  int32_t w = 0, h = 0;
  GetImageSize(&w, &h);
  *out = ViewerPhotoRect(m_pViewer, w, h);
}

void CSinglePhotoViewer::GetViewerSize(int32_t *width, int32_t *height) {
  if (width) *width = m_pViewer ? static_cast<int32_t>(m_pViewer->GetActualWidth()) : 0;
  if (height) *height = m_pViewer ? static_cast<int32_t>(m_pViewer->GetActualHeight()) : 0;
}

double CSinglePhotoViewer::GetScaleLevel() { return m_pViewerInterface ? m_pViewerInterface->GetScaleLevel() : 0; }

void CSinglePhotoViewer::Invalidate() {
  if (m_pViewer) m_pViewer->SetDirtyIntegrate();
}

bool CSinglePhotoViewer::IsMouseOver() { return m_pViewer && m_pViewer->IsMouseOver(); }

void CSinglePhotoViewer::SetPosInteger(bool on) {
  if (m_pViewer) m_pViewer->SetPosInteger(on ? 1 : 0);
}

void CSinglePhotoViewer::OnViewerPropertyChanged(Object *sender, EventArgs *args) {
  if (!sender || !args || !m_pViewer) return;
  auto *change = dynamic_cast<PropertyChgArgs *>(args);
  // Args of another type count as id 0 and are still passed to the listeners.
  const uint32_t id = change ? change->GetPropertyIndex() : 0;
  if (sender == m_pViewer.operator->() &&
      (id == kPropActualX || id == kPropActualY || id == kPropActualWidth || id == kPropActualHeight ||
       id == kPropFrameRect || id == kPropPP2MPFun)) {
    // Refreshed before Notify, so a listener that reads GetReferenceScale gets the new value.
    m_dReferenceScale = m_pViewer->GetFitInScale();
  }
  signed char handled = 0;
  m_Listeners.Notify(kEventPropertyChanged, sender, args, &handled);
}

void CSinglePhotoViewer::OnViewerIntegrate(Object *sender, EventArgs *args) {
  if (!sender || !args || !m_pViewer) return;
  // The fit-in scale is read again here too, ahead of the listeners.
  if (sender == m_pViewer.operator->()) m_dReferenceScale = m_pViewer->GetFitInScale();
  signed char handled = 0;
  m_Listeners.Notify(kEventIntegrate, sender, args, &handled);
}
