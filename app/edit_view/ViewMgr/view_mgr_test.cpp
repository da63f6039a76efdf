// The view manager on "LE_ViewerPart.xml" with fakes of the photo set, the side panels and the
// edit pipeline: the states of a shown photo, the face strip's width, the acceptance of edit
// results with the overlay rule, a failed edit, refreshing faces by owner, the texts.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "face_strip_panel.h"
#include "ViewMgr.h"
#include "ViewerElements.h"
#include "face_info.h"
#include "media_set.h"
#include "quindle/Button.h"
#include "quindle/TextBlock.h"
#include "quindle_harness/Stage.h"
#include "quindle_harness/XServer.h"


namespace {

using PubQuindle::Element;
using PubQuindle::EventArgs;
using PubQuindle::Resources;
using PubQuindle::TextBlock;
using PubQuindle::kEventClicked;

const std::string VmUIFolder() { return std::string(VIEW_MGR_RESOURCES) + "/UI"; }

// A 24-bit bitmap with all its bytes set to one value, so images with different values are easy to
// tell apart. A row of 40 pixels takes 120 bytes, already a multiple of four.
CZBAutoPtr<CImageData> VmImage(int32_t w, int32_t h, uint8_t value) {
  const int64_t pitch = DibPitch(w, 24);
  std::vector<uint8_t> dib(kDibHeaderSize + static_cast<size_t>(pitch * h), value);
  // Written after the fill, which has covered the header bytes as well.
  FillDibHeader(dib.data(), w, h, 24);
  CZBAutoPtr<CImageData> image(new CImageData);
  int32_t scale = 1;
  image->SetImage(kPixelFormatDib, dib.data(), static_cast<uint32_t>(dib.size()), w, h, 24, &scale);
  return image;
}

// Plays the program around the view manager. Tests set the photos, records and settings, and read
// back what was asked for in the counters and lists. Nothing is carried out: a submitted edit is
// merely counted, and a test reports its end itself through OnEditDone.
struct VmFakeEnv : IViewMgrEnv {
  bool has_set = true;
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  int32_t current = 0;
  // The paths that count as files on disk. Add puts each photo's path in, and a test clears the
  // set to make the files disappear.
  std::set<std::string> existing;
  CleanupParams cleanup{};
  EffectParams effect{};
  bool has_records = true;
  // queued holds the index of the last photo sent to detection, with -1 for none, since 0 is a
  // valid index.
  int submits = 0, guides_02 = 0, guides_22 = 0, warnings = 0, queued = -1, bin_refreshes = 0, res_status = 0;
  std::vector<int32_t> windows;
  std::vector<std::pair<uint32_t, uint8_t>> actions;
  std::map<std::string, int32_t> settings;

  bool HasPhotoSet() override { return has_set; }
  CMediaInfo *GetCurrentPhoto() override { return GetPhotoAt(current); }
  CMediaInfo *GetPhotoAt(int32_t i) override {
    // An index outside the list gives null, which the tests use to play a set without a current
    // photo.
    return i >= 0 && i < static_cast<int32_t>(photos.size()) ? photos[i].operator->() : nullptr;
  }
  int32_t GetCurrentIndex() override { return current; }
  bool FileExists(const std::string &path) override { return existing.count(path) > 0; }
  void GetCurrentEffectParams(const CleanupParams **c, const EffectParams **e) override {
    *c = has_records ? &cleanup : nullptr;
    *e = has_records ? &effect : nullptr;
  }
  // The counter is raised before the comparison, so the answer is true from the first submit on.
  bool SubmitEdit(const CleanupParams *, const EffectParams *) override { return ++submits > 0; }
  std::string Text(const char *id) override {
    if (!std::strcmp(id, "IDS_APPLYSTYLETIPS_ALL")) return "Style \"%s\" applied to all photos";
    if (!std::strcmp(id, "IDS_CANCELSTYLETIPS_CUR")) return "%d %s";  // a bad translation
    // Other ids come back unchanged, so the tests compare message ids and do not depend on a
    // language file.
    return id;
  }
  int32_t GetUserSetting(const char *, const char *key, int32_t fallback) override {
    auto it = settings.find(key);
    return it == settings.end() ? fallback : it->second;
  }
  void SetUserSetting(const char *, const char *key, int32_t value) override { settings[key] = value; }
  // A request for any range but 0 to 2 is counted in guides_22.
  void ShowGuide(int32_t first, int32_t last) override { (first == 0 && last == 2 ? guides_02 : guides_22)++; }
  void OpenPhotoWarning() override { ++warnings; }
  void TrackAction(uint32_t code, uint8_t value) override { actions.push_back({code, value}); }
  void QueueDetection(int32_t index) override { queued = index; }
  void RefreshCurrentBinItem() override { ++bin_refreshes; }
  void SetResImageStatus(int32_t s) override { res_status = s; }
  void RequestWindowChangeByTag(int32_t tag) override { windows.push_back(tag); }

