// Cache elements: the base that ignores layout and is hit through what it shows, the cross-fade
// of two named elements, and the layer multiplied by a mask's alpha, all drawn from the shown
// elements' render caches.
#define GL_GLEXT_PROTOTYPES 1
#include "quindle/PreMergeElement.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "PanelSupport.h"
#include "quindle/Convert.h"
#include "quindle/QuiPreMerge.h"
#include "quindle/QuiValue.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {

// Draws the render caches of other elements, found by name, in place of content of its own. An
// association holds a reference to the element and registers this one as an owner of its cache,
// and both are given up together. When a cache changes, the frame is moved to follow the cache's
// target rectangle. MakeWorldMatrix remembers the window's render rectangle, and matrices, bounds
// and later frame updates are worked out against that remembered value.
const signed char kAvailableDefault = 1, kNotReversed = 0;
const char *const kNoName = "";
const double kOne = 1.0;

const PropTableRow s_DDPMPI_PreMergeElement[] = {
    {"Available", kPropPreMergeAvailable, VT_Bool, &kAvailableDefault, 0},
};
// Available has to stay last: FadeInOut::Parse reads just the first three rows, because the base
// class has already read that one.
const PropTableRow s_DDPMPI_FadeInOut[] = {
    {"FirstEle", kPropFadeFirstEle, VT_Str, &kNoName, 0},
    {"SecondEle", kPropFadeSecondEle, VT_Str, &kNoName, 0},
    {"Transparence", kPropFadeTransparence, VT_Double, &kOne, 0},
    {"Available", kPropPreMergeAvailable, VT_Bool, &kAvailableDefault, 0},
};
const PropTableRow s_DDPMPI_MultiplyAlpha[] = {
    {"LayerEle", kPropMultiplyLayerEle, VT_Str, &kNoName, 0},
    {"AlphaEle", kPropMultiplyAlphaEle, VT_Str, &kNoName, 0},
    {"Opacity", kPropMultiplyOpacity, VT_Double, &kOne, 0},
    {"ReverseAlpha", kPropMultiplyReverseAlpha, VT_Bool, &kNotReversed, 0},
};
template <size_t N>
constexpr int Rows(const PropTableRow (&)[N]) {
  return static_cast<int>(N);
}

// The text value of `id`, or empty.
std::string TextOf(DependencyObject *o, uint32_t id) {
  std::string out;
  if (QuiValue *v = o->GetValue(id)) {
    const char *t = nullptr;
    // The text is copied before the value is released, since t may point into it.
    if (v->GetValue(VT_Str, &t) && t) out = t;
    v->Release();
  }
  return out;
}

double DoubleOr(DependencyObject *o, uint32_t id, double fallback) {
  double v = fallback;
  return o->GetValue(id, VT_Double, &v) ? v : fallback;
}

// The right and bottom edges are outside, so a point on the border between two adjoining
// rectangles belongs to just one of them.
bool Inside(const DRect &r, DPOINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Empty inputs get no special treatment and would stretch the result towards their position, which
// is why CalcArrangeSelf leaves out empty targets first.
DRect Union(const DRect &a, const DRect &b) {
  return DRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
               std::max(a.bottom, b.bottom)};
}

// Reads each row's attribute (a markup extension first), converted by the row's type.
void ParseRows(DependencyObject *o, QuiParser *parser, const PropTableRow *rows, int count) {
  for (int i = 0; i < count; ++i) {
    const PropTableRow &r = rows[i];
    const char *text = panels::Attribute(parser, r.name);
    if (!text || panels::ApplyExtension(o, parser, r.id, text)) continue;
    // Only these three value types are converted; a row of another type would be skipped without a
    // sign.
    if (r.type == VT_Str) {
      o->SetValue(r.id, VT_Str, &text);
    } else if (r.type == VT_Bool) {
      signed char on = Convert::ToBoolean(text);
      o->SetValue(r.id, VT_Bool, &on);
    } else if (r.type == VT_Double) {
      double v = Convert::ToDouble(text);
      o->SetValue(r.id, VT_Double, &v);
    }
  }
}

}  // namespace

// ---- PreMergeElement ----

PreMergeElement::PreMergeElement() { SetPosInteger(0); }

