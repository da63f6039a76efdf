// Loading a markup layout with its resource dictionaries at a window size, and printing the
// element tree (class, id, rectangle, own property values). Shared by the markup dump tool and
// the markup tests.
#ifndef QUINDLE_TOOLS_MARKUP_DUMP_H
#define QUINDLE_TOOLS_MARKUP_DUMP_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "quindle/Element.h"
#include "quindle/ElementFactory.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiParser.h"
#include "quindle/Resources.h"
#include "quindle/Window.h"

namespace quindle_tools {

// One element property as text, or "" when the element has no value of its own.
inline std::string PropertyText(PubQuindle::Element *e, const PubQuindle::PropTableRow &row) {
  using namespace PubQuindle;
  if (!e->PropertyHasValue(row.id)) return std::string();
  QuiValue *v = e->GetValue(row.id);
  if (!v) return std::string();
  char buf[160] = "";
  switch (v->GetType()) {
    case VT_Bool: { signed char b = 0; v->GetBool(&b); std::snprintf(buf, sizeof buf, "%s", b ? "true" : "false"); break; }
    case VT_Long: { int64_t l = 0; v->GetLong(&l); std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(l)); break; }
    case VT_Dword: {
      uint32_t d = 0;
      v->GetDword(&d);
      if (row.id == kPropBkColor || row.id == kPropForeground || row.id == kPropShadowColor || row.id == kPropGlowColor)
        std::snprintf(buf, sizeof buf, "#%08X", d);
      else std::snprintf(buf, sizeof buf, "%u", d);
      break;
    }
    case VT_Double: { double d = 0; v->GetDouble(&d); std::snprintf(buf, sizeof buf, "%.17g", d); break; }
    case VT_Str: { const char *s = nullptr; v->GetStr(&s); std::snprintf(buf, sizeof buf, "\"%s\"", s ? s : ""); break; }
    case VT_DPoint: { const DPOINT *p = v->PeekDPoint(); if (p) std::snprintf(buf, sizeof buf, "%g,%g", p->x, p->y); break; }
    case VT_DRect: {
      const DRect *r = v->PeekDRect();
      if (r) std::snprintf(buf, sizeof buf, "%g,%g,%g,%g", r->left, r->top, r->right, r->bottom);
      break;
    }
    case VT_Object: std::snprintf(buf, sizeof buf, "(object)"); break;
    default: break;
  }
  v->Release();
  return buf;
}

// The ordinary properties an element holds (with `with_state` also the state properties), without
// the computed ones, the actual rectangle, objects and the constant sub-transform origin.
inline std::map<std::string, std::string> OwnProperties(PubQuindle::Element *e, bool with_state = false) {
  std::map<std::string, std::string> out;
  int count = 0;
  const PubQuindle::PropTableRow *rows = PubQuindle::GetElementPropTable(&count);
  for (int i = 0; i < count; ++i) {
    uint32_t index = rows[i].id & 0xFFFFu;
    bool state = (index & 0xF000u) == 0x2000u && index < 0x2065u;
    if ((index & 0xF000u) && !(with_state && state)) continue;
    if (rows[i].type == PubQuindle::VT_Object || rows[i].id == PubQuindle::kPropRenderTransformOriginForSub) continue;
    std::string text = PropertyText(e, rows[i]);
    if (!text.empty()) out[rows[i].name] = text;
  }
  return out;
}

// "Class #id [x y w h] Name=value ..." per element, indented by depth.
inline void DumpTree(PubQuindle::Element *e, std::string &out, int depth = 0) {
  char rect[200];
  std::snprintf(rect, sizeof rect, "[%g %g %g %g]", e->GetActualX(), e->GetActualY(), e->GetActualWidth(),
                e->GetActualHeight());
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += e->GetClassName();
  if (*e->GetID()) out += std::string(" #") + e->GetID();
  out += " ";
  out += rect;
  for (auto &[name, value] : OwnProperties(e)) out += " " + name + "=" + value;
  for (const PubQuindle::Key &k : e->GetDynamicStyles()) out += std::string(" +style:") + k.Text();
  if (PubQuindle::Resources *r = e->GetResource(); r && r->GetCount())
    out += " resources=" + std::to_string(r->GetCount());
  if (auto *grid = dynamic_cast<PubQuindle::Grid *>(e))
    out += " cols=" + std::to_string(grid->GetColumnCount()) + " rows=" + std::to_string(grid->GetRowCount());
  out += "\n";
  if (PubQuindle::Element *back = e->RetainBackObject()) {
    out.append(static_cast<size_t>(depth + 1) * 2, ' ');
    out += "(background)\n";
    DumpTree(back, out, depth + 2);
    back->Release();
  }
  for (size_t i = 0; i < e->GetChildCount(); ++i) DumpTree(e->GetChild(i), out, depth + 1);
}

// Runs layout passes until every queue is empty (at most `max`).
inline void Settle(PubQuindle::QuiLayout &layout, int max = 100) {
  using Q = PubQuindle::QuiLayout;
  for (int i = 0; i < max; ++i) {
    bool busy = false;
    for (int q : {Q::kDependProp, Q::kMeasure, Q::kArrange, Q::kRenderTransform, Q::kNameScope, Q::kIntegrate,
                  Q::kVisCoreExt, Q::kInvalWin})
      busy = busy || layout.GetQueueLength(q);
    if (!busy) return;
    layout.UpdateLayoutPri();
  }
}

// A loaded layout with its dictionaries, laid out at a window size.
class MarkupSession {
 public:
  MarkupSession() {
    PubQuindle::InitQuindle();
    PubQuindle::QuiLayout::SetCurrent(&layout_);
    window_ = new PubQuindle::Window();
    app_ = new PubQuindle::Resources();
    PubQuindle::SetApplicationResources(app_);
  }
  ~MarkupSession() {
    if (root_) root_->Destroy();
    layout_.Clear();
    window_->Destroy();
    PubQuindle::SetApplicationResources(nullptr);
    app_->Destroy();
    PubQuindle::QuiLayout::SetCurrent(nullptr);
  }
  // Adds a resource document's dictionaries to the application's; false with the reason.
  bool AddResources(const std::string &path, std::string &error) {
    PubQuindle::QuiParser parser;
    PubQuindle::Resources *dict = nullptr;
    if (!parser.ParseRes(path.c_str(), &dict)) {
      error = parser.GetLastError().empty() ? path + ": no resources" : parser.GetLastError();
      return false;
    }
    app_->InsertMergedResource(app_->GetMergedResourceCount(), dict);
    dict->Release();
    return true;
  }
  bool LoadLayout(const std::string &path, double width, double height, std::string &error) {
    PubQuindle::QuiParser parser;
    PubQuindle::Element *root = nullptr;
    if (!parser.ParseUI(path.c_str(), &root)) {
      error = parser.GetLastError().empty() ? path + ": no layout" : parser.GetLastError();
      return false;
    }
    root_ = root;
    root_->SetWindow(window_);
    PubQuindle::DSize size{width, height};
    root_->SetAvailableSize(&size);
    PubQuindle::DRect r{0, 0, width, height};
    root_->SetFinalRect(&r);
    Settle(layout_);
    return true;
  }
  PubQuindle::Element *root() const { return root_; }
  PubQuindle::QuiLayout &layout() { return layout_; }
  PubQuindle::Resources *app() const { return app_; }

 private:
  PubQuindle::QuiLayout layout_;
  PubQuindle::Window *window_ = nullptr;
  PubQuindle::Resources *app_ = nullptr;
  PubQuindle::Element *root_ = nullptr;
};

}  // namespace quindle_tools

#endif
