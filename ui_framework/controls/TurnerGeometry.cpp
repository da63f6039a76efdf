// The carousel's item geometry: the offset and scale curves, and the proxy layers that place
// every shown item along them (shift, scale, perspective turn, reflection, fading, stacking).
#include <algorithm>
#include <cmath>

#include "quindle/NameScope.h"
#include "quindle/QuiTransform.h"
#include "quindle/Turner.h"
#include "TurnerSupport.h"

namespace PubQuindle {

// Maps the signed distance from the centre, in items, to a sideways offset in item widths. The y
// values must keep rising strictly, because OffsetCurveInverse searches and divides by them. The
// length 17 is repeated at the callers and in the inverse, so change them together.
const TurnerCurvePoint OffsetCurve[17] = {
    {-7, -2.9}, {-6, -2.7}, {-5, -2.45}, {-4, -2.1}, {-3, -1.7}, {-2, -1.2}, {-1, -0.76}, {-0.5, -0.44}, {0, 0},
    {0.5, 0.44}, {1, 0.76},  {2, 1.2},    {3, 1.7},   {4, 2.1},   {5, 2.45}, {6, 2.7},    {7, 2.9}};
// Size falls evenly by 0.1 per item from 0.9 at the centre to 0.3 at six items away, and stays
// there beyond.
const TurnerCurvePoint ScaleCurve[13] = {{-6, 0.3}, {-5, 0.4}, {-4, 0.5}, {-3, 0.6}, {-2, 0.7}, {-1, 0.8}, {0, 0.9},
                                         {1, 0.8},  {2, 0.7},  {3, 0.6},  {4, 0.5},  {5, 0.4},  {6, 0.3}};

// Linear interpolation between neighbouring points, held at the end values outside the table. For
// OffsetCurve at 1.5 the neighbours are (1, 0.76) and (2, 1.2), giving 0.76 + 0.5 * 0.44 = 0.98.
// The points must be sorted by x.
double GetCurve(const TurnerCurvePoint *curve, int count, double x) {
  if (!curve || count < 1) return 0;
  if (x < curve[0].x) return curve[0].y;
  if (x >= curve[count - 1].x) return curve[count - 1].y;
  // The range checks above guarantee a point at or beyond x, so the search cannot return the end
  // of the table.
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

namespace turner_detail {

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
  // The double modulo makes negative shifts positive: -1 with 5 children becomes 4, which brings
  // the last child to the front.
  shift = ((shift % n) + n) % n;
  for (int64_t i = 0; i < shift; ++i) panel->MoveChildEntry(0, n - 1);
}

// Reverses the children [from, to) of `panel`.
void ReverseChildren(Element *panel, size_t from, size_t to) {
  to = std::min(to, panel->GetChildCount());
  for (size_t k = from; k + 1 < to; ++k) panel->MoveChildEntry(to - 1, k);
}

}  // namespace turner_detail

using turner_detail::ReverseChildren;
using turner_detail::RotateChildren;
using turner_detail::WindowOf;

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

// An existing group is reused only if its length and each member's type match the requested shape.
// The returned pointers are borrowed: they live as long as the proxy keeps this group, so do not
// hold them beyond the current pass.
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
    // The group has taken its own reference, so the creation reference is dropped here.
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

// Each proxy gets a name scope of its own, so the same name "First" resolves to a different item
// in each. The creation reference passes to the caller. A null item gives null, which ends the
// filling loop in OnUpdateMaxNumVisible.
Element *TurnerAux::CreateItem(Element *item) {
  if (!item) return nullptr;
  auto *scope = new NameScope();
  scope->RegisterName("First", item);
  TurnerPreElement *proxy = nullptr;
  // The alpha flag wins over reflection. Only a reflection at quality 0, or one without a
  // presenter, gets the TurnerGrayLinerDir proxy.
  if (alpha_) proxy = new TurnerAlphaLiner();
  else if (!reflection_ || (presenter_ && presenter_->GetQuality() != 0)) proxy = new TurnerGrayLiner(reflection_);
  else proxy = new TurnerGrayLinerDir();
  // The scope must be in place before the name is set, since setting FirstEle makes the proxy look
  // up its source at once.
  proxy->RetainSetNameScope(scope);
  scope->Release();
  proxy->SetFirstEle("First");
  proxy->SetVisible(1);
  return proxy;
}

// Surplus proxies are dropped from the end and missing ones are added there, each bound to the
// items panel's child at the same index. CalcTransform counts on this pairing. Filling stops at
// the first index that has no item element.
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
  // The reversal must be undone before first_ and end_ are cleared, because CalcZOrder takes the
  // length of the reversed range from them.
  CalcZOrder(0xFFFFFFFFu);
  first_ = end_ = 0;
  scroll_pos_ = 0;
  z_split_ = 0xFFFFFFFFu;
  for (size_t i = 0; i < GetChildCount(); ++i) GetChild(i)->SetVisible(0);
}