uint32_t PreMergeElement::Property2Index(const char *name) {
  return panels::TableId(s_DDPMPI_PreMergeElement, Rows(s_DDPMPI_PreMergeElement), name);
}

signed char PreMergeElement::ParseValue(const char *name, const char *text, QuiValue **out) {
  if (panels::TableId(s_DDPMPI_PreMergeElement, Rows(s_DDPMPI_PreMergeElement), name))
    return panels::ParseTableValue(s_DDPMPI_PreMergeElement, Rows(s_DDPMPI_PreMergeElement), name, text, out);
  return Element::ParseValue(name, text, out);
}

signed char PreMergeElement::Parse(QuiParser *parser) {
  signed char ok = Element::Parse(parser);
  if (const char *t = panels::Attribute(parser, "RootRenderTransformElement")) SetRootRenderTransformElementName(t);
  if (parser) ParseRows(this, parser, s_DDPMPI_PreMergeElement, Rows(s_DDPMPI_PreMergeElement));
  return ok;
}

void PreMergeElement::SetRootRenderTransformElementName(const char *name) {
  std::string n = name ? name : "";
  if (n != root_name_) root_name_ = n;
}

signed char PreMergeElement::IsRootElementForRenderTransform(Element *element) {
  if (!element) return 0;
  // Without a configured name the element is its own root. With one, the IDs must match, and an
  // element without an ID does not.
  if (root_name_.empty()) return element == this;
  const char *id = element->GetID();
  return id && root_name_ == id;
}

signed char PreMergeElement::GetAvailable() { return GetBoolProp(kPropPreMergeAvailable, 1); }

signed char PreMergeElement::SameActualFrame(const DRect &f) {
  // Compares exactly, so the smallest difference counts as a new frame.
  return GetActualX() == f.left && GetActualY() == f.top && GetActualHeight() == f.bottom - f.top &&
         GetActualWidth() == f.right - f.left;
}

signed char PreMergeElement::_HitTestForSelf(DPOINT layout_point, Element **out) {
  return _HitTestForSourceElement(layout_point, out);
}

// By itself the base class is not hit; the derived elements override this to pass the test on to
// what they show.
signed char PreMergeElement::_HitTestForSourceElement(DPOINT, Element **) { return 0; }

// Undoes AssociateByName. The members are cleared before any call goes out, so a call that comes
// back into this element finds nothing to release a second time.
void PreMergeElement::ReleaseElePreMerge(Element *&element, QuiPreMerge *&cache) {
  Element *e = element;
  QuiPreMerge *c = cache;
  element = nullptr;
  cache = nullptr;
  if (c) c->RemoveOwner(this);
  if (e) {
    e->ReleasePreMergeQuoted(this);
    e->Release();
  }
}

void PreMergeElement::AssociateByName(uint32_t name_id, Element *&element, QuiPreMerge *&cache) {
  // An existing association is kept, so a changed name takes effect only if the caller has
  // released the old element first.
  if (element || !GetWindow()) return;
  std::string name = TextOf(this, name_id);
  if (name.empty()) return;
  auto *found = dynamic_cast<Element *>(RetainFindName(name.c_str()));
  if (!found) return;
  if (found == this) {  // drawing itself through itself would never end
    found->Release();
    return;
  }
  // Paired with ReleasePreMergeQuoted in ReleaseElePreMerge. Without a cache neither output is
  // set, so element and cache are either both null or both valid.
  QuiPreMerge *c = found->BeginPreMergeQuoted();
  if (!c) {
    found->Release();
    return;
  }
  c->AddOwner(this);
  // The reference from RetainFindName now belongs to element, and ReleaseElePreMerge gives it
  // back.
  element = found;
  cache = c;
}

void PreMergeElement::LoadModelView(const QuiMatrix &m) {
  // Widens the 3x3 matrix to 4x4 with z left alone. The translation in m31 and m32 lands in
  // entries 12 and 13, where OpenGL expects it, so no transposing is needed.
  const GLdouble mv[16] = {m.m11, m.m12, 0, m.m13, m.m21, m.m22, 0, m.m23, 0, 0, 1, 0, m.m31, m.m32, 0, m.m33};
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(mv);
}

