/*
 * Keeps a strip of photo tiles in step with the framework's photo set. CMediaBinMgr::Init fills a
 * CBinTemplateGrid with one CPhotoBinItem per photo and then subscribes to the set, whose events
 * select, append or refresh items. An item holds template parts only while the grid gives it an
 * element, and it calls back into the manager to refresh, centre, preview or delete. Centring
 * needs a laid-out grid, so it is retried on a timer until the geometry exists. Timer callbacks
 * and the listener are reference counted and may outlive their owners, so Uninit and the
 * destructors cut their way back first.
 */
#include "photo_bin.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

#include "app_framework.h"
#include "common_thread.h"
#include "profile_helper.h"
#include "quindle/Application.h"
#include "quindle/EventArgs.h"
#include "quindle/QuiValue.h"
#include "side_panel_standin.h"

using PubQuindle::Element;
using PubQuindle::EventArgs;
using PubQuindle::Object;
using PubQuindle::QuiHandler;
using PubQuindle::TemplateGrid;

namespace {

constexpr double kLayoutEndDelay = 0.01;
constexpr double kPreviewDelay = 0.5;

// The result points into the event's own record, so it is good only while that event is being
// handled; callers must expect null.
const std::string *NoticePath(Vistrama3::IZBEventParam *c) {
  const auto *info = c ? Vistrama3::GetEventValue<tagMEDIASET_NOTIFY_INFO>(c) : nullptr;
  return info ? &info->szPath : nullptr;
}

PubQuindle::Resources *AppResources() { return PubQuindle::GetApplicationResources(); }

}  // namespace

// The photo set's listener record needs the program's IUnknown; this one forwards to the bin.
class CMediaBinMgr::Listener : public ::IUnknown, public Vistrama3::CZBUnknown {
 public:
  explicit Listener(CMediaBinMgr *bin) : bin_(bin) {}
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<::IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN
  void OnEvent(uint32_t event, int32_t a, int32_t b, Vistrama3::IZBEventParam *c, uint32_t, uint8_t *) {
    // CMediaBinMgr clears bin_ in Uninit and in its destructor, so an event that arrives later
    // ends here.
    if (bin_) bin_->OnMediaSetEvent(event, a, b, c);
  }
  tagMEDIASET_LISTENER Record(uint32_t event) { return MakeMediaSetListener(this, &Listener::OnEvent, event, kBinListenerSource); }
  CMediaBinMgr *bin_;
};

// ---- CPhotoBinItem ----

const char *const CPhotoBinItem::kPartNames[kPartCount] = {"Pan_Num",  "Txt_Num",  "Pan_Attention",
                                                           "img_display", "Item_Select", "Item_Norm",
                                                           "Item_Roll", "Btn_DeleteW", "Grid_Size"};

CPhotoBinItem::CPhotoBinItem(const char *path, CMediaInfo *photo, CMediaBinMgr *bin)
    : bin_(bin), path_(path ? path : ""), photo_(photo) {}

// The preview callback captured `this` and may still be referenced elsewhere, so it is told to
// forget the item before the memory goes.
CPhotoBinItem::~CPhotoBinItem() {
  Detach();
  if (preview_callback_) preview_callback_->Forget();
}

// A template may lack a part, in which case its slot is null and the call does nothing.
void CPhotoBinItem::ShowPart(int index, bool on) {
  if (parts_[index]) parts_[index]->SetVisible(on ? 1 : 0);
}

void CPhotoBinItem::Play(const char *key, bool play) {
  if (animator_) animator_->PlayStoryboard("Grid_Size", key, play);
}

// Lets go of the current element but keeps the photo and the bin, so the item can be shown again.
// Handlers come off first, because BindHandlers needs root_ and the delete button that the next
// steps release. Clearing shown_thumb_ makes Refresh hand the thumbnail to the next image element,
// which has not received it.
void CPhotoBinItem::Detach() {
  if (preview_timer_) preview_timer_->RemoveTimer();
  animator_.reset();
  BindHandlers(false);
  for (Element *&part : parts_) PubQuindle::QuiReleaseClear(part);
  SetRootElement(nullptr);
  thumb_made_ = false;
  shown_thumb_ = nullptr;
}

