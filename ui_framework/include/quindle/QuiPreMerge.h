// Render caches: the cache object with its owners and rectangles, the growth and screen limit
// of a cache rectangle, and the dependency sort that orders the caches a frame redraws.
//
// Public header. Main thread only.
#ifndef QUINDLE_QUIPREMERGE_H
#define QUINDLE_QUIPREMERGE_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "quindle/Object.h"
#include "quindle/QuiGL.h"

namespace PubQuindle {

class Element;
class Window;

class QUINDLE_API QuiPreMerge : public Object {
 public:
  static constexpr DRect kNullRect{2147483647.0, 2147483647.0, 0, 0};
  // A new cache with `element` as its first owner; the one reference is the owner's.
  static signed char CreatePreMergeSetOwner(Element *element, QuiPreMerge **out);
  // 0 for null, 1 when added (a reference is taken), -1 when already an owner.
  int AddOwner(Element *element);
  // Drops the owner's reference when it was one (the cache may go with it).
  void RemoveOwner(Element *element);
  Element *GetOwnerByIndex(size_t index) const;
  size_t GetOwnerCount() const { return owners_.size(); }

  // False (nothing changed) for a missing or empty cache rectangle; a missing or empty target
  // rectangle becomes a copy of the cache rectangle.
  signed char AssignCacheRect(const DRect *cache, const DRect *target);
  bool IsCacheRectEmpty() const { return IsEmpty(cache_rect_); }
  void SetCacheRectNull() { cache_rect_ = target_rect_ = kNullRect; }
  const DRect &GetCacheRect() const { return cache_rect_; }
  const DRect &GetTargetRect() const { return target_rect_; }
  static bool IsEmpty(const DRect &r) { return !(r.right > r.left && r.bottom > r.top); }

  // The cache rectangle for maximal bounds `bounds`: one point larger on every side, each side
  // then cut to the screen's width or height; exactly `bounds` when `unlimited`.
  static DRect CalcCacheRect(const DRect &bounds, double screen_width, double screen_height, bool unlimited);

  // The off-screen target: a framebuffer object and its texture in the shared context, at the
  // cache rectangle's size in backing pixels. A target of the same size is kept.
  bool CreateRenderTarget(const QuiGLContext &share);
  void ReleaseRenderTarget();
  void FreePreMerge();
  bool HasTexture() const { return target_ && target_->IsComplete(); }
  uint32_t GetTextureName() const { return HasTexture() ? target_->GetTexture() : 0; }
  // Size of the texture in points (the cache rectangle's) and in pixels.
  DSize GetTextureSize() const { return texture_size_; }
  int32_t GetPixelWidth() const { return HasTexture() ? target_->GetWidth() : 0; }
  int32_t GetPixelHeight() const { return HasTexture() ? target_->GetHeight() : 0; }
  // Makes the shared context current with the cache bound and cleared; DeatchRT goes back.
  bool AttachRT(const QuiGLContext &share, const RECT &dirty);
  void DeatchRT();
  bool IsAttached() const { return attached_; }
  const RECT &GetDirtyRect() const { return dirty_rect_; }
  DPOINT &RenderOffset() { return render_offset_; }
  signed char Convert2RetinaSize(SIZE *size) const;
  void SetDrawn(bool drawn) { drawn_ = drawn ? 1 : 0; }
  int GetDrawn() const { return drawn_; }
  // Draws `source`'s texture into the current target (`dest` when it is a cache).
  static void RenderPreMerge2Target(QuiPreMerge *source, QuiPreMerge *dest, Window *window);
  // The render device's unit quad with bottom-up texture rows.
  static void DrawFlippedQuad();

  void _Destroy() override;

 private:
  QuiPreMerge() = default;
  QuiOpenglFboObj *target_ = nullptr;
  DSize texture_size_{0, 0};
  DPOINT render_offset_{0, 0};
  RECT dirty_rect_{0, 0, 0, 0};
  bool attached_ = false;
  QuiGLContext previous_{nullptr, 0, nullptr};
  int32_t previous_fbo_ = 0;
  int32_t previous_viewport_[4] = {0, 0, 0, 0};
  int32_t previous_scissor_[4] = {0, 0, 0, 0};
  int drawn_ = 0;
  std::set<Element *> owners_;
  DRect cache_rect_ = kNullRect;
  DRect target_rect_ = kNullRect;
};

// Dependency edges in blocks of 100 slots, the first of each linking to the block before, so
// 99 edges fit a block; blocks go only with the pool.
class QUINDLE_API PreMergeNodeHeap {
 public:
  struct Node {
    Node *next;
    Element *dependent;
    Element *depended_on;
  };
  static constexpr int kBlockSlots = 100;
  PreMergeNodeHeap() = default;
  PreMergeNodeHeap(const PreMergeNodeHeap &) = delete;
  PreMergeNodeHeap &operator=(const PreMergeNodeHeap &) = delete;
  ~PreMergeNodeHeap();
  Node *Alloc();
  int GetBlockCount() const { return blocks_; }

 private:
  Node *last_block_ = nullptr;
  int used_ = kBlockSlots - 1;
  int blocks_ = 0;
};

// Lives for one window's move pass; its destructor writes the caches to redraw into `queue`,
// dependents before what they depend on. Caches caught in a cycle are left out and logged.
class QUINDLE_API PreMergeSort {
 public:
  explicit PreMergeSort(std::deque<Element *> &queue) : queue_(queue) {}
  PreMergeSort(const PreMergeSort &) = delete;
  PreMergeSort &operator=(const PreMergeSort &) = delete;
  ~PreMergeSort();
  void Call(Element *element);
  void DependOn(Element *element);
  void Ret();
  // The elements the last gather left out (a cycle and what it depends on).
  size_t LeftOutCount() const { return marks_.size(); }
  // Runs the sort now (the destructor does it otherwise); answers how many were left out.
  size_t GatherSort();

 private:
  PreMergeNodeHeap pool_;
  std::map<Element *, uint8_t> marks_;
  std::deque<Element *> stack_;
  PreMergeNodeHeap::Node *edges_ = nullptr;
  std::deque<Element *> &queue_;
  bool gathered_ = false;
};

}  // namespace PubQuindle

#endif
