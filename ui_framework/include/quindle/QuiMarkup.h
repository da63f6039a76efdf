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

class Setter;
class PropertyTriggerBase;
class Triggers;

// Kinds of triggers (TriggerBase::GetTriggerKind).
enum : int32_t {
  kTriggerPlain = 0,
  kTriggerProperty = 1,
  kTriggerMulti = 2,
  kTriggerEvent = 3,
};

}  // namespace PubQuindle

#endif
