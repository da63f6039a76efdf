// Key-point mode on the view manager's "LE_ViewerPart.xml" with fakes of the photo set, the side
// panels, the settings and the alerts, driven through the window's input: the demo and its
// setting, the entry selection, commits of single points and groups, the bounds, Tab and the
// arrows, the face boxes with their include and exclude rules, and the rules' tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <map>

#include "AdjustDemoCtrl.h"
#include "AdjustKeypointsMgr.h"
#include "AdjustPointCtrl.h"
#include "FaceRectMgr.h"
#include "ViewMgr.h"
#include "ViewerElements.h"
#include "edit_operation.h"
#include "quindle_harness/Input.h"
#include "quindle_harness/Stage.h"
#include "quindle_harness/XServer.h"

namespace {

using PubQuindle::CheckBox;
using PubQuindle::DPOINT;
using PubQuindle::Element;

// The skin dictionary, the viewer layout and the managers under test all take their files from
// this folder, so the real UI resources have to be on disk.
const std::string KpUIFolder() { return std::string(KEYPOINT_RESOURCES) + "/UI"; }

// Builds a 24-bit DIB in memory: header, then h rows of the padded pitch. Every byte starts as 90
// and FillDibHeader then overwrites the header part, which leaves a uniform picture. The tests
// compare sizes and positions, so its content does not matter.
CZBAutoPtr<CImageData> KpImage(int32_t w, int32_t h) {
  const int64_t pitch = DibPitch(w, 24);
  std::vector<uint8_t> dib(kDibHeaderSize + static_cast<size_t>(pitch * h), 90);
  FillDibHeader(dib.data(), w, h, 24);
  CZBAutoPtr<CImageData> image(new CImageData);
  int32_t scale = 1;
  image->SetImage(kPixelFormatDib, dib.data(), static_cast<uint32_t>(dib.size()), w, h, 24, &scale);
  return image;
}

// Key points of a face in a 300 x 200 photo.
const FeaturePoint kKpFace[kKeyPointCount] = {
    {60, 100},  {240, 100}, {90, 60},   {105, 55},  {120, 60},  {180, 60},  {195, 55},  {210, 60},
    {95, 80},   {105, 75},  {115, 80},  {105, 85},  {185, 80},  {195, 75},  {205, 80},  {195, 85},
    {135, 120}, {165, 120}, {120, 150}, {150, 145}, {180, 150}, {150, 160}, {140, 150}, {160, 150}};

// shift_x moves the key points but not the rectangle. The rectangle and the key points are
// independent here: faces with quite different rectangles, even an empty one, still carry the same
// 24 points from kKpFace, so a test can vary the box alone.
CZBAutoPtr<CFaceInfo> KpMakeFace(OvaRect rect, int32_t shift_x) {
  CFaceFeaturePointsParam p;
  p.left = rect.left, p.top = rect.top, p.right = rect.right, p.bottom = rect.bottom;
  for (int i = 0; i < 95; ++i) p.featurePoints.pt[i] = {1000 + i, 2000 + i};  // marks the untouched points
  for (int k = 0; k < kKeyPointCount; ++k) p.keyPoints[k] = {kKpFace[k].x + shift_x, kKpFace[k].y};
  p.UpdateDerivedPoints();
  CZBAutoPtr<CFaceInfo> face(new CFaceInfo());
  face->SetAllFeaturePoints(&p);
  return face;
}

// The view manager's side of the fakes: one photo at index 0 and no effect records. `settings`
// points into KpEnv and is dereferenced unchecked, so it has to be set before a view manager that
// uses this object is created.
struct KpViewEnv : IViewMgrEnv {
  CZBAutoPtr<CMediaInfo> photo;
  std::map<std::string, int32_t> *settings = nullptr;
  bool HasPhotoSet() override { return true; }
  CMediaInfo *GetCurrentPhoto() override { return photo; }
  CMediaInfo *GetPhotoAt(int32_t i) override { return i == 0 ? photo.operator->() : nullptr; }
  int32_t GetCurrentIndex() override { return 0; }
  bool FileExists(const std::string &) override { return true; }
  // Both records are null here; the ones that decide about a resubmit in the key-point mode come
  // from KpEnv.
  void GetCurrentEffectParams(const CleanupParams **c, const EffectParams **e) override { *c = nullptr, *e = nullptr; }
  bool SubmitEdit(const CleanupParams *, const EffectParams *) override { return true; }
  std::string Text(const char *id) override { return id; }
  int32_t GetUserSetting(const char *, const char *key, int32_t fallback) override {
    auto it = settings->find(key);
    return it == settings->end() ? fallback : it->second;
  }
  void SetUserSetting(const char *, const char *key, int32_t value) override { (*settings)[key] = value; }
  void ShowGuide(int32_t, int32_t) override {}
  void OpenPhotoWarning() override {}
  void TrackAction(uint32_t, uint8_t) override {}
  void QueueDetection(int32_t) override {}
  void RefreshCurrentBinItem() override {}
  void SetResImageStatus(int32_t) override {}
  void RequestWindowChangeByTag(int32_t) override {}
};

// The key-point mode's side of the fakes. It counts submits and logs alerts and tracked actions
// for the tests to compare, and replays the queued `answers`. `view` must be set before
// GetCurrentPhoto is called, as both fakes share the one photo held there.
struct KpEnv : IAdjustKeypointsEnv {
  KpViewEnv *view = nullptr;
  std::map<std::string, int32_t> settings;
  CleanupParams cleanup{};
  EffectParams effect{};
  bool has_records = true;
  int submits = 0;
  std::vector<KeypointAlert> alerts;
  std::deque<KeypointAlertAnswer> answers;
  std::vector<std::pair<uint32_t, uint8_t>> actions;
  CZBAutoPtr<CImageData> model;
  bool has_model_set = true;

