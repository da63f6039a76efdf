// Render caches: owners and rectangles, the cache rectangle's growth and screen limit, and the
// dependency sort over the move pass.
#include "quindle/QuiPreMerge.h"

// Keeps rendered elements in off-screen textures and works out the order in which such caches
// depend on each other. A cache lives through references held for its owners; once it has a
// rectangle, CreateRenderTarget makes the texture, AttachRT turns OpenGL drawing into it, DeatchRT
// puts the earlier framebuffer and context back, and RenderPreMerge2Target draws the texture as a
// quad. PreMergeSort follows nested Call and Ret pairs, takes an edge for each dependency from
// PreMergeNodeHeap, and GatherSort turns the edges into a queue.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/Window.h"

namespace PubQuindle {

// ---- Cache object ----

signed char QuiPreMerge::CreatePreMergeSetOwner(Element *element, QuiPreMerge **out) {
  if (!out) return 0;
  *out = nullptr;
  if (!element) return 0;
  auto *cache = new QuiPreMerge();
  cache->owners_.insert(element);  // the creation reference becomes the owner's
  *out = cache;
  return 1;
}

int QuiPreMerge::AddOwner(Element *element) {
  if (!element) return 0;
  // Only a first insertion takes a reference, so an element added twice cannot leave one behind;
  // -1 tells the caller it was already there.
  if (!owners_.insert(element).second) return -1;
  AddRef();
  return 1;
}

void QuiPreMerge::RemoveOwner(Element *element) {
  // Release may destroy this cache, so nothing may touch it afterwards.
  if (owners_.erase(element)) Release();
}

Element *QuiPreMerge::GetOwnerByIndex(size_t index) const {
  if (index >= owners_.size()) return nullptr;
  auto it = owners_.begin();
  std::advance(it, static_cast<long>(index));
  return *it;
}

signed char QuiPreMerge::AssignCacheRect(const DRect *cache, const DRect *target) {
  if (!cache || IsEmpty(*cache)) return 0;
  cache_rect_ = *cache;
  target_rect_ = target && !IsEmpty(*target) ? *target : *cache;
  return 1;
}

namespace {

// One axis: [lo, hi] grown by one, then no longer than `screen`.
void PmLimitSide(double &lo, double &hi, double screen) {
  // With a screen of 100: 20 to 200 becomes 19 to 119, -50 to 80 becomes -19 to 81, and -50 to
  // 150, past both ends, becomes 0 to 100.
  lo -= 1, hi += 1;
  if (hi - lo <= screen) return;
  if (lo >= 0) hi = lo + screen;
  else if (hi > screen) lo = 0, hi = screen;
  else lo = hi - screen;
}

}  // namespace

DRect QuiPreMerge::CalcCacheRect(const DRect &bounds, double screen_width, double screen_height, bool unlimited) {
  DRect c = bounds;
  if (unlimited) return c;
  PmLimitSide(c.left, c.right, screen_width);
  PmLimitSide(c.top, c.bottom, screen_height);
  return c;
}

// ---- Render target ----

void QuiPreMerge::_Destroy() {
  DeatchRT();
  ReleaseRenderTarget();
  Object::_Destroy();
}

signed char QuiPreMerge::Convert2RetinaSize(SIZE *size) const {
  if (!size) return 0;
  // The first owner on a window with a backing scale above 1 decides; without one the size stays
  // in points.
  for (Element *owner : owners_) {
    Window *window = owner->GetWindow();
    if (!window || !(window->GetBackingScale() > 1.0f)) continue;
    int32_t x = 0, y = 0;
    window->ConvertToBacking(&x, &y, &size->cx, &size->cy);
    return 1;
  }
  return 0;
}

bool QuiPreMerge::CreateRenderTarget(const QuiGLContext &share) {
  if (IsCacheRectEmpty() || !share.context) return false;
  const DSize points{cache_rect_.right - cache_rect_.left, cache_rect_.bottom - cache_rect_.top};
  SIZE size{static_cast<int32_t>(points.width), static_cast<int32_t>(points.height)};
  Convert2RetinaSize(&size);
  // A complete target of the right pixel size is kept, along with what was drawn in it.
  if (target_ && target_->IsComplete() && target_->GetWidth() == size.cx && target_->GetHeight() == size.cy) {
    texture_size_ = points;
    return true;
  }
  ReleaseRenderTarget();
  if (size.cx <= 0 || size.cy <= 0) return false;
  target_ = new QuiOpenglFboObj(size.cx, size.cy);
  if (!target_->IsComplete()) {
    ReleaseRenderTarget();
    return false;
  }
  texture_size_ = points;
  return true;
}

void QuiPreMerge::ReleaseRenderTarget() {
  if (target_) target_->Release();
  target_ = nullptr;
  texture_size_ = DSize{0, 0};
  drawn_ = 0;
}

void QuiPreMerge::FreePreMerge() {
  DeatchRT();
  ReleaseRenderTarget();
  SetCacheRectNull();
}

bool QuiPreMerge::AttachRT(const QuiGLContext &share, const RECT &dirty) {
  // Only one earlier state is saved, so attaching twice is refused.
  if (!HasTexture() || !share.context || attached_) return false;
  previous_ = GetCurrentGLContext();
  if (previous_.context != share.context && !MakeGLContextCurrent(share)) return false;
  // Read after the switch, so these values belong to the shared context and DeatchRT must write
  // them back there.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_fbo_);
  glGetIntegerv(GL_VIEWPORT, previous_viewport_);
  glGetIntegerv(GL_SCISSOR_BOX, previous_scissor_);
  glBindFramebuffer(GL_FRAMEBUFFER, target_->GetFramebuffer());
  attached_ = true;
  dirty_rect_ = dirty;
  // The dirty area inside the cache, bottom-up, in pixels. Only that area is emptied: the rest
  // keeps what was drawn before, since only the dirty area is drawn again.
  const double sx = target_->GetWidth() / texture_size_.width, sy = target_->GetHeight() / texture_size_.height;
  double l = std::max<double>(dirty.left - cache_rect_.left, 0), t = std::max<double>(dirty.top - cache_rect_.top, 0);
  double r = std::min<double>(dirty.right - cache_rect_.left, texture_size_.width);
  double b = std::min<double>(dirty.bottom - cache_rect_.top, texture_size_.height);
  if (!(r > l) || !(b > t)) l = r = t = b = 0;
  glViewport(0, 0, target_->GetWidth(), target_->GetHeight());
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_BLEND);
  glEnable(GL_SCISSOR_TEST);
  // OpenGL counts rows from the bottom: in a cache 100 high with sy = 2, a dirty strip from 10 to
  // 30 starts at (100 - 30) * 2 = 140 and is 40 high.
  glScissor(static_cast<GLint>(std::floor(l * sx)), static_cast<GLint>(std::floor((texture_size_.height - b) * sy)),
            static_cast<GLsizei>(std::ceil((r - l) * sx)), static_cast<GLsizei>(std::ceil((b - t) * sy)));
  glClearColor(0, 0, 0, 0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClear(GL_COLOR_BUFFER_BIT);
  glViewport(previous_viewport_[0], previous_viewport_[1], previous_viewport_[2], previous_viewport_[3]);
  glScissor(previous_scissor_[0], previous_scissor_[1], previous_scissor_[2], previous_scissor_[3]);
  return true;
}

void QuiPreMerge::DeatchRT() {
  if (!attached_) return;
  attached_ = false;
  // The window's context samples the texture next: finish the drawing here first.
  glFlush();
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous_fbo_));
  glViewport(previous_viewport_[0], previous_viewport_[1], previous_viewport_[2], previous_viewport_[3]);
  glScissor(previous_scissor_[0], previous_scissor_[1], previous_scissor_[2], previous_scissor_[3]);
  // Last, because the calls above must reach the context the values came from.
  if (previous_.context != GetCurrentGLContext().context) MakeGLContextCurrent(previous_);
  previous_ = QuiGLContext{nullptr, 0, nullptr};
  dirty_rect_ = RECT{0, 0, 0, 0};
}

