// The carousel's proxies: each is an owner of the render cache of the element named by "FirstEle"
// in its name scope, takes that cache's rectangle as its frame and draws the cache's texture
// under its own render transform, faded by its kind; hit tests go to the source.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "PanelSupport.h"
#include "quindle/Convert.h"
#include "quindle/QuiPreMerge.h"
#include "quindle/QuiValue.h"
#include "quindle/Turner.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {

const char *const kNoName = "";
const double kFullStrength = 1.0;
// Property2Index and ParseValue search this table by name, so a new row is reachable through both
// without further code.
const PropTableRow s_DDPMPI_TurnerPreElement[] = {
    {"FirstEle", kPropTurnerFirstEle, VT_Str, &kNoName, 0},
    {"Transparence", kPropTurnerTransparence, VT_Double, &kFullStrength, 0},
};
constexpr int kPreElementRows = static_cast<int>(std::size(s_DDPMPI_TurnerPreElement));

}  // namespace

void InsertTurnerPreElementDefProp() { InsertDefPropTable(s_DDPMPI_TurnerPreElement, kPreElementRows); }

TurnerPreElement::TurnerPreElement() { SetHitTestVisible(1); }

TurnerPreElement::~TurnerPreElement() = default;

Object *TurnerPreElement::Copy() {
  auto *copy = new TurnerPreElement();
  copy->_Copy(this);
  return copy;
}

// The source is let go while the element is still whole, before the base tears down its own part.
void TurnerPreElement::_Destroy() {
  ReleaseSource();
  drawing_.reset();
  PreMergeElement::_Destroy();
}

// A value is first offered as a markup extension and is taken literally only if that declines it.
signed char TurnerPreElement::Parse(QuiParser *parser) {
  signed char ok = PreMergeElement::Parse(parser);
  if (!parser) return ok;
  if (const char *t = panels::Attribute(parser, "FirstEle"); t && !panels::ApplyExtension(this, parser, kPropTurnerFirstEle, t))
    SetFirstEle(t);
  if (const char *t = panels::Attribute(parser, "Transparence");
      t && !panels::ApplyExtension(this, parser, kPropTurnerTransparence, t))
    SetTranspance(Convert::ToDouble(t));
  return ok;
}

uint32_t TurnerPreElement::Property2Index(const char *name) {
  // An id of 0 means the name is not in this table, and the base then gets its turn.
  uint32_t id = panels::TableId(s_DDPMPI_TurnerPreElement, kPreElementRows, name);
  return id ? id : PreMergeElement::Property2Index(name);
}

signed char TurnerPreElement::ParseValue(const char *name, const char *text, QuiValue **out) {
  if (panels::TableId(s_DDPMPI_TurnerPreElement, kPreElementRows, name))
    return panels::ParseTableValue(s_DDPMPI_TurnerPreElement, kPreElementRows, name, text, out);
  return PreMergeElement::ParseValue(name, text, out);
}

// Values outside 0 to 1 are cut to the nearest bound; far items in CalcTransform can exceed 1.
void TurnerPreElement::SetTranspance(double v) {
  v = std::clamp(v, 0.0, 1.0);
  UpdateValue(kPropTurnerTransparence, VT_Double, &v);
}

void TurnerPreElement::OnPropertyUpdated(uint32_t id) {
  switch (id) {
    case kPropActualX:
    case kPropActualY:
    case kPropActualWidth:
    case kPropActualHeight:
      // Returning here also skips the base handler for these four properties.
      return;  // the frame follows the source's cache
    case kPropTurnerFirstEle:
      // The old source is released before the new name is looked up, so the proxy is not left tied
      // to both.
      ReleaseSource();
      BindSource();
      break;
    case kPropPreMergeAvailable:
      BindSource();
      InvalidateRender(1);
      break;
    case kPropTurnerTransparence:
      InvalidateRender(1);
      break;
    default:
      break;
  }
  Element::OnPropertyUpdated(id);
}

// The source can be found only once name, scope and window are in place, and these may arrive in
// any order, so each change tries to bind again.
void TurnerPreElement::OnNameScopeChanged() {
  Element::OnNameScopeChanged();
  BindSource();
}

void TurnerPreElement::OnWindowChanged() {
  Element::OnWindowChanged();
  if (!GetWindow()) ReleaseSource();
  else BindSource();
}

// May be called repeatedly. A proxy that is not available gives up its source here instead of
// looking one up.
void TurnerPreElement::BindSource() {
  if (!GetAvailable()) {
    ReleaseSource();
    return;
  }
  AssociateByName(kPropTurnerFirstEle, source_, source_cache_);
}

void TurnerPreElement::ReleaseSource() {
  ReleaseElePreMerge(source_, source_cache_);
  // The stored matrix was made from the old cache. Without it nothing is drawn and the bounds are
  // empty.
  drawing_.reset();
}

void TurnerPreElement::PreMergeContentsChanged(QuiPreMerge *) {
  DRect f{0, 0, 0, 0};
  // With no cache, or an empty one, the frame collapses to zero instead of keeping the last size.
  if (source_cache_ && !source_cache_->IsCacheRectEmpty()) f = source_cache_->GetCacheRect();
  FollowFrame(f);
}

// Reports the source as a dependency, since this proxy draws from the source's cached texture.
void TurnerPreElement::PreMergeReportDepend() {
  PreMergeSort *sort = GetWindow() ? GetWindow()->GetPreMergeSort() : nullptr;
  if (sort && source_) sort->DependOn(source_);
}

