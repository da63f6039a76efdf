// A deterministic tree of panels and elements for the layout dump tool and the benchmark:
// panels of all three layout directions with padding, leaves with sizes, margins, limits
// and alignments drawn from a fixed-seed generator.
#ifndef QUINDLE_TOOLS_LAYOUT_TREE_H
#define QUINDLE_TOOLS_LAYOUT_TREE_H

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "quindle/Element.h"
#include "quindle/Panel.h"
#include "quindle/Window.h"

namespace quindle_tools {

class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint32_t Next(uint32_t range) {
    state_ = state_ * 1664525u + 1013904223u;  // wraps on purpose
    return (state_ >> 8) % range;
  }

 private:
  uint32_t state_;
};

// Builds `count` elements under a vertical root panel of 1140 x 702 and attaches it to
// `window`. Returns the root (one reference, owned by the caller, ended with Destroy).
inline PubQuindle::Element *BuildLayoutTree(PubQuindle::Window *window, int count) {
  using namespace PubQuindle;
  Lcg rng(20240601u);
  auto *root = new Panel();
  root->SetID("e0");
  root->SetWidth(1140);
  root->SetHeight(702);
  uint32_t vertical = 1;
  root->SetLayoutMethodProp(vertical);
  std::deque<Panel *> open{root};
  int made = 1;
  while (made < count && !open.empty()) {
    Panel *panel = open.front();
    open.pop_front();
    int children = 2 + static_cast<int>(rng.Next(4));
    for (int c = 0; c < children && made < count; ++c, ++made) {
      bool is_panel = rng.Next(3) == 0 || open.size() < 4;
      Element *e = is_panel ? new Panel() : new Element();
      e->SetID(("e" + std::to_string(made)).c_str());
      if (is_panel) {
        e->SetLayoutMethodProp(rng.Next(3));
        DRect pad{double(rng.Next(3)), double(rng.Next(3)), double(rng.Next(3)), double(rng.Next(3))};
        e->SetPadding(&pad);
      }
      if (rng.Next(2)) e->SetWidth(8 + rng.Next(120));
      if (rng.Next(2)) e->SetHeight(6 + rng.Next(60));
      if (rng.Next(4) == 0) e->SetMaxWidth(20 + rng.Next(80));
      if (rng.Next(4) == 0) e->SetMinHeight(4 + rng.Next(30));
      if (rng.Next(3) == 0) {
        DRect m{double(rng.Next(5)), double(rng.Next(5)), double(rng.Next(5)), double(rng.Next(5))};
        e->SetMargin(&m);
      }
      e->SetHorizontalAlignment(rng.Next(4));
      e->SetVerticalAlignment(rng.Next(4));
      if (rng.Next(40) == 0) e->SetVisible(0);
      panel->InsertChild(-1, e);
      if (is_panel) open.push_back(static_cast<Panel *>(e));
      e->Release();  // the panel holds it
    }
  }
  root->SetWindow(window);
  DSize size{1140, 702};
  root->SetAvailableSize(&size);
  DRect r{0, 0, 1140, 702};
  root->SetFinalRect(&r);
  return root;
}

// Writes "id x y width height" per element, depth first in child order.
inline void DumpRects(PubQuindle::Element *e, std::string &out) {
  char line[160];
  std::snprintf(line, sizeof line, "%s %.17g %.17g %.17g %.17g\n", e->GetID(), e->GetActualX(), e->GetActualY(),
                e->GetActualWidth(), e->GetActualHeight());
  out += line;
  for (size_t i = 0; i < e->GetChildCount(); ++i) DumpRects(e->GetChild(i), out);
}

}  // namespace quindle_tools

#endif
