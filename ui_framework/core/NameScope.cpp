// Name scopes, resource keys and the markup objects the property layers consult.
#include "quindle/NameScope.h"

#include <cstring>

#include "quindle/DependencyObject.h"
#include "quindle/QuiMarkup.h"
#include "quindle/QuiParser.h"

namespace PubQuindle {

namespace {
NameScope *g_current_name_scope = nullptr;  // no reference held
}

void Key::Set(const char *text) {
  text_[0] = 0;
  if (!text) return;
  size_t n = std::strlen(text);
  if (n > 31) n = 31;
  std::memcpy(text_, text, n);
  text_[n] = 0;
}

int Key::Compare(const Key &other) const { return std::strcmp(text_, other.text_); }

NameScope::~NameScope() { ReleaseAll(); }

void NameScope::ReleaseAll() {
  auto entries = std::move(entries_);
  entries_.clear();
  for (auto &entry : entries) entry.second->Release();
}

signed char NameScope::RegisterName(const char *name, DependencyObject *object) {
  if (!name || !*name || !object) return 0;
  auto [it, inserted] = entries_.emplace(name, object);
  if (!inserted) return 0;
  object->AddRef();
  return 1;
}

signed char NameScope::UnregisterName(const char *name, DependencyObject *object) {
  if (!name) return 0;
  auto it = entries_.find(name);
  if (it == entries_.end() || it->second != object) return 0;
  entries_.erase(it);
  object->Release();
  return 1;
}

DependencyObject *NameScope::RetainFindName(const char *name) const {
  if (!name) return nullptr;
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : QuiRetain(it->second);
}

NameScope *NameScope::SetCurrentNameScope(NameScope *scope) {
  NameScope *previous = g_current_name_scope;
  g_current_name_scope = scope;
  return previous;
}

NameScope *NameScope::GetCurrentNameScope() { return g_current_name_scope; }

Object *NameScope::Copy() { return new NameScope(); }

void NameScope::_Destroy() {
  if (g_current_name_scope == this) g_current_name_scope = nullptr;
  ReleaseAll();
  Object::_Destroy();
}

MarkupExtension::MarkupExtension(int32_t type, const char *key_or_property, const char *element_name)
    : type_(type), text_(key_or_property ? key_or_property : ""), element_name_(element_name ? element_name : "") {}

signed char MarkupExtension::ValidProperty() const {
  if (type_ < kMEStaticResource || type_ > kMEBinding || text_.empty()) return 0;
  return type_ != kMEBinding || !element_name_.empty();
}

QuiValue *MarkupExtension::GetValue(DependencyObject *source, uint32_t, signed char *valid) {
  if (valid) *valid = 0;
  if (!source) return nullptr;
  uint32_t id = source->Property2Index(text_.c_str());
  if (!id) return nullptr;
  if (valid) *valid = 1;
  return source->GetValue(id);
}

Setter::Setter(QuiValue *value, PropertyTriggerBase *trigger) : value_(QuiRetain(value)), trigger_(trigger) {}

Setter::~Setter() { QuiReleaseClear(value_); }

QuiValue *Setter::GetValue(DependencyObject *) { return QuiRetain(value_); }

void Setter::_Destroy() {
  QuiReleaseClear(value_);
  Object::_Destroy();
}

signed char PropertyTriggerBase::CanProcess(DependencyObject *) { return 0; }

void PropertyTriggerBase::CheckActions(PropertyTriggerBase *trigger, DependencyObject *owner) {
  if (trigger && owner) trigger->OnCheckActions(owner);
}

void PropertyTriggerBase::OnCheckActions(DependencyObject *) {}

void PropertyTriggerBase::CheckInitActions(DependencyObject *) {}

Triggers::Triggers(DependencyObject *parent, NameScope *scope) : parent_(parent), scope_(QuiRetain(scope)) {}

Triggers::~Triggers() { ReleaseAll(); }

void Triggers::ReleaseAll() {
  auto items = std::move(items_);
  items_.clear();
  for (PropertyTriggerBase *t : items) t->Release();
  QuiReleaseClear(scope_);
}

void Triggers::RetainPush(PropertyTriggerBase *trigger) {
  if (!trigger) return;
  trigger->AddRef();
  items_.push_back(trigger);
}

void Triggers::_Destroy() {
  ReleaseAll();
  parent_ = nullptr;
  Object::_Destroy();
}

QuiParser::~QuiParser() = default;

QuiValue *QuiParser::RetainStaticResourceValue(const Key *) { return nullptr; }

}  // namespace PubQuindle