// The final parting, unlike Detach: with bin_ and photo_ gone, later calls to Refresh,
// OnSelectChanged or OnPreviewTimer return without effect.
void CPhotoBinItem::OnDetach() {
  Detach();
  preview_timer_.reset();
  if (preview_callback_) preview_callback_->Forget();
  preview_callback_ = nullptr;
  if (thumb_) thumb_->Clear();
  thumb_ = nullptr;
  bin_ = nullptr;
  photo_ = nullptr;
}

void CPhotoBinItem::DidCreateUI(PubQuindle::DataContainer *, long, Element *e, bool selected) {
  if (!e) return;
  // Drops whatever element the item still held, so part references and handlers are not doubled
  // when a new one arrives.
  Detach();
  SetRootElement(e);
  selected_ = selected;
  if (!root_) return;
  animator_ = std::make_unique<CUIAnimationHelp>(root_, AppResources(), nullptr,
                                                 nullptr, nullptr, 0);
  for (int i = 0; i < kPartCount; ++i) parts_[i] = RetainPart(root_, kPartNames[i]);
  // In the order of the part enum: the count text, the image and the normal frame start visible.
  // The loop below stops before kSize, which is given a size instead.
  static const bool kInitial[kPartCount] = {false, true, false, true, false, true, false, false, true};
  for (int i = 0; i < kSize; ++i) ShowPart(i, kInitial[i]);
  if (parts_[kSize] && bin_ && bin_->GetAdapter() && bin_->GetAdapter()->GetGrid()) {
    // The template width serves for both dimensions, so the tile is square.
    double w = bin_->GetAdapter()->GetGrid()->GetTemplateWidth();
    parts_[kSize]->SetWidth(w);
    parts_[kSize]->SetHeight(w);
  }
  BindHandlers(true);
}

void CPhotoBinItem::CustomizeUI(PubQuindle::DataContainer *, long, Element *e) {
  // An element other than the one stored by DidCreateUI is ignored, as parts_ belong to root_.
  if (!e || e != root_ || !bin_ || !photo_) return;
  ShowPart(kSelect, selected_);
  if (selected_) Play("Ani_PhotoL", true);
  bin_->RefreshItem(this);
}

// Both animations are switched off while animator_ still exists, since Detach destroys it. The
// thumbnail is dropped as well, so a tile without an element holds no image; MakeThumb builds it
// again from the photo when the tile returns.
void CPhotoBinItem::WillDestroyUI(PubQuindle::DataContainer *, long, Element *) {
  Play("Ani_PhotoS", false);
  Play("Ani_PhotoL", false);
  if (parts_[kSize] && bin_ && bin_->GetAdapter() && bin_->GetAdapter()->GetGrid()) {
    double w = bin_->GetAdapter()->GetGrid()->GetTemplateWidth();
    parts_[kSize]->SetWidth(w);
    parts_[kSize]->SetHeight(w);
  }
  Detach();
  if (thumb_) thumb_->Clear();
  thumb_ = nullptr;
}

// Builds the thumbnail once per showing. If the photo's image is not loaded yet, thumb_made_ stays
// false, and the set's event 6 can lead to another try through Refresh.
void CPhotoBinItem::MakeThumb() {
  if (thumb_made_ || !photo_ || photo_->GetThumbStatus() != kThumbLoaded) return;
  CZBAutoPtr<CImageData> image;
  if (!photo_->GetThumbImage(&image) || !image) return;
  thumb_ = new CPBImageData(image);
  thumb_made_ = true;
}

void CPhotoBinItem::Refresh() {
  if (!root_ || !bin_ || !photo_) return;
  // A photo without a face shows the attention mark in place of the style count, even if it has
  // style ids.
  if (photo_->GetDetectStatus() == kDetectNoFace) {
    ShowPart(kAttention, true);
    if (auto *t = dynamic_cast<PubQuindle::TextBlock *>(parts_[kTxtNum])) t->SetText("");
    ShowPart(kNum, false);
  } else {
    ShowPart(kAttention, false);
    auto *text = dynamic_cast<PubQuindle::TextBlock *>(parts_[kTxtNum]);
    if (text && parts_[kNum]) {
      // The count is emptied and hidden before the ids are read, so a photo whose last style was
      // removed shows no number rather than 0. With three ids the part reappears with the text
      // "3".
      text->SetText("");
      ShowPart(kNum, false);
    }
    std::vector<std::string> ids;
    photo_->GetStyleIdList(&ids);
    if (!ids.empty() && text && parts_[kNum]) {
      ShowPart(kNum, true);
      // A 64-bit long prints as at most 20 characters with its sign, so 24 bytes leave room for
      // the terminator.
      char count[24];
      std::snprintf(count, sizeof count, "%ld", static_cast<long>(ids.size()));
      text->SetText(count);
    }
  }
  if (auto *image = dynamic_cast<PubQuindle::Image *>(parts_[kImage])) {
    image->SetVisible(1);
    MakeThumb();
    // A thumbnail already handed over is not uploaded again.
    if (thumb_ && thumb_.get() != shown_thumb_) {
      image->SetImage(thumb_.get());
      image->UpdateImage();
      shown_thumb_ = thumb_.get();
      ++hand_overs_;
    }
  }
}

