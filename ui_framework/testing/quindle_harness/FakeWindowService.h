// The window system as a test wants it: a screen of a chosen size (the answer to the
// application's monitor query, so the display scale follows it) and an event filter that sees
// each input event before it is routed and may swallow chosen codes.
#ifndef QUINDLE_HARNESS_FAKE_WINDOW_SERVICE_H
#define QUINDLE_HARNESS_FAKE_WINDOW_SERVICE_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "quindle/Application.h"
#include "quindle/EventArgs.h"

namespace quindle_harness {

class FakeWindowService {
 public:
  // Needs the application; screen and filter are off until set.
  FakeWindowService() : app_(PubQuindle::GetAppSingleton()), hooks_(new Hooks()) {}
  ~FakeWindowService() {
    if (app_) {
      app_->RemoveEventHandler(0x70003, hooks_, PubQuindle::QuiHandler(&Hooks::OnMonitor));
      PubQuindle::AppDelegate d = Filter();
      app_->RemovePreEvent(&d);
      if (hooks_->screen) app_->GetRenderThread().UpdateScale();
    }
    hooks_->Release();
  }
  FakeWindowService(const FakeWindowService &) = delete;
  FakeWindowService &operator=(const FakeWindowService &) = delete;

  // The current screen size every later monitor query reports; the scale is taken again.
  void SetScreenSize(int32_t width, int32_t height) {
    if (!app_) return;
    if (!hooks_->screen) app_->AddEventHandler(0x70003, hooks_, PubQuindle::QuiHandler(&Hooks::OnMonitor));
    hooks_->screen = true;
    hooks_->width = width, hooks_->height = height;
    app_->GetRenderThread().UpdateScale();
  }
  int32_t ScreenWidth() const { return app_ ? app_->GetRenderThread().GetScreenWidth() : 0; }
  int32_t ScreenHeight() const { return app_ ? app_->GetRenderThread().GetScreenHeight() : 0; }

  // Starts recording the codes of input events before routing; codes in `swallow` stop there.
  void FilterEvents(std::vector<uint32_t> swallow = {}) {
    if (!app_) return;
    hooks_->swallow = std::move(swallow);
    PubQuindle::AppDelegate d = Filter();
    app_->AddPreEvent(&d);  // refused when already added
  }
  const std::vector<uint32_t> &FilteredCodes() const { return hooks_->seen; }
  void ClearFiltered() { hooks_->seen.clear(); }

 private:
  struct Hooks : PubQuindle::Object {
    void OnMonitor(Object *, PubQuindle::EventArgs *args) {
      auto &r = static_cast<PubQuindle::QueryMonitorInfoEventArgs *>(args)->record;
      r.mask |= 0xC0;
      r.current_width = width, r.current_height = height;
    }
    void OnPreEvent(Object *, PubQuindle::EventArgs *args) {
      auto *pre = static_cast<PubQuindle::PreEventsArgs *>(args);
      PubQuindle::EventArgs *input = pre->GetEventArgs();
      if (!input) return;
      seen.push_back(input->GetEvtCode());
      if (std::find(swallow.begin(), swallow.end(), input->GetEvtCode()) != swallow.end()) pre->SetIsPreEventHandled(1);
    }
    bool screen = false;
    int32_t width = 0, height = 0;
    std::vector<uint32_t> swallow, seen;
  };
  PubQuindle::AppDelegate Filter() { return PubQuindle::AppDelegate{hooks_, PubQuindle::QuiHandler(&Hooks::OnPreEvent)}; }

  PubQuindle::Application *app_;
  Hooks *hooks_;
};

}  // namespace quindle_harness

#endif