DRect PreMergeElement::QuadBounds(const QuiMatrix &m, const DRect &rr) {
  DPOINT pts[4] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  DRect out{0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    DPOINT p = pts[i];
    m.TransformPoint(p);
    // Turns clip coordinates into window coordinates; rr.right and rr.bottom are used as width and
    // height, and y is flipped. With rr {0, 0, 200, 100}, (-1, 1) becomes (0, 0) and (0, 0)
    // becomes (100, 50).
    DPOINT w{(p.x + 1) / 2 * rr.right + rr.left, (1 - p.y) / 2 * rr.bottom + rr.top};
    if (i == 0) out = DRect{w.x, w.y, w.x, w.y};
    out.left = std::min(out.left, w.x), out.top = std::min(out.top, w.y);
    out.right = std::max(out.right, w.x), out.bottom = std::max(out.bottom, w.y);
  }
  return out;
}

// A null result means there is nothing to draw, and the drawing and bounds code skips it.
std::unique_ptr<QuiMatrix> PreMergeElement::MakeCacheMatrix(QuiPreMerge *cache) {
  const DRect &rr = remembered_render_;
  if (!cache || !cache->HasTexture() || rr.right == 0 || rr.bottom == 0 || cache->IsCacheRectEmpty()) return nullptr;
  const DRect &c = cache->GetCacheRect();
  const double w = c.right - c.left, h = c.bottom - c.top;
  auto m = std::make_unique<QuiMatrix>(matIdentity);
  // The quad runs from -1 to 1, so the ratio of the sizes is its scale: a cache 100 wide in a
  // render area 400 wide gives 0.25.
  m->m11 = w / rr.right;
  m->m22 = h / rr.bottom;
  QuiMatrix final_matrix;
  bool has_final = GetFinalRenderMatrix(final_matrix);
  MergeRTAndToIntPos(*m, has_final ? &final_matrix : nullptr, DPOINT{c.left, c.top}, DSize{w, h},
                     DSize{rr.right, rr.bottom}, DPOINT{rr.left, rr.top}, GetBoolProp(kPropPosInteger, 0) != 0);
  return m;
}

void PreMergeElement::FollowFrame(const DRect &f) {
  Window *window = GetWindow();
  if (!window) return;
  InvalidateRender(0);
  DRect remembered = window->GetRenderRect();
  // The window's render rectangle is exchanged for the remembered one, so that the transform is
  // worked out against the rectangle used for drawing. It is put back at the end, so no return may
  // be added in between.
  if (remembered_render_.right > 0 && remembered_render_.bottom > 0) window->SetRenderRect(remembered_render_);
  // Must be asked before SetActualRect, after which the frame would match f anyway.
  signed char same = SameActualFrame(f);
  SetActualRect(f.left, f.top, f.right - f.left, f.bottom - f.top);
  if (!same) UpdateRenderTransform();
  MovePass(1);
  window->SetRenderRect(remembered);
}

// ---- FadeInOut ----

FadeInOut::FadeInOut() = default;
FadeInOut::~FadeInOut() = default;

Object *FadeInOut::Copy() {
  auto *copy = new FadeInOut();
  copy->_Copy(this);
  return copy;
}

void FadeInOut::_Destroy() {
  // The associations go before the base class is torn down, because giving them up passes this
  // element to the caches and to the shown elements.
  ReleaseAll();
  first_matrix_.reset();
  second_matrix_.reset();
  PreMergeElement::_Destroy();
}

uint32_t FadeInOut::Property2Index(const char *name) {
  uint32_t id = panels::TableId(s_DDPMPI_FadeInOut, Rows(s_DDPMPI_FadeInOut), name);
  return id ? id : PreMergeElement::Property2Index(name);
}

signed char FadeInOut::Parse(QuiParser *parser) {
  signed char ok = PreMergeElement::Parse(parser);
  if (parser) ParseRows(this, parser, s_DDPMPI_FadeInOut, 3);
  return ok;
}

signed char FadeInOut::ParseValue(const char *name, const char *text, QuiValue **out) {
  if (panels::TableId(s_DDPMPI_FadeInOut, Rows(s_DDPMPI_FadeInOut), name))
    return panels::ParseTableValue(s_DDPMPI_FadeInOut, Rows(s_DDPMPI_FadeInOut), name, text, out);
  return PreMergeElement::ParseValue(name, text, out);
}

