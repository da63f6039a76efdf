// Triggers and actions: property triggers (one property or several conditions) whose setters
// supply values while their condition holds and whose enter and exit actions run when a watched
// property changes; event triggers that run actions when an event with their code is routed.
//
// Public header. Main thread only.
#ifndef QUINDLE_TRIGGERS_H
#define QUINDLE_TRIGGERS_H

#include <string>
#include <vector>

#include "quindle/DependencyObject.h"

namespace PubQuindle {

class Setter;
class TriggerActions;

// Stop commands of actions.
enum : uint32_t {
  kStopApplyFill = 1,
  kStopRemove = 2,
  kStopKeep = 3,
};

// Initial-check modes ("InitActions").
enum : uint32_t {
  kCheckNone = 0,
  kCheckEnter = 1,
  kCheckExit = 2,
  kCheckEnterAndExit = 3,
};

class QUINDLE_API TriggerBase : public DependencyObject {
 public:
  explicit TriggerBase(int32_t kind = kTriggerPlain) : kind_(kind) {}
  int32_t GetTriggerKind() const { return kind_; }
  Object *Copy() override;
  void _Copy(Object *source) override;

 protected:
  int32_t kind_;
};

class QUINDLE_API TriggerAction : public DependencyObject {
 public:
  Object *Copy() override;
  virtual void Run(DependencyObject *target);
  virtual void Stop(uint32_t command);
};

class QUINDLE_API TriggerActions : public DependencyObject {
 public:
  ~TriggerActions() override;
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  void OnNameScopeChanged() override;
  // Becomes the action's parent and appends it with a reference; null does nothing.
  void RetainPushAction(TriggerAction *action);
  TriggerAction *RetainTriggerAction(long index) const;
  long Count() const { return static_cast<long>(items_.size()); }
  void Run(DependencyObject *target);
  void Stop(uint32_t command);

 private:
  void DropAll();
  std::vector<TriggerAction *> items_;  // one reference each
};

class Storyboard;

// Plays its storyboard on the target (the storyboard's parent is the action); without one it
// does nothing.
class QUINDLE_API BeginStoryboard : public TriggerAction {
 public:
  ~BeginStoryboard() override;
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  void OnNameScopeChanged() override;
  void Run(DependencyObject *target) override;
  void Stop(uint32_t command) override;
  void RetainSetStoryboard(Storyboard *storyboard);
  Storyboard *RetainStoryboard() const;

 private:
  Storyboard *storyboard_ = nullptr;  // one reference
};

// Stops the storyboard of the "BeginStoryboard" named by "BeginStoryboardName".
class QUINDLE_API StopStoryboard : public TriggerAction {
 public:
  Object *Copy() override;
  void _Copy(Object *source) override;
  signed char Parse(QuiParser *parser) override;
  void Run(DependencyObject *target) override;
  // Stores the name cut to 31 characters.
  void SetBeginStoryboardID(const char *name);
  const std::string &GetBeginStoryboardID() const { return name_; }

 private:
  std::string name_;
};

class QUINDLE_API PropertyTriggerBase : public TriggerBase {
 public:
  explicit PropertyTriggerBase(int32_t kind = kTriggerProperty) : TriggerBase(kind) {}
  ~PropertyTriggerBase() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  void OnNameScopeChanged() override;

  // The owner's ids of the watched properties: with no buffer the count, else the ids written.
  virtual long GetPropertyID(DependencyObject *owner, uint32_t *ids, long capacity);
  // Whether the condition holds on `owner`.
  virtual signed char CanProcess(DependencyObject *owner);

  // Makes the trigger the setter's owner and appends it.
  void PushSetter(Setter *setter);
  const std::vector<Setter *> &GetSetters() const { return setters_; }
  void RetainPushEnterAction(TriggerAction *action);
  void RetainPushExitAction(TriggerAction *action);
  long EnterActionCount() const;
  long ExitActionCount() const;
  void RunEnterActions(DependencyObject *target);
  void RunExitActions(DependencyObject *target);
  void StopEnterActions(uint32_t command);
  void StopExitActions(uint32_t command);
  // A watched property changed: enter actions when the condition holds, else exit actions. A
  // multi-trigger runs them only when its condition turned (once per transition).
  static void CheckActions(PropertyTriggerBase *trigger, DependencyObject *owner);
  virtual void OnCheckActions(DependencyObject *owner);
  // Runs once when the trigger is registered, by its initial-check mode; a multi-trigger
  // registered for several properties checks only at the first.
  virtual void CheckInitActions(DependencyObject *owner);
  uint32_t GetInitMode() const { return init_mode_; }
  void SetInitMode(uint32_t mode) { init_mode_ = mode; }