  // A photo with `faces` faces (none: no face set).
  CMediaInfo *Add(const std::string &path, int32_t image_state, int32_t detect, int32_t faces, uint32_t owner = 0) {
    // The list takes its own reference below, so the returned plain pointer is good until a test
    // clears photos, which several do between rows.
    CZBAutoPtr<CMediaInfo> p(new CMediaInfo(path.c_str(), owner));
    p->SetImage(VmImage(40, 30, 100));
    p->SetImageStatus(image_state);
    p->SetDetectStatus(detect);
    MediaPhotoInfo info;
    info.frameWidth = 40, info.frameHeight = 30;
    p->SetPhotoInfo(&info);
    // With no faces the photo gets no face set at all, which is different from an empty one.
    if (faces > 0) {
      CZBAutoPtr<CFaceInfoSet> set(new CFaceInfoSet(path.c_str(), 0));
      for (int32_t i = 0; i < faces; ++i) {
        CZBAutoPtr<CFaceInfo> f(new CFaceInfo());
        set->AddFace(f);
      }
      p->SetFaceInfoSet(set);
    }
    existing.insert(path);
    photos.push_back(p);
    return p;
  }
};

// Gives an empty string for a null element or one that is not a text block, and cuts longer texts
// to 255 bytes.
std::string VmText(Element *e) {
  auto *t = dynamic_cast<TextBlock *>(e);
  char buffer[256] = {0};
  if (t) t->GetText(buffer, sizeof buffer);
  return buffer;
}

// Loads the real viewer markup on an 800 by 600 stage and puts the manager on it, with the fake
// environment and the plain strip. The manager starts hidden, so a test adds its photos first and
// then calls Show.
class ViewMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(quindle_harness::SharedXServer().ok());
    stage = std::make_unique<quindle_harness::Stage>(800, 600);
    Resources *merged = stage->app->RetainResource();
    Resources *dict = nullptr;
    const std::string skin = std::string(VIEW_MGR_RESOURCES) + "/UI/Skin/Default/Skin-Resource.xml";
    // The skin dictionary is merged in when its colour cannot be found yet, and before the markup
    // is loaded.
    if (!merged->RetainResValue("Clr_WindowBack") && stage->app->LoadAbsResource(skin.c_str(), &dict) && dict) {
      merged->InsertMergedResource(merged->GetMergedResourceCount(), dict);
      dict->Release();
    }
    merged->Release();
    Element *tree = nullptr;
    const std::string path = VmUIFolder() + "/LE_ViewerPart.xml";
    ASSERT_TRUE(stage->app->LoadUIByAbsolutePath(path.c_str(), &tree, nullptr) && tree);
    stage->SetRoot(tree);
    tree->Release();
    root = stage->Root();
    CZBAutoPtr<Element> grid = FindElementAs<Element>(root, "TMG_lumetta");
    auto strip_owned = std::make_unique<CFaceStripPanel>(grid);
    // The manager takes over ownership below, so this pointer is kept for the tests and is good as
    // long as mgr lives.
    strip = strip_owned.get();
    // The guide counts as seen, so showing a photo does not ask for it; the test of the guide sets
    // the value back to 1.
    env.settings["SelectStyle_FIRSTLOAD"] = 0;
    mgr = new CViewMgr(&env, stage->app, root, VmUIFolder(), std::move(strip_owned));
    ASSERT_TRUE(mgr->Init());
  }
  void TearDown() override {
    // The manager lets go of the elements while the stage that holds them still exists.
    if (mgr) mgr->Uninit();
    mgr = nullptr;
    stage.reset();
  }
  // A missing element also counts as not visible, so a false here proves little unless the element
  // is known to exist; the test of the table checks that.
  bool Visible(int index) {
    Element *e = mgr->GetElement(index);
    return e && e->GetVisible();
  }
  std::string Message() {
    return VmText(mgr->GetElement(CViewMgr::kTxtMessage));
  }
  // The image on the right half, where the edited result appears, or null when nothing is set. The
  // compare viewer is made by the first Show, so this must not be called before it.
  CImageData *RightImage() {
    CImgDataProvider *p = mgr->GetCompareViewer()->GetProvider(false);
    return p && p->GetLayer() ? p->GetLayer()->GetImage() : nullptr;
  }
  std::unique_ptr<quindle_harness::Stage> stage;
  Element *root = nullptr;
  VmFakeEnv env;
  CFaceStripPanel *strip = nullptr;
  CZBAutoPtr<CViewMgr> mgr;
};