void FadeInOut::SetTranspance(double v) {
  // Values set from markup do not come through here, so FirstOpacity and SecondOpacity clamp once
  // more.
  v = std::clamp(v, 0.0, 1.0);
  UpdateValue(kPropFadeTransparence, VT_Double, &v);
}

double FadeInOut::GetTranspance() { return DoubleOr(this, kPropFadeTransparence, 1.0); }

// At 1 only the first element shows, at 0 only the second. For 0.25 the two opacities are 63 and
// 191, both truncated.
uint8_t FadeInOut::FirstOpacity(double t) { return static_cast<uint8_t>(std::trunc(255 * std::clamp(t, 0.0, 1.0))); }
uint8_t FadeInOut::SecondOpacity(double t) {
  return static_cast<uint8_t>(std::trunc(255 * (1 - std::clamp(t, 0.0, 1.0))));
}

void FadeInOut::ReleaseAll() {
  ReleaseElePreMerge(first_, first_cache_);
  ReleaseElePreMerge(second_, second_cache_);
}

void FadeInOut::UpdateParams() {
  if (!GetAvailable()) {
    ReleaseAll();
  } else {
    AssociateByName(kPropFadeFirstEle, first_, first_cache_);
    AssociateByName(kPropFadeSecondEle, second_, second_cache_);
  }
  // Lets the position and size updates caused by CalcArrangeSelf through to the base class in
  // OnPropertyUpdated.
  arrange_pending_ = 1;
  CalcArrangeSelf();
  InvalidateRender(1);
}

void FadeInOut::OnPropertyUpdated(uint32_t id) {
  switch (id) {
    case kPropActualX:
    case kPropActualY:
    case kPropActualWidth:
    case kPropActualHeight:
      // Frame changes that come from PreMergeContentsChanged are stopped here, since it clears the
      // flag and updates the transform itself.
      if (arrange_pending_) Element::OnPropertyUpdated(id);
      return;
    case kPropFadeFirstEle:
      // The old element has to go first, because AssociateByName does nothing while one is set.
      ReleaseElePreMerge(first_, first_cache_);
      UpdateParams();
      break;
    case kPropFadeSecondEle:
      ReleaseElePreMerge(second_, second_cache_);
      UpdateParams();
      break;
    case kPropPreMergeAvailable:
      UpdateParams();
      break;
    case kPropFadeTransparence:
      // The fade value changes neither the frame nor the associations, so a redraw is enough.
      InvalidateRender(1);
      break;
    default:
      break;
  }
  Element::OnPropertyUpdated(id);
}

void FadeInOut::OnNameScopeChanged() {
  Element::OnNameScopeChanged();
  // The same names may stand for other elements in the new scope, so both are looked up afresh.
  ReleaseAll();
  UpdateParams();
}

void FadeInOut::OnWindowChanged() {
  Element::OnWindowChanged();
  // Associations need a window: AssociateByName makes none without one, and leaving the window
  // drops those that exist.
  if (!GetWindow()) ReleaseAll();
  else UpdateParams();
}

// The frame is the union of the target rectangles that are not empty, or all zeros if there are
// none: {0, 0, 50, 50} and {40, 10, 90, 60} give {0, 0, 90, 60}. Returns whether the frame was
// already the same, tested before it is set.
signed char FadeInOut::CalcArrangeSelf() {
  auto target = [](QuiPreMerge *c, DRect &r) {
    if (!c || QuiPreMerge::IsEmpty(c->GetTargetRect())) return false;
    r = c->GetTargetRect();
    return true;
  };
  DRect a{}, b{}, f{0, 0, 0, 0};
  bool has_a = target(first_cache_, a), has_b = target(second_cache_, b);
  if (has_a && has_b) f = Union(a, b);
  else if (has_a) f = a;
  else if (has_b) f = b;
  signed char same = SameActualFrame(f);
  SetActualRect(f.left, f.top, f.right - f.left, f.bottom - f.top);
  return same;
}

