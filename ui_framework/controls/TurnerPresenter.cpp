// The carousel's presenter: the tree of item elements and proxy layers, the sliding window of
// bound item elements, insertions and removals that keep the centred item, and the item
// geometry (offset and scale curves, perspective, reflections, fading, stacking).
#include <algorithm>
#include <cmath>

#include "quindle/ElementFactory.h"
#include "quindle/NameScope.h"
#include "quindle/QuiTransform.h"
#include "quindle/Turner.h"

namespace PubQuindle {

const TurnerCurvePoint OffsetCurve[17] = {
    {-7, -2.9}, {-6, -2.7}, {-5, -2.45}, {-4, -2.1}, {-3, -1.7}, {-2, -1.2}, {-1, -0.76}, {-0.5, -0.44}, {0, 0},
    {0.5, 0.44}, {1, 0.76},  {2, 1.2},    {3, 1.7},   {4, 2.1},   {5, 2.45}, {6, 2.7},    {7, 2.9}};
const TurnerCurvePoint ScaleCurve[13] = {{-6, 0.3}, {-5, 0.4}, {-4, 0.5}, {-3, 0.6}, {-2, 0.7}, {-1, 0.8}, {0, 0.9},
                                         {1, 0.8},  {2, 0.7},  {3, 0.6},  {4, 0.5},  {5, 0.4},  {6, 0.3}};

double GetCurve(const TurnerCurvePoint *curve, int count, double x) {
  if (!curve || count < 1) return 0;
  if (x < curve[0].x) return curve[0].y;
  if (x >= curve[count - 1].x) return curve[count - 1].y;
  const TurnerCurvePoint *hi =
      std::lower_bound(curve, curve + count, x, [](const TurnerCurvePoint &p, double v) { return p.x < v; });
  if (hi == curve || hi->x == x) return hi->y;
  const TurnerCurvePoint *lo = hi - 1;
  return lo->y + (x - lo->x) * (hi->y - lo->y) / (hi->x - lo->x);
}

double OffsetCurveInverse(double u) {
  constexpr int n = 17;
  if (u < OffsetCurve[0].y) return OffsetCurve[0].x;
  if (u >= OffsetCurve[n - 1].y) return OffsetCurve[n - 1].x;
  const TurnerCurvePoint *hi =
      std::lower_bound(OffsetCurve, OffsetCurve + n, u, [](const TurnerCurvePoint &p, double v) { return p.y < v; });
  if (hi == OffsetCurve || hi->y == u) return hi->x;
  const TurnerCurvePoint *lo = hi - 1;
  return lo->x + (u - lo->y) * (hi->x - lo->x) / (hi->y - lo->y);
}

namespace {

ITurnerDataItemUICustomize *RetainCustomize(Turner *turner) {
  IUnknown *d = turner ? turner->GetDataItemDelegate() : nullptr;
  if (!d) return nullptr;
  void *out = nullptr;
  if (d->QueryInterface(kIID_ITurnerDataItemUICustomize, &out) != 0 || !out) return nullptr;
  return static_cast<ITurnerDataItemUICustomize *>(out);
}

// The window of an arrange: first = N * -0.5 + position + 1 truncated, end = min(first + N,
// count), and the bound start min(end, max(first, 0)).
void WindowOf(uint32_t slots, double pos, int64_t count, int64_t &start, int64_t &end) {
  auto first = static_cast<int64_t>(std::trunc(slots * -0.5 + pos + 1.0));
  end = std::min<int64_t>(first + slots, count);
  start = std::min<int64_t>(end, std::max<int64_t>(first, 0));
  end = std::max(end, start);
}

// Turns the children of `panel` so the entry at `shift` (mod n) comes first.
void RotateChildren(Element *panel, int64_t shift) {
  auto n = static_cast<int64_t>(panel->GetChildCount());
  if (n < 2) return;
  shift = ((shift % n) + n) % n;
  for (int64_t i = 0; i < shift; ++i) panel->MoveChildEntry(0, n - 1);
}

// Reverses the children [from, to) of `panel`.
void ReverseChildren(Element *panel, size_t from, size_t to) {
  to = std::min(to, panel->GetChildCount());
  for (size_t k = from; k + 1 < to; ++k) panel->MoveChildEntry(to - 1, k);
}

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

TurnerPresenter::TurnerPresenter(Turner *turner) : turner_(turner) {}

TurnerPresenter::~TurnerPresenter() = default;

void TurnerPresenter::_Destroy() {
  records_.clear();
  bound_.clear();
  UnitTurnerPresent();
  turner_ = nullptr;
  OverlayPanel::_Destroy();
}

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

signed char TurnerPresenter::InitTurnerPresent() {
  TurnerEffectConfigArgs effects(turner_);
  if (turner_) turner_->RouteEvent(&effects);
  const bool full = GetQuality() == 1;

  auto add = [](Element *parent, Element *child) {
    parent->InsertChild(-1, child);
    return child;
  };
  root_ = add(this, new OverlayPanel());
  items_ = add(root_, new OverlayPanel());
  items_->SetHitTestVisibleForSub(1);
  // Item elements draw only through the proxies.
  items_->SetTenderVisible(0);
  reflection_ = new TurnerAux(this, true, false);
  reflection_->SetID("ShadowContainer");
  reflection_->SetHitTestVisibleForSub(0);
  add(root_, reflection_);
  if (full) {
    reflection_alpha_ = new TurnerAux(this, true, true);
    reflection_alpha_->SetID("ShadowAlpha");
    reflection_alpha_->SetHitTestVisibleForSub(0);
    add(root_, reflection_alpha_);
    reflection_composite_ = add(root_, new StandInElement("MultiplyAlpha", 0x02));
    reflection_composite_->SetID("MultiplyAlphaShadow");
  }
  main_ = new TurnerAux(this, false, false);
  add(root_, main_);
  // Only the main layer's proxies take hits.
  auto no_hits = [](Element *e) {
    e->SetHitTestVisible(0);
    e->SetHitTestVisibleForSub(0);
  };
  if (reflection_composite_) no_hits(reflection_composite_);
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
    result_ = add(this, new StandInElement("MultiplyAlpha", 0x02));
    result_->SetID("MultiplyAlphaResult");
    no_hits(result_);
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

void TurnerPresenter::ArrangeCore(const DRect &r) {
  if (!items_ || !turner_) {
    OverlayPanel::ArrangeCore(r);
    return;
  }
  AddRef();
  ITurnerDataItemUICustomize *c = RetainCustomize(turner_);
  OnUpdateMaxNumVisible();
  const int64_t count = turner_->GetItemSum();
  const size_t n = items_->GetChildCount();
  int64_t start = 0, end = 0;
  WindowOf(slots_, scroll_pos_, count, start, end);
  for (size_t p = 0; p < n && p < records_.size(); ++p) {
    const TurnerSlotRecord rec = records_[p];
    Element *e = items_->GetChild(p);
    if (rec.bind && !rec.unbind) Bind(c, e, first_ + static_cast<long>(p), rec.displaced);
    if (rec.unbind) Unbind(c, e, rec.unbound);
  }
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
  Element::ArrangeCore(r);
  for (size_t i = 0; i < GetChildCount(); ++i)
    if (Element *child = GetChild(i); child->IsVisible()) child->SetFinalRect(&centre_);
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
        MoveItem(static_cast<int>(i - f), static_cast<int>(e - 1 - f));
        mark(e - 1 - f, false, i);
        shrink_end();
        back_in_place();
      }
    }
  }
  SetDirtyMeasure();
}