TEST(ViewMgrTextTest, NameSizeStripWidthAndCheckedSubstitution) {
  // The name is cut at its first dot and not at the extension.
  EXPECT_EQ(PhotoDisplayName("/p/a.b.jpg"), "a");
  EXPECT_EQ(PhotoDisplayName("noext"), "noext");
  EXPECT_EQ(PhotoDisplaySize(3200, 3750), "3200 X 3750");
  const struct {
    int32_t n;
    double width;
  } rows[] = {{1, 104}, {2, 168}, {5, 360}, {8, 360}};
  // The width is the item width times the number of faces, at most five, plus 40: 64 * 2 + 40 =
  // 168, and both 5 and 8 faces give 360.
  for (const auto &r : rows) EXPECT_DOUBLE_EQ(FaceStripWidth(64, r.n), r.width) << r.n;
  EXPECT_EQ(SubstituteOneString("Style \"%s\" on", "Soft"), "Style \"Soft\" on");
  // A numbered place is accepted like a plain one, and a doubled percent sign becomes a single
  // one.
  EXPECT_EQ(SubstituteOneString("%1$s 100%%", "X"), "X 100%");
  EXPECT_EQ(SubstituteOneString("%s %s", "X"), "%s %s");   // two places: left as it is
  EXPECT_EQ(SubstituteOneString("%n %s", "X"), "%n %s");   // a refused specification
  EXPECT_EQ(SubstituteOneString("none", "X"), "none");
}

TEST_F(ViewMgrTest, InitFindsTheTableAndHidesTheExtras) {
  for (int i = 0; i < CViewMgr::kElementCount; ++i) EXPECT_NE(mgr->GetElement(i), nullptr) << CViewMgr::kElementNames[i];
  EXPECT_FALSE(Visible(CViewMgr::kBtnRefreshFace));
  EXPECT_FALSE(Visible(CViewMgr::kChkShowDemo));
  EXPECT_FALSE(Visible(CViewMgr::kDplInfo));
  EXPECT_FALSE(Visible(CViewMgr::kNpWaiting));
  // Without a root element there is nothing to search, and Init has to say so and not crash.
  CZBAutoPtr<CViewMgr> bare(new CViewMgr(&env, stage->app, nullptr, VmUIFolder(), nullptr));
  EXPECT_FALSE(bare->Init());
}

// A photo with the no-face state: the tip says whether no face was found, the file cannot be
// decoded or it is gone; the stored state stays the one the detector and the loader set.
TEST_F(ViewMgrTest, TheNoFaceTipTellsDamagedAndMissingFilesApart) {
  // The missing file wins over the image state: a photo that was decoded but is gone from disk
  // still gets the missing tip.
  const struct {
    int32_t image;
    bool exists;
    const char *tip;
  } rows[] = {{kImageStateLoaded, true, "IDS_NOFACE_TIPS"},
              {kImageStateFailed, true, "IDS_PHOTO_DAMAGED_TIPS"},
              {kImageStateFailed, false, "IDS_PHOTO_MISSING_TIPS"},
              {kImageStateLoaded, false, "IDS_PHOTO_MISSING_TIPS"}};
  int i = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(i);
    env.photos.clear();
    env.existing.clear();
    // Hiding forgets the shown path, so the next Show displays the new photo from the start.
    mgr->Show(false, 0);
    env.Add("/p/state" + std::to_string(i++) + ".jpg", r.image, kDetectStateNoFace, 0);
    // Add has just registered the file, so it is taken out again for the rows that need it
    // missing.
    if (!r.exists) env.existing.clear();
    mgr->Show(true, 0);
    EXPECT_TRUE(Visible(CViewMgr::kDplTips));
    auto *tip = dynamic_cast<TextBlock *>(mgr->GetElement(CViewMgr::kTxtNoFaceTips));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(VmText(tip), r.tip);
    // The tip is worked out for display alone and must not be written back into the photo.
    EXPECT_EQ(env.photos.back()->GetDetectStatus(), kDetectStateNoFace);
  }
  // Shown while its decode runs, then the decode fails: the tip follows.
  env.photos.clear();
  mgr->Show(false, 0);
  env.Add("/p/late.jpg", kImageStateLoading, kDetectStateNoFace, 0);
  mgr->Show(true, 0);
  auto *tip = dynamic_cast<TextBlock *>(mgr->GetElement(CViewMgr::kTxtNoFaceTips));
  ASSERT_NE(tip, nullptr);
  // While the decode is still running the damage is not known yet, so the plain tip stands.
  EXPECT_EQ(VmText(tip), "IDS_NOFACE_TIPS");
  env.photos.back()->SetImageStatus(kImageStateFailed);
  const std::string late = "/p/late.jpg";
  // The image event has to refresh the tip, because the photo stays on screen and no new Show
  // follows.
  mgr->OnPhotoSetEvent(kMediaEventImageReady, 0, &late);
  EXPECT_EQ(VmText(tip), "IDS_PHOTO_DAMAGED_TIPS");
  EXPECT_TRUE(Visible(CViewMgr::kDplTips));
}