void FadeInOut::PreMergeContentsChanged(QuiPreMerge *) {
  Window *window = GetWindow();
  if (!window) return;
  InvalidateRender(0);
  DRect remembered = window->GetRenderRect();
  // As in FollowFrame, the remembered render rectangle stands in while the transform is updated
  // and is replaced at the end.
  if (remembered_render_.right > 0 && remembered_render_.bottom > 0) window->SetRenderRect(remembered_render_);
  arrange_pending_ = 0;
  if (!CalcArrangeSelf()) UpdateRenderTransform();
  MovePass(1);
  window->SetRenderRect(remembered);
}

void FadeInOut::PreMergeReportDepend() {
  PreMergeSort *sort = GetWindow() ? GetWindow()->GetPreMergeSort() : nullptr;
  if (!sort) return;
  // This element draws from the caches of both, so both are reported to the window's sort.
  if (first_) sort->DependOn(first_);
  if (second_) sort->DependOn(second_);
}

// The world matrix argument is left untouched, because each cache gets a matrix of its own. The
// render rectangle has to be stored first, since MakeCacheMatrix reads it.
int FadeInOut::MakeWorldMatrix(QuiMatrix &) {
  if (Window *window = GetWindow()) remembered_render_ = window->GetRenderRect();
  first_matrix_ = MakeCacheMatrix(first_cache_);
  second_matrix_ = MakeCacheMatrix(second_cache_);
  return 0;
}

void FadeInOut::PrepareAndRenderSelf(Object *) {
  const double t = GetTranspance();
  auto draw = [this](const QuiMatrix *m, uint8_t opacity) {
    if (!m || opacity == 0) return;
    // Tells RenderSelf which of the two caches to bind; it is set back to null after each draw.
    drawing_ = m;
    LoadModelView(*m);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    const float o = opacity / 255.0f;
    // The same factor goes into all four channels, as premultiplied texture colours need. An
    // opacity of 63 gives about 0.247.
    glColor4f(o, o, o, o);
    glEnable(GL_TEXTURE_2D);
    RenderSelf();
    glBindTexture(GL_TEXTURE_2D, 0);
    drawing_ = nullptr;
  };
  draw(first_matrix_.get(), FirstOpacity(t));
  draw(second_matrix_.get(), SecondOpacity(t));
}

void FadeInOut::RenderSelf() {
  // The cache is found by comparing matrix pointers. A null drawing_ would match an absent first
  // matrix, so the next test checks drawing_ too.
  QuiPreMerge *cache = drawing_ == first_matrix_.get() ? first_cache_ : drawing_ == second_matrix_.get() ? second_cache_
                                                                                                       : nullptr;
  if (!drawing_ || !cache || !cache->HasTexture()) return;
  glBindTexture(GL_TEXTURE_2D, cache->GetTextureName());
  QuiPreMerge::DrawFlippedQuad();
}

// Relies on the matrices from the last MakeWorldMatrix; a cache without one adds nothing to the
// bounds.
DRect FadeInOut::CalcVtxWndBounds() const {
  const DRect &rr = remembered_render_;
  if (first_matrix_ && second_matrix_) return Union(QuadBounds(*first_matrix_, rr), QuadBounds(*second_matrix_, rr));
  if (first_matrix_) return QuadBounds(*first_matrix_, rr);
  if (second_matrix_) return QuadBounds(*second_matrix_, rr);
  return DRect{0, 0, 0, 0};
}

signed char FadeInOut::_HitTestForSourceElement(DPOINT p, Element **out) {
  bool second = second_ && second_cache_ && Inside(second_cache_->GetTargetRect(), p);
  bool first = first_ && first_cache_ && Inside(first_cache_->GetTargetRect(), p);
  Element *test = nullptr;
  if (first && second) {
    double t = GetTranspance();
    // Where both elements cover the point, one is hit only when the fade is complete; in the
    // middle of a fade neither is. Where just one covers it, that one is tested whatever the fade
    // value.
    test = t == 1.0 ? first_ : t == 0.0 ? second_ : nullptr;
  } else {
    test = first ? first_ : second ? second_ : nullptr;
  }
  // p is in layout coordinates, while the shown element's own test takes render coordinates.
  return test ? test->_HitTest(test->LayoutToRender(p), out, false) : 0;
}

// ---- MultiplyAlpha ----

MultiplyAlpha::MultiplyAlpha() = default;
MultiplyAlpha::~MultiplyAlpha() = default;

