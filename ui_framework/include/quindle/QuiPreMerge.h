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

namespace PubQuindle {

class Element;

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

 private:
  QuiPreMerge() = default;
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
