// Fakes for the export window tests: the program's side (texts, settings in a private folder,
// a scripted shell, a recording power service, a pass-through renderer), the window controller
// and a recording page view.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export_dlg.h"
#include "export_test_support.h"
#include "power.h"
#include "profile_helper.h"
#include "shell_ui.h"

namespace exportdlgtest {

using exporttest::FakeApp;
using exporttest::RecordingProcessor;

// What the page set on one element.
struct DlgElementState {
  // Elements start visible and enabled, so a false in a test was set by the page. A selection of
  // -1 means that no combo has been filled yet.
  bool visible = true, enabled = true, checked = false;
  std::string text;
  std::vector<std::string> items;
  int32_t selection = -1;
  double minimum = 0, maximum = 0, value = 0;
  std::vector<double> values;  // every scroll value set, in order
};

// Writes each call into a map it does not own, so the states can still be read after the page and
// its view are gone. The first write to a name creates its entry.
class DlgRecordingView : public IExportPageView {
 public:
  explicit DlgRecordingView(std::map<std::string, DlgElementState> *states) : states_(states) {}
  // Claims that every element exists, so page code that asks first still reaches the setters.
  bool Has(const char *name) override { return true; }
  void SetVisible(const char *name, bool visible) override { (*states_)[name].visible = visible; }
  void SetEnabled(const char *name, bool enabled) override { (*states_)[name].enabled = enabled; }
  void SetText(const char *name, const std::string &text, const std::string &) override { (*states_)[name].text = text; }
  void SetChecked(const char *name, bool checked) override { (*states_)[name].checked = checked; }
  void FillCombo(const char *name, const std::vector<std::string> &items, int32_t selection) override {
    (*states_)[name].items = items;
    (*states_)[name].selection = selection;
  }
  void SetScrollRange(const char *name, double minimum, double maximum) override {
    (*states_)[name].minimum = minimum;
    (*states_)[name].maximum = maximum;
  }
  // Equal values in a row are kept as separate entries; the progress test relies on this when it
  // expects 0, 0, 25, 25.
  void SetScrollValue(const char *name, double value) override {
    (*states_)[name].value = value;
    (*states_)[name].values.push_back(value);
  }

 private:
  // Not owned; the map has to outlive the view.
  std::map<std::string, DlgElementState> *states_;
};

// One tracked action with its own copy of the bytes. The defaulted comparison covers both code and
// data, so whole lists can be compared.
struct DlgTracked {
  uint32_t code;
  std::vector<uint8_t> data;
  bool operator==(const DlgTracked &) const = default;
};

// The program's side as the dialog sees it. Tests set the public members before Open and read them
// afterwards; the dialog receives pointers to them, so this object must outlive it.
class DlgFakeEnv : public IExportEnv {
 public:
  // Ids that take numbers get a short format, and any other id comes back in angle brackets, as
  // "<IDS_OK>" for IDS_OK, so tests need no translated texts.
  std::string Text(const char *id) override {
    static const std::map<std::string, std::string> kFormats = {
        {"IDS_EXPORTNUMBER", "Exported: %d"},      {"IDS_TOTALEXPORT", "%d photos, %d files"},
        {"IDS_EXPORTRESDETECTPHOTO", "one face %d"}, {"IDS_EXPORTRESMULTIPHOTO", "faces %d"},
        {"IDS_NOFACE_DETECTEDNUM", "no face %d"},  {"IDS_EXPORTRESUSEDTIME", "%d s"},
        {"IDS_EXPORTRESUSEDSPACE", "%lld MB"},     {"IDS_PX", "px"}};
    auto found = kFormats.find(id);
    return found != kFormats.end() ? found->second : std::string("<") + id + ">";
  }
  std::string AppTitle() override { return "Lumetta+"; }
  CZBProfileHelper *Profile() override { return &profile; }
  shellui::ShellUI *UI() override { return &ui; }
  power::PowerService *Power() override { return &power; }
  IExportApp *App() override { return &app; }
  void TrackAction(uint32_t code, uint32_t length, const uint8_t *data) override {
    tracked.push_back({code, std::vector<uint8_t>(data, data + length)});
  }
  // The fractions are there to show that the page cuts them: 1920 x 1080.
  bool ScreenSize(double *w, double *h) override {
    *w = 1920.7;
    *h = 1080.2;
    return true;
  }
  std::vector<CZBAutoPtr<CMediaInfo>> ExportablePhotos() override { return photos; }
  // Without a style panel the outputs are left untouched, so the caller may use them only after
  // true.
  bool CheckedStyles(std::vector<uint32_t> *presets, int32_t *custom) override {
    if (!has_style_panel) return false;
    *presets = preset_actions;
    *custom = custom_count;
    return true;
  }
  void Log(const std::string &line) override { log.push_back(line); }
  // Keeps a reference beside the pointer it returns, so the tests can read the notices after the
  // dialog has let the processor go. Each new dialog replaces the one before.
  CExportProcessor *NewProcessor(IExportWindow *window) override {
    processor = new RecordingProcessor(&app, window);
    // Waits of a few milliseconds keep tests with a photo still in detection short.
    processor->SetDetectWait(std::chrono::milliseconds(5), std::chrono::milliseconds(200));
    return processor;
  }
  // Every view shares one map, so a reopened dialog writes over the states of the last one.
  std::unique_ptr<IExportPageView> NewPageView(PubQuindle::Element *) override {
    return std::make_unique<DlgRecordingView>(&elements);
  }

  CZBProfileHelper profile;
  shellui::ScriptedShellUI ui;
  power::RecordingPowerService power;
  FakeApp app;
  std::vector<DlgTracked> tracked;
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  bool has_style_panel = false;
  std::vector<uint32_t> preset_actions;
  int32_t custom_count = 0;
  std::vector<std::string> log;
  // Null until a dialog has asked for a processor; Deliver needs one.
  CZBAutoPtr<RecordingProcessor> processor;
  std::map<std::string, DlgElementState> elements;
};

// Records window calls without a real window. The calls list keeps the order across methods, while
// closing is only counted, so the dialog stays usable afterwards.
class DlgFakeHost : public IExportWindowHost {
 public:
  bool HasCurrentWindow() override { return has_window; }
  // Cuts the alpha to a whole number, so 0.5 would be logged as "alpha 0".
  void SetAlpha(double alpha) override { calls.push_back("alpha " + std::to_string(int(alpha))); }
  void SetFrame(const ShellRect &f) override {
    frames.push_back(f);
    calls.push_back("frame");
  }
  void AnimateAlphaIn() override { calls.push_back("fade in"); }
  std::optional<ShellRect> MainWindowFrame() override { return main; }
  std::optional<ShellRect> MainWindowParentFrame() override { return parent; }
  void CloseExportMainWindow() override { ++closes; }

  bool has_window = true;
  // The fractions tell cutting from rounding: the centre is 100.6 + 640 = 740.6, which must become
  // 740 and not 741.
  std::optional<ShellRect> main = ShellRect{100.6, 50.2, 1280, 800};
  // Empty unless a test sets it; page 1 then gets a zero size.
  std::optional<ShellRect> parent;
  std::vector<ShellRect> frames;
  std::vector<std::string> calls;
  int closes = 0;
};

}  // namespace exportdlgtest