Object *MultiplyAlpha::Copy() {
  auto *copy = new MultiplyAlpha();
  copy->_Copy(this);
  return copy;
}

void MultiplyAlpha::_Destroy() {
  ReleaseAll();
  matrix_.reset();
  PreMergeElement::_Destroy();
}

uint32_t MultiplyAlpha::Property2Index(const char *name) {
  uint32_t id = panels::TableId(s_DDPMPI_MultiplyAlpha, Rows(s_DDPMPI_MultiplyAlpha), name);
  return id ? id : PreMergeElement::Property2Index(name);
}

signed char MultiplyAlpha::Parse(QuiParser *parser) {
  signed char ok = PreMergeElement::Parse(parser);
  if (parser) ParseRows(this, parser, s_DDPMPI_MultiplyAlpha, Rows(s_DDPMPI_MultiplyAlpha));
  return ok;
}

signed char MultiplyAlpha::ParseValue(const char *name, const char *text, QuiValue **out) {
  if (panels::TableId(s_DDPMPI_MultiplyAlpha, Rows(s_DDPMPI_MultiplyAlpha), name))
    return panels::ParseTableValue(s_DDPMPI_MultiplyAlpha, Rows(s_DDPMPI_MultiplyAlpha), name, text, out);
  return PreMergeElement::ParseValue(name, text, out);
}

signed char MultiplyAlpha::IsReverseAlpha() { return GetBoolProp(kPropMultiplyReverseAlpha, 1); }

void MultiplyAlpha::ReleaseAll() {
  ReleaseElePreMerge(layer_, layer_cache_);
  ReleaseElePreMerge(alpha_, alpha_cache_);
}

// Unlike the cross-fade this does not compute a frame; the frame follows when the caches report
// new contents.
void MultiplyAlpha::UpdateParams() {
  if (!GetAvailable()) {
    ReleaseAll();
  } else {
    AssociateByName(kPropMultiplyLayerEle, layer_, layer_cache_);
    AssociateByName(kPropMultiplyAlphaEle, alpha_, alpha_cache_);
  }
  InvalidateRender(1);
}

void MultiplyAlpha::OnPropertyUpdated(uint32_t id) {
  switch (id) {
    case kPropActualX:
    case kPropActualY:
    case kPropActualWidth:
    case kPropActualHeight:
      // The frame is set from the layer's cache in FollowFrame, and the base class is not told of
      // these changes.
      return;
    case kPropMultiplyLayerEle:
      // Released first, because AssociateByName keeps an element that is already set.
      ReleaseElePreMerge(layer_, layer_cache_);
      UpdateParams();
      break;
    case kPropMultiplyAlphaEle:
      ReleaseElePreMerge(alpha_, alpha_cache_);
      UpdateParams();
      break;
    case kPropPreMergeAvailable:
      UpdateParams();
      break;
    case kPropMultiplyOpacity:
    case kPropMultiplyReverseAlpha:
      InvalidateRender(1);
      break;
    default:
      break;
  }
  Element::OnPropertyUpdated(id);
}

void MultiplyAlpha::OnNameScopeChanged() {
  Element::OnNameScopeChanged();
  ReleaseAll();
  UpdateParams();
}

void MultiplyAlpha::OnWindowChanged() {
  Element::OnWindowChanged();
  if (!GetWindow()) ReleaseAll();
  else UpdateParams();
}

void MultiplyAlpha::PreMergeContentsChanged(QuiPreMerge *) {
  DRect f{0, 0, 0, 0};
  // The frame follows the layer alone, or becomes all zeros without a usable layer; the mask's
  // rectangle only matters in CalcDRect.
  if (layer_cache_ && !QuiPreMerge::IsEmpty(layer_cache_->GetTargetRect())) f = layer_cache_->GetTargetRect();
  FollowFrame(f);
}

void MultiplyAlpha::PreMergeReportDepend() {
  PreMergeSort *sort = GetWindow() ? GetWindow()->GetPreMergeSort() : nullptr;
  if (!sort) return;
  if (layer_) sort->DependOn(layer_);
  if (alpha_) sort->DependOn(alpha_);
}

