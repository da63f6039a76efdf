// Plays storyboards of a resource document on fake time and prints their values: one line per
// 8 ms tick with the elapsed time and each animated property of the begin target, until the
// storyboard stops.
//
//   quindle_anim_curve RES.xml NAME            prints the curve of one storyboard
//   quindle_anim_curve RES.xml --write DIR     writes DIR/NAME.curve for every storyboard
//   quindle_anim_curve RES.xml --check DIR     compares every storyboard with DIR/NAME.curve
//
// The target is a text block of 96 x 96 with opaque white text and background (the start of
// animations without From).
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quindle/Animation.h"
#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/ElementFactory.h"
#include "quindle/QuiParser.h"
#include "quindle/Resources.h"

using namespace PubQuindle;

namespace {

double g_now = 1000.0;

void Properties(Timeline *t, std::vector<std::string> &out) {
  std::string name;
  if (t->GetTargetProperty(&name) && !name.empty()) {
    bool seen = false;
    for (auto &n : out) seen = seen || n == name;
    if (!seen) out.push_back(name);
  }
  if (auto *g = dynamic_cast<TimelineGroup *>(t))
    for (long i = 0; i < g->TimelineCount(); ++i) {
      Timeline *c = g->RetainTimelineAtIndex(i);
      Properties(c, out);
      c->Release();
    }
}

std::string ValueText(Element *e, const std::string &name) {
  uint32_t id = e->Property2Index(name.c_str());
  QuiValue *v = id ? e->GetValue(id) : nullptr;
  char buf[64] = "-";
  if (v) {
    double d = 0;
    uint32_t dw = 0;
    if (v->GetDouble(&d)) std::snprintf(buf, sizeof buf, "%.6f", d);
    else if (v->GetDword(&dw)) std::snprintf(buf, sizeof buf, "#%08X", dw);
    v->Release();
  }
  return buf;
}

std::string Curve(Application *app, StoryboardTemplate *templ) {
  Element *target = CreateElement("TextBlock");
  double size = 96;
  uint32_t white = 0xFFFFFFFFu;
  target->SetValue(kPropWidth, VT_Double, &size);
  target->SetValue(kPropHeight, VT_Double, &size);
  target->SetValue(kPropForeground, VT_Dword, &white);
  target->SetValue(kPropBkColor, VT_Dword, &white);
  std::vector<std::string> names;
  Storyboard *s = templ->Attach(target);
  std::string out;
  if (s) {
    Properties(s, names);
    const double begin = g_now;
    s->Begin(target);
    for (int tick = 0; tick < 2000 && s->GetPlayState() != PS_Stopped; ++tick) {
      g_now += 0.008;
      app->InvokeTimer();
      char head[48];
      std::snprintf(head, sizeof head, "%.3f", g_now - begin);
      out += head;
      for (auto &n : names) out += " " + n + "=" + ValueText(target, n);
      out += "\n";
    }
  }
  templ->Detach(target);
  target->Destroy();
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s RES.xml NAME | RES.xml --write DIR | RES.xml --check DIR\n", argv[0]);
    return 2;
  }
  Application::SetTimeSource([] { return g_now; });
  Application *app = CreateApplication();
  QuiParser parser;
  Resources *dict = nullptr;
  if (!parser.ParseRes(argv[1], &dict)) {
    std::fprintf(stderr, "refused: %s\n", parser.GetLastError().c_str());
    return 3;
  }
  std::string mode = argc == 4 ? argv[2] : "", dir = argc == 4 ? argv[3] : "";
  int result = 0, count = 0;
  for (auto &[key, value] : dict->Entries()) {
    auto *templ = dynamic_cast<StoryboardTemplate *>(value->PeekObject());
    if (!templ || (argc == 3 && std::string(key.Text()) != argv[2])) continue;
    ++count;
    std::string curve = Curve(app, templ);
    std::string path = dir + "/" + key.Text() + ".curve";
    if (mode.empty()) {
      std::fputs(curve.c_str(), stdout);
    } else if (mode == "--write") {
      std::ofstream(path) << curve;
    } else {
      std::ifstream in(path);
      std::stringstream golden;
      golden << in.rdbuf();
      bool same = in.good() || !golden.str().empty() ? golden.str() == curve : false;
      std::printf("%s: %s\n", key.Text(), same ? "matches" : "differs or is missing");
      if (!same) result = 1;
    }
  }
  if (count == 0) {
    std::fprintf(stderr, "no storyboard%s%s\n", argc == 3 ? " " : "", argc == 3 ? argv[2] : "");
    result = 2;
  }
  dict->Release();
  app->Destroy();
  Application::SetTimeSource(nullptr);
  return result;
}