void QuiPreMerge::RenderPreMerge2Target(QuiPreMerge *source, QuiPreMerge *dest, Window *window) {
  if (!source || !window || !source->HasTexture()) return;
  const DRect &c = source->cache_rect_;
  double w = std::trunc(c.right - c.left), h = std::trunc(c.bottom - c.top);
  DRect rr = window->GetRenderRect();
  if (w == 0 || h == 0 || rr.right == 0 || rr.bottom == 0) return;
  QuiMatrix m = matIdentity;
  // The quad spans -1 to 1, so the share of the window is its scale: 200 in 800 gives 0.25.
  m.m11 = w / rr.right;
  m.m22 = h / rr.bottom;
  Element::MergeRTAndToIntPos(m, nullptr, DPOINT{c.left, c.top}, DSize{w, h}, DSize{rr.right, rr.bottom},
                              DPOINT{rr.left, rr.top}, true);
  if (dest) {
    // Clip space is two units wide, hence the factor 2: an offset of 40 in 800 shifts by 0.1. The
    // y offset is subtracted because y points up there.
    m.m31 += 2 * dest->render_offset_.x / rr.right;
    m.m32 -= 2 * dest->render_offset_.y / rr.bottom;
  }
  // OpenGL stores matrices by column and multiplies column vectors, so the row-vector entries go
  // in row by row, with an added z row.
  const GLdouble mv[16] = {m.m11, m.m12, 0, m.m13, m.m21, m.m22, 0, m.m23, 0, 0, 1, 0, m.m31, m.m32, 0, m.m33};
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(mv);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, source->GetTextureName());
  DrawFlippedQuad();
  glBindTexture(GL_TEXTURE_2D, 0);
}