// Gives the area to draw. Normally that is the overlap, since nothing shows where the mask does
// not reach: 0 to 100 with 60 to 160 leaves 60 to 100. Reversed, the whole layer is kept.
// Rectangles that do not meet give a negative size, which CalcMatrix refuses.
void MultiplyAlpha::CalcDRect(const DRect *layer, const DRect *alpha, bool reverse, DRect *out) {
  if (!layer || !alpha || !out) return;
  if (reverse) {
    *out = *layer;
    return;
  }
  *out = DRect{std::max(layer->left, alpha->left), std::max(layer->top, alpha->top),
               std::min(layer->right, alpha->right), std::min(layer->bottom, alpha->bottom)};
}

// Expresses the drawn area relative to the element's frame, so that the world matrix can then be
// applied to it as to the frame. Returns 0 when a cache, a size or the inverse is missing.
signed char MultiplyAlpha::CalcMatrix(QuiMatrix &out) {
  const DRect &rr = remembered_render_;
  const double X = GetActualX(), Y = GetActualY(), W = GetActualWidth(), H = GetActualHeight();
  if (!(W > 0) || !(H > 0) || !(rr.right > 0) || !(rr.bottom > 0) || !layer_cache_ || !alpha_cache_) return 0;
  const double RW = rr.right, RH = rr.bottom;
  // Maps the quad from -1 to 1 onto the frame in clip coordinates. With RW 200, X 50 and W 100 the
  // scale is 0.5 and the shift 0, so it covers -0.5 to 0.5, which is 50 to 150 in the window.
  QuiMatrix e{W / RW, 0, 0, 0, H / RH, 0, (2 * X + W) / RW - 1, 1 - (2 * Y + H) / RH, 1};
  DRect r = layer_cache_->GetTargetRect();
  CalcDRect(&layer_cache_->GetTargetRect(), &alpha_cache_->GetTargetRect(), IsReverseAlpha() != 0, &r);
  const double rw = r.right - r.left, rh = r.bottom - r.top;
  if (!(rw > 0) || !(rh > 0)) return 0;
  QuiMatrix m{rw / RW, 0, 0, 0, rh / RH, 0, (2 * r.left + rw) / RW - 1, 1 - (2 * r.top + rh) / RH, 1};
  QuiMatrix e_inverse = matIdentity, result{};
  if (!QuiMatrix::Inverse(e, e_inverse)) return 0;
  // Row-vector order: m places the area first, then the inverse takes the frame's own placing out
  // again.
  QuiMatrix::Multiply(m, e_inverse, result);
  out = result;
  return 1;
}

int MultiplyAlpha::MakeWorldMatrix(QuiMatrix &world) {
  // Stored before the base class runs, so that CalcMatrix works with the render rectangle of this
  // pass.
  if (Window *window = GetWindow()) remembered_render_ = window->GetRenderRect();
  return Element::MakeWorldMatrix(world);
}

void MultiplyAlpha::PrepareAndRenderSelf(Object *target) {
  const QuiMatrix *world = GetWorldMatrix();
  QuiMatrix m;
  if (!world || !CalcMatrix(m)) return;
  QuiMatrix drawn{};
  // The area within the frame comes first and the element's world transform after it;
  // CalcVtxWndBounds forms the same product, so bounds and drawing agree.
  QuiMatrix::Multiply(m, *world, drawn);
  (void)target;
  LoadModelView(drawn);
  RenderSelf();
}

namespace {

// Texture matrix that maps the quad's [0, 1] square onto `r` inside the cache texture `c`.
void LoadTextureMatrix(const DRect &r, const DRect &c) {
  const double cw = c.right - c.left, ch = c.bottom - c.top;
  // Each texture unit has its own texture matrix, so the wanted unit must be active before the
  // call. The matrix mode is left on GL_TEXTURE.
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  if (!(cw > 0) || !(ch > 0)) return;
  // The vertical shift is measured from the bottom, where the texture's t coordinate is 0. For a
  // cache from 0 to 200 and an area from 0 to 50, the vertical scale is 0.25 and the shift 0.75.
  const GLdouble t[16] = {(r.right - r.left) / cw, 0, 0, 0, 0, (r.bottom - r.top) / ch, 0, 0, 0, 0, 1, 0,
                          (r.left - c.left) / cw, (c.bottom - r.bottom) / ch, 0, 1};
  glLoadMatrixd(t);
}

}  // namespace

