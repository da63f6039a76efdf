/*
 * Keeps the element references and handler registrations behind the logic objects of a markup
 * window. Handlers are found by name under the root, so the root must be set before they are
 * added. Components and plug-ins add a visibility flag, and plug-ins also insert their root into a
 * host element.
 */
#include "app_logic.h"

#include "my_qui_view_controller.h"

using PubQuindle::Element;

PubQuindle::Window *CAppLogicBase::GetQuiWindow() const { return owner_ ? owner_->getQuiWindow() : nullptr; }

void CAppLogicBase::SetRootElement(Element *root) {
  if (root == root_) return;
  if (root) root->AddRef();
  Element *old = root_;
  // The new root is stored before the old one is released, so root_ never points to a released
  // element.
  root_ = root;
  if (old) old->Release();
}

void CAppLogicBase::DetachEventHandlers() {
  for (EventList &record : handlers_) {
    if (!record.element) continue;
    // Removal comes before Release, since the record's reference may be the last one keeping the
    // element alive.
    record.element->RemoveEventHandler(record.event_id, record.target, record.handler);
    record.element->Release();
  }
  handlers_.clear();
}

Element *CAppLogicBase::FindRetained(const char *name) const {
  Element *found = nullptr;
  if (!root_ || !root_->FindElement(name, &found)) return nullptr;
  return found;
}

bool CAppLogicBase::AddHandler(const char *name, uint32_t event_id, PubQuindle::QuiEventHandler handler) {
  Element *element = FindRetained(name);
  if (!element) return false;
  if (!element->AddEventHandler(event_id, this, handler)) {
    element->Release();
    return false;
  }
  // The reference from FindRetained passes to the record; the failure path above gives it back
  // instead.
  handlers_.push_back({element, this, handler, event_id});
  return true;
}

CUIComponentBase::CUIComponentBase(CAppFramework *framework, Element *root) : framework_(framework) {
  if (root) SetRootElement(root);
}

bool CUIComponentBase::ChangeVisibility(bool show, int32_t param) {
  // A repeated Show with another param returns false and keeps the old parameter.
  if (show == visible_) return false;
  visible_ = show;
  show_param_ = param;
  return true;
}

CUIPluginBase::CUIPluginBase(CAppFramework *framework, Element *host) : framework_(framework) {
  if (!host) return;
  // This reference belongs to host_; SetRootElement takes a second one, so replacing the root
  // later leaves the host held.
  host->AddRef();
  host_ = host;
  SetRootElement(host);
}

CUIPluginBase::~CUIPluginBase() {
  if (host_) host_->Release();
}

bool CUIPluginBase::ChangeVisibility(bool show, int32_t param) {
  if (show == visible_) return false;
  visible_ = show;
  show_param_ = param;
  return true;
}

bool CUIPluginBase::AttachToHost() {
  if (!host_ || !GetRootElement() || attached_) return false;
  host_->InsertChild(-1, GetRootElement());
  attached_ = true;
  return true;
}

bool CUIPluginBase::DetachFromHost() {
  if (!host_ || !GetRootElement() || !attached_) return false;
  host_->RemoveChild(GetRootElement());
  attached_ = false;
  return true;
}