  CMediaInfo *GetCurrentPhoto() override { return view->photo; }
  bool GetCurrentEffectParams(const CleanupParams **c, const EffectParams **e) override {
    *c = &cleanup, *e = &effect;
    // The pointers are filled even when the result is false. A caller that ignored the result
    // would find usable records and submit, which the last row of the commit test would catch.
    return has_records;
  }
  void SubmitEdit(const CleanupParams *, const EffectParams *) override { ++submits; }
  // strcmp is 0 on a match, so "IDD_TipMouth" alone yields an empty text. Every other id comes
  // back as its own text, which lets the tests compare alert messages and buttons with ids.
  std::string Text(const char *id) override { return std::strcmp(id, "IDD_TipMouth") ? id : ""; }
  std::string AppTitle() override { return "Lumetta"; }
  bool has_profile = true;
  bool HasProfile() override { return has_profile; }
  int32_t GetUserSetting(const char *, const char *key, int32_t fallback) override {
    auto it = settings.find(key);
    return it == settings.end() ? fallback : it->second;
  }
  void SetUserSetting(const char *, const char *key, int32_t value) override { settings[key] = value; }
  KeypointAlertAnswer RunAlert(const KeypointAlert &alert) override {
    alerts.push_back(alert);
    // An alert that no test prepared for still returns, with a default answer, and is logged above
    // in any case, so an unexpected one shows up in `alerts`.
    if (answers.empty()) return {};
    // Answers are used up in queue order, one per alert. One that was queued for an alert that did
    // not run stays for the next alert.
    KeypointAlertAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  void TrackAction(uint32_t code, uint8_t value) override { actions.push_back({code, value}); }
  bool GetModelFace(CZBAutoPtr<CImageData> *image, FeaturePoint points[kKeyPointCount]) override {
    if (!has_model_set) return false;
    *image = model;
    // The sample points are the face's doubled, to match the 600 x 400 model image: key point 2 at
    // (90, 60) becomes (180, 120). The demo test works out its expected offsets from these.
    for (int k = 0; k < kKeyPointCount; ++k) points[k] = {kKpFace[k].x * 2, kKpFace[k].y * 2};
    return true;
  }
  void SetArrowCursor() override {}
  void GetScreenSize(int32_t *w, int32_t *h) override { *w = 1280, *h = 800; }
};

// Runs the real view manager and key-point mode on a real window, with only the two environments
// faked. The mode is not open after SetUp; a test calls Enter first, which also fills `mgr` and
// `points`. Both are plain pointers into objects that `view` keeps, so they must not be used after
// TearDown.
class KeypointModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp skips the test body, but TearDown still runs, possibly with no view
    // made yet.
    ASSERT_TRUE(quindle_harness::SharedXServer().ok());
    stage = std::make_unique<quindle_harness::Stage>(800, 600);
    PubQuindle::Resources *merged = stage->app->RetainResource();
    PubQuindle::Resources *dict = nullptr;
    const std::string skin = KpUIFolder() + "/Skin/Default/Skin-Resource.xml";
    // The skin is merged only while its colour key cannot be found, so a dictionary that is
    // already there is not added twice.
    if (!merged->RetainResValue("Clr_WindowBack") && stage->app->LoadAbsResource(skin.c_str(), &dict) && dict) {
      merged->InsertMergedResource(merged->GetMergedResourceCount(), dict);
      dict->Release();
    }
    merged->Release();
    Element *tree = nullptr;
    const std::string path = KpUIFolder() + "/LE_ViewerPart.xml";
    ASSERT_TRUE(stage->app->LoadUIByAbsolutePath(path.c_str(), &tree, nullptr) && tree);
    stage->SetRoot(tree);
    // The local reference is given up once the stage has the tree as its root.
    tree->Release();
    // Both fakes now work on one settings map, so a value written through either is seen through
    // the other. This wiring has to come before the view manager is created with &view_env.
    view_env.settings = &env.settings;
    env.view = &view_env;
    env.model = KpImage(600, 400);
    // Stored up front, so a read of this key through either fake gives 0 and not the caller's
    // fallback.
    env.settings["SelectStyle_FIRSTLOAD"] = 0;
    // The photo is in place before the view manager exists, so GetCurrentPhoto has something to
    // return from the first call on.
    AddPhoto(2);
    view = new CViewMgr(&view_env, stage->app, stage->Root(), KpUIFolder(), nullptr);
    // The factory makes the real mode but hands it the fake `env`. It captures the fixture, whose
    // members therefore have to outlive the view manager; TearDown drops the manager first.
    view->SetKeyPointModeFactory([this](CViewMgr *v) {
      return CZBAutoPtr<IKeyPointMode>(new CAdjustKeypointsMgr(&env, stage->app, v->GetRoot(), v, v->GetUIFolder()));
    });
    ASSERT_TRUE(view->Init());
    view->Show(true, 0);
    stage->Settle();
  }
  void TearDown() override {
    // The view manager is shut down and released while the stage is still alive, because its
    // elements belong to the stage's window. The photo goes next and the stage last.
    if (view) view->Uninit();
    view = nullptr;
    view_env.photo = nullptr;
    stage.reset();
  }
  // Makes a new photo with up to two distinct faces and puts it in place of the current one. With
  // faces = 2 the first gets a box in the middle and the second a small one in the corner; both
  // have the same key points.
  void AddPhoto(int faces) {
    CZBAutoPtr<CMediaInfo> p(new CMediaInfo("/p/two.jpg", 0));
    p->SetImage(KpImage(300, 200));
    // No loader or detector runs in the tests, so the finished states are set by hand.
    p->SetImageStatus(kImageStateLoaded);
    p->SetDetectStatus(kDetectStateFacesReady);
    MediaPhotoInfo info;
    // The frame has the image's size, so one unit of a face coordinate is one pixel of the image.
    info.frameWidth = 300, info.frameHeight = 200;
    p->SetPhotoInfo(&info);
    CZBAutoPtr<CFaceInfoSet> set(new CFaceInfoSet("/p/two.jpg", 0));
    // The second face's box lies in a corner, off the first face's points.
    for (int i = 0; i < faces; ++i)
      set->AddFace(KpMakeFace(i == 0 ? OvaRect{50, 40, 250, 180} : OvaRect{255, 160, 295, 195}, 0));
    p->SetFaceInfoSet(set);
    view_env.photo = p;
  }
  // Opens the mode. The call is a toggle, and Leave makes exactly the same one, so Enter must not
  // be used while the mode is already open.
  void Enter() {
    view->DoShowAdjustKeyPointsUI(true);
    stage->Settle();
    mgr = dynamic_cast<CAdjustKeypointsMgr *>(view->GetKeyPointMode());
    ASSERT_NE(mgr, nullptr);
    points = mgr->GetPointCtrl();
    ASSERT_NE(points, nullptr);
    ASSERT_EQ(points->GetMarkers().size(), static_cast<size_t>(kKeyPointCount));
    // Refreshed again on the settled layout, as the markers are placed from the viewer's mapping.
    // The second Settle then brings their actual positions up to date for MarkerCentre and the
    // input tests.
    points->Refresh();
    stage->Settle();
  }
  void Leave() {
    view->DoShowAdjustKeyPointsUI(true);
    stage->Settle();
  }
  // Reads the photo's face set without a check, so it may only be called while the photo is there
  // and has its faces, and with an index that exists.
  CFaceInfo *Face(int i) {
    CZBAutoPtr<CFaceInfoSet> set;
    view_env.photo->GetFaceInfoSet(&set);
    CZBAutoPtr<CFaceInfo> face;
    set->GetFaceAt(i, &face);
    return face;  // the set keeps it
  }
  PubQuindle::PhotoViewer *Left() { return view->GetCompareViewer()->GetLeftViewer(); }
  // The centre of marker k in view coordinates.
  DPOINT MarkerCentre(int k) {
    // Uses the actual position, not the canvas offset, because the input helper expects view
    // coordinates. It is only right after the layout has settled.
    Element *m = points->GetMarkers()[k];
    return {m->GetActualX() + m->GetActualWidth() / 2, m->GetActualY() + m->GetActualHeight() / 2};
  }
  bool Checked(int k) { return points->GetMarkers()[k]->IsChecked() != 0; }

  std::unique_ptr<quindle_harness::Stage> stage;
  KpViewEnv view_env;
  KpEnv env;
  CZBAutoPtr<CViewMgr> view;
  CAdjustKeypointsMgr *mgr = nullptr;
  CAdjustPointCtrl *points = nullptr;
};