void MultiplyAlpha::RenderSelf() {
  if (!layer_cache_ || !alpha_cache_ || !layer_cache_->HasTexture() || !alpha_cache_->HasTexture()) return;
  double o = DoubleOr(this, kPropMultiplyOpacity, 1.0);
  o = std::min(o, 1.0);
  const GLfloat constant[4] = {static_cast<GLfloat>(o), static_cast<GLfloat>(o), static_cast<GLfloat>(o),
                               static_cast<GLfloat>(o)};
  const bool reverse = IsReverseAlpha() != 0;
  const DRect &l = layer_cache_->GetCacheRect(), &a = alpha_cache_->GetCacheRect();
  // The target rectangles decide which area is drawn; the cache rectangles say what each texture
  // spans, so the texture matrices need both.
  DRect r = layer_cache_->GetTargetRect();
  CalcDRect(&layer_cache_->GetTargetRect(), &alpha_cache_->GetTargetRect(), reverse, &r);
  const GLenum operand = reverse ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;

  // Unit 0: constant times the mask's alpha.
  glActiveTexture(GL_TEXTURE0);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, alpha_cache_->GetTextureName());
  LoadTextureMatrix(r, a);
  // Colour and alpha both use the mask's alpha, never its colour, so they get the same factor.
  // With opacity 0.5 and mask alpha 0.8 it is 0.4, or 0.1 when reversed.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
  glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, constant);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_CONSTANT);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_TEXTURE);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, operand);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_CONSTANT);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_TEXTURE);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, operand);
  // Unit 1: that times the layer's premultiplied colour and alpha.
  glActiveTexture(GL_TEXTURE1);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, layer_cache_->GetTextureName());
  LoadTextureMatrix(r, l);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
  // GL_PREVIOUS is the result of unit 0, so this stage depends on that unit being set up and
  // enabled.
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PREVIOUS);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_TEXTURE);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PREVIOUS);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_TEXTURE);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);

  glBegin(GL_TRIANGLE_STRIP);
  // Each row is x, y, s, t in strip order. The top corners have t = 1, matching the bottom-up
  // shift in LoadTextureMatrix.
  const GLfloat quad[4][4] = {{-1, 1, 0, 1}, {1, 1, 1, 1}, {-1, -1, 0, 0}, {1, -1, 1, 0}};
  for (const auto &v : quad) {
    glMultiTexCoord2f(GL_TEXTURE0, v[2], v[3]);
    glMultiTexCoord2f(GL_TEXTURE1, v[2], v[3]);
    glVertex2f(v[0], v[1]);
  }
  glEnd();

  // Unit 1 is returned to plain modulation, an identity matrix and the disabled state; left on, it
  // would also affect whatever is drawn next.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glBindTexture(GL_TEXTURE_2D, 0);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glDisable(GL_TEXTURE_2D);
  // Unit 0 ends up active, enabled and in modulate mode with an identity texture matrix, and the
  // matrix mode is back on the model view.
  glActiveTexture(GL_TEXTURE0);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glBindTexture(GL_TEXTURE_2D, 0);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glEnable(GL_TEXTURE_2D);
}

DRect MultiplyAlpha::CalcVtxWndBounds() const {
  const QuiMatrix *world = GetWorldMatrix();
  QuiMatrix m;
  // The cast is needed because CalcMatrix is not const, although it writes only to its output.
  if (!world || !const_cast<MultiplyAlpha *>(this)->CalcMatrix(m)) return DRect{0, 0, 0, 0};
  QuiMatrix drawn{};
  QuiMatrix::Multiply(m, *world, drawn);
  return QuadBounds(drawn, remembered_render_);
}

signed char MultiplyAlpha::_HitTestForSourceElement(DPOINT p, Element **out) {
  // Only the layer can be hit. Neither the mask's rectangle nor its alpha is looked at, so a point
  // that the mask hides still reaches the layer.
  if (!layer_ || !layer_cache_ || !Inside(layer_cache_->GetTargetRect(), p)) return 0;
  return layer_->_HitTest(layer_->LayoutToRender(p), out, false);
}

}  // namespace PubQuindle