// Returns the state the item ends up with. Without a photo set or a grid the change is not taken
// over and the previous state is returned.
bool CPhotoBinItem::OnSelectChanged(bool selected, long index, bool by_user) {
  CMediaFileSetMgr *set = bin_ ? bin_->GetPhotoSet() : nullptr;
  CMyTemplateGridCtrl *adapter = bin_ ? bin_->GetAdapter() : nullptr;
  if (!set || !adapter || !adapter->GetGrid()) return selected_;
  selected_ = selected;
  ShowPart(kSelect, selected);
  // Only a user's choice that leaves exactly one item selected moves the set's current photo;
  // selection by code or of several items leaves it alone. The call carries the same source tag
  // the bin's listener is registered with.
  if (by_user && selected && adapter->GetSelectedCount() == 1) set->SetCurrentIndex(int32_t(index), kBinListenerSource, false);
  if (selected) bin_->ScrollItemToCentre(index, true);
  Play(selected ? "Ani_PhotoL" : "Ani_PhotoS", true);
  return selected_;
}

void CPhotoBinItem::OnClicked(Object *, EventArgs *, long index) {
  if (bin_) bin_->ScrollItemToCentre(index, true);
}

// bound_ makes repeated calls harmless: attaching twice or detaching twice returns at once. It
// must run while root_ and parts_ are still held, which is why Detach calls it before releasing
// them.
void CPhotoBinItem::BindHandlers(bool attach) {
  if (!root_ || attach == bound_) return;
  bound_ = attach;
  LinkHandler(root_, kGridEventPropertyChanged, QuiHandler(&CPhotoBinItem::OnPropertyChanged), attach);
  LinkHandler(parts_[kDelete], kGridEventClicked, QuiHandler(&CPhotoBinItem::OnDeleteClicked), attach);
}

void CPhotoBinItem::OnPropertyChanged(Object *sender, EventArgs *args) {
  auto *change = dynamic_cast<PubQuindle::PropertyChgArgs *>(args);
  // Only a change of the mouse-over property on the tile's root counts; other properties and other
  // senders are ignored.
  if (!change || change->GetPropertyIndex() != PubQuindle::kPropIsMouseOver || !root_ || sender != root_) return;
  if (root_->IsMouseOver()) {
    std::vector<std::string> ids;
    // The preview is armed only when detection is done and the photo has at least one style. The
    // timer and its callback are created at the first such hover and then reused.
    if (photo_ && photo_->GetDetectStatus() == kDetectDone && photo_->GetStyleIdList(&ids) && !ids.empty()) {
      if (!preview_timer_) preview_timer_ = std::make_unique<MyTimer>();
      if (!preview_callback_) preview_callback_ = new CBinTimerCallBack([this] { OnPreviewTimer(); });
      preview_timer_->AddTimer(kPreviewDelay, false, preview_callback_);
    }
    ShowPart(kDelete, true);
    // The roll-over frame replaces the normal one only on an unselected tile; the delete button
    // appears on both kinds.
    if (!selected_) {
      ShowPart(kRoll, true);
      ShowPart(kNorm, false);
    }
  } else {
    // Leaving the tile before the delay has run out cancels the pending preview.
    if (preview_timer_) preview_timer_->RemoveTimer();
    ShowPart(kDelete, false);
    ShowPart(kRoll, false);
    ShowPart(kNorm, true);
  }
}