// image state, detection state, file exists, faces -> overlay text, tip, bar, tools, submitted.
TEST_F(ViewMgrTest, ShowPhotoStates) {
  // Makeup with whitening gives the engine something to do; otherwise even the row with faces and
  // a loaded image would submit nothing.
  env.effect.EnableMakeup = 1;
  env.effect.SkinWhiten.Enable = 1;
  // An edit needs both the full image and ready faces, which one row alone has. In the last row
  // the faces are ready but the image is still loading, so the detection text stays and the tools
  // stay hidden. In the third the file is missing, and an overlay would wait for an image that
  // cannot come.
  const struct {
    int32_t image, detect;
    bool exists;
    int32_t faces;
    const char *overlay;  // null: hidden
    bool tip, bar, tools;
    int submits;
  } rows[] = {
      {kImageStateLoading, 256, true, 0, "IDS_DETETINGFACE", false, true, false, 0},
      {kImageStateLoaded, 256, true, 0, "IDS_DETETINGFACE", false, true, false, 0},
      {kImageStateLoading, 256, false, 0, nullptr, false, true, false, 0},
      {kImageStateLoaded, kDetectStateNoFace, true, 0, nullptr, true, false, false, 0},
      {kImageStateLoaded, kDetectStateFacesReady, true, 2, "IDS_PROCESSING", false, true, true, 1},
      {kImageStateLoading, kDetectStateFacesReady, true, 2, "IDS_DETETINGFACE", false, true, false, 0},
  };
  int i = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(i);
    env.photos.clear();
    env.existing.clear();
    // Reset per row, so the count belongs to this row's show alone.
    env.submits = 0;
    mgr->Show(false, 0);
    env.Add("/p/photo" + std::to_string(i++) + ".jpg", r.image, r.detect, r.faces);
    if (!r.exists) env.existing.clear();
    mgr->Show(true, 0);
    ASSERT_NE(mgr->GetCompareViewer(), nullptr);
    EXPECT_EQ(Visible(CViewMgr::kNpWaiting), r.overlay != nullptr);
    if (r.overlay) EXPECT_EQ(Message(), r.overlay);
    EXPECT_EQ(Visible(CViewMgr::kDplTips), r.tip);
    EXPECT_EQ(Visible(CViewMgr::kDplViewBar), r.bar);
    EXPECT_EQ(Visible(CViewMgr::kChkShowKeypoints), r.tools);
    EXPECT_EQ(Visible(CViewMgr::kBtnSkin), r.tools);
    EXPECT_EQ(env.submits, r.submits);
    // The name and size panel is there in all these states, whatever became of the image or the
    // faces.
    EXPECT_TRUE(Visible(CViewMgr::kDplInfo));
  }
}

TEST_F(ViewMgrTest, NothingSwitchedOnRequestsNoEditAndNoOverlay) {
  env.Add("/p/a.jpg", kImageStateLoaded, kDetectStateFacesReady, 1);
  mgr->Show(true, 0);
  // With the records all zero the photo is shown as it is, and an overlay would have no finished
  // edit to take it away.
  EXPECT_EQ(env.submits, 0);
  EXPECT_FALSE(Visible(CViewMgr::kNpWaiting));
  SpotParams spots{};
  spots.count = 1;
  env.photos[0]->SetSpotParams(&spots);
  // Hidden and shown again, because a spot stored in the photo does not start an edit by itself.
  mgr->Show(false, 0);
  mgr->Show(true, 0);
  EXPECT_EQ(env.submits, 1);  // a stored spot is enough
  EXPECT_EQ(Message(), "IDS_PROCESSING");
}

TEST_F(ViewMgrTest, InfoPanelAndSamePathIgnoringCase) {
  env.Add("/p/Holiday.2024.jpg", kImageStateLoaded, kDetectStateNoFace, 0);
  // Differs from the first photo in the case of its path, and also has faces, so a wrongly
  // repeated show would be noticed.
  env.Add("/P/HOLIDAY.2024.JPG", kImageStateLoaded, kDetectStateFacesReady, 3);
  mgr->Show(true, 0);
  auto *name = dynamic_cast<TextBlock *>(mgr->GetElement(CViewMgr::kTxtName));
  auto *size = dynamic_cast<TextBlock *>(mgr->GetElement(CViewMgr::kTxtSize));
  ASSERT_TRUE(name && size);
  // "Holiday.2024.jpg" is cut at the first dot, so the year goes too.
  EXPECT_EQ(VmText(name), "Holiday");
  EXPECT_EQ(VmText(size), "40 X 30");
  env.current = 1;
  mgr->OnPhotoSetEvent(kMediaEventCurrentChanged, 1, nullptr);
  EXPECT_TRUE(Visible(CViewMgr::kDplTips));  // same path in other case: not shown again
  // The second photo has three faces; an empty strip proves that it was not displayed.
  EXPECT_EQ(strip->GetItemCount(), 0);
}

