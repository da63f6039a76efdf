// The main frame over "LE_MainFrame.xml" with a real framework object (scripted alerts and
// panels, recorded usage actions), laid out in a 1140 x 702 stage; Import adds generated photos
// through the program's import and waits for its end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "bundle.h"
#include "common_controller.h"
#include "main_frame.h"
#include "photoset_env.h"
#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle_harness/Stage.h"
#include "runloop.h"
#include "shell_test_support.h"

namespace main_frame_test {

using shell_test::RecordedUsage;

class MainFrameFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    bundle::SetAppDir(LUMETTA_APP_DIR);
    framework_ = std::make_unique<CAppFramework>(&ui_, [] { return true; });
    framework_->SetOnlineServices(std::make_unique<shell_test::RecordingServices>(&usage_));
    ASSERT_EQ(framework_->Init(), S_OK);
    std::string path = CommonController::GetFolderPathByFolderName("UI") + "/LE_MainFrame.xml";
    ASSERT_TRUE(framework_->GetApplication()->LoadUIByAbsolutePath(path.c_str(), &tree_, nullptr));
    stage_ = std::make_unique<quindle_harness::Stage>(1140, 702);
    stage_->SetRoot(tree_);
    frame_ = new CUIMainFrame(framework_.get(), tree_);
    frame_->AddRef();
    ASSERT_TRUE(frame_->Init());
    frame_->Show(true, 0);
    stage_->Settle();
  }
  void TearDown() override {
    frame_->Uninit();
    frame_->Release();
    stage_.reset();
    if (tree_) tree_->Release();
    framework_->Uninit(0, 0, 0, 0);
    lumetta::platform::RunMainLoopFor(0.05);
  }
  bool Visible(int index) { return frame_->Elem(index) && frame_->Elem(index)->GetVisible(); }
  int Used(int code) const {
    int n = 0;
    for (const RecordedUsage &u : usage_) n += u.code == code;
    return n;
  }
  // n generated 640 x 490 photos (large enough for the import's size filter).
  void Import(int n, int first = 0) {
    std::vector<std::string> paths;
    for (int i = first; i < first + n; ++i) {
      paths.push_back(photos_.file("p" + std::to_string(i) + ".jpg"));
      ASSERT_TRUE(photoset_test::WritePattern(paths.back(), 640, 490));
    }
    CMediaFileSetMgr *set = framework_->GetMediaSet();
    int32_t before = set->GetCount();
    int finished = Used(2303);
    ASSERT_EQ(framework_->ImportFiles(paths, 1), S_OK);
    ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return Used(2303) > finished; }, 30));
    ASSERT_EQ(set->GetCount(), before + n);
  }
  // Runs the main loop and lays the stage out for `seconds`.
  void Run(double seconds) {
    lumetta::platform::RunMainLoopFor(seconds);
    stage_->Settle();
  }

  photoset_test::TempFolder data_, photos_;
  shellui::ScriptedShellUI ui_;
  std::vector<RecordedUsage> usage_;
  std::unique_ptr<CAppFramework> framework_;
  PubQuindle::Element *tree_ = nullptr;
  std::unique_ptr<quindle_harness::Stage> stage_;
  CUIMainFrame *frame_ = nullptr;
};

}  // namespace main_frame_test