// Every condition is checked again, because during the delay the pointer may have left, the photo
// may have been removed or the element may have gone.
void CPhotoBinItem::OnPreviewTimer() {
  if (preview_timer_) preview_timer_->RemoveTimer();
  if (!root_ || !root_->IsMouseOver() || !photo_ || !bin_) return;
  if (photo_->GetDetectStatus() != kDetectDone || photo_->IsRemoved()) return;
  // The horizontal middle of the tile, with x cut to a whole number before half the width is
  // added: x 100.7 and width 81 give 100 + 40.5, passed on as 140. The y value is the tile's top
  // edge, as the pop-up stands above it.
  int32_t cx = int32_t(int32_t(root_->GetActualX()) + root_->GetActualWidth() * 0.5);
  int32_t by = int32_t(root_->GetActualY());
  bin_->ShowStylePreview(true, cx, by, photo_, root_);
}

void CPhotoBinItem::OnDeleteClicked(Object *, EventArgs *) {
  if (!bin_) return;
  CZBAutoPtr<CPhotoBinItem> keep(this);  // the deletion detaches this item
  // The bin and the path are copied to locals because DeletePhoto detaches this item, which clears
  // bin_. The action is tracked after DeletePhoto returns, whatever the user answered there.
  CMediaBinMgr *bin = bin_;
  std::string path = path_;
  bin->DeletePhoto(path.c_str(), true);
  if (CAppFramework *framework = bin->GetFramework()) {
    uint8_t zero = 0;
    framework->TrackAction(2901, 1, &zero);
  }
}

// ---- CBinTemplateGrid ----

CBinTemplateGrid::CBinTemplateGrid(CAppFramework *framework, TemplateGrid *grid, CMediaBinMgr *bin)
    : CMyTemplateGridCtrl(grid, PubQuindle::kTGAnimationScrollByScrollbar, true, bin), framework_(framework), bin_(bin) {}

// panel_ holds one reference for as long as the handler is registered, and a non-null panel_ means
// attaching was already done. Init and OnFinishedApplyTemplate can therefore both ask for it: if
// the part is not found at Init, panel_ stays null and the later call tries again.
void CBinTemplateGrid::BindPanel(bool attach) {
  auto handler = QuiHandler(&CBinTemplateGrid::OnPanelRButtonUp);
  if (!attach) {
    if (panel_) panel_->RemoveEventHandler(kGridEventRButtonUp, this, handler);
    PubQuindle::QuiReleaseClear(panel_);
    return;
  }
  if (panel_ || !grid_) return;
  panel_ = RetainPart(grid_, "Tgp_Panel");
  if (panel_) panel_->AddEventHandler(kGridEventRButtonUp, this, handler);
}

bool CBinTemplateGrid::Init() {
  CMyTemplateGridCtrl::Init();
  BindPanel(true);
  return true;
}

void CBinTemplateGrid::Uninit() {
  BindPanel(false);
  CMyTemplateGridCtrl::Uninit();
}

void CBinTemplateGrid::OnFinishedApplyTemplate(Object *, EventArgs *) { BindPanel(true); }

// Marks the event handled and does nothing more, so a right click on the panel has no effect of
// its own in the bin.
void CBinTemplateGrid::OnPanelRButtonUp(Object *, EventArgs *args) {
  if (args) args->SetHandled(1);
}

// Key presses, like the releases below, are marked handled without calling the base class, so the
// base grid's key handling does not run.
void CBinTemplateGrid::OnKeyDown(Object *, EventArgs *args) {
  if (args) args->SetHandled(1);
}

void CBinTemplateGrid::OnKeyUp(Object *, EventArgs *args) {
  if (args) args->SetHandled(1);
}

void CBinTemplateGrid::RestoreSelection(Object *, EventArgs *args) { RestoreSelectionSteps(args, true); }

// Passes the visible index range on to the set's thumbnail loader. Without a set or a loader the
// event is dropped.
void CBinTemplateGrid::OnVisibleTemplateChanged(Object *, EventArgs *args) {
  auto *range = dynamic_cast<PubQuindle::VisibleTemplateChangedEventArgs *>(args);
  CMediaFileSetMgr *set = bin_ ? bin_->GetPhotoSet() : nullptr;
  if (!range || !set || !set->GetThumbLoader()) return;
  std::fprintf(stderr, "photo bin: visible %ld..%ld\n", range->GetFirstIndex(), range->GetLastIndex());
  set->GetThumbLoader()->OnVisibleRangeChanged(int32_t(range->GetFirstIndex()), int32_t(range->GetLastIndex()));
}

