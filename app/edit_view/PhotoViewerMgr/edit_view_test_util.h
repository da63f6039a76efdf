// Shared pieces of the viewer tests: a 24-bit gradient image, the skin and "LE_PVCtrl.xml"
// loaded into a stage, and pumping the main loop for the program's one-shot timers.
#ifndef LUMETTA_EDIT_VIEW_TEST_UTIL_H
#define LUMETTA_EDIT_VIEW_TEST_UTIL_H

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image_data.h"
#include "quindle_harness/Offscreen.h"
#include "quindle_harness/Stage.h"
#include "quindle_harness/XServer.h"
#include "zb_unknown.h"

namespace edit_view_test {

// Rows top first: R = x, G = y, B = 50 (all modulo 256).
inline CZBAutoPtr<CImageData> GradientImage(int32_t w, int32_t h, int32_t scale = 1) {
  const int64_t pitch = DibPitch(w, 24);
  std::vector<uint8_t> dib(kDibHeaderSize + static_cast<size_t>(pitch * h), 0);
  FillDibHeader(dib.data(), w, h, 24);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint8_t *p = &dib[kDibHeaderSize + y * pitch + x * 3];
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 50;
    }
  }
  CZBAutoPtr<CImageData> image(new CImageData);
  EXPECT_EQ(image->SetImage(kPixelFormatDib, dib.data(), static_cast<uint32_t>(dib.size()), w, h, 24, &scale), S_OK);
  return image;
}

// The skin dictionary merged into the application's resources unless they have it already
// (each stage may bring a new application).
inline void LoadSkinOnce(PubQuindle::Application *app) {
  PubQuindle::Resources *merged = app->RetainResource();
  if (PubQuindle::QuiValue *v = merged->RetainResValue("Clr_WindowBack")) {
    v->Release();
    merged->Release();
    return;
  }
  PubQuindle::Resources *dict = nullptr;
  const std::string path = std::string(EDIT_VIEW_RESOURCES) + "/UI/Skin/Default/Skin-Resource.xml";
  EXPECT_TRUE(app->LoadAbsResource(path.c_str(), &dict) && dict) << path;
  if (dict) {
    merged->InsertMergedResource(merged->GetMergedResourceCount(), dict);
    dict->Release();
  }
  merged->Release();
}

// "LE_PVCtrl.xml" as the stage's root; null when it does not load.
inline PubQuindle::Element *LoadPVCtrl(quindle_harness::Stage &stage) {
  LoadSkinOnce(stage.app);
  PubQuindle::Element *tree = nullptr;
  const std::string path = std::string(EDIT_VIEW_RESOURCES) + "/UI/LE_PVCtrl.xml";
  if (!stage.app->LoadUIByAbsolutePath(path.c_str(), &tree, nullptr) || !tree) return nullptr;
  stage.SetRoot(tree);
  tree->Release();
  return stage.Root();
}

// An 800 x 636 stage (viewers 800 x 600 above the 36-pixel bar) on the shared X server with
// "LE_PVCtrl.xml" as its root in *root; null, with a test failure, when either is missing.
inline std::unique_ptr<quindle_harness::Stage> OpenPVCtrlStage(PubQuindle::Element **root) {
  *root = nullptr;
  if (!quindle_harness::SharedXServer().ok()) {
    ADD_FAILURE() << "no X server";
    return nullptr;
  }
  auto stage = std::make_unique<quindle_harness::Stage>(800, 636);
  *root = LoadPVCtrl(*stage);
  if (!*root) ADD_FAILURE() << "LE_PVCtrl.xml did not load";
  return stage;
}

// Runs the main context until `done` holds or `seconds` of wall time pass.
inline bool PumpUntil(const std::function<bool()> &done, double seconds = 2.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace edit_view_test

#endif  // LUMETTA_EDIT_VIEW_TEST_UTIL_H
