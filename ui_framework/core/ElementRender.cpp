// Element drawing: the move pass (visibility, world matrix, window bounds, invalidation) and the
// render pass (viewport, scissor, premultiplied colour, children clipped by the clip flag).
#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/QuiGL.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiPreMerge.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {

// Places elements on the window and draws them with fixed-function OpenGL. MovePass goes down the
// tree first, building world matrices from the window's render rect and refreshing the bounds of
// elements marked invalid; Render then draws with those matrices, to the window or into a render
// cache. The render rect is shared state: a clipping element replaces it for its children and
// restores it afterwards, and both passes must do this alike. The bit defined here remembers
// whether the element was visible in the last MovePass, so that a newly hidden subtree is walked
// once more.
constexpr uint32_t kRenderWasVisible = 1u << 3;

// Row-vector point through a matrix with the division by the third component.
DPOINT Through(const QuiMatrix &m, DPOINT p) {
  m.TransformPoint(p);
  return p;
}

// Bounds (left, top, width, height) cut to a clip (x, y, width, height): the element's drawing
// goes through a viewport of its clipping ancestor's rectangle, so nothing of it lies outside.
DRect CutToClip(const DRect &b, const DRect &clip) {
  // Bounds 10, 10, 100, 50 cut to a clip of 0, 0, 60, 40 give 10, 10, 50, 30.
  double l = std::max(b.left, clip.left), t = std::max(b.top, clip.top);
  double r = std::min(b.left + b.right, clip.left + clip.right), bt = std::min(b.top + b.bottom, clip.top + clip.bottom);
  // Written as a negation so that NaN edges also end up empty.
  if (!(r > l) || !(bt > t)) return DRect{0, 0, 0, 0};
  return DRect{l, t, r - l, bt - t};
}

// The premultiplied component (c * a + 127) / 255.
uint32_t Premultiply(uint32_t c, uint32_t a) { return (c * a + 127) / 255; }

}  // namespace

// Only clears the flag and queues the window. The area to repaint is worked out by the next
// MovePass that computes bounds.
void Element::InvalidateRender(int invalidate_window) {
  SetLayoutFlag(kLayRenderValid, false);
  if (invalidate_window && window_)
    if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertInvalWinPri(window_);
}

// Reports the area the element last occupied, so it must run before drawn_bounds_ is overwritten.
void Element::InvalidToRenderTarget(int with_caches) {
  if (!window_) return;
  window_->InvalidRect(DPOINT{drawn_bounds_.left, drawn_bounds_.top}, DSize{drawn_bounds_.right, drawn_bounds_.bottom});
  if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertInvalWinPri(window_);
  if (with_caches) InvalidToPreMerge();
}

void Element::InvalidForTextureFailed() {
  InvalidateRender(1);
  if (back_object_) back_object_->InvalidForTextureFailed();
  for (Element *child : children_) child->InvalidForTextureFailed();
}

void Element::SetClipBound(signed char on) {
  uint32_t flags = on ? (render_flags_ | 1u) : (render_flags_ & ~1u);
  if (flags == render_flags_) return;
  render_flags_ = flags;
  InvalidateRender(1);
}

void Element::SetTenderVisible(signed char on) {
  uint32_t flags = on ? (render_flags_ | 4u) : (render_flags_ & ~4u);
  if (flags == render_flags_) return;
  render_flags_ = flags;
  Application *app = GetAppSingleton();
  // Only hiding needs this: the element under the pointer may be this one or lie below it, and
  // then has to be told that the pointer left.
  Element *over = app && !on ? app->GetMouseOverManage().GetStatus(0xFFFFFFFFu) : nullptr;
  if (over && (over == this || IsAncestor(over))) {
    // Held across the status change and the event handlers.
    over->AddRef();
    // Cleared before the event, so handlers already find no element under the pointer.
    app->GetMouseOverManage().SetStatus(0xFFFFFFFFu, nullptr);
    app->GetMouseOverManage().ClearID(0xFFFFFFFFu);
    MouseEnterLeaveEventArgs leave(0x20027, over, DPOINT{0, 0}, 0xFFFFFFFFu, 0);
    over->RouteEventExt(&leave);
    over->Release();
  }
  InvalidToRenderTarget(1);
  InvalidateRender(1);
}

