// The element's side of render caches: taking and leaving a cache, marking it for a redraw,
// placing it before the frame, and the bounds it must cover.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/EventArgs.h"
#include "quindle/QuiGL.h"
#include "quindle/QuiImage.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiPreMerge.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {

// Whether `r` in backing pixels fits the largest texture (true while the limit is unknown).
bool FitsTextureLimit(const DRect &r, Window *window) {
  // Rounded up, so 100.2 points count as 101 before the conversion to pixels.
  int32_t x = 0, y = 0, w = static_cast<int32_t>(std::ceil(r.right - r.left)),
          h = static_cast<int32_t>(std::ceil(r.bottom - r.top));
  if (window) window->ConvertToBacking(&x, &y, &w, &h);
  QuiUseGlobalglContext shared;
  const CCalcCL &limits = CCalcCL::GetTextureHW();
  if (limits.max_tex_w <= 0 || limits.max_tex_h <= 0) return true;
  return w <= limits.max_tex_w && h <= limits.max_tex_h;
}

}  // namespace

// Reuses an existing cache or creates one with this element as owner. Null means creation failed,
// and the needed flag is taken back. On success the rebuild flag makes MakePreMergeRT do its work.
QuiPreMerge *Element::BeginPreMergeQuoted() {
  SetLayoutFlag(kLayPreMergeNeeded, true);
  if (!pre_merge_ && !QuiPreMerge::CreatePreMergeSetOwner(this, &pre_merge_)) {
    SetLayoutFlag(kLayPreMergeNeeded, false);
    return nullptr;
  }
  SetLayoutFlag(kLayPreMergeRebuild, true);
  InvalidateRender(1);
  return pre_merge_;
}

void Element::SelfPreMergeCache(signed char on) {
  if (on) {
    SetLayoutFlag(kLayUseMergeCache, true);
    BeginPreMergeQuoted();
  } else {
    ReleasePreMergeQuoted(this);
  }
}

// Decides whether a request ends the cache or only one party's use of it. An element using its own
// cache keeps it while there are other owners, and otherwise gives it up only at its own request.
// An element that holds the cache merely for others never ends it by its own request.
void Element::ReleasePreMergeQuoted(Element *requester) {
  if (!pre_merge_ || !requester) return;
  const size_t owners = pre_merge_->GetOwnerCount();
  bool release = false;
  if (layout_flags_ & kLayUseMergeCache) {
    if (owners > 1) {
      // The cache stays for the remaining owners; only this element's own use ends.
      if (requester == this) SetLayoutFlag(kLayUseMergeCache, false);
      InvalidateRender(1);
      return;
    }
    release = requester == this;
  } else if (requester == this) {
    InvalidateRender(1);
    return;
  } else {
    bool among = false;
    for (size_t i = 0; i < owners; ++i) among = among || pre_merge_->GetOwnerByIndex(i) == requester;
    // With this element and the requester as the two owners, nobody is left to need the cache, so
    // it goes. A third owner keeps it. A requester that is no owner ends it only when a single
    // owner remains.
    release = among ? owners < 3 : owners == 1;
  }
  if (!release) return;
  SetLayoutFlag(kLayPreMergeNeeded | kLayUseMergeCache | kLayPreMergeRebuild, false);
  QuiPreMerge *cache = pre_merge_;
  // Detached before RemoveOwner, so a nested call finds no cache and returns at once.
  pre_merge_ = nullptr;
  cache->RemoveOwner(this);
  if (window_) {
    DRect remembered = window_->GetRenderRect();
    // An empty render rect makes CreateD3DWorldMatrix drop the matrices of the visible elements
    // this pass reaches, so none built for the cache is drawn with. The old rect has to be put
    // back afterwards.
    window_->SetRenderRect(DRect{0, 0, 0, 0});
    MovePass(0);
    window_->SetRenderRect(remembered);
  }
  InvalidateRender(1);
}

