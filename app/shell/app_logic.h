// The bases of every logic object that drives a part of a markup window: reference counting,
// the hosting view controller, the root element and the list of registered handlers, with the
// component, window-page and plug-in families and the small dialog bases. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "quindle/Element.h"
#include "quindle/EventManager.h"
#include "zb_unknown.h"

class CAppFramework;
class MyQuiViewController;
namespace shellui {
struct ShellEvent;
}

// One handler registered on an element; the record holds one reference on the element.
struct EventList {
  PubQuindle::Element *element;
  PubQuindle::IUnknown *target;
  PubQuindle::QuiEventHandler handler;
  uint32_t event_id;
};

class CMyBaseObject {
 public:
  virtual ~CMyBaseObject() = default;
};

class CAppLogicBase : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  CAppLogicBase() = default;
  virtual ~CAppLogicBase() = default;
  HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kLogicNoInterface; }
  uint32_t AddRef() override { return Vistrama3::CZBUnknown::AddRef(); }
  uint32_t Release() override { return Vistrama3::CZBUnknown::Release(); }

  virtual void AttachEventHandlers() {}
  // Removes every registered handler and releases its element; harmless when called again.
  virtual void DetachEventHandlers();

  void SetOwner(MyQuiViewController *owner) { owner_ = owner; }
  MyQuiViewController *GetOwner() const { return owner_; }
  PubQuindle::Window *GetQuiWindow() const;
  PubQuindle::Element *GetRootElement() const { return root_; }
  // Takes a reference on the new root before releasing the old one.
  void SetRootElement(PubQuindle::Element *root);
  void AttachEventHandlersIfLoaded() {
    if (root_) AttachEventHandlers();
  }
  const std::vector<EventList> &GetEventList() const { return handlers_; }

  static constexpr HRESULT kLogicNoInterface = static_cast<HRESULT>(0x80000008u);

 protected:
  // Finds `name` under the root and registers `handler` for `event_id` on it; a record only
  // when the registration succeeded. Whether it was registered.
  bool AddHandler(const char *name, uint32_t event_id, PubQuindle::QuiEventHandler handler);
  // The element of that name under the root with a reference added, or null.
  PubQuindle::Element *FindRetained(const char *name) const;

 private:
  MyQuiViewController *owner_ = nullptr;
  std::vector<EventList> handlers_;
  PubQuindle::Element *root_ = nullptr;  // one reference
};

class CUIComponentBase : public CAppLogicBase, public CMyBaseObject {
 public:
  CUIComponentBase(CAppFramework *framework, PubQuindle::Element *root);
  virtual HRESULT Init() { return 0; }
  virtual void Uninit() {}
  virtual void Show(bool /*show*/, int32_t /*param*/) {}
  virtual void ReservedHook() {}
  virtual bool IsVisible() const { return visible_; }
  virtual int32_t GetShowParam() const { return show_param_; }

 protected:
  // The pattern's Show: true when the visibility changed (flag and parameter stored).
  bool ChangeVisibility(bool show, int32_t param);
  CAppFramework *framework_;
  bool visible_ = false;
  int32_t show_param_ = 0;
};

class CWindowPageBase : public CUIComponentBase {
 public:
  using CUIComponentBase::CUIComponentBase;
  virtual void OnSysEvent(const shellui::ShellEvent & /*event*/) {}
  virtual void ReservedPageHook() {}
};

class CUIPluginBase : public CAppLogicBase, public CMyBaseObject {
 public:
  CUIPluginBase(CAppFramework *framework, PubQuindle::Element *host);
  virtual HRESULT Init() { return 0; }
  virtual void Uninit() {}
  virtual bool IsAttached() const { return attached_; }
  // Inserts the root as the host's last child once; 1 when inserted.
  virtual bool AttachToHost();
  virtual void Show(bool /*show*/, int32_t /*param*/) {}
  virtual void UpdateState() {}
  virtual bool IsVisible() const { return visible_; }
  virtual int32_t GetShowParam() const { return show_param_; }
  bool DetachFromHost();
  PubQuindle::Element *GetHostElement() const { return host_; }

 protected:
  bool ChangeVisibility(bool show, int32_t param);
  CAppFramework *framework_;
  bool visible_ = false;
  int32_t show_param_ = 0;
  bool attached_ = false;
  PubQuindle::Element *host_ = nullptr;  // one reference
  ~CUIPluginBase() override;
};

// A second base of the simple dialogs' components: the framework object.
class CMyBaseUIObject : public CMyBaseObject {
 public:
  CAppFramework *GetFramework() const { return m_pAppFramework; }

 protected:
  CAppFramework *m_pAppFramework = nullptr;
};

class CAppQuiDlg : public CMyBaseUIObject {
 public:
  explicit CAppQuiDlg(CAppFramework *framework) { m_pAppFramework = framework; }
  virtual void ReservedDlgHook1() {}
  virtual void ReservedDlgHook2() {}
};
