// The framework window: its root, geometry, invalid-area accumulator, move pass and drawing.
// The host's window adds the native view and its GL context.
#include "quindle/Window.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/QuiGL.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiPreMerge.h"
#include "quindle/QuiTransform.h"

namespace PubQuindle {

// Collects invalid areas and turns them into frames. InvalidRect and InvalidAll grow accumulator_;
// MovePass places the elements, turns that area into dirty_rect_ and queues the window for
// rendering. InternalRender then either draws the tree itself or leaves the drawing to event
// listeners, depending on do_present_. Elements with their own cache are queued by MovePass and
// redrawn by DoPreMerge, which borrows render_rect_ for each one and restores it. References are
// held across events, since a handler may let go of the window.
RenderingEventArgs::RenderingEventArgs(uint32_t code, Window *window)
    : EventArgs(code, window), window_(QuiRetain(window)) {}
RenderingEventArgs::~RenderingEventArgs() { QuiReleaseClear(window_); }
void RenderingEventArgs::GetInvRect(RECT *out) const {
  if (out && window_) *out = window_->GetDirtyRect();
}

Window::Window(int32_t x, int32_t y, int32_t width, int32_t height) {
  pos_[0] = x, pos_[1] = y, pos_[2] = width, pos_[3] = height;
}

Window::~Window() { QuiReleaseClear(root_); }

uint32_t Window::_GetClassId() const { return 6; }

void Window::_Destroy() {
  // Keeps the window alive through the teardown, even if the application or the root drops its
  // last other reference.
  AddRef();
  if (Application *app = GetAppSingleton()) app->OnWindowDestroy(this);
  for (Element *e : pre_merge_queue_) e->Release();
  pre_merge_queue_.clear();
  if (Element *root = root_) {
    // Emptied before the root is torn down, so calls coming back into the window find no root.
    root_ = nullptr;
    root->SetWindow(nullptr);
    root->Destroy();  // drops the window's reference
  }
  DependencyObject::_Destroy();
  Release();
}

// Swaps the root, attaching the new one before the old one is let go. destroy_old decides whether
// the old tree is destroyed or only detached for further use. A null root just empties the window.
signed char Window::SetRoot(Element *root, signed char destroy_old) {
  if (!IsAlive()) return 0;
  if (root == root_) return 1;
  Element *old = root_;
  root_ = QuiRetain(root);
  if (root) {
    root->SetWindow(this);
    root->SetDirtyMeasure();
    root->_tPostInsertChild();
  }
  if (old) {
    if (destroy_old) {
      old->Destroy();  // drops the window's reference
    } else {
      old->SetWindow(nullptr);
      old->Release();
    }
  }
  // Gives the new root its size; with no root this does nothing.
  Resize();
  return 1;
}

Element *Window::RetainRoot() const { return QuiRetain(root_); }

void Window::GetViewSize(int32_t *width, int32_t *height) const {
  // Without a native view the stored size stands for the surface (off-screen windows).
  if (width) *width = static_cast<int32_t>(pos_[2]);
  if (height) *height = static_cast<int32_t>(pos_[3]);
}

void Window::ConvertToBacking(int32_t *x, int32_t *y, int32_t *w, int32_t *h) const {
  if (backing_scale_ <= 1.0f) return;
  auto conv = [this](int32_t *v) {
    // Rounds to the nearest pixel: 101 at a scale of 1.5 is 151.5 and becomes 152. Null arguments
    // are skipped.
    if (v) *v = static_cast<int32_t>(std::lround(*v * static_cast<double>(backing_scale_)));
  };
  conv(x), conv(y), conv(w), conv(h);
}

// Takes layout units and stores render units: at a scale of 2, a width of 400 is kept as 800. A
// null argument leaves that half unchanged.
void Window::SetLayoutPos(const DPOINT *position, const DSize *size) {
  double sx = 1, sy = 1;
  GetLayoutToRenderScale(sx, sy);
  if (position) pos_[0] = position->x * sx, pos_[1] = position->y * sy;
  if (size) pos_[2] = size->width * sx, pos_[3] = size->height * sy;
  position_unset_ = 0;
  Resize();
}

void Window::Resize() {
  if (!root_) return;
  int32_t w = 0, h = 0;
  GetViewSize(&w, &h);
  double sx = 1, sy = 1;
  GetLayoutToRenderScale(sx, sy);
  // The view size is in render units while elements measure in layout units, hence the division:
  // 800 at a scale of 2 offers the root 400.
  DSize available{w / sx, h / sy};
  DRect final_rect{0, 0, w / sx, h / sy};
  root_->SetAvailableSize(&available);
  root_->SetFinalRect(&final_rect);
  RECT r{0, 0, w, h};
  // The root gets its size on every call, but a new layout and a full redraw are requested only
  // when the view rectangle really changed.
  if (r.right != view_rect_.right || r.bottom != view_rect_.bottom || r.left != view_rect_.left ||
      r.top != view_rect_.top) {
    view_rect_ = r;
    if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertInvalWinPri(this);
    InvalidAll();
  }
}

void Window::InvalidRect(DPOINT p, DSize s) {
  double r = p.x + s.width, b = p.y + s.height;
  DRect &a = accumulator_;
  // An empty accumulator is replaced and not merged, since a union with its zero rectangle would
  // stretch the area to the origin.
  if (a.left >= a.right || a.top >= a.bottom) {
    a = DRect{p.x, p.y, r, b};
    return;
  }
  // An empty rectangle must not widen an area already collected.
  if (r <= p.x || b <= p.y) return;
  // Keeps one bounding box: 10 to 20 joined with 30 to 40 becomes 10 to 40, gap included.
  a.left = std::min(a.left, p.x);
  a.top = std::min(a.top, p.y);
  a.right = std::max(a.right, r);
  a.bottom = std::max(a.bottom, b);
}

void Window::InvalidAll() {
  accumulator_ = DRect{double(view_rect_.left), double(view_rect_.top), double(view_rect_.right),
                       double(view_rect_.bottom)};
}

void Window::PrepareRender() {
  if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertRenderWinPri(this);
}

void Window::SetCleartoRender(signed char on) { clear_to_render_ = on ? 1 : 0; }

void Window::MovePass() {
  if (!IsAlive() || !root_ || view_rect_.right <= view_rect_.left || view_rect_.bottom <= view_rect_.top) {
    // Nothing can be shown, so the collected area is dropped rather than kept for later.
    accumulator_ = DRect{0, 0, 0, 0};
    return;
  }
  // Here right and bottom hold the width and height, not edges: a view from 10 to 110 gives left
  // 10 and right 100.
  render_rect_ = DRect{double(view_rect_.left), double(view_rect_.top), double(view_rect_.right - view_rect_.left),
                       double(view_rect_.bottom - view_rect_.top)};
  {
    std::deque<Element *> sorted;
    {
      PreMergeSort sort(sorted);
      pre_merge_sort_ = &sort;
      root_->MovePass(1);
      // The sorter is a local object, so the pointer to it must be gone before this scope ends.
      pre_merge_sort_ = nullptr;
    }
    // Place the caches that must be redrawn, what is depended on first; the others drop out.
    std::deque<Element *> kept;
    // Walks backwards but pushes to the front, so kept has the order of sorted. DoPreMerge takes
    // from the back, so caches are redrawn in the order they were placed here.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
      if ((*it)->MakePreMergeRT()) kept.push_front(*it);
    for (Element *e : kept) {
      // An element still waiting from an earlier pass is not queued twice. Each entry owns a
      // reference until DoPreMerge or _Destroy releases it.
      if (std::find(pre_merge_queue_.begin(), pre_merge_queue_.end(), e) != pre_merge_queue_.end()) continue;
      e->AddRef();
      pre_merge_queue_.push_back(e);
    }
  }
  const DRect &a = accumulator_;
  // Rounds outwards so partly touched pixels are included: 10.2 to 20.1 becomes 10 to 21.
  RECT d{static_cast<int32_t>(std::floor(a.left)), static_cast<int32_t>(std::floor(a.top)),
         static_cast<int32_t>(std::ceil(a.right)), static_cast<int32_t>(std::ceil(a.bottom))};
  d.left = std::max(d.left, view_rect_.left);
  d.top = std::max(d.top, view_rect_.top);
  d.right = std::min(d.right, view_rect_.right);
  d.bottom = std::min(d.bottom, view_rect_.bottom);
  // Emptied before the event below, so areas invalidated by its handlers count for the next pass.
  accumulator_ = DRect{0, 0, 0, 0};
  if (d.left >= d.right || d.top >= d.bottom) return;
  if (GetWinFlags() & kWinInRender) {
    // Not drawn since the last pass: the frame covers both areas.
    d.left = std::min(d.left, dirty_rect_.left), d.top = std::min(d.top, dirty_rect_.top);
    d.right = std::max(d.right, dirty_rect_.right), d.bottom = std::max(d.bottom, dirty_rect_.bottom);
  }
  dirty_rect_ = d;
  PrepareRender();
  if (!do_present_) {
    RenderingEventArgs args(0x60000, this);
    Invoke(&args);
  }
}

// Limits the area to the view; one that lies wholly outside becomes a zero rectangle.
void Window::ApplySRect(const RECT *rect) {
  if (!rect) return;
  RECT d{std::max(rect->left, view_rect_.left), std::max(rect->top, view_rect_.top),
         std::min(rect->right, view_rect_.right), std::min(rect->bottom, view_rect_.bottom)};
  if (d.left >= d.right || d.top >= d.bottom) d = RECT{0, 0, 0, 0};
  dirty_rect_ = d;
}

void Window::_Render() {
  render_rect_ = DRect{double(view_rect_.left), double(view_rect_.top), double(view_rect_.right - view_rect_.left),
                       double(view_rect_.bottom - view_rect_.top)};
  Opengl_SettingVPAndScissor(this, nullptr);
  if (root_) root_->Render(nullptr);
}

void Window::RenderTree() {
  glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_CURRENT_BIT | GL_SCISSOR_BIT | GL_VIEWPORT_BIT |
               GL_TEXTURE_BIT);
  if (clear_to_render_) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Blending for colours already multiplied by their alpha.
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  // dirty_rect_ is clipped only for the drawing and restored afterwards, so InternalRender's
  // caller still sees the original.
  RECT remembered = dirty_rect_;
  ApplySRect(&remembered);
  glEnable(GL_SCISSOR_TEST);
  // Searched after clipping, because the cover needs to suit only the area being drawn. The
  // pointer is valid just for this _Render call.
  render_cover_ = root_ ? root_->FindBackgroundCover(dirty_rect_) : nullptr;
  _Render();
  render_cover_ = nullptr;
  dirty_rect_ = remembered;
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glPopAttrib();
}