// Reverses the tail from split so that the centre entry comes last and its neighbours rise towards
// it from both sides. With five entries and split 2 the order is 0 1 4 3 2. The value 0xFFFFFFFF
// means natural order.
void TurnerAux::CalcZOrder(uint32_t split) {
  if (split == z_split_) return;
  const size_t n = end_ > first_ ? end_ - first_ : 0;
  if (n < 2) {
    z_split_ = split;
    return;
  }
  // The previous reversal is taken back first; reversing a second range on top of it would
  // scramble the row.
  if (z_split_ != 0xFFFFFFFFu) ReverseChildren(this, z_split_, n);
  if (split != 0xFFFFFFFFu) ReverseChildren(this, split, n);
  z_split_ = split;
}

// Lays out the proxies for the current position: restore natural order, move the window, match
// visibility, set each proxy's transforms and fade, then stack again. The pairing by index holds
// only in natural order, so stacking has to be undone first and redone last.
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
    // Signed distance from the centre in items: negative to the left, and fractional while the
    // carousel moves.
    const double d = static_cast<double>(k) - scroll_pos_;
    // The centre origin is written only where no origin is set, so one supplied elsewhere
    // survives.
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
      // The curve passes 1 at about 1.55 items, so from there outwards the clamp holds the turn at
      // the full limit. Half an item from the centre gives 0.44 of it.
      m.turn->SetAngle(std::clamp(GetCurve(OffsetCurve, 17, d) * angle_limit_, -angle_limit_, angle_limit_));
      presenter_->PerspectiveCustom(m.turn, d, middle, offset);
    }
    double s = GetCurve(ScaleCurve, 13, d);
    if (perspective_ && d < 1.0) s = (middle - 1.0) * (s - 0.8) * 10.0 + s;
    m.scale->SetScaleX(s);
    // The negative vertical scale flips the item upside down for its reflection.
    m.scale->SetScaleY(reflection_ ? -s : s);
    // An item 200 units wide at distance 1 is shifted by 0.76 * 200 = 152.
    double dx = GetCurve(OffsetCurve, 17, d) * item_width;
    m.shift->SetOffsetX(perspective_ ? dx * offset : dx);
    const double a = std::fabs(d);
    double t = 0;
    // The two pieces meet at 0.5 where a is 1, so the fade has no jump. At a = 3 the value is 0.7,
    // which TurnerGrayLiner draws at strength 0.3. The reflection pieces below join up in the same
    // way.
    if (!reflection_) t = a < 1 ? a * 0.5 : (a - 1) * 0.1 + 0.5;
    else if (quality == 1) t = a < 1 ? a * 0.4 + 0.2 : (a - 1) * 0.1 + 0.6;
    else t = a < 1 ? a * 0.2 + 0.6 : (a - 1) * 0.1 + 0.8;
    proxy->SetTranspance(t);
  }
  // Adding 0.5 before the cut rounds to the nearest item: position 4.6 makes item 5 the centre, so
  // the stacking changes over halfway between two items.
  const int64_t centre = std::max<int64_t>(0, static_cast<int64_t>(std::trunc(scroll_pos_ + 0.5)));
  const int64_t split = centre - start;
  CalcZOrder(split >= 0 ? static_cast<uint32_t>(split) : 0u);
}

}  // namespace PubQuindle
