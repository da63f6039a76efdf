// The skin-area window on "LE_SkinSelectDlg.xml" with a fake of the program: the mask computation
// queued at the first layout, the overlay's markers and the face boxes, strokes of the brush and
// the eraser with their history, the commit and the re-render on OK, the starting mask and flag
// put back on Cancel and Escape, the panel's defaults, keys and sizes, the half-size working image
// and the brush diameters.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "SkinSelectDlg.h"
#include "ViewerElements.h"
#include "edit_view_test_util.h"
#include "quindle/Button.h"
#include "quindle/Edit.h"
#include "quindle/TextBlock.h"
#include "quindle_harness/Input.h"
#include "text_field.h"
#include "tool_space_test_util.h"
#include "tool_zoom_test_util.h"

namespace {

using PubQuindle::DPOINT;

struct SsFakeEnv : IToolWindowEnv {
  std::vector<ViewerCursor> cursors;
  int end_editing = 0;
  CZBAutoPtr<CMediaInfo> photo;
  bool has_records = true, main_frame = true, edit_processors = true, submit_ok = true;
  CleanupParams cleanup{};
  EffectParams effect{};
  int cleanups = 0, resubmits = 0, forced_resubmits = 0, closes = 0, guards = 0;
  bool guard_flag = false;
  CZBAutoPtr<CImageData> guard_mask;
  std::map<std::string, int32_t> settings;
  std::vector<std::pair<uint32_t, int32_t>> actions;
  double backing = 1.0;
  bool space = false;
  DPOINT pointer{-1, -1};
  CZBAutoPtr<CImageData> half;
  int half_decodes = 0;

