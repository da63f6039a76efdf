/*
 * Builds one grid item for each entry of the framework's model set and keeps the items' thumbnails
 * up to date. The page's Init makes the strip and its items, then advises a listener on the set.
 * An item takes its thumbnail when the grid customizes it; if the thumbnail is not loaded yet, a
 * later set event makes the page invalidate that item, so the grid customizes it again. Clicks go
 * from the item through the strip to the framework, which owns the media sets. Uninit undoes this
 * in order: handlers, listener, strip, root element.
 */
#include "start_page.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include "app_framework.h"
#include "common_thread.h"
#include "photo_bin.h"

using PubQuindle::Element;
using PubQuindle::EventArgs;
using PubQuindle::Object;
using PubQuindle::QuiHandler;
using PubQuindle::TemplateGrid;

// Reference-counted link between the set and the page. The page clears `page_` when it goes away,
// so an event that reaches a listener still held elsewhere is dropped.
class CStartPage::Listener : public ::IUnknown, public Vistrama3::CZBUnknown {
 public:
  explicit Listener(CStartPage *page) : page_(page) {}
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<::IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN
  void OnEvent(uint32_t event, int32_t a, int32_t b, Vistrama3::IZBEventParam *c, uint32_t, uint8_t *) {
    if (page_) page_->OnMediaSetEvent(event, a, b, c);
  }
  // Built anew for Advise and for Unadvise; both carry the same object, method, event and source
  // tag, so the second describes the registration made by the first.
  tagMEDIASET_LISTENER Record() { return MakeMediaSetListener(this, &Listener::OnEvent, 6, kSampleListenerSource); }
  CStartPage *page_;
};

// ---- CSampleBinItem ----

CSampleBinItem::CSampleBinItem(const char *path, CMediaInfo *photo, CSampleTemplateGrid *strip)
    : strip_(strip), path_(path ? path : ""), photo_(photo) {}

CSampleBinItem::~CSampleBinItem() { Detach(); }

// Handlers are unlinked first, because BindHandlers does nothing once the root element is gone.
// Clearing `thumb_made_` makes the next Refresh fetch the thumbnail again.
void CSampleBinItem::Detach() {
  BindHandlers(false);
  PubQuindle::QuiReleaseClear(image_);
  SetRootElement(nullptr);
  thumb_made_ = false;
}

// Beyond Detach, this drops the strip and the photo; from then on CustomizeUI and OpenSample
// return without effect.
void CSampleBinItem::OnDetach() {
  Detach();
  if (thumb_) thumb_->Clear();
  thumb_ = nullptr;
  strip_ = nullptr;
  photo_ = nullptr;
}

void CSampleBinItem::DidCreateUI(PubQuindle::DataContainer *, long index, Element *e, bool selected) {
  if (!e) return;
  // An item can be given a new element while it still has an old one: the old handlers and image
  // reference go before the new ones are taken.
  Detach();
  index_ = index;
  SetRootElement(e);
  selected_ = selected;
  if (!root_) return;
  if ((image_ = RetainPart<PubQuindle::Image>(root_, "img_display"))) image_->SetVisible(1);
  BindHandlers(true);
}

void CSampleBinItem::CustomizeUI(PubQuindle::DataContainer *, long, Element *e) {
  if (e && e == root_ && strip_ && photo_) Refresh();
}

void CSampleBinItem::Refresh() {
  if (!image_) return;
  image_->SetVisible(1);
  // Until the photo's thumbnail is loaded the flag stays false, so each later Refresh tries again.
  // Once made, the image is reused until Detach.
  if (!thumb_made_ && photo_->GetThumbStatus() == kThumbLoaded) {
    CZBAutoPtr<CImageData> image;
    if (photo_->GetThumbImage(&image) && image) {
      thumb_ = new CPBImageData(image);
      thumb_made_ = true;
    }
  }
  image_->SetImage(thumb_.get());
  image_->UpdateImage();
}

void CSampleBinItem::WillDestroyUI(PubQuindle::DataContainer *, long, Element *) {
  Detach();
  if (thumb_) thumb_->Clear();
  thumb_ = nullptr;
}

bool CSampleBinItem::OnSelectChanged(bool selected, long, bool) {
  // After OnDetach the strip is null and the last selection state is kept and returned.
  if (strip_) selected_ = selected;
  return selected_;
}

void CSampleBinItem::OnClicked(Object *, EventArgs *, long) { OpenSample(); }

void CSampleBinItem::BindHandlers(bool attach) {
  // `bound_` keeps a repeated attach or detach from linking or unlinking twice.
  if (!root_ || attach == bound_) return;
  bound_ = attach;
  LinkHandler(root_, kGridEventPropertyChanged, QuiHandler(&CSampleBinItem::OnPropertyChanged), attach);
}