 private:
  void ReleaseSetters();
  std::vector<Setter *> setters_;       // one reference each
  TriggerActions *enter_ = nullptr;      // one reference, parent this
  TriggerActions *exit_ = nullptr;       // one reference, parent this
  uint32_t init_mode_ = kCheckNone;
  int8_t last_state_ = -1;               // multi-triggers: the condition at the last check
};

class QUINDLE_API Trigger : public PropertyTriggerBase {
 public:
  Trigger() : PropertyTriggerBase(kTriggerProperty) {}
  Object *Copy() override;
  void _Copy(Object *source) override;
  signed char Parse(QuiParser *parser) override;
  long GetPropertyID(DependencyObject *owner, uint32_t *ids, long capacity) override;
  signed char CanProcess(DependencyObject *owner) override;
  void SetProperty(const char *name, const char *value) {
    property_ = name ? name : "";
    value_ = value ? value : "";
  }

 private:
  std::string property_, value_;
};

class QUINDLE_API Condition : public DependencyObject {
 public:
  Object *Copy() override;
  void _Copy(Object *source) override;
  signed char Parse(QuiParser *parser) override;
  const std::string &Property() const { return property_; }
  const std::string &Value() const { return value_; }
  void Set(const char *property, const char *value) {
    property_ = property ? property : "";
    value_ = value ? value : "";
  }
  // Whether the owner's current value of the property equals the value text.
  signed char Holds(DependencyObject *owner) const;

 private:
  std::string property_, value_;
};

class QUINDLE_API Conditions : public DependencyObject {
 public:
  ~Conditions() override;
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  void Push(Condition *condition);
  Condition *GetCondition(long index) const;
  long Count() const { return static_cast<long>(items_.size()); }

 private:
  void DropAll();
  std::vector<Condition *> items_;  // one reference each
};

class QUINDLE_API MultiTrigger : public PropertyTriggerBase {
 public:
  MultiTrigger() : PropertyTriggerBase(kTriggerMulti) {}
  ~MultiTrigger() override;
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  long GetPropertyID(DependencyObject *owner, uint32_t *ids, long capacity) override;
  signed char CanProcess(DependencyObject *owner) override;
  // Replaces the conditions (reference taken).
  void SetConditions(Conditions *conditions);
  Conditions *GetConditions() const { return conditions_; }

 private:
  Conditions *conditions_ = nullptr;  // one reference
};

class QUINDLE_API EventTrigger : public TriggerBase {
 public:
  EventTrigger() : TriggerBase(kTriggerEvent) {}
  ~EventTrigger() override;
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  // "RoutedEvent" (class "." event, the class part at least two characters) and "SourceName".
  signed char Parse(QuiParser *parser) override;
  void OnNameScopeChanged() override;
  void RetainPushAction(TriggerAction *action);
  long ActionCount() const;
  void RunActions(DependencyObject *target);
  void StopActions(uint32_t command);
  uint32_t GetEventCode() const { return code_; }
  void SetEventCode(uint32_t code) { code_ = code; }
  const std::string &GetSourceName() const { return source_name_; }

 private:
  TriggerActions *actions_ = nullptr;  // one reference, parent this
  uint32_t code_ = 0;
  std::string source_name_;
};

// An ordered collection of triggers; each trigger's parent is the collection. The dependency
// layer keeps enter-and-exit-action triggers in such collections per property.
class QUINDLE_API Triggers : public DependencyObject {
 public:
  Triggers() = default;
  // `owner` (borrowed) is the object the collection serves; `scope` becomes its name scope.
  Triggers(DependencyObject *owner, NameScope *scope);
  ~Triggers() override;
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  void OnNameScopeChanged() override;
  void RetainPush(TriggerBase *trigger);
  TriggerBase *RetainTrigger(long index) const;
  long Count() const { return static_cast<long>(items_.size()); }
  const std::vector<TriggerBase *> &Items() const { return items_; }
  DependencyObject *GetOwner() const { return owner_; }

 private:
  void DropAll();
  std::vector<TriggerBase *> items_;  // one reference each
  DependencyObject *owner_ = nullptr;
};

}  // namespace PubQuindle

#endif
