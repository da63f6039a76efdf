// The view manager's hold on the running program: the listeners it registers with the framework
// object's sets, detector and pipeline and removes again, the settings and an empty photo set.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ViewMgrAppEnv.h"
#include "bundle.h"
#include "photoset_env.h"
#include "runloop.h"

namespace {

TEST(ViewMgrAppEnvTest, ListenersComeAndGoAndSettingsRoundTrip) {
  // A fresh folder becomes the data home before the framework starts, so the test neither reads
  // nor changes the data of the user who runs it.
  photoset_test::TempFolder data;
  ASSERT_FALSE(data.path().empty());
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  bundle::SetAppDir(LUMETTA_APP_DIR);
  shellui::ScriptedShellUI ui;
  CAppFramework framework(&ui, [] { return false; });
  ASSERT_EQ(framework.Init(), S_OK);
  int guides = 0;
  ViewMgrMainFrameHooks hooks;
  hooks.show_guide = [&](int32_t, int32_t) { ++guides; };
  CZBAutoPtr<CViewMgrAppEnv> env(new CViewMgrAppEnv(&framework, hooks));
  // The framework may have listeners of its own, so the counts are compared with these and not
  // with zero.
  const size_t set_before = framework.GetMediaSet()->ListenerCountForTesting();
  const size_t samples_before = framework.GetModelSet()->ListenerCountForTesting();
  const size_t detector_before = framework.GetFaceDetector()->ListenerCountForTesting();
  const size_t edit_before = framework.GetEditMgr()->GetListenerCountForTesting();
  // No application, tree or strip is needed here: the view serves merely as the target of the
  // events.
  CZBAutoPtr<CViewMgr> view(new CViewMgr(env, nullptr, nullptr, "", nullptr));
  env->Attach(view);
  EXPECT_EQ(framework.GetMediaSet()->ListenerCountForTesting(), set_before + 3);
  EXPECT_EQ(framework.GetModelSet()->ListenerCountForTesting(), samples_before + 1);
  EXPECT_EQ(framework.GetFaceDetector()->ListenerCountForTesting(), detector_before + 1);
  EXPECT_EQ(framework.GetEditMgr()->GetListenerCountForTesting(), edit_before + 1);
  env->Detach();
  // Back to the starting counts on all four, so a listener left behind by Detach shows up.
  EXPECT_EQ(framework.GetMediaSet()->ListenerCountForTesting(), set_before);
  EXPECT_EQ(framework.GetModelSet()->ListenerCountForTesting(), samples_before);
  EXPECT_EQ(framework.GetFaceDetector()->ListenerCountForTesting(), detector_before);
  EXPECT_EQ(framework.GetEditMgr()->GetListenerCountForTesting(), edit_before);

  EXPECT_TRUE(env->HasPhotoSet());
  EXPECT_EQ(env->GetCurrentPhoto(), nullptr);
  EXPECT_EQ(env->GetPhotoAt(0), nullptr);
  EXPECT_EQ(env->GetUserSetting("GeneralSetting", "SkinTools_FIRSTLOAD", 1), 1);
  env->SetUserSetting("GeneralSetting", "SkinTools_FIRSTLOAD", 0);
  // The fallback is still 1, so a 0 can only come from the stored value.
  EXPECT_EQ(env->GetUserSetting("GeneralSetting", "SkinTools_FIRSTLOAD", 1), 0);
  // Starts as a non-null address that is never read, so the check below proves that the call wrote
  // null and did not leave the argument alone.
  const CleanupParams *c = reinterpret_cast<const CleanupParams *>(1);
  const EffectParams *e = nullptr;
  env->GetCurrentEffectParams(&c, &e);
  EXPECT_EQ(c, nullptr);  // no side panels yet
  env->ShowGuide(0, 2);
  EXPECT_EQ(guides, 1);
  // The view was built on the environment and the environment on the framework, so they are let go
  // in that order.
  view = nullptr;
  env = nullptr;
  framework.Uninit(0, 0, 0, 0);
  // Lets the main loop run briefly, so that work still queued is handled before the temporary
  // folder goes.
  lumetta::platform::RunMainLoopFor(0.05);
}

}  // namespace
