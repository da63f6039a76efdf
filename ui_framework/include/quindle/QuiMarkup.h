// The markup objects the property layers consult: markup extensions, setters, property
// triggers and their collections. This header gives the operations the dependency system
// relies on; the markup, style and trigger code derives the full classes from these.
//
// Public header.
#ifndef QUINDLE_QUIMARKUP_H
#define QUINDLE_QUIMARKUP_H

#include <string>
#include <vector>

#include "quindle/QuiValue.h"

namespace PubQuindle {

class DependencyObject;
class NameScope;

// Types of markup extensions (GetMEType).
enum : int32_t {
  kMEStaticResource = 1,
  kMEDynamicResource = 2,
  kMETemplateBinding = 3,
  kMEBinding = 4,
};

// Where a property value comes from: a resource key looked up once (1) or every time (2), a
// property of the templated element (3) or of a named element (4). Forms of attribute text:
// "{StaticResource key}", "{DynamicResource key}", "{TemplateBinding Property}" and
// "{Binding ElementName=name Path=Property}" (tokens separated by single blanks).
class QUINDLE_API MarkupExtension : public Object {
 public:
  // `key_or_property`: the key for the resource kinds, the property name (path) for the
  // bindings; `element_name`: a binding's source name.
  MarkupExtension(int32_t type, const char *key_or_property, const char *element_name = nullptr);
  int32_t GetMEType() const { return type_; }
  // Replaces the text; null clears it.
  void SetProperty(const char *text);
  // True when the key, name or path is present and non-empty.
  virtual signed char ValidProperty() const;
  const char *GetKey() const { return text_.c_str(); }
  const char *Property() const { return text_.c_str(); }
  const char *GetElementName() const { return element_name_.c_str(); }
  // The value of the named property on `source`, converted to the value type of the target
  // property's registered default (unconverted when it has none), with a reference; null when
  // the source lacks the property or a value. `has_value` tells whether the source has a value
  // of its own for it.
  virtual QuiValue *GetValue(DependencyObject *source, uint32_t target_id, signed char *has_value);

 protected:
  void SetElementName(const char *name) { element_name_ = name ? name : ""; }

 private:
  int32_t type_;
  std::string text_;
  std::string element_name_;
};

class QUINDLE_API StaticResourceExtension : public MarkupExtension {
 public:
  explicit StaticResourceExtension(const char *key) : MarkupExtension(kMEStaticResource, key) {}
};

class QUINDLE_API DynamicResourceExtension : public MarkupExtension {
 public:
  explicit DynamicResourceExtension(const char *key) : MarkupExtension(kMEDynamicResource, key) {}
};

class QUINDLE_API TemplateBindingExtension : public MarkupExtension {
 public:
  explicit TemplateBindingExtension(const char *property) : MarkupExtension(kMETemplateBinding, property) {}
};

class QUINDLE_API Binding : public MarkupExtension {
 public:
  Binding() : MarkupExtension(kMEBinding, nullptr) {}
  // Null gives an empty name.
  void SetSourceName(const char *name) { SetElementName(name); }
  const char *GetSourceName() const { return GetElementName(); }
};

// A new extension (one reference for the caller) for text of one of the four forms, or null.
// The word after "{" and its one blank match exactly; nothing is trimmed; keys and names of the
// first three forms keep at most 127 characters.
QUINDLE_API MarkupExtension *CreateMarkupExtension(const std::string &text);

class PropertyTriggerBase;

// A property value given by a style or a template (trigger) setter.
class QUINDLE_API Setter : public Object {
 public:
  // `trigger` (borrowed, may be null): the trigger whose condition must hold.
  Setter(QuiValue *value, PropertyTriggerBase *trigger);
  ~Setter() override;
  PropertyTriggerBase *GetTrigger() const { return trigger_; }
  // The value for `owner`, with a reference, or null.
  virtual QuiValue *GetValue(DependencyObject *owner);
  void _Destroy() override;

 private:
  QuiValue *value_;  // one reference
  PropertyTriggerBase *trigger_;
};

// Kinds of triggers.
enum : int32_t {
  kTriggerProperty = 1,
  kTriggerMulti = 2,
  kTriggerEvent = 3,
};

class QUINDLE_API PropertyTriggerBase : public Object {
 public:
  explicit PropertyTriggerBase(int32_t kind = kTriggerProperty) : kind_(kind) {}
  int32_t GetTriggerKind() const { return kind_; }
  // Whether the trigger's condition holds on `target`.
  virtual signed char CanProcess(DependencyObject *target);
  // Runs the enter or exit actions after a watched property changed.
  static void CheckActions(PropertyTriggerBase *trigger, DependencyObject *owner);
  virtual void OnCheckActions(DependencyObject *owner);
  // Runs the initial actions when the trigger is installed.
  virtual void CheckInitActions(DependencyObject *owner);

 private:
  int32_t kind_;
};

// A collection of triggers with a parent and the name scope it was made in.
class QUINDLE_API Triggers : public Object {
 public:
  Triggers(DependencyObject *parent, NameScope *scope);
  ~Triggers() override;
  void RetainPush(PropertyTriggerBase *trigger);
  const std::vector<PropertyTriggerBase *> &Items() const { return items_; }
  DependencyObject *GetParent() const { return parent_; }
  void _Destroy() override;

 private:
  void ReleaseAll();
  std::vector<PropertyTriggerBase *> items_;  // one reference each
  DependencyObject *parent_;                  // borrowed: the owner outlives its collections
  NameScope *scope_;                          // one reference
};

}  // namespace PubQuindle

#endif
