// The self-draw element: events at each stage of its rendering, the render transform as a 4 x 4
// matrix, and the corner of the render cache it is drawn into.
#include "quindle/SelfDraw.h"

#include "quindle/Application.h"
#include "quindle/Convert.h"
#include "quindle/QuiMatrix.h"
#include "quindle/QuiPreMerge.h"

namespace PubQuindle {

SelfDrawEventArgs::SelfDrawEventArgs(uint32_t code, SelfDraw *sender, void *device)
    : EventArgs(code, sender), device_(device) {}

// Widens a 2D transform to 4 x 4. The x and y shift moves from the third row to the fourth, and
// the new third row leaves z alone: a pure move by (30, 20) gives a last row of 30, 20, 0, 1. A
// null matrix yields the identity.
void SelfDrawEventArgs::MatrixFrom(const QuiMatrix *m, _D3DMATRIX *out) {
  if (!out) return;
  const QuiMatrix &s = m ? *m : matIdentity;
  const float rows[4][4] = {{float(s.m11), float(s.m12), float(s.m13), 0},
                            {float(s.m21), float(s.m22), float(s.m23), 0},
                            {0, 0, 1, 0},
                            {float(s.m31), float(s.m32), 0, 1}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = rows[r][c];
}

void SelfDrawEventArgs::GetMatrix(_D3DMATRIX *out) const {
  if (!out) return;
  auto *element = dynamic_cast<Element *>(PeekSource());
  QuiMatrix m{};
  MatrixFrom(element && element->GetFinalRenderMatrix(m) ? &m : nullptr, out);
}

Object *SelfDraw::Copy() {
  auto *copy = new SelfDraw();
  copy->_Copy(this);
  return copy;
}

void SelfDraw::_Copy(Object *source) { Element::_Copy(source); }

void SelfDraw::Raise(uint32_t code) {
  // Without a window there is nothing to draw into, so no event is sent. With a window but no
  // render context the event still goes out, carrying a null device.
  if (!GetWindow()) return;
  Application *app = GetAppSingleton();
  void *device = app && app->GetRenderThread().HasContext() ? app->GetRenderThread().GetContext().context : nullptr;
  // Handlers may drop the last other reference to the element, so it is held until routing ends.
  AddRef();
  auto *args = new SelfDrawEventArgs(code, this, device);
  RouteEvent(args);
  args->Release();
  Release();
}

void SelfDraw::PrepareAndRenderSelf(Object *target) {
  target_offset_ = DPOINT{0, 0};
  // For a cache rectangle starting at (40, 25) the offset is (40, 25); without a cache, or with an
  // empty one, it stays (0, 0). It is valid only during the base call below.
  if (auto *cache = dynamic_cast<QuiPreMerge *>(target); cache && !cache->IsCacheRectEmpty())
    target_offset_ = DPOINT{cache->GetCacheRect().left, cache->GetCacheRect().top};
  Element::PrepareAndRenderSelf(target);
  target_offset_ = DPOINT{0, 0};
}

void SelfDraw::RenderSelf() {
  Raise(kSelfDrawRender);
  target_offset_ = DPOINT{0, 0};
}

DRect SelfDraw::CalcVtxWndBounds() const {
  // The bounds are computed before the event, so what a MovePass handler changes does not alter
  // the value returned here.
  DRect bounds = Element::CalcVtxWndBounds();
  const_cast<SelfDraw *>(this)->Raise(kSelfDrawMovePass);
  return bounds;
}

void SelfDraw::AttachSelf() { Raise(kSelfDrawReset); }

void SelfDraw::DetachSelf() { Raise(kSelfDrawDeviceLost); }

// The four names match in any case; other names, and null, go to the base class.
uint32_t SelfDraw::ParseEventCode(const char *name) {
  static const std::pair<const char *, uint32_t> kCodes[] = {{"MovePass", kSelfDrawMovePass},
                                                             {"Render", kSelfDrawRender},
                                                             {"DeviceLost", kSelfDrawDeviceLost},
                                                             {"Reset", kSelfDrawReset}};
  if (name)
    for (auto &[n, code] : kCodes)
      if (stricmp(name, n) == 0) return code;
  return Element::ParseEventCode(name);
}

void SelfDraw::Invalid() { InvalidateRender(1); }

}  // namespace PubQuindle