// Gives only the scale: 100 wide in a render rect of 400 is 0.25 of the -1 to 1 range. A result of
// 1 asks CreateD3DWorldMatrix to add the position, 0 means no matrix, and other values keep the
// matrix as it is. The caller makes sure the rect is not zero wide or high.
int Element::MakeWorldMatrix(QuiMatrix &world) {
  if (!window_) return 0;
  DRect rr = window_->GetRenderRect();
  world.m11 = GetActualWidth() / rr.right;
  world.m22 = GetActualHeight() / rr.bottom;
  return 1;
}

// Adds the position to the scale in w, then applies the element's transform, the snap and the
// target's origin. Transform and snap work in points, so the product goes from the -1 to 1 range
// to points, through them, and back.
void Element::MergeRTAndToIntPos(QuiMatrix &w, const QuiMatrix *f, DPOINT pos, DSize size, DSize rs, DPOINT origin,
                                 bool snap) {
  // Position 50, width 100 and target 400 give a centre at 200 / 400 - 1 = -0.5.
  w.m31 = (2 * pos.x + size.width) / rs.width - 1;
  w.m32 = 1 - (2 * pos.y + size.height) / rs.height;
  // Maps -1 to 1 onto 0 to the target size, with y turned over because window coordinates grow
  // downwards.
  QuiMatrix d0{rs.width / 2, 0, 0, 0, -rs.height / 2, 0, rs.width / 2, rs.height / 2, 1};
  QuiMatrix d0_inverse = matIdentity;
  QuiMatrix::Inverse(d0, d0_inverse);
  QuiMatrix d = d0;
  if (f) {
    QuiMatrix::Multiply(d0, *f, d);
    pos = Through(*f, pos);
  }
  double dx = 0, dy = 0;
  if (snap) {
    // Moves the transformed top left corner to the nearest whole point: 10.3 is shifted by -0.3,
    // and 10.5 goes up to 11.
    dx = std::floor(pos.x + 0.5) - pos.x;
    dy = std::floor(pos.y + 0.5) - pos.y;
  }
  // Positions are window coordinates, while a clipped target starts at its own corner. Subtracted
  // after the snap, so rounding happens in window coordinates.
  dx -= origin.x;
  dy -= origin.y;
  QuiMatrix t = QuiTranslation(dx, dy), dt{}, wd{}, out{};
  // Points are row vectors, so the left factor applies first; swapping the factors changes the
  // result.
  QuiMatrix::Multiply(d, t, dt);
  QuiMatrix::Multiply(w, dt, wd);
  QuiMatrix::Multiply(wd, d0_inverse, out);
  w = out;
}

// Leaves world_matrix_ null without a window, with an empty render rect or when MakeWorldMatrix
// declines. The drawing and bounds code takes null as "nothing to draw".
void Element::CreateD3DWorldMatrix() {
  if (!world_matrix_) world_matrix_ = std::make_unique<QuiMatrix>();
  *world_matrix_ = matIdentity;
  DRect rr = window_ ? window_->GetRenderRect() : DRect{0, 0, 0, 0};
  int made = 0;
  // The zero test must come first, since MakeWorldMatrix divides by both sizes.
  if (rr.right != 0 && rr.bottom != 0 && (made = MakeWorldMatrix(*world_matrix_)) != 0) {
    if (made == 1) {
      QuiMatrix final_matrix;
      bool has_final = GetFinalRenderMatrix(final_matrix);
      MergeRTAndToIntPos(*world_matrix_, has_final ? &final_matrix : nullptr, DPOINT{GetActualX(), GetActualY()},
                         DSize{GetActualWidth(), GetActualHeight()}, DSize{rr.right, rr.bottom},
                         DPOINT{rr.left, rr.top}, (element_flags_ & kEleIsPosInteger) != 0);
    }
    return;
  }
  world_matrix_.reset();
}

