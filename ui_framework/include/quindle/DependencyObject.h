// Dependency objects: property slots that stack values from several sources (animations,
// local values, templates, styles, triggers, bindings, inheritance), compute the effective
// value in a fixed priority, and announce changes once per frame pass.
//
// Public header. Main thread only. Setters only mark a property dirty and queue the object with
// the frame scheduler; the scheduler's property phase recalculates and notifies.
#ifndef QUINDLE_DEPENDENCYOBJECT_H
#define QUINDLE_DEPENDENCYOBJECT_H

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "quindle/EventManager.h"
#include "quindle/NameScope.h"
#include "quindle/QuiMarkup.h"
#include "quindle/QuiValue.h"

namespace PubQuindle {

class AnimationTimeline;
class DependencyObject;
class QuiParser;

// Flag bits of a property slot.
enum : uint32_t {
  kPropHasValue = 1u << 0,
  kPropDirty = 1u << 1,
  kPropNotifyPending = 1u << 2,
};

class QUINDLE_API DependencyProperty : public Object {
 public:
  explicit DependencyProperty(uint32_t id);
  ~DependencyProperty() override;

  uint32_t GetId() const { return id_; }
  uint32_t GetFlags() const { return flags_; }
  DependencyObject *GetOwner() const { return owner_; }
  // Attaches to `owner` (one reference) and marks the slot dirty.
  void SetOwner(DependencyObject *owner);

  // Layer setters (each replaces what its layer held; none invalidates by itself).
  void SetValue(ValueType type, const void *data);
  void SetTPValue(ValueType type, const void *data);
  void ClearLocalValue();
  void SetLocalExtension(MarkupExtension *extension, QuiValue *value);
  void SetTemplateExtension(MarkupExtension *extension, QuiValue *value);
  void SetTemplateBinding(TemplateBindingExtension *binding);
  // A template binding that keeps the template value: the template's own value wins, and the
  // binding shows where the template sets none (the default bindings of a control template's root).
  void SetTemplateBindingOverValue(TemplateBindingExtension *binding);
  void PushTPSetter(Setter *setter);
  void PushSTSetter(Setter *setter);
  void PushStyleSetter(Setter *setter);
  void SetInheritanceValue(ValueType type, const void *data);
  // Drops the style setter and the style trigger setters; true when there was either.
  bool ClearStyleSetters();
  Triggers *PrepareStyleTriggers(DependencyObject *parent, NameScope *scope);
  Triggers *PrepareControlTemplateTriggers(DependencyObject *parent, NameScope *scope);
  void ClearStyleTriggers();
  void ClearControlTemplateTriggers();

  // Animation stack (bottom first); timelines are keys, not counted.
  void PushAnimationValue(AnimationTimeline *timeline, ValueType type, const void *data);
  void ClearAnimationValue(AnimationTimeline *timeline);
  void RemoveAnimationValue(AnimationTimeline *timeline);
  void MoveAnimationValueToLast(AnimationTimeline *timeline);
  // The entry's value with a reference, or null.
  QuiValue *RetainAnimationValue(AnimationTimeline *timeline) const;

  QuiValue *PeekLocalValue() const { return local_; }
  MarkupExtension *PeekLocalExtension() const;
  MarkupExtension *PeekTemplateExtension() const;
  MarkupExtension *PeekTemplateBinding() const { return template_binding_; }

  // The effective value from the layers, with a reference; sets or clears kPropHasValue.
  QuiValue *CalcValuePri();
  // Recalculates a dirty slot; true when the effective value changed.
  bool CalcValue();
  // The effective value (recalculated first when dirty), with a reference; never notifies.
  QuiValue *GetValue();
  // Tells the owner when a notification is pending.
  void NotifyChanged();
  // Marks dirty; a "Binding" extension is marked stale.
  void Invalidate();
  // Marks the dynamic-resource extensions stale; true when there was one.
  bool MarkDynamicResourcesStale();

  // Dependents: properties of other objects computed from this one.
  void BindingDependProperty(DependencyObject *other, uint32_t other_id);
  void UnbindDependProperty(DependencyObject *other, uint32_t other_id);
  void InvalidateDependents();
  void CheckTriggerActions();
  size_t GetDependentCount(DependencyObject *other, uint32_t other_id) const;