// Recomputes the side margins from the present geometry. OnBinPropertyChanged also calls this when
// the width changes, with arguments of another type, so args is tested for null and not otherwise
// read.
void CBinTemplateGrid::OnIntegrateStage(Object *, EventArgs *args) {
  if (!args || !grid_ || !bin_) return;
  // Clears the index that ScrollItemToCentre leaves with the grid when it has no geometry to
  // scroll by.
  grid_->ClearInitScrollIndex();
  Element *centre = bin_->GetHost() ? bin_->GetHost()->GetCenterGrid() : nullptr;
  if (!centre) return;
  BinMargins m = ComputeBinMargins(centre->GetActualX(), centre->GetActualWidth(), grid_->GetActualX(),
                                   grid_->GetActualWidth(), grid_->GetTemplateWidth());
  grid_->SetTemplateMargin(PubQuindle::DRect{m.left, 0, m.right, 0});
}

// d is how far the grid's middle lies to the right of the centre element's middle. For a centre at
// 100 of width 600, a grid at 0 of width 1000 and tiles of 100, d is 500 - 400 = 100, giving left
// 350 and right 550. The first tile then spans 350 to 450 and its middle, 400, is that of the
// centre element.
BinMargins ComputeBinMargins(double fx, double fw, double gx, double gw, double tw) {
  double d = (gx + gw * 0.5) - (fx + fw * 0.5);
  return BinMargins{(gw - tw) * 0.5 - d, (gw - tw) * 0.5 + d};
}

// ---- CMediaBinMgr ----

CMediaBinMgr::CMediaBinMgr(CAppFramework *framework, Element *root, IPhotoBinHost *host)
    : CUIComponentBase(framework, root), host_(host) {}

// Covers a manager destroyed without Uninit: the listener and the timer callback may still be
// referenced elsewhere and both lead back here.
CMediaBinMgr::~CMediaBinMgr() {
  if (listener_) listener_->bin_ = nullptr;
  if (layout_callback_) layout_callback_->Forget();
}

CMediaFileSetMgr *CMediaBinMgr::GetPhotoSet() const { return framework_ ? framework_->GetMediaSet() : nullptr; }

void CMediaBinMgr::AttachEventHandlers() {
  AddHandler("tgd_photobin", kGridEventPropertyChanged, QuiHandler(&CMediaBinMgr::OnBinPropertyChanged));
}

void CMediaBinMgr::OnBinPropertyChanged(Object *sender, EventArgs *args) {
  auto *change = dynamic_cast<PubQuindle::PropertyChgArgs *>(args);
  // Both margins depend on the grid's width, so they must follow each change of it.
  if (sender && change && change->GetPropertyIndex() == PubQuindle::kPropActualWidth && adapter_)
    adapter_->OnIntegrateStage(sender, args);
}

// Subscribes or unsubscribes the three events OnMediaSetEvent handles. Advise and Unadvise are
// given records built the same way, from the same listener, event and source tag, so both loops
// must keep using the same event list.
void CMediaBinMgr::Listen(bool on) {
  CMediaFileSetMgr *set = GetPhotoSet();
  if (!set || !listener_) return;
  for (uint32_t event : {1u, 11u, 6u}) {
    tagMEDIASET_LISTENER record = listener_->Record(event);
    if (on)
      set->Advise(&record);
    else
      set->Unadvise(&record);
  }
}

// Returns 0 only when there is no root element. Without a photo set it still returns 1, but makes
// neither grid nor listener, and methods that need adapter_ then return early.
HRESULT CMediaBinMgr::Init() {
  Element *root = GetRootElement();
  if (!root) return 0;
  CMediaFileSetMgr *set = GetPhotoSet();
  if (set) {
    if (TemplateGrid *grid = RetainPart<TemplateGrid>(root, "tgd_photobin")) {
      if (host_) host_->AddFocusElement(root);
      adapter_ = new CBinTemplateGrid(framework_, grid, this);
      if (adapter_->Init()) {
        grid->SetOverScrollScale(0.0);
        grid->SetMouseWheelScrollDelta(3.0);
        grid->SetMouseWheelScrollAccerate(1.3);
        grid->SetDirtyIntegrate();
        auto array = ItemsOfSet(set, [this](const char *path, CMediaInfo *photo) {
          return new CPhotoBinItem(path, photo, this);
        });
        adapter_->SetDataArray(array, -1);
      }
      // Gives back the reference RetainPart took for this function.
      grid->Release();
    }
    // Subscribes after the grid has its items, so an event finds adapter_ in place and indexes
    // that match the set.
    listener_ = new Listener(this);
    Listen(true);
  }
  AttachEventHandlersIfLoaded();
  return 1;
}