  CMediaInfo *GetCurrentPhoto() override { return photo; }
  bool GetCurrentEffectParams(const CleanupParams **c, const EffectParams **e) override {
    *c = &cleanup, *e = &effect;
    return has_records;
  }
  bool SubmitEffectOperation(const SpotParams *, const CleanupParams *, const EffectParams *, int32_t) override {
    ADD_FAILURE() << "the skin-area window runs no effect";
    return false;
  }
  bool HasMainFrame() override { return main_frame; }
  void ResubmitEdit() override { ++resubmits; }
  void ShowResultInMainView(CMediaInfo *) override {}
  void CloseWindow() override { ++closes; }
  std::string Text(const char *id) override { return id; }
  int32_t GetUserSetting(const char *section, const char *key, int32_t fallback) override {
    EXPECT_STREQ(section, "SkinSelectDlg");
    auto it = settings.find(key);
    return it == settings.end() ? fallback : it->second;
  }
  void SetUserSetting(const char *, const char *key, int32_t value) override { settings[key] = value; }
  int32_t GetAppSetting(const char *, const char *, int32_t fallback) override { return fallback; }
  void TrackAction(uint32_t code, int32_t value) override { actions.push_back({code, value}); }
  void ShowAlert(const std::string &) override {}
  double BackingScale() override { return backing; }
  bool IsSpaceDown() override { return space; }
  void SetSpaceDown(bool down) override { space = down; }
  bool GetPointerInWindow(double *x, double *y) override {
    *x = pointer.x, *y = pointer.y;
    return true;
  }
  void SetCursor(ViewerCursor c) override { cursors.push_back(c); }
  void EndNativeEditing() override { ++end_editing; }
  CZBAutoPtr<CImageData> MakeThumbnail(const std::string &, int32_t) override {
    return edit_view_test::GradientImage(256, 192);
  }
  bool HasEditProcessors() override { return edit_processors; }
  bool SubmitCleanupOperation() override {
    ++cleanups;
    return submit_ok;
  }
  void ResubmitEditWithCleanup() override { ++forced_resubmits; }
  CZBAutoPtr<CImageData> DecodeHalfSize(const std::string &) override {
    ++half_decodes;
    return half;
  }
  void GuardRestoredMask(CMediaInfo *, CImageData *mask, bool flag) override {
    ++guards;
    guard_mask = mask;
    guard_flag = flag;
  }
};

// An 8-bit mask, rows top first, value f(x, y).
template <class F>
CZBAutoPtr<CImageData> SsMask(int32_t w, int32_t h, F f) {
  const int64_t pitch = DibPitch(w, 8);
  std::vector<uint8_t> dib(kDibHeaderSize + static_cast<size_t>(pitch * h), 0);
  FillDibHeader(dib.data(), w, h, 8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) dib[kDibHeaderSize + y * pitch + x] = static_cast<uint8_t>(f(x, y));
  CZBAutoPtr<CImageData> image(new CImageData);
  EXPECT_EQ(image->SetImage(kPixelFormatDib, dib.data(), static_cast<uint32_t>(dib.size()), w, h, 8), S_OK);
  return image;
}

uint8_t SsMaskAt(CImageData *mask, int32_t x, int32_t y) {
  const ZBImageRecord *r = mask->GetImageRecord();
  return r->data[kDibHeaderSize + y * DibPitch(r->width, 8) + x];
}

// Columns 0..99 hold 30, 100..199 hold 31, the rest 200.
int SsColumns(int x, int) { return x < 100 ? 30 : x < 200 ? 31 : 200; }

ToolSysEvent SsKey(ToolSysEvent::Type type, uint32_t code, bool command = false, bool shift = false) {
  ToolSysEvent e;
  e.type = type, e.key_code = code, e.command = command, e.shift = shift;
  return e;
}

class SkinSelectDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quindle_harness::SharedXServer().ok());
    PubQuindle::SetEditFieldMaker([](PubQuindle::Edit *, const lumetta::platform::TextFieldOptions &o,
                                     lumetta::platform::TextFieldListener *l) {
      return std::unique_ptr<lumetta::platform::TextField>(new lumetta::platform::FakeTextField(o, l));
    });
    stage = std::make_unique<quindle_harness::Stage>(900, 600);
    edit_view_test::LoadSkinOnce(stage->app);
    ASSERT_TRUE(stage->LoadFile(std::string(EDIT_VIEW_RESOURCES) + "/UI/LE_SkinSelectDlg.xml"));
    MakePhoto(400, 300, SsMask(400, 300, SsColumns), true);
  }
  void MakePhoto(int32_t w, int32_t h, CZBAutoPtr<CImageData> mask, bool automatic) {
    env.photo = new CMediaInfo("/tmp/skin_select_test/portrait.jpg", 0);
    CZBAutoPtr<CImageData> image = edit_view_test::GradientImage(w, h);
    env.photo->SetImage(image);
    env.photo->SetImageStatus(16);
    env.photo->SetResultImage(image);
    env.photo->SetResultImageStatus(16);
    if (mask) {
      env.photo->SetSkinMask(mask);
      env.photo->SetSkinMaskState(16);
    }
    env.photo->SetSkinMaskFlag(automatic);
  }
  void Open() {
    dlg = new CSkinSelectDlg(&env, stage->app, stage->Root(), std::string(EDIT_VIEW_RESOURCES) + "/UI");
    dlg->Init();
    stage->Settle();
    ASSERT_NE(dlg->GetViewMgr(), nullptr);
    view = dlg->GetViewMgr();
    viewer = view->GetViewer();
    ASSERT_NE(viewer, nullptr);
    // At 100 %, centred: a 400 x 300 photo's box is (134, 110)-(534, 410) of the 668 x 520 area.
    viewer->SetScale(1.0);
    const DPOINT centre{0, 0};
    viewer->SetOffset(&centre);
    stage->Settle();
  }
  void Close() {
    if (dlg) dlg->Uninit();
    dlg = nullptr;
    view = nullptr;
    viewer = nullptr;
  }
  // Open again after the last dialog's close, the panel's stored tool forgotten.
  CSkinSelectDlg *Reopen() {
    Close();
    env.settings.clear();
    Open();
    return dlg.operator->();
  }
  void TearDown() override {
    Close();
    stage.reset();
    PubQuindle::SetEditFieldMaker(nullptr);
  }
  // A stroke as the window delivers it: the native mouse-down, then the framework's press, moves
  // and release, from photo pixel `a` to `b` at the viewer's scale.
  void Stroke(DPOINT a, DPOINT b) {
    OvaRect box{0, 0, 0, 0};
    viewer->GetImageRect(2, &box);
    const double k = viewer->GetScale();
    const DPOINT p{box.left + a.x * k, box.top + a.y * k}, q{box.left + b.x * k, box.top + b.y * k};
    env.pointer = p;
    dlg->OnSysEvent(SsKey(ToolSysEvent::kLeftMouseDown, 0));
    quindle_harness::Input input(stage->window);
    input.Down(p);
    for (int i = 1; i <= 8; ++i) input.Move({p.x + (q.x - p.x) * i / 8, p.y + (q.y - p.y) * i / 8});
    input.Up(q);
  }
  uint8_t Marker(int32_t x, int32_t y) {
    const ZBImageRecord *r = view->GetOverlay()->GetImageRecord();
    return r->data[kDibHeaderSize + (static_cast<size_t>(y) * r->width + x) * 4 + 3];
  }
  uint8_t Layer(int32_t x, int32_t y) {
    BPOffscreen *m = BP_GetLayerMask(view->GetStack(), 0);
    return m->ppu8Plane[0][y * m->lPitch[0] + x];
  }
  bool Enabled(int index) { return dlg->GetPanel()->GetElement(index)->GetEnable(); }
  bool Checked(int index) {
    auto *box = dynamic_cast<PubQuindle::CheckBox *>(dlg->GetPanel()->GetElement(index));
    return box && box->IsChecked();
  }
  bool Shown(int index) { return dlg->GetPanel()->GetElement(index)->GetVisible(); }
  bool CoverShown() { return dlg->GetElement(CSkinSelectDlg::kDplCover)->GetVisible(); }
  void FinishDetection(CZBAutoPtr<CImageData> mask) {
    env.photo->SetSkinMask(mask);
    env.photo->SetSkinMaskState(16);
    CZBAutoPtr<CPhotoEditTask> task(new CPhotoEditTask(env.photo, 256, nullptr, false, false));
    view->OnEditDone(kToolEditDoneEvent, true, task);
    stage->Settle();  // the cover's hiding laid out
  }

  SsFakeEnv env;
  std::unique_ptr<quindle_harness::Stage> stage;
  CZBAutoPtr<CSkinSelectDlg> dlg;
  CSkinSelectViewMgr *view = nullptr;
  CEditCompareViewer *viewer = nullptr;
};

TEST_F(SkinSelectDlgTest, TheFirstLayoutQueuesOneMaskRunOnlyWhenTheMaskIsNotReady) {
  const struct {
    int32_t state;
    bool processors;
    int runs;
  } cases[] = {{16, true, 0}, {0, true, 1}, {1, true, 1}, {0, false, 0}};
  for (const auto &c : cases) {
    env.cleanups = 0;
    env.edit_processors = c.processors;
    env.photo->SetSkinMaskState(c.state);
    Open();
    EXPECT_EQ(env.cleanups, c.runs) << c.state;
    EXPECT_EQ(CoverShown(), c.runs == 1) << c.state;
    EXPECT_EQ(dlg->GetElement(CSkinSelectDlg::kNpWaiting)->GetVisible(), c.runs == 1);
    // Later layouts only look at the size.
    dlg->OnViewLayout(nullptr, nullptr);
    dlg->OnViewLayout(nullptr, nullptr);
    EXPECT_EQ(env.cleanups, c.runs) << c.state;
    dlg->ShowWaiting(false, false);
    Close();
  }
}