  // Removes this property's dependent record at the owner's template parent and drops the
  // template binding.
  void DetachTemplateParent(DependencyObject *template_parent);

  Object *Copy() override;
  void _Destroy() override;

 private:
  struct AnimationEntry {
    AnimationTimeline *timeline;
    QuiValue *value;  // one reference or null
  };
  struct Layers {
    MarkupExtension *local_extension = nullptr;
    QuiValue *local_extension_value = nullptr;
    std::vector<Setter *> template_trigger_setters;
    MarkupExtension *template_extension = nullptr;
    QuiValue *template_extension_value = nullptr;
    std::vector<Setter *> style_trigger_setters;
    Setter *style_setter = nullptr;
    QuiValue *inherited = nullptr;
    Triggers *style_triggers = nullptr;
    Triggers *control_template_triggers = nullptr;
    std::vector<AnimationEntry> animations;
  };
  Layers &L();
  QuiValue *EvaluateExtension(MarkupExtension *extension, uint16_t &stale, QuiValue *&value);
  QuiValue *TriggerSetterValue(const std::vector<Setter *> &setters, DependencyObject *condition_target);
  void ReleaseAll();

  uint32_t id_;
  QuiValue *local_ = nullptr;
  QuiValue *template_value_ = nullptr;
  uint16_t local_extension_stale_ = 0;
  uint16_t template_extension_stale_ = 0;
  MarkupExtension *template_binding_ = nullptr;
  QuiValue *effective_ = nullptr;
  DependencyObject *owner_ = nullptr;
  uint32_t flags_ = 0;
  std::map<DependencyObject *, std::map<uint32_t, int>> dependents_;  // one reference per object
  std::unique_ptr<Layers> layers_;
};

class QUINDLE_API DependencyObject : public EventManager {
 public:
  DependencyObject();
  ~DependencyObject() override;

  uint32_t _GetClassId() const override;
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;

  // Virtual operations of the dependency system.
  virtual signed char Parse(QuiParser *parser);
  virtual void CalcValue(uint32_t id);
  virtual void OnPropertyChanged(uint32_t id);
  virtual uint32_t Property2Index(const char *name);
  virtual signed char ParseValue(const char *name, const char *text, QuiValue **out);
  virtual void InvalidateProperty(uint32_t id);
  // Borrowed; null for objects not made from a control template.
  virtual DependencyObject *GetTemplateParent();
  virtual signed char BeParseControlTemplate();
  virtual void SetDirtyDependProp(uint32_t id);
  virtual QuiValue *TryGetResourceValueSelf(const Key *key);
  virtual QuiValue *TryGetStaticResourceValueSelf(const Key *key);
  virtual Object *TryFindResourceSelf(const Key *key);
  virtual void OnPropertyUpdated(uint32_t id);
  virtual void _OnResourceChanged();
  virtual void EndApplyTemplate();
  virtual void OnNameScopeChanged();

  // The slot for `id`, created when missing (only while alive); borrowed.
  DependencyProperty *PrepareDependencyProperty(uint32_t id);
  DependencyProperty *FindDependencyProperty(uint32_t id) const;

  // Layer setters; each ends with InvalidateProperty.
  void SetValue(uint32_t id, ValueType type, const void *data);
  // 0 and nothing queued when the local value already equals the data.
  signed char UpdateValue(uint32_t id, ValueType type, const void *data);
  signed char SameLocalValue(uint32_t id, ValueType type, const void *data) const;
  void ClearValue(uint32_t id);
  void SetLVMarkupExtension(uint32_t id, MarkupExtension *extension, QuiValue *value);
  void SetTemplateBinding(uint32_t id, TemplateBindingExtension *binding);
  void PushTPSetter(uint32_t id, Setter *setter);
  void PushSTSetter(uint32_t id, Setter *setter);
  void PushStyleSetter(uint32_t id, Setter *setter);
  void SetInheritanceValue(uint32_t id, ValueType type, const void *data);
  void ClearStyleSetter();
  void RetainPushStyleEnterExitActionsTrigger(uint32_t id, PropertyTriggerBase *trigger);
  void RetainPushControlTemplateEnterExitActionsTrigger(uint32_t id, PropertyTriggerBase *trigger);
  void ClearAllStyleEnterExitActionsTrigger();
  void ClearAllControlTemplateEnterExitActionsTrigger();
  signed char InsertDynamicMarkupExtension(uint32_t id, const char *key);
  signed char OnParseMarkupExtension(QuiParser *parser, uint32_t id, MarkupExtension *extension);

