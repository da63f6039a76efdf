// The carousel's proxies: each shows the element named by "FirstEle" in its name scope under its
// own render transform, faded by its kind, and forwards hit tests to it. The source is drawn
// into the proxy's own texture (a framebuffer object of the source's size) and that texture is
// drawn on the proxy's quad.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "PanelSupport.h"
#include "quindle/Application.h"
#include "quindle/QuiGL.h"
#include "quindle/QuiPreMerge.h"
#include "quindle/QuiValue.h"
#include "quindle/Turner.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {

const char *const kNoName = "";
const double kFullStrength = 1.0;
const PropTableRow s_DDPMPI_TurnerPreElement[] = {
    {"FirstEle", kPropTurnerFirstEle, VT_Str, &kNoName, 0},
    {"Transparence", kPropTurnerTransparence, VT_Double, &kFullStrength, 0},
};
constexpr int kPreElementRows = static_cast<int>(std::size(s_DDPMPI_TurnerPreElement));

// A reflection draws at this share of the main layer's strength.
constexpr double kReflectionShare = 0.2;

// The texture a proxy draws its source into, remade when the source's pixel size changes.
struct SourceTexture {
  GLuint texture = 0, fbo = 0;
  int width = 0, height = 0;
};

}  // namespace

void InsertTurnerPreElementDefProp() { InsertDefPropTable(s_DDPMPI_TurnerPreElement, kPreElementRows); }

struct TurnerPreElementCache : SourceTexture {};

TurnerPreElement::TurnerPreElement() { SetHitTestVisible(1); }

TurnerPreElement::~TurnerPreElement() = default;

Object *TurnerPreElement::Copy() {
  auto *copy = new TurnerPreElement();
  copy->_Copy(this);
  return copy;
}

void TurnerPreElement::_Destroy() {
  FreeCache();
  ReleaseSource();
  Element::_Destroy();
}

uint32_t TurnerPreElement::Property2Index(const char *name) {
  uint32_t id = panels::TableId(s_DDPMPI_TurnerPreElement, kPreElementRows, name);
  return id ? id : Element::Property2Index(name);
}

signed char TurnerPreElement::ParseValue(const char *name, const char *text, QuiValue **out) {
  if (panels::TableId(s_DDPMPI_TurnerPreElement, kPreElementRows, name))
    return panels::ParseTableValue(s_DDPMPI_TurnerPreElement, kPreElementRows, name, text, out);
  return Element::ParseValue(name, text, out);
}

void TurnerPreElement::SetTranspance(double v) {
  v = std::clamp(v, 0.0, 1.0);
  UpdateValue(kPropTurnerTransparence, VT_Double, &v);
}

void TurnerPreElement::OnPropertyUpdated(uint32_t id) {
  Element::OnPropertyUpdated(id);
  if (id == kPropTurnerFirstEle) {
    ReleaseSource();
    BindSource();
  } else if (id == kPropTurnerTransparence) {
    InvalidateRender(1);
  }
}

void TurnerPreElement::OnNameScopeChanged() {
  Element::OnNameScopeChanged();
  if (!source_) BindSource();
}

void TurnerPreElement::OnWindowChanged() {
  Element::OnWindowChanged();
  if (!source_) BindSource();
}

void TurnerPreElement::BindSource() {
  if (source_) return;
  QuiValue *v = GetValue(kPropTurnerFirstEle);
  const char *name = nullptr;
  if (v) v->GetValue(VT_Str, &name);
  if (name && *name) source_ = dynamic_cast<Element *>(RetainFindName(name));
  if (v) v->Release();
}

void TurnerPreElement::ReleaseSource() { QuiReleaseClear(source_); }

signed char TurnerPreElement::_HitTestForSelf(DPOINT l, Element **out) {
  if (!source_ || !out) return 0;
  const double x = source_->GetActualX(), y = source_->GetActualY();
  if (!(l.x >= x && l.x < x + source_->GetActualWidth() && l.y >= y && l.y < y + source_->GetActualHeight()))
    return 0;
  // The source's own answer; an item that takes no hits itself is still the item hit.
  if (source_->_HitTest(source_->LayoutToRender(l), out, false) && *out) return 1;
  *out = QuiRetain(source_);
  return 1;
}

double TurnerPreElement::DrawStrength() { return GetTranspance(); }

double TurnerGrayLiner::DrawStrength() {
  double fade = 1.0 - GetTranspance();
  return reflection_ ? fade * kReflectionShare : fade;
}

namespace {

// Draws `source` into `cache` (made or remade at the source's pixel size); false without GL
// objects or a size.
bool DrawSourceInto(Element *source, Window *window, Object *target, SourceTexture &cache) {
  DSize size = source->LToRSize(DSize{source->GetActualWidth(), source->GetActualHeight()});
  int w = static_cast<int>(std::ceil(size.width)), h = static_cast<int>(std::ceil(size.height));
  if (w <= 0 || h <= 0) return false;
  if (cache.width != w || cache.height != h || !cache.fbo) {
    if (cache.fbo) glDeleteFramebuffers(1, &cache.fbo);
    if (cache.texture) glDeleteTextures(1, &cache.texture);
    cache = SourceTexture{};
    glGenTextures(1, &cache.texture);
    glBindTexture(GL_TEXTURE_2D, cache.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &cache.fbo);
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, cache.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, cache.texture, 0);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!complete) return false;
    cache.width = w;
    cache.height = h;
  }
  GLint previous = 0, viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  const DRect remembered = window->GetRenderRect();
  DPOINT at = source->LayoutToRender(DPOINT{source->GetActualX(), source->GetActualY()});
  window->SetRenderRect(DRect{at.x, at.y, static_cast<double>(w), static_cast<double>(h)});
  source->MovePass(0);
  glBindFramebuffer(GL_FRAMEBUFFER, cache.fbo);
  glDisable(GL_SCISSOR_TEST);
  glViewport(0, 0, w, h);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  source->Render(target);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  window->SetRenderRect(remembered);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  if (scissor) glEnable(GL_SCISSOR_TEST);
  return true;
}

}  // namespace

void TurnerPreElement::PrepareAndRenderSelf(Object *target) {
  const QuiMatrix *m = GetWorldMatrix();
  double strength = std::clamp(DrawStrength(), 0.0, 1.0);
  Window *window = GetWindow();
  if (!m || !source_ || !window || strength <= 0) return;
  if (!cache_) cache_ = std::make_unique<TurnerPreElementCache>();
  if (!DrawSourceInto(source_, window, target, *cache_)) return;
  const GLdouble mv[16] = {m->m11, m->m12, 0, m->m13, m->m21, m->m22, 0, m->m23, 0, 0, 1, 0, m->m31, m->m32, 0, m->m33};
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(mv);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  auto a = static_cast<float>(std::trunc(strength * 255) / 255.0);
  glColor4f(a, a, a, DrawOpaque() ? 1.0f : a);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, cache_->texture);
  RenderSelf();
  glBindTexture(GL_TEXTURE_2D, 0);
}

void TurnerPreElement::RenderSelf() { QuiPreMerge::DrawFlippedQuad(); }

void TurnerPreElement::FreeCache() {
  if (!cache_) return;
  // GL objects go only while a context is current (the window's device is attached).
  if (GetWindow()) {
    if (cache_->fbo) glDeleteFramebuffers(1, &cache_->fbo);
    if (cache_->texture) glDeleteTextures(1, &cache_->texture);
  }
  cache_.reset();
}

}  // namespace PubQuindle