TEST_F(SkinSelectDlgTest, TheOverlayMarksValuesAboveTheThresholdInTheOverlayColour) {
  Open();
  ASSERT_NE(view->GetOverlay(), nullptr);
  EXPECT_EQ(view->GetThreshold(), 30);
  const ZBImageRecord *r = view->GetOverlay()->GetImageRecord();
  ASSERT_EQ(r->width, 400u);
  ASSERT_EQ(r->bits_per_pixel, 32u);
  const struct {
    int x, marker;
  } cases[] = {{0, 1}, {99, 1}, {100, 101}, {199, 101}, {200, 101}, {399, 101}};
  for (const auto &c : cases) {
    for (int y : {0, 150, 299}) {
      EXPECT_EQ(Marker(c.x, y), c.marker) << c.x << "," << y;
      EXPECT_EQ(Layer(c.x, y), c.marker) << c.x << "," << y;
    }
    // Premultiplied {R 195, G 115, B 0} at the marker's opacity.
    const uint8_t *p = r->data + kDibHeaderSize + (150 * 400 + c.x) * 4;
    EXPECT_EQ(p[0], 195 * c.marker / 255);
    EXPECT_EQ(p[1], 115 * c.marker / 255);
    EXPECT_EQ(p[2], 0);
  }
  EXPECT_EQ(dlg->GetViewMgr()->GetElement(CSkinSelectViewMgr::kDplTips)->GetVisible(), 0);
  EXPECT_DOUBLE_EQ(view->GetWorkingScale(), 1.0);
}

TEST_F(SkinSelectDlgTest, FaceBoxesAreFullyMarkedOnAnAutomaticMaskAndOnlyWhereNonZeroOnTheUsers) {
  // One face; eye points 8..11 span x 40..70, y 50..60: its box is x 40..80, y 40..63.
  CFaceFeaturePointsParam pts{};
  pts.left = 0, pts.top = 0, pts.right = 200, pts.bottom = 200;
  for (int i = 0; i < kKeyPointCount; ++i) pts.keyPoints[i] = {300, 250};
  const int eye[4][2] = {{40, 55}, {55, 50}, {70, 55}, {55, 60}};
  for (int i = 0; i < 4; ++i) pts.keyPoints[8 + i] = {eye[i][0], eye[i][1]};
  // In the box, columns below 60 hold 0 and the others 10; 10 everywhere else.
  auto f = [](int x, int y) { return x >= 40 && x < 60 && y >= 40 && y < 63 ? 0 : 10; };
  for (bool automatic : {true, false}) {
    MakePhoto(400, 300, SsMask(400, 300, f), automatic);
    CZBAutoPtr<CFaceInfoSet> faces(new CFaceInfoSet("/tmp/skin_select_test/portrait.jpg", 0));
    CZBAutoPtr<CFaceInfo> face(new CFaceInfo);
    face->SetAllFeaturePoints(&pts);
    faces->AddFace(face);
    env.photo->SetFaceInfoSet(faces);
    Open();
    for (int y : {40, 50, 62}) {
      EXPECT_EQ(Marker(45, y), automatic ? 101 : 1) << automatic << " row " << y;
      EXPECT_EQ(Marker(70, y), 101) << automatic << " row " << y;
      EXPECT_EQ(Marker(79, y), 101) << automatic << " row " << y;
      EXPECT_EQ(Marker(80, y), 1) << automatic << " row " << y;
    }
    EXPECT_EQ(Marker(70, 39), 1);
    EXPECT_EQ(Marker(70, 63), 1);
    EXPECT_EQ(Marker(45, 39), 1);
    // The boxes are not written into the photo's own mask.
    CImageData *own = nullptr;
    ASSERT_TRUE(env.photo->GetSkinMask(&own));
    EXPECT_EQ(SsMaskAt(own, 70, 50), 10);
    own->Release();
    Close();
  }
}

