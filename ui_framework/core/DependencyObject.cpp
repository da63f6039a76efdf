// Dependency objects: slots, layers, change passes, names, resources and template bindings.
#include "quindle/DependencyObject.h"

#include <cstring>

#include "quindle/EventArgs.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiParser.h"
#include "quindle/Style.h"
#include "quindle/Triggers.h"
#include "quindle/Resources.h"

namespace PubQuindle {

DependencyObject::DependencyObject() { id_[0] = 0; }

DependencyObject::~DependencyObject() {
  DropAllProperties();
  QuiReleaseClear(parent_);
  QuiReleaseClear(name_scope_);
}

uint32_t DependencyObject::_GetClassId() const { return 0x66; }

Object *DependencyObject::Copy() {
  auto *copy = new DependencyObject();
  copy->_Copy(this);
  return copy;
}

// Takes over the caller's reference to the slot. SetOwner makes the slot retain this object while
// the map holds the slot, so the two keep each other alive until Destroy is called on the slot. If
// the id already has a slot, the new one goes into the map first and the old one is destroyed
// afterwards, so a lookup made during that teardown finds the replacement.
void DependencyObject::AttachProperty(DependencyProperty *slot) {
  slot->SetOwner(this);
  auto [it, inserted] = properties_.emplace(slot->GetId(), slot);
  if (!inserted) {
    DependencyProperty *old = it->second;
    it->second = slot;
    old->Destroy();
  }
}

// The map is moved out and emptied before any slot is destroyed. Destroying a slot can run code
// that comes back to this object, and it must then find an empty map, not one that is being
// walked. Ids left in dirty_ do no harm, since CalcValue returns early when the slot is gone.
void DependencyObject::DropAllProperties() {
  auto slots = std::move(properties_);
  properties_.clear();
  for (auto &entry : slots) entry.second->Destroy();
}

// Replaces this object's slots with copies of the source's. A slot whose Copy returns null holds
// nothing worth carrying over and is skipped. SetID also registers the copied name in whatever
// name scope is current, which is what CopyObjectWithNameScope relies on.
void DependencyObject::_Copy(Object *source) {
  EventManager::_Copy(source);
  auto *from = dynamic_cast<DependencyObject *>(source);
  if (!from) return;
  DropAllProperties();
  SetID(from->id_);
  for (auto &[id, slot] : from->properties_) {
    if (!IsCopiedPropertyId(id)) continue;
    auto *copy = static_cast<DependencyProperty *>(slot->Copy());
    if (!copy) continue;
    // An object that is no longer alive must not gain slots, because a slot retains its owner and
    // the teardown that breaks that cycle has already happened. The unattached copy is released
    // here instead.
    if (!IsAlive()) {
      copy->Release();
      continue;
    }
    AttachProperty(copy);
    InvalidateProperty(id);
  }
}

// Slots go first because each one, while being destroyed, asks its owner for the template parent
// in order to undo its template binding. The base class teardown comes last.
void DependencyObject::_Destroy() {
  DropAllProperties();
  id_[0] = 0;
  QuiReleaseClear(parent_);
  QuiReleaseClear(name_scope_);
  EventManager::_Destroy();
}

signed char DependencyObject::Parse(QuiParser *parser) {
  if (!parser) return 1;
  const char *id = parser->GetAttribute("id");
  if (id && *id) SetID(id);
  return 1;
}

DependencyProperty *DependencyObject::FindDependencyProperty(uint32_t id) const {
  auto it = properties_.find(id);
  return it == properties_.end() ? nullptr : it->second;
}

// Returns the existing slot or creates an empty one. The result is borrowed, since the map owns
// it, and it is null only when the slot is absent and the object is no longer alive, so callers
// that write must check it.
DependencyProperty *DependencyObject::PrepareDependencyProperty(uint32_t id) {
  if (DependencyProperty *slot = FindDependencyProperty(id)) return slot;
  if (!IsAlive()) return nullptr;
  auto *slot = new DependencyProperty(id);
  AttachProperty(slot);
  return slot;
}

// Recalculates one property and announces the result. NotifyChanged is called whatever CalcValue
// returns, because an earlier GetValue may already have recalculated the slot and left only the
// pending notification behind. The extra reference keeps the slot valid if a handler replaces or
// drops it.
void DependencyObject::CalcValue(uint32_t id) {
  DependencyProperty *slot = FindDependencyProperty(id);
  if (!slot) return;
  slot->AddRef();
  slot->CalcValue();
  slot->NotifyChanged();
  slot->Release();
}

// Announces a new effective value in a fixed order: the virtual hook, then bound properties on
// other objects, then trigger actions, then the event for outside listeners. The slot is looked up
// after the hook has run, because an override may have replaced or removed it.
void DependencyObject::OnPropertyChanged(uint32_t id) {
  OnPropertyUpdated(id);
  if (DependencyProperty *slot = FindDependencyProperty(id)) {
    slot->AddRef();
    slot->InvalidateDependents();
    slot->CheckTriggerActions();
    slot->Release();
  }
  PropertyChgArgs args(0x20011, this, id);
  Invoke(&args);
}

uint32_t DependencyObject::Property2Index(const char *) { return 0; }
signed char DependencyObject::ParseValue(const char *, const char *, QuiValue **) { return 0; }

// Every layer edit has to end here. The slot is marked dirty so that the next read recalculates
// it, and the id is queued so that the change is announced by a later pass. Calling it for an id
// without a slot is allowed: the id is queued, and CalcValue later ignores it.
void DependencyObject::InvalidateProperty(uint32_t id) {
  if (DependencyProperty *slot = FindDependencyProperty(id)) slot->Invalidate();
  SetDirtyDependProp(id);
}

DependencyObject *DependencyObject::GetTemplateParent() { return nullptr; }
signed char DependencyObject::BeParseControlTemplate() { return 0; }

// Repeated changes to one property before a pass collapse into a single entry in dirty_, so
// setting a width three times leads to one recalculation, which sees the last value.
void DependencyObject::SetDirtyDependProp(uint32_t id) {
  dirty_.insert(id);
  QuiLayout::GetCurrent()->InsertDependPropItemPri(this);
}

QuiValue *DependencyObject::TryGetResourceValueSelf(const Key *) { return nullptr; }
QuiValue *DependencyObject::TryGetStaticResourceValueSelf(const Key *) { return nullptr; }
Object *DependencyObject::TryFindResourceSelf(const Key *) { return nullptr; }
void DependencyObject::OnPropertyUpdated(uint32_t) {}
void DependencyObject::_OnResourceChanged() {}
void DependencyObject::OnNameScopeChanged() {}

// While a control template is being parsed the value goes to the template layer, otherwise to the
// local layer. The local layer ranks higher, so a value set directly on the object still overrides
// what its template supplied.
void DependencyObject::SetValue(uint32_t id, ValueType type, const void *data) {
  DependencyProperty *slot = PrepareDependencyProperty(id);
  if (!slot) return;
  if (BeParseControlTemplate()) slot->SetTPValue(type, data);
  else slot->SetValue(type, data);
  InvalidateProperty(id);
}

signed char DependencyObject::SameLocalValue(uint32_t id, ValueType type, const void *data) const {
  DependencyProperty *slot = FindDependencyProperty(id);
  return slot && slot->PeekLocalValue() && slot->PeekLocalValue()->SameValue(type, data);
}

// Compares with the stored local value, not with the effective one. With a local value of 5 and an
// animation showing 8, updating to 5 returns 0 and changes nothing, while updating to 8 writes 8
// as the local value and returns 1.
signed char DependencyObject::UpdateValue(uint32_t id, ValueType type, const void *data) {
  if (SameLocalValue(id, type, data)) return 0;
  SetValue(id, type, data);
  return 1;
}

void DependencyObject::ClearValue(uint32_t id) {
  DependencyProperty *slot = FindDependencyProperty(id);
  if (!slot) return;
  slot->ClearLocalValue();
  InvalidateProperty(id);
}

// Callers pass either an extension to evaluate later or an already resolved value with a null
// extension. The slot takes its own references, so the caller still has to release what it holds.
void DependencyObject::SetLVMarkupExtension(uint32_t id, MarkupExtension *extension, QuiValue *value) {
  DependencyProperty *slot = PrepareDependencyProperty(id);
  if (!slot) return;
  if (BeParseControlTemplate()) slot->SetTemplateExtension(extension, value);
  else slot->SetLocalExtension(extension, value);
  InvalidateProperty(id);
}

void DependencyObject::SetTemplateBinding(uint32_t id, TemplateBindingExtension *binding) {
  if (!binding) return;
  DependencyProperty *slot = PrepareDependencyProperty(id);
  if (!slot) return;
  slot->SetTemplateBinding(binding);
  InvalidateProperty(id);
}

namespace {
// Edits one slot's layers (creating the slot when `create`) and invalidates the property.
template <class F>
void EditLayer(DependencyObject *o, uint32_t id, bool create, F edit) {
  DependencyProperty *slot = create ? o->PrepareDependencyProperty(id) : o->FindDependencyProperty(id);
  if (!slot) return;
  edit(slot);
  o->InvalidateProperty(id);
}
}  // namespace

void DependencyObject::PushTPSetter(uint32_t id, Setter *setter) {
  if (setter) EditLayer(this, id, true, [setter](DependencyProperty *p) { p->PushTPSetter(setter); });
}

void DependencyObject::PushSTSetter(uint32_t id, Setter *setter) {
  if (setter) EditLayer(this, id, true, [setter](DependencyProperty *p) { p->PushSTSetter(setter); });
}

void DependencyObject::PushStyleSetter(uint32_t id, Setter *setter) {
  if (setter) EditLayer(this, id, true, [setter](DependencyProperty *p) { p->PushStyleSetter(setter); });
}

void DependencyObject::SetInheritanceValue(uint32_t id, ValueType type, const void *data) {
  EditLayer(this, id, true, [=](DependencyProperty *p) { p->SetInheritanceValue(type, data); });
}

// Touched ids are collected first and invalidated after the walk, so that nothing set off by
// invalidation runs while properties_ is being iterated. Slots that had no style setter are left
// alone and cause no recalculation.
void DependencyObject::ClearStyleSetter() {
  std::vector<uint32_t> touched;
  for (auto &[id, slot] : properties_)
    if (slot->ClearStyleSetters()) touched.push_back(id);
  for (uint32_t id : touched) InvalidateProperty(id);
}

// The trigger is stored on the slot of the property it watches, which is where CheckTriggerActions
// looks after a change. CheckInitActions runs once it is stored, since the condition may already
// hold and no change would then come to report it. The current name scope matters only on the
// first push, when the collection is created.
void DependencyObject::RetainPushStyleEnterExitActionsTrigger(uint32_t id, PropertyTriggerBase *trigger) {
  if (!trigger) return;
  DependencyProperty *slot = PrepareDependencyProperty(id);
  if (!slot) return;
  slot->PrepareStyleTriggers(this, NameScope::GetCurrentNameScope())->RetainPush(trigger);
  trigger->CheckInitActions(this);
}

void DependencyObject::RetainPushControlTemplateEnterExitActionsTrigger(uint32_t id, PropertyTriggerBase *trigger) {
  if (!trigger) return;
  DependencyProperty *slot = PrepareDependencyProperty(id);
  if (!slot) return;
  slot->PrepareControlTemplateTriggers(this, NameScope::GetCurrentNameScope())->RetainPush(trigger);
  trigger->CheckInitActions(this);
}

void DependencyObject::ClearAllStyleEnterExitActionsTrigger() {
  for (auto &entry : properties_) entry.second->ClearStyleTriggers();
}

void DependencyObject::ClearAllControlTemplateEnterExitActionsTrigger() {
  for (auto &entry : properties_) entry.second->ClearControlTemplateTriggers();
}

// The slot retains the extension in SetLVMarkupExtension, so the reference from new is dropped
// here. An empty or null key is refused with 0.
signed char DependencyObject::InsertDynamicMarkupExtension(uint32_t id, const char *key) {
  if (!key || !*key) return 0;
  auto *extension = new MarkupExtension(kMEDynamicResource, key);
  SetLVMarkupExtension(id, extension, nullptr);
  extension->Release();
  return 1;
}

// Returns 1 when the extension kind was recognised, even if nothing could be assigned; 0 means it
// was null, invalid or of an unknown kind.
signed char DependencyObject::OnParseMarkupExtension(QuiParser *parser, uint32_t id, MarkupExtension *extension) {
  if (!extension || !extension->ValidProperty()) return 0;
  switch (extension->GetMEType()) {
    case kMEStaticResource: {
      Key key(extension->GetKey());
      // A static resource is resolved once, here, and only the resulting value is stored. With no
      // extension kept, later resource changes do not reach the property. A key that is not found
      // leaves the property as it was.
      QuiValue *value = parser ? parser->TryGetStaticResourceValue(this, &key) : TryGetResourceValue(&key);
      if (value) {
        SetLVMarkupExtension(id, nullptr, value);
        value->Release();
      }
      return 1;
    }
    case kMEDynamicResource:
    case kMEBinding:
      // Dynamic resources and bindings are stored unevaluated, because the slot has to evaluate
      // them again whenever the resource or the source property changes.
      SetLVMarkupExtension(id, extension, nullptr);
      return 1;
    case kMETemplateBinding:
      if (DependencyProperty *slot = PrepareDependencyProperty(id)) {
        slot->SetTemplateBinding(static_cast<TemplateBindingExtension *>(extension));
        InvalidateProperty(id);
      }
      return 1;
    default:
      return 0;
  }
}

void DependencyObject::PushAnimationValue(AnimationTimeline *timeline, uint32_t id, ValueType type, const void *data) {
  EditLayer(this, id, true, [=](DependencyProperty *p) { p->PushAnimationValue(timeline, type, data); });
}

// Clearing, removing and reordering pass false for create, so an animation that ends on a property
// without a slot does not bring one into being.
void DependencyObject::ClearAnimationValue(AnimationTimeline *timeline, uint32_t id) {
  EditLayer(this, id, false, [=](DependencyProperty *p) { p->ClearAnimationValue(timeline); });
}

void DependencyObject::RemoveAnimationValue(AnimationTimeline *timeline, uint32_t id) {
  EditLayer(this, id, false, [=](DependencyProperty *p) { p->RemoveAnimationValue(timeline); });
}

void DependencyObject::MoveAnimationValueToLast(AnimationTimeline *timeline, uint32_t id) {
  EditLayer(this, id, false, [=](DependencyProperty *p) { p->MoveAnimationValueToLast(timeline); });
}

// Makes the animated value permanent by writing it to the local layer, whatever
// BeParseControlTemplate says. The animation entry stays in place and keeps outranking the local
// value until it is cleared or removed. The retained reference keeps the raw data valid during the
// write.
void DependencyObject::ApplyAnimationValue(AnimationTimeline *timeline, uint32_t id) {
  DependencyProperty *slot = FindDependencyProperty(id);
  if (!slot) return;
  if (QuiValue *v = slot->RetainAnimationValue(timeline)) {
    slot->SetValue(v->GetType(), v->RawData());
    v->Release();
  }
  InvalidateProperty(id);
}

// The caller owns the returned reference and must release it. The default value is used only when
// there is no slot or no layer of the slot yields a value.
QuiValue *DependencyObject::GetValue(uint32_t id) {
  if (DependencyProperty *slot = FindDependencyProperty(id)) {
    if (QuiValue *v = slot->GetValue()) return v;
  }
  return QuiDefaultProp::GetDefValue(id);
}

signed char DependencyObject::GetValue(uint32_t id, ValueType type, void *out) {
  QuiValue *v = GetValue(id);
  if (!v) return 0;
  signed char ok = v->GetValue(type, out);
  v->Release();
  return ok;
}

QuiValue *DependencyObject::GetLocalValue(uint32_t id) const {
  DependencyProperty *slot = FindDependencyProperty(id);
  return slot ? QuiRetain(slot->PeekLocalValue()) : nullptr;
}

// Counts only values held by the slot's layers, so a property that merely has a default reports 0.
// Asking creates the slot if it is missing.
signed char DependencyObject::PropertyHasValue(uint32_t id) {
  DependencyProperty *slot = PrepareDependencyProperty(id);
  if (!slot) return 0;
  if (slot->GetFlags() & kPropDirty) {
    // Bring the has-value bit up to date; the change is still announced by the next pass.
    if (QuiValue *v = slot->GetValue()) v->Release();
  }
  return (slot->GetFlags() & kPropHasValue) != 0;
}

// Drains dirty_ one id at a time. Handlers run by CalcValue can dirty further ids, and these are
// picked up by the same loop. The reference taken here keeps the object valid if a handler drops
// the last outside one.
void DependencyObject::UpdateDependProp() {
  if (!IsAlive()) return;
  AddRef();
  // Ids dirtied while this runs are handled by this loop, so the object need not be queued.
  bool was_queued = in_depend_list_;
  in_depend_list_ = 1;
  int done = 0;
  bool capped = false;
  while (!dirty_.empty() && IsAlive()) {
    // Bounds the work when properties keep invalidating each other. If the limit were 3 and five
    // ids were waiting, three would be calculated, the fourth turn would set capped, and two would
    // remain in dirty_ for the deferred pass.
    if (done++ == kMaxRecalcPerPass) {
      capped = true;
      break;
    }
    uint32_t id = *dirty_.begin();
    // The id is erased before it is calculated. If its own change handler dirties it again, the
    // new entry must survive, which it would not if the erase came afterwards.
    dirty_.erase(dirty_.begin());
    CalcValue(id);
  }
  in_depend_list_ = was_queued;
  if (capped) QuiLayout::GetCurrent()->DeferDependPropItemPri(this);  // the rest waits for the next pass
  Release();
}

// Records that other's property depends on this one, so a change here invalidates it there. An id
// of 0 means no such property and is ignored, which lets callers pass a Property2Index result
// straight through.
void DependencyObject::BindingDependProperty(uint32_t own_id, DependencyObject *other, uint32_t other_id) {
  if (!other || !other_id) return;
  if (DependencyProperty *slot = PrepareDependencyProperty(own_id)) slot->BindingDependProperty(other, other_id);
}

void DependencyObject::UnbindDependProperty(uint32_t own_id, DependencyObject *other, uint32_t other_id) {
  if (DependencyProperty *slot = FindDependencyProperty(own_id)) slot->UnbindDependProperty(other, other_id);
}

// Names are cut to 31 characters plus the terminator: a 40-character id keeps its first 31 and is
// registered in that shortened form. Null or empty input leaves the present id untouched.
void DependencyObject::SetID(const char *id) {
  if (!id || !*id) return;
  size_t n = std::strlen(id);
  if (n > 31) n = 31;
  std::memcpy(id_, id, n);
  id_[n] = 0;
  if (NameScope *scope = NameScope::GetCurrentNameScope()) scope->RegisterName(id_, this);
}

// Setting a scope only queues the object with the layout. Element names are not resolved here,
// because the elements they refer to may not be registered yet.
void DependencyObject::RetainSetNameScope(NameScope *scope) {
  if (scope == name_scope_) return;
  QuiRetainSet(name_scope_, scope);
  QuiLayout::GetCurrent()->InsertNameScopePri(this);
}

// The nearest scope wins: the search starts at this object and climbs the parents, so a nested
// scope hides the outer ones. The caller must release the result.
NameScope *DependencyObject::RetainFindNameScope() const {
  for (const DependencyObject *o = this; o; o = o->parent_)
    if (o->name_scope_) return QuiRetain(o->name_scope_);
  return nullptr;
}

signed char DependencyObject::RegisterName() {
  NameScope *scope = RetainFindNameScope();
  if (!scope) return 0;
  signed char r = scope->RegisterName(id_, this);
  scope->Release();
  return r;
}

signed char DependencyObject::UnregisterName() {
  NameScope *scope = RetainFindNameScope();
  if (!scope) return 0;
  signed char r = scope->UnregisterName(id_, this);
  scope->Release();
  return r;
}

DependencyObject *DependencyObject::RetainFindName(const char *name) const {
  NameScope *scope = RetainFindNameScope();
  if (!scope) return nullptr;
  DependencyObject *found = scope->RetainFindName(name);
  scope->Release();
  return found;
}

// Connects element bindings to their sources. Bindings are gathered and retained first, because a
// source may be this very object, and connecting to it can then add a slot to the map being
// walked.
void DependencyObject::UpdateNameScope() {
  std::vector<std::pair<uint32_t, MarkupExtension *>> bindings;
  for (auto &[id, slot] : properties_) {
    for (MarkupExtension *e : {slot->PeekLocalExtension(), slot->PeekTemplateExtension()})
      if (e && e->GetMEType() == kMEBinding) bindings.emplace_back(id, QuiRetain(e));
  }
  for (auto &[id, extension] : bindings) {
    if (DependencyObject *source = RetainFindName(extension->GetElementName())) {
      uint32_t source_id = source->Property2Index(extension->Property());
      if (source_id) {
        // The dependency is recorded on the source, which is the side that changes. This property
        // is then invalidated so that it evaluates its binding now that the source can be found.
        source->BindingDependProperty(source_id, this, id);
        InvalidateProperty(id);
      }
      source->Release();
    } else if (NameScope *scope = RetainFindNameScope()) {
      // The source registers later: come back through this phase when it does.
      scope->WaitForName(extension->GetElementName(), this);
      scope->Release();
    }
    extension->Release();
  }
  OnNameScopeChanged();
}

// The fresh scope is made current only while Copy runs, so ids copied through SetID register there
// and do not collide with the names of the original. The previous scope must be put back before
// returning. The caller owns the result, which is null if the copy is not a DependencyObject.
DependencyObject *DependencyObject::CopyObjectWithNameScope() {
  auto *scope = new NameScope();
  NameScope *previous = NameScope::SetCurrentNameScope(scope);
  Object *copy = Copy();
  auto *object = dynamic_cast<DependencyObject *>(copy);
  if (object) object->RetainSetNameScope(scope);
  NameScope::SetCurrentNameScope(previous);
  scope->Release();
  if (!object && copy) copy->Release();
  return object;
}

namespace {
template <class R, class F>
R *WalkParents(DependencyObject *start, F self_lookup) {
  for (DependencyObject *o = start; o; o = o->GetParent())
    if (R *r = self_lookup(o)) return r;
  return nullptr;
}
}  // namespace

// Looks in this object, then in each parent, then in the application resources. The closest
// definition of a key therefore overrides those further out.
Object *DependencyObject::TryFindResource(const Key *key) {
  if (!key) return nullptr;
  if (Object *found = WalkParents<Object>(this, [key](DependencyObject *o) { return o->TryFindResourceSelf(key); }))
    return found;
  Object *found = nullptr;
  Resources *app = GetApplicationResources();
  return app && app->Get(key, &found) ? found : nullptr;
}

QuiValue *DependencyObject::TryGetResourceValue(const Key *key) {
  if (!key) return nullptr;
  if (QuiValue *v = WalkParents<QuiValue>(this, [key](DependencyObject *o) { return o->TryGetResourceValueSelf(key); }))
    return v;
  Resources *app = GetApplicationResources();
  return app ? app->RetainResValue(key) : nullptr;
}

// Unlike TryGetResourceValue, this lookup stops at the topmost parent and does not consult the
// application resources.
QuiValue *DependencyObject::TryGetStaticResourceValue(const Key *key) {
  if (!key) return nullptr;
  return WalkParents<QuiValue>(this, [key](DependencyObject *o) { return o->TryGetStaticResourceValueSelf(key); });
}

QuiValue *DependencyObject::RetainResourceValue(const char *key) {
  if (!key) return nullptr;
  Key k(key);
  return TryGetResourceValue(&k);
}

// Only slots with a dynamic resource extension are marked and recalculated. The ids are collected
// before invalidation for the same reason as in ClearStyleSetter, and the event is raised whether
// or not a slot was affected.
void DependencyObject::OnResourceChanged() {
  std::vector<uint32_t> stale;
  for (auto &[id, slot] : properties_)
    if (slot->MarkDynamicResourcesStale()) stale.push_back(id);
  for (uint32_t id : stale) InvalidateProperty(id);
  _OnResourceChanged();
  EventArgs args(0x660000, this);
  Invoke(&args);
}

// Connects template bindings once the template parent is known: each source property on the parent
// records this object as a dependent. Every bound property is invalidated even when there is no
// parent, so a value taken from an earlier one does not linger.
void DependencyObject::EndApplyTemplate() {
  DependencyObject *template_parent = GetTemplateParent();
  std::vector<uint32_t> bound;
  for (auto &[id, slot] : properties_) {
    MarkupExtension *binding = slot->PeekTemplateBinding();
    if (!binding) continue;
    if (template_parent) {
      uint32_t source_id = template_parent->Property2Index(binding->Property());
      template_parent->BindingDependProperty(source_id, this, id);
    }
    bound.push_back(id);
  }
  for (uint32_t id : bound) InvalidateProperty(id);
}

// Undoes EndApplyTemplate. Every slot is invalidated, not just those with a template binding,
// because template trigger setters also take their condition from the template parent.
void DependencyObject::_DetachTemplateParent() {
  DependencyObject *template_parent = GetTemplateParent();
  std::vector<uint32_t> ids;
  for (auto &[id, slot] : properties_) {
    slot->DetachTemplateParent(template_parent);
    ids.push_back(id);
  }
  for (uint32_t id : ids) InvalidateProperty(id);
}

}  // namespace PubQuindle