signed char Element::HasExternalPreMerge() const {
  if (!pre_merge_ || !(layout_flags_ & kLayPreMergeNeeded)) return 0;
  for (size_t i = 0; i < pre_merge_->GetOwnerCount(); ++i)
    if (pre_merge_->GetOwnerByIndex(i) != this) return 1;
  return 0;
}

// Tells whether the cache is to be drawn again. Without a finished drawing or a texture the answer
// is yes; after that, one owner with GatherPMOnce set is enough to freeze the picture.
signed char Element::IsDoPreMerge() const {
  if (!pre_merge_) return 0;
  if (!pre_merge_->GetDrawn() || !pre_merge_->HasTexture()) return 1;
  for (size_t i = 0; i < pre_merge_->GetOwnerCount(); ++i) {
    signed char once = 0;
    if (pre_merge_->GetOwnerByIndex(i)->GetValue(kPropGatherPMOnce, VT_Bool, &once) && once) return 0;
  }
  return 1;
}

// Walks from this element to the root, marks each live cache on the way for a rebuild and passes
// the change on to owners elsewhere in the tree.
void Element::InvalidToPreMerge() {
  // The owners' walks may lead back here through a cycle of caches: each cache once.
  static thread_local std::set<const QuiPreMerge *> *visiting = nullptr;
  std::set<const QuiPreMerge *> local;
  bool outermost = visiting == nullptr;
  // Nested calls share the outermost call's set through the static pointer, which must be reset
  // before that set goes out of scope.
  if (outermost) visiting = &local;
  for (Element *e = this; e; e = e->GetParentElement()) {
    QuiPreMerge *cache = e->pre_merge_;
    if (!cache || !(e->layout_flags_ & kLayPreMergeNeeded)) continue;
    // A frozen cache keeps its picture, so nothing above it changes.
    if (!e->IsDoPreMerge()) break;
    if (!visiting->insert(cache).second) continue;
    e->SetLayoutFlag(kLayPreMergeRebuild, true);
    if (e->window_)
      if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertPreMergePri(e->window_);
    // Held because the owners' reactions may drop references; the owner count is also read afresh
    // on each turn.
    cache->AddRef();
    for (size_t i = 0; i < cache->GetOwnerCount(); ++i) {
      Element *owner = cache->GetOwnerByIndex(i);
      // Owners above this element are skipped, since this walk gets to them itself.
      if (owner == e || owner->IsAncestor(this)) continue;
      owner->InvalidateRender(1);
      owner->InvalidToPreMerge();
    }
    cache->Release();
  }
  if (outermost) visiting = nullptr;
}

// Converts window_bounds_, kept as left, top, width and height, into edges and widens them by the
// children. Bounds 10, 10, 100, 50 with a child at 90, 20, 40, 20 give 10, 10, 130, 60. An element
// without a size returns 0, and its children are not asked.
signed char Element::CalcSelfMaxBounds(DRect *out) const {
  if (!out || !IsVisible() || !IsRenderedVisible() || !(window_bounds_.right > 0) || !(window_bounds_.bottom > 0))
    return 0;
  DRect r{window_bounds_.left, window_bounds_.top, window_bounds_.left + window_bounds_.right,
          window_bounds_.top + window_bounds_.bottom};
  // Any other clip type confines the children, so they cannot widen the bounds.
  if (const_cast<Element *>(this)->GetClipBoundType() == 0) {
    for (Element *child : children_) {
      DRect c{};
      if (!child->CalcSelfMaxBounds(&c)) continue;
      r.left = std::min(r.left, c.left), r.top = std::min(r.top, c.top);
      r.right = std::max(r.right, c.right), r.bottom = std::max(r.bottom, c.bottom);
    }
  }
  *out = r;
  return 1;
}