TEST_F(SkinSelectDlgTest, StrokesPaintAndEraseWithHistoryAndTheCommitWritesTheMarkerMap) {
  Open();
  ASSERT_EQ(dlg->GetPanel()->GetTool(), kSkinToolBrush);
  EXPECT_FALSE(Enabled(CSkinSelectPanel::kBtnUndo));
  // The brush along row 50 over the unmarked columns (value 30), radius 10 at 100 %.
  Stroke({20, 50}, {80, 50});
  EXPECT_FALSE(view->IsPainting());
  EXPECT_EQ(view->GetBrushRadius(), 10);
  EXPECT_EQ(view->GetBrushDiameter(), 19);
  EXPECT_EQ(Marker(50, 50), 100);
  EXPECT_EQ(Marker(50, 43), 100);
  EXPECT_EQ(Marker(50, 57), 100);
  EXPECT_EQ(Marker(50, 64), 1);  // past the soft edge
  EXPECT_EQ(Marker(50, 36), 1);
  EXPECT_TRUE(Enabled(CSkinSelectPanel::kBtnUndo));
  EXPECT_TRUE(Enabled(CSkinSelectPanel::kBtnReset));
  EXPECT_FALSE(Enabled(CSkinSelectPanel::kBtnRedo));
  // Undo and redo through the keys.
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyZ, true, false));
  EXPECT_EQ(Marker(50, 50), 1);
  EXPECT_TRUE(Enabled(CSkinSelectPanel::kBtnRedo));
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyZ, true, true));
  EXPECT_EQ(Marker(50, 50), 100);
  // The eraser along row 250 over the marked columns (value 200).
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyE));
  ASSERT_EQ(dlg->GetPanel()->GetTool(), kSkinToolEraser);
  Stroke({250, 250}, {350, 250});
  EXPECT_EQ(Marker(300, 250), 0);
  EXPECT_EQ(Marker(300, 243), 0);
  EXPECT_EQ(Marker(300, 264), 101);
  // Along the photo's left edge: its first column is painted too.
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyB));
  Stroke({0, 150}, {0, 200});
  EXPECT_EQ(Marker(0, 175), 100);
  EXPECT_EQ(Marker(5, 175), 100);
  // A rim pixel between: partly painted, its value kept by the commit.
  int rim_y = -1;
  for (int y = 58; y < 64 && rim_y < 0; ++y)
    if (Marker(50, y) > 1 && Marker(50, y) < 100) rim_y = y;
  ASSERT_GE(rim_y, 0);

  env.cleanup.EnableCleanup = 1;
  env.cleanup.ManualFaceCleanup = {1, 40};
  dlg->OnOK();
  EXPECT_TRUE(view->IsChanged());
  EXPECT_EQ(env.closes, 1);
  EXPECT_EQ(env.forced_resubmits, 1);
  CImageData *stored = nullptr;
  ASSERT_TRUE(env.photo->GetSkinMask(&stored));
  CZBAutoPtr<CImageData> held(stored);
  stored->Release();
  EXPECT_EQ(env.photo->GetSkinMaskState(), 16);
  EXPECT_FALSE(env.photo->GetSkinMaskFlag());  // now the user's
  const struct {
    int x, y, want;
  } cases[] = {{50, 50, 255}, {25, 50, 255}, {50, 43, 255}, {50, 64, 30}, {50, rim_y, 30}, {150, 50, 31},
               {300, 250, 0}, {300, 243, 0}, {300, 264, 200}, {390, 10, 200}, {5, 290, 30}, {0, 175, 255}};
  for (const auto &c : cases) EXPECT_EQ(SsMaskAt(stored, c.x, c.y), c.want) << c.x << "," << c.y;
}

// Z walks the layer history with Ctrl held at its press or its release, Shift for redo; Z alone
// does nothing. Return in the zoom field only ends the editing; elsewhere it confirms.
TEST_F(SkinSelectDlgTest, ZTakesTheModifiersOfItsPressAndReturnConfirmsOutsideTheZoomField) {
  Open();
  Stroke({20, 50}, {80, 50});
  ASSERT_EQ(Marker(50, 50), 100);
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyZ));
  EXPECT_EQ(Marker(50, 50), 100);
  // Ctrl let go before Z: the press's modifiers count, and only for that press.
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyDown, kToolKeyZ, true));
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyZ));
  EXPECT_EQ(Marker(50, 50), 1);
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyDown, kToolKeyZ, true, true));
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyZ));
  EXPECT_EQ(Marker(50, 50), 100);
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyZ, false, true));
  EXPECT_EQ(Marker(50, 50), 100);

  stage->app->SetFocus(dlg->GetElement(CSkinSelectDlg::kEdtZoom));
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyDown, kToolKeyReturn));
  EXPECT_EQ(env.end_editing, 1);
  EXPECT_EQ(env.closes, 0);
  stage->app->SetFocus(nullptr);
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyDown, kToolKeyReturn));
  EXPECT_EQ(env.end_editing, 1);
  EXPECT_EQ(env.closes, 1);
}

TEST_F(SkinSelectDlgTest, OkRendersAgainOnlyWithSofteningOn) {
  const struct {
    uint8_t master, softening;
    int32_t intensity;
    bool paint;
    int renders;
  } cases[] = {{1, 1, 0, true, 0},  {1, 1, 1, true, 1}, {1, 1, 100, true, 1}, {0, 1, 50, true, 0},
               {1, 0, 50, true, 0}, {1, 1, 50, false, 0}};
  for (const auto &c : cases) {
    MakePhoto(400, 300, SsMask(400, 300, SsColumns), true);
    env.forced_resubmits = env.resubmits = env.closes = 0;
    env.cleanup.EnableCleanup = c.master;
    env.cleanup.ManualFaceCleanup = {c.softening, c.intensity};
    Open();
    if (c.paint) Stroke({20, 50}, {80, 50});
    dlg->OnOK();
    EXPECT_EQ(env.forced_resubmits, c.renders) << int(c.master) << int(c.softening) << c.intensity << c.paint;
    EXPECT_EQ(env.resubmits, 0);
    EXPECT_EQ(env.closes, 1);
    // Without strokes on the automatic mask OK only saves it.
    EXPECT_EQ(env.photo->GetSkinMaskFlag(), !c.paint);
    Close();
  }
  // A changed mask without a main frame leaves the window open.
  MakePhoto(400, 300, SsMask(400, 300, SsColumns), true);
  env.main_frame = false;
  env.closes = 0;
  Open();
  Stroke({20, 50}, {80, 50});
  dlg->OnOK();
  EXPECT_EQ(env.closes, 0);
}

