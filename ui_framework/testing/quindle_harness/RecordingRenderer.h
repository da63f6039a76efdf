// A recording renderer for framework tests: walks a window's tree in drawing order, with the
// rules of Element::Render (visible, seen by the last move pass, back object before children),
// and records what each element would draw, without GL. Run the layout pass first (Settle).
#ifndef QUINDLE_HARNESS_RECORDING_RENDERER_H
#define QUINDLE_HARNESS_RECORDING_RENDERER_H

#include <cstdio>
#include <string>
#include <vector>

#include "quindle/Element.h"
#include "quindle/Window.h"

namespace quindle_harness {

struct DrawRecord {
  PubQuindle::Element *element;  // no reference: valid while the tree lives
  std::string class_name, id;
  int depth;
  PubQuindle::DRect layout;         // ActualX, ActualY, ActualWidth, ActualHeight
  PubQuindle::DRect window_bounds;  // left, top, width, height in the window
  uint32_t bk_color;
  uint8_t opacity;
};

class RecordingRenderer {
 public:
  // Records the frame of `window`; the previous frame is dropped.
  const std::vector<DrawRecord> &Record(PubQuindle::Window *window) {
    frame_.clear();
    if (window && window->GetRoot()) Visit(window->GetRoot(), 0);
    return frame_;
  }
  const std::vector<DrawRecord> &Frame() const { return frame_; }
  // The first record of the element named `id`, or null.
  const DrawRecord *Find(const std::string &id) const {
    for (const DrawRecord &r : frame_)
      if (r.id == id) return &r;
    return nullptr;
  }
  // One line per record: "depth class id x,y wxh #colour".
  std::string Dump() const {
    std::string out;
    for (const DrawRecord &r : frame_) {
      char line[256];
      std::snprintf(line, sizeof line, "%d %s %s %g,%g %gx%g #%08X\n", r.depth, r.class_name.c_str(),
                    r.id.empty() ? "-" : r.id.c_str(), r.layout.left, r.layout.top, r.layout.right, r.layout.bottom,
                    r.bk_color);
      out += line;
    }
    return out;
  }

 private:
  void Visit(PubQuindle::Element *e, int depth) {
    if (!e->IsVisible() || !e->IsRenderedVisible()) return;
    frame_.push_back(DrawRecord{e, e->GetClassName(), e->GetID() ? e->GetID() : "", depth,
                                PubQuindle::DRect{e->GetActualX(), e->GetActualY(), e->GetActualWidth(), e->GetActualHeight()},
                                e->GetWindowBounds(), e->GetBkColor(), e->GetOpacity()});
    if (PubQuindle::Element *back = e->RetainBackObject()) {
      Visit(back, depth + 1);
      back->Release();
    }
    for (size_t i = 0; i < e->GetChildCount(); ++i) Visit(e->GetChild(i), depth + 1);
  }
  std::vector<DrawRecord> frame_;
};

}  // namespace quindle_harness

#endif