// Proxy layers.

namespace {

// The members of a proxy's transform group, in order: the reflection's lift, the turn, the scale
// and the shift (the first two only when used).
struct ProxyTransforms {
  QuiTranslateTransform *up = nullptr;
  QuiPerspectiveTransform *turn = nullptr;
  QuiScaleTransform *scale = nullptr;
  QuiTranslateTransform *shift = nullptr;
};

ProxyTransforms ReuseTransforms(Element *proxy, bool lift, bool turn) {
  ProxyTransforms t;
  if (auto *g = dynamic_cast<QuiTransformGroup *>(proxy->GetRenderTransform());
      g && g->GetCount() == static_cast<size_t>(2 + lift + turn)) {
    size_t i = 0;
    t.up = lift ? dynamic_cast<QuiTranslateTransform *>(g->GetAt(i++)) : nullptr;
    t.turn = turn ? dynamic_cast<QuiPerspectiveTransform *>(g->GetAt(i++)) : nullptr;
    t.scale = dynamic_cast<QuiScaleTransform *>(g->GetAt(i++));
    t.shift = dynamic_cast<QuiTranslateTransform *>(g->GetAt(i++));
    if ((t.up || !lift) && (t.turn || !turn) && t.scale && t.shift) return t;
  }
  auto *group = new QuiTransformGroup();
  auto add = [group](auto *member) {
    group->RetainAddTransform(member);
    member->Release();
    return member;
  };
  t.up = lift ? add(new QuiTranslateTransform()) : nullptr;
  t.turn = turn ? add(new QuiPerspectiveTransform()) : nullptr;
  t.scale = add(new QuiScaleTransform());
  t.shift = add(new QuiTranslateTransform());
  proxy->RetainSetRenderTransform(group);
  group->Release();
  return t;
}

}  // namespace

TurnerAux::TurnerAux(TurnerPresenter *presenter, bool reflection, bool alpha)
    : reflection_(reflection), alpha_(alpha), presenter_(presenter) {
  SetHitTestVisibleForSub(1);
}

TurnerAux::~TurnerAux() = default;

Element *TurnerAux::CreateItem(Element *item) {
  if (!item) return nullptr;
  auto *scope = new NameScope();
  scope->RegisterName("First", item);
  TurnerPreElement *proxy = nullptr;
  if (alpha_) proxy = new TurnerAlphaLiner();
  else if (!reflection_ || (presenter_ && presenter_->GetQuality() != 0)) proxy = new TurnerGrayLiner(reflection_);
  else proxy = new TurnerGrayLinerDir();
  proxy->RetainSetNameScope(scope);
  scope->Release();
  proxy->SetFirstEle("First");
  proxy->SetVisible(1);
  return proxy;
}