TEST_F(SkinSelectDlgTest, CancelEscapeAndCloseRestoreTheStartingMaskAndFlag) {
  // Each opening flag; Revert makes the mask automatic, its result replaces the mask, then the
  // window is left by Cancel, Escape or the window's close.
  enum Leave { kCancel, kEscape, kClose };
  for (bool automatic : {true, false}) {
    for (Leave leave : {kCancel, kEscape, kClose}) {
      MakePhoto(400, 300, SsMask(400, 300, SsColumns), automatic);
      env.closes = 0;
      Open();
      Stroke({20, 50}, {80, 50});
      dlg->GetPanel()->Revert();
      EXPECT_TRUE(env.photo->GetSkinMaskFlag());
      EXPECT_TRUE(CoverShown());
      EXPECT_TRUE(view->IsDetecting());
      FinishDetection(SsMask(400, 300, [](int, int) { return 250; }));
      EXPECT_FALSE(CoverShown());
      EXPECT_EQ(Marker(20, 20), 101);
      EXPECT_FALSE(Enabled(CSkinSelectPanel::kBtnUndo));  // the layer's history was cleared
      EXPECT_TRUE(Enabled(CSkinSelectPanel::kBtnRevert));
      if (leave == kCancel) dlg->OnCancel();
      else if (leave == kEscape) dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyDown, kToolKeyEscape));
      else dlg->OnCloseWindow();
      EXPECT_EQ(env.closes, leave == kClose ? 0 : 1);
      CImageData *mask = nullptr;
      ASSERT_TRUE(env.photo->GetSkinMask(&mask));
      EXPECT_EQ(SsMaskAt(mask, 20, 20), 30) << automatic << leave;
      EXPECT_EQ(SsMaskAt(mask, 150, 20), 31);
      EXPECT_EQ(SsMaskAt(mask, 300, 20), 200);
      mask->Release();
      EXPECT_EQ(env.photo->GetSkinMaskState(), 16);
      EXPECT_EQ(env.photo->GetSkinMaskFlag(), automatic) << leave;
      EXPECT_EQ(env.guards, 0);
      Close();
    }
  }
}

TEST_F(SkinSelectDlgTest, EscapeDuringAReDetectionRestoresAndGuardsAgainstTheLateResult) {
  MakePhoto(400, 300, SsMask(400, 300, SsColumns), false);
  Open();
  dlg->GetPanel()->Revert();
  ASSERT_TRUE(CoverShown());
  // Keys other than Escape wait while the cover is up.
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyE));
  EXPECT_EQ(dlg->GetPanel()->GetTool(), kSkinToolBrush);
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyDown, kToolKeyEscape));
  EXPECT_EQ(env.closes, 1);
  EXPECT_FALSE(env.photo->GetSkinMaskFlag());
  ASSERT_EQ(env.guards, 1);
  EXPECT_FALSE(env.guard_flag);
  ASSERT_NE(env.guard_mask, nullptr);
  EXPECT_EQ(SsMaskAt(env.guard_mask, 150, 20), 31);
  // The window's own close after Cancel does not restore or guard twice.
  dlg->OnCloseWindow();
  EXPECT_EQ(env.guards, 1);
}

TEST_F(SkinSelectDlgTest, AFailedComputationTakesTheCoverDownAndOthersAreLeftAlone) {
  env.photo->SetSkinMaskState(0);
  Open();
  ASSERT_TRUE(CoverShown());
  // Another photo's run, another type and a spot-removal run leave the cover up.
  CZBAutoPtr<CMediaInfo> other(new CMediaInfo("/tmp/skin_select_test/other.jpg", 0));
  CZBAutoPtr<CPhotoEditTask> foreign(new CPhotoEditTask(other, 256, nullptr, false, false));
  CZBAutoPtr<CPhotoEditTask> render(new CPhotoEditTask(env.photo, 17, nullptr, false, false));
  EXPECT_EQ(view->OnEditDone(kToolEditDoneEvent, true, foreign), 0);
  EXPECT_EQ(view->OnEditDone(kToolEditDoneEvent, true, render), 0);
  EXPECT_TRUE(CoverShown());
  EXPECT_EQ(view->OnEditDone(kToolEditDoneEvent, true, nullptr), static_cast<int32_t>(kToolFail));
  CZBAutoPtr<CPhotoEditTask> mine(new CPhotoEditTask(env.photo, 256, nullptr, false, false));
  EXPECT_EQ(view->OnEditDone(kToolEditDoneEvent, false, mine), static_cast<int32_t>(kToolFail));
  EXPECT_FALSE(CoverShown());
  EXPECT_EQ(view->GetOverlay(), nullptr);
  // Idle again: the keys work.
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyE));
  EXPECT_EQ(dlg->GetPanel()->GetTool(), kSkinToolEraser);
  // The mask arrives with a later run: loaded and shown.
  FinishDetection(SsMask(400, 300, SsColumns));
  ASSERT_NE(view->GetOverlay(), nullptr);
  EXPECT_EQ(Marker(150, 20), 101);
}

// As soon as an animated zoom has settled, before any later layout, the zoom field and buttons
// show where it settled, and the mask overlay follows the photo.
TEST_F(SkinSelectDlgTest, TheZoomControlsShowWhereAnAnimatedZoomSettled) {
  // Twice the photo area: the photo fits at 50 %.
  MakePhoto(1336, 1040, SsMask(1336, 1040, SsColumns), true);
  Open();
  tool_zoom_test::CheckZoomSettles(dlg->GetPanel(), viewer, stage.get(), [&] {
    EXPECT_NEAR(view->GetMaskViewer()->GetScale(), viewer->GetScale(), 1e-9);
  });
}

