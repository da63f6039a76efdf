// Test support of the side panels: the real framework object with a scripted alert twin and a
// usage recorder, the main frame on "LE_MainFrame.xml" with its side panels, an edit recorder on
// the real edit pipeline, and clicks and slider moves as the framework routes them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bundle.h"
#include "common_controller.h"
#include "main_frame.h"
#include "photo_edit_task.h"
#include "photoset_env.h"
#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/EventArgs.h"
#include "quindle/ScrollBar.h"
#include "runloop.h"
#include "shell_test_support.h"
#include "side_panel_mgr.h"
#include "side_panel_util.h"

namespace side_test {

// One edit the pipeline reported done: copies of its records (none for a plain photo).
struct SeenEdit {
  bool has_cleanup = false, has_effect = false;
  CleanupParams cleanup{};
  EffectParams effect{};
};

class EditRecorder : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN
  int32_t OnEdit(uint32_t, bool, CPhotoEditTask *task) {
    SeenEdit seen;
    if (CEditOperation *op = task ? task->GetOperation() : nullptr) {
      if (const CleanupParams *c = op->GetCleanupParams()) {
        seen.has_cleanup = true;
        std::memcpy(&seen.cleanup, c, sizeof seen.cleanup);
      }
      if (const EffectParams *e = op->GetEffectParams()) {
        seen.has_effect = true;
        std::memcpy(&seen.effect, e, sizeof seen.effect);
      }
    }
    edits.push_back(seen);
    return 0;
  }
  std::vector<SeenEdit> edits;
};

class SidePanelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    bundle::SetAppDir(LUMETTA_APP_DIR);
    Start();
  }
  void TearDown() override { Stop(); }

  // The program's start and end, the settings and user files kept in between.
  void Start() {
    usage_.clear();
    framework_ = std::make_unique<CAppFramework>(&ui_, [] { return true; });
    framework_->SetOnlineServices(std::make_unique<shell_test::RecordingServices>(&usage_));
    ASSERT_EQ(framework_->Init(), S_OK);
    ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([this] { return LoaderReady(); }, 30));
    recorder_ = new EditRecorder;
    recorder_->AddRef();
    listener_ = MakeEditListener<EditRecorder, &EditRecorder::OnEdit>(recorder_, kEventEditDone);
    framework_->GetEditMgr()->AddListener(&listener_);
    std::string path = CommonController::GetFolderPathByFolderName("UI") + "/LE_MainFrame.xml";
    ASSERT_TRUE(framework_->GetApplication()->LoadUIByAbsolutePath(path.c_str(), &tree_, nullptr));
    frame_ = new CUIMainFrame(framework_.get(), tree_);
    frame_->AddRef();
    ASSERT_TRUE(frame_->Init());
    frame_->Show(true, 0);
    ASSERT_NE(Mgr(), nullptr);
    Mgr()->Hooks().show_waiting = [this](bool on, const std::string &text) { waiting_.push_back({on, text}); };
    Mgr()->Hooks().style_tip = [this](const std::string &text, int mode) { tips_.push_back({text, mode}); };
    Mgr()->Hooks().show_guide = [this](int a, int b) { guides_.push_back({a, b}); };
  }
  void Stop() {
    if (!frame_) return;
    Settle();
    frame_->Uninit();
    frame_->Release();
    frame_ = nullptr;
    if (tree_) tree_->Destroy();  // a tree outside a window: torn down, its cycles broken
    tree_ = nullptr;
    framework_->GetEditMgr()->RemoveListener(&listener_);
    framework_->Uninit(0, 0, 0, 0);
    lumetta::platform::RunMainLoopFor(0.05);
    framework_.reset();
    recorder_->Release();
    recorder_ = nullptr;
  }
  void Restart() {
    Stop();
    Start();
  }
  bool LoaderReady() {
    StyleList styles;
    framework_->GetResLoader()->GetStylesOfType(1, &styles);
    return !styles.empty();
  }

  CSidePanelMgr *Mgr() const { return frame_ ? frame_->GetSidePanelMgr() : nullptr; }
  CCustomPanel *Custom() const { return Mgr()->GetCustomPanel(); }
  // The custom panel's records.
  EffectParams *Effect() {
    EffectParams *e = nullptr;
    Custom()->GetParams(nullptr, &e);
    return e;
  }
  CleanupParams *Cleanup() {
    CleanupParams *c = nullptr;
    Custom()->GetParams(&c, nullptr);
    return c;
  }
  PubQuindle::Element *Find(const char *name) {
    PubQuindle::Element *found = nullptr;
    if (!tree_->FindElement(name, &found) || !found) {
      // Content of a scroll panel lives beside the tree.
      if (CCustomPanel *c = Custom())
        if (c->GetSubPanel(0) && c->GetSubPanel(0)->GetRootElement() &&
            c->GetSubPanel(0)->GetRootElement()->FindElement(name, &found) && found) {
          found->Release();
          return found;
        }
      return nullptr;
    }
    found->Release();  // the tree keeps it
    return found;
  }
  PubQuindle::CheckBox *Box(const char *name) { return dynamic_cast<PubQuindle::CheckBox *>(Find(name)); }
  bool Checked(const char *name) { return Box(name) && Box(name)->IsChecked(); }
  bool Visible(const char *name) { return Find(name) && Find(name)->GetVisible(); }

  // A click as the framework delivers it: a check box toggles first, then "Clicked" is routed.
  void Click(const char *name) {
    PubQuindle::Element *e = Find(name);
    ASSERT_NE(e, nullptr) << name;
    if (auto *button = dynamic_cast<PubQuindle::Button *>(e)) button->OnClicked();
    PubQuindle::EventArgs args(PubQuindle::kEventClicked, e);
    e->RouteEvent(&args);
  }
  // The slider moved to `value` by the thumb (type 4) or released there (type 5).
  void Scroll(const char *name, double value, int32_t type) {
    auto *bar = dynamic_cast<PubQuindle::ScrollBar *>(Find(name));
    ASSERT_NE(bar, nullptr) << name;
    bar->SetValue(value);
    PubQuindle::ScrollEventArgs args(PubQuindle::kEventScroll, bar, type, value);
    bar->RouteEvent(&args);
  }
  // The test portrait imported and made current, its face found.
  void Import(int n) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
      paths.push_back(photos_.file("p" + std::to_string(i) + ".jpg"));
      std::filesystem::copy_file(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.jpg", paths.back());
    }
    ASSERT_EQ(framework_->ImportFiles(paths, 1), S_OK);
    ASSERT_TRUE(lumetta::platform::RunMainLoopUntil(
        [this] {
          for (const shell_test::RecordedUsage &u : usage_)
            if (u.code == 2303) return true;
          return false;
        },
        30));
    ASSERT_EQ(framework_->GetMediaSet()->GetCount(), n);
    framework_->GetMediaSet()->SetCurrentIndex(0, 0, false);
    ASSERT_TRUE(lumetta::platform::RunMainLoopUntil(
        [this] {
          CZBAutoPtr<CMediaInfo> photo;
          return framework_->GetMediaSet()->GetCurrentMediaInfo(&photo) >= 0 && photo->GetDetectStatus() == 16;
        },
        90));
    Settle();
    recorder_->edits.clear();
  }
  // Until the pipeline is idle and its notices are handed on.
  void Settle() {
    CEditProcessorMgr *edit = framework_->GetEditMgr();
    int idle = 0;
    for (int i = 0; i < 1000 && idle < 3; ++i) {
      lumetta::platform::RunMainLoopFor(0.02);
      idle = edit->GetQueuedTaskCountForTesting() == 0 && !edit->IsBusy() ? idle + 1 : 0;
    }
  }
  // The edits reported since the last call.
  std::vector<SeenEdit> TakeEdits() {
    Settle();
    std::vector<SeenEdit> out;
    out.swap(recorder_->edits);
    return out;
  }
  std::vector<shell_test::RecordedUsage> UsageFrom(int first_code) {
    std::vector<shell_test::RecordedUsage> out;
    bool on = false;
    for (const shell_test::RecordedUsage &u : usage_) {
      if (u.code == first_code) on = true;
      if (on) out.push_back(u);
    }
    return out;
  }

  photoset_test::TempFolder data_, photos_;
  shellui::ScriptedShellUI ui_;
  std::vector<shell_test::RecordedUsage> usage_;
  std::unique_ptr<CAppFramework> framework_;
  EditRecorder *recorder_ = nullptr;
  EditListener listener_;
  PubQuindle::Element *tree_ = nullptr;
  CUIMainFrame *frame_ = nullptr;
  std::vector<std::pair<bool, std::string>> waiting_;
  std::vector<std::pair<std::string, int>> tips_;
  std::vector<std::pair<int, int>> guides_;
};

}  // namespace side_test