TEST_F(ViewMgrTest, StripHoldsOneItemPerFaceAndIsAtMostFiveWide) {
  for (int32_t n : {1, 2, 5, 8}) {
    SCOPED_TRACE(n);
    env.photos.clear();
    mgr->Show(false, 0);
    env.Add("/p/f" + std::to_string(n) + ".jpg", kImageStateLoaded, kDetectStateFacesReady, n);
    mgr->Show(true, 0);
    EXPECT_EQ(strip->GetItemCount(), n);
    CZBAutoPtr<Element> grid = FindElementAs<Element>(root, "TMG_lumetta");
    // Two faces give 64 * 2 + 40 = 168, and eight give the same 360 as five, although the strip
    // holds all eight items.
    EXPECT_DOUBLE_EQ(grid->GetWidth(), kFaceItemWidth * std::min(n, 5) + 40);
  }
}

// success, type, result ready, current photo, records equal -> shown, overlay hidden, dropped.
TEST_F(ViewMgrTest, EditDoneAcceptanceAndOverlay) {
  // An edit must be requested by Show, so that the overlay is up before the result arrives; the
  // rows test whether it then goes.
  env.effect.EnableMakeup = 1;
  env.effect.SkinWhiten.Enable = 1;
  // A result is shown if the edit succeeded, has type 17, is ready and belongs to the photo on
  // screen. The overlay goes when the records sent equal the current ones, since otherwise a newer
  // edit is still expected. A failure hides it under the same condition, but shows nothing.
  const struct {
    bool success;
    int32_t type;
    bool ready, current, equal;
    bool shown, overlay_hidden, dropped;
  } rows[] = {
      {true, 17, true, true, true, true, true, false},
      {true, 17, true, true, false, true, false, false},  // a newer request is on its way
      {true, 17, false, true, true, false, false, false},
      {true, 16, true, true, true, false, false, false},
      {true, 17, true, false, true, false, false, true},   // another photo: dropped from memory
      {false, 17, false, true, true, false, true, false},
      {false, 17, false, true, false, false, false, false},
  };
  int i = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(i);
    env.photos.clear();
    mgr->Show(false, 0);
    CMediaInfo *on_screen = env.Add("/p/e" + std::to_string(i) + ".jpg", kImageStateLoaded, kDetectStateFacesReady, 1);
    CMediaInfo *other = env.Add("/p/other" + std::to_string(i++) + ".jpg", kImageStateLoaded, kDetectStateFacesReady, 1);
    mgr->Show(true, 0);
    ASSERT_TRUE(Visible(CViewMgr::kNpWaiting));
    // The other photo is in the set but not on screen, as after a quick change of photo while its
    // edit was running.
    CMediaInfo *target = r.current ? on_screen : other;
    CZBAutoPtr<CImageData> result = VmImage(40, 30, 200);
    // Set after the show, so the right half can only get this image through OnEditDone.
    target->SetResultImage(result);
    target->SetResultImageStatus(r.ready ? kImageStateLoaded : 0);
    CZBAutoPtr<CEditOperation> op(new CEditOperation());
    EffectParams sent = env.effect;
    // Ten more than the current record makes the finished edit look like an older request.
    if (!r.equal) sent.SkinWhiten.nIntensity += 10;
    op->SetCleanupParams(&env.cleanup);
    op->SetEffectParams(&sent);
    CZBAutoPtr<CPhotoEditTask> task(new CPhotoEditTask(target, r.type, op, false, false));
    // Cleared after Show, so that the value checked below comes from OnEditDone.
    env.res_status = 0;
    mgr->OnEditDone(kEditDoneEvent, r.success, task);
    EXPECT_EQ(RightImage() == result.operator->(), r.shown);
    EXPECT_EQ(!Visible(CViewMgr::kNpWaiting), r.overlay_hidden);
    // The status is reported when the result is both shown and final. In the second row the image
    // is shown while a newer edit is pending, so nothing is reported.
    EXPECT_EQ(env.res_status, r.shown && r.overlay_hidden ? 1 : 0);
    // For rows without a ready result both sides are true, so this tests the ready ones: the
    // result keeps its loaded state unless it was dropped.
    EXPECT_EQ(target->GetResultImageStatus() != kImageStateLoaded || !r.ready, r.dropped || !r.ready);
  }
}

