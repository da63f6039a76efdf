// Setters and styles, and installing property triggers on an element.
#include "quindle/Style.h"

#include "quindle/Convert.h"
#include "quindle/Element.h"
#include "quindle/QuiParser.h"

namespace PubQuindle {

// Carries property values from parsed markup to elements. A Setter keeps its value as an already
// resolved QuiValue, a resource extension to look up later, or literal text parsed against the
// target. A Style gathers setters, triggers and base styles; Parse records the bases by key,
// FinishParseSelf turns those keys into styles, and ApplyStyle then pushes everything onto an
// element. Bases that are still unresolved by then are skipped.
Setter::Setter(QuiValue *value, PropertyTriggerBase *trigger) : resolved_(QuiRetain(value)), trigger_(trigger) {}

Setter::~Setter() {
  QuiReleaseClear(resolved_);
  QuiReleaseClear(extension_);
}

Object *Setter::Copy() {
  auto *copy = new Setter();
  copy->_Copy(this);
  return copy;
}

void Setter::_Copy(Object *source) {
  DependencyObject::_Copy(source);
  auto *from = dynamic_cast<Setter *>(source);
  if (!from) return;
  target_name_ = from->target_name_;
  property_ = from->property_;
  value_ = from->value_;
  // The extension and the resolved value are shared with the source by reference, not cloned. The
  // trigger link is dropped, so the copy starts unattached.
  QuiRetainSet(extension_, from->extension_);
  QuiRetainSet(resolved_, from->resolved_);
  trigger_ = nullptr;
}

void Setter::_Destroy() {
  QuiReleaseClear(resolved_);
  QuiReleaseClear(extension_);
  DependencyObject::_Destroy();
}

signed char Setter::Parse(QuiParser *parser) {
  DependencyObject::Parse(parser);
  if (!parser) return 1;
  if (const char *t = parser->GetAttribute("TargetName")) target_name_ = t;
  if (const char *t = parser->GetAttribute("Property")) property_ = t;
  if (const char *t = parser->GetAttribute("Value")) {
    value_ = t;
    if (MarkupExtension *e = CreateMarkupExtension(value_)) {
      // The markup text must not survive as a literal, or GetValue could parse it and AppendPath
      // would join it to the folder.
      value_.clear();
      if (e->ValidProperty() && e->GetMEType() == kMEStaticResource) {
        Key key(e->GetKey());
        QuiReleaseClear(resolved_);
        // A static resource is looked up once, now; a dynamic one keeps its extension so that
        // GetValue can search from the target each time.
        resolved_ = parser->TryGetStaticResourceValue(nullptr, &key);
      } else if (e->ValidProperty() && e->GetMEType() == kMEDynamicResource) {
        QuiRetainSet(extension_, e);
      }
      e->Release();
    }
  }
  const char *append = parser->GetAttribute("AppendPath");
  // Only literal text gets the parser's folder put in front, since an extension has emptied value_
  // by this point.
  if (!value_.empty() && append && Convert::ToBoolean(append) && !parser->GetFolder().empty()) {
    std::string path = parser->GetFolder();
    QuindlePathAppend(path, value_.c_str());
    value_ = path;
  }
  return 1;
}

QuiValue *Setter::GetValue(DependencyObject *target) {
  // A resolved value wins and needs no target. The other two forms return null without one,
  // because the lookup and the parsing both go through it.
  if (resolved_) return QuiRetain(resolved_);
  if (extension_) {
    if (!target) return nullptr;
    Key key(extension_->GetKey());
    return target->TryGetResourceValue(&key);
  }
  if (!target) return nullptr;
  QuiValue *out = nullptr;
  target->ParseValue(property_.c_str(), value_.c_str(), &out);
  return out;
}

Style::~Style() {
  for (Setter *s : setters_) s->Release();
  QuiReleaseClear(triggers_);
  for (BaseStyle &b : bases_) {
    QuiReleaseClear(b.extension);
    QuiReleaseClear(b.style);
  }
}

void Style::_Destroy() {
  // The members are emptied before their contents are destroyed, so the destructor finds nothing
  // left to release a second time.
  auto setters = std::move(setters_);
  setters_.clear();
  for (Setter *s : setters) s->Destroy();
  if (Triggers *t = triggers_) {
    triggers_ = nullptr;
    t->Destroy();
  }
  auto bases = std::move(bases_);
  bases_.clear();
  for (BaseStyle &b : bases) {
    QuiReleaseClear(b.extension);
    QuiReleaseClear(b.style);
  }
  key_ = Key();
  Object::_Destroy();
}

signed char Style::Parse(QuiParser *parser) {
  if (!parser) return 0;
  if (const char *t = parser->GetAttribute("Key"); t && *t) key_ = Key(t);
  if (const char *t = parser->GetAttribute("TargetType")) target_type_ = t;
  if (const char *t = parser->GetAttribute("TargetCID"); t && *t) target_cid_ = Convert::ToDWord(t);
  if (const char *t = parser->GetAttribute("BasedOn"); t && *t) PushBasedOnKey(t);
  return 1;
}

void Style::PushBasedOnKey(const char *text) {
  if (!text) return;
  MarkupExtension *e = CreateMarkupExtension(text);
  // Text that is not markup is taken as the key of a static resource, so a bare key works in
  // BasedOn.
  if (!e) e = new StaticResourceExtension(text);
  bases_.push_back(BaseStyle{e, nullptr});
}

void Style::FinishParseSelf(QuiParser *parser) {
  if (!parser) return;
  for (BaseStyle &b : bases_) {
    // Entries already resolved are skipped, which allows repeated calls. Only static references
    // are resolved here.
    if (b.style || b.extension->GetMEType() != kMEStaticResource || !b.extension->ValidProperty()) continue;
    Key key(b.extension->GetKey());
    QuiValue *v = parser->TryGetStaticResourceValue(nullptr, &key);
    // A style naming itself as its base is refused. The found style is retained before v is
    // released, as v may hold the last reference to it.
    if (auto *style = v ? dynamic_cast<Style *>(v->PeekObject()) : nullptr; style && style != this)
      b.style = QuiRetain(style);
    if (v) v->Release();
  }
}

void Style::PushSetter(Setter *setter) {
  if (setter) setters_.push_back(QuiRetain(setter));
}

void Style::SetTriggers(Triggers *triggers) { QuiRetainSet(triggers_, triggers); }

const Key *Style::GetKey() {
  if (key_.Valid()) return &key_;
  if (target_type_.empty()) return nullptr;
  // A style without a key gets one from its target type, so "Button" gives "ButtonDefault". The
  // result is cached, and the returned pointer refers to this style's own member.
  key_ = Key((target_type_ + "Default").c_str());
  return &key_;
}

signed char Style::ApplyStyle(Element *element) { return Apply(element, 0); }

signed char Style::Apply(Element *element, int depth) {
  // Base styles resolve only to styles defined earlier, so chains end; the cap guards code
  // that builds styles by hand.
  if (!element || depth > 32) return 0;
  signed char any = 0;
  // Bases go first, so this style's own setters are pushed after the inherited ones.
  for (BaseStyle &b : bases_)
    if (b.style && b.style->Apply(element, depth + 1)) any = 1;
  for (Setter *s : setters_) {
    uint32_t id = element->Property2Index(s->Property().c_str());
    // Index 0 means the element does not know the property; that setter is skipped and the rest
    // still apply.
    if (!id) continue;
    element->PushStyleSetter(id, s);
    any = 1;
  }
  if (!triggers_) return any;
  auto *scope = new NameScope();
  // The new scope is current only while triggers are installed. The previous one must be put back
  // before returning, or later work would run in this style's scope.
  NameScope *previous = NameScope::SetCurrentNameScope(scope);
  std::vector<TriggerBase *> items = triggers_->Items();
  // Each trigger is held for the whole loop, so installing one cannot free another that is still
  // waiting in the snapshot.
  for (TriggerBase *t : items) t->AddRef();
  for (TriggerBase *t : items) {
    if (auto *event = dynamic_cast<EventTrigger *>(t)) {
      // The element receives its own copy of an event trigger, while property triggers are
      // installed as the shared originals.
      auto *copy = static_cast<EventTrigger *>(event->Copy());
      element->RetainPushStyleEventTrigger(copy);
      copy->Release();
    } else if (auto *property = dynamic_cast<PropertyTriggerBase *>(t)) {
      if (element->InstallPropertyTrigger(property, nullptr)) any = 1;
    }
    t->Release();
  }
  if (Triggers *events = element->RetainStyleEventTriggers()) {
    // The element's event triggers are given the scope as well, before the local reference to it
    // is released.
    events->RetainSetNameScope(scope);
    events->Release();
  }
  NameScope::SetCurrentNameScope(previous);
  scope->Release();
  return any;
}

}  // namespace PubQuindle
