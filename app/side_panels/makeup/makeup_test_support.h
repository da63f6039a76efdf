// Test support: a makeup panel over "LE_Makeup.xml" and the shipped templates and colour panels
// of the build's application folder, with a host that records what the panel asks of it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "edit_res_loader.h"
#include "effect_panel_base.h"
#include "makeup_effect_panels.h"
#include "makeup_panel_mgr.h"
#include "quindle/Application.h"
#include "quindle/Resources.h"
#include "quindle/TemplateGrid.h"
#include "quindle_harness/Stage.h"

namespace makeup_test {

inline const std::string kAppResources = std::string(LUMETTA_APP_DIR) + "/Contents/Resources";

// Records the panel's submissions, resets, alerts and panel switches.
class RecordingHost : public IMakeupPanelHost {
 public:
  bool HasEditProcessor() override { return has_processor; }
  bool SubmitEdit(const CleanupParams &cleanup, const EffectParams &effect) override {
    submitted.push_back(effect);
    submitted_cleanup.push_back(cleanup);
    return true;
  }
  bool ResetPhoto() override {
    ++resets;
    return true;
  }
  void ShowWaiting(const std::string &text) override { waiting.push_back(text); }
  std::string Text(const char *id) override {
    auto it = texts.find(id);
    return it == texts.end() ? "" : it->second;
  }
  bool AskLeaveUnsaved() override {
    ++asked;
    return answer_yes;
  }
  void SwitchPanel(int index) override { switched.push_back(index); }
  void ResubmitEdit() override { ++resubmits; }
  void ApplySavedMakeup(const std::string &name) override { applied_saved.push_back(name); }
  void TrackAction(int code, uint8_t value) override { actions.push_back({code, value}); }

  bool has_processor = true;
  bool answer_yes = false;
  std::vector<EffectParams> submitted;
  std::vector<CleanupParams> submitted_cleanup;
  int resets = 0, asked = 0, resubmits = 0;
  std::vector<std::string> waiting, applied_saved;
  std::vector<int> switched;
  std::vector<std::pair<int, int>> actions;
  std::map<std::string, std::string> texts = {
      {kIdsCustom, "Custom"}, {kIdsSelectPreset, "Choose a preset"}, {kIdsProcessing, "Retouching..."}};
};

// The loader over the application folder's resources, its colour panels and bins loaded.
inline CZBAutoPtr<CLumettaEditResLoader> LoadShippedResources(const std::string &support,
                                                                const std::string &resources = kAppResources) {
  CZBAutoPtr<CLumettaEditResLoader> loader = new CLumettaEditResLoader();
  loader->Init(resources, support);
  for (int i = 0; i < 12000; ++i) {
    CZBAutoPtr<CColorPanel2> panel;
    loader->GetColorPanel(kColorPanelKindCount - 1, &panel);
    StyleList makeups;
    loader->GetAllMakeupStyles(&makeups);
    CZBAutoPtr<CTemplateBin> bin;
    loader->GetTemplateBin(8, &bin);
    if (panel && bin && !makeups.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return loader;
}

inline void MergeSkin(PubQuindle::Application *app) {
  PubQuindle::Resources *merged = app->RetainResource();
  PubQuindle::Resources *dict = nullptr;
  const std::string path = kAppResources + "/UI/Skin/Default/Skin-Resource.xml";
  if (app->LoadAbsResource(path.c_str(), &dict) && dict) {
    merged->InsertMergedResource(merged->GetMergedResourceCount(), dict);
    dict->Release();
  }
  merged->Release();
}

// A fresh temporary folder, removed with the object.
struct ScratchDir {
  ScratchDir() {
    char tmpl[] = "/tmp/makeup_test_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  std::string path;
};

// Saves the panel's current records as the user's makeup set `name` (file "<name>.txt").
inline bool SaveMakeupSet(CLumettaEditResLoader *loader, CMakeupPanelMgr *mgr, const char *name) {
  std::filesystem::create_directories(loader->UserMakeupFolder());
  CleanupParams *c = nullptr;
  EffectParams *e = nullptr;
  mgr->GetParams(&c, &e);
  CZBAutoPtr<CStyleResource> out;
  const std::string path = loader->UserMakeupFolder() + "/" + name + ".txt";
  return loader->SaveCustomStyle(name, path.c_str(), c, e, &out, 1, nullptr) == S_OK;
}

// A makeup panel entered from the custom panel with every switch off, shown on the skin tab.
struct MakeupFixture {
  // `support_folder`: the user's folder of an earlier fixture (its saved sets), or a new one;
  // `resources`: the templates and colour panels, the application folder's by default.
  explicit MakeupFixture(const std::string &support_folder = "", const std::string &resources = kAppResources)
      : stage(300, 900) {
    support_path = support_folder.empty() ? support.path : support_folder;
    MergeSkin(stage.app);
    loader = LoadShippedResources(support_path, resources);
    PubQuindle::Element *root = CMakeupPanelMgr::LoadLayout(kAppResources + "/UI");
    if (!root) return;
    stage.SetRoot(root);
    mgr = std::make_unique<CMakeupPanelMgr>(&host, loader.get());
    ok = mgr->Init(root);
    root->Release();
    mgr->Show(true, 0);
    ResetEffectParams(&effect);
    ResetCleanupParams(&cleanup);
    mgr->SetMakeupParams(&cleanup, &effect);
    mgr->SelectTab(1);  // both tabs' panels exist
    mgr->SetTabChecks(0);
    mgr->SelectTab(0);
    stage.Settle();  // the sections' content joins the tree in the scroll panel's first layout
    host.submitted.clear();
    host.resets = 0;
    host.waiting.clear();
  }
  ~MakeupFixture() {
    if (mgr) mgr->Uninit();
    mgr.reset();
    if (loader) loader->Uninit();
  }
  EffectParams *Current() {
    EffectParams *e = nullptr;
    mgr->GetParams(nullptr, &e);
    return e;
  }
  CEffectPanelBase *Panel(int index) { return mgr->GetEffectPanel(index); }
  // Saves the current records as a makeup set in the user's folder, as the save dialog does.
  bool SaveSet(const char *name) { return SaveMakeupSet(loader.get(), mgr.get(), name); }
  // Loads `records` as the reference pair (as if entered from the custom panel) and refreshes.
  void Enter(const EffectParams &records, uint32_t held) {
    mgr->SetMakeupParams(&cleanup, &records, held);
    host.submitted.clear();
    host.resets = 0;
  }

  ScratchDir support;
  std::string support_path;
  quindle_harness::Stage stage;
  RecordingHost host;
  CZBAutoPtr<CLumettaEditResLoader> loader;
  std::unique_ptr<CMakeupPanelMgr> mgr;
  EffectParams effect{};
  CleanupParams cleanup{};
  bool ok = false;
};

}  // namespace makeup_test