TEST_F(ViewMgrTest, AFailedEditShowsTheErrorAndNotAStaleResult) {
  env.effect.EnableMakeup = 1;
  env.effect.SkinWhiten.Enable = 1;
  CMediaInfo *photo = env.Add("/p/fail.jpg", kImageStateLoaded, kDetectStateFacesReady, 1);
  // An earlier result that is already loaded, so Show puts it on the right half before the new
  // edit ends.
  CZBAutoPtr<CImageData> stale = VmImage(40, 30, 7);
  photo->SetResultImage(stale);
  photo->SetResultImageStatus(kImageStateLoaded);
  mgr->Show(true, 0);
  ASSERT_EQ(RightImage(), stale.operator->());
  CZBAutoPtr<CEditOperation> op(new CEditOperation());
  op->SetCleanupParams(&env.cleanup);
  op->SetEffectParams(&env.effect);
  CZBAutoPtr<CPhotoEditTask> task(new CPhotoEditTask(photo, 17, op, false, false));
  // The task carries the name of the step that failed, and the manager's error text has to repeat
  // it.
  task->SetStatus(EditStatus{"makeup", {}});
  mgr->OnEditDone(kEditDoneEvent, false, task);
  CImageData *before = nullptr;
  ASSERT_TRUE(photo->GetImage(&before));
  // After the failure the right half goes back to the unedited image, so the old result is not
  // taken for the new one.
  EXPECT_EQ(RightImage(), before);
  before->Release();
  EXPECT_FALSE(Visible(CViewMgr::kNpWaiting));
  EXPECT_NE(mgr->GetEditError().find("failed at makeup"), std::string::npos);
  // No result was accepted, so none is reported either.
  EXPECT_EQ(env.res_status, 0);
}

TEST_F(ViewMgrTest, RefreshFacesByOwner) {
  // The owner decides what a refresh does. A sample's faces go back to their detected points at
  // once, an imported photo is sent to the detector again, and an export source keeps its faces.
  CMediaInfo *sample = env.Add("/s/mm.jpg", kImageStateLoaded, kDetectStateFacesReady, 2, kMediaSetSample);
  mgr->Show(true, 0);
  CFaceInfo *face = nullptr;
  CFaceInfoSet *faces = nullptr;
  ASSERT_TRUE(sample->GetFaceInfoSet(&faces));
  faces->GetFaceAt(0, &face);
  CFaceFeaturePointsParam moved = *face->GetFeaturePoints();
  // Moves the current points away from the detected ones, so that the reset has something to undo.
  moved.left += 5;
  face->SetFeaturePoints(&moved);
  // Called directly with null arguments, as the handler needs neither the sender nor the event.
  mgr->OnRefreshFaceClicked(nullptr, nullptr);
  EXPECT_TRUE(face->GetFeaturePoints()->SameAs(*face->GetDetectedFeaturePoints()));
  // Nothing goes to the detector, and the strip keeps its two items.
  EXPECT_EQ(env.queued, -1);
  EXPECT_EQ(strip->GetItemCount(), 2);
  face->Release();
  faces->Release();

  env.photos.clear();
  mgr->Show(false, 0);
  env.Add("/p/imp.jpg", kImageStateLoaded, kDetectStateFacesReady, 2, kMediaSetImported);
  mgr->Show(true, 0);
  mgr->OnRefreshFaceClicked(nullptr, nullptr);
  EXPECT_EQ(env.queued, 0);
  // The old faces are dropped at once, so the strip stays empty and the overlay is up until the
  // detector reports.
  EXPECT_EQ(strip->GetItemCount(), 0);
  EXPECT_EQ(Message(), "IDS_DETETINGFACE");
  EXPECT_EQ(env.photos[0]->GetFaceCount(), 0);
  // The detector reports: the strip comes back when faces are ready.
  env.photos[0]->SetDetectStatus(kDetectStateNoFace);
  // The detector's path is matched without regard to case, unlike the path of an image event.
  mgr->OnDetectEvent(kFacesDetectedEvent, "/P/IMP.JPG");
  EXPECT_TRUE(Visible(CViewMgr::kDplTips));
  EXPECT_FALSE(Visible(CViewMgr::kNpWaiting));

  env.photos.clear();
  mgr->Show(false, 0);
  env.Add("/x/other.jpg", kImageStateLoaded, kDetectStateFacesReady, 1, kMediaSetExportSource);
  // Reset, because the imported photo above left index 0 here.
  env.queued = -1;
  mgr->Show(true, 0);
  mgr->OnRefreshFaceClicked(nullptr, nullptr);
  EXPECT_EQ(env.queued, -1);
  EXPECT_EQ(strip->GetItemCount(), 1);
  // The click is recorded even for an owner whose faces are left alone.
  EXPECT_EQ(env.actions.back(), (std::pair<uint32_t, uint8_t>{3103, 1}));
}