DRect Element::CalcWndBoundsWhen(float l, float t, float r, float b) const {
  // All four corners are taken, because a transform may turn the rectangle and any corner may
  // become the outermost. The result holds edges, not a size.
  DPOINT pts[4] = {{l, b}, {r, b}, {l, t}, {r, t}};
  if (!Vtx2WndCoords(pts, 4)) return DRect{0, 0, 0, 0};
  DRect out{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (const DPOINT &p : pts) {
    out.left = std::min(out.left, p.x);
    out.top = std::min(out.top, p.y);
    out.right = std::max(out.right, p.x);
    out.bottom = std::max(out.bottom, p.y);
  }
  return out;
}

signed char Element::Vtx2WndCoords(DPOINT *points, int count) const {
  if (!points || count <= 0 || !world_matrix_ || !window_) return 0;
  DRect rr = window_->GetRenderRect();
  for (int i = 0; i < count; ++i) {
    DPOINT p = Through(*world_matrix_, points[i]);
    // With a render rect starting at 20 and 400 wide, x = 0 lands at 220.
    points[i] = DPOINT{(p.x + 1) / 2 * rr.right + rr.left, (1 - p.y) / 2 * rr.bottom + rr.top};
  }
  return 1;
}

// Intersects the rects of ancestors with clip type 2. A result of 0 means no such clip, while 1
// with an empty rect means everything is cut away.
signed char Element::QuerySuperVtxTexClip(DRect *out) const {
  if (!out) return 0;
  bool found = false;
  for (Element *p = GetParentElement(); p; p = p->GetParentElement()) {
    uint32_t type = p->GetClipBoundType();
    // A type 1 ancestor clips through the render rect, so the search ends there.
    if (type == 1) break;
    if (type != 2) continue;
    DRect r{p->GetActualX(), p->GetActualY(), p->GetActualX() + p->GetActualWidth(),
            p->GetActualY() + p->GetActualHeight()};
    if (found) {
      r.left = std::max(r.left, out->left), r.top = std::max(r.top, out->top);
      r.right = std::min(r.right, out->right), r.bottom = std::min(r.bottom, out->bottom);
    }
    found = true;
    if (!(r.left < r.right) || !(r.top < r.bottom)) {
      *out = DRect{0, 0, 0, 0};
      return 1;
    }
    *out = r;
  }
  return found;
}

// Computes the render rect for the children of a type 1 element: its transformed box, cut to the
// current render rect. In other cases the outputs stay untouched, which is why callers start them
// at zero.
void Element::ProduceOffsetRenderSize(DPOINT *origin, DSize *size) {
  if (GetClipBoundType() != 1 || !window_ || !origin || !size) return;
  DRect r{GetActualX(), GetActualY(), GetActualX() + GetActualWidth(), GetActualY() + GetActualHeight()};
  QuiMatrix f;
  if (GetFinalRenderMatrix(f)) {
    DPOINT c[4] = {{r.left, r.top}, {r.right, r.top}, {r.left, r.bottom}, {r.right, r.bottom}};
    for (DPOINT &p : c) p = Through(f, p);
    r = DRect{c[0].x, c[0].y, c[0].x, c[0].y};
    for (const DPOINT &p : c) {
      r.left = std::min(r.left, p.x), r.top = std::min(r.top, p.y);
      r.right = std::max(r.right, p.x), r.bottom = std::max(r.bottom, p.y);
    }
  }
  DRect rr = window_->GetRenderRect();
  r.left = std::max(r.left, rr.left);
  r.top = std::max(r.top, rr.top);
  r.right = std::min(r.right, rr.left + rr.right);
  r.bottom = std::min(r.bottom, rr.top + rr.bottom);
  // Edges are rounded rather than the width, so neighbours that share an edge still meet: 10.4 to
  // 20.6 becomes 10 to 21, a width of 11.
  origin->x = std::floor(r.left + 0.5);
  origin->y = std::floor(r.top + 0.5);
  size->width = std::max(0.0, std::floor(r.right + 0.5) - origin->x);
  size->height = std::max(0.0, std::floor(r.bottom + 0.5) - origin->y);
}

// Updates visibility, matrix and bounds, then goes down the tree. The matrix is rebuilt on each
// visible pass, because an ancestor may have changed the render rect; bounds are recomputed only
// on request and while marked invalid.
void Element::MovePass(int compute_bounds) {
  if (!window_) return;
  bool before = (render_flags_ & kRenderWasVisible) != 0;
  bool now = false;
  if (!IsVisible()) {
    render_flags_ &= ~kRenderWasVisible;
  } else {
    now = IsRenderedVisible();
    render_flags_ = now ? (render_flags_ | kRenderWasVisible) : (render_flags_ & ~kRenderWasVisible);
  }
  if (now) {
    // Textures lost with the device are made again once the element has a size.
    if ((layout_flags_ & kLayTextureFailedQueued) && actual_[2] > 0 && actual_[3] > 0) {
      // Cleared before the attach, so that a new failure can set it again.
      SetLayoutFlag(kLayTextureFailedQueued, false);
      _AttachSelf();
      UpdateVisCoreExt();
    }
    CreateD3DWorldMatrix();
  }
  if (compute_bounds == 1 && !(layout_flags_ & kLayRenderValid)) {
    // The old area goes first. Caches are left out while the element is visible, because the
    // second report below includes them.
    InvalidToRenderTarget(now ? 0 : 1);
    SetLayoutFlag(kLayRenderValid, true);
    window_bounds_.right = window_bounds_.bottom = 0;
    drawn_bounds_ = DRect{0, 0, 0, 0};
    if (now) {
      DRect b = CalcVtxWndBounds();
      // Rounded outwards: 10.2 to 20.1 becomes left 10 and width 11. CalcVtxWndBounds returns
      // edges, whereas window_bounds_ keeps width and height.
      window_bounds_.left = std::floor(b.left);
      window_bounds_.top = std::floor(b.top);
      if (b.right != b.left) window_bounds_.right = std::ceil(b.right) - std::floor(b.left);
      if (b.bottom != b.top) window_bounds_.bottom = std::ceil(b.bottom) - std::floor(b.top);
      drawn_bounds_ = CutToClip(window_bounds_, window_->GetRenderRect());
      InvalidToRenderTarget(1);
    }
  }
  PreMergeSort *sort = (before || now) ? window_->GetPreMergeSort() : nullptr;
  bool entered = false;
  if (sort) {
    if ((layout_flags_ & kLayPreMergeNeeded) && IsDoPreMerge()) {
      // Call and Ret bracket the subtree, so caches found below are recorded inside this one;
      // entered keeps the two paired.
      sort->Call(this);
      entered = true;
    }
    PreMergeReportDepend();
  }
  DRect remembered{};
  bool replaced = false;
  if (now && GetClipBoundType() == 1) {
    remembered = window_->GetRenderRect();
    DPOINT o{0, 0};
    DSize s{0, 0};
    ProduceOffsetRenderSize(&o, &s);
    window_->SetRenderRect(DRect{o.x, o.y, s.width, s.height});
    replaced = true;
  }
  // A subtree that has just been hidden is still walked once, so its elements can report the areas
  // they leave.
  if (before || now) {
    AddRef();
    if (back_object_) back_object_->MovePass(compute_bounds);
    // Iterating over a copy keeps the loop valid if children_ changes during a child's pass.
    std::vector<Element *> children = children_;
    for (Element *child : children) child->MovePass(compute_bounds);
    Release();
  }
  if (replaced) window_->SetRenderRect(remembered);
  if (entered) sort->Ret();
}

// Draws the element and its subtree to target, where null means the window. An element with its
// own cache is drawn into it only when that cache is the target; otherwise its texture stands in
// for the subtree.
void Element::Render(Object *target) {
  if (!window_ || !IsVisible() || !IsRenderedVisible()) return;
  if (layout_flags_ & kLayDeviceDetached) {
    SetLayoutFlag(kLayDeviceDetached, false);
    SetLayoutFlag(kLayTextureFailedQueued, true);
    if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->TextureFailedItemPri(this);
  }
  if (Element *cover = target ? nullptr : window_->GetRenderCover()) {
    if (cover != this) {
      // Drawn before an opaque background that hides the whole dirty area: only the way to it.
      if (IsAncestor(cover)) PresentChildRender(target);
      return;
    }
    // The cover itself has been reached; whatever follows in drawing order lies above it and is
    // drawn normally.
    window_->SetRenderCover(nullptr);
  }
  auto *into = dynamic_cast<QuiPreMerge *>(target);
  QuiPreMerge *cache = (layout_flags_ & kLayPreMergeNeeded) ? pre_merge_ : nullptr;
  bool attached = false, skip = false;
  if (cache && !cache->IsCacheRectEmpty()) {
    if (cache == into) {
      RECT dirty = window_->GetDirtyRect();
      if (layout_flags_ & kLayPreMergeRectNew) {
        const DRect &c = cache->GetCacheRect();
        // Rounded outwards to whole points, so the edges of a fresh texture are drawn too.
        dirty = RECT{static_cast<int32_t>(std::floor(c.left)), static_cast<int32_t>(std::floor(c.top)),
                     static_cast<int32_t>(std::ceil(c.right)), static_cast<int32_t>(std::ceil(c.bottom))};
        SetLayoutFlag(kLayPreMergeRectNew, false);
      }
      Application *app = GetAppSingleton();
      if (app && cache->AttachRT(app->GetRenderThread().GetContext(), dirty)) {
        attached = true;
        Opengl_SettingVPAndScissor(window_, cache);
      }
    } else if (cache->HasTexture()) {
      skip = true;  // its cache shows it
    }
  }
  // A cache that has no texture does not set skip, so the element is then drawn directly.
  if (!skip) {
    PrepareAndRenderSelf(target);
    PresentChildRender(target);
  }
  if (attached) {
    cache->DeatchRT();
    Opengl_SettingVPAndScissor(window_, target);
  }
  // Only a sole owner that asked for the cache itself puts the texture on the outer target here.
  if (cache && cache != into && (layout_flags_ & kLayUseMergeCache) && cache->GetOwnerCount() == 1)
    QuiPreMerge::RenderPreMerge2Target(cache, into, window_);
}

// Children need the same render rect that MovePass used, because their matrices were built for it.
void Element::PresentChildRender(Object *target) {
  if (!window_) return;
  DRect remembered{};
  bool clip = GetClipBoundType() == 1;
  if (clip) {
    remembered = window_->GetRenderRect();
    DPOINT o{0, 0};
    DSize s{0, 0};
    ProduceOffsetRenderSize(&o, &s);
    // Leaves before the rect is replaced, so there is nothing to restore.
    if (!(s.width > 0) || !(s.height > 0)) return;
    window_->SetRenderRect(DRect{o.x, o.y, s.width, s.height});
    Opengl_SettingVPAndScissor(window_, target);
  }
  // Drawn before the children, so it lies beneath them.
  if (back_object_) back_object_->Render(target);
  for (Element *child : children_) child->Render(target);
  if (clip) {
    window_->SetRenderRect(remembered);
    Opengl_SettingVPAndScissor(window_, target);
  }
}

void Element::PrepareAndRenderSelf(Object *target) {
  if (!world_matrix_) return;
  QuiMatrix m = *world_matrix_;
  if (auto *cache = dynamic_cast<QuiPreMerge *>(target); cache && window_) {
    const DPOINT o = cache->RenderOffset();
    const DRect rr = window_->GetRenderRect();
    if ((o.x != 0 || o.y != 0) && rr.right != 0 && rr.bottom != 0) {
      QuiMatrix moved{};
      // RenderOffset is in points, the matrix in the -1 to 1 range: -50 in a rect 400 wide becomes
      // -0.25. The y sign turns because GL counts upwards.
      QuiMatrix::Multiply(*world_matrix_, QuiTranslation(2 * o.x / rr.right, -2 * o.y / rr.bottom), moved);
      m = moved;
    }
  }
  // The 3x3 row-vector matrix fills a column-major 4x4 one; its third component becomes w, so
  // perspective division still works, and z passes through.
  const GLdouble mv[16] = {m.m11, m.m12, 0, m.m13, m.m21, m.m22, 0, m.m23, 0, 0, 1, 0, m.m31, m.m32, 0, m.m33};
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(mv);
  uint32_t bk = GetBkColor();
  uint32_t a = bk >> 24, r = (bk >> 16) & 0xFF, g = (bk >> 8) & 0xFF, b = bk & 0xFF;
  // Colour is premultiplied: red 200 at alpha 128 becomes (25600 + 127) / 255 = 100.
  uint32_t c[4] = {Premultiply(r, a), Premultiply(g, a), Premultiply(b, a), a};
  uint32_t opacity = GetOpacity();
  if (opacity == 255 && bk == 0) {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  } else {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Four equal factors scale premultiplied texels evenly, colour and alpha alike.
    if (opacity < 255) c[0] = c[1] = c[2] = c[3] = opacity;
  }
  glColor4f(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f);
  glEnable(GL_TEXTURE_2D);
  // Unbound so that RenderSelf does not start with a texture left over from an earlier element.
  glBindTexture(GL_TEXTURE_2D, 0);
  RenderSelf();
  glBindTexture(GL_TEXTURE_2D, 0);
}

bool Element::CoversWithBackground(const RECT &area) {
  // A transform, partial opacity or a translucent colour could let something show through, so each
  // rules the element out.
  if (!world_matrix_ || final_matrix_ || GetOpacity() != 255 || (GetBkColor() >> 24) != 255) return false;
  const DRect &b = drawn_bounds_;
  return b.left <= area.left && b.top <= area.top && b.left + b.right >= area.right && b.top + b.bottom >= area.bottom;
}

Element *Element::FindBackgroundCover(const RECT &area) {
  // What a cache draws goes through the cache, not the window: not searched.
  if (!window_ || !IsVisible() || !IsRenderedVisible() || (layout_flags_ & kLayPreMergeNeeded)) return nullptr;
  if (area.left >= area.right || area.top >= area.bottom) return nullptr;
  // Later hits replace earlier ones. The order matches Render, with the element, its back object
  // and then its children, so the topmost cover wins.
  Element *found = CoversWithBackground(area) ? this : nullptr;
  if (back_object_)
    if (Element *e = back_object_->FindBackgroundCover(area)) found = e;
  for (Element *child : children_)
    if (Element *e = child->FindBackgroundCover(area)) found = e;
  return found;
}

void Element::RenderSelf() {
  if (GetBkColor() == 0) return;
  // Plain colour only; PrepareAndRenderSelf enables texturing again for the next element.
  glDisable(GL_TEXTURE_2D);
  Application *app = GetAppSingleton();
  QuiOpenglVtxBufObj *quad = app ? app->GetRenderThread().GetQuadList() : nullptr;
  if (quad) {
    glCallList(quad->GetFirstList());
    return;
  }
  glBegin(GL_TRIANGLE_STRIP);
  // The square from -1 to 1 that the world matrix scales and places; the display list is preferred
  // when there is one.
  glVertex2f(-1, 1), glVertex2f(1, 1), glVertex2f(-1, -1), glVertex2f(1, -1);
  glEnd();
}

// Sets viewport and scissor from the render rect and the dirty area, relative to a cache with a
// texture or else to the window. It has to be called again whenever the render rect or the target
// changes.
void Opengl_SettingVPAndScissor(Window *window, Object *target) {
  if (!window) return;
  DRect rr = window->GetRenderRect();
  auto *cache = dynamic_cast<QuiPreMerge *>(target);
  if (cache && !cache->IsCacheRectEmpty() && cache->HasTexture()) {
    const DRect &c = cache->GetCacheRect();
    const RECT &cd = cache->GetDirtyRect();
    // Viewport and dirty area relative to the cache; the part of the viewport left of or above
    // the cache is kept as the drawing offset.
    double vl = rr.left - c.left, vt = rr.top - c.top;
    // The scissor is the dirty area cut to the viewport, computed before the viewport edges are
    // clamped below.
    double sl = std::max<double>(cd.left - c.left, vl), st = std::max<double>(cd.top - c.top, vt);
    double sr = std::min<double>(cd.right - c.left, vl + rr.right), sb = std::min<double>(cd.bottom - c.top, vt + rr.bottom);
    if (!(sr > sl) || !(sb > st)) sl = sr = st = sb = 0;
    DPOINT &offset = cache->RenderOffset();
    // A render rect starting 40 points left of the cache gets viewport x 0 and offset -40, which
    // PrepareAndRenderSelf adds to the matrix.
    offset = DPOINT{std::min(0.0, vl), std::min(0.0, vt)};
    vl = std::max(0.0, vl), vt = std::max(0.0, vt);
    auto cache_h = static_cast<int32_t>(c.bottom - c.top);
    auto vx = static_cast<int32_t>(vl), vw = static_cast<int32_t>(rr.right), vh = static_cast<int32_t>(rr.bottom);
    // GL counts y from the bottom: in a cache 600 high, a rect at top 100 with height 200 starts
    // at 300.
    int32_t vy = cache_h - static_cast<int32_t>(vt) - vh;
    // Rounded outwards, so partly dirty pixels are redrawn as well.
    auto sx = static_cast<int32_t>(std::floor(sl)), sy = cache_h - static_cast<int32_t>(std::ceil(sb));
    auto sw = static_cast<int32_t>(std::ceil(sr)) - sx, sh = static_cast<int32_t>(std::ceil(sb) - std::floor(st));
    // Converted after the flip, so all heights in the flip are still in points.
    window->ConvertToBacking(&vx, &vy, &vw, &vh);
    window->ConvertToBacking(&sx, &sy, &sw, &sh);
    glViewport(vx, vy, vw, vh);
    glScissor(sx, sy, std::max(0, sw), std::max(0, sh));
    return;
  }
  RECT d = window->GetDirtyRect();
  int32_t client_h = window->GetViewRect().bottom - window->GetViewRect().top;
  auto vx = static_cast<int32_t>(rr.left), vw = static_cast<int32_t>(rr.right), vh = static_cast<int32_t>(rr.bottom);
  int32_t vy = client_h - static_cast<int32_t>(rr.top) - vh;
  // The scissor holds only the dirty area; geometry is confined to the render rect by the
  // viewport, since GL clips it to the -1 to 1 range.
  int32_t sx = d.left, sw = d.right - d.left, sh = d.bottom - d.top, sy = client_h - d.bottom;
  window->ConvertToBacking(&vx, &vy, &vw, &vh);
  window->ConvertToBacking(&sx, &sy, &sw, &sh);
  glViewport(vx, vy, vw, vh);
  // glScissor rejects negative sizes with an error, hence the lower bound of 0.
  glScissor(sx, sy, std::max(0, sw), std::max(0, sh));
}

}  // namespace PubQuindle
