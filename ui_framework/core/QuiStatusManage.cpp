// Element state registries.
#include "quindle/QuiStatusManage.h"

#include "quindle/Element.h"

namespace PubQuindle {

// Keeps a map from an id to the element that holds some state for it, with one reference per held
// element. SetStatus swaps the holder, tells the loser and then the gainer through StatusChanged,
// and ends with FinishStatusChanged, where both elements are known together. The derived managers
// turn these hooks into capture, mouse-over, focus and pressed state. Destruction empties the map
// before releasing, so code run by a release finds no entries.
QuiStatusManage::~QuiStatusManage() {
  auto map = std::move(map_);
  map_.clear();
  for (auto &entry : map)
    if (entry.second) entry.second->Release();
}

void QuiStatusManage::StatusChanged(Element *, uint32_t, signed char) {}
void QuiStatusManage::FinishStatusChanged(Element *, Element *) {}

void QuiStatusManage::SetStatus(uint32_t id, Element *element) {
  Element *previous = nullptr;
  auto it = map_.find(id);
  if (it == map_.end()) {
    map_.emplace(id, QuiRetain(element));
    if (element) StatusChanged(element, id, 1);
  } else if (it->second != element) {
    // The new element is retained before any notification, since a handler might drop the last
    // other reference to it.
    QuiRetain(element);
    previous = it->second;
    if (previous) StatusChanged(previous, id, 0);
    map_[id] = element;  // the entry may have moved during the notification
    if (element) StatusChanged(element, id, 1);
  }
  // This also runs when the element already held the id; previous is then null. The old holder's
  // reference is kept until the hook has finished with it.
  FinishStatusChanged(previous, element);
  if (previous) previous->Release();
}

// Returns a borrowed pointer, while GetStatusByIndex hands out a reference.
Element *QuiStatusManage::GetStatus(uint32_t id) const {
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : it->second;
}

void QuiStatusManage::ClearID(uint32_t id) { map_.erase(id); }

// The index follows map iteration order, so changing the map between calls can shift positions.
// Either output may be null.
signed char QuiStatusManage::GetStatusByIndex(Element **element, uint32_t *id, uint32_t index) const {
  if (index >= map_.size()) return 0;
  auto it = map_.begin();
  std::advance(it, index);
  if (element) *element = QuiRetain(it->second);
  if (id) *id = it->first;
  return 1;
}

// SetStatus calls this hook only with a non-null element, so overrides may dereference it.
void QuiCaptureManage::StatusChanged(Element *element, uint32_t, signed char gained) {
  element->SetCaptured(gained);
}

// The id 0xFFFFFFFF is the mouse slot and the other ids are touches. A null element asks whether
// anyone holds the capture.
signed char QuiCaptureManage::HasMouseCaptured(Element *element) const {
  Element *holder = GetStatus(0xFFFFFFFFu);
  return element ? holder == element : holder != nullptr;
}

signed char QuiCaptureManage::HasTouchCaptured(Element *element) const {
  for (auto &[id, holder] : map_)
    if (id != 0xFFFFFFFFu && holder && (!element || holder == element)) return 1;
  return 0;
}

signed char QuiCaptureManage::IsCapturedExcept(Element *element) const {
  for (auto &entry : map_)
    if (entry.second && entry.second != element) return 1;
  return 0;
}

// Counts slots, not elements: one element holding the mouse and one touch yields 2.
uint32_t QuiCaptureManage::GetCapturedCount(Element *element) const {
  uint32_t n = 0;
  for (auto &entry : map_)
    if (entry.second && (!element || entry.second == element)) ++n;
  return n;
}

namespace {

// Clears the state on `previous` and its ancestors below the common ancestor, then sets it on
// `current` and its ancestors below it.
template <class Apply>
void AncestorWalk(Element *previous, Element *current, Apply apply) {
  // If C and D are both children of B, moving from C to D clears C, sets D and leaves B and its
  // ancestors alone. Without a previous element common is null, so the setting walk runs up to the
  // root.
  Element *common = previous ? previous->FindCommonAncestor(current) : nullptr;
  if (previous)
    for (Element *e = previous; e && e != common; e = e->GetParentElement()) apply(e, false);
  if (current && current != common)
    for (Element *e = current; e && e != common; e = e->GetParentElement()) apply(e, true);
  if (common) common->Release();
}

}  // namespace

void QuiMouseOverManage::StatusChanged(Element *element, uint32_t, signed char gained) {
  element->SetStateBit(kEleMouseDirectlyOver, gained);
  element->UpdateValue(kPropIsMouseDirectlyOver, VT_Bool, &gained);
}

void QuiMouseOverManage::FinishStatusChanged(Element *previous, Element *current) {
  AncestorWalk(previous, current, [](Element *e, bool on) {
    signed char v = on;
    e->SetStateBit(kEleMouseOver, on);
    e->UpdateValue(kPropIsMouseOver, VT_Bool, &v);
  });
}

void QuiFocusManage::StatusChanged(Element *element, uint32_t, signed char gained) {
  // Skipping an unchanged state keeps the routed event from being raised twice. The flag is set
  // before the event, so handlers see the new state.
  if (!element || (element->IsFocused() != 0) == (gained != 0)) return;
  element->SetIsFocused(gained);
  EventArgs args(gained ? 0x20010 : 0x2000F, element);
  element->RouteEvent(&args);
}

void QuiFocusManage::FinishStatusChanged(Element *previous, Element *current) {
  AncestorWalk(previous, current, [](Element *e, bool on) { e->SetIsFocusWithin(on); });
}

void QuiPressedManage::StatusChanged(Element *element, uint32_t, signed char gained) {
  element->SetStateBit(kElePressed, gained);
  element->UpdateValue(kPropIsPressed, VT_Bool, &gained);
}

}  // namespace PubQuindle