TEST_F(SkinSelectDlgTest, ThePanelsDefaultsAndItsStoredSettings) {
  Open();
  CSkinSelectPanel *panel = dlg->GetPanel();
  EXPECT_EQ(panel->GetTool(), kSkinToolBrush);
  EXPECT_EQ(panel->GetToolRadius(), 10);
  EXPECT_TRUE(Checked(CSkinSelectPanel::kChckNavFitin));  // the photo opens fitted in
  EXPECT_TRUE(Checked(CSkinSelectPanel::kChkBrush));
  EXPECT_FALSE(Checked(CSkinSelectPanel::kChkEraser));
  EXPECT_FALSE(Checked(CSkinSelectPanel::kChkDrag));
  EXPECT_TRUE(Checked(CSkinSelectPanel::kChkBSize1));
  EXPECT_TRUE(Checked(CSkinSelectPanel::kChkESize1));
  EXPECT_FALSE(Checked(CSkinSelectPanel::kChkBSize1 + 1));
  EXPECT_TRUE(Shown(CSkinSelectPanel::kDplBrushSize));
  EXPECT_FALSE(Shown(CSkinSelectPanel::kDplEraserSize));
  EXPECT_FALSE(Enabled(CSkinSelectPanel::kBtnUndo));
  EXPECT_FALSE(Enabled(CSkinSelectPanel::kBtnRedo));
  EXPECT_FALSE(Enabled(CSkinSelectPanel::kBtnReset));
  EXPECT_TRUE(Enabled(CSkinSelectPanel::kBtnRevert));
  Close();
  EXPECT_EQ(env.settings["BrushRadius"], 10);
  EXPECT_EQ(env.settings["EraserRadius"], 10);
  EXPECT_EQ(env.settings["EditMode"], 0);
  // Stored: the eraser at 40 and the brush at 60.
  env.settings = {{"BrushRadius", 60}, {"EraserRadius", 40}, {"EditMode", 1}};
  Open();
  EXPECT_EQ(dlg->GetPanel()->GetTool(), kSkinToolEraser);
  EXPECT_EQ(dlg->GetPanel()->GetToolRadius(), 40);
  EXPECT_TRUE(Checked(CSkinSelectPanel::kChkESize1 + 2));
  EXPECT_TRUE(Checked(CSkinSelectPanel::kChkBSize1 + 3));
  EXPECT_TRUE(Shown(CSkinSelectPanel::kDplEraserSize));
  EXPECT_FALSE(Shown(CSkinSelectPanel::kDplBrushSize));
  // The pan tool keeps the row that was visible.
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyH));
  EXPECT_EQ(dlg->GetPanel()->GetTool(), kSkinToolPan);
  EXPECT_EQ(dlg->GetPanel()->GetToolRadius(), -1);
  EXPECT_TRUE(Shown(CSkinSelectPanel::kDplEraserSize));
  EXPECT_FALSE(Shown(CSkinSelectPanel::kDplBrushSize));
}

// Space under the brush: the brush cursor gives way to the open hand and the photo pans while it
// is held; at its release the cursor comes back where the pointer hovers over the photo, and off
// it the window's cursor is left as it is. Under the pan tool space changes nothing.
TEST_F(SkinSelectDlgTest, TheSpaceKeyPansInPlaceOfTheBrushCursor) {
  tool_space_test::CheckSpaceKey<CSkinSelectDlg>(stage.get(), [this] { return Reopen(); }, &env.cursors, &env.space,
                                                 {});
}

TEST_F(SkinSelectDlgTest, EraserKeyThenBracketsStepTheEraserSizeAndReportEachStep) {
  Open();
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyE));
  for (int i = 0; i < 3; ++i) dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyRightBracket));
  EXPECT_EQ(dlg->GetPanel()->GetEraserRadius(), 60);
  EXPECT_EQ(dlg->GetPanel()->GetBrushRadius(), 10);
  const std::vector<std::pair<uint32_t, int32_t>> want = {{3004, 1}, {3004, 2}, {3004, 3}};
  EXPECT_EQ(env.actions, want);
  EXPECT_TRUE(Checked(CSkinSelectPanel::kChkESize1 + 3));
  EXPECT_FALSE(Checked(CSkinSelectPanel::kChkESize1));
  // "[" back down, "B" and "]" on the brush row.
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyLeftBracket));
  EXPECT_EQ(dlg->GetPanel()->GetEraserRadius(), 40);
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyB));
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyRightBracket));
  EXPECT_EQ(dlg->GetPanel()->GetBrushRadius(), 20);
  EXPECT_EQ(env.actions.back(), (std::pair<uint32_t, int32_t>{3003, 1}));
  // Keys are ignored during a stroke.
  env.pointer = {300, 200};
  dlg->OnSysEvent(SsKey(ToolSysEvent::kLeftMouseDown, 0));
  ASSERT_TRUE(view->IsPainting());
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyE));
  EXPECT_EQ(dlg->GetPanel()->GetTool(), kSkinToolBrush);
}

TEST_F(SkinSelectDlgTest, ASizeClickUnderThePanToolSwitchesToThatRowsTool) {
  Open();
  CSkinSelectPanel *panel = dlg->GetPanel();
  const struct {
    int box;
    int32_t tool, brush, eraser;
    uint32_t code;
    int32_t index;
  } cases[] = {{CSkinSelectPanel::kChkESize1 + 1, kSkinToolEraser, 10, 20, 3004, 1},
               {CSkinSelectPanel::kChkBSize1 + 4, kSkinToolBrush, 80, 20, 3003, 4}};
  for (const auto &c : cases) {
    panel->SetTool(kSkinToolPan);
    env.actions.clear();
    panel->OnSizeClicked(panel->GetElement(c.box), nullptr);
    EXPECT_EQ(panel->GetTool(), c.tool);
    EXPECT_EQ(panel->GetBrushRadius(), c.brush);
    EXPECT_EQ(panel->GetEraserRadius(), c.eraser);
    ASSERT_EQ(env.actions.size(), 1u);
    EXPECT_EQ(env.actions[0], (std::pair<uint32_t, int32_t>{c.code, c.index}));
    EXPECT_TRUE(Checked(c.tool == kSkinToolBrush ? CSkinSelectPanel::kChkBrush : CSkinSelectPanel::kChkEraser));
    EXPECT_FALSE(Checked(CSkinSelectPanel::kChkDrag));
  }
}

