// A property scenario shared by the scenario test and the benchmark: sources with one
// property each, and one dependent per source whose property is template-bound to it.
#ifndef QUINDLE_CORE_DEPENDENCY_SCENARIO_H
#define QUINDLE_CORE_DEPENDENCY_SCENARIO_H

#include <string>
#include <vector>

#include "quindle/DependencyObject.h"
#include "quindle/EventArgs.h"
#include "quindle/QuiLayout.h"

namespace quindle_scenario {

constexpr uint32_t kSourceProp = 0x660010;
constexpr uint32_t kBoundProp = 0x660011;

class Node : public PubQuindle::DependencyObject {
 public:
  PubQuindle::DependencyObject *GetTemplateParent() override { return source; }
  uint32_t Property2Index(const char *name) override {
    return std::string(name) == "Value" ? kSourceProp : 0;
  }
  void OnPropertyUpdated(uint32_t id) override { ++notifications[id == kBoundProp ? 1 : 0]; }
  PubQuindle::DependencyObject *source = nullptr;  // borrowed
  int notifications[2] = {0, 0};                  // source property, bound property
};

struct Scenario {
  explicit Scenario(int count) {
    for (int i = 0; i < count; ++i) {
      auto *s = new Node();
      auto *d = new Node();
      d->source = s;
      auto *binding = new PubQuindle::TemplateBindingExtension("Value");
      d->SetTemplateBinding(kBoundProp, binding);
      binding->Release();
      d->EndApplyTemplate();
      sources.push_back(s);
      dependents.push_back(d);
    }
  }
  ~Scenario() {
    for (Node *d : dependents) d->Destroy();
    for (Node *s : sources) s->Destroy();
  }
  void Set(int i, double v) { sources[static_cast<size_t>(i)]->SetValue(kSourceProp, PubQuindle::VT_Double, &v); }
  std::vector<Node *> sources, dependents;
};

}  // namespace quindle_scenario

#endif