  // Animation layer.
  void PushAnimationValue(AnimationTimeline *timeline, uint32_t id, ValueType type, const void *data);
  void ClearAnimationValue(AnimationTimeline *timeline, uint32_t id);
  void RemoveAnimationValue(AnimationTimeline *timeline, uint32_t id);
  void MoveAnimationValueToLast(AnimationTimeline *timeline, uint32_t id);
  void ApplyAnimationValue(AnimationTimeline *timeline, uint32_t id);

  // Reading.
  // The effective value with a reference: the slot's, else the registered default, else null.
  QuiValue *GetValue(uint32_t id);
  signed char GetValue(uint32_t id, ValueType type, void *out);
  QuiValue *GetLocalValue(uint32_t id) const;
  signed char PropertyHasValue(uint32_t id);
  signed char IsPropertyDirty(uint32_t id) const { return dirty_.count(id) != 0; }

  // The scheduler's property phase: recalculates and announces every dirty property.
  void UpdateDependProp();
  signed char BeInDependPropList() const { return in_depend_list_; }
  void PushIntoDependPropList() { in_depend_list_ = 1; }
  void PopFromDependPropList() { in_depend_list_ = 0; }
  signed char BeInNameScopeList() const { return in_name_scope_list_; }
  void PushIntoNameScopeList() { in_name_scope_list_ = 1; }
  void PopFromNameScopeList() { in_name_scope_list_ = 0; }

  // Dependents.
  void BindingDependProperty(uint32_t own_id, DependencyObject *other, uint32_t other_id);
  void UnbindDependProperty(uint32_t own_id, DependencyObject *other, uint32_t other_id);

  // Names.
  void SetID(const char *id);
  const char *GetID() const { return id_; }
  DependencyObject *GetParent() const { return parent_; }
  void RetainSetParent(DependencyObject *parent) { QuiRetainSet(parent_, parent); }
  void RetainSetNameScope(NameScope *scope);
  NameScope *RetainNameScope() const { return QuiRetain(name_scope_); }
  NameScope *RetainFindNameScope() const;
  signed char RegisterName();
  signed char UnregisterName();
  DependencyObject *RetainFindName(const char *name) const;
  // The scheduler's name-scope phase: re-binds element-name bindings.
  void UpdateNameScope();
  DependencyObject *CopyObjectWithNameScope();

  // Resources.
  Object *TryFindResource(const Key *key);
  QuiValue *TryGetResourceValue(const Key *key);
  QuiValue *TryGetStaticResourceValue(const Key *key);
  QuiValue *RetainResourceValue(const char *key);
  void OnResourceChanged();

  // Template bindings.
  void _DetachTemplateParent();

  // Per-object cap on the properties one UpdateDependProp recalculates before it defers the
  // rest to the next pass (a property that keeps re-dirtying itself cannot hang the pass).
  static constexpr int kMaxRecalcPerPass = 10000;

 protected:
  const std::map<uint32_t, DependencyProperty *> &Properties() const { return properties_; }

 private:
  void AttachProperty(DependencyProperty *slot);
  void DropAllProperties();

  char id_[32];
  DependencyObject *parent_ = nullptr;  // one reference
  NameScope *name_scope_ = nullptr;     // one reference
  std::map<uint32_t, DependencyProperty *> properties_;  // one reference each
  std::set<uint32_t> dirty_;
  signed char in_depend_list_ = 0;
  signed char in_name_scope_list_ = 0;
};

}  // namespace PubQuindle

#endif
