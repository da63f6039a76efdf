// The element: tree, life cycle, templates, properties and their reactions.
#include "quindle/Element.h"
#include "quindle/QuiPreMerge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "quindle/Convert.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiParser.h"
#include "quindle/Resources.h"
#include "quindle/Style.h"
#include "quindle/TextBlock.h"
#include "quindle/ToolTips.h"
#include "quindle/TouchStatus.h"
#include "quindle/Triggers.h"
#include "quindle/QuiTransform.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {
// The caller's pointer is nulled before Destroy runs, so code reached from the teardown finds no
// tree instead of a half-ended one. No Release follows: throughout these functions Destroy is
// treated as taking the caller's reference with it.
void DestroyTree(Element *&root) {
  Element *old = root;
  root = nullptr;
  if (old) old->Destroy();
}

// A missing or empty Key attribute leaves the key as it was.
void ReadTemplateKey(QuiParser *parser, Key &key) {
  if (const char *t = parser->GetAttribute("Key"); t && *t) key = Key(t);
}
}  // namespace

ControlTemplate::ControlTemplate(Element *root) : root_(QuiRetain(root)) {}
ControlTemplate::~ControlTemplate() {
  DestroyTree(root_);
  QuiReleaseClear(triggers_);
}
// TargetType is taken over even when it is empty, while an empty TargetCID is skipped and keeps
// the earlier id. A null parser is the one case that returns 0.
signed char ControlTemplate::Parse(QuiParser *parser) {
  if (!parser) return 0;
  ReadTemplateKey(parser, key_);
  if (const char *t = parser->GetAttribute("TargetType")) target_type_ = t;
  if (const char *t = parser->GetAttribute("TargetCID"); t && *t) target_cid_ = Convert::ToDWord(t);
  return 1;
}
// Hands out the template's own tree with a reference for the caller to release. It is the shared
// original, so OnApplyTemplate copies it before anything is inserted into an element.
Element *ControlTemplate::RetainTemplate() const { return QuiRetain(root_); }
void ControlTemplate::SetTemplate(Element *root) {
  // Setting the same root again must stop here, because the next step would destroy the very tree
  // that is to be kept.
  if (root == root_) return;
  DestroyTree(root_);
  root_ = QuiRetain(root);
}
void ControlTemplate::SetTriggers(Triggers *triggers) { QuiRetainSet(triggers_, triggers); }
Triggers *ControlTemplate::RetainTriggers() const { return QuiRetain(triggers_); }
void ControlTemplate::_Destroy() {
  DestroyTree(root_);
  // The triggers are destroyed here, not merely released as in the destructor. Clearing the member
  // first means the destructor later finds nothing left to release.
  if (Triggers *t = triggers_) {
    triggers_ = nullptr;
    t->Destroy();
  }
  key_ = Key();
  Object::_Destroy();
}

DataTemplate::DataTemplate(Element *root) : root_(QuiRetain(root)) {}
DataTemplate::~DataTemplate() { DestroyTree(root_); }
signed char DataTemplate::Parse(QuiParser *parser) {
  if (!parser) return 0;
  ReadTemplateKey(parser, key_);
  return 1;
}
Element *DataTemplate::RetainTemplate() const { return QuiRetain(root_); }
// Takes its own reference to the new root after ending the old tree; passing null just empties the
// template. The early return protects a root that is set to itself.
void DataTemplate::SetTemplate(Element *root) {
  if (root == root_) return;
  DestroyTree(root_);
  root_ = QuiRetain(root);
}
void DataTemplate::_Destroy() {
  DestroyTree(root_);
  key_ = Key();
  Object::_Destroy();
}

// The low byte of element_flags_ holds the opacity, so 0xFF starts an element fully opaque. The
// state bits set beside it match an element with no parent to restrict it; RecalcTriState corrects
// them after insertion.
Element::Element() : element_flags_(0xFFu | kEleHitTestVisible | kEleHitTestVisibleForSub | kEleIsPosInteger | kEleIsVisible) {
  DPOINT centre{0.5, 0.5};
  SetValue(kPropRenderTransformOriginForSub, VT_DPoint, &centre);
}

// Children are released here but not destroyed. After a regular _Destroy the list is already empty
// and the pointers are null, so this covers what an element still holds when it goes without one.
Element::~Element() {
  QuiReleaseClear(resources_);
  for (Element *child : children_) child->Release();
  QuiReleaseClear(back_object_);
  QuiReleaseClear(window_);
  QuiReleaseClear(template_parent_);
}

uint32_t Element::_GetClassId() const { return 2; }

// Returns a new element whose single creation reference belongs to the caller. The work is in
// _Copy, which also copies the children by calling this method on each of them.
Object *Element::Copy() {
  auto *copy = new Element();
  copy->_Copy(this);
  return copy;
}

// Base values are copied first, because the transform step below looks at what that copy put into
// the slots. A source that is not an Element stops after the base part. Window, parent and
// template parent are not taken over; InsertChild or OnApplyTemplate sets them for the copy.
void Element::_Copy(Object *source) {
  DependencyObject::_Copy(source);
  auto *from = dynamic_cast<Element *>(source);
  if (!from) return;
  // The masks choose which bits come from the source, and the rest keep the copy's own state. With
  // a source opacity of 0x80 the low byte becomes 0x80, while bits such as kEleCaptured, which
  // describe one element at run time, stay as they are.
  const uint32_t copied_element = 0xFFu | kEleHitTestVisible | kEleHitTestVisibleForSub;
  element_flags_ = (element_flags_ & ~copied_element) | (from->element_flags_ & copied_element);
  transform_root_ = from->transform_root_;
  render_flags_ = (render_flags_ & ~1u) | (from->render_flags_ & 1u);
  const uint32_t copied_layout = kLayUseMergeCache | kLayNoScreenLimit;
  layout_flags_ = (layout_flags_ & ~copied_layout) | (from->layout_flags_ & copied_layout);
  if (layout_flags_ & kLayUseMergeCache) BeginPreMergeQuoted();
  available_ = from->available_;
  hit_alpha_ = from->hit_alpha_;
  tips_template_ = from->tips_template_;
  tips_delay_ = from->tips_delay_;
  full_tips_for_text_ = from->full_tips_for_text_;
  dynamic_styles_ = from->dynamic_styles_;
  // Each copy owns copies of the transforms (they are parented to one element).
  for (uint32_t id : {kPropRenderTransform, kPropRenderTransformForSub}) {
    QuiValue *v = GetLocalValue(id);
    auto *t = v ? dynamic_cast<QuiTransform *>(v->PeekObject()) : nullptr;
    if (t && !t->GetParent()) {
      // The value copy already made a clone of our own: keep it (a second clone would strand
      // this one, whose group members point back at it).
      t->RetainSetParent(this);
    } else if (t) {
      auto *copy = static_cast<QuiTransform *>(t->Copy());
      // The slot has to hold the clone before Release gives up the creation reference, or the
      // clone would end here.
      SetValue(id, VT_Object, copy);
      copy->RetainSetParent(this);
      copy->Release();
    }
    if (v) v->Release();
  }
  transform_root_ = from->transform_root_;
  SetResource(from->resources_);  // shared, as the template's own elements share it
  // An element marked as a template boundary is copied without its children. For others the
  // recursion goes through Copy, so each child is copied as its own class.
  if (!(element_flags_ & kEleTemplateBoundary)) {
    for (Element *child : from->children_) {
      auto *copy = static_cast<Element *>(child->Copy());
      if (!copy) continue;
      // InsertChild takes its own reference, so the creation reference is released straight after.
      InsertChild(-1, copy);
      copy->Release();
    }
  }
}

// Invalidation comes first, while the child still has its parent and window. SetWindow(nullptr)
// then carries the loss of the window down the child's whole subtree. The entry in children_ and
// its reference are left to the caller.
void Element::DetachChildLinks(Element *child) {
  child->InvalidToRenderTarget(1);
  child->RetainSetParent(nullptr);
  child->SetWindow(nullptr);
}