TEST_F(SkinSelectDlgTest, ALargePhotoOpensOnItsHalfSizeImage) {
  // The mask is at the engine's size (an odd width loses its column).
  const struct {
    int32_t w, h;
    bool decodes;
    double scale;
    int32_t work_w, work_h;
    bool tips;
  } cases[] = {{2001, 2001, true, 2.0, 1001, 1001, true},
               {2001, 2001, false, 1.0, 2001, 2001, true},
               {2000, 2000, true, 1.0, 2000, 2000, false}};
  for (const auto &c : cases) {
    const int32_t mw = c.w & ~1;
    MakePhoto(c.w, c.h, SsMask(mw, c.h, [](int x, int) { return x < 1000 ? 10 : 200; }), true);
    env.half = nullptr;
    if (c.decodes) env.half = edit_view_test::GradientImage(1001, 1001);
    env.half_decodes = 0;
    Open();
    EXPECT_EQ(env.half_decodes, c.w * c.h > 2000 * 2000 ? 1 : 0);
    EXPECT_DOUBLE_EQ(view->GetWorkingScale(), c.scale) << c.w << " " << c.decodes;
    EXPECT_EQ(view->GetElement(CSkinSelectViewMgr::kDplTips)->GetVisible() != 0, c.tips);
    const ZBImageRecord *r = view->GetOverlay()->GetImageRecord();
    EXPECT_EQ(static_cast<int32_t>(r->width), c.work_w);
    EXPECT_EQ(static_cast<int32_t>(r->height), c.work_h);
    BPOffscreen *layer = BP_GetLayerMask(view->GetStack(), 0);
    EXPECT_EQ(layer->lWidth, c.work_w);
    EXPECT_EQ(layer->lHeight, c.work_h);
    int32_t vw = 0, vh = 0;
    viewer->GetImageSize(&vw, &vh);
    EXPECT_EQ(vw, c.work_w);
    EXPECT_EQ(vh, c.work_h);
    if (c.decodes && c.scale == 2.0) {
      // The whole working image in view.
      viewer->SetScale(0.25);
      stage->Settle();
      // A stroke at working pixels comes back at the mask's own size.
      Stroke({20, 50}, {80, 50});
      dlg->OnOK();
      CImageData *stored = nullptr;
      ASSERT_TRUE(env.photo->GetSkinMask(&stored));
      EXPECT_EQ(stored->GetImageRecord()->width, static_cast<uint32_t>(mw));
      EXPECT_EQ(stored->GetImageRecord()->height, static_cast<uint32_t>(c.h));
      EXPECT_EQ(SsMaskAt(stored, 100, 100), 255);  // working (50, 50)
      EXPECT_EQ(SsMaskAt(stored, 100, 300), 10);
      EXPECT_EQ(SsMaskAt(stored, 1500, 100), 200);
      stored->Release();
    }
    Close();
  }
}

TEST_F(SkinSelectDlgTest, OkKeepsTheBytesOfAMaskAtAnotherSizeWhereNothingWasPainted) {
  // The engine's mask at a quarter of the photo's size, with values that scaling would blur.
  auto noise = [](int x, int y) { return 1 + (x * 37 + y * 91 + (x * y) % 13) % 254; };
  for (bool paint : {false, true}) {
    MakePhoto(400, 300, SsMask(100, 75, noise), false);
    Open();
    if (paint) Stroke({40, 40}, {80, 40});  // mask row 10, columns 10..20, radius 2.5
    dlg->OnOK();
    CImageData *stored = nullptr;
    ASSERT_TRUE(env.photo->GetSkinMask(&stored));
    ASSERT_EQ(stored->GetImageRecord()->width, 100u);
    ASSERT_EQ(stored->GetImageRecord()->height, 75u);
    int kept = 0, far = 0;
    for (int y = 0; y < 75; ++y)
      for (int x = 0; x < 100; ++x) {
        const bool near = paint && y >= 4 && y <= 16 && x >= 4 && x <= 26;
        if (near) continue;
        ++far;
        kept += SsMaskAt(stored, x, y) == noise(x, y);
      }
    EXPECT_EQ(kept, far) << paint;
    if (paint) {
      EXPECT_EQ(SsMaskAt(stored, 15, 10), 255);
      EXPECT_FALSE(env.photo->GetSkinMaskFlag());
    }
    stored->Release();
    Close();
  }
}

TEST_F(SkinSelectDlgTest, OkAfterAReDetectionKeepsTheNewMaskWhenTheWindowCloses) {
  Open();
  dlg->GetPanel()->Revert();
  FinishDetection(SsMask(400, 300, [](int, int) { return 250; }));
  dlg->OnOK();
  dlg->OnCloseWindow();  // the window's own close after OK
  CImageData *mask = nullptr;
  ASSERT_TRUE(env.photo->GetSkinMask(&mask));
  EXPECT_EQ(SsMaskAt(mask, 20, 20), 250);
  mask->Release();
  EXPECT_TRUE(env.photo->GetSkinMaskFlag());
}

TEST_F(SkinSelectDlgTest, ResetGoesBackToTheMaskAtOpeningOrWithoutOneToThePhotosMask) {
  for (bool at_opening : {true, false}) {
    MakePhoto(400, 300, at_opening ? SsMask(400, 300, SsColumns) : CZBAutoPtr<CImageData>(), true);
    Open();
    if (!at_opening) FinishDetection(SsMask(400, 300, SsColumns));
    ASSERT_FALSE(CoverShown());
    ASSERT_NE(view->GetOverlay(), nullptr);
    ASSERT_EQ(Marker(50, 50), 1);
    Stroke({20, 50}, {80, 50});
    ASSERT_EQ(Marker(50, 50), 100);
    // The photo's mask changes behind the window: only a window without an opening mask takes it.
    env.photo->SetSkinMask(SsMask(400, 300, [](int, int) { return 200; }));
    dlg->GetPanel()->Reset();
    EXPECT_EQ(Marker(50, 50), at_opening ? 1 : 101) << at_opening;
    EXPECT_EQ(Marker(150, 200), 101);
    EXPECT_FALSE(Enabled(CSkinSelectPanel::kBtnUndo));
    EXPECT_FALSE(Enabled(CSkinSelectPanel::kBtnReset));
    Close();
  }
}