void Window::InternalRender() {
  if (!IsAlive() || !root_) return;
  // Handlers of the events below may drop the last outside reference.
  AddRef();
  if (do_present_) {
    RenderTree();
    IssueEndRender();
  } else {
    // Listeners do the drawing in this mode; the window is then queued for presenting and
    // remembers which area that concerns.
    RenderingEventArgs args(0x60001, this);
    Invoke(&args);
    if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertPresentWinPri(this);
    presented_rect_ = dirty_rect_;
    IssueEndRender();
  }
  Release();
}

void Window::IssueEndRender() {
  RenderingEventArgs args(0x60004, this);
  Invoke(&args);
}

void Window::AllocRT() {}
void Window::SetNeedsDisplay() {}
void Window::Present() {}
void Window::CalcDevice() {}
void Window::UpdateDevice() {}
void Window::DoPreMerge() {
  if (pre_merge_queue_.empty()) return;
  AddRef();
  QuiUseGlobalglContext shared;
  // Without a root or context the loop still runs, so that the queue is emptied and its references
  // are released.
  bool drawing = IsAlive() && root_ && GetCurrentGLContext().context;
  bool any = false;
  if (drawing) {
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_CURRENT_BIT | GL_SCISSOR_BIT | GL_VIEWPORT_BIT |
                 GL_TEXTURE_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    glEnable(GL_SCISSOR_TEST);
  }
  // Tests the queue afresh each round instead of iterating, as handlers and element calls may
  // change it.
  while (!pre_merge_queue_.empty()) {
    Element *e = pre_merge_queue_.back();
    pre_merge_queue_.pop_back();
    QuiPreMerge *cache = e->GetPreMerge();
    // The element may have moved to another window or lost its cache since it was queued.
    if (drawing && cache && e->GetWindow() == this && !cache->IsCacheRectEmpty() && cache->HasTexture()) {
      // Sent once, before the first real redraw; the closing event is sent only if this one was.
      if (!any) {
        RenderingEventArgs args(0x60007, this);
        Invoke(&args);
        any = true;
      }
      // A copy, because the member is overwritten with the cache area for the two calls below. A
      // cache from 20 to 70 is stored as left 20 and width 50.
      const DRect remembered = render_rect_;
      const DRect &c = cache->GetCacheRect();
      render_rect_ = DRect{c.left, c.top, c.right - c.left, c.bottom - c.top};
      e->MovePass(0);
      e->Render(cache);
      render_rect_ = remembered;
      e->PreMergeDoneNotify();
      ++pre_merge_redraws_;
    }
    // Gives back the queue's reference, also for elements that were skipped.
    e->Release();
  }
  if (drawing) {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glPopAttrib();
  }
  if (any) {
    RenderingEventArgs args(0x60008, this);
    Invoke(&args);
  }
  Release();
}

}  // namespace PubQuindle
