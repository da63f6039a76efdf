// One property slot: its value layers, the effective-value calculation and its dependents.
#include <algorithm>

#include "quindle/DependencyObject.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/Style.h"
#include "quindle/Triggers.h"

namespace PubQuindle {

namespace {

QuiValue *NewValue(ValueType type, const void *data) { return new QuiValue(type, data); }

// The list is emptied before the setters are released, so code reached through a release cannot
// see pointers that are about to become invalid.
void ReleaseSetters(std::vector<Setter *> &setters) {
  auto items = std::move(setters);
  setters.clear();
  for (Setter *s : items) s->Release();
}

bool IsBinding(const MarkupExtension *e) { return e && e->GetMEType() == kMEBinding; }
bool IsDynamic(const MarkupExtension *e) { return e && e->GetMEType() == kMEDynamicResource; }

}  // namespace

DependencyProperty::DependencyProperty(uint32_t id) : id_(id) {}

DependencyProperty::~DependencyProperty() { ReleaseAll(); }

// Creates the rarely needed layers on first write. Readers must test layers_ instead of calling
// this, or a mere query would allocate them.
DependencyProperty::Layers &DependencyProperty::L() {
  if (!layers_) layers_ = std::make_unique<Layers>();
  return *layers_;
}

MarkupExtension *DependencyProperty::PeekLocalExtension() const {
  return layers_ ? layers_->local_extension : nullptr;
}

MarkupExtension *DependencyProperty::PeekTemplateExtension() const {
  return layers_ ? layers_->template_extension : nullptr;
}

// Retains the owner, forming the reference cycle that ReleaseAll breaks. The slot turns dirty
// because extensions, triggers and template bindings are all evaluated against the owner.
void DependencyProperty::SetOwner(DependencyObject *owner) {
  QuiRetainSet(owner_, owner);
  flags_ |= kPropDirty;
}

// Builds the new value before releasing the old one, since data may point into the old value's
// storage. A plain value also discards the local extension and its result, so a binding does not
// come back once the value is cleared. Marking the slot dirty is left to the caller, which does it
// through InvalidateProperty.
void DependencyProperty::SetValue(ValueType type, const void *data) {
  QuiValue *v = NewValue(type, data);
  QuiReleaseClear(local_);
  local_ = v;
  if (layers_) {
    QuiReleaseClear(layers_->local_extension);
    QuiReleaseClear(layers_->local_extension_value);
  }
  flags_ |= kPropHasValue;
}

void DependencyProperty::SetTPValue(ValueType type, const void *data) {
  QuiValue *v = NewValue(type, data);
  QuiReleaseClear(template_value_);
  template_value_ = v;
  QuiReleaseClear(template_binding_);
  if (layers_) {
    QuiReleaseClear(layers_->template_extension);
    QuiReleaseClear(layers_->template_extension_value);
  }
  flags_ |= kPropHasValue;
}

void DependencyProperty::ClearLocalValue() { QuiReleaseClear(local_); }

// Replaces the plain local value with an extension or an already resolved result. When only a
// value is given, the stale flag has no effect, because EvaluateExtension skips evaluation without
// an extension and returns the value as it is.
void DependencyProperty::SetLocalExtension(MarkupExtension *extension, QuiValue *value) {
  Layers &l = L();
  QuiReleaseClear(local_);
  if (!value && (!extension || extension == l.local_extension)) return;  // only drops the local value
  QuiRetainSet(l.local_extension, extension);
  QuiRetainSet(l.local_extension_value, value);
  local_extension_stale_ = 1;
}

// The plain value, the template binding and the extension are alternatives within the template
// layer, so setting this one drops the other two. Passing null for both arguments empties the
// layer.
void DependencyProperty::SetTemplateExtension(MarkupExtension *extension, QuiValue *value) {
  Layers &l = L();
  QuiReleaseClear(template_value_);
  QuiReleaseClear(template_binding_);
  if (!value && extension && extension == l.template_extension) return;
  QuiRetainSet(l.template_extension, extension);
  QuiRetainSet(l.template_extension_value, value);
  template_extension_stale_ = 1;
}

void DependencyProperty::SetTemplateBinding(TemplateBindingExtension *binding) {
  if (!binding) return;
  QuiRetainSet(template_binding_, static_cast<MarkupExtension *>(binding));
  QuiReleaseClear(template_value_);
  if (layers_) {
    QuiReleaseClear(layers_->template_extension);
    QuiReleaseClear(layers_->template_extension_value);
  }
}

// Keeps the plain template value, unlike SetTemplateBinding. CalcValuePri reads that value first,
// so the binding supplies a result only while no template value is set.
void DependencyProperty::SetTemplateBindingOverValue(TemplateBindingExtension *binding) {
  if (!binding) return;
  QuiRetainSet(template_binding_, static_cast<MarkupExtension *>(binding));
}

void DependencyProperty::PushTPSetter(Setter *setter) {
  if (!setter) return;
  L().template_trigger_setters.push_back(QuiRetain(setter));
}

// Setters pile up in push order and TriggerSetterValue reads them from the back, so the one pushed
// last has precedence. PushStyleSetter differs: it keeps a single setter and replaces the previous
// one.
void DependencyProperty::PushSTSetter(Setter *setter) {
  if (!setter) return;
  L().style_trigger_setters.push_back(QuiRetain(setter));
}

void DependencyProperty::PushStyleSetter(Setter *setter) {
  if (!setter) return;
  QuiRetainSet(L().style_setter, setter);
}

void DependencyProperty::SetInheritanceValue(ValueType type, const void *data) {
  QuiValue *v = NewValue(type, data);
  QuiReleaseClear(L().inherited);
  L().inherited = v;
  flags_ |= kPropHasValue;
}

// Tells the caller whether anything was removed, so that only properties which really lost a
// setter are invalidated. Trigger setters that came from a template are kept.
bool DependencyProperty::ClearStyleSetters() {
  if (!layers_) return false;
  bool had = layers_->style_setter || !layers_->style_trigger_setters.empty();
  QuiReleaseClear(layers_->style_setter);
  ReleaseSetters(layers_->style_trigger_setters);
  return had;
}

// The parent and scope are used only when the collection is created; later calls return the
// existing one unchanged. The slot keeps ownership of the result.
Triggers *DependencyProperty::PrepareStyleTriggers(DependencyObject *parent, NameScope *scope) {
  Layers &l = L();
  if (!l.style_triggers) l.style_triggers = new Triggers(parent, scope);
  return l.style_triggers;
}

Triggers *DependencyProperty::PrepareControlTemplateTriggers(DependencyObject *parent, NameScope *scope) {
  Layers &l = L();
  if (!l.control_template_triggers) l.control_template_triggers = new Triggers(parent, scope);
  return l.control_template_triggers;
}

// The member is cleared before Destroy so that code run during the teardown sees no collection
// instead of one that is half destroyed.
void DependencyProperty::ClearStyleTriggers() {
  if (!layers_ || !layers_->style_triggers) return;
  Triggers *t = layers_->style_triggers;
  layers_->style_triggers = nullptr;
  t->Destroy();
}

void DependencyProperty::ClearControlTemplateTriggers() {
  if (!layers_ || !layers_->control_template_triggers) return;
  Triggers *t = layers_->control_template_triggers;
  layers_->control_template_triggers = nullptr;
  t->Destroy();
}

// There is one entry per timeline, and a new value for a known timeline keeps its position. If A
// and then B have pushed values, another push from A changes A's value, but B is still the one
// shown because it is nearer the end.
void DependencyProperty::PushAnimationValue(AnimationTimeline *timeline, ValueType type, const void *data) {
  auto &stack = L().animations;
  QuiValue *v = NewValue(type, data);
  for (AnimationEntry &e : stack) {
    if (e.timeline != timeline) continue;
    QuiReleaseClear(e.value);
    e.value = v;
    return;
  }
  stack.push_back(AnimationEntry{timeline, v});
}

// Drops the value but keeps the entry, so the timeline holds its place for its next push. Until
// then the calculation passes over it to the entry below.
void DependencyProperty::ClearAnimationValue(AnimationTimeline *timeline) {
  if (!layers_) return;
  for (AnimationEntry &e : layers_->animations)
    if (e.timeline == timeline) QuiReleaseClear(e.value);
}

// Stops at the first match, since PushAnimationValue never stores a timeline twice. The entry
// leaves the list before its value is released.
void DependencyProperty::RemoveAnimationValue(AnimationTimeline *timeline) {
  if (!layers_) return;
  auto &stack = layers_->animations;
  for (auto it = stack.begin(); it != stack.end(); ++it) {
    if (it->timeline != timeline) continue;
    QuiValue *v = it->value;
    stack.erase(it);
    if (v) v->Release();
    return;
  }
}

void DependencyProperty::MoveAnimationValueToLast(AnimationTimeline *timeline) {
  if (!layers_) return;
  auto &stack = layers_->animations;
  auto it = std::find_if(stack.begin(), stack.end(), [&](const AnimationEntry &e) { return e.timeline == timeline; });
  if (it == stack.end()) return;
  // The entry is copied with its pointer and the original erased, so the single reference to the
  // value moves along and no count has to change.
  AnimationEntry entry = *it;
  stack.erase(it);
  stack.push_back(entry);
}

QuiValue *DependencyProperty::RetainAnimationValue(AnimationTimeline *timeline) const {
  if (!layers_) return nullptr;
  for (const AnimationEntry &e : layers_->animations)
    if (e.timeline == timeline) return QuiRetain(e.value);
  return nullptr;
}

// Returns a new reference for the caller, while value keeps its own as a cache. Evaluation happens
// when the cache is stale or empty, so an extension that found nothing is tried again on every
// calculation until it succeeds.
QuiValue *DependencyProperty::EvaluateExtension(MarkupExtension *extension, uint16_t &stale, QuiValue *&value) {
  if (extension && owner_ && (stale || !value)) {
    // Cleared before evaluating, so that if evaluation itself marks the extension stale again, the
    // mark is still there for the next calculation.
    stale = 0;
    QuiValue *result = nullptr;
    if (extension->ValidProperty()) {
      if (extension->GetMEType() == kMEDynamicResource) {
        Key key(extension->GetKey());
        result = owner_->TryGetResourceValue(&key);
      } else if (extension->GetMEType() == kMEBinding) {
        if (DependencyObject *source = owner_->RetainFindName(extension->GetElementName())) {
          signed char valid = 0;
          result = extension->GetValue(source, id_, &valid);
          source->Release();
        }
      }
    }
    // When evaluation hands back the very object already cached, the additional reference must be
    // released, or each evaluation would leak one.
    if (result == value) {
      if (result) result->Release();
    } else {
      QuiReleaseClear(value);
      value = result;
    }
  }
  return value ? QuiRetain(value) : nullptr;
}

// Walks from the newest setter to the oldest and returns the first value whose trigger condition
// holds on condition_target. Template triggers are tested against the template parent and style
// triggers against the owner. A setter that matches but yields null does not stop the search.
QuiValue *DependencyProperty::TriggerSetterValue(const std::vector<Setter *> &setters,
                                                 DependencyObject *condition_target) {
  for (size_t i = setters.size(); i-- > 0;) {
    Setter *setter = QuiRetain(setters[i]);
    PropertyTriggerBase *trigger = setter->GetTrigger();
    QuiValue *v = nullptr;
    if (trigger && condition_target && trigger->CanProcess(condition_target)) v = setter->GetValue(owner_);
    setter->Release();
    if (v) return v;
  }
  return nullptr;
}

// Tries the layers from strongest to weakest and stops at the first value: animation, local value,
// local extension, template triggers, template value, template binding or extension, style
// triggers, style setter, inherited. With an animation at 8, a local value of 5 and a style setter
// of 3, the result is 8. It is 5 once the animation is removed and 3 once the local value is
// cleared as well. The caller owns the result.
QuiValue *DependencyProperty::CalcValuePri() {
  flags_ &= ~kPropHasValue;
  QuiValue *v = nullptr;
  DependencyObject *template_parent = owner_ ? owner_->GetTemplateParent() : nullptr;
  if (layers_) {
    for (size_t i = layers_->animations.size(); i-- > 0 && !v;) v = QuiRetain(layers_->animations[i].value);
  }
  if (!v && local_) v = QuiRetain(local_);
  if (!v && layers_)
    v = EvaluateExtension(layers_->local_extension, local_extension_stale_, layers_->local_extension_value);
  if (!v && layers_) v = TriggerSetterValue(layers_->template_trigger_setters, template_parent);
  if (!v && template_value_) v = QuiRetain(template_value_);
  if (!v && template_binding_ && template_parent) {
    signed char valid = 0;
    QuiValue *r = template_binding_->GetValue(template_parent, id_, &valid);
    if (valid && r) v = r;
    else if (r) r->Release();
  }
  if (!v) {
    // A template binding shuts out the template extension even when it produced no value; the
    // search then goes on to the style layers.
    if (template_binding_) {
    } else if (layers_) {
      v = EvaluateExtension(layers_->template_extension, template_extension_stale_,
                            layers_->template_extension_value);
    }
  }
  if (!v && layers_) v = TriggerSetterValue(layers_->style_trigger_setters, owner_);
  if (!v && layers_ && layers_->style_setter) v = layers_->style_setter->GetValue(owner_);
  if (!v && layers_ && layers_->inherited) v = QuiRetain(layers_->inherited);
  if (v) flags_ |= kPropHasValue;
  return v;
}

// Brings effective_ up to date and returns whether it changed. A clean slot returns false at once.
// The dirty flag is cleared before the work starts, so an invalidation that arrives meanwhile is
// not lost.
bool DependencyProperty::CalcValue() {
  if (!(flags_ & kPropDirty)) return false;
  flags_ &= ~kPropDirty;
  bool changed;
  if (IsStatePropertyId(id_)) {
    // State properties read their local value directly: every recalculation announces.
    if (local_) flags_ |= kPropHasValue;
    else flags_ &= ~kPropHasValue;
    changed = true;
  } else {
    QuiValue *v = CalcValuePri();
    if (v) {
      // A recalculation that gives the same type and content keeps the old object and announces
      // nothing. This is also what lets chains of bound properties settle instead of notifying
      // each other without end.
      if (effective_ && effective_->GetType() == v->GetType() && v->SameValue(effective_->GetType(), effective_->RawData())) {
        changed = false;
        v->Release();
      } else {
        QuiReleaseClear(effective_);
        effective_ = v;
        changed = true;
      }
    } else {
      changed = effective_ != nullptr;
      QuiReleaseClear(effective_);
    }
  }
  // The change is only noted here, not announced, because this also runs from GetValue, where
  // calling handlers in the middle of a read would be unexpected. NotifyChanged delivers it later.
  if (changed && owner_) flags_ |= kPropNotifyPending;
  return changed;
}

// Recalculates on demand, so a read straight after a write is current even before the layout pass.
// State properties return their local value only and ignore animations, templates and styles.
QuiValue *DependencyProperty::GetValue() {
  CalcValue();
  if (IsStatePropertyId(id_)) return QuiRetain(local_);
  return QuiRetain(effective_);
}

// The pending flag is cleared before the owner is told. A handler that changes this property again
// then sets it anew, and the second change is announced too.
void DependencyProperty::NotifyChanged() {
  if (!(flags_ & kPropNotifyPending)) return;
  flags_ &= ~kPropNotifyPending;
  if (owner_) owner_->OnPropertyChanged(id_);
}

// Bindings are marked stale because invalidation is how a source reports its change. Dynamic
// resources keep their cached value here and are looked up again only after
// MarkDynamicResourcesStale.
void DependencyProperty::Invalidate() {
  flags_ |= kPropDirty;
  if (IsBinding(PeekLocalExtension())) local_extension_stale_ = 1;
  if (IsBinding(PeekTemplateExtension())) template_extension_stale_ = 1;
}

bool DependencyProperty::MarkDynamicResourcesStale() {
  bool any = false;
  if (IsDynamic(PeekLocalExtension())) local_extension_stale_ = 1, any = true;
  if (IsDynamic(PeekTemplateExtension())) template_extension_stale_ = 1, any = true;
  return any;
}

// Keeps a count for each pair of object and property, but a single reference per object however
// many of its properties are bound. Binding the same pair twice gives a count of 2, so it takes
// two unbinds to remove it.
void DependencyProperty::BindingDependProperty(DependencyObject *other, uint32_t other_id) {
  if (!other || !other_id) return;
  auto [it, inserted] = dependents_.try_emplace(other);
  if (inserted) other->AddRef();
  ++it->second[other_id];
}

// Pairs that were never bound are ignored. The object's reference is released only after its last
// bound property is gone, and after the map entry is erased, because that release may destroy it.
void DependencyProperty::UnbindDependProperty(DependencyObject *other, uint32_t other_id) {
  auto it = dependents_.find(other);
  if (it == dependents_.end()) return;
  auto pair = it->second.find(other_id);
  if (pair == it->second.end()) return;
  if (--pair->second <= 0) it->second.erase(pair);
  if (it->second.empty()) {
    dependents_.erase(it);
    other->Release();
  }
}

size_t DependencyProperty::GetDependentCount(DependencyObject *other, uint32_t other_id) const {
  auto it = dependents_.find(other);
  if (it == dependents_.end()) return 0;
  auto pair = it->second.find(other_id);
  return pair == it->second.end() ? 0 : static_cast<size_t>(pair->second);
}

// Works on a retained snapshot, since invalidating a dependent can run code that binds or unbinds
// and so alters dependents_. Each target holds its own reference, released as soon as it has been
// handled.
void DependencyProperty::InvalidateDependents() {
  if (dependents_.empty()) return;
  std::vector<std::pair<DependencyObject *, uint32_t>> targets;
  for (auto &[object, ids] : dependents_)
    for (auto &pair : ids) targets.emplace_back(QuiRetain(object), pair.first);
  for (auto &[object, id] : targets) {
    object->InvalidateProperty(id);
    object->Release();
  }
}

// Trigger actions can restyle the owner and so clear these collections while they are being
// processed. The collection and a copy of its items are therefore retained for the duration, and
// triggers that are not property triggers are skipped.
void DependencyProperty::CheckTriggerActions() {
  if (!layers_ || !owner_) return;
  for (Triggers *collection : {layers_->style_triggers, layers_->control_template_triggers}) {
    if (!collection) continue;
    collection->AddRef();
    std::vector<TriggerBase *> items = collection->Items();
    for (TriggerBase *t : items) t->AddRef();
    for (TriggerBase *t : items) {
      if (auto *p = dynamic_cast<PropertyTriggerBase *>(t)) PropertyTriggerBase::CheckActions(p, owner_);
      t->Release();
    }
    collection->Release();
  }
}

// Removes the dependency that EndApplyTemplate recorded on the template parent. This has to come
// before the binding is released, because the binding names the source property.
void DependencyProperty::DetachTemplateParent(DependencyObject *template_parent) {
  if (template_binding_ && template_parent && owner_) {
    uint32_t source_id = template_parent->Property2Index(template_binding_->Property());
    if (source_id) template_parent->UnbindDependProperty(source_id, owner_, id_);
  }
  QuiReleaseClear(template_binding_);
}

// Returns null when the slot has nothing of its own to pass on. Running animations, dependents and
// the calculated value stay behind. The copy has no owner until AttachProperty gives it one.
Object *DependencyProperty::Copy() {
  Layers *l = layers_.get();
  bool has_own = local_ || template_value_ || template_binding_ ||
                 (l && (l->local_extension || l->local_extension_value || l->template_extension ||
                        l->template_extension_value || !l->style_trigger_setters.empty() || l->style_setter ||
                        l->inherited));
  if (!has_own) return nullptr;
  auto *copy = new DependencyProperty(id_);
  // Plain values are cloned, while extensions are shared by reference. An extension's cached
  // result is not taken along, since the copy must evaluate it against its own owner, which may
  // see other resources or names. A result without an extension cannot be evaluated again, so it
  // is shared as it is.
  if (local_) {
    copy->local_ = static_cast<QuiValue *>(local_->Copy());
  } else if (l && l->local_extension) {
    copy->L().local_extension = QuiRetain(l->local_extension);
    copy->local_extension_stale_ = 1;
  } else if (l && l->local_extension_value) {
    copy->L().local_extension_value = QuiRetain(l->local_extension_value);
  }
  if (template_value_) {
    copy->template_value_ = static_cast<QuiValue *>(template_value_->Copy());
  } else if (template_binding_) {
    copy->template_binding_ = QuiRetain(template_binding_);
  } else if (l && l->template_extension) {
    copy->L().template_extension = QuiRetain(l->template_extension);
    copy->template_extension_stale_ = 1;
  } else if (l && l->template_extension_value) {
    copy->L().template_extension_value = QuiRetain(l->template_extension_value);
  }
  if (l && l->inherited) copy->L().inherited = static_cast<QuiValue *>(l->inherited->Copy());
  // Trigger collections are copied as the collections of the copy's owner when it attaches.
  copy->flags_ |= kPropDirty;
  return copy;
}

// Every member is cleared as it is released, so a second call, such as the one from the destructor
// after _Destroy, finds nothing left to do.
void DependencyProperty::ReleaseAll() {
  QuiReleaseClear(local_);
  QuiReleaseClear(template_value_);
  QuiReleaseClear(template_binding_);
  QuiReleaseClear(effective_);
  if (layers_) {
    Layers &l = *layers_;
    QuiReleaseClear(l.local_extension);
    QuiReleaseClear(l.local_extension_value);
    ReleaseSetters(l.template_trigger_setters);
    QuiReleaseClear(l.template_extension);
    QuiReleaseClear(l.template_extension_value);
    ReleaseSetters(l.style_trigger_setters);
    QuiReleaseClear(l.style_setter);
    QuiReleaseClear(l.inherited);
    ClearStyleTriggers();
    ClearControlTemplateTriggers();
    auto animations = std::move(l.animations);
    l.animations.clear();
    for (AnimationEntry &e : animations)
      if (e.value) e.value->Release();
  }
  // Moved out before releasing, because dropping the last reference to a dependent may run its
  // teardown and come back to this slot.
  auto dependents = std::move(dependents_);
  dependents_.clear();
  for (auto &entry : dependents) entry.first->Release();
  // The owner goes last: this may be its final reference, and everything above must be finished
  // before its destruction starts.
  QuiReleaseClear(owner_);
}

void DependencyProperty::_Destroy() {
  // Must run before ReleaseAll, which drops both the owner and the template binding needed to find
  // the dependency on the template parent. Otherwise the parent would go on holding a reference to
  // the owner.
  if (owner_) DetachTemplateParent(owner_->GetTemplateParent());
  ReleaseAll();
  Object::_Destroy();
}

}  // namespace PubQuindle