TEST_F(ViewMgrTest, PhotoSetEventsCompleteThePicture) {
  env.effect.EnableMakeup = 1;
  env.effect.SkinWhiten.Enable = 1;
  // The faces are ready but the full image is not, so the strip and the edit have to wait for the
  // image event.
  CMediaInfo *photo = env.Add("/p/late.jpg", kImageStateLoading, kDetectStateFacesReady, 2);
  CZBAutoPtr<CImageData> thumb = VmImage(8, 6, 30);
  photo->SetThumbImage(thumb);
  photo->SetThumbStatus(kImageStateLoaded);
  mgr->Show(true, 0);
  EXPECT_EQ(RightImage(), thumb.operator->());  // the thumbnail on both sides meanwhile
  EXPECT_EQ(Message(), "IDS_DETETINGFACE");
  EXPECT_EQ(strip->GetItemCount(), 0);
  // The second path differs in case alone. Image events compare exactly, so it must not touch the
  // photo on screen.
  const std::string path = "/p/late.jpg", other = "/p/LATE.jpg";
  photo->SetImageStatus(kImageStateLoaded);
  EXPECT_EQ(mgr->OnPhotoSetEvent(kMediaEventImageReady, 0, &other), 0u);  // exact comparison
  EXPECT_EQ(strip->GetItemCount(), 0);
  mgr->OnPhotoSetEvent(kMediaEventImageReady, 0, &path);
  // The image event brings everything the show had to leave out: the strip, the edit request and a
  // refresh of the photo's item in the bin.
  EXPECT_EQ(strip->GetItemCount(), 2);
  EXPECT_EQ(env.submits, 1);
  EXPECT_EQ(env.bin_refreshes, 1);
  EXPECT_EQ(Message(), "IDS_PROCESSING");
  CImageData *full = RightImage();
  EXPECT_NE(full, thumb.operator->());
  // The thumbnail and the full image are loaded apart and may arrive in either order.
  mgr->OnPhotoSetEvent(kMediaEventThumbReady, 0, &path);
  EXPECT_EQ(RightImage(), full);  // a late thumbnail does not replace the full image

  // A full image that fails only hides the overlay.
  env.photos.clear();
  mgr->Show(false, 0);
  CMediaInfo *broken = env.Add("/p/broken.jpg", kImageStateLoading, 256, 0);
  mgr->Show(true, 0);
  // The overlay has to be up first, or its absence after the failure would prove nothing.
  ASSERT_TRUE(Visible(CViewMgr::kNpWaiting));
  broken->SetImageStatus(kImageStateFailed);
  const std::string broken_path = "/p/broken.jpg";
  mgr->OnPhotoSetEvent(kMediaEventImageReady, 0, &broken_path);
  EXPECT_FALSE(Visible(CViewMgr::kNpWaiting));
  // No current photo: the overlays go and the shown path is forgotten.
  mgr->OnPhotoSetEvent(kMediaEventCurrentChanged, 5, nullptr);
  EXPECT_EQ(mgr->GetShownPath(), "");
  env.has_set = false;
  EXPECT_EQ(mgr->OnPhotoSetEvent(kMediaEventCurrentChanged, 0, nullptr), kViewMgrFail);
}

TEST_F(ViewMgrTest, HidingLeavesKeyPointModeAndShowingComesBack) {
  env.Add("/p/a.jpg", kImageStateLoaded, kDetectStateFacesReady, 2);
  // The compare viewer is made by the first Show, so these questions have to be answered without
  // one.
  EXPECT_FALSE(mgr->CanDoZoomActual());  // no viewer yet
  EXPECT_FALSE(mgr->CanDoZoomOut());
  EXPECT_FALSE(mgr->IsCompareMode());
  mgr->Show(true, 0);
  EXPECT_NE(root->GetVisible(), 0);
  // Key-point mode hides the compare control and shows extra buttons, all of which the hide below
  // has to undo.
  mgr->DoShowAdjustKeyPointsUI(true);
  mgr->ShowWaiting(true, "x");
  ASSERT_EQ(mgr->GetCompareViewer()->GetControl(0)->GetVisible(), 0);
  mgr->Show(false, 0);
  EXPECT_EQ(root->GetVisible(), 0);
  EXPECT_FALSE(mgr->IsAdjustKeyPointsMode());
  EXPECT_FALSE(Visible(CViewMgr::kNpWaiting));
  EXPECT_FALSE(Visible(CViewMgr::kBtnRefreshFace));
  EXPECT_FALSE(Visible(CViewMgr::kChkShowDemo));
  // Hiding leaves the mode for good: the compare control is back and the display mode is 0, so the
  // next show starts in the plain view.
  EXPECT_NE(mgr->GetCompareViewer()->GetControl(0)->GetVisible(), 0);
  EXPECT_EQ(mgr->GetCompareViewer()->GetDisplayMode(), 0);
  EXPECT_EQ(strip->GetItemCount(), 0);
  EXPECT_EQ(mgr->GetShownPath(), "");
  // A detection that ends while the view is hidden is refused, even for the photo shown last.
  EXPECT_EQ(mgr->OnDetectEvent(kFacesDetectedEvent, "/p/a.jpg"), kViewMgrFail);  // not while hidden
  mgr->Show(true, 0);
  EXPECT_NE(root->GetVisible(), 0);
  EXPECT_EQ(strip->GetItemCount(), 2);
  // Key-point mode shows its extras when the strip is built again; a face switch refreshes the items.
  mgr->DoShowAdjustKeyPointsUI(true);
  // Hidden by hand, so that its return after the event can only come from the rebuilt strip.
  mgr->GetElement(CViewMgr::kBtnRefreshFace)->SetVisible(0);
  const std::string path = "/p/a.jpg";
  mgr->OnPhotoSetEvent(kMediaEventImageReady, 0, &path);
  EXPECT_TRUE(Visible(CViewMgr::kBtnRefreshFace));
  const int refreshes = strip->GetRefreshCount();
  mgr->OnFaceChange(kFaceSelectionEvent, env.photos[0], 0, 1);
  EXPECT_EQ(strip->GetRefreshCount(), refreshes + 1);
  mgr->OnFaceChange(kCurrentFaceEvent, env.photos[0], 0, -1);
  // The fit to the whole photo may be animated, so either a running animation or the reached state
  // is accepted.
  EXPECT_TRUE(mgr->GetCompareViewer()->IsAnimating() || mgr->IsFitIn());
  EXPECT_EQ(strip->GetRefreshCount(), refreshes + 1);  // the fit alone refreshes nothing
  mgr->OnFaceChange(kCurrentFaceEvent, env.photos[0], -1, 0);
  EXPECT_EQ(strip->GetRefreshCount(), refreshes + 2);
  // Detection for another photo does nothing; for this one (any case) it shows the result.
  env.photos[0]->SetDetectStatus(kDetectStateNoFace);
  // Sent after the state has changed to no face, so a wrongly accepted path would bring up the
  // tip.
  mgr->OnDetectEvent(kFacesDetectedEvent, "/p/other.jpg");
  EXPECT_FALSE(Visible(CViewMgr::kDplTips));
  mgr->OnDetectEvent(kFacesDetectedEvent, "/P/A.JPG");
  EXPECT_TRUE(Visible(CViewMgr::kDplTips));
  // Nothing is at index 7, so the event finds no current photo to compare its path with and fails.
  env.current = 7;
  EXPECT_EQ(mgr->OnDetectEvent(kFacesDetectedEvent, "/p/a.jpg"), kViewMgrFail);
}