// Calls the rule functions directly, without a window. The expected values are written out as
// numbers and not computed with the code under test.
TEST(KeypointRulesTest, GroupsBoundsCommitAndBoxes) {
  // The group table as index ranges, transcribed.
  const int32_t expected_group[kKeyPointCount] = {5, 5, 3, 3, 3, 4, 4, 4, 0, 0, 0, 0,
                                                  1, 1, 1, 1, 6, 6, 2, 2, 2, 2, 2, 2};
  for (int k = 0; k < kKeyPointCount; ++k) EXPECT_EQ(KeypointGroupOf(k), expected_group[k]) << k;
  // -1 and 24 are the first values past either end of the table.
  EXPECT_EQ(KeypointGroupOf(-1), kKeypointNoGroup);
  EXPECT_EQ(KeypointGroupOf(24), kKeypointNoGroup);
  EXPECT_EQ(KeypointGroupMembers(2), (std::vector<int32_t>{18, 19, 20, 21, 22, 23}));
  EXPECT_TRUE(KeypointGroupMembers(7).empty());
  EXPECT_TRUE(KeypointGroupMembers(-1).empty());
  for (int g = 0; g < 7; ++g) EXPECT_EQ(KeypointGroupGrabbable(g), g <= 2) << g;

  // Narrowing: a step that would take any marker out stops the whole group at the edge.
  const KeypointBounds b{0, 100, 0, 50};
  // The tightest marker differs by direction: the first, at (10, 10), leaves 10 to the left and 10
  // upwards, the third, at (95, 45), leaves 5 to the right and 5 downwards. A step of -20 thus
  // ends as -10 and one of 20 as 5.
  const std::vector<DPOINT> group = {{10, 10}, {30, 20}, {95, 45}};
  const struct {
    double dx, dy, want_dx, want_dy;
  } steps[] = {{-20, 0, -10, 0}, {20, 0, 5, 0}, {0, 10, 0, 5}, {0, -30, 0, -10}, {3, -4, 3, -4}, {0, 0, 0, 0},
               {0.5, 0.5, 0.5, 0.5}};
  for (const auto &s : steps) {
    // NarrowGroupStep changes the step in place, so each row works on copies.
    double dx = s.dx, dy = s.dy;
    NarrowGroupStep(group, b, &dx, &dy);
    EXPECT_DOUBLE_EQ(dx, s.want_dx) << s.dx << "," << s.dy;
    EXPECT_DOUBLE_EQ(dy, s.want_dy) << s.dx << "," << s.dy;
  }
  double dx = 0.5, dy = 0.5;
  // Only 0.25 is left to either maximum, so a step of 0.5 is halved. The rest is kept as a
  // fraction and not rounded to whole units.
  NarrowGroupStep({{99.75, 49.75}}, b, &dx, &dy);
  EXPECT_DOUBLE_EQ(dx, 0.25);
  EXPECT_DOUBLE_EQ(dy, 0.25);
  EXPECT_DOUBLE_EQ(ClampToBounds(-5, 0, 10), 0);
  EXPECT_DOUBLE_EQ(ClampToBounds(15, 0, 10), 10);
  EXPECT_DOUBLE_EQ(ClampToBounds(4.5, 0, 10), 4.5);

  // Committed points round half up and stay on the photo's pixels.
  const struct {
    // 10.49 + 0.5 is cut to 10 and 20.5 + 0.5 to 21. 300.0 stays 300, one past the last column,
    // and is clamped to 299. On a 1 x 1 photo everything lands on pixel 0.
    double x, y;
    int32_t want_x, want_y;
    int32_t w, h;
  } commits[] = {{10.49, 20.5, 10, 21, 300, 200}, {300.0, 200.0, 299, 199, 300, 200}, {-0.4, -3, 0, 0, 300, 200},
                 {299.4, 198.6, 299, 199, 300, 200}, {5, 7, 0, 0, 1, 1}};
  for (const auto &c : commits) {
    const FeaturePoint p = CommitPosition(c.x, c.y, c.w, c.h);
    EXPECT_EQ(p.x, c.want_x) << c.x;
    EXPECT_EQ(p.y, c.want_y) << c.y;
  }

  // The default box: 128 x 160 centred on a 300 x 200 photo and on a square one; 0.8 w x w on a
  // tall one; capped.
  const struct {
    // The third row has an origin other than zero: 100 x 200 gives a box of 80 x 100, so left is
    // 10 + 10 and top 20 + 50. In the fourth, (600 - 175) / 2 = 212.5 is cut to 212.
    OvaRect bounds, want;
  } boxes[] = {{{0, 0, 300, 200}, {86, 20, 214, 180}},
               {{0, 0, 200, 200}, {36, 20, 164, 180}},
               {{10, 20, 110, 220}, {20, 70, 100, 170}},
               {{0, 0, 800, 600}, {330, 212, 470, 387}}};
  for (const auto &c : boxes) {
    const OvaRect r = DefaultFaceBox(c.bounds);
    EXPECT_TRUE(Ova_EqualRect(&r, &c.want)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
  // Shifted inside: above and left first, then below and right; a box larger than the bounds
  // ends on the bottom and right edges.
  const struct {
    // In the last row the 410 x 310 box is first moved to (0, 0) and then pulled back until its
    // right edge is at 300, which leaves left at 300 - 410 = -110. The size stays the same
    // throughout.
    OvaRect box, want;
  } shifts[] = {{{-20, -10, 30, 40}, {0, 0, 50, 50}},
                {{280, 190, 330, 240}, {250, 150, 300, 200}},
                {{10, 10, 60, 60}, {10, 10, 60, 60}},
                {{-10, -10, 400, 300}, {-110, -110, 300, 200}}};
  const OvaRect photo{0, 0, 300, 200};
  for (const auto &c : shifts) {
    const OvaRect r = ShiftBoxInside(c.box, photo);
    EXPECT_TRUE(Ova_EqualRect(&r, &c.want)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

// Covers each half of the resubmit condition alone, then the missing records, then the zoom target
// of every group and of the value for no group.
TEST(KeypointRulesTest, ResubmitConditionAndDemoTargets) {
  const struct {
    uint8_t master, manual, effect;
    bool want;
  } rows[] = {{1, 1, 0, true}, {1, 0, 0, false}, {0, 1, 0, false}, {0, 0, 1, true}, {0, 0, 0, false}};
  for (const auto &r : rows) {
    CleanupParams c{};
    EffectParams e{};
    c.EnableCleanup = r.master;
    c.ManualFaceCleanup.Enable = r.manual;
    if (r.effect) {
      // The row's effect is switched on in two places, the makeup switch and the effect's own.
      e.EnableMakeup = 1;
      e.SkinWhiten.Enable = 1;
    }
    // Checks the set-up first: if these switches did not count as an effect, the rows with effect
    // 1 would prove nothing about ShouldResubmit.
    ASSERT_EQ(IsAnyEffectEnabled(&e), r.effect != 0);
    EXPECT_EQ(ShouldResubmit(&c, &e), r.want) << int(r.master) << int(r.manual) << int(r.effect);
  }
  CleanupParams on{};
  on.EnableCleanup = 1, on.ManualFaceCleanup.Enable = 1;
  EffectParams none{};
  EXPECT_FALSE(ShouldResubmit(nullptr, &none));
  // The clean-up half of the condition is true for `on`, so the false result comes from the
  // missing effect record alone.
  EXPECT_FALSE(ShouldResubmit(&on, nullptr));

  const struct {
    int32_t group;
    bool zoom;
    int32_t a, b;
  } targets[] = {{0, true, 2, 4}, {3, true, 2, 4}, {1, true, 5, 7}, {4, true, 5, 7},
                 {2, true, 18, 20}, {6, true, 16, 17}, {5, false, 0, 0}, {7, false, 0, 0}};
  for (const auto &t : targets) {
    int32_t a = 0, b = 0;
    EXPECT_EQ(DemoZoomPoints(t.group, &a, &b), t.zoom) << t.group;
    // The points are compared only where a target exists, as DemoZoomPoints leaves a and b
    // untouched when it returns false.
    if (t.zoom) EXPECT_EQ(std::make_pair(a, b), std::make_pair(t.a, t.b)) << t.group;
  }
  // These are sample points 2 and 4, the target of the left eye and eyebrow. The result is (600 -
  // 420) / 2 = 90 and (400 - 240) / 2 = 80.
  const DPOINT o = DemoZoomOffset(600, 400, {180, 120}, {240, 120});
  EXPECT_DOUBLE_EQ(o.x, (600 - 180 - 240) * 0.5);
  EXPECT_DOUBLE_EQ(o.y, (400 - 120 - 120) * 0.5);
}

TEST_F(KeypointModeTest, DemoOpensOnAFreshProfileAndFollowsItsSetting) {
  Enter();
  CAdjustDemoCtrl *demo = mgr->GetDemoCtrl();
  ASSERT_NE(demo, nullptr);
  // A missing setting counts as "show", and opening the demo does not write it. count() is used
  // because operator[] on the map would insert the key itself.
  EXPECT_EQ(env.settings.count("AdjustDemo_NeedShow"), 0u);
  EXPECT_TRUE(demo->IsVisible());
  ASSERT_NE(demo->GetTimer(), nullptr);
  EXPECT_TRUE(demo->GetTimer()->IsScheduled());
  EXPECT_DOUBLE_EQ(demo->GetTimer()->GetInterval(), 0.5);
  EXPECT_TRUE(mgr->GetPicButton()->GetVisible());
  // "Btn_Pic" twice: closed and 0, then open and 1.
  mgr->OnPicClicked(nullptr, nullptr);
  // Closing the demo also stops its timer, so no blink runs on a hidden demo.
  EXPECT_FALSE(demo->IsVisible());
  EXPECT_FALSE(demo->GetTimer()->IsScheduled());
  EXPECT_EQ(env.settings["AdjustDemo_NeedShow"], 0);
  mgr->OnPicClicked(nullptr, nullptr);
  EXPECT_TRUE(demo->IsVisible());
  EXPECT_EQ(env.settings["AdjustDemo_NeedShow"], 1);
  // Leaving hides it without touching the setting.
  Leave();
  EXPECT_FALSE(demo->IsVisible());
  EXPECT_FALSE(mgr->GetPicButton()->GetVisible());
  EXPECT_EQ(env.settings["AdjustDemo_NeedShow"], 1);
  // The demo's close button: hidden, 0, "Chk_ShowDemo" unchecked; it stays closed next time.
  Enter();
  EXPECT_TRUE(demo->IsVisible());
  // The handler is called directly with null arguments, so it has to work without its sender and
  // event data.
  demo->OnCloseClicked(nullptr, nullptr);
  EXPECT_FALSE(demo->IsVisible());
  EXPECT_EQ(env.settings["AdjustDemo_NeedShow"], 0);
  auto *show_demo = dynamic_cast<CheckBox *>(view->GetElement(CViewMgr::kChkShowDemo));
  ASSERT_NE(show_demo, nullptr);
  // The close button also has to bring the view manager's check box into line, since that box
  // shows the same state.
  EXPECT_FALSE(show_demo->IsChecked());
  Leave();
  // The stored 0 is read on entry, so the demo stays hidden although the mode itself opens.
  Enter();
  EXPECT_FALSE(demo->IsVisible());
  // HideDemo on a hidden demo leaves the setting.
  env.settings["AdjustDemo_NeedShow"] = 5;
  // 5 is neither of the values stored above, so any write by HideDemo would show, even one of 0 or
  // 1.
  mgr->HideDemo();
  EXPECT_EQ(env.settings["AdjustDemo_NeedShow"], 5);
}

TEST_F(KeypointModeTest, WithoutAViewerOrAProfileNothingChanges) {
  // A second view manager on the same stage that is not shown, so the mode built on it finds
  // nothing to attach to.
  CZBAutoPtr<CViewMgr> bare(new CViewMgr(&view_env, stage->app, stage->Root(), KpUIFolder(), nullptr));
  CZBAutoPtr<CAdjustKeypointsMgr> lone(new CAdjustKeypointsMgr(&env, stage->app, stage->Root(), bare, KpUIFolder()));
  EXPECT_FALSE(lone->Init());  // the view manager has no compare viewer before it is shown
  EXPECT_EQ(lone->GetPointCtrl(), nullptr);
  // Show after a failed Init still marks the mode visible, though it has no point control. It and
  // the following Uninit must cope with the missing parts.
  lone->Show(true, 0);
  EXPECT_TRUE(lone->IsVisible());
  lone->Uninit();
  Enter();
  CAdjustDemoCtrl *demo = mgr->GetDemoCtrl();
  // Without a profile, toggling or hiding the demo and even hiding the mode do nothing: all stays
  // visible and no setting is written.
  env.has_profile = false;
  mgr->ToggleDemo();
  mgr->HideDemo();
  EXPECT_TRUE(demo->IsVisible());
  EXPECT_EQ(env.settings.count("AdjustDemo_NeedShow"), 0u);
  mgr->Show(false, 0);
  EXPECT_TRUE(mgr->IsVisible());
  EXPECT_TRUE(points->IsVisible());
  // Put back before TearDown, so that the shutdown runs with a profile as in the other tests.
  env.has_profile = true;
}

TEST_F(KeypointModeTest, EntrySelectsPointZeroAndASecondShowRebuildsNothing) {
  Enter();
  EXPECT_EQ(points->GetSelection(), (std::vector<int32_t>{0}));
  EXPECT_TRUE(Checked(0));
  // Marker 1 is checked as well on entry although the selection holds just 0. The check marks and
  // the selection are therefore not the same thing and are tested separately.
  EXPECT_TRUE(Checked(1));
  EXPECT_FALSE(Checked(2));
  EXPECT_EQ(stage->app->GetFocus(), static_cast<Element *>(points->GetMarkers()[0].operator->()));
  ASSERT_EQ(mgr->GetFaceRectMgr()->GetBoxes().size(), 2u);
  // Kept to compare addresses only: if the second Show had rebuilt the boxes, the first one would
  // be another object.
  CFaceRect *first_box = mgr->GetFaceRectMgr()->GetBoxes()[0];
  // Moved off the entry selection, so that a second Show that selected point 0 again would be
  // noticed.
  points->SelectPoint(9);
  mgr->Show(true, 0);
  EXPECT_EQ(points->GetSelection(), (std::vector<int32_t>{9}));
  EXPECT_EQ(mgr->GetFaceRectMgr()->GetBoxes()[0].operator->(), first_box);
  // Leaving and entering again: point 0 again, the boxes made anew.
  Leave();
  EXPECT_FALSE(points->IsVisible());
  for (auto &m : points->GetMarkers()) EXPECT_FALSE(m->GetVisible());
  Enter();
  EXPECT_EQ(points->GetSelection(), (std::vector<int32_t>{0}));
  EXPECT_TRUE(Checked(0) && Checked(1) && !Checked(9));
  // Markers sit on the face's key points as the viewer maps them, also after a zoom, which they
  // learn of from the compare viewer.
  view->GetCompareViewer()->SetScale(2.0);
  stage->Settle();
  PubQuindle::POINT face_corner{50, 40};
  // PP2MP maps photo pixels to view coordinates in place. (50, 40) is the top left corner of the
  // first face's rectangle.
  Left()->PP2MP(&face_corner, 1);
  EXPECT_EQ(mgr->GetFaceRectMgr()->GetBoxes()[0]->GetBox().left, face_corner.x);  // the boxes follow as well
  EXPECT_EQ(mgr->GetFaceRectMgr()->GetBoxes()[0]->GetBox().top, face_corner.y);
  Element *canvas = points->GetElement(CAdjustPointCtrl::kCanPoint);
  for (int k = 0; k < kKeyPointCount; ++k) {
    DPOINT p{double(kKpFace[k].x), double(kKpFace[k].y)};
    Left()->PP2MPFloat(&p, 1);
    // The mapping gives view coordinates while a marker's left and top count from its canvas, so
    // the canvas origin is taken off. The mapped point is the marker's corner position, not its
    // centre.
    EXPECT_NEAR(points->GetMarkers()[k]->GetCanvasLeft(), p.x - canvas->GetActualX(), 1e-9) << k;
    EXPECT_NEAR(points->GetMarkers()[k]->GetCanvasTop(), p.y - canvas->GetActualY(), 1e-9) << k;
    EXPECT_TRUE(points->GetMarkers()[k]->GetVisible()) << k;
  }
}

TEST_F(KeypointModeTest, DraggingKeyPointThreeWritesBothOfItsFeaturePoints) {
  // With one effect on, the resubmit condition holds, so the commit must lead to a submit that can
  // be counted below.
  env.effect.EnableMakeup = 1;
  env.effect.SkinWhiten.Enable = 1;
  Enter();
  // A copy, because the drag changes the record this pointer refers to.
  const CFaceFeaturePointsParam before = *Face(0)->GetFeaturePoints();
  const DPOINT from = MarkerCentre(3);
  quindle_harness::Input input(stage->window);
  input.Drag(from, {from.x + 10, from.y + 6}, 5);
  stage->Settle();
  EXPECT_EQ(points->GetSelection(), (std::vector<int32_t>{3}));
  // Expected: the point moved by the view step through the viewer's mapping, rounded.
  DPOINT p{double(kKpFace[3].x), double(kKpFace[3].y)};
  Left()->PP2MPFloat(&p, 1);
  // The 10 and 6 are view units, so they are added between the two mappings. Adding them to the
  // photo position would be right only at a scale of one to one.
  p.x += 10, p.y += 6;
  Left()->MP2PPFloat(&p, 1);
  const FeaturePoint want{int32_t(std::trunc(p.x + 0.5)), int32_t(std::trunc(p.y + 0.5))};
  const CFaceFeaturePointsParam *after = Face(0)->GetFeaturePoints();
  EXPECT_EQ(after->keyPoints[3].x, want.x);
  EXPECT_EQ(after->keyPoints[3].y, want.y);
  // Makes sure the drag was long enough to reach another pixel; otherwise the checks above could
  // pass with nothing written.
  EXPECT_NE(want.x, kKpFace[3].x);
  // Key point 3 is stored twice among the 95 feature points, at 21 and 26, and the two must stay
  // equal to it. The loop after this one checks that the other entries keep their x.
  for (int f : {21, 26}) {
    EXPECT_EQ(after->featurePoints.pt[f].x, want.x) << f;
    EXPECT_EQ(after->featurePoints.pt[f].y, want.y) << f;
  }
  for (int f = 0; f < 95; ++f) {
    if (f == 21 || f == 26) continue;
    EXPECT_EQ(after->featurePoints.pt[f].x, before.featurePoints.pt[f].x) << f;
  }
  EXPECT_TRUE(view_env.photo->IsFaceInfoChanged());
  // Setting the flag doubles as a probe: false means it was already set. The group test makes the
  // same call and expects true.
  EXPECT_FALSE(view_env.photo->SetFaceEditFlag(true));  // a single point sets it
  // One submit for the whole drag: the moves in between only shift the marker, and the release
  // commits.
  EXPECT_EQ(env.submits, 1);
  // A press without a move writes nothing.
  view_env.photo->SetFaceInfoChanged(false);
  // The flag was cleared just before, so a press that wrote the unchanged position back would be
  // seen here.
  input.Click(MarkerCentre(5));
  EXPECT_FALSE(view_env.photo->IsFaceInfoChanged());
  EXPECT_EQ(env.submits, 1);
}

// The table varies the resubmit condition, and the last row has everything on but no records to be
// had. The point must be stored in each case; only the submit depends on the row.
TEST_F(KeypointModeTest, CommitsAreStoredAlwaysAndSubmittedOnlyWhenAsked) {
  const struct {
    uint8_t master, manual, effect;
    bool records;
    int submits;
  } rows[] = {{1, 1, 0, true, 1}, {1, 0, 0, true, 0}, {0, 0, 1, true, 1}, {0, 0, 0, true, 0}, {1, 1, 1, false, 0}};
  Enter();
  for (const auto &r : rows) {
    env.submits = 0;
    env.cleanup = CleanupParams{};
    env.effect = EffectParams{};
    env.cleanup.EnableCleanup = r.master;
    env.cleanup.ManualFaceCleanup.Enable = r.manual;
    if (r.effect) env.effect.EnableMakeup = 1, env.effect.SkinWhiten.Enable = 1;
    env.has_records = r.records;
    // Cleared in every round, so that the flag found afterwards comes from this round's commit.
    view_env.photo->SetFaceInfoChanged(false);
    // The same position is committed in every row. From the second row on it equals the stored
    // one, so the changed flag below also shows that CommitPoint does not skip an unchanged point.
    EXPECT_EQ(points->CommitPoint(16, {140, 121}), 0u);
    EXPECT_EQ(env.submits, r.submits) << int(r.master) << int(r.manual) << int(r.effect) << r.records;
    EXPECT_TRUE(view_env.photo->IsFaceInfoChanged());
    // Entry 67 is a feature point that follows key point 16.
    EXPECT_EQ(Face(0)->GetFeaturePoints()->featurePoints.pt[67].x, 140);
  }
  // The right and bottom edges stay on the photo's last pixel.
  EXPECT_EQ(points->CommitPoint(1, {300, 200}), 0u);
  EXPECT_EQ(Face(0)->GetFeaturePoints()->keyPoints[1].x, 299);
  EXPECT_EQ(Face(0)->GetFeaturePoints()->keyPoints[1].y, 199);
}

TEST_F(KeypointModeTest, AGrabbedEyeMovesAsOneAndStopsAtTheEdge) {
  Enter();
  // Inside the left eye's box but on none of its markers: the press goes to the photo viewer.
  Element *m8 = points->GetMarkers()[8];
  Element *m9 = points->GetMarkers()[9];
  // Marker 8 is the leftmost of the eye and marker 9 the topmost. One unit inside the left of the
  // one and the top of the other is a corner of the group's box, and the two ASSERTs make sure
  // that it misses both markers.
  const DPOINT press{m8->GetActualX() + 1, m9->GetActualY() + 1};
  ASSERT_LT(press.y, m8->GetActualY());
  ASSERT_LT(press.x, m9->GetActualX());
  EXPECT_EQ(points->HitGroup(press.x, press.y), 0);
  // Eyebrows and the nose have no grab area.
  Element *m3 = points->GetMarkers()[3];
  // HitGroup reports no group as -1, not as kKeypointNoGroup, which is 7. Code that mixes the two
  // would treat a miss as a group.
  EXPECT_EQ(points->HitGroup(m3->GetActualX() + 1, m3->GetActualY() + 1), -1);
  std::vector<DPOINT> start;
  // The positions before the drag, kept in marker order so that entry k - 8 belongs to marker k.
  for (int k = 8; k < 12; ++k) start.push_back({points->GetMarkers()[k]->GetCanvasLeft(), points->GetMarkers()[k]->GetCanvasTop()});
  quindle_harness::Input input(stage->window);
  // Cleared so that the probe after the release can tell whether the group commit set it.
  view_env.photo->SetFaceEditFlag(false);
  // 2000 is far more than the room to the left, so the x step must be cut, while the 7 downwards
  // fits and has to arrive in full. This shows that the two axes are narrowed separately.
  input.Drag(press, {press.x - 2000, press.y + 7}, 4);
  stage->Settle();
  EXPECT_EQ(points->GetSelection(), (std::vector<int32_t>{8, 9, 10, 11}));
  for (int k = 8; k < 12; ++k) EXPECT_TRUE(Checked(k)) << k;
  // The displayed photo's left edge in the canvas.
  PubQuindle::POINT corner{0, 0};
  Left()->PP2MP(&corner, 1);
  // Turns the photo's left edge from view into canvas coordinates, the same ones the markers use.
  const double min_x = corner.x - points->GetElement(CAdjustPointCtrl::kCanPoint)->GetActualX();
  double leftmost = 1e9;
  for (int k = 8; k < 12; ++k) leftmost = std::min(leftmost, points->GetMarkers()[k]->GetCanvasLeft());
  EXPECT_DOUBLE_EQ(leftmost, min_x);
  // How far the group really went is read from marker 8 and then demanded of the others. Equal
  // steps mean that the eye kept its shape at the edge and was not squeezed by clamping each
  // marker on its own.
  const double dx = points->GetMarkers()[8]->GetCanvasLeft() - start[0].x;
  for (int k = 8; k < 12; ++k) {
    EXPECT_DOUBLE_EQ(points->GetMarkers()[k]->GetCanvasLeft() - start[k - 8].x, dx) << k;
    EXPECT_DOUBLE_EQ(points->GetMarkers()[k]->GetCanvasTop() - start[k - 8].y, 7) << k;
  }
  // Released after the move: the four key points written, the leftmost on column 0.
  const CFaceFeaturePointsParam *after = Face(0)->GetFeaturePoints();
  int32_t min_written = 1 << 30;
  for (int k = 8; k < 12; ++k) min_written = std::min(min_written, after->keyPoints[k].x);
  EXPECT_EQ(min_written, 0);
  // The first and last point of the group stand for all four: key point 8 goes with feature point
  // 39 and key point 11 with 48.
  EXPECT_EQ(after->featurePoints.pt[39].x, after->keyPoints[8].x);
  EXPECT_EQ(after->featurePoints.pt[48].y, after->keyPoints[11].y);
  EXPECT_TRUE(view_env.photo->IsFaceInfoChanged());
  EXPECT_TRUE(view_env.photo->SetFaceEditFlag(true));  // the group commit leaves it
  // One marker past the right edge stops at the displayed photo's edge; written as column 299.
  const DPOINT right = MarkerCentre(1);
  input.Drag(right, {right.x + 2000, right.y}, 4);
  PubQuindle::POINT edge{300, 200};
  Left()->PP2MP(&edge, 1);
  EXPECT_DOUBLE_EQ(points->GetMarkers()[1]->GetCanvasLeft(),
                   edge.x - points->GetElement(CAdjustPointCtrl::kCanPoint)->GetActualX());
  EXPECT_EQ(Face(0)->GetFeaturePoints()->keyPoints[1].x, 299);
  // The feature point that follows key point 1 has to get the clamped column too, not the 300 of
  // the marker's place on screen.
  EXPECT_EQ(Face(0)->GetFeaturePoints()->featurePoints.pt[15].x, 299);
}

TEST_F(KeypointModeTest, ArrowsStepByTwoAndTabWraps) {
  Enter();
  quindle_harness::Input input(stage->window);
  Element *m0 = points->GetMarkers()[0];
  const double x0 = m0->GetCanvasLeft(), y0 = m0->GetCanvasTop();
  // Pressed without a release, to show that the marker moves on key-down already.
  input.KeyDown(kKeyRight);
  EXPECT_DOUBLE_EQ(m0->GetCanvasLeft(), x0 + 2);
  input.KeyDown(kKeyDown);
  EXPECT_DOUBLE_EQ(m0->GetCanvasTop(), y0 + 2);
  input.KeyDown(kKeyUp);
  input.KeyDown(kKeyUp);
  // One step down and two up: 2 - 4 = -2 from the start.
  EXPECT_DOUBLE_EQ(m0->GetCanvasTop(), y0 - 2);
  input.KeyDown(kKeyLeft);
  EXPECT_DOUBLE_EQ(m0->GetCanvasLeft(), x0);
  // Cleared after the key-downs, so what sets it below is the key-up. The arrows move the marker
  // and letting go writes it to the face.
  view_env.photo->SetFaceInfoChanged(false);
  input.KeyUp(kKeyLeft);
  EXPECT_TRUE(view_env.photo->IsFaceInfoChanged());
  // Tab from the last marker to the first, Shift+Tab back.
  points->SelectPoint(23);
  points->Refresh();
  ASSERT_EQ(stage->app->GetFocus(), static_cast<Element *>(points->GetMarkers()[23].operator->()));
  input.Key(kKeyTab);
  EXPECT_EQ(stage->app->GetFocus(), static_cast<Element *>(points->GetMarkers()[0].operator->()));
  EXPECT_EQ(points->GetSelection(), (std::vector<int32_t>{0}));
  EXPECT_TRUE(Checked(0));
  input.Key(kKeyTab, kShiftModifier);
  EXPECT_EQ(stage->app->GetFocus(), static_cast<Element *>(points->GetMarkers()[23].operator->()));
  EXPECT_EQ(points->GetSelection(), (std::vector<int32_t>{23}));
  // Shift is released here, or it could still be held in the input that follows.
  input.SetModifiers(0);
  // A grabbed group on the viewer: each arrow key-down moves all of it by 2.
  points->GrabGroup(2);
  std::vector<double> xs;
  for (int k = 18; k < 24; ++k) xs.push_back(points->GetMarkers()[k]->GetCanvasLeft());
  // A null event has to be taken as no key, so the grabbed group must stay where it is.
  points->OnViewerKeyDown(nullptr, nullptr);  // no key: a zero step
  for (int k = 18; k < 24; ++k) EXPECT_DOUBLE_EQ(points->GetMarkers()[k]->GetCanvasLeft(), xs[k - 18]);
  points->MoveGroup(2, 2, 0);
  for (int k = 18; k < 24; ++k) EXPECT_DOUBLE_EQ(points->GetMarkers()[k]->GetCanvasLeft(), xs[k - 18] + 2);
}

TEST_F(KeypointModeTest, IncludeAndExcludeMatrix) {
  Enter();
  CFaceRectMgr *rects = mgr->GetFaceRectMgr();
  ASSERT_EQ(rects->GetBoxes().size(), 2u);
  // Looks the check box up through its face box on every call, so it needs the boxes to exist,
  // with index i in the order of the faces.
  auto include_box = [&](int i) {
    return dynamic_cast<CheckBox *>(rects->GetBoxes()[i]->GetElement(CFaceRect::kChkSample));
  };
  auto click_include = [&](int i, bool now_checked) {
    include_box(i)->SetChecked(now_checked ? 1 : 0);  // the click flips it before the handler
    rects->GetBoxes()[i]->OnIncludeClicked(nullptr, nullptr);
  };
  // A missing setting asks just as 1 does, and 0 skips the question and excludes at once. The
  // second row shows that ticking the suppression box is remembered even when the answer is No:
  // the face stays in, yet 0 is stored.
  struct Row {
    int32_t setting;  // -1: missing
    bool suppress;
    int button;  // 0 No, 1 Yes
    bool excluded;
    int32_t stored;
    size_t alerts;
  } rows[] = {{-1, false, 0, false, 1, 1}, {1, true, 0, false, 0, 1}, {1, false, 1, true, 1, 1},
              {1, true, 1, true, 0, 1},    {0, false, 0, true, 0, 0}};
  env.effect.EnableMakeup = 1, env.effect.SkinWhiten.Enable = 1;
  for (const Row &r : rows) {
    // Put back straight on the face, since an earlier row may have excluded it.
    Face(1)->m_bSelected = 1;
    env.alerts.clear();
    env.actions.clear();
    env.submits = 0;
    // Erased first, because -1 stands for a setting that is absent, not for one holding some
    // value.
    env.settings.erase("DeleteFaceDlg");
    if (r.setting >= 0) env.settings["DeleteFaceDlg"] = r.setting;
    // Assigned afresh, so nothing is left over from the row before. In the last row no alert runs,
    // and the face is excluded although the queued answer is No.
    env.answers = {{r.button, r.suppress}};
    click_include(1, false);
    ASSERT_EQ(env.alerts.size(), r.alerts) << r.setting;
    if (r.alerts) {
      EXPECT_EQ(env.alerts[0].message, "IDS_UNSELECT_FACE");
      EXPECT_EQ(env.alerts[0].buttons, (std::vector<std::string>{"IDS_NO", "IDS_YES"}));
      EXPECT_TRUE(env.alerts[0].suppression_box);
      EXPECT_EQ(env.alerts[0].suppression_text, "IDS_Donotshow");
      EXPECT_EQ(env.alerts[0].title, "Lumetta");
      EXPECT_TRUE(env.alerts[0].critical);
      EXPECT_EQ(env.settings["DeleteFaceDlg"], r.stored);
    }
    EXPECT_EQ(Face(1)->m_bSelected == 0, r.excluded) << r.setting << r.suppress << r.button;
    // When the user says No, the handler has to set the box back, because the click had already
    // cleared it.
    EXPECT_EQ(include_box(1)->IsChecked() != 0, !r.excluded);
    EXPECT_EQ(rects->GetBoxes()[1]->GetElement(CFaceRect::kPanNoFace)->GetVisible() != 0, r.excluded);
    // The effects are on, so an exclusion submits exactly once; a refused one must submit nothing.
    EXPECT_EQ(env.submits, r.excluded ? 1 : 0);
    if (r.excluded) EXPECT_EQ(env.actions, (std::vector<std::pair<uint32_t, uint8_t>>{{kFaceIncludeAction, 0}}));
  }
  // Face 1 is out; face 0, the current one, is the last included: refused with its alert.
  env.alerts.clear();
  env.submits = 0;
  // The last table row left the setting at 0, yet an alert runs here. The rule for the last
  // included face therefore does not depend on the "do not show" choice.
  click_include(0, false);
  ASSERT_EQ(env.alerts.size(), 1u);
  EXPECT_EQ(env.alerts[0].message, "IDS_UNSELECT_LASTFACE");
  EXPECT_EQ(env.alerts[0].buttons, (std::vector<std::string>{"IDS_OK"}));
  EXPECT_EQ(env.alerts[0].title, "Lumetta");
  EXPECT_TRUE(Face(0)->m_bSelected);
  // As with a No, the check box is turned back on after the refusal.
  EXPECT_TRUE(include_box(0)->IsChecked());
  EXPECT_EQ(env.submits, 0);
  // Including again asks nothing and reports 1.
  env.alerts.clear();
  env.actions.clear();
  click_include(1, true);
  EXPECT_TRUE(env.alerts.empty());
  EXPECT_TRUE(Face(1)->m_bSelected);
  EXPECT_EQ(env.actions, (std::vector<std::pair<uint32_t, uint8_t>>{{kFaceIncludeAction, 1}}));
  // Excluding the current face hides its markers and the organ images.
  env.settings["DeleteFaceDlg"] = 0;
  // With face 1 included again, face 0 is no longer the last one, and the 0 stored above skips the
  // question.
  click_include(0, false);
  EXPECT_FALSE(Face(0)->m_bSelected);
  for (auto &m : points->GetMarkers()) EXPECT_FALSE(m->GetVisible());
  EXPECT_FALSE(points->GetElement(CAdjustPointCtrl::kImgOrgan1)->GetVisible());
  click_include(0, true);
  // Including the face again brings the markers and organ images back without leaving the mode.
  for (auto &m : points->GetMarkers()) EXPECT_TRUE(m->GetVisible());
  EXPECT_TRUE(points->GetElement(CAdjustPointCtrl::kImgOrgan5)->GetVisible());
}

TEST_F(KeypointModeTest, BoxesFollowTheFacesAndAPressMakesAFaceCurrent) {
  // Face 1 reaches beyond the photo's right edge; face 0 has no rectangle.
  CZBAutoPtr<CFaceInfoSet> set(new CFaceInfoSet("/p/two.jpg", 0));
  // An all-zero rectangle stands for a face without one and leads to the default box.
  set->AddFace(KpMakeFace({0, 0, 0, 0}, 0));
  // The rectangle ends at 360 on a photo 300 wide, so 60 photo pixels lie outside.
  set->AddFace(KpMakeFace({200, 20, 360, 120}, 0));
  // Replaced before the mode opens, so the boxes are built from this set.
  view_env.photo->SetFaceInfoSet(set);
  Enter();
  CFaceRectMgr *rects = mgr->GetFaceRectMgr();
  rects->Rebuild();  // on the settled layout
  ASSERT_EQ(rects->GetBoxes().size(), 2u);
  auto map = [&](int32_t x, int32_t y) {
    PubQuindle::POINT p{x, y};
    Left()->PP2MP(&p, 1);
    return p;
  };
  // The displayed photo's corners in view coordinates, which serve as the bounds the new boxes
  // have to fit into.
  const PubQuindle::POINT tl = map(0, 0), br = map(300, 200);
  const OvaRect bounds{tl.x, tl.y, br.x, br.y};
  const OvaRect want_default = DefaultFaceBox(bounds);
  const OvaRect got_default = rects->GetBoxes()[0]->GetBox();
  EXPECT_TRUE(Ova_EqualRect(&got_default, &want_default));
  // Its face rectangle becomes the box mapped back to photo pixels; the element takes its size.
  PubQuindle::POINT back[2] = {{want_default.left, want_default.top}, {want_default.right, want_default.bottom}};
  // Maps both corners back in one call and in place. The whole-number mapping can round, so the
  // expected rectangle takes the same way as the code and is not worked out by hand.
  Left()->MP2PP(back, 2);
  const OvaRect want_face{back[0].x, back[0].y, back[1].x, back[1].y};
  const OvaRect got_face = rects->GetBoxes()[0]->GetFaceRect();
  EXPECT_TRUE(Ova_EqualRect(&got_face, &want_face));
  Element *box0 = rects->GetBoxes()[0]->GetElement(CFaceRect::kGrdSample);
  EXPECT_DOUBLE_EQ(box0->GetWidth(), want_default.right - want_default.left);
  EXPECT_DOUBLE_EQ(box0->GetHeight(), want_default.bottom - want_default.top);
  EXPECT_EQ(rects->GetCanvas()->GetChildCount(), 3u);  // two boxes and the hidden template
  EXPECT_FALSE(rects->GetCanvas()->GetChild(2)->GetVisible());
  const PubQuindle::POINT a = map(200, 20), b = map(360, 120);
  const OvaRect shifted = rects->GetBoxes()[1]->GetBox();
  // The box is moved left until its right edge meets the photo's. Its width is still that of the
  // mapped rectangle, so it was shifted and not cut, and its top is unchanged because it fits in
  // height.
  EXPECT_EQ(shifted.right, bounds.right);
  EXPECT_EQ(shifted.right - shifted.left, b.x - a.x);
  EXPECT_EQ(shifted.top, a.y);
  // The next layout pass draws it at its true place.
  rects->UpdateAll();
  // b.x lies beyond bounds.right, so the shift inside belongs to building the boxes; an update
  // places them by their face rectangle as it is.
  EXPECT_EQ(rects->GetBoxes()[1]->GetBox().right, b.x);
  // The look: face 0 current, face 1 not.
  Element *sel1 = rects->GetBoxes()[1]->GetElement(CFaceRect::kPanFaceSel);
  EXPECT_FALSE(sel1->GetVisible());
  EXPECT_TRUE(rects->GetBoxes()[0]->GetElement(CFaceRect::kPanFaceSel)->GetVisible());
  // A press on face 1's box makes it current.
  rects->GetBoxes()[1]->OnBoxTouchDown(nullptr, nullptr);
  CZBAutoPtr<CFaceInfoSet> faces;
  view_env.photo->GetFaceInfoSet(&faces);
  // The press changes the current index in the photo's own face set, so other users of that set
  // see the new face too.
  EXPECT_EQ(faces->GetCurrentIndex(), 1);
  EXPECT_TRUE(sel1->GetVisible());
  EXPECT_FALSE(rects->GetBoxes()[0]->GetElement(CFaceRect::kPanFaceSel)->GetVisible());
}

TEST_F(KeypointModeTest, DemoBlinksTheReportedPointOrGroupAndZooms) {
  Enter();
  CAdjustDemoCtrl *demo = mgr->GetDemoCtrl();
  ASSERT_EQ(demo->GetMarkers().size(), static_cast<size_t>(kKeyPointCount));
  CZBAutoPtr<CheckBox> sample_marker = FindElementAs<CheckBox>(view->GetRoot(), "Chk_SSample");
  ASSERT_TRUE(sample_marker);
  // This layout element stays hidden and disabled while the 24 markers that the demo keeps are
  // shown.
  EXPECT_FALSE(sample_marker->GetVisible());
  EXPECT_FALSE(sample_marker->GetEnable());
  // Each sample marker on its sample point as the sample viewer maps it.
  PubQuindle::PhotoViewer *sample_viewer = demo->GetViewer()->GetViewer();
  for (int k = 0; k < kKeyPointCount; ++k) {
    DPOINT p{double(kKpFace[k].x * 2), double(kKpFace[k].y * 2)};
    sample_viewer->PP2MPFloat(&p, 1);
    // Here the viewer's own origin is taken off, unlike with the markers on the photo, which count
    // from their canvas.
    EXPECT_NEAR(demo->GetMarkers()[k]->GetCanvasLeft(), p.x - sample_viewer->GetActualX(), 1e-9) << k;
    EXPECT_NEAR(demo->GetMarkers()[k]->GetCanvasTop(), p.y - sample_viewer->GetActualY(), 1e-9) << k;
    EXPECT_TRUE(demo->GetMarkers()[k]->GetVisible()) << k;
  }
  points->SelectPoint(9);
  EXPECT_EQ(demo->GetHighlighted(), (std::vector<int32_t>{9}));
  // A single selection reports its point and leaves the group at -1, so the demo blinks one marker
  // although point 9 is part of the left eye.
  EXPECT_EQ(demo->GetReportedPoint(), 9);
  EXPECT_EQ(demo->GetReportedGroup(), -1);
  CSinglePhotoViewer *viewer = demo->GetViewer();
  ASSERT_NE(viewer, nullptr);
  EXPECT_DOUBLE_EQ(viewer->GetScale(), 0.9);
  // Sample points are the face's doubled; its image is 600 x 400.
  DPOINT offset{0, 0};
  viewer->GetOffset(&offset);
  // Point 9 is in group 0, whose target is sample points 2 and 4 at (180, 120) and (240, 120).
  // That gives an offset of 90 and 80.
  EXPECT_DOUBLE_EQ(offset.x, (600 - 180 - 240) * 0.5);
  EXPECT_DOUBLE_EQ(offset.y, (400 - 120 - 120) * 0.5);
  const bool before = demo->GetMarkers()[9]->IsChecked() != 0;
  // The timer callback is called by hand, so the test need not wait half a second. The blink is a
  // change from the state before, whichever that was.
  demo->GetTimerCallBack()->OnTimer(0.5);
  EXPECT_NE(demo->GetMarkers()[9]->IsChecked() != 0, before);
  EXPECT_EQ(demo->GetMarkers()[8]->IsChecked(), 0);
  demo->Blink(11);  // another code does nothing
  EXPECT_NE(demo->GetMarkers()[9]->IsChecked() != 0, before);
  // The mouth group: all six blink together.
  points->GrabGroup(2);
  EXPECT_EQ(demo->GetHighlighted(), (std::vector<int32_t>{18, 19, 20, 21, 22, 23}));
  EXPECT_EQ(demo->GetHighlightedGroup(), 2);
  // Marker 9 must be left unchecked once the highlight moves on, even if the change comes while
  // its blink is on.
  EXPECT_EQ(demo->GetMarkers()[9]->IsChecked(), 0);
  demo->Blink(kKeypointBlinkCode);
  for (int k = 18; k < 24; ++k) EXPECT_TRUE(demo->GetMarkers()[k]->IsChecked()) << k;
  viewer->GetOffset(&offset);
  // Sample points 18 and 20 lie at (240, 300) and (360, 300): the offset is 0 across and (400 -
  // 600) / 2 = -100 down.
  EXPECT_DOUBLE_EQ(offset.x, (600 - 240 - 360) * 0.5);
  EXPECT_DOUBLE_EQ(offset.y, (400 - 300 - 300) * 0.5);
  // A face side fits the sample.
  points->SelectPoint(1);
  // DemoZoomPoints has no target for group 5, so the viewer goes back to showing the whole sample.
  EXPECT_TRUE(viewer->IsFitIn());
  // Hiding stops the blink.
  mgr->ToggleDemo();
  EXPECT_FALSE(demo->GetTimer()->IsScheduled());
}

TEST_F(KeypointModeTest, ThePhotoOrItsFacesGoingAwayLeaveNothingDangling) {
  Enter();
  CFaceRectMgr *rects = mgr->GetFaceRectMgr();
  ASSERT_EQ(rects->GetBoxes().size(), 2u);
  // Refresh faces empties the face set while the boxes exist.
  view_env.photo->SetFaceInfoSet(nullptr);
  // The boxes hold their own references to the faces, so updating and clicking them after the set
  // is gone must neither crash nor depend on the photo.
  rects->UpdateAll();
  rects->GetBoxes()[1]->OnIncludeClicked(nullptr, nullptr);
  rects->GetBoxes()[1]->OnBoxTouchDown(nullptr, nullptr);
  // With no face to work on, both calls report kKeypointFail.
  EXPECT_EQ(points->Refresh(), kKeypointFail);
  EXPECT_EQ(points->CommitPoint(0, {1, 1}), kKeypointFail);
  // The photo deleted from the bin: the set holds nothing any more.
  view_env.photo = nullptr;
  quindle_harness::Input input(stage->window);
  // Mouse and Tab still reach the mode's handlers here, and these have to cope with
  // GetCurrentPhoto returning null.
  input.Drag({100, 100}, {140, 130}, 3);
  input.Key(kKeyTab);
  stage->Settle();
  view->HideOverlays();
  EXPECT_FALSE(mgr->IsVisible());
  // Hiding keeps the old boxes; they go with the next Show, which builds anew and finds no photo.
  EXPECT_TRUE(rects->GetBoxes().size() == 2u);
  mgr->Show(true, 0);  // no photo: no boxes
  EXPECT_TRUE(mgr->GetFaceRectMgr()->GetBoxes().empty());
  EXPECT_EQ(points->Refresh(), kKeypointFail);
}

}  // namespace