void Element::_Destroy() {
  // Leaving the parent drops the parent's reference, which could be the last one. This extra
  // reference keeps the object valid until the Release at the end.
  AddRef();
  if (ToolTips *tip = tool_tips_) {  // the tip holds this element: end it first
    tool_tips_ = nullptr;
    tip->Destroy();
  }
  InvalidToRenderTarget(1);
  if (QuiPreMerge *cache = pre_merge_) {  // leave the cache; other owners may keep it
    pre_merge_ = nullptr;
    SetLayoutFlag(kLayPreMergeNeeded | kLayUseMergeCache, false);
    cache->RemoveOwner(this);
  }
  if (back_object_) {
    Element *back = back_object_;
    back_object_ = nullptr;
    back->RetainSetParent(nullptr);
    back->SetWindow(nullptr);
    back->Destroy();
  }
  // Has to run while children_ and the window are still in place: clearing the template parent
  // passes null on to the children. It also drops the reference an element holds on itself when it
  // is its own template parent.
  DetachTemplateParent();
  if (Element *parent = GetParentElement()) parent->RemoveChild(this);
  // Needed even after RemoveChild. A back object has a parent but is not in that parent's
  // children_, so RemoveChild finds nothing and this call cuts the link.
  RetainSetParent(nullptr);
  QuiReleaseClear(window_);
  // The list is moved out first and each child loses its parent before it is destroyed. Otherwise
  // the child's own _Destroy would call RemoveChild here and change the list during the walk.
  // Destroy uses up the reference the list held.
  auto children = std::move(children_);
  children_.clear();
  for (Element *child : children) {
    child->RetainSetParent(nullptr);
    child->Destroy();
  }
  // Takes back the bindings that InstallPropertyTrigger recorded for styles. Each pair is a
  // watched property and the property of this element that depends on it.
  for (auto &[watched, own] : style_trigger_deps_) UnbindDependProperty(watched, this, own);
  style_trigger_deps_.clear();
  QuiReleaseClear(resources_);
  dynamic_styles_.clear();
  for (Triggers **slot : {&event_triggers_, &style_event_triggers_, &template_event_triggers_}) {
    if (Triggers *t = *slot) {
      *slot = nullptr;
      // Actions started by style or template triggers are stopped and removed here, as StopAndDrop
      // does. The element's own event triggers skip this step.
      if (slot != &event_triggers_) {
        for (TriggerBase *item : t->Items())
          if (auto *event = dynamic_cast<EventTrigger *>(item)) event->StopActions(kStopRemove);
      }
      t->RetainSetParent(nullptr);
      t->Destroy();
    }
  }
  for (uint32_t id : {kPropRenderTransform, kPropRenderTransformForSub}) {
    QuiValue *v = GetLocalValue(id);
    auto *t = v ? dynamic_cast<QuiTransform *>(v->PeekObject()) : nullptr;
    // Ends a transform only when it is parented to this element; one with another parent stays
    // untouched. The added reference is the one Destroy uses up, since the slot still holds its
    // own.
    if (t && t->GetParent() == this) {
      t->AddRef();
      t->RetainSetParent(nullptr);
      t->Destroy();
    }
    if (v) v->Release();
  }
  final_matrix_.reset();
  // An instant background that was never placed holds itself through its slots: end it here.
  if (QuiValue *instant = GetLocalValue(kPropBackgroundInstant)) {
    auto *background = dynamic_cast<Element *>(instant->PeekObject());
    // A background that has a parent was placed as a back object, here or elsewhere, and is ended
    // by its holder. Only one without a parent is ended at this point.
    if (background && background->IsAlive() && !background->GetParent()) {
      background->AddRef();
      background->Destroy();
    }
    instant->Release();
  }
  // The base goes last because the steps above still read local values from its slots.
  DependencyObject::_Destroy();
  Release();
}

// Creates the dictionary on first request. A dead element gets no new one, so the result can be
// null. The caller releases what it gets.
Resources *Element::RetainResource() {
  if (!resources_ && IsAlive()) resources_ = new Resources();
  return QuiRetain(resources_);
}

void Element::SetResource(Resources *resources) { QuiRetainSet(resources_, resources); }

QuiValue *Element::TryGetResourceValueSelf(const Key *key) {
  return resources_ ? resources_->RetainResValue(key) : nullptr;
}

QuiValue *Element::TryGetStaticResourceValueSelf(const Key *key) { return TryGetResourceValueSelf(key); }

// Looks at this element's own dictionary and goes no further. The found object comes with a
// reference, which RetainDataTemplateTree gives back after use.
Object *Element::TryFindResourceSelf(const Key *key) {
  Object *found = nullptr;
  return resources_ && resources_->Get(key, &found) ? found : nullptr;
}

// Returns the root inside the template itself, not a copy, with a reference for the caller. The
// result is null for an empty key, an unknown key, a resource of another type or a template
// without a root.
Element *Element::RetainDataTemplateTree(const char *key) {
  if (!key || !*key) return nullptr;
  Key k(key);
  Object *resource = TryFindResource(&k);
  auto *templ = dynamic_cast<DataTemplate *>(resource);
  Element *root = templ ? templ->RetainTemplate() : nullptr;
  if (resource) resource->Release();
  return root;
}

// Copies the shared root together with a name scope, so each call gives an independent tree. The
// caller owns the result.
Element *Element::InstantDataTemplate(const char *key) {
  Element *root = RetainDataTemplateTree(key);
  if (!root) return nullptr;
  auto *copy = dynamic_cast<Element *>(root->CopyObjectWithNameScope());
  root->Release();
  return copy;
}

// Only records the key; the style takes effect at the next ApplyStyle. Keys are not checked for
// duplicates and are applied in the order they were pushed.
void Element::PushDynamicStyle(const char *key) {
  if (key && *key) dynamic_styles_.emplace_back(key);
}

Element *Element::GetParentElement() const { return dynamic_cast<Element *>(GetParent()); }

// Refuses a null child, the element itself, a child that already has a parent, and any child once
// this element is dead. Index -1 appends. With three children the valid positions are 0 to 3, and
// 4 returns 0 with nothing changed. The list takes its own reference.
signed char Element::InsertChild(int index, Element *child) {
  if (!child || child->GetParent() || !IsAlive() || child == this) return 0;
  int count = static_cast<int>(children_.size());
  if (index == -1) index = count;
  if (index < 0 || index > count) return 0;
  child->AddRef();
  children_.insert(children_.begin() + index, child);
  // The parent is linked before the window and the recalculation, because _tPostInsertChild reads
  // the parent's effective values to work out the child's.
  child->RetainSetParent(this);
  child->SetWindow(window_);
  child->_tPostInsertChild();
  LInfoUpdated(kLInfoChildren, 1);
  return 1;
}

// Shifts one entry and keeps the order of the others. From 0 to 2, A B C D becomes B C A D; from 3
// to 1 it becomes A D B C. Indices out of range are ignored. It neither invalidates nor reports a
// layout change, so that is up to the caller.
void Element::MoveChildEntry(size_t from, size_t to) {
  if (from >= children_.size() || to >= children_.size() || from == to) return;
  auto at = children_.begin();
  if (from < to) std::rotate(at + from, at + from + 1, at + to + 1);
  else std::rotate(at + to, at + from, at + from + 1);
}

// Gives up the list's reference, so a caller that still needs the child must hold one of its own.
// Returns 0 when the child is not in the list or this element is already torn down.
signed char Element::RemoveChild(Element *child) {
  if (GetLifeState() == kLifeTornDown || !child) return 0;
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return 0;
  // The scope is fetched only to see whether the child has one of its own, in which case its names
  // travel with it. The reference from the query is returned at once.
  if (NameScope *own = child->RetainNameScope()) {
    own->Release();
  } else {
    QuiLayout::GetCurrent()->InsertNameScopePri(child);  // its names move to the scope of its new place
  }
  DetachChildLinks(child);
  // The entry is looked up again because detaching runs window and parent reactions, and the
  // earlier iterator must not be relied on after them.
  children_.erase(std::find(children_.begin(), children_.end(), child));
  child->Release();
  LInfoUpdated(kLInfoChildren, 1);
  return 1;
}

// Passes the list's reference on to the caller, who must release or destroy the child. Unlike
// RemoveChild it does not queue the child for a new name scope, which suits OnApplyTemplate, where
// the children are destroyed right away.
Element *Element::RemoveChildAtRetain(int index) {
  if (GetLifeState() == kLifeTornDown || index < 0 || index >= static_cast<int>(children_.size())) return nullptr;
  Element *child = children_[static_cast<size_t>(index)];
  DetachChildLinks(child);
  children_.erase(children_.begin() + index);
  LInfoUpdated(kLInfoChildren, 1);
  return child;
}

// Only the order in the list changes. Parent, window and references stay the same, so a redraw is
// requested but no layout report is made.
void Element::MoveChildToEnd(Element *child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  children_.erase(it);
  children_.push_back(child);
  InvalidateRender(1);
}

void Element::MoveChildToHead(Element *child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  children_.erase(it);
  children_.insert(children_.begin(), child);
  InvalidateRender(1);
}

// Searches depth first, beginning with this element, and the first match in child order wins. The
// match is returned with a reference. On failure *out is left untouched, and back objects are not
// searched.
signed char Element::FindElement(const char *name, Element **out) {
  if (!name || !out) return 0;
  if (std::strcmp(GetID(), name) == 0) {
    *out = QuiRetain(this);
    return 1;
  }
  for (Element *child : children_)
    if (child->FindElement(name, out)) return 1;
  return 0;
}

// Walks up from this element and returns the first one that is, or contains, the other, so the
// result is the nearest. It can be this element itself, or the other if that lies above. Elements
// in separate trees give null. The caller releases the result.
Element *Element::FindCommonAncestor(Element *other) {
  if (!other) return nullptr;
  for (Element *a = this; a; a = a->GetParentElement())
    if (a == other || a->IsAncestor(other)) return QuiRetain(a);
  return nullptr;
}

// The test is strict: the walk starts at the other's parent, so an element does not count as its
// own ancestor. FindCommonAncestor therefore compares for equality separately.
signed char Element::IsAncestor(const Element *other) const {
  if (!other) return 0;
  for (Element *p = other->GetParentElement(); p; p = p->GetParentElement())
    if (p == this) return 1;
  return 0;
}

// Returns a borrowed pointer, and the element itself when it has no parent.
Element *Element::GetRoot() {
  Element *e = this;
  while (Element *p = e->GetParentElement()) e = p;
  return e;
}

// Sets the window for the whole subtree. If this element already has that window, the call ends
// without visiting the children, so the tree relies on parent and children being switched
// together.
void Element::SetWindow(Window *window) {
  if (window == window_) return;
  // In a direct change from one window to another the element detaches while window_ still names
  // the old one. When the window is merely taken away, the detach happens further down, after the
  // release.
  if (window_ && window) _DetachSelf();
  if (window_) {
    InvalidToRenderTarget(1);
    QuiReleaseClear(window_);
  }
  window_ = QuiRetain(window);
  if (window_) {
    InvalidateRender(1);
    _AttachSelf();
  } else {
    _DetachSelf();
  }
  OnWindowChanged();
  if (back_object_) back_object_->SetWindow(window);
  // Walked by index and with the size read anew each time, because the reactions of a child could
  // change children_ and make iterators invalid.
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->SetWindow(window);
}