// Takes things down in dependency order: the timer first, so no centring starts halfway; the
// subscription while listener_ still exists; the focus element while the root is still known. The
// root is cleared last.
void CMediaBinMgr::Uninit() {
  if (layout_timer_) layout_timer_->RemoveTimer();
  layout_timer_.reset();
  if (layout_callback_) layout_callback_->Forget();
  layout_callback_ = nullptr;
  DetachEventHandlers();
  Listen(false);
  if (listener_) listener_->bin_ = nullptr;
  listener_ = nullptr;
  if (host_ && GetRootElement()) host_->RemoveFocusElement(GetRootElement());
  if (adapter_) adapter_->Uninit();
  adapter_ = nullptr;
  // The hook is called directly because ShowStylePreview ignores a request without a photo.
  if (preview_shown_ && preview_hook) preview_hook(false, 0, 0, nullptr, nullptr);
  preview_shown_ = false;
  SetRootElement(nullptr);
}

void CMediaBinMgr::Show(bool show, int32_t param) {
  if (!ChangeVisibility(show, param)) return;
  // A hidden bin has nothing to centre, so a pending layout timer is stopped.
  if (!show && layout_timer_) layout_timer_->RemoveTimer();
  if (Element *root = GetRootElement()) root->SetVisible(show ? 1 : 0);
}

// Searches by exact, case-sensitive path and writes *index only on a hit. With visible_only the
// range is narrowed to what the grid reports; if there is no grid to ask, the whole range stays in
// force. The bounds are clamped because the reported range may begin at -1 or reach past the last
// item.
CPhotoBinItem *CMediaBinMgr::FindItem(const std::string &path, long *index, bool visible_only) {
  if (!adapter_) return nullptr;
  long first = 0, last = adapter_->GetItemCount() - 1;
  if (visible_only) GetVisibleRange(&first, &last);
  for (long i = std::max(0L, first); i <= last && i < adapter_->GetItemCount(); ++i) {
    auto *item = static_cast<CPhotoBinItem *>(adapter_->GetItem(i));
    if (item && item->GetPath() == path) {
      if (index) *index = i;
      return item;
    }
  }
  return nullptr;
}

void CMediaBinMgr::RefreshItem(CPhotoBinItem *item) {
  if (item) item->Refresh();
}

void CMediaBinMgr::RefreshVisibleItems() {
  if (!adapter_) return;
  // Starting from -1 makes the loop empty when no range is reported: it would run from 0 to -1.
  long first = -1, last = -1;
  GetVisibleRange(&first, &last);
  for (long i = std::max(0L, first); i <= last; ++i) RefreshItem(static_cast<CPhotoBinItem *>(adapter_->GetItem(i)));
}

void CMediaBinMgr::RefreshCurrentItem() {
  CMediaFileSetMgr *set = GetPhotoSet();
  if (!set) return;
  if (std::optional<std::string> path = set->GetCurrentPath()) RefreshItem(FindItem(*path, nullptr, false));
}

void CMediaBinMgr::RefreshItemByPath(const char *path) {
  if (path) RefreshItem(FindItem(path, nullptr, false));
}

// Appends to *out without clearing it first. An empty selection still returns true; false means
// there is no grid adapter.
bool CMediaBinMgr::GetSelectedMedia(std::vector<CZBAutoPtr<CMediaInfo>> *out) {
  if (!adapter_) return false;
  for (long n = 0; n < adapter_->GetSelectedCount(); ++n) {
    auto *item = static_cast<CPhotoBinItem *>(adapter_->GetItem(adapter_->GetSelectedItem(n)));
    if (item && item->GetPhoto() && out) out->push_back(item->GetPhoto());
  }
  return true;
}

// Leaves *first and *last untouched when there is no grid, so callers must set them beforehand.
void CMediaBinMgr::GetVisibleRange(long *first, long *last) {
  if (!adapter_ || !adapter_->GetGrid() || !first || !last) return;
  adapter_->GetGrid()->GetVisibleTemplate(first, last);
}

// Empties the strip only; the photo set keeps its photos.
void CMediaBinMgr::Clear() {
  ShowStylePreview(false, 0, 0, nullptr, nullptr);
  if (preview_shown_ && preview_hook) preview_hook(false, 0, 0, nullptr, nullptr);
  preview_shown_ = false;
  if (adapter_) adapter_->SetDataArray(CZBAutoPtr<CMyGridItemArray>(new CMyGridItemArray()), -1);
}

