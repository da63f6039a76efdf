// An event log for framework tests: "<code in hex> <source id>" per event it watches, with the
// position of touch events, the angle of flicks and the gesture id; it can answer the touch
// query with chosen status bits.
#ifndef QUINDLE_HARNESS_EVENT_LOG_H
#define QUINDLE_HARNESS_EVENT_LOG_H

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "quindle/Element.h"
#include "quindle/EventArgs.h"

namespace quindle_harness {

using namespace PubQuindle;

// Records "<code> <element id>" for every event it is registered for.
class EventLog : public PubQuindle::Object {
 public:
  void On(Object *, EventArgs *args) {
    auto *source = dynamic_cast<Element *>(args->PeekSource());
    char code[16];
    std::snprintf(code, sizeof code, "%X", args->GetEvtCode());
    std::string line = std::string(code) + " " + (source ? source->GetID() : "-");
    if (auto *flick = dynamic_cast<FlickEventArgs *>(args)) line += " angle=" + std::to_string(int(std::lround(flick->GetAngle())));
    if (auto *t = dynamic_cast<TouchEventArgs *>(args); t && !dynamic_cast<FlickEventArgs *>(args)) {
      char p[64];
      std::snprintf(p, sizeof p, " @%g,%g", t->GetPosition().x, t->GetPosition().y);
      line += p;
    }
    if (auto *g = dynamic_cast<GestureEventArgs *>(args)) line += " g" + std::to_string(g->GetGestureID());
    lines.push_back(line);
    if (args->GetEvtCode() == 0x20012 && answer_status) {
      static_cast<QueryTouchStatusEventArgs *>(args)->SetTouchStatus(status);
      args->SetHandled(1);
    }
  }
  void Watch(Element *e, std::initializer_list<uint32_t> codes) {
    for (uint32_t c : codes) e->AddEventHandler(c, this, PubQuindle::QuiHandler(&EventLog::On));
  }
  std::vector<std::string> lines;
  bool answer_status = false;
  uint32_t status = 0;
};

}  // namespace quindle_harness

#endif