// Recalculates this element before its children, since each child combines its own value with the
// effective value of its parent. The back object is visited separately because it is not part of
// children_.
void Element::_tPostInsertChild() {
  RecalcTriState(kPropIsVisible);
  RecalcTriState(kPropIsEnable);
  RecalcTriState(kPropIsPosInteger);
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->_tPostInsertChild();
  if (back_object_) back_object_->_tPostInsertChild();
}

// Replaces the element held behind the children. The old one is unlinked from parent and window
// and then destroyed, not just released, so a back object cannot be reused after it is replaced.
void Element::SetBackObject(Element *element) {
  if (element == back_object_) return;
  if (Element *old = back_object_) {
    back_object_ = nullptr;
    old->RetainSetParent(nullptr);
    old->SetWindow(nullptr);
    old->Destroy();
  }
  UpdateValue(kPropBackObject, VT_Object, element);
  if (element) {
    // The same steps as in InsertChild, done by hand because the back object does not enter
    // children_: reference, parent, window, then the effective values that depend on the parent.
    back_object_ = QuiRetain(element);
    element->RetainSetParent(this);
    element->SetWindow(window_);
    element->_tPostInsertChild();
  } else {
    ClearValue(kPropBackObject);
  }
  LInfoUpdated(kLInfoChildren, 1);
  InvalidateRender(1);
}

void Element::RetainSetBackgroundInstant(Element *element) {
  if (element) SetValue(kPropBackgroundInstant, VT_Object, element);
  else ClearValue(kPropBackgroundInstant);
}

// Chooses the background in a fixed order: an instant element first, then a copy made from a data
// template, then none. OnPropertyUpdated calls it for a change of either property, so clearing the
// instant one brings the template back.
void Element::UpdateBackground() {
  QuiValue *instant = GetValue(kPropBackgroundInstant);
  Element *element = instant ? dynamic_cast<Element *>(instant->PeekObject()) : nullptr;
  if (element) {
    // The element needs its own reference before the value is released, as the value may be what
    // keeps it alive.
    element->AddRef();
    instant->Release();
    // An element has one parent at most. If the instant background already belongs to another, the
    // current back object stays as it is. If it is the current one, SetBackObject returns without
    // doing anything.
    if (element->GetParent() && element != back_object_) {
      element->Release();
      return;  // already placed elsewhere
    }
    SetBackObject(element);
    element->Release();
    return;
  }
  if (instant) instant->Release();
  QuiValue *background = GetValue(kPropBackground);
  auto *templ = background ? dynamic_cast<DataTemplate *>(background->PeekObject()) : nullptr;
  Element *root = templ ? templ->RetainTemplate() : nullptr;
  if (background) background->Release();
  if (!root) {
    SetBackObject(nullptr);
    return;
  }
  // The template's root is shared by every element that uses it, so a copy is placed and the
  // original is only released.
  auto *copy = static_cast<Element *>(root->CopyObjectWithNameScope());
  root->Release();
  SetBackObject(copy);
  if (copy) copy->Release();
}

DependencyObject *Element::GetTemplateParent() { return template_parent_; }

signed char Element::BeParseControlTemplate() { return (layout_flags_ & kLayParsingControlTemplate) != 0; }

void Element::SetParseControlTemplateStatus(signed char on) { SetLayoutFlag(kLayParsingControlTemplate, on); }

// Sets the parent on this element and offers it to the children and the back object. It does not
// check for a boundary at this element, unlike TrySetTemplateParent, because here the element is
// the starting point of the change.
void Element::SetTemplateParent(DependencyObject *object) {
  if (object == template_parent_) return;
  if (template_parent_) {
    _DetachTemplateParent();
    QuiReleaseClear(template_parent_);
  }
  template_parent_ = QuiRetain(object);
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->TrySetTemplateParent(object);
  if (back_object_) back_object_->TrySetTemplateParent(object);
}

void Element::TrySetTemplateParent(DependencyObject *object) {
  if (object == template_parent_) return;
  if (template_parent_) {
    _DetachTemplateParent();
    QuiReleaseClear(template_parent_);
  }
  template_parent_ = QuiRetain(object);
  // A boundary element takes the template parent itself but does not hand it on, so the elements
  // inside keep the one they have.
  if (element_flags_ & kEleTemplateBoundary) return;
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->TrySetTemplateParent(object);
  if (back_object_) back_object_->TrySetTemplateParent(object);
}

void Element::DetachTemplateParent() { SetTemplateParent(nullptr); }

// Stores the key as a dynamic resource reference instead of a template object. SetLocalTemplate
// puts the object into the same property directly.
void Element::SetTemplate(const char *key) { InsertDynamicMarkupExtension(kPropTemplate, key); }

void Element::SetLocalTemplate(ControlTemplate *templ) {
  if (!templ) ClearValue(kPropTemplate);
  else SetValue(kPropTemplate, VT_Object, templ);
}

namespace {

// Counts the element and all its descendants through the child lists; a root with two childless
// children gives 3. Back objects are not included.
uint32_t CountElements(Element *e) {
  uint32_t n = 1;
  for (size_t i = 0; i < e->GetChildCount(); ++i) n += CountElements(e->GetChild(i));
  return n;
}

}  // namespace

// Removes the previous template's result and builds the new one. The old content goes away even
// when nothing replaces it, so a return of 0 means the element now shows no template. That is the
// outcome for null, an object of another type, a dead element and both limits. Only a return of 1
// lets OnPropertyUpdated finish and announce the template.
signed char Element::OnApplyTemplate(Object *object) {
  auto *templ = dynamic_cast<ControlTemplate *>(object);
  // Destroying the old children and clearing the template parent drop references, one of which
  // this element may hold on itself. Every exit below must release this one.
  AddRef();
  if (layout_flags_ & kLayTemplateApplied) {
    SetLayoutFlag(kLayTemplateApplied, false);
    SetLayoutFlag(kLayChildrenFromTemplate, false);
    applied_template_ = nullptr;
    template_copy_elements_ = 0;
    // Goes from the last child to the first, so removing one does not shift the indices still to
    // come.
    for (int i = static_cast<int>(children_.size()) - 1; i >= 0; --i) {
      if (Element *child = RemoveChildAtRetain(i)) child->Destroy();
    }
    SetTemplateParent(nullptr);
  }
  // These run even if no template was applied before, so the trigger lists are empty before new
  // entries are pushed.
  ClearControlTemplateEventTrigger();
  ClearAllControlTemplateEnterExitActionsTrigger();
  if (!templ || !IsAlive()) {
    Release();
    return 0;
  }
  // Each enclosing element that shows a template is one level (an element that shows its template is
  // its own template parent, so that chain cannot be walked).
  int nesting = 0;
  for (Element *p = GetParentElement(); p && nesting < kMaxTemplateNesting; p = p->GetParentElement())
    if (p->layout_flags_ & kLayTemplateApplied) ++nesting;
  // The count covers ancestors only, and this element's own flag was cleared above. Stopping here
  // ends the recursion of a template that contains an element using the same template.
  if (nesting >= kMaxTemplateNesting) {
    std::fprintf(stderr, "quindle: template%s%s not applied to %s \"%s\": templates nested deeper than %d (a template that instantiates itself)\n",
                 templ->GetKey() ? " " : "", templ->GetKey() ? templ->GetKey()->Text() : "", GetClassName(), GetID(),
                 kMaxTemplateNesting);
    Release();
    return 0;
  }
  // What copies of this template made inside the outermost element that shows it: a template
  // that instantiates itself twice doubles that at every level.
  Element *holder = this;
  // The last match on the way up wins, which is the outermost ancestor showing this same template.
  // Without one, the element keeps the count itself.
  for (Element *p = GetParentElement(); p; p = p->GetParentElement())
    if ((p->layout_flags_ & kLayTemplateApplied) && p->applied_template_ == templ) holder = p;
  auto *scope = new NameScope();
  // The new scope is current while the template is copied and its triggers are installed. Each way
  // out from here must put the previous scope back, or names made later would go to this one.
  NameScope *previous = NameScope::SetCurrentNameScope(scope);
  SetLayoutFlag(kLayTemplateApplied, true);
  SetLayoutFlag(kLayChildrenFromTemplate, true);
  Element *copy = nullptr;
  if (Element *root = templ->RetainTemplate()) {
    copy = static_cast<Element *>(root->Copy());
    root->Release();
  }
  const uint32_t made = copy ? CountElements(copy) : 0;
  // The min keeps the unsigned subtraction from wrapping once the count has reached the limit. If
  // the limit were 100 and 90 elements had been made, 10 more would pass and 11 would be refused.
  // An empty template counts 0 and passes, so copy cannot be null inside this branch.
  if (made > kMaxTemplateCopyElements - std::min(holder->template_copy_elements_, kMaxTemplateCopyElements)) {
    std::fprintf(stderr, "quindle: template%s%s not applied to %s \"%s\": its copies would make more than %u elements (a template that instantiates itself)\n",
                 templ->GetKey() ? " " : "", templ->GetKey() ? templ->GetKey()->Text() : "", GetClassName(), GetID(),
                 kMaxTemplateCopyElements);
    copy->Destroy();
    SetLayoutFlag(kLayTemplateApplied, false);
    SetLayoutFlag(kLayChildrenFromTemplate, false);
    NameScope::SetCurrentNameScope(previous);
    scope->Release();
    Release();
    return 0;
  }
  // The count and the template are stored before InsertChild, so a nested element that applies the
  // same template during the insertion already finds them on its ancestor.
  holder->template_copy_elements_ += made;
  // Kept without a reference and used only to compare with other templates.
  applied_template_ = templ;
  {
    if (copy) {
      copy->RetainSetNameScope(scope);
      InsertChild(-1, copy);
      // The copy's root shows the element's values where the element has them.
      int count = 0;
      const PropTableRow *rows = GetElementPropTable(&count);
      for (int i = 0; i < count; ++i) {
        uint32_t id = rows[i].id;
        // Ids with a bit in 0xF000 are left out, so a property below 0x1000 can be bound while its
        // effective twin 0x1000 higher is not. Binding Template would give the copy's root the
        // template it was made from, and binding Margin would add the margin a second time inside
        // the element.
        if ((id & 0xF000u) || id == kPropStyle || id == kPropTemplate || id == kPropMargin || id == kPropFocusable)
          continue;
        if (FindPropTableRow(rows, i, rows[i].name)) continue;  // a name listed twice binds once
        auto *binding = new TemplateBindingExtension(rows[i].name);
        // The slot is created on the copy if needed and marked for evaluation; the value itself is
        // read from the template parent later, once that is set below.
        if (DependencyProperty *slot = copy->PrepareDependencyProperty(id)) {
          slot->SetTemplateBindingOverValue(binding);
          copy->InvalidateProperty(id);
        }
        binding->Release();
      }
      copy->Release();
    }
  }
  // Comes after the insertion so that the new child receives the template parent too. The element
  // is then its own template parent and holds a reference to itself, which ends in _Destroy or
  // when the template is replaced.
  SetTemplateParent(this);
  if (Triggers *triggers = templ->RetainTriggers()) {
    // Works on a list of its own with a reference on each trigger, so changes to the template's
    // collection during installation do no harm to the loop.
    std::vector<TriggerBase *> items = triggers->Items();
    for (TriggerBase *t : items) t->AddRef();
    for (TriggerBase *t : items) {
      if (auto *event = dynamic_cast<EventTrigger *>(t)) {
        // The template is shared, so this element gets its own copy of each event trigger.
        // Property triggers are installed through their setters and copied only if they have
        // actions.
        auto *copy = static_cast<EventTrigger *>(event->Copy());
        RetainPushControlTemplateEventTrigger(copy);
        copy->Release();
      } else if (auto *property = dynamic_cast<PropertyTriggerBase *>(t)) {
        InstallPropertyTrigger(property, scope);
      }
      t->Release();
    }
    triggers->Release();
  }
  // Gives the copied event triggers the scope of this template instance, in which the names of its
  // elements are found.
  if (template_event_triggers_) template_event_triggers_->RetainSetNameScope(scope);
  NameScope::SetCurrentNameScope(previous);
  scope->Release();
  Release();
  return 1;
}