// Brings the cache's texture in line with the current bounds. Unchanged bounds keep the texture;
// otherwise it is freed and made anew. Owners other than this element are told in both cases.
signed char Element::MakePreMergeRT() {
  if (!pre_merge_ || !(layout_flags_ & kLayPreMergeRebuild)) return 0;
  SetLayoutFlag(kLayPreMergeRebuild, false);
  QuiPreMerge *cache = pre_merge_;
  DRect bounds{};
  bool found = CalcSelfMaxBounds(&bounds);
  const DRect &t = cache->GetTargetRect();
  bool same = found && !cache->IsCacheRectEmpty() && cache->HasTexture() && bounds.left == t.left &&
              bounds.top == t.top && bounds.right == t.right && bounds.bottom == t.bottom;
  if (!same) {
    if (!cache->IsCacheRectEmpty() && cache->HasTexture() && window_) {
      const DRect &c = cache->GetCacheRect();
      // The old area has to be reported before FreePreMerge, while its rect is still known.
      window_->InvalidRect(DPOINT{c.left, c.top}, DSize{std::trunc(c.right - c.left), std::trunc(c.bottom - c.top)});
    }
    cache->FreePreMerge();
    if (found) {
      Application *app = GetAppSingleton();
      double sw = app ? app->GetRenderThread().GetScreenWidth() : 0;
      double sh = app ? app->GetRenderThread().GetScreenHeight() : 0;
      // An unknown screen size cannot serve as a limit, so it counts as unlimited.
      bool unlimited = (layout_flags_ & kLayNoScreenLimit) || !(sw > 0) || !(sh > 0);
      if (unlimited && sw > 0 && sh > 0 && !FitsTextureLimit(bounds, window_)) {
        // Past what one texture can hold the target could not be made at all: take the
        // screen limit after all.
        std::fprintf(stderr, "quindle: render cache of %.0f x %.0f points exceeds the texture limit; cut to the screen\n",
                     bounds.right - bounds.left, bounds.bottom - bounds.top);
        unlimited = false;
      }
      DRect c = QuiPreMerge::CalcCacheRect(bounds, sw, sh, unlimited);
      // Makes the next Render treat the whole cache as dirty, since a new texture holds nothing
      // yet.
      SetLayoutFlag(kLayPreMergeRectNew, true);
      // The full bounds go along with the possibly cut rect, because the comparison above is made
      // against the target rect, not the cut one.
      cache->AssignCacheRect(&c, &bounds);
      PreMergeTexNewResult(app && cache->CreateRenderTarget(app->GetRenderThread().GetContext()));
    }
  }
  cache->AddRef();
  for (size_t i = 0; i < cache->GetOwnerCount(); ++i)
    if (Element *owner = cache->GetOwnerByIndex(i); owner != this) owner->PreMergeContentsChanged(cache);
  cache->Release();
  return 1;
}

void Element::PreMergeTexNewResult(signed char success) {
  SetLayoutFlag(kLayDeviceDetached, false);
  if (success) {
    SetLayoutFlag(kLayPreMergeTexFailed, false);
    return;
  }
  // Failure leaves the attach pending and queues the element for another try.
  SetLayoutFlag(kLayPreMergeTexFailed | kLayAttachPending, true);
  if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->TextureFailedItemPri(this);
}

void Element::PreMergeDoneNotify() {
  if (!pre_merge_ || !(layout_flags_ & kLayPreMergeNeeded) || !pre_merge_->HasTexture()) return;
  // From here on GatherPMOnce can freeze the cache.
  pre_merge_->SetDrawn(true);
  TakePMDataEventArgs args(0x2002C, this);
  _RouteEvent(&args);
}

// The pointer leads into the cache and is good only as long as the cache lives. Null means there
// is no texture to show.
const DRect *Element::GetPMCacheRect() const {
  if (!pre_merge_ || !(layout_flags_ & kLayPreMergeNeeded) || !pre_merge_->HasTexture() ||
      pre_merge_->IsCacheRectEmpty())
    return nullptr;
  return &pre_merge_->GetCacheRect();
}

}  // namespace PubQuindle
