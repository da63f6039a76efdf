// Styles and setters: keyed bundles of property values and triggers that elements share, with
// base styles applied first.
//
// Public header. Main thread only.
#ifndef QUINDLE_STYLE_H
#define QUINDLE_STYLE_H

#include <string>
#include <vector>

#include "quindle/DependencyObject.h"
#include "quindle/Triggers.h"

namespace PubQuindle {

class Element;

class QUINDLE_API Setter : public DependencyObject {
 public:
  Setter() = default;
  // A setter whose value is given (held as the resolved value); `trigger` is borrowed.
  Setter(QuiValue *value, PropertyTriggerBase *trigger);
  ~Setter() override;
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  // "id", "TargetName", "Property", "Value" (a literal or an extension), "AppendPath".
  signed char Parse(QuiParser *parser) override;

  const std::string &TargetName() const { return target_name_; }
  const std::string &Property() const { return property_; }
  const std::string &ValueString() const { return value_; }
  void SetProperty(const char *name, const char *value) {
    property_ = name ? name : "";
    value_ = value ? value : "";
  }
  void SetTrigger(PropertyTriggerBase *trigger) { trigger_ = trigger; }
  PropertyTriggerBase *GetTrigger() const { return trigger_; }
  // The value for `target` with a reference: the resolved value, a dynamic resource found
  // through the target, or the value text converted by the target for the property.
  virtual QuiValue *GetValue(DependencyObject *target);
  signed char Valid() const { return !property_.empty() && !value_.empty(); }

 private:
  std::string target_name_, property_, value_;
  MarkupExtension *extension_ = nullptr;  // one reference; only a dynamic resource reference
  QuiValue *resolved_ = nullptr;          // one reference
  PropertyTriggerBase *trigger_ = nullptr;
};

class QUINDLE_API Style : public Object {
 public:
  Style() = default;
  ~Style() override;
  void _Destroy() override;
  // "Key", "TargetType", "TargetCID", "BasedOn".
  signed char Parse(QuiParser *parser);
  // Resolves the static base styles now.
  void FinishParseSelf(QuiParser *parser);
  void PushSetter(Setter *setter);
  // A base style given as text: an extension, else a static resource key.
  void PushBasedOnKey(const char *text);
  void SetTriggers(Triggers *triggers);
  Triggers *RetainTriggers() const { return QuiRetain(triggers_); }
  // The key, else target type + "Default" (made once), else null.
  const Key *GetKey();
  uint32_t GetClassID() const { return target_cid_; }
  const std::vector<Setter *> &GetSetters() const { return setters_; }
  // Base styles first, then the setters, then the triggers (in a name scope of their own).
  // Returns whether any setter was pushed.
  signed char ApplyStyle(Element *element);

 private:
  struct BaseStyle {
    MarkupExtension *extension;  // one reference
    Style *style;                // one reference or null
  };
  signed char Apply(Element *element, int depth);
  Key key_;
  std::string target_type_;
  uint32_t target_cid_ = 0;
  std::vector<Setter *> setters_;  // one reference each
  Triggers *triggers_ = nullptr;   // one reference
  std::vector<BaseStyle> bases_;
};

}  // namespace PubQuindle

#endif