// Connects a trigger's setters to the properties it watches. A scope means the trigger comes from
// a control template; null means it comes from a style. The result is 1 only if at least one
// setter was pushed, so a trigger that has just actions still gets them installed but returns 0.
signed char Element::InstallPropertyTrigger(PropertyTriggerBase *trigger, NameScope *template_scope) {
  if (!trigger) return 0;
  // The first call without a buffer asks for the number of ids and the second fills them in. The
  // list is then cut to the number really written.
  long n = trigger->GetPropertyID(this, nullptr, 0);
  if (n <= 0) return 0;
  std::vector<uint32_t> ids(static_cast<size_t>(n), 0);
  n = trigger->GetPropertyID(this, ids.data(), n);
  ids.resize(static_cast<size_t>(n));
  // An id of 0 marks a property this element does not have. If no id is valid, nothing could ever
  // set the trigger off, so it is not installed.
  bool any_id = false;
  for (uint32_t id : ids) any_id = any_id || id != 0;
  if (!any_id) return 0;
  signed char pushed = 0;
  for (Setter *setter : trigger->GetSetters()) {
    DependencyObject *target = this;
    DependencyObject *found = nullptr;
    // Target names are used for template triggers only; in a style every setter acts on this
    // element. If the name is not in the scope, that setter is skipped and the others go on.
    if (template_scope && !setter->TargetName().empty()) {
      found = template_scope->RetainFindName(setter->TargetName().c_str());
      if (!found) continue;
      target = found;
    }
    uint32_t own = target->Property2Index(setter->Property().c_str());
    if (own) {
      // Each watched property is bound to the one the setter writes. For a trigger that watches
      // two properties and sets one, this makes two bindings.
      for (uint32_t id : ids) {
        if (!id) continue;
        BindingDependProperty(id, target, own);
        // Only style bindings are recorded. Their target is this element, which is what ApplyStyle
        // and _Destroy rely on when they unbind the pairs.
        if (!template_scope) style_trigger_deps_.emplace_back(id, own);
      }
      if (template_scope) target->PushTPSetter(own, setter);
      else target->PushSTSetter(own, setter);
      pushed = 1;
    }
    if (found) found->Release();
  }
  if (trigger->EnterActionCount() || trigger->ExitActionCount()) {
    // One copy for all watched properties: a multi-trigger then runs its actions once per
    // transition, whichever property changed.
    auto *copy = static_cast<PropertyTriggerBase *>(trigger->Copy());
    for (uint32_t id : ids) {
      if (!id) continue;
      if (template_scope) RetainPushControlTemplateEnterExitActionsTrigger(id, copy);
      else RetainPushStyleEnterExitActionsTrigger(id, copy);
    }
    copy->Release();
  }
  return pushed;
}

namespace {
// Returns a borrowed pointer, or null if the slot is empty or holds something else. A caller that
// goes on to replace the slot's value has to take a reference first.
QuiTransform *TransformOf(Element *e, uint32_t id) {
  QuiValue *v = e->GetValue(id);
  auto *t = v ? dynamic_cast<QuiTransform *>(v->PeekObject()) : nullptr;
  if (v) v->Release();  // the slot keeps the transform alive
  return t;
}

// Gives `t` the origin and the element's size, then its matrix; false when refused.
signed char TransformIn(Element *e, QuiTransform *t, uint32_t origin_id, QuiMatrix &out) {
  // The origin stays 0,0 if the property gives no value. Origin and size are passed in at each
  // query because the transform object does not follow the element's layout by itself.
  DPOINT origin{0, 0};
  e->GetValue(origin_id, VT_DPoint, &origin);
  t->SetOriginX(origin.x);
  t->SetOriginY(origin.y);
  t->SetWidth(e->GetActualWidth());
  t->SetHeight(e->GetActualHeight());
  return t->GetMatrix(out);
}

QuiMatrix Times(const QuiMatrix &a, const QuiMatrix &b) {
  QuiMatrix o;
  QuiMatrix::Multiply(a, b, o);
  return o;
}
}  // namespace

// Ends the old transform only if this element owns it and it is not the one being set again. A
// transform that belongs to another parent is simply replaced in the slot.
void Element::RetainSetRenderTransform(QuiTransform *transform) {
  if (QuiTransform *old = GetRenderTransform(); old && old != transform && old->GetParent() == this) {
    old->AddRef();  // the element owned it: end it (it holds itself through its slots)
    old->RetainSetParent(nullptr);
    old->Destroy();
  }
  if (!transform) {
    ClearValue(kPropRenderTransform);
    return;
  }
  SetValue(kPropRenderTransform, VT_Object, transform);
  // The parent link marks ownership: the next replacement and _Destroy end only a transform whose
  // parent is this element.
  transform->RetainSetParent(this);
}

// Follows the same ownership steps as RetainSetRenderTransform, for the transform that acts on the
// children.
void Element::RetainSetRenderTransformForSub(QuiTransform *transform) {
  if (QuiTransform *old = GetRenderTransformForSub(); old && old != transform && old->GetParent() == this) {
    old->AddRef();  // the element owned it: end it (it holds itself through its slots)
    old->RetainSetParent(nullptr);
    old->Destroy();
  }
  if (!transform) {
    ClearValue(kPropRenderTransformForSub);
    return;
  }
  SetValue(kPropRenderTransformForSub, VT_Object, transform);
  transform->RetainSetParent(this);
}

QuiTransform *Element::GetRenderTransform() { return TransformOf(this, kPropRenderTransform); }
QuiTransform *Element::GetRenderTransformForSub() { return TransformOf(this, kPropRenderTransformForSub); }

void Element::GetLayoutTransform(QuiMatrix &out) const { out = QuiTranslation(actual_[0], actual_[1]); }

signed char Element::GetSelfFinalRenderTransform(QuiMatrix &out) {
  QuiTransform *t = GetRenderTransform();
  QuiMatrix m;
  if (!t || !TransformIn(this, t, kPropRenderTransformOrigin, m)) return 0;
  // Moves the element's corner to 0,0, applies the transform there and moves back. For an element
  // at 100,50 with a scale of 2 about its corner, the point 110,60 goes to 10,10, then 20,20, and
  // ends at 120,70.
  out = Times(Times(QuiTranslation(-actual_[0], -actual_[1]), m), QuiTranslation(actual_[0], actual_[1]));
  return 1;
}