void CSampleBinItem::OpenSample() {
  CAppFramework *framework = strip_ ? strip_->GetFramework() : nullptr;
  if (!photo_ || !framework) return;
  // Only the low byte of the index is reported: index 258 is sent as 2. The action is tracked
  // before the sets are checked, so it counts even when nothing is opened.
  uint8_t low = uint8_t(index_ & 0xFF);
  framework->TrackAction(2302, 1, &low);
  CMediaFileSetMgr *set = framework->GetMediaSet();
  if (!set || !framework->GetModelSet()) return;
  // The imported set takes the sample's own record (with its faces); a sample it holds already is
  // made current when its file is still there.
  CZBAutoPtr<CMediaInfo> held;
  if (set->FindByPath(path_.c_str(), &held, nullptr)) {
    if (::access(path_.c_str(), F_OK) == 0) set->SetCurrentByPath(path_.c_str(), 1, false, nullptr);
    return;
  }
  framework->ImportFiles({path_}, 0);
}

// ---- CSampleTemplateGrid ----

CSampleTemplateGrid::CSampleTemplateGrid(CAppFramework *framework, TemplateGrid *grid, uint32_t style_bits, bool keep)
    : CMyTemplateGridCtrl(grid, style_bits, keep, nullptr), framework_(framework) {}

// ---- CStartPage ----

CStartPage::CStartPage(CAppFramework *framework, Element *root) : CUIComponentBase(framework, root) {}

// Covers a page destroyed without Uninit, since the listener may outlive it through other
// references.
CStartPage::~CStartPage() {
  if (listener_) listener_->page_ = nullptr;
}

CMediaSetSingleGroup *CStartPage::GetSampleSet() const { return framework_ ? framework_->GetModelSet() : nullptr; }

void CStartPage::AttachEventHandlers() { AddHandler("Btn_AddCon", kGridEventClicked, QuiHandler(&CStartPage::OnAddClicked)); }

void CStartPage::OnAddClicked(Object *, EventArgs *) {
  if (!framework_) return;
  uint8_t zero = 0;
  framework_->TrackAction(2301, 1, &zero);
  framework_->SelectPhotos();
}

void CStartPage::Listen(bool on) {
  CMediaSetSingleGroup *samples = GetSampleSet();
  if (!samples || !listener_) return;
  tagMEDIASET_LISTENER record = listener_->Record();
  if (on)
    samples->Advise(&record);
  else
    samples->Unadvise(&record);
}

// Without a root element nothing is set up and the result is 0. Without a sample set the strip and
// listener are left out, but the add button still gets its handler.
HRESULT CStartPage::Init() {
  Element *root = GetRootElement();
  if (!root) return 0;
  CMediaSetSingleGroup *samples = GetSampleSet();
  if (samples) {
    if (TemplateGrid *grid = RetainPart<TemplateGrid>(root, "TMG_SampleBin")) {
      strip_ = new CSampleTemplateGrid(framework_, grid, 0, true);
      if (strip_->Init()) {
        grid->SetOverScrollScale(0.0);
        grid->SetDirtyIntegrate();
        auto array = ItemsOfSet(samples, [this](const char *path, CMediaInfo *photo) {
          return new CSampleBinItem(path, photo, strip_);
        });
        strip_->SetDataArray(array, -1);
      }
      // Gives back the reference RetainPart took for this scope.
      grid->Release();
    }
    listener_ = new Listener(this);
    Listen(true);
  }
  AttachEventHandlersIfLoaded();
  return 1;
}

// The set must be unadvised while `listener_` still exists, as Listen returns early without it.
void CStartPage::Uninit() {
  DetachEventHandlers();
  Listen(false);
  if (listener_) listener_->page_ = nullptr;
  listener_ = nullptr;
  if (strip_) strip_->Uninit();
  strip_ = nullptr;
  SetRootElement(nullptr);
}

void CStartPage::Show(bool show, int32_t param) {
  if (!ChangeVisibility(show, param)) return;
  if (Element *root = GetRootElement()) root->SetVisible(show ? 1 : 0);
}

HRESULT CStartPage::OnMediaSetEvent(uint32_t event, int32_t, int32_t, Vistrama3::IZBEventParam *c) {
  CMediaSetSingleGroup *samples = GetSampleSet();
  if (!samples) return static_cast<HRESULT>(0x80000008u);
  const auto *info = c ? Vistrama3::GetEventValue<tagMEDIASET_NOTIFY_INFO>(c) : nullptr;
  if (event != 6 || !info || !IsVisible() || !strip_ || !strip_->GetGrid()) return 0;
  CZBAutoPtr<CMediaInfo> photo;
  if (!samples->FindByPath(info->szPath.c_str(), &photo, nullptr) || !photo) return 0;
  if (photo->GetThumbStatus() != kThumbLoaded) return 0;
  // If the grid reports no range, both stay -1 and the loop from 0 to -1 does not run. Items out
  // of view need no search: they take the loaded thumbnail when they are customized.
  long first = -1, last = -1;
  strip_->GetGrid()->GetVisibleTemplate(&first, &last);
  for (long i = std::max(0L, first); i <= last; ++i) {
    auto *item = static_cast<CSampleBinItem *>(strip_->GetItem(i));
    if (item && strcasecmp(item->GetPath().c_str(), info->szPath.c_str()) == 0) {
      // An item that already has its thumbnail is not redrawn, and the search ends at the first
      // matching path, compared without regard to case.
      if (!item->IsThumbMade()) strip_->InvalidateItem(i);
      break;
    }
  }
  return 0;
}
