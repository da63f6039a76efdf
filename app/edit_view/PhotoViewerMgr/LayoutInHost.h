// A layout file loaded into a host element as its first child, once, and taken out and destroyed
// again: the compare viewers, the navigator and the tool views keep their layouts so.
#ifndef LUMETTA_EDIT_VIEW_LAYOUT_IN_HOST_H
#define LUMETTA_EDIT_VIEW_LAYOUT_IN_HOST_H

#include <string>

#include "quindle/Application.h"
#include "zb_unknown.h"

class CLayoutInHost {
 public:
  ~CLayoutInHost() { m_pLayout = nullptr; }
  // Loads `path` against the application's merged resources (a second load replaces the held
  // root) and inserts the root into `host` at index 0 unless one is inserted already.
  bool Load(PubQuindle::Application *app, PubQuindle::Element *host, const std::string &path) {
    if (!app || !host) return false;
    PubQuindle::Element *tree = nullptr;
    PubQuindle::Resources *resources = app->RetainResource();
    const bool loaded = app->LoadUIByAbsolutePath(path.c_str(), &tree, resources) && tree;
    if (resources) resources->Release();
    if (!loaded) return false;
    if (m_bInserted) {
      tree->Destroy();
      return true;
    }
    m_pLayout = tree;
    tree->Release();
    host->InsertChild(0, m_pLayout);
    m_bInserted = true;
    return true;
  }
  // Takes the root out of its parent and destroys it.
  void Unload() {
    PubQuindle::Element *layout = m_pLayout;
    if (layout) {
      if (PubQuindle::Element *parent = layout->GetParentElement()) parent->RemoveChild(layout);
      // Destroy takes one reference: hand it ours.
      layout->AddRef();
      m_pLayout = nullptr;
      layout->Destroy();
    }
    m_bInserted = false;
  }
  bool IsInserted() const { return m_bInserted; }
  PubQuindle::Element *Root() const { return m_pLayout; }

 private:
  CZBAutoPtr<PubQuindle::Element> m_pLayout;
  bool m_bInserted = false;
};

#endif  // LUMETTA_EDIT_VIEW_LAYOUT_IN_HOST_H