void CMediaBinMgr::ShowStylePreview(bool show, int32_t x, int32_t y, CMediaInfo *photo, Element *root) {
  if (!photo) return;
  std::optional<std::string> path = photo->GetPath();
  // Remembered so that DeletePhoto can tell whether the pop-up belongs to the photo being deleted;
  // hiding empties it.
  preview_path_ = show && path ? *path : "";
  preview_shown_ = show;
  if (preview_hook) preview_hook(show, x, y, photo, root);
}

// Removes a photo from both the strip and the set, after asking if `confirm` is true and the user
// has not switched the question off. Saying no, or a path with no item in the strip, leaves both
// as they were.
void CMediaBinMgr::DeletePhoto(const char *path, bool confirm) {
  if (!path) return;
  // A pop-up showing this photo is closed before the question is asked, as it refers to the
  // photo's tile. The comparison ignores case.
  if (preview_shown_ && strcasecmp(preview_path_.c_str(), path) == 0) {
    preview_shown_ = false;
    if (preview_hook) preview_hook(false, 0, 0, nullptr, nullptr);
  }
  CMediaFileSetMgr *set = GetPhotoSet();
  if (!set || !framework_) return;
  CZBProfileHelper *profile = framework_->GetProfile();
  if (!profile) return;
  bool go = true;
  // A missing setting reads as 1, so the question is asked until the user ticks the box, which
  // stores 0.
  if (confirm && profile->GetUserProfileInt("GeneralSetting", "DeletePicDlg", 1) != 0) {
    shellui::AlertSpec spec;
    spec.message = framework_->Text("IDS_DELFILE_WARNING");
    // The order matters: "No" is the first button and "Yes" the second, and only the second lets
    // the deletion go on.
    spec.buttons = {framework_->Text("IDS_NO"), framework_->Text("IDS_YES")};
    spec.style = shellui::AlertStyle::kCritical;
    spec.title = framework_->GetAppTitle().value_or("");
    spec.suppression_box = true;
    spec.suppression_text = framework_->Text("IDS_Donotshow");
    shellui::AlertAnswer answer = framework_->GetUI() ? framework_->GetUI()->RunAlert(spec) : shellui::AlertAnswer{};
    // Stored whatever the answer, as the box says.
    profile->SetUserProfileInt("GeneralSetting", "DeletePicDlg", answer.suppressed ? 0 : 1);
    go = answer.result == shellui::kAlertSecondButton;
  }
  if (!go || !adapter_) return;
  long index = -1;
  CPhotoBinItem *item = FindItem(path, &index, false);
  if (!item) return;
  // Read before the removal, after which `item` may no longer exist.
  bool was_selected = item->IsSelected();
  std::string owned = path;  // the item, and so maybe `path`, goes now
  adapter_->RemoveItemAt(index);
  set->RemoveByPath(owned.c_str(), 0);
  std::fprintf(stderr, "photo bin: removed %s\n", owned.c_str());
  // With the last photo gone, the style panel's checks are cleared. Otherwise, if the deleted tile
  // was selected, centring waits for the timer so that the grid can close the gap first.
  if (set->GetCount() == 0) {
    if (CStylePanel *styles = host_ ? host_->GetBinStylePanel() : nullptr) styles->SetAllStylesChecked(0);
  } else if (was_selected) {
    RestartLayoutEnd();
  }
}

// The callback and the timer are made once and reused, so a series of calls goes through a single
// timer.
void CMediaBinMgr::RestartLayoutEnd() {
  if (!layout_callback_) layout_callback_ = new CBinTimerCallBack([this] { OnLayoutEnd(); });
  if (!layout_timer_) layout_timer_ = std::make_unique<MyTimer>();
  layout_timer_->AddTimer(kLayoutEndDelay, false, layout_callback_);
}

void CMediaBinMgr::OnLayoutEnd() {
  if (layout_timer_) layout_timer_->RemoveTimer();
  if (!adapter_ || adapter_->GetSelectedCount() == 0) return;
  // Tells ScrollItemToCentre that this call continues a series, so it keeps the retry count
  // instead of starting again from zero.
  retrying_ = true;
  ScrollItemToCentre(adapter_->GetSelectedItem(0), true);
  retrying_ = false;
}