TEST_F(ViewMgrTest, FirstShowAsksForTheGuideOnce) {
  // Undoes the value of the fixture, which counts the guide as seen.
  env.settings["SelectStyle_FIRSTLOAD"] = 1;
  env.Add("/p/a.jpg", kImageStateLoaded, kDetectStateNoFace, 0);
  mgr->Show(true, 0);
  EXPECT_EQ(env.guides_02, 1);
  EXPECT_EQ(env.guides_22, 0);  // the setting was cleared before the view bar showed
  EXPECT_EQ(env.settings["SelectStyle_FIRSTLOAD"], 0);
  mgr->Show(false, 0);
  // The first show stored 0, so showing again must not raise the count.
  mgr->Show(true, 0);
  EXPECT_EQ(env.guides_02, 1);
}

TEST_F(ViewMgrTest, ButtonsAndStyleTips) {
  env.Add("/p/a.jpg", kImageStateLoaded, kDetectStateFacesReady, 1);
  mgr->Show(true, 0);
  // The first two buttons open the photo warning, which makes two calls; the other two ask for
  // windows 10 and 11, in this order.
  for (int i : {CViewMgr::kBtnAttention, CViewMgr::kBtnPath, CViewMgr::kBtnSkin, CViewMgr::kBtnDespot}) {
    EventArgs args(kEventClicked, mgr->GetElement(i));
    mgr->GetElement(i)->Invoke(&args);
  }
  EXPECT_EQ(env.warnings, 2);
  EXPECT_EQ(env.windows, (std::vector<int32_t>{10, 11}));
  EXPECT_EQ(mgr->StyleTipText("Soft", 0), std::optional<std::string>("Style \"Soft\" applied to all photos"));
  EXPECT_EQ(mgr->StyleTipText("Soft", 3), std::optional<std::string>("%d %s"));  // not used as a format
  // Kind 4 has no text, and neither has a null style name below; both give no value and not an
  // empty string.
  EXPECT_EQ(mgr->StyleTipText("Soft", 4), std::nullopt);
  EXPECT_EQ(mgr->StyleTipText(nullptr, 0), std::nullopt);
  EXPECT_TRUE(mgr->IsToolBarVisible());
  mgr->DoShowAdjustKeyPointsUI(true);
  EXPECT_TRUE(mgr->IsAdjustKeyPointsMode());
  EXPECT_EQ(mgr->GetCompareViewer()->GetDisplayMode(), 2);
  EXPECT_TRUE(Visible(CViewMgr::kBtnRefreshFace));
  // The call switches over and does not set: with true a second time it leaves key-point mode,
  // puts the display mode back to 0 and hides the extras.
  mgr->DoShowAdjustKeyPointsUI(true);
  EXPECT_EQ(mgr->GetCompareViewer()->GetDisplayMode(), 0);
  EXPECT_FALSE(Visible(CViewMgr::kChkShowDemo));
}

}  // namespace
