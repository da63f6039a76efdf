// A stage for control tests: the application, a framework window of a given size without a
// native view, and a root element (a given one or one read from markup), laid out by Settle.
// The stage makes the application when none exists and then tears it down with itself; an
// application made before (see AppEnvironment) outlives the stage, so trees can be built first.
// Headless unless drawn: Draw needs an X display (the host tests' xvfb_test_util.h starts one).
#ifndef QUINDLE_HARNESS_STAGE_H
#define QUINDLE_HARNESS_STAGE_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/QuiParser.h"
#include "quindle/Window.h"
#include "quindle_harness/Offscreen.h"

namespace quindle_harness {

class Stage {
 public:
  Stage(int32_t width, int32_t height) {
    owns_app_ = PubQuindle::GetAppSingleton() == nullptr;
    app = PubQuindle::CreateApplication();
    window = new PubQuindle::Window(0, 0, width, height);
    app->AddWindow(window);
  }
  ~Stage() {
    target_.Free();
    window->Destroy();
    if (owns_app_) app->Destroy();
  }
  Stage(const Stage &) = delete;
  Stage &operator=(const Stage &) = delete;

  // Makes `root` the window's root (the window takes its own reference).
  void SetRoot(PubQuindle::Element *root) { window->SetRoot(root, 1); }
  // Reads a markup file and makes its root the window's root; false when nothing was built.
  bool LoadFile(const std::string &path) {
    PubQuindle::Element *root = nullptr;
    PubQuindle::QuiParser parser;
    if (!parser.ParseUI(path.c_str(), &root) || !root) return false;
    SetRoot(root);
    root->Release();
    return true;
  }
  // The same from markup text (written to a temporary file first).
  bool LoadMarkup(const std::string &xml) {
    char path[] = "/tmp/quindle_stage_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    bool written = write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size());
    close(fd);
    bool ok = written && LoadFile(path);
    unlink(path);
    return ok;
  }
  // The view size changes: the root is laid out again at the new size.
  void Resize(int32_t width, int32_t height) {
    PubQuindle::DPOINT at{0, 0};
    PubQuindle::DSize size{static_cast<double>(width), static_cast<double>(height)};
    window->SetLayoutPos(&at, &size);
  }
  void Settle() { quindle_harness::Settle(app); }
  PubQuindle::Element *Root() const { return window->GetRoot(); }
  // The element named `id` below the root, or null (no reference kept).
  PubQuindle::Element *Find(const char *id) const {
    PubQuindle::Element *root = Root();
    if (!root) return nullptr;
    PubQuindle::Element *e = nullptr;
    if (!root->FindElement(id, &e) || !e) return nullptr;
    e->Release();
    return e;
  }
  // Lays out and draws off-screen; RGBA rows from the top (empty without GL).
  std::vector<uint8_t> Draw() { return target_.DrawWindow(app, window); }

  PubQuindle::Application *app = nullptr;
  PubQuindle::Window *window = nullptr;

 private:
  OffscreenTarget target_;
  bool owns_app_ = true;
};

}  // namespace quindle_harness

#endif