// Keeps the matrix in drawing_ for PrepareAndRenderSelf and the render rectangle for
// CalcVtxWndBounds; the matrix argument is left untouched.
int TurnerPreElement::MakeWorldMatrix(QuiMatrix &) {
  if (Window *window = GetWindow()) remembered_render_ = window->GetRenderRect();
  drawing_ = MakeCacheMatrix(source_cache_);
  return 0;
}

DRect TurnerPreElement::CalcVtxWndBounds() const {
  return drawing_ ? QuadBounds(*drawing_, remembered_render_) : DRect{0, 0, 0, 0};
}

double TurnerPreElement::DrawStrength() { return GetTranspance(); }

// The property means opposite things by kind: the base draws at the value itself, while an upright
// item draws at one minus it, so 0.7 gives 0.3. A reflection is drawn at full strength here.
double TurnerGrayLiner::DrawStrength() { return reflection_ ? 1.0 : 1.0 - GetTranspance(); }

void TurnerPreElement::PrepareAndRenderSelf(Object *) {
  const double strength = std::clamp(DrawStrength(), 0.0, 1.0);
  if (!drawing_ || !source_cache_ || !source_cache_->HasTexture() || strength <= 0) return;
  LoadModelView(*drawing_);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  // The strength is cut to steps of 1/255: 0.3 becomes 76/255, about 0.298.
  auto a = static_cast<float>(std::trunc(strength * 255) / 255.0);
  // With GL_MODULATE the colour scales all four texture channels, as premultiplied alpha needs.
  // When DrawOpaque holds, alpha stays 1 and the item darkens instead of becoming see-through.
  glColor4f(a, a, a, DrawOpaque() ? 1.0f : a);
  glEnable(GL_TEXTURE_2D);
  RenderSelf();
  glBindTexture(GL_TEXTURE_2D, 0);
}

void TurnerPreElement::RenderSelf() {
  if (!source_cache_ || !source_cache_->HasTexture()) return;
  glBindTexture(GL_TEXTURE_2D, source_cache_->GetTextureName());
  QuiPreMerge::DrawFlippedQuad();
}

signed char TurnerPreElement::_HitTestForSourceElement(DPOINT l, Element **out) {
  if (!source_ || !source_cache_ || !out) return 0;
  const DRect &c = source_cache_->GetCacheRect();
  // Left and top belong to the rectangle, right and bottom do not, so adjoining rectangles do not
  // both claim an edge.
  if (!(l.x >= c.left && l.x < c.right && l.y >= c.top && l.y < c.bottom)) return 0;
  // The source's own answer; an item that takes no hits itself is still the item hit.
  if (source_->_HitTest(source_->LayoutToRender(l), out, false) && *out) return 1;
  *out = QuiRetain(source_);
  return 1;
}

// An edge of 0.1 on a width of 200 gives 20 units at scale 1. The cap at half the width keeps the
// left and right ramps from crossing: an edge of 0.8 gives 100, not 160.
double TurnerMask::RampWidth(double edge, double width) {
  const double ramp = edge * width * TurnerEffectConfigArgs::GetHorizontalAlphaLinerRegionScale();
  return std::clamp(ramp, 0.0, width / 2);
}

// Draws plain alpha without a texture: zero at the outer edges, rising over the ramp to full
// strength in between. Four pairs of vertices form the three bands.
void TurnerMask::RenderSelf() {
  QuiPreMerge *cache = GetSourceCache();
  if (!cache || cache->IsCacheRectEmpty()) return;
  const DRect &c = cache->GetCacheRect(), &t = cache->GetTargetRect();
  const double cw = c.right - c.left, ch = c.bottom - c.top;
  if (!(cw > 0) || !(ch > 0) || QuiPreMerge::IsEmpty(t)) return;
  // The drawing matrix spans the cache rectangle with the unit quad; the ramp lies inside the
  // target rectangle.
  auto qx = [&](double x) { return static_cast<float>(-1 + 2 * (x - c.left) / cw); };
  // Vertical runs the other way: the top of the cache maps to 1 and the bottom to -1, because
  // layout y grows downwards.
  auto qy = [&](double y) { return static_cast<float>(1 - 2 * (y - c.top) / ch); };
  const double ramp = RampWidth(edge_, t.right - t.left);
  const double xs[4] = {t.left, t.left + ramp, t.right - ramp, t.right};
  const float alpha[4] = {0, 1, 1, 0};
  GLfloat strength[4] = {1, 1, 1, 1};
  // PrepareAndRenderSelf has put the strength into the current colour. It is read before glBegin,
  // since glGetFloatv is not allowed between glBegin and glEnd.
  glGetFloatv(GL_CURRENT_COLOR, strength);
  glDisable(GL_TEXTURE_2D);
  glBegin(GL_TRIANGLE_STRIP);
  for (int i = 0; i < 4; ++i) {
    const float a = alpha[i] * strength[3];
    glColor4f(a, a, a, a);
    glVertex2f(qx(xs[i]), qy(t.top));
    glVertex2f(qx(xs[i]), qy(t.bottom));
  }
  glEnd();
  // The caller enabled texturing before calling, so that state is put back.
  glEnable(GL_TEXTURE_2D);
}

}  // namespace PubQuindle