// The matrix an element contributes to its descendants: first the transform meant for them, then
// its own, both inside the same shift to the corner and back. It returns 1 as soon as one of the
// two exists. If a transform refuses to give a matrix it is left out, and the two shifts alone
// cancel each other.
signed char Element::GetSelfFinalRenderTransformForSub(QuiMatrix &out) {
  QuiTransform *sub = GetRenderTransformForSub(), *own = GetRenderTransform();
  if (!sub && !own) return 0;
  QuiMatrix m = QuiTranslation(-actual_[0], -actual_[1]), t;
  if (sub && TransformIn(this, sub, kPropRenderTransformOriginForSub, t)) m = Times(m, t);
  if (own && TransformIn(this, own, kPropRenderTransformOrigin, t)) m = Times(m, t);
  out = Times(m, QuiTranslation(actual_[0], actual_[1]));
  return 1;
}

signed char Element::IsRootElementForRenderTransform(Element *) { return 0; }

// Collects the transforms from this element up to the root. The element itself adds only its own
// transform, while each ancestor adds the pair that applies to its content. The output is written
// in every case; the return value tells whether it can differ from identity.
signed char Element::GetFinalRenderTransform(QuiMatrix &out) {
  QuiMatrix m = matIdentity, t;
  signed char applied = 0;
  for (Element *x = this; x; x = x->GetParentElement()) {
    if (x == this ? x->GetSelfFinalRenderTransform(t) : x->GetSelfFinalRenderTransformForSub(t)) {
      m = Times(m, t);
      applied = 1;
    }
    // The check comes after the step, so a transform root still contributes its own matrix and
    // cuts off what lies above it.
    if (x->transform_root_ || IsRootElementForRenderTransform(x)) break;
  }
  double sx = 1, sy = 1;
  GetLayoutToRenderScale(sx, sy);
  // The layout scale is applied last, after all transforms. A scale of 1.5 makes the result count
  // as applied even when no element has a transform.
  if (sx != 1 || sy != 1) {
    m = Times(m, QuiMatrix{sx, 0, 0, 0, sy, 0, 0, 0, 1});
    applied = 1;
  }
  out = m;
  return applied;
}

// Goes through the whole subtree, because the final transform of every descendant includes the one
// that changed here.
void Element::InvalidFinalRenderTransform() {
  SetDirtyRenderTransform();
  InvalidateRender(1);
  if (back_object_) back_object_->InvalidFinalRenderTransform();
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->InvalidFinalRenderTransform();
}

// Gives the stored matrix, or identity with a return of 0 if none is stored. It does not calculate
// anything.
signed char Element::GetFinalRenderMatrix(QuiMatrix &out) const {
  out = final_matrix_ ? *final_matrix_ : matIdentity;
  return final_matrix_ != nullptr;
}

// Undoes everything earlier styles left and applies the current ones from scratch: setters,
// recorded bindings, event triggers and actions. Without that, repeated calls would add the same
// entries again.
void Element::ApplyStyle() {
  // Cleared at the start so that _OnResourceChanged can tell that the styles were already applied
  // within its CalcValue call.
  SetLayoutFlag(kLayStylePending, false);
  ClearStyleSetter();
  for (auto &[watched, own] : style_trigger_deps_) UnbindDependProperty(watched, this, own);
  style_trigger_deps_.clear();
  ClearStyleEventTrigger();
  ClearAllStyleEnterExitActionsTrigger();
  if (QuiValue *v = GetValue(kPropStyle)) {
    if (auto *style = dynamic_cast<Style *>(v->PeekObject())) style->ApplyStyle(this);
    v->Release();
  }
  // Uses a copy of the keys, since applying a style may change dynamic_styles_. These styles come
  // after the one from the Style property, and a key that finds no style is passed over.
  std::vector<Key> keys = dynamic_styles_;
  for (const Key &key : keys) {
    QuiValue *v = TryGetResourceValue(&key);
    if (auto *style = v ? dynamic_cast<Style *>(v->PeekObject()) : nullptr) style->ApplyStyle(this);
    if (v) v->Release();
  }
}

// Makes sure the styles are applied again after a resource change, but not twice. If calculating
// the Style property led to ApplyStyle, the flag is already cleared. If the property did not
// change, the flag is still set and the call here looks up the dynamic keys again.
void Element::_OnResourceChanged() {
  SetLayoutFlag(kLayStylePending, true);
  if (IsPropertyDirty(kPropStyle)) CalcValue(kPropStyle);
  if (layout_flags_ & kLayStylePending) ApplyStyle();
}

namespace {
// Replaces a trigger collection. The old one loses its parent and the slot's reference but is not
// destroyed, as others may still hold it. StopAndDrop is the variant that ends it.
void SetCollection(Element *owner, Triggers *&slot, Triggers *triggers) {
  if (slot == triggers) return;
  if (Triggers *old = slot) {
    slot = nullptr;
    old->RetainSetParent(nullptr);
    old->Release();
  }
  slot = QuiRetain(triggers);
  if (slot) slot->RetainSetParent(owner);
}

// The collection is created on the first push, so an element without triggers has a null slot.
// SetCollection takes its own reference, and the creation reference is released.
void PushInto(Element *owner, Triggers *&slot, EventTrigger *trigger) {
  if (!trigger) return;
  if (!slot) {
    auto *made = new Triggers(owner, nullptr);
    SetCollection(owner, slot, made);
    made->Release();
  }
  slot->RetainPush(trigger);
}

// Used for triggers from styles and templates, whose running actions must not outlive them. The
// slot is nulled first, so anything that reaches the element while actions stop sees no
// collection.
void StopAndDrop(Triggers *&slot) {
  Triggers *t = slot;
  if (!t) return;
  slot = nullptr;
  for (TriggerBase *item : t->Items())
    if (auto *event = dynamic_cast<EventTrigger *>(item)) event->StopActions(kStopRemove);
  t->RetainSetParent(nullptr);
  t->Destroy();
}

void RunMatching(Triggers *collection, uint32_t code, Element *target) {
  if (!collection) return;
  collection->AddRef();
  // Running an action can push triggers or drop the whole collection. The copied list and the
  // references keep the loop valid, and each trigger is released directly after its turn.
  std::vector<TriggerBase *> items = collection->Items();
  for (TriggerBase *t : items) t->AddRef();
  for (TriggerBase *t : items) {
    auto *event = dynamic_cast<EventTrigger *>(t);
    // Code 0 does not match anything. ParseEventCode returns 0 for an unknown name, so a trigger
    // with that code stays silent.
    if (event && event->GetEventCode() == code && code) event->RunActions(target);
    t->Release();
  }
  collection->Release();
}
}  // namespace

void Element::SetEventTriggersRetain(Triggers *triggers) { SetCollection(this, event_triggers_, triggers); }
Triggers *Element::RetainEventTriggers() const { return QuiRetain(event_triggers_); }
Triggers *Element::RetainStyleEventTriggers() const { return QuiRetain(style_event_triggers_); }
Triggers *Element::RetainControlTemplateEventTriggers() const { return QuiRetain(template_event_triggers_); }
void Element::RetainPushEventTrigger(EventTrigger *trigger) { PushInto(this, event_triggers_, trigger); }
void Element::RetainPushStyleEventTrigger(EventTrigger *trigger) { PushInto(this, style_event_triggers_, trigger); }
void Element::RetainPushControlTemplateEventTrigger(EventTrigger *trigger) {
  PushInto(this, template_event_triggers_, trigger);
}
void Element::ClearStyleEventTrigger() { StopAndDrop(style_event_triggers_); }
void Element::ClearControlTemplateEventTrigger() { StopAndDrop(template_event_triggers_); }

// Runs the element's own triggers first, then those of the style, then those of the template. The
// reference keeps the element valid if an action destroys it; the remaining slots are then null
// and are skipped.
void Element::RunEventTriggers(uint32_t code) {
  AddRef();
  RunMatching(event_triggers_, code, this);
  RunMatching(style_event_triggers_, code, this);
  RunMatching(template_event_triggers_, code, this);
  Release();
}

// Passes a change of scope down the tree. A child with its own scope is left alone together with
// everything below it; the others update themselves. The references hold the elements while the
// updates run.
void Element::OnNameScopeChanged() {
  std::vector<Element *> below(children_.begin(), children_.end());
  if (back_object_) below.push_back(back_object_);
  for (Element *e : below) e->AddRef();
  for (Element *e : below) {
    NameScope *own = e->RetainNameScope();
    if (own) own->Release();
    else e->UpdateNameScope();
    e->Release();
  }
}

// Called after OnApplyTemplate has succeeded and before the finished event is routed, so the
// values of the whole new tree are completed by the time handlers run.
void Element::EndApplyTemplate() {
  DependencyObject::EndApplyTemplate();
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->EndApplyTemplate();
}

// A failed read gives 0.0, so a caller cannot tell a missing value from a real zero.
double Element::GetDoubleProp(uint32_t id) {
  double v = 0.0;
  return GetValue(id, VT_Double, &v) ? v : 0.0;
}

uint32_t Element::GetDwordProp(uint32_t id, uint32_t fallback) {
  uint32_t v = fallback;
  return GetValue(id, VT_Dword, &v) ? v : fallback;
}

signed char Element::GetBoolProp(uint32_t id, signed char fallback) {
  signed char v = fallback;
  return GetValue(id, VT_Bool, &v) ? v : fallback;
}

// Returns 1 with a zero rectangle when no margin is set; just a null pointer gives 0.
// GetLayoutWidth and GetLayoutHeight rely on this and do not check the result.
signed char Element::GetMargin(DRect *out) {
  if (!out) return 0;
  *out = DRect{0, 0, 0, 0};
  GetValue(kPropMargin, VT_DRect, out);
  return 1;
}