void TurnerAux::OnUpdateMaxNumVisible() {
  Element *items = presenter_ ? presenter_->GetItemsPanel() : nullptr;
  const size_t n = presenter_ ? presenter_->GetSlotCount() : 0;
  while (GetChildCount() > n) {
    Element *e = RemoveChildAtRetain(static_cast<int>(GetChildCount()) - 1);
    if (!e) break;
    e->Destroy();
  }
  while (GetChildCount() < n) {
    size_t p = GetChildCount();
    Element *proxy = CreateItem(items ? items->GetChild(p) : nullptr);
    if (!proxy) break;
    InsertChild(static_cast<int>(p), proxy);
    proxy->Release();
  }
}

void TurnerAux::InitData() {
  CalcZOrder(0xFFFFFFFFu);
  first_ = end_ = 0;
  scroll_pos_ = 0;
  z_split_ = 0xFFFFFFFFu;
  for (size_t i = 0; i < GetChildCount(); ++i) GetChild(i)->SetVisible(0);
}

void TurnerAux::CalcZOrder(uint32_t split) {
  if (split == z_split_) return;
  const size_t n = end_ > first_ ? end_ - first_ : 0;
  if (n < 2) {
    z_split_ = split;
    return;
  }
  if (z_split_ != 0xFFFFFFFFu) ReverseChildren(this, z_split_, n);
  if (split != 0xFFFFFFFFu) ReverseChildren(this, split, n);
  z_split_ = split;
}

void TurnerAux::CalcTransform(const DRect *r) {
  if (!r || !presenter_) return;
  CalcZOrder(0xFFFFFFFFu);
  int64_t start = 0, end = 0;
  WindowOf(slots_, scroll_pos_, item_count_, start, end);
  if (start != first_ || end != end_) RotateChildren(this, start - static_cast<int64_t>(first_));
  first_ = static_cast<uint32_t>(start);
  end_ = static_cast<uint32_t>(end);
  // A proxy shows while its item element shows.
  Element *items = presenter_->GetItemsPanel();
  for (size_t p = 0; p < GetChildCount(); ++p) {
    Element *item = items ? items->GetChild(p) : nullptr;
    GetChild(p)->SetVisible(item && item->GetVisible() && static_cast<int64_t>(p) < end - start);
  }
  const double item_width = r->right - r->left, item_height = r->bottom - r->top;
  const uint32_t quality = presenter_->GetQuality();
  for (int64_t k = start; k < end; ++k) {
    auto *proxy = dynamic_cast<TurnerPreElement *>(GetChild(static_cast<size_t>(k - start)));
    if (!proxy) continue;
    const double d = static_cast<double>(k) - scroll_pos_;
    if (!proxy->PropertyHasValue(kPropRenderTransformOrigin)) {
      DPOINT origin{0.5, 0.5};
      proxy->SetValue(kPropRenderTransformOrigin, VT_DPoint, &origin);
    }
    // The proxy's group of the same shape is kept and its members set again, so a glide's ticks
    // make no transforms; another shape gets a new group.
    ProxyTransforms m = ReuseTransforms(proxy, reflection_, perspective_);
    if (m.up) m.up->SetOffsetY(-LToRSize(DSize{0, item_height}).height);
    double middle = middle_scale_, offset = offset_scale_;
    if (m.turn) {
      m.turn->SetEyeDist(eye_distance_);
      m.turn->SetAngleAxes(angle_axes_);
      m.turn->SetAngle(std::clamp(GetCurve(OffsetCurve, 17, d) * angle_limit_, -angle_limit_, angle_limit_));
      presenter_->PerspectiveCustom(m.turn, d, middle, offset);
    }
    double s = GetCurve(ScaleCurve, 13, d);
    if (perspective_ && d < 1.0) s = (middle - 1.0) * (s - 0.8) * 10.0 + s;
    m.scale->SetScaleX(s);
    m.scale->SetScaleY(reflection_ ? -s : s);
    double dx = GetCurve(OffsetCurve, 17, d) * item_width;
    m.shift->SetOffsetX(perspective_ ? dx * offset : dx);
    const double a = std::fabs(d);
    double t = 0;
    if (!reflection_) t = a < 1 ? a * 0.5 : (a - 1) * 0.1 + 0.5;
    else if (quality == 1) t = a < 1 ? a * 0.4 + 0.2 : (a - 1) * 0.1 + 0.6;
    else t = a < 1 ? a * 0.2 + 0.6 : (a - 1) * 0.1 + 0.8;
    proxy->SetTranspance(t);
  }
  const int64_t centre = std::max<int64_t>(0, static_cast<int64_t>(std::trunc(scroll_pos_ + 0.5)));
  const int64_t split = centre - start;
  CalcZOrder(split >= 0 ? static_cast<uint32_t>(split) : 0u);
}

}  // namespace PubQuindle