TEST_F(SkinSelectDlgTest, HoverNamesTheToolAndPreviewsTheSizeAtTheViewersRightEdge) {
  Open();
  CSkinSelectPanel *panel = dlg->GetPanel();
  auto *pen = dynamic_cast<PubQuindle::TextBlock *>(panel->GetElement(CSkinSelectPanel::kTxtPen));
  ASSERT_NE(pen, nullptr);
  auto text = [&] {
    char buffer[64] = {0};
    pen->GetText(buffer, sizeof buffer);
    return std::string(buffer);
  };
  EXPECT_EQ(text(), "IDS_SKIN_BRUSH");
  quindle_harness::Input input(stage->window);
  auto centre = [&](int index) {
    PubQuindle::Element *e = panel->GetElement(index);
    return DPOINT{e->GetActualX() + e->GetActualWidth() / 2, e->GetActualY() + e->GetActualHeight() / 2};
  };
  const struct {
    int box;
    const char *name;
  } tools[] = {{CSkinSelectPanel::kChkEraser, "IDS_SKIN_ERASER"}, {CSkinSelectPanel::kChkDrag, "IDS_PAN_TOOL"},
               {CSkinSelectPanel::kChkBrush, "IDS_SKIN_BRUSH"}};
  for (const auto &t : tools) {
    input.Move(centre(t.box));
    stage->Settle();
    EXPECT_EQ(text(), t.name);
    input.Move({850, 590});
    stage->Settle();
    EXPECT_EQ(text(), "IDS_SKIN_BRUSH");  // the current tool again
  }
  // Over the third brush size: its cursor at the viewer's right edge, at the box's height.
  PubQuindle::Element *box = panel->GetElement(CSkinSelectPanel::kChkBSize1 + 2);
  input.Move(centre(CSkinSelectPanel::kChkBSize1 + 2));
  stage->Settle();
  ASSERT_TRUE(view->GetElement(CSkinSelectViewMgr::kCanCursor)->GetVisible());
  for (int i = 0; i < kSkinSizeCount; ++i)
    EXPECT_EQ(view->GetElement(CSkinSelectViewMgr::kImgBrush1 + i)->GetVisible() != 0, i == 2) << i;
  PubQuindle::PhotoViewer *right = viewer->GetRightViewer();
  PubQuindle::Element *pan = view->GetElement(CSkinSelectViewMgr::kPanBrush);
  EXPECT_NEAR(pan->GetCanvasLeft(), right->GetActualWidth() - 40 - 40, 1e-6);
  EXPECT_NEAR(pan->GetCanvasTop(), box->GetActualY() + box->GetActualHeight() / 2 - right->GetActualY() - 40, 1e-6);
  input.Move({850, 590});
  stage->Settle();
  EXPECT_FALSE(view->GetElement(CSkinSelectViewMgr::kCanCursor)->GetVisible());
  input.Move(centre(CSkinSelectPanel::kChkBSize1));
  stage->Settle();
  EXPECT_TRUE(view->GetElement(CSkinSelectViewMgr::kCanCursor)->GetVisible());
  EXPECT_TRUE(view->GetElement(CSkinSelectViewMgr::kImgBrush1)->GetVisible());
  input.Move({850, 590});
  stage->Settle();
  // The eraser's row shows the eraser's cursor.
  dlg->OnSysEvent(SsKey(ToolSysEvent::kKeyUp, kToolKeyE));
  stage->Settle();
  input.Move(centre(CSkinSelectPanel::kChkESize1 + 1));
  stage->Settle();
  ASSERT_TRUE(view->GetElement(CSkinSelectViewMgr::kCanCursor)->GetVisible());
  EXPECT_TRUE(view->GetElement(CSkinSelectViewMgr::kPanEraser)->GetVisible());
  EXPECT_FALSE(view->GetElement(CSkinSelectViewMgr::kPanBrush)->GetVisible());
  for (int i = 0; i < kSkinSizeCount; ++i)
    EXPECT_EQ(view->GetElement(CSkinSelectViewMgr::kImgEra1 + i)->GetVisible() != 0, i == 1) << i;
  input.Move({850, 590});
  stage->Settle();
  // With the last hover point on the photo the real cursor stays there: no preview.
  input.Move({300, 250});
  stage->Settle();
  input.Move({850, 590});
  stage->Settle();
  input.Move(centre(CSkinSelectPanel::kChkESize1 + 1));
  stage->Settle();
  EXPECT_FALSE(view->GetElement(CSkinSelectViewMgr::kCanCursor)->GetVisible());
}

TEST_F(SkinSelectDlgTest, BrushDiametersFollowTheScaleAndTheHighResolutionFlag) {
  const struct {
    double scale, backing;
    int32_t size, radius, diameter;
  } cases[] = {{1.0, 1.0, 10, 10, 19}, {1.0, 2.0, 10, 10, 38}, {2.0, 1.0, 10, 5, 9},
               {2.0, 2.0, 80, 40, 158}, {1.0, 1.0, 0, 0, 0}};
  for (const auto &c : cases) {
    env.backing = c.backing;
    Open();
    viewer->SetScale(c.scale);
    stage->Settle();
    view->UpdateBrushSize(c.size);
    EXPECT_EQ(view->GetBrushRadius(), c.radius) << c.scale << " " << c.backing;
    EXPECT_EQ(view->GetBrushDiameter(), c.diameter) << c.scale << " " << c.backing;
    Close();
  }
}

}  // namespace
