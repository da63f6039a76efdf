// Triggers, conditions, trigger collections and actions.
#include "quindle/Triggers.h"

#include <cstring>

#include "quindle/Animation.h"
#include "quindle/Convert.h"
#include "quindle/Element.h"
#include "quindle/ElementFactory.h"
#include "quindle/QuiParser.h"
#include "quindle/Style.h"

namespace PubQuindle {

namespace {

// Connects property values and events to lists of actions such as starting or stopping a
// storyboard. A property trigger compares its owner's current values with stored text and runs its
// enter or exit list, while an event trigger carries an event code and a single list. Each
// collection holds one reference per item, and copying is deep, so a copied trigger shares no
// actions, setters or conditions with its source. Destroying differs from releasing: the _Destroy
// path takes children down explicitly, while destructors only drop the references still held.
std::string Cut31(const char *text) {
  std::string s = text ? text : "";
  if (s.size() > 31) s.resize(31);
  return s;
}

// Whether the owner's current value of `property` equals `text` converted to its type.
signed char ValueHolds(DependencyObject *owner, const std::string &property, const std::string &text) {
  if (!owner) return 0;
  uint32_t id = owner->Property2Index(property.c_str());
  // Index 0 means the owner has no such property, so the comparison fails instead of reading a
  // value.
  if (!id) return 0;
  QuiValue *current = owner->GetValue(id);
  if (!current) return 0;
  // The text is converted to the type of the current value, so the comparison is between typed
  // values and not strings.
  QuiValue *wanted = QuiValue::CreateQuiValue(current->GetType(), text.c_str());
  // Text that yields no value counts as not equal.
  signed char equal = wanted ? wanted->Equals(current) : 0;
  if (wanted) wanted->Release();
  // Both values are held by reference here and must be released on this path.
  current->Release();
  return equal;
}

template <class T>
void DestroyAll(std::vector<T *> &items) {
  // The vector is emptied before anything is destroyed, so code that reaches back into the
  // container meets an empty list and not half-destroyed items.
  auto list = std::move(items);
  items.clear();
  for (T *item : list) {
    item->RetainSetParent(nullptr);
    // Destroy() also gives up the reference the vector held, so no Release() follows.
    item->Destroy();
  }
}

}  // namespace

Object *TriggerBase::Copy() {
  auto *copy = new TriggerBase(kind_);
  copy->_Copy(this);
  return copy;
}

void TriggerBase::_Copy(Object *source) {
  DependencyObject::_Copy(source);
  if (auto *from = dynamic_cast<TriggerBase *>(source)) kind_ = from->kind_;
}

Object *TriggerAction::Copy() {
  auto *copy = new TriggerAction();
  copy->_Copy(this);
  return copy;
}

void TriggerAction::Run(DependencyObject *) {}
void TriggerAction::Stop(uint32_t) {}

TriggerActions::~TriggerActions() {
  // Drops references only; actions held elsewhere live on. DropAll is the path that destroys them.
  for (TriggerAction *a : items_) a->Release();
}

void TriggerActions::DropAll() { DestroyAll(items_); }

Object *TriggerActions::Copy() {
  auto *copy = new TriggerActions();
  copy->_Copy(this);
  return copy;
}

void TriggerActions::_Copy(Object *source) {
  DependencyObject::_Copy(source);
  auto *from = dynamic_cast<TriggerActions *>(source);
  if (!from) return;
  for (TriggerAction *a : from->items_) {
    auto *copy = static_cast<TriggerAction *>(a->Copy());
    RetainPushAction(copy);
    // The list took its own reference, so the one from Copy() is given back and the list remains
    // the sole owner.
    if (copy) copy->Release();
  }
}

// Children go first, while the base part of this object is still intact.
void TriggerActions::_Destroy() {
  DropAll();
  DependencyObject::_Destroy();
}

void TriggerActions::OnNameScopeChanged() {
  for (TriggerAction *a : items_) a->OnNameScopeChanged();
}

// Adds a reference of its own; the caller keeps and must still release the one it came with. Null
// is ignored.
void TriggerActions::RetainPushAction(TriggerAction *action) {
  if (!action) return;
  items_.push_back(QuiRetain(action));
  action->RetainSetParent(this);
}

// Returns a new reference that the caller must release, or null for an index outside 0 to Count()
// - 1.
TriggerAction *TriggerActions::RetainTriggerAction(long index) const {
  return index >= 0 && index < Count() ? QuiRetain(items_[static_cast<size_t>(index)]) : nullptr;
}

void TriggerActions::Run(DependencyObject *target) {
  // An action may change this list or cause its destruction while running. The copied vector keeps
  // the iteration valid, and the extra references keep each action alive until its turn is over.
  std::vector<TriggerAction *> items = items_;
  for (TriggerAction *a : items) a->AddRef();
  for (TriggerAction *a : items) {
    a->Run(target);
    a->Release();
  }
}

void TriggerActions::Stop(uint32_t command) {
  // Same snapshot as in Run, because stopping can also reach back into the list.
  std::vector<TriggerAction *> items = items_;
  for (TriggerAction *a : items) a->AddRef();
  for (TriggerAction *a : items) {
    a->Stop(command);
    a->Release();
  }
}

BeginStoryboard::~BeginStoryboard() { QuiReleaseClear(storyboard_); }

Object *BeginStoryboard::Copy() {
  auto *copy = new BeginStoryboard();
  copy->_Copy(this);
  return copy;
}

void BeginStoryboard::_Copy(Object *source) {
  TriggerAction::_Copy(source);
  auto *from = dynamic_cast<BeginStoryboard *>(source);
  if (!from || !from->storyboard_) return;
  // The storyboard is cloned, so the two actions play and stop independently of each other.
  auto *copy = dynamic_cast<Storyboard *>(from->storyboard_->Copy());
  RetainSetStoryboard(copy);
  if (copy) copy->Release();
}

void BeginStoryboard::_Destroy() {
  if (Storyboard *s = storyboard_) {
    // Cleared before Destroy(), which gives up the reference; otherwise the destructor would
    // release it a second time.
    storyboard_ = nullptr;
    s->Destroy();
  }
  TriggerAction::_Destroy();
}

void BeginStoryboard::OnNameScopeChanged() {
  // A storyboard does not sit in a trigger collection, so the scope change has to be passed on to
  // it here.
  if (storyboard_) storyboard_->UpdateNameScope();
}

void BeginStoryboard::RetainSetStoryboard(Storyboard *storyboard) {
  // Setting the same storyboard again changes neither its parent nor its references.
  if (storyboard == storyboard_) return;
  if (storyboard) storyboard->RetainSetParent(this);
  QuiRetainSet(storyboard_, storyboard);
}

Storyboard *BeginStoryboard::RetainStoryboard() const { return QuiRetain(storyboard_); }

void BeginStoryboard::Run(DependencyObject *target) {
  // The extra reference keeps the storyboard alive if playing it leads to this action being given
  // another one or destroyed.
  if (Storyboard *s = RetainStoryboard()) {
    s->PlayStoryboard(target);
    s->Release();
  }
}

void BeginStoryboard::Stop(uint32_t command) {
  if (Storyboard *s = RetainStoryboard()) {
    s->StopStoryboard(command);
    s->Release();
  }
}

Object *StopStoryboard::Copy() {
  auto *copy = new StopStoryboard();
  copy->_Copy(this);
  return copy;
}

void StopStoryboard::_Copy(Object *source) {
  TriggerAction::_Copy(source);
  if (auto *from = dynamic_cast<StopStoryboard *>(source)) name_ = from->name_;
}

signed char StopStoryboard::Parse(QuiParser *parser) {
  DependencyObject::Parse(parser);
  if (parser)
    if (const char *name = parser->GetAttribute("BeginStoryboardName"); name && *name) SetBeginStoryboardID(name);
  return 1;
}

// Names are kept to at most 31 bytes; null becomes an empty name.
void StopStoryboard::SetBeginStoryboardID(const char *name) { name_ = Cut31(name); }

void StopStoryboard::Run(DependencyObject *) {
  // Skips the lookup for an empty name or one starting with a non-ASCII byte. The cast matters
  // because plain char may be signed, and such a byte would then compare as negative.
  if (name_.empty() || static_cast<unsigned char>(name_[0]) >= 0x80) return;
  DependencyObject *found = RetainFindName(name_.c_str());
  // The name may belong to another kind of object, in which case nothing is stopped.
  if (auto *begin = dynamic_cast<BeginStoryboard *>(found)) begin->Stop(kStopApplyFill);
  // The lookup returned a reference, so it is released whatever type was found.
  if (found) found->Release();
}

PropertyTriggerBase::~PropertyTriggerBase() {
  ReleaseSetters();
  QuiReleaseClear(enter_);
  QuiReleaseClear(exit_);
}

// Detaches the list first, then unlinks and releases each setter. A setter that has since been
// given to another trigger keeps that link.
void PropertyTriggerBase::ReleaseSetters() {
  auto setters = std::move(setters_);
  setters_.clear();
  for (Setter *s : setters) {
    if (s->GetTrigger() == this) s->SetTrigger(nullptr);  // it may still sit on an element's layer
    s->Release();
  }
}

void PropertyTriggerBase::_Copy(Object *source) {
  TriggerBase::_Copy(source);
  auto *from = dynamic_cast<PropertyTriggerBase *>(source);
  if (!from) return;
  // last_state_ is not carried over: the copy has not been checked against an owner yet.
  init_mode_ = from->init_mode_;
  for (Setter *s : from->setters_) {
    auto *copy = static_cast<Setter *>(s->Copy());
    PushSetter(copy);
    // PushSetter retained the copy, so the creation reference is dropped.
    copy->Release();
  }
  // Runs the same steps for both lists: the first of each pair is the address of this trigger's
  // field, the second the source's list. A list missing in the source leaves the field here
  // untouched.
  for (auto [mine, theirs] : {std::pair{&enter_, from->enter_}, std::pair{&exit_, from->exit_}}) {
    if (!theirs) continue;
    auto *copy = static_cast<TriggerActions *>(theirs->Copy());
    copy->RetainSetParent(this);
    // Any earlier list is released, and the field then takes over the reference from Copy(), so
    // there is no matching Release() as there is for setters.
    QuiReleaseClear(*mine);
    *mine = copy;
  }
}

void PropertyTriggerBase::_Destroy() {
  ReleaseSetters();
  // Works on the addresses of the fields so that each one is null before its list is destroyed.
  for (TriggerActions **actions : {&enter_, &exit_}) {
    if (TriggerActions *a = *actions) {
      *actions = nullptr;
      a->RetainSetParent(nullptr);
      a->Destroy();
    }
  }
  TriggerBase::_Destroy();
}

signed char PropertyTriggerBase::Parse(QuiParser *parser) {
  DependencyObject::Parse(parser);
  if (!parser) return 1;
  static const QuiNamedValue kModes[] = {
      {"CheckNone", kCheckNone}, {"CheckEnter", kCheckEnter}, {"CheckExit", kCheckExit},
      {"CheckEnterAndExit", kCheckEnterAndExit}};
  // Without the attribute init_mode_ keeps its value. The modes are tested as bits in
  // CheckInitActions.
  if (const char *t = parser->GetAttribute("InitActions"); t && *t) ParseNamedValue(t, kModes, 4, &init_mode_);
  return 1;
}

void PropertyTriggerBase::OnNameScopeChanged() {
  if (enter_) enter_->OnNameScopeChanged();
  if (exit_) exit_->OnNameScopeChanged();
}

// The base watches no property and never holds; Trigger and MultiTrigger supply their own answers.
long PropertyTriggerBase::GetPropertyID(DependencyObject *, uint32_t *, long) { return 0; }
signed char PropertyTriggerBase::CanProcess(DependencyObject *) { return 0; }

void PropertyTriggerBase::PushSetter(Setter *setter) {
  if (!setter) return;
  // The back link is what ReleaseSetters compares before it unlinks a setter.
  setter->SetTrigger(this);
  setters_.push_back(QuiRetain(setter));
}

namespace {
// Creates the list on the first real action. It is passed as a reference to the pointer, so the
// new list lands in the caller's enter_ or exit_ field; a null action creates nothing.
void PushAction(TriggerActions *&list, PropertyTriggerBase *owner, TriggerAction *action) {
  if (!action) return;
  if (!list) {
    list = new TriggerActions();
    list->RetainSetParent(owner);
  }
  list->RetainPushAction(action);
}
}  // namespace

void PropertyTriggerBase::RetainPushEnterAction(TriggerAction *action) { PushAction(enter_, this, action); }
void PropertyTriggerBase::RetainPushExitAction(TriggerAction *action) { PushAction(exit_, this, action); }
long PropertyTriggerBase::EnterActionCount() const { return enter_ ? enter_->Count() : 0; }
long PropertyTriggerBase::ExitActionCount() const { return exit_ ? exit_->Count() : 0; }
void PropertyTriggerBase::RunEnterActions(DependencyObject *target) {
  if (enter_) enter_->Run(target);
}
void PropertyTriggerBase::RunExitActions(DependencyObject *target) {
  if (exit_) exit_->Run(target);
}
void PropertyTriggerBase::StopEnterActions(uint32_t command) {
  if (enter_) enter_->Stop(command);
}
void PropertyTriggerBase::StopExitActions(uint32_t command) {
  if (exit_) exit_->Stop(command);
}

void PropertyTriggerBase::CheckActions(PropertyTriggerBase *trigger, DependencyObject *owner) {
  if (trigger && owner) trigger->OnCheckActions(owner);
}

// Runs the enter or exit list for the present state. A single-property trigger does so on every
// call, a multi trigger only when its overall result changes.
void PropertyTriggerBase::OnCheckActions(DependencyObject *owner) {
  signed char holds = CanProcess(owner);
  if (kind_ == kTriggerMulti) {
    // With two conditions met, the first to fail runs the exit actions; when the second fails too,
    // the result is still 0 and nothing runs again.
    if (last_state_ == holds) return;
    // Stored before the actions run, so a check they set off compares against the new state.
    last_state_ = holds;
  }
  if (holds) RunEnterActions(owner);
  else RunExitActions(owner);
}

// Establishes the starting state for an owner and runs only the lists that init_mode_ asks for.
void PropertyTriggerBase::CheckInitActions(DependencyObject *owner) {
  if (!owner) return;
  if (kind_ == kTriggerMulti && last_state_ != -1) return;  // registered for another property already
  signed char holds = CanProcess(owner);
  // Recorded even when no list is run, since a multi trigger's later checks look for a change from
  // this value.
  last_state_ = holds;
  if (holds && (init_mode_ & kCheckEnter)) RunEnterActions(owner);
  if (!holds && (init_mode_ & kCheckExit)) RunExitActions(owner);
}

Object *Trigger::Copy() {
  auto *copy = new Trigger();
  copy->_Copy(this);
  return copy;
}

void Trigger::_Copy(Object *source) {
  PropertyTriggerBase::_Copy(source);
  if (auto *from = dynamic_cast<Trigger *>(source)) property_ = from->property_, value_ = from->value_;
}

signed char Trigger::Parse(QuiParser *parser) {
  PropertyTriggerBase::Parse(parser);
  if (!parser) return 1;
  if (const char *t = parser->GetAttribute("Property")) property_ = t;
  if (const char *t = parser->GetAttribute("Value")) value_ = t;
  return 1;
}

// Reports the watched property. Without a buffer, an owner or capacity it writes nothing and
// returns the number of slots needed, which is 1 here.
long Trigger::GetPropertyID(DependencyObject *owner, uint32_t *ids, long capacity) {
  if (!ids || !owner || capacity < 1) return 1;
  ids[0] = owner->Property2Index(property_.c_str());
  return 1;
}

// Nothing is cached: each call reads the owner's value and converts the text again.
signed char Trigger::CanProcess(DependencyObject *owner) { return ValueHolds(owner, property_, value_); }

Object *Condition::Copy() {
  auto *copy = new Condition();
  copy->_Copy(this);
  return copy;
}

void Condition::_Copy(Object *source) {
  DependencyObject::_Copy(source);
  if (auto *from = dynamic_cast<Condition *>(source)) property_ = from->property_, value_ = from->value_;
}

signed char Condition::Parse(QuiParser *parser) {
  DependencyObject::Parse(parser);
  if (!parser) return 1;
  if (const char *t = parser->GetAttribute("Property")) property_ = t;
  if (const char *t = parser->GetAttribute("Value")) value_ = t;
  return 1;
}

signed char Condition::Holds(DependencyObject *owner) const { return ValueHolds(owner, property_, value_); }

Conditions::~Conditions() {
  for (Condition *c : items_) c->Release();
}

void Conditions::DropAll() { DestroyAll(items_); }

Object *Conditions::Copy() {
  auto *copy = new Conditions();
  copy->_Copy(this);
  return copy;
}

void Conditions::_Copy(Object *source) {
  DependencyObject::_Copy(source);
  auto *from = dynamic_cast<Conditions *>(source);
  if (!from) return;
  for (Condition *c : from->items_) {
    auto *copy = static_cast<Condition *>(c->Copy());
    Push(copy);
    copy->Release();
  }
}

void Conditions::_Destroy() {
  DropAll();
  DependencyObject::_Destroy();
}

void Conditions::Push(Condition *condition) {
  // The collection takes its own reference and ignores null; order and duplicates are kept.
  if (condition) items_.push_back(QuiRetain(condition));
}

// The result carries a reference for the caller to release, and is null when the index is out of
// range.
Condition *Conditions::GetCondition(long index) const {
  return index >= 0 && index < Count() ? QuiRetain(items_[static_cast<size_t>(index)]) : nullptr;
}

MultiTrigger::~MultiTrigger() { QuiReleaseClear(conditions_); }

Object *MultiTrigger::Copy() {
  auto *copy = new MultiTrigger();
  copy->_Copy(this);
  return copy;
}

void MultiTrigger::_Copy(Object *source) {
  PropertyTriggerBase::_Copy(source);
  auto *from = dynamic_cast<MultiTrigger *>(source);
  if (!from || !from->conditions_) return;
  auto *copy = static_cast<Conditions *>(from->conditions_->Copy());
  SetConditions(copy);
  // SetConditions retained the copy, so only the trigger's reference should remain.
  copy->Release();
}

void MultiTrigger::_Destroy() {
  if (Conditions *c = conditions_) {
    // Nulled first so that the destructor does not release what Destroy() already gave up.
    conditions_ = nullptr;
    c->Destroy();
  }
  PropertyTriggerBase::_Destroy();
}

void MultiTrigger::SetConditions(Conditions *conditions) { QuiRetainSet(conditions_, conditions); }

// Called without a buffer it returns the number of conditions; otherwise it fills at most capacity
// ids and returns how many it wrote. Three conditions and room for two give 2. Conditions on the
// same property produce the same id twice.
long MultiTrigger::GetPropertyID(DependencyObject *owner, uint32_t *ids, long capacity) {
  long count = conditions_ ? conditions_->Count() : 0;
  if (!ids || !owner || capacity < 1) return count;
  long written = 0;
  for (long i = 0; i < count && written < capacity; ++i) {
    Condition *c = conditions_->GetCondition(i);
    ids[written++] = owner->Property2Index(c->Property().c_str());
    c->Release();
  }
  return written;
}

signed char MultiTrigger::CanProcess(DependencyObject *owner) {
  // Having no conditions counts as not holding, rather than as trivially true.
  if (!conditions_ || !conditions_->Count()) return 0;
  for (long i = 0; i < conditions_->Count(); ++i) {
    Condition *c = conditions_->GetCondition(i);
    signed char holds = c && c->Holds(owner);
    // Released before the early return, so a failing condition does not leak its reference.
    if (c) c->Release();
    // One failing condition settles the result; the rest are not evaluated.
    if (!holds) return 0;
  }
  return 1;
}

EventTrigger::~EventTrigger() { QuiReleaseClear(actions_); }

Object *EventTrigger::Copy() {
  auto *copy = new EventTrigger();
  copy->_Copy(this);
  return copy;
}

void EventTrigger::_Copy(Object *source) {
  TriggerBase::_Copy(source);
  auto *from = dynamic_cast<EventTrigger *>(source);
  if (!from) return;
  code_ = from->code_;
  source_name_ = from->source_name_;
  if (from->actions_) {
    auto *copy = static_cast<TriggerActions *>(from->actions_->Copy());
    copy->RetainSetParent(this);
    QuiReleaseClear(actions_);
    // Takes over the reference that Copy() created, so no Release() follows.
    actions_ = copy;
  }
}

void EventTrigger::_Destroy() {
  if (TriggerActions *a = actions_) {
    actions_ = nullptr;
    // The list is detached from this trigger before it is destroyed, with the field already empty.
    a->RetainSetParent(nullptr);
    a->Destroy();
  }
  TriggerBase::_Destroy();
}

// Reads the event as a class name, a dot and an event name, and turns it into a numeric code. If
// the text has no dot or the class cannot be created, code_ keeps its value.
signed char EventTrigger::Parse(QuiParser *parser) {
  DependencyObject::Parse(parser);
  if (!parser) return 1;
  if (const char *t = parser->GetAttribute("RoutedEvent"); t && *t) {
    const char *dot = std::strchr(t, '.');
    // The class name must have at least two characters. In "Button.Click" the dot is at offset 6,
    // so the class is "Button" and the event text is "Click".
    if (dot && dot - t >= 2) {
      std::string cls(t, static_cast<size_t>(dot - t));
      // Event names are resolved by an element, so a temporary one of that class is created just
      // for the question and destroyed right after.
      if (Element *e = CreateElement(cls.c_str())) {
        code_ = e->ParseEventCode(dot + 1);
        e->Destroy();
      }
    }
  }
  // Unlike RoutedEvent, an empty SourceName is accepted and clears the stored name.
  if (const char *t = parser->GetAttribute("SourceName")) source_name_ = Cut31(t);
  return 1;
}

void EventTrigger::OnNameScopeChanged() {
  if (actions_) actions_->OnNameScopeChanged();
}

void EventTrigger::RetainPushAction(TriggerAction *action) {
  if (!action) return;
  // The list exists only once there is an action, which is why the other methods test for null.
  if (!actions_) {
    actions_ = new TriggerActions();
    actions_->RetainSetParent(this);
  }
  actions_->RetainPushAction(action);
}

long EventTrigger::ActionCount() const { return actions_ ? actions_->Count() : 0; }

void EventTrigger::RunActions(DependencyObject *target) {
  if (actions_) actions_->Run(target);
}

void EventTrigger::StopActions(uint32_t command) {
  if (actions_) actions_->Stop(command);
}

// The owner is kept as a plain pointer without a reference; _Destroy clears it.
Triggers::Triggers(DependencyObject *owner, NameScope *scope) : owner_(owner) {
  if (scope) RetainSetNameScope(scope);
}

Triggers::~Triggers() {
  for (TriggerBase *t : items_) t->Release();
}

void Triggers::DropAll() { DestroyAll(items_); }

Object *Triggers::Copy() {
  auto *copy = new Triggers();
  copy->_Copy(this);
  return copy;
}

void Triggers::_Copy(Object *source) {
  DependencyObject::_Copy(source);
  auto *from = dynamic_cast<Triggers *>(source);
  if (!from) return;
  for (TriggerBase *t : from->items_) {
    auto *copy = static_cast<TriggerBase *>(t->Copy());
    // Each copy is parented to this collection, and its creation reference is then released.
    RetainPush(copy);
    if (copy) copy->Release();
  }
}

void Triggers::_Destroy() {
  DropAll();
  // Cleared after the triggers are gone, so the owner is still set while they are being destroyed.
  owner_ = nullptr;
  DependencyObject::_Destroy();
}

void Triggers::OnNameScopeChanged() {
  // Passes the change down: triggers hand it to their action lists, and those to each action.
  for (TriggerBase *t : items_) t->OnNameScopeChanged();
}

void Triggers::RetainPush(TriggerBase *trigger) {
  if (!trigger) return;
  items_.push_back(QuiRetain(trigger));
  trigger->RetainSetParent(this);
}

TriggerBase *Triggers::RetainTrigger(long index) const {
  return index >= 0 && index < Count() ? QuiRetain(items_[static_cast<size_t>(index)]) : nullptr;
}

}  // namespace PubQuindle