void CMediaBinMgr::ScrollItemToCentre(long index, bool animate) {
  TemplateGrid *grid = adapter_ ? adapter_->GetGrid() : nullptr;
  if (!grid || index < 0) return;
  // A request from outside the timer starts a new series with the full number of retries.
  if (!retrying_) layout_retries_ = 0;
  // The cell from the grid's geometry at its present position (an element, where there is one,
  // may not be arranged yet, or may still stand where an earlier scroll of this event left it);
  // a far cell has no element at all. Only a grid not laid out has no geometry to go by.
  PubQuindle::DRect cell{0, 0, 0, 0};
  bool laid_out = grid->GetParentElement() && grid->GetActualWidth() > 0 && grid->GetTemplateRect(index, cell);
  Element *centre = host_ ? host_->GetCenterGrid() : nullptr;
  if (laid_out) {
    layout_retries_ = 0;
    if (!centre) return;
    // The distance from the centre element's middle to the tile's middle. A tile from 700 to 800
    // and a centre at 200 of width 600 give 750 - 500 = 250; a tile left of the middle gives a
    // negative value.
    double delta = (cell.left + cell.right) * 0.5 - (centre->GetActualX() + centre->GetActualWidth() * 0.5);
    if (animate)
      grid->AnimationScrollBy(delta);
    else
      grid->ScrollBy(delta);
    return;
  }
  // Not laid out yet: after the next layout, a bounded number of times in a row.
  grid->SetInitScrollIndex(index);
  // The count rises before the test, so retries 1 to 100 arm the timer and the 101st attempt ends
  // the series. A hidden bin does not arm it at all.
  if (++layout_retries_ <= kMaxLayoutRetries && IsVisible()) RestartLayoutEnd();
}

// Brings the strip in line with one event of the set. It returns a failure code while the grid or
// the set is absent, and 0 otherwise, also for events it ignores.
HRESULT CMediaBinMgr::OnMediaSetEvent(uint32_t event, int32_t a, int32_t, Vistrama3::IZBEventParam *c) {
  CMediaFileSetMgr *set = GetPhotoSet();
  if (!adapter_ || !set) return static_cast<HRESULT>(0x80000008u);
  switch (event) {
    case 1:
      // The set's index is used directly as the grid's, which relies on both keeping the same
      // order.
      if (a >= 0 && a < set->GetCount()) adapter_->SelectItem(a, a, true, true);
      break;
    case 11: {
      const std::string *path = NoticePath(c);
      CZBAutoPtr<CMediaInfo> photo;
      if (!path || !set->FindByPath(path->c_str(), &photo, nullptr) || !photo) break;
      // The photo's own path, not the one in the event, is the key for items, so the duplicate
      // check in the next line compares like with like.
      std::optional<std::string> own = photo->GetPath();
      if (!own || FindItem(*own, nullptr, false)) break;
      // Taken before the append, so it is the new item's index: with three items present, n is 3.
      long n = adapter_->GetItemCount();
      CZBAutoPtr<CPhotoBinItem> item(new CPhotoBinItem(own->c_str(), photo, this));
      adapter_->AppendItem(item, false);
      std::vector<std::string> ids;
      if (CStylePanel *styles = host_ ? host_->GetBinStylePanel() : nullptr) styles->GetCheckedStyleIds(&ids);
      // A new photo takes over the styles now checked in the panel, or an empty list if there is
      // no panel.
      photo->SetStyleIdList(ids);
      // The set may have made the photo current before it was announced.
      if (set->GetCurrentIndex() == int32_t(n) && adapter_->GetSelectedCount() == 0) adapter_->SelectItem(n, n, true, false);
      // The first photo in an empty strip is centred later, once the grid has had a chance to lay
      // it out.
      if (n == 0) RestartLayoutEnd();
      break;
    }
    case 6: {
      const std::string *path = NoticePath(c);
      CZBAutoPtr<CMediaInfo> photo;
      if (!path || !set->FindByPath(path->c_str(), &photo, nullptr) || !photo) break;
      if (photo->GetThumbStatus() != kThumbLoaded) break;
      std::optional<std::string> own = photo->GetPath();
      // Only visible items are searched. One out of view needs no refresh now, as it fetches its
      // thumbnail in CustomizeUI when the grid shows it.
      CPhotoBinItem *item = own ? FindItem(*own, nullptr, true) : nullptr;
      if (item && !item->IsThumbMade()) RefreshItem(item);
      break;
    }
    default:
      break;
  }
  return 0;
}
