// Helpers shared by the core tests: a scheduler of the test's own, a parser over a table,
// and a notification recorder.
#ifndef QUINDLE_CORE_TEST_UTIL_H
#define QUINDLE_CORE_TEST_UTIL_H

#include <map>
#include <string>
#include <vector>

#include "quindle/DependencyObject.h"
#include "quindle/Element.h"
#include "quindle/Window.h"
#include "quindle/EventArgs.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiParser.h"

namespace quindle_test {

// Installs a scheduler of its own for one test and the property defaults.
class ScopedLayout {
 public:
  ScopedLayout() {
    PubQuindle::InsertAllDefProp();
    PubQuindle::QuiLayout::SetCurrent(&layout);
  }
  ~ScopedLayout() {
    layout.Clear();
    PubQuindle::QuiLayout::SetCurrent(nullptr);
  }
  // Runs passes until no queue of the live order has items (at most `max` passes).
  int Settle(int max = 100) {
    int passes = 0;
    while (passes < max && Busy()) {
      layout.UpdateLayoutPri();
      ++passes;
    }
    return passes;
  }
  bool Busy() const {
    for (int q : {PubQuindle::QuiLayout::kDependProp, PubQuindle::QuiLayout::kMeasure, PubQuindle::QuiLayout::kArrange,
                  PubQuindle::QuiLayout::kRenderTransform, PubQuindle::QuiLayout::kNameScope,
                  PubQuindle::QuiLayout::kIntegrate, PubQuindle::QuiLayout::kVisCoreExt,
                  PubQuindle::QuiLayout::kInvalWin})
      if (layout.GetQueueLength(q)) return true;
    return false;
  }
  PubQuindle::QuiLayout layout;
};

// Gives `e` a window and the available size and final rectangle of `r`.
inline void PlaceInWindow(PubQuindle::Element *e, PubQuindle::Window *window, const PubQuindle::DRect &r) {
  e->SetWindow(window);
  PubQuindle::DSize size{r.right - r.left, r.bottom - r.top};
  e->SetAvailableSize(&size);
  e->SetFinalRect(&r);
}

class TableParser : public PubQuindle::QuiParser {
 public:
  explicit TableParser(std::map<std::string, std::string> attributes) : attributes_(std::move(attributes)) {}
  const char *GetAttribute(const char *name) override {
    auto it = attributes_.find(name);
    return it == attributes_.end() ? nullptr : it->second.c_str();
  }

 private:
  std::map<std::string, std::string> attributes_;
};

// Counts "PropertyChanged" notifications per property id.
class ChangeRecorder : public PubQuindle::Object {
 public:
  void OnChanged(PubQuindle::Object *, PubQuindle::EventArgs *args) {
    auto *change = static_cast<PubQuindle::PropertyChgArgs *>(args);
    ++counts[change->GetPropertyIndex()];
    order.push_back(change->GetPropertyIndex());
  }
  void Watch(PubQuindle::EventManager *object) {
    object->AddEventHandler(0x20011, this, PubQuindle::QuiHandler(&ChangeRecorder::OnChanged));
  }
  std::map<uint32_t, int> counts;
  std::vector<uint32_t> order;
};

}  // namespace quindle_test

#endif
