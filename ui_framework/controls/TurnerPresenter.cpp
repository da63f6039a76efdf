// The carousel's presenter: the tree of item elements and proxy layers, the sliding window of
// bound item elements, and insertions and removals that keep the centred item. The curves and
// the proxy layers' geometry are in TurnerGeometry.cpp.
#include <algorithm>
#include <cmath>

#include "quindle/ElementFactory.h"
#include "quindle/NameScope.h"
#include "quindle/PreMergeElement.h"
#include "quindle/QuiTransform.h"
#include "quindle/Turner.h"
#include "TurnerSupport.h"

namespace PubQuindle {

using turner_detail::ReverseChildren;
using turner_detail::RotateChildren;
using turner_detail::WindowOf;

namespace {

// The reflection composite's strength.
constexpr double kReflectionOpacity = 0.2;

// QueryInterface hands back a reference, so the caller has to release a non-null result, as
// ArrangeCore does.
ITurnerDataItemUICustomize *RetainCustomize(Turner *turner) {
  IUnknown *d = turner ? turner->GetDataItemDelegate() : nullptr;
  if (!d) return nullptr;
  void *out = nullptr;
  if (d->QueryInterface(kIID_ITurnerDataItemUICustomize, &out) != 0 || !out) return nullptr;
  return static_cast<ITurnerDataItemUICustomize *>(out);
}

// Empties the slot before the release, so code that runs while the element goes away finds null
// there.
void TearDown(Element *&slot) {
  if (Element *e = slot) {
    slot = nullptr;
    e->Release();
  }
}

template <class T>
void TearDownAux(T *&slot) {
  if (T *e = slot) {
    slot = nullptr;
    e->Release();
  }
}

}  // namespace

// InitTurnerPresent builds the element tree, and ArrangeCore binds its slots to items as the
// position moves. Insertions and removals shuffle slots, adjust the window and leave marks in
// records_; the next arrange turns the marks into delegate calls.
TurnerPresenter::TurnerPresenter(Turner *turner) : turner_(turner) {}

TurnerPresenter::~TurnerPresenter() = default;

void TurnerPresenter::_Destroy() {
  records_.clear();
  bound_.clear();
  UnitTurnerPresent();
  turner_ = nullptr;
  OverlayPanel::_Destroy();
}

// The slots hold the creation references that InitTurnerPresent kept. Null ones are skipped, so a
// tree without the optional parts needs no special case.
void TurnerPresenter::UnitTurnerPresent() {
  TearDown(root_);
  TearDown(items_);
  TearDownAux(main_);
  TearDownAux(reflection_);
  TearDown(reflection_composite_);
  TearDownAux(reflection_alpha_);
  TearDown(mask_holder_);
  TearDown(mask_group_);
  TearDown(result_);
  TearDown(mask_);
}

uint32_t TurnerPresenter::GetQuality() const { return turner_ ? turner_->GetQuality() : 1; }

// Builds root_ with the item panel and the layers and, with the mask effect, a composite that
// multiplies root_ by a mask group. For a quality other than 1 the reflection's alpha, the
// composites and the mask parts stay null, which is why other methods test them before use.
signed char TurnerPresenter::InitTurnerPresent() {
  TurnerEffectConfigArgs effects(turner_);
  // Goes out before the tree is built, since the effects left in it decide below whether the mask
  // exists.
  if (turner_) turner_->RouteEvent(&effects);
  const bool full = GetQuality() == 1;

  auto add = [](Element *parent, Element *child) {
    parent->InsertChild(-1, child);
    return child;
  };
  // A composite of `layer` multiplied by the alpha of `alpha`, both named in a scope of its own.
  auto composite = [](const char *id, Element *layer, Element *alpha) {
    auto *c = new MultiplyAlpha();
    auto *scope = new NameScope();
    scope->RegisterName("Layer", layer);
    scope->RegisterName("Alpha", alpha);
    c->RetainSetNameScope(scope);
    scope->Release();
    c->SetID(id);
    c->SetLayerElement("Layer");
    c->SetAlphaElement("Alpha");
    return c;
  };
  auto no_hits = [](Element *e) {
    e->SetHitTestVisible(0);
    e->SetHitTestVisibleForSub(0);
  };
  root_ = add(this, new OverlayPanel());
  // Item elements draw only through the proxies, which own their render caches.
  items_ = add(root_, new OverlayPanel());
  items_->SetHitTestVisibleForSub(1);
  reflection_ = new TurnerAux(this, true, false);
  reflection_->SetID("ShadowContainer");
  reflection_->SetHitTestVisibleForSub(0);
  add(root_, reflection_);
  if (full) {
    reflection_alpha_ = new TurnerAux(this, true, true);
    reflection_alpha_->SetID("ShadowAlpha");
    reflection_alpha_->SetHitTestVisibleForSub(0);
    add(root_, reflection_alpha_);
    auto *shadow = composite("MultiplyAlphaShadow", reflection_, reflection_alpha_);
    double opacity = kReflectionOpacity;
    shadow->UpdateValue(kPropMultiplyOpacity, VT_Double, &opacity);
    no_hits(shadow);
    reflection_composite_ = add(root_, shadow);
  }
  main_ = new TurnerAux(this, false, false);
  add(root_, main_);
  if (full && effects.IsWithEffect(kTurnerEffectMask)) {
    mask_group_ = add(this, new OverlayPanel());
    no_hits(mask_group_);
    auto *scope = new NameScope();
    mask_holder_ = new DockPanel();
    mask_holder_->RetainSetNameScope(scope);
    scope->RegisterName("First", mask_holder_);
    add(mask_group_, mask_holder_);
    auto *mask = new TurnerMask();
    mask->RetainSetNameScope(scope);
    mask->SetFirstEle("First");
    mask->SetSlotCount(slots_);
    mask->SetEdgeWidth(0.05);
    mask->SetVisible(1);
    mask_ = add(mask_group_, mask);
    scope->Release();
    // Hits on the strip go through this composite, which shows it.
    result_ = add(this, composite("MultiplyAlphaResult", root_, mask_group_));
    result_->SetVisible(1);
  }
  SetUsePerspectiveTransform();
  return 1;
}

void TurnerPresenter::ForEachLayer(void (*f)(TurnerAux *, int), int arg) {
  for (TurnerAux *layer : {reflection_, reflection_alpha_, main_})
    if (layer) f(layer, arg);
}

void TurnerPresenter::SetUsePerspectiveTransform() {
  bool on = turner_ && turner_->GetUsePerspectiveTransform();
  ForEachLayer([](TurnerAux *l, int v) { l->SetUsePerspectiveTransform(v != 0); }, on);
  SetDirtyMeasure();
}

signed char TurnerPresenter::PerspectiveCustom(QuiPerspectiveTransform *t, double distance, double &middle,
                                               double &offset) {
  return turner_ ? turner_->PerspectiveCustom(t, distance, middle, offset) : 0;
}

// Leaves arranged_pos_ alone: that field tells which position the slots were laid out for.
void TurnerPresenter::SetScrollPos(double pos) {
  scroll_pos_ = pos;
  for (TurnerAux *layer : {reflection_, reflection_alpha_, main_})
    if (layer) layer->scroll_pos_ = pos;
  SetDirtyMeasure();
}

bool TurnerPresenter::IsBound(Element *e) const {
  auto it = bound_.find(e);
  return it != bound_.end() && it->second;
}

// Brings the item panel to slots_ children and records_ to the same length. Surplus slots go from
// the end, and their bound_ entry is erased first so no dead pointer stays as a key. If a template
// copy fails, the panel stays shorter than records_, so ArrangeCore checks both lengths.
void TurnerPresenter::OnUpdateMaxNumVisible() {
  if (!items_) return;
  const size_t n = slots_;
  if (items_->GetChildCount() == n) return;
  records_.resize(n);
  while (items_->GetChildCount() > n) {
    Element *e = items_->RemoveChildAtRetain(static_cast<int>(items_->GetChildCount()) - 1);
    if (!e) break;
    bound_.erase(e);
    e->Destroy();
  }
  DataTemplate *templ = turner_ ? turner_->RetainItemTemplate() : nullptr;
  Element *root = templ ? templ->RetainTemplate() : nullptr;
  while (items_->GetChildCount() < n) {
    size_t p = items_->GetChildCount();
    Element *e = nullptr;
    if (root) {
      e = dynamic_cast<Element *>(root->CopyObjectWithNameScope());
      if (!e) break;
      e->SetHitTestVisible(0);
    } else {
      e = new DockPanel();
      e->SetBkColor(0xFF000000u + 25u * static_cast<uint32_t>(p));
    }
    e->SetVisible(0);
    items_->InsertChild(-1, e);
    bound_[e] = false;
    e->Release();
  }
  if (root) root->Release();
  if (templ) templ->Release();
}

// Back to an empty window at position 0. With first_ and end_ both 0, the next ArrangeCore takes
// each item of its window as entering and binds it.
void TurnerPresenter::InitData() {
  OnUpdateMaxNumVisible();
  ForEachLayer([](TurnerAux *l, int) { l->OnUpdateMaxNumVisible(); }, 0);
  if (items_)
    for (size_t i = 0; i < items_->GetChildCount(); ++i) items_->GetChild(i)->SetVisible(0);
  CalcZOrder(0xFFFFFFFFu);
  ForEachLayer([](TurnerAux *l, int) { l->CalcZOrder(0xFFFFFFFFu); }, 0);
  for (auto &entry : bound_) entry.second = false;
  std::fill(records_.begin(), records_.end(), TurnerSlotRecord{});
  first_ = end_ = 0;
  scroll_pos_ = arranged_pos_ = 0;
  z_split_ = 0xFFFFFFFFu;
  if (turner_) {
    turner_->target_ = 0;
    turner_->scroll_pos_ = 0;
  }
  ForEachLayer([](TurnerAux *l, int) { l->InitData(); }, 0);
  SetUsePerspectiveTransform();
}

// An item takes 70% of the height and its width follows from the aspect ratio; if min_visible such
// items don't fit, it shrinks and size_factor_ tells ArrangeCore by how much. With ratio 1,
// min_visible 1.62 and 324 x 400 available, 280 * 1.62 = 453.6 is too wide, so the item becomes
// 324 / 1.62 = 200 square and the factor 200 / 280, about 0.71.
DSize TurnerPresenter::MeasureCore(DSize a) {
  double ratio = turner_ ? turner_->GetAspectRatio() : 1.0, min_visible = turner_ ? turner_->GetMinNumVisible() : 1.62;
  double h = a.height * 0.7, w = ratio * h;
  size_factor_ = 1.0;
  if (a.width > 0 && a.height > 0 && a.width < w * min_visible && min_visible > 0 && ratio > 0) {
    w = a.width / min_visible;
    h = w / ratio;
    size_factor_ = h / (a.height * 0.7);
  }
  return OverlayPanel::MeasureCore(DSize{w, h});
}

// old_index is the item the element showed until now. If the element is still bound, the delegate
// hears of that item's end before DidCreateUI announces the new one.
void TurnerPresenter::Bind(ITurnerDataItemUICustomize *c, Element *e, long index, long old_index) {
  e->SetVisible(1);
  if (!c) return;
  if (IsBound(e)) {
    c->WillDestroyUI(turner_, old_index, e);
    bound_[e] = false;
  }
  c->DidCreateUI(turner_, index, e);
  c->CustomizeUI(turner_, index, e);
  bound_[e] = true;
}

void TurnerPresenter::Unbind(ITurnerDataItemUICustomize *c, Element *e, long index) {
  e->SetVisible(0);
  if (c && IsBound(e)) c->WillDestroyUI(turner_, index, e);
  bound_[e] = false;
}

// Carries out the pending marks, slides the window to the current position, then hands the centre
// rectangle to the layers. The marks come first because they go by the slots as the edits left
// them, and sliding rotates the slots.
void TurnerPresenter::ArrangeCore(const DRect &r) {
  if (!items_ || !turner_) {
    OverlayPanel::ArrangeCore(r);
    return;
  }
  // The delegate's callbacks run below, and this reference keeps the presenter alive until the
  // Release at the end.
  AddRef();
  ITurnerDataItemUICustomize *c = RetainCustomize(turner_);
  OnUpdateMaxNumVisible();
  const int64_t count = turner_->GetItemSum();
  const size_t n = items_->GetChildCount();
  int64_t start = 0, end = 0;
  // With 5 slots, position 3 and 10 items, -2.5 + 3 + 1 = 1.5 truncates to 1, so items 1 to 5 are
  // shown around item 3. At position 0 it truncates to -1, so items 0 to 3 are shown and one slot
  // is spare.
  WindowOf(slots_, scroll_pos_, count, start, end);
  for (size_t p = 0; p < n && p < records_.size(); ++p) {
    const TurnerSlotRecord rec = records_[p];
    Element *e = items_->GetChild(p);
    if (rec.bind && !rec.unbind) Bind(c, e, first_ + static_cast<long>(p), rec.displaced);
    if (rec.unbind) Unbind(c, e, rec.unbound);
  }
  // Leaving items are unbound while they still sit at i - first_; then the children turn, and
  // entering items are bound at i - start. Going from items 0-4 to 1-5, slot 0 is unbound, turns
  // to slot 4 and is bound to item 5.
  if (start != first_ || end != end_) {
    for (int64_t i = first_; i < end_; ++i)
      if (i < start || i >= end)
        if (Element *e = items_->GetChild(static_cast<size_t>(i - first_))) Unbind(c, e, static_cast<long>(i));
    RotateChildren(items_, start - first_);
    for (int64_t i = start; i < end; ++i)
      if (i < first_ || i >= end_)
        if (Element *e = items_->GetChild(static_cast<size_t>(i - start))) Bind(c, e, static_cast<long>(i), static_cast<long>(i));
    first_ = static_cast<int32_t>(start);
    end_ = static_cast<int32_t>(end);
  }
  if (c) c->Release();

  double ratio = turner_->GetAspectRatio();
  double height = size_factor_ * (r.bottom - r.top) * 0.7, width = ratio * height;
  centre_.left = (r.left + r.right - width) / 2;
  centre_.top = (r.top + r.bottom - height) / 2;
  centre_.right = centre_.left + width;
  centre_.bottom = centre_.top + height;
  arranged_pos_ = scroll_pos_;
  for (TurnerAux *layer : {reflection_, reflection_alpha_, main_}) {
    if (!layer) continue;
    layer->OnUpdateMaxNumVisible();
    layer->scroll_pos_ = scroll_pos_;
    layer->item_count_ = static_cast<uint32_t>(std::max<int64_t>(0, count));
    layer->slots_ = slots_;
    layer->CalcTransform(&centre_);
    layer->SetDirtyMeasure();
  }
  // Left set, the marks would repeat the delegate calls on the next arrange.
  for (TurnerSlotRecord &rec : records_) rec.bind = rec.unbind = false;
  if (reflection_composite_) reflection_composite_->SetDirtyMeasure();
  item_width_ = width;
  if (mask_holder_) {
    double w = std::min(2 * GetCurve(OffsetCurve, 17, (slots_ + 1) / 2) * width, r.right - r.left);
    mask_holder_->SetWidth(w);
    mask_holder_->SetHeight(r.bottom - r.top);
    mask_holder_->SetDirtyMeasure();
    if (mask_) mask_->SetDirtyMeasure();
    if (result_) result_->SetDirtyMeasure();
  }
  // Element's version, not OverlayPanel's: the loop below gives the visible children the centre
  // rectangle in place of the panel's own layout.
  Element::ArrangeCore(r);
  for (size_t i = 0; i < GetChildCount(); ++i)
    if (Element *child = GetChild(i); child->IsVisible()) child->SetFinalRect(&centre_);
  // This may drop the last reference, so nothing may touch the presenter after it.
  Release();
}

void TurnerPresenter::CalcZOrder(uint32_t split) {
  // The items panel is never drawn directly; only the split is kept.
  z_split_ = split;
}

long TurnerPresenter::GetTotalVisible() const {
  if (!turner_ || turner_->GetItemSum() < 1) return 0;
  return end_ - first_;
}

// Adding 0.5 and truncating gives the centred index: 2 at position 2.4, 3 at 2.5. The result is 1
// for a place after the centre and 0 for one at or before it.
int TurnerPresenter::GetInsertType(long index) const {
  return index > static_cast<long>(std::trunc(scroll_pos_ + 0.5)) ? 1 : 0;
}

int TurnerPresenter::GetDeleteType(long index) const {
  long c = static_cast<long>(std::trunc(scroll_pos_ + 0.5));
  return index == c ? 2 : index > c ? 1 : 0;
}

void TurnerPresenter::MoveChild(Element *panel, int from, int to) {
  if (panel) panel->MoveChildEntry(static_cast<size_t>(from), static_cast<size_t>(to));
}

// Moves a slot in records_, the item panel and the layers alike, since slot p has to mean the same
// item in all of them. The second argument is the final place: MoveItem(4, 1) turns A B C D E into
// A E B C D.
void TurnerPresenter::MoveItem(int from, int to) {
  const int n = static_cast<int>(records_.size());
  if (from < 0 || to < 0 || from >= n || to >= n || from == to) return;
  ForEachLayer([](TurnerAux *l, int) { l->CalcZOrder(0xFFFFFFFFu); }, 0);
  TurnerSlotRecord rec = records_[from];
  records_.erase(records_.begin() + from);
  records_.insert(records_.begin() + to, rec);
  MoveChild(items_, from, to);
  for (TurnerAux *layer : {reflection_, reflection_alpha_, main_}) MoveChild(layer, from, to);
}

void TurnerPresenter::MoveWindow(int by) {
  first_ += by;
  end_ += by;
  for (TurnerAux *layer : {reflection_, reflection_alpha_, main_})
    if (layer) {
      layer->first_ = static_cast<uint32_t>(static_cast<int64_t>(layer->first_) + by);
      layer->end_ = static_cast<uint32_t>(static_cast<int64_t>(layer->end_) + by);
    }
}

// For an insertion at or before the centre: the centred item's index grows by one, so positions
// and window go up with it and the same item stays centred.
void TurnerPresenter::MoveOn() {
  SetScrollPos(scroll_pos_ + 1);
  arranged_pos_ += 1;
  if (turner_) turner_->MoveAll(1);
  MoveWindow(1);
}

void TurnerPresenter::MoveBack() {
  SetScrollPos(scroll_pos_ - 1);
  if (turner_) turner_->MoveAll(-1);
  MoveWindow(-1);
}

void TurnerPresenter::SetLayersEnd(int end) {
  for (TurnerAux *l : {reflection_, reflection_alpha_, main_})
    if (l) l->end_ = static_cast<uint32_t>(end);
}

// Called while GetItemSum still gives the count without the new item, hence the clamp to count and
// the count + 1 below. No delegate call happens here: slots are moved and marked, and ArrangeCore
// binds them. The indexes kept in the marks are those after the insertion.
void TurnerPresenter::InsertItemAtIndex(long index) {
  if (!turner_) return;
  const int64_t count = turner_->GetItemSum();
  const long i = static_cast<long>(std::clamp<int64_t>(index, 0, count));
  const long n = static_cast<long>(slots_), h = n / 2;
  const long c = static_cast<long>(std::trunc(arranged_pos_ + 0.5));
  const long current = static_cast<long>(std::trunc(scroll_pos_ + 0.5));
  const bool after = current < i;
  const long f = first_, e = end_;
  auto bind_at = [this](long p, long displaced) {
    if (p < 0 || p >= static_cast<long>(records_.size())) return;
    records_[p].bind = true;
    records_[p].unbind = false;
    records_[p].displaced = displaced;
  };
  auto unbind_at = [this](long p, long unbound) {
    if (p < 0 || p >= static_cast<long>(records_.size())) return;
    records_[p].unbind = true;
    records_[p].unbound = unbound;
  };
  auto all_layers_end = [this](int end) { SetLayersEnd(end); };
  // Full window (or a window with room and enough items before the centre) when the item goes
  // at or before the current one: the first slot is recycled for it and the window moves on.
  auto recycle_first = [&] {
    // With items 2 to 6 shown, 4 in the centre and an insertion at 4, slot 0 moves to slot 1 and
    // MoveOn makes the window 3 to 7, so slot 1 is the new item 4. With i equal to f, the new item
    // lies just before the moved window and needs no slot.
    if (i - f - 1 >= 0) {
      MoveItem(0, static_cast<int>(i - f - 1));
      bind_at(i - f - 1, f);
    }
    MoveOn();
  };
  // The new item takes the spare last slot at its place; the window's end follows the window
  // the next arrange computes, and an item pushed past the end leaves.
  auto into_spare = [&](bool moves_on) {
    MoveItem(static_cast<int>(n - 1), static_cast<int>(i - f));
    bind_at(i - f, e);
    if (moves_on) {
      SetScrollPos(scroll_pos_ + 1);
      arranged_pos_ += 1;
      turner_->MoveAll(1);
    }
    int64_t start = 0, end = 0;
    // With 5 slots, position 0 and items 0 to 3 of 10 shown, an insertion at 2 leaves the end at
    // 4: the old item 3, now 4, sits in slot 4 and is unbound. With 2 items and an insertion at 1,
    // the end grows from 2 to 3.
    WindowOf(slots_, scroll_pos_, count + 1, start, end);
    if (end > e) {
      end_ += 1;
      all_layers_end(end_);
    } else {
      unbind_at(e - f, e);
    }
  };
  if (e - f <= 0) {
    bind_at(0, 0);
    first_ = 0;
    end_ = 1;
    SetScrollPos(0);
    arranged_pos_ = 0;
    turner_->target_ = 0;
    turner_->scroll_pos_ = 0;
    all_layers_end(1);
  } else if (i >= e || i < f) {
    // Outside the shown window (which near the first item reaches past c + h).
    if (!after) MoveOn();
  } else if (e - f >= n) {
    // The last slot is recycled: with items 2 to 6 shown and an insertion at 5, slot 4 moves to
    // slot 3, and e = 7 is the new index of the old item 6 it gives up.
    if (after) {
      MoveItem(static_cast<int>(e - 1 - f), static_cast<int>(i - f));
      bind_at(i - f, e);
    } else {
      recycle_first();
    }
  } else if (after) {
    into_spare(false);
  } else if (c - f < h) {
    into_spare(true);
  } else {
    recycle_first();
  }
  SetDirtyMeasure();
}

// Called while the item is still counted. Its slot is reused for an item that comes into the
// window, or marked for unbinding when there is none; ArrangeCore makes the delegate calls. An
// item past the window's end changes no slot or position.
void TurnerPresenter::RemoveItemAtIndex(long index) {
  if (!turner_) return;
  const int64_t count = turner_->GetItemSum();
  if (count < 1) return;
  const long i = static_cast<long>(std::clamp<int64_t>(index, 0, count - 1));
  const long c = static_cast<long>(std::trunc(scroll_pos_ + 0.5));
  const long f = first_, e = end_;
  auto mark = [this](long p, bool bind, long idx) {
    if (p < 0 || p >= static_cast<long>(records_.size())) return;
    TurnerSlotRecord &r = records_[p];
    if (bind) {
      r.bind = true;
      r.unbind = false;
      r.displaced = idx;
    } else {
      r.unbind = true;
      r.unbound = idx;
    }
  };
  auto shrink_end = [this] {
    end_ -= 1;
    SetLayersEnd(end_);
  };
  // The positions and the target one item back without moving the window.
  auto back_in_place = [this] {
    SetScrollPos(scroll_pos_ - 1);
    turner_->MoveAll(-1);
  };
  const bool inside = i >= f && i < e;
  // The centred item is the last one shown, so the item before it takes the centre. With items 2
  // to 4 of 5 shown and a removal of 4, its slot goes to the front for item 1 and the window
  // becomes 1 to 3.
  if (i == c && i == e - 1) {
    if (count == 1) {
      first_ = end_ = 0;
      for (TurnerAux *l : {reflection_, reflection_alpha_, main_})
        if (l) l->first_ = l->end_ = 0;
      SetScrollPos(0);
      turner_->target_ = 0;
      turner_->scroll_pos_ = 0;
      mark(0, false, i);
    } else if (f > 0) {
      MoveItem(static_cast<int>(i - f), 0);
      mark(0, true, i);
      MoveBack();
    } else {
      mark(i - f, false, i);
      shrink_end();
      back_in_place();
    }
  } else if ((i == c || i > c) && inside) {
    // The later slots close the gap and the freed one goes to the end. With items 2 to 6 of 10
    // shown and a removal of 4, it is bound to the old item 7, now 6; with no item beyond the
    // window, it is unbound and the window shrinks.
    MoveItem(static_cast<int>(i - f), static_cast<int>(e - 1 - f));
    if (e < count) {
      mark(e - 1 - f, true, i);
    } else {
      mark(e - 1 - f, false, i);
      shrink_end();
    }
  } else if (i < c) {
    if (i < f) {
      MoveBack();
    } else if (inside) {
      if (f > 0) {
        MoveItem(static_cast<int>(i - f), 0);
        mark(0, true, i);
        MoveBack();
      } else {
        // The window already starts at item 0 and has no earlier item to bring in, so it loses its
        // last place and the position alone steps back.
        MoveItem(static_cast<int>(i - f), static_cast<int>(e - 1 - f));
        mark(e - 1 - f, false, i);
        shrink_end();
        back_in_place();
      }
    }
  }
  SetDirtyMeasure();
}

}  // namespace PubQuindle
