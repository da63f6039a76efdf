// Render caches: owners and rectangles, the cache rectangle's growth and screen limit, and the
// dependency sort over the move pass.
#include "quindle/QuiPreMerge.h"

#include <cstdio>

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
  if (!owners_.insert(element).second) return -1;
  AddRef();
  return 1;
}

void QuiPreMerge::RemoveOwner(Element *element) {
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

// ---- Edge pool ----

PreMergeNodeHeap::~PreMergeNodeHeap() {
  while (last_block_) {
    Node *previous = last_block_->next;
    delete[] last_block_;
    last_block_ = previous;
  }
}

PreMergeNodeHeap::Node *PreMergeNodeHeap::Alloc() {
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
  if (!marks_.empty())
    std::fprintf(stderr, "quindle: %zu render caches depend on each other in a cycle; not redrawn this frame\n",
                 marks_.size());
  return marks_.size();
}

}  // namespace PubQuindle