signed char Element::GetPadding(DRect *out) {
  if (!out) return 0;
  *out = DRect{0, 0, 0, 0};
  GetValue(kPropPadding, VT_DRect, out);
  return 1;
}

void Element::SetShadowOpacity(double v) {
  // Values outside 0 to 1, and NaN, leave the current opacity unchanged. Parse treats the same
  // input differently and uses 1.0.
  if (v >= 0.0 && v <= 1.0) UpdateValue(kPropShadowOpacity, VT_Double, &v);
}

int64_t Element::GetFontSize() {
  int64_t v = 0;
  return GetValue(kPropFontSize, VT_Long, &v) ? v : 0;
}

// The buffer must hold 32 bytes. A longer name is cut to at most 31 bytes without splitting a
// character: if a three-byte character occupies bytes 30 to 32, byte 31 is a continuation, n goes
// back to 30 and the whole character is dropped. Without a value the result is an empty string and
// still 1.
signed char Element::GetFontFamily(char *buffer) {
  if (!buffer) return 0;
  buffer[0] = 0;
  QuiValue *v = GetValue(kPropFontFamily);
  const char *text = nullptr;
  if (v && v->GetStr(&text) && text) {
    size_t n = std::strlen(text);
    if (n > 31) {
      n = 31;  // cut before a UTF-8 continuation byte
      while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
  }
  if (v) v->Release();
  return 1;
}

signed char Element::_PrepareFont(_MAGFONT *font) {
  if (!font) return 0;
  std::memset(font, 0, sizeof *font);
  char family[32];
  GetFontFamily(family);
  std::memcpy(font->face_name, family, sizeof family);
  font->height = static_cast<int32_t>(GetFontSize());
  font->italic = GetFontStyle() == 1;
  font->underline = GetTextUnderline() != 0;
  uint32_t weight = GetFontWeight();
  // Weights are stored as steps and become hundreds: 7 for Bold gives 700, and 0 stays 0. A value
  // above 9 falls back to 400, the same as Normal.
  font->weight = (weight <= 9 && weight != 4) ? static_cast<int32_t>(weight * 100) : 400;
  return 1;
}

// One of the four values set on the element is enough, even if the others are left at their
// defaults. ClearShadow therefore has to clear all four.
signed char Element::HasShadow() {
  return HasOwnValue(kPropShadowFeather) || HasOwnValue(kPropShadowOpacity) || HasOwnValue(kPropShadowOffset) ||
         HasOwnValue(kPropShadowColor);
}

void Element::ClearShadow() {
  for (uint32_t id : {kPropShadowFeather, kPropShadowOpacity, kPropShadowOffset, kPropShadowColor}) ClearValue(id);
}

signed char Element::HasGlow() { return HasOwnValue(kPropGlowFeather) || HasOwnValue(kPropGlowColor); }

// A width of 100 with margins of 5 and 10 gives 115. Negative margins make the result smaller than
// the element.
double Element::GetLayoutWidth() {
  DRect m;
  GetMargin(&m);
  return GetWidth() + m.left + m.right;
}

double Element::GetLayoutHeight() {
  DRect m;
  GetMargin(&m);
  return GetHeight() + m.top + m.bottom;
}

// An effective value has the id of its own property plus 0x1000 and is true only if the own value
// and the parent's effective value are both true. A visible element under a hidden parent is thus
// hidden. If the own value cannot be read, nothing changes.
void Element::RecalcTriState(uint32_t effective_id) {
  signed char own = 1;
  if (!GetValue(effective_id - 0x1000, VT_Bool, &own)) return;
  signed char result = own;
  if (Element *parent = GetParentElement()) {
    signed char parent_value = 1;
    if (parent->GetValue(effective_id, VT_Bool, &parent_value)) result = own && parent_value;
  }
  // The flag bits are written before UpdateValue, so that the change handlers it can lead to
  // already find the new state in them.
  if (effective_id == kPropIsPosInteger) SetElementFlag(kEleIsPosInteger, result);
  if (effective_id == kPropIsVisible) SetElementFlag(kEleIsVisible, result);
  UpdateValue(effective_id, VT_Bool, &result);
}

void Element::SetOpacity(uint8_t opacity) {
  if (opacity == GetOpacity()) return;
  // Replaces the low byte and keeps all state bits above it. The comparison before it avoids a
  // redraw when nothing changes.
  element_flags_ = (element_flags_ & ~0xFFu) | opacity;
  InvalidateRender(1);
}

void Element::SetStateBit(uint32_t bit, bool on) { SetElementFlag(bit, on); }

void Element::SetCaptured(signed char on) {
  bool was = (element_flags_ & kEleCaptured) != 0;
  SetElementFlag(kEleCaptured, on);
  // The handler is called on a real change only, not when the same state is set again.
  if (was != (on != 0)) OnCapturedChanged();
}

// Names are compared without regard to case, and a null or unknown name gives 0. The codes are not
// contiguous, so a row's position in the table cannot be used to work out its code.
uint32_t Element::ParseEventCode(const char *name) {
  static const struct {
    const char *name;
    uint32_t code;
  } kTable[] = {
      {"TouchDown", 0x20000}, {"TouchUp", 0x20001}, {"SysBeginGesture", 0x20003}, {"SysEndGesture", 0x20004},
      {"SysZoomGesture", 0x20005}, {"SysPanGesture", 0x20006}, {"SysRotateGesture", 0x20007},
      {"MouseWheel", 0x20008}, {"QuerySysGestureStatus", 0x20009}, {"SysFlick", 0x2000A},
      {"QueryDragDropStatus", 0x2000B}, {"DragDrop", 0x2000C}, {"KeyDown", 0x2000D}, {"KeyUp", 0x2000E},
      {"KillFocus", 0x2000F}, {"SetFocus", 0x20010}, {"PropertyChanged", 0x20011},
      {"QueryTouchStatus", 0x20012}, {"BeginGesture", 0x20013}, {"EndGesture", 0x20014},
      {"PanGesture", 0x20016}, {"RotateGesture", 0x20017}, {"ManipulationGesture", 0x20018},
      {"MultiSelectGesture", 0x20019}, {"Flick", 0x2001A}, {"DoubleClicked", 0x2001B},
      {"StartDragDrop", 0x2001C}, {"EndDragDrop", 0x2001D}, {"RButtonDown", 0x2001E}, {"RButtonUp", 0x2001F},
      {"FinishedApplyTemplate", 0x20020}, {"QueryDragImageStatus", 0x20021},
      {"QueryStartDragImageStatus", 0x20022}, {"QueryEndDragImageStatus", 0x20023},
      {"IntegrateStage", 0x20024}, {"RenderTransformChanged", 0x20025}, {"MouseEnter", 0x20026},
      {"MouseLeave", 0x20027}, {"Char", 0x20029}, {"IMEChar", 0x2002A},
  };
  // Stops the build if a row is lost or added without this number being changed along with it.
  static_assert(sizeof(kTable) / sizeof(kTable[0]) == 40);
  if (!name) return 0;
  for (const auto &row : kTable)
    if (stricmp(name, row.name) == 0) return row.code;
  return 0;
}

// AttachSelf runs once for each detach, and only with a window present. The flag stays set when
// there is no window, so a later call catches up.
void Element::_AttachSelf() {
  if (!(layout_flags_ & kLayAttachPending) || !window_) return;
  SetLayoutFlag(kLayAttachPending, false);
  AttachSelf();
}

// Marks the attach as pending after detaching. This is what allows _AttachSelf to work again once
// the window, the device or visibility returns.
void Element::_DetachSelf() {
  DetachSelf();
  SetLayoutFlag(kLayAttachPending, true);
}

// Works on a copy of the child list, because attaching may change children_. This element comes
// before its back object and children.
void Element::AttachDevice() {
  _AttachSelf();
  if (back_object_) back_object_->AttachDevice();
  for (Element *child : std::vector<Element *>(children_)) child->AttachDevice();
}

void Element::DetachDevice() {
  _DetachSelf();
  SetLayoutFlag(kLayDeviceDetached, true);
  InvalidateRender(1);  // the next frame notices the loss and has the textures made again
  if (back_object_) back_object_->DetachDevice();
  for (Element *child : std::vector<Element *>(children_)) child->DetachDevice();
}

// Showing or hiding changes the space the parent has to share out, so the parent gets the layout
// report, or the element itself if it is a root. A hidden element also detaches what it holds and
// attaches again when shown.
void Element::OnIsVisibleChanged() {
  InvalidateRender(1);
  if (Element *parent = GetParentElement()) parent->LInfoUpdated(kLInfoChildren, 1);
  else LInfoUpdated(kLInfoChildren, 1);
  if (IsVisible()) {
    CheckForLayoutList();
    _AttachSelf();
  } else {
    _DetachSelf();
  }
  // Children calculate their value again from the new one here. Their own handler runs only if the
  // result changes, so a child that is hidden by itself stops the update there.
  if (back_object_) back_object_->RecalcTriState(kPropIsVisible);
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->RecalcTriState(kPropIsVisible);
}

void Element::OnIsEnableChanged() {
  if (back_object_) back_object_->RecalcTriState(kPropIsEnable);
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->RecalcTriState(kPropIsEnable);
}

void Element::OnIsPosIntegerChanged() {
  InvalidateRender(1);
  if (back_object_) back_object_->RecalcTriState(kPropIsPosInteger);
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->RecalcTriState(kPropIsPosInteger);
}

// Nothing is done when the window was taken away. With a new window, resources may resolve
// differently and layout and transforms have to be worked out again.
void Element::OnWindowChanged() {
  if (!window_) return;
  OnResourceChanged();
  SetDirtyRenderTransform();
  CheckForLayoutList();
}

void Element::OnMouseDirectlyOveChanged() {
  if (!PropertyHasValue(kPropTips)) return;
  if (GetBoolProp(kPropIsMouseDirectlyOver, 0)) {
    // A text block shows its tip only when its text is cut, unless told to show it always.
    if (auto *text = dynamic_cast<TextBlock *>(this); text && !full_tips_for_text_) {
      DSize need = text->GetTestMeasuredSize();
      // The default of 1 stands for NoWrap, where width decides; 2 stands for Wrap, where height
      // decides. Text that needs 150 in a block 120 wide shows its tip, and in a block 150 wide it
      // does not.
      uint32_t wrapping = GetDwordProp(kPropTextWrapping, 1);
      // The room the text is drawn in against what the whole text needs.
      if (wrapping == 1 && GetActualWidth() >= need.width) return;
      if (wrapping == 2 && GetActualHeight() >= need.height) return;
    }
    // The first call returns the length without the terminator. The string gets one byte more for
    // the second call and is then cut back to the text.
    uint32_t n = GetTips(nullptr, 0);
    if (n == 0) return;
    std::string text(n + 1, '\0');
    GetTips(text.data(), n + 1);
    text.resize(n);
    ToolTips *tip = CreateToolTips(tips_template_.empty() ? nullptr : tips_template_.c_str());
    if (!tip) return;
    tip->SetStartDelay(tips_delay_);
    tip->SetText(text.c_str());
    tip->ShowTips();
    // Gives back the reference from CreateToolTips. The tip stays alive through tool_tips_ and is
    // used again next time.
    tip->Release();
  } else if (tool_tips_) {
    tool_tips_->HideTips();
  }
}

// Without a buffer it returns the full length in bytes. With one it returns the number of bytes
// copied and adds a terminator: eight characters into a size of 5 give four characters and a
// return of 4.
uint32_t Element::GetTips(char *buffer, uint32_t size) {
  QuiValue *v = GetValue(kPropTips);
  const char *s = nullptr;
  uint32_t n = 0;
  if (v && v->GetStr(&s) && s) {
    size_t length = std::strlen(s);
    if (!buffer || size == 0) {
      n = static_cast<uint32_t>(length);
    } else {
      n = static_cast<uint32_t>(std::min<size_t>(length, size - 1));
      std::memcpy(buffer, s, n);
      buffer[n] = 0;
    }
  }
  if (v) v->Release();
  return n;
}

// Each element has one tip, made on first use. The template key counts only at that moment; a
// different key on a later call has no effect. The caller gets an extra reference and must release
// it.
ToolTips *Element::CreateToolTips(const char *template_key) {
  if (!tool_tips_) {
    tool_tips_ = new ToolTips();
    tool_tips_->SetID("ToolTips");
    tool_tips_->SetAnchor(this);
    if (template_key && *template_key) tool_tips_->InsertDynamicMarkupExtension(kPropTemplate, template_key);
  }
  tool_tips_->AddRef();
  return tool_tips_;
}
void Element::OnMouseOverChanged() {}
void Element::OnPressedChanged() {}
void Element::OnCapturedChanged() {}

// Connects property changes to their effects: layout reports, redraws, effective values, styles,
// templates and transforms. Several cases lead to further property changes and so back into this
// method, for example Visible to IsVisible and from there to the children.
void Element::OnPropertyUpdated(uint32_t id) {
  switch (id) {
    case kPropWidth:
    case kPropMaxWidth:
    case kPropMinWidth:
    case kPropHeight:
    case kPropMaxHeight:
    case kPropMinHeight:
    case kPropMargin: {
      uint32_t flag = (id == kPropMargin) ? kLInfoMargin
                      : (id == kPropWidth || id == kPropMaxWidth || id == kPropMinWidth) ? kLInfoWidth
                                                                                           : kLInfoHeight;
      LInfoUpdated(flag, 1);
      // The parent is measured again too, because the room this element takes up in it depends on
      // these values.
      if (Element *parent = GetParentElement()) parent->SetDirtyMeasure();
      break;
    }
    case kPropGridColumn:
    case kPropGridRow:
      LInfoUpdated(kLInfoChildren, 0);
      if (Element *parent = GetParentElement()) parent->SetDirtyMeasure();
      break;
    case kPropLayoutMothed:
      LInfoUpdated(kLInfoMargin, 1);
      break;
    case kPropDock:
      SubLInfoUpdated(this, kLInfoSubDock);
      LInfoUpdated(kLInfoMargin, 1);
      break;
    case kPropCanvasLeft:
    case kPropCanvasTop:
    case kPropCanvasRight:
    case kPropCanvasBottom:
      SubLInfoUpdated(this, kLInfoSubCanvas);
      LInfoUpdated(kLInfoCanvas, 1);
      break;
    case kPropBkColor:
      InvalidateRender(1);
      break;
    case kPropVisible:
    case kPropEnable:
    case kPropPosInteger:
      // Turns the own property into its effective counterpart: the id plus 0x1000 is the one
      // RecalcTriState updates.
      RecalcTriState(id + 0x1000);
      break;
    case kPropStyle:
      ApplyStyle();
      break;
    case kPropTemplate: {
      // The value is held until the end of the case, which keeps the template alive while it is
      // applied, even if the property changes in the meantime.
      QuiValue *v = GetValue(kPropTemplate);
      Object *templ = v ? v->PeekObject() : nullptr;
      if (OnApplyTemplate(templ)) {
        EndApplyTemplate();
        // 0x20020 is the code ParseEventCode gives for FinishedApplyTemplate. The event is sent
        // only after a successful apply, when the tree is complete.
        EventArgs args(0x20020, this);
        RouteEvent(&args);
      }
      if (v) v->Release();
      break;
    }
    case kPropBackground:
    case kPropBackgroundInstant:
      UpdateBackground();
      break;
    case kPropIsVisible:
      OnIsVisibleChanged();
      break;
    case kPropIsEnable:
      OnIsEnableChanged();
      break;
    case kPropIsPosInteger:
      OnIsPosIntegerChanged();
      break;
    case kPropIsMouseDirectlyOver:
      OnMouseDirectlyOveChanged();
      break;
    case kPropIsMouseOver:
      OnMouseOverChanged();
      break;
    case kPropIsPressed:
      OnPressedChanged();
      break;
    case kPropRenderTransform:
    case kPropRenderTransformForSub:
    case kPropRenderTransformOrigin:
    case kPropRenderTransformOriginForSub:
      InvalidFinalRenderTransform();
      break;
    case kPropActualX:
    case kPropActualY:
      InvalidateRender(1);
      // The transform matrices are built around the element's position, so a move changes them.
      // Without a transform a redraw is enough.
      if (GetRenderTransform() || GetRenderTransformForSub()) InvalidFinalRenderTransform();
      break;
    case kPropActualWidth:
    case kPropActualHeight:
      InvalidateRender(1);
      // The size is handed to the transform along with its origin, so a new size changes the
      // matrix as well.
      if (GetRenderTransform() || GetRenderTransformForSub()) InvalidFinalRenderTransform();
      SetDirtyVisCoreExt();
      // During layout the report can be deferred by the current QuiLayout. It is sent immediately
      // only if there is no layout or the layout does not take it.
      if (uint32_t flag = id == kPropActualWidth ? kLInfoSubWidth : kLInfoSubHeight;
          !QuiLayout::GetCurrent() || !QuiLayout::GetCurrent()->DeferSubReport(this, flag))
        SubLInfoUpdated(this, flag);
      break;
    default:
      break;
  }
}

namespace {
const QuiNamedValue kAlignNames[] = {{"Head", 0}, {"Center", 1}, {"Tail", 2}, {"Stretch", 3}};
const QuiNamedValue kDockNames[] = {{"Left", 0}, {"Top", 1}, {"Right", 2}, {"Bottom", 3}};
const QuiNamedValue kFontStyleNames[] = {{"Normal", 0}, {"Italic", 1}};
const QuiNamedValue kFontWeightNames[] = {{"DoNotCare", 0}, {"Thin", 1},     {"ExtraLight", 2}, {"Light", 3},
                                          {"Normal", 4},    {"Medium", 5},   {"SemiBold", 6},   {"Bold", 7},
                                          {"ExtraBold", 8}, {"Heavy", 9}};
const QuiNamedValue kTextAlignNames[] = {{"Left", 0}, {"Right", 1}, {"Center", 2}, {"Justify", 3}};
// These numbers are compared directly in OnMouseDirectlyOveChanged, so changing them here would
// change when a text block shows its tip.
const QuiNamedValue kWrapNames[] = {{"NoWrap", 1}, {"Wrap", 2}};
const QuiNamedValue kTrimNames[] = {{"None", 0}, {"CharacterEllipsis", 3}, {"WordEllipsis", 4}, {"PathEllipsis", 5}};
const QuiNamedValue kLayoutNames[] = {{"Horizontal", 0}, {"Vertical", 1}, {"Overlay", 2}};

// The named values of a parse-flag row, or null.
const QuiNamedValue *NamedValues(uint32_t id, int *count) {
// The comma expression stores the number of entries and then yields the table, so one return
// statement supplies both; kWrapNames sets the count to 2. It needs a real array, since sizeof on
// a pointer would give a wrong count.
#define QUI_NAMES(table) (*count = static_cast<int>(sizeof(table) / sizeof(table[0])), table)
  switch (id) {
    case kPropHorizontalAlignment:
    case kPropVerticalAlignment: return QUI_NAMES(kAlignNames);
    case kPropDock: return QUI_NAMES(kDockNames);
    case kPropFontStyle: return QUI_NAMES(kFontStyleNames);
    case kPropFontWeight: return QUI_NAMES(kFontWeightNames);
    case kPropTextAlignment: return QUI_NAMES(kTextAlignNames);
    case kPropTextWrapping: return QUI_NAMES(kWrapNames);
    case kPropTextTrimming: return QUI_NAMES(kTrimNames);
    default: return nullptr;
  }
#undef QUI_NAMES
}
}  // namespace

// Returns 0 for a name this element does not know. InstallPropertyTrigger uses that to skip
// setters that do not apply to the target.
uint32_t Element::Property2Index(const char *name) {
  int count = 0;
  const PropTableRow *rows = GetElementPropTable(&count);
  const PropTableRow *row = FindPropTableRow(rows, count, name);
  return row ? row->id : 0;
}

signed char Element::ParseValue(const char *name, const char *text, QuiValue **out) {
  if (!name || !text || !out) return 0;
  int count = 0;
  const PropTableRow *rows = GetElementPropTable(&count);
  const PropTableRow *row = FindPropTableRow(rows, count, name);
  if (!row || !row->id) return 0;
  // A parse flag of 0 means the text is converted by the row's value type. Other rows take one of
  // the names in NamedValues and store its number as a VT_Dword. The caller owns the value
  // created.
  if (row->parse_flag == 0) {
    *out = QuiValue::CreateQuiValue(row->type, text);
    return *out != nullptr;
  }
  int n = 0;
  const QuiNamedValue *names = NamedValues(row->id, &n);
  uint32_t value = 0;
  if (!names || !ParseNamedValue(text, names, n, &value)) return *out != nullptr;
  *out = new QuiValue(VT_Dword, &value);
  return 1;
}

// Reads the attributes after the base class has read its own. Missing and empty attributes are
// both skipped, so the property keeps its value. Most values are tried as a markup extension first
// and converted as plain text only if they are not one.
signed char Element::Parse(QuiParser *parser) {
  DependencyObject::Parse(parser);
  if (!parser) return 1;
  auto attr = [parser](const char *name) -> const char * {
    const char *v = parser->GetAttribute(name);
    return v && *v ? v : nullptr;
  };
  // Tries the text as a markup extension of `id`; true when it was one.
  auto extension = [this, parser](uint32_t id, const char *text) {
    MarkupExtension *e = CreateMarkupExtension(text);
    if (!e) return false;
    // An extension that is created but not accepted counts as not handled, and the text is then
    // read as a plain value.
    bool handled = OnParseMarkupExtension(parser, id, e) != 0;
    e->Release();
    return handled;
  };
  // A reader of one attribute into one property: markup extension first, else `parse`.
  auto typed = [&](ValueType type, auto parse) {
    // The type and the converter are captured by value because they are parameters of the outer
    // call, which has returned by the time the reader is used. The rest refers to locals of Parse,
    // which live long enough.
    return [&, type, parse](const char *name, uint32_t id) {
      if (const char *t = attr(name); t && !extension(id, t)) {
        auto v = parse(t);
        SetValue(id, type, &v);
      }
    };
  };
  auto number = typed(VT_Double, [](const char *t) { return Convert::ToDouble(t); });
  auto dword = typed(VT_Dword, [](const char *t) { return Convert::ToDWord(t); });
  // VT_Long values are passed as 64 bits, which is also how GetFontSize reads them, so the result
  // is widened before its address is handed over.
  auto integer = typed(VT_Long, [](const char *t) { return static_cast<int64_t>(Convert::ToLong(t)); });
  auto boolean = typed(VT_Bool, [](const char *t) { return Convert::ToBoolean(t); });
  auto point = typed(VT_DPoint, [](const char *t) { return Convert::ToDPoint(t); });
  auto rect = typed(VT_DRect, [](const char *t) { return Convert::ToDRect(t); });
  auto named = [&](const char *name, uint32_t id) {
    if (const char *t = attr(name); t && !extension(id, t)) {
      int n = 0;
      const QuiNamedValue *names = NamedValues(id, &n);
      uint32_t v;
      // An unknown name leaves the property unset instead of storing an arbitrary number.
      if (names && ParseNamedValue(t, names, n, &v)) SetValue(id, VT_Dword, &v);
    }
  };
  // Plain text in these attributes is a resource key. It is stored as a dynamic reference, so the
  // resource does not have to exist yet while parsing.
  auto key = [&](const char *name, uint32_t id) {
    if (const char *t = attr(name); t && !extension(id, t)) InsertDynamicMarkupExtension(id, t);
  };
  auto text = [&](const char *name, uint32_t id) {
    if (const char *t = attr(name); t && !extension(id, t)) SetValue(id, VT_Str, &t);
  };
  // Handled apart from the other named attributes because NamedValues has no table for this
  // property.
  if (const char *t = attr("LayoutMethod"); t && !extension(kPropLayoutMothed, t)) {
    uint32_t v;
    if (ParseNamedValue(t, kLayoutNames, 3, &v)) SetValue(kPropLayoutMothed, VT_Dword, &v);
  }
  number("Width", kPropWidth);
  number("Height", kPropHeight);
  number("MaxWidth", kPropMaxWidth);
  number("MaxHeight", kPropMaxHeight);
  number("MinWidth", kPropMinWidth);
  number("MinHeight", kPropMinHeight);
  named("HorizontalAlignment", kPropHorizontalAlignment);
  named("VerticalAlignment", kPropVerticalAlignment);
  named("DockPanel.Dock", kPropDock);
  number("Canvas.Left", kPropCanvasLeft);
  number("Canvas.Top", kPropCanvasTop);
  number("Canvas.Right", kPropCanvasRight);
  number("Canvas.Bottom", kPropCanvasBottom);
  dword("Foreground", kPropForeground);
  dword("BkColor", kPropBkColor);
  key("Template", kPropTemplate);
  key("Style", kPropStyle);
  named("TextAlignment", kPropTextAlignment);
  named("TextWrapping", kPropTextWrapping);
  named("TextTrimming", kPropTextTrimming);
  boolean("TextUnderline", kPropTextUnderline);
  boolean("DefaultStatus", kPropDefaultStatus);
  boolean("Visible", kPropVisible);
  boolean("Enable", kPropEnable);
  boolean("Focusable", kPropFocusable);
  point("RenderTransformOrigin", kPropRenderTransformOrigin);
  text("FontFamily", kPropFontFamily);
  integer("FontFrom", kPropFontFrom);
  integer("FontSize", kPropFontSize);
  named("FontStyle", kPropFontStyle);
  named("FontWeight", kPropFontWeight);
  rect("Margin", kPropMargin);
  rect("Padding", kPropPadding);
  // Only the word true, in any case, has an effect. Other texts do not switch the cache off.
  if (const char *t = attr("UseMergeCache"); t && stricmp(t, "true") == 0) SelfPreMergeCache(1);
  // The hit-test switches are flag bits and not properties, so a markup extension is not tried for
  // them.
  if (const char *t = attr("HitTestVisible")) SetElementFlag(kEleHitTestVisible, Convert::ToBoolean(t));
  if (const char *t = attr("HitTestVisibleForSub")) SetElementFlag(kEleHitTestVisibleForSub, Convert::ToBoolean(t));
  if (const char *t = attr("HitedAlpha")) hit_alpha_ = static_cast<int32_t>(Convert::ToLong(t));
  number("Shadow.Feather", kPropShadowFeather);
  if (const char *t = attr("Shadow.Opacity"); t && !extension(kPropShadowOpacity, t)) {
    double v = Convert::ToDouble(t);
    // The negated test also catches NaN, for which both comparisons fail. Both 1.5 and -0.2 become
    // 1.0.
    if (!(v >= 0.0 && v <= 1.0)) v = 1.0;
    SetValue(kPropShadowOpacity, VT_Double, &v);
  }
  point("Shadow.Offset", kPropShadowOffset);
  dword("Shadow.Color", kPropShadowColor);
  dword("Glow.Color", kPropGlowColor);
  number("Glow.Feather", kPropGlowFeather);
  key("Background", kPropBackground);
  dword("Grid.Column", kPropGridColumn);
  dword("Grid.Row", kPropGridRow);
  // Bit 0 of render_flags_ holds this setting, the same bit that _Copy takes over. The other bits
  // must be kept.
  if (const char *t = attr("ClipBound")) render_flags_ = Convert::ToBoolean(t) ? (render_flags_ | 1u) : (render_flags_ & ~1u);
  text("Tips", kPropTips);
  if (const char *t = attr("TipsTemplate")) tips_template_ = t;
  if (const char *t = attr("TipsDelay")) tips_delay_ = Convert::ToLong(t);
  if (const char *t = attr("FullShowTipsForTextBlock")) full_tips_for_text_ = Convert::ToBoolean(t);
  // Converted directly, without trying a markup extension, and so is GatherPMOnce below.
  if (const char *t = attr("PosInteger")) {
    signed char v = Convert::ToBoolean(t);
    SetValue(kPropPosInteger, VT_Bool, &v);
  }
  if (const char *t = attr("GatherPMOnce")) {
    signed char v = Convert::ToBoolean(t);
    SetValue(kPropGatherPMOnce, VT_Bool, &v);
  }
  return 1;
}

}  // namespace PubQuindle