void QuiPreMerge::DrawFlippedQuad() {
  Application *app = GetAppSingleton();
  QuiOpenglVtxBufObj *quad = app ? app->GetRenderThread().GetFlippedQuadList() : nullptr;
  if (quad) {
    glCallList(quad->GetFirstList());
    return;
  }
  glBegin(GL_TRIANGLE_STRIP);
  glTexCoord2f(0, 1), glVertex2f(-1, 1);
  glTexCoord2f(1, 1), glVertex2f(1, 1);
  glTexCoord2f(0, 0), glVertex2f(-1, -1);
  glTexCoord2f(1, 0), glVertex2f(1, -1);
  glEnd();
}

// ---- Edge pool ----

PreMergeNodeHeap::~PreMergeNodeHeap() {
  while (last_block_) {
    Node *previous = last_block_->next;
    delete[] last_block_;
    last_block_ = previous;
  }
}

PreMergeNodeHeap::Node *PreMergeNodeHeap::Alloc() {
  // Nodes are not handed back one by one; they live until the pool ends, so edges unlinked by
  // GatherSort stay valid.
  if (used_ >= kBlockSlots - 1) {
    Node *block = new Node[kBlockSlots]();
    block->next = last_block_;  // slot 0 links the blocks
    last_block_ = block;
    used_ = 0;
    ++blocks_;
  }
  return &last_block_[1 + used_++];
}

// ---- Dependency sort ----

PreMergeSort::~PreMergeSort() {
  if (!gathered_) GatherSort();
}

// Records the dependency of the element on top of the stack before pushing the new one. A null is
// pushed too, so each Call still pairs with a Ret.
void PreMergeSort::Call(Element *element) {
  DependOn(element);
  stack_.push_back(element);
}

void PreMergeSort::DependOn(Element *element) {
  if (!element) return;
  marks_.emplace(element, 0);
  if (stack_.empty()) return;
  PreMergeNodeHeap::Node *edge = pool_.Alloc();
  *edge = {edges_, stack_.back(), element};
  edges_ = edge;
}

void PreMergeSort::Ret() {
  if (!stack_.empty()) stack_.pop_back();
}

size_t PreMergeSort::GatherSort() {
  gathered_ = true;
  // Each round marks what is still depended on, drops the edges of unmarked dependents and queues
  // those elements, so a dependent comes before what it needs. If A calls B and B calls C, the
  // queue is A, B, C. Flipping m between 1 and 0 makes old marks stale without a reset.
  uint8_t m = 1;
  for (;;) {
    for (auto *e = edges_; e; e = e->next) marks_[e->depended_on] = m;
    for (auto **link = &edges_; *link;) {
      auto it = marks_.find((*link)->dependent);
      if (it == marks_.end() || it->second != m) *link = (*link)->next;
      else link = &(*link)->next;
    }
    bool moved = false;
    for (auto it = marks_.begin(); it != marks_.end();) {
      if (it->second == m) {
        ++it;
        continue;
      }
      queue_.push_back(it->first);
      it = marks_.erase(it);
      moved = true;
    }
    if (!moved || (!edges_ && marks_.empty())) break;
    m ^= 1;
  }
  // What remains sits on a cycle or is needed by one.
  if (!marks_.empty())
    std::fprintf(stderr, "quindle: %zu render caches depend on each other in a cycle; not redrawn this frame\n",
                 marks_.size());
  return marks_.size();
}

}  // namespace PubQuindle
