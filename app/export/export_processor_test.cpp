/*
 * Runs the export processor on its real worker thread over small photos written to temporary
 * folders, with a fake application and a fake window in place of the program around it. Most run
 * tests build a rig from photos, register styles by name, run into an output folder, and then
 * compare three things: the file names on disk, the processor's counters and the ordered list of
 * posted notices. Tests that must act in the middle of a run hook the fake's render call, which
 * the worker makes between the progress notice and the write. The naming helpers are tested
 * directly, with files created beforehand to cause clashes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <tuple>

#include "export_test_support.h"
#include "vs31_simd.h"

namespace {

using namespace exporttest;

// Independent transcription of the name rule, for the length cases.
std::string ExpectedName(const std::string &folder, const std::string &base, const std::string &tag,
                         const std::string &ext) {
  // Adds the slash itself and never a counter, so it is right only for a folder given without a
  // trailing slash and a name that is still free.
  return folder + "/" + base + "_" + tag + ext;
}

// Opening the stream truncates, so a file already there loses its content. The stream is a
// temporary and closes at the end of the statement, so the file is complete when the call returns.
void Touch(const std::string &path, const std::string &content = "x") {
  std::ofstream(path) << content;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so comparisons
// here need a non-empty expected text to prove that the file exists.
std::string ReadAll(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Choosing a name does not create the file, so the calls to Touch in between are what make the
// next call count up: photo_Warm.jpg, then _1, then _2.
TEST(ExportNameTest, ClashesCountUpAndNothingIsReused) {
  TempFolder dir;
  std::string out;
  ASSERT_TRUE(ExportMakeFileName(dir.path, "/src/photo.tif", "Warm", ".jpg", &out));
  EXPECT_EQ(out, dir.File("photo_Warm.jpg"));
  Touch(dir.File("photo_Warm.jpg"));
  ASSERT_TRUE(ExportMakeFileName(dir.path, "/src/photo.tif", "Warm", ".jpg", &out));
  EXPECT_EQ(out, dir.File("photo_Warm_1.jpg"));
  Touch(dir.File("photo_Warm_1.jpg"));
  // The folder ends in a slash this time and the expected path is still the plain one, so joining
  // must not double the separator.
  ASSERT_TRUE(ExportMakeFileName(dir.path + "/", "/src/photo.tif", "Warm", ".jpg", &out));
  EXPECT_EQ(out, dir.File("photo_Warm_2.jpg"));
  // A folder of that name is a clash too.
  fs::create_directory(dir.File("photo_Cool.jpg"));
  ASSERT_TRUE(ExportMakeFileName(dir.path, "/src/photo.tif", "Cool", ".jpg", &out));
  EXPECT_EQ(out, dir.File("photo_Cool_1.jpg"));
  // Each pass empties exactly one of the four arguments. The call must then refuse and leave the
  // caller's string as it was.
  for (const char *missing : {"folder", "source", "tag", "ext"}) {
    std::string kept = "kept";
    const std::string m = missing;
    EXPECT_FALSE(ExportMakeFileName(m == "folder" ? "" : dir.path, m == "source" ? "" : "/a.jpg",
                                    m == "tag" ? "" : "T", m == "ext" ? "" : ".jpg", &kept));
    EXPECT_EQ(kept, "kept");
  }
}

TEST(ExportNameTest, PathOf259UnitsWorksAnd260Fails) {
  TempFolder dir;
  // Everything in the path except the base name: the folder, one slash and the six characters of
  // "_T.jpg". With a folder of 20 characters this is 27, so the base below gets 259 - 27 = 232
  // characters and the whole path comes to 259.
  const size_t fixed = dir.path.size() + 1 + std::string("_T.jpg").size();
  // Keeps the unsigned subtraction below from wrapping when the temporary folder has a long path,
  // and leaves a base long enough for the substr(2) further down.
  ASSERT_LT(fixed + 10, kMaxExportPath);
  const std::string base259(kMaxExportPath - fixed, 'b');
  std::string out = "kept";
  ASSERT_TRUE(ExportMakeFileName(dir.path, "/src/" + base259 + ".png", "T", ".jpg", &out));
  EXPECT_EQ(out, ExpectedName(dir.path, base259, "T", ".jpg"));
  EXPECT_EQ(out.size(), 259u);
  out = "kept";
  // The added "c" makes the path 260 units, one over the limit. The output string must stay
  // untouched on this failure too.
  EXPECT_FALSE(ExportMakeFileName(dir.path, "/src/" + base259 + "c.png", "T", ".jpg", &out));
  EXPECT_EQ(out, "kept");
  // Counted in UTF-16 units: "é" is two bytes and one unit, a four-byte character two units.
  EXPECT_EQ(Utf16Length("a\xC3\xA9"), 2u);
  EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);
  // Two one-byte letters go and two "é" come in, so the path keeps its 259 units but grows to 261
  // bytes. A limit counted in bytes would refuse it.
  std::string accented = base259.substr(2);
  accented += "\xC3\xA9\xC3\xA9";  // two units in four bytes: still 259 units
  EXPECT_TRUE(ExportMakeFileName(dir.path, "/src/" + accented + ".png", "T", ".jpg", &out));
}

TEST(ExportNameTest, TagsStayOneComponent) {
  const struct {
    const char *tag, *expected;
  } cases[] = {
      {"Warm", "Warm"},   {"../x", "x"},     {"a/b", "ab"},     {".hidden", "hidden"}, {"..", "_"},
      {"/", "_"},         {"", "_"},         {"a\x01\x1f\x7f" "b", "ab"}, {"a.b", "a.b"}, {"x/../..", "x...."},
  };
  // Slashes and control characters are dropped first and leading dots after that, so "../x"
  // becomes "..x" and then "x". Dots further in stay, as in "x....", because without a slash they
  // cannot climb out of a folder. A tag with nothing left becomes "_".
  for (const auto &c : cases) EXPECT_EQ(SanitizeExportTag(c.tag), c.expected) << c.tag;
  TempFolder dir;
  std::string out;
  // The raw tag goes straight in, so this shows that the name function cleans tags itself and
  // callers need not do it first.
  ASSERT_TRUE(ExportMakeFileName(dir.path, "/src/p.jpg", "../../x", ".jpg", &out));
  EXPECT_EQ(fs::path(out).parent_path(), fs::path(dir.path));
  EXPECT_EQ(std::string(1, '\0').size(), 1u);
  // The length of 3 is passed explicitly because a string built from the bare literal would end at
  // the NUL and never carry it into the call.
  ASSERT_TRUE(ExportMakeFileName(dir.path, "/src/p.jpg", std::string("a\0b", 3), ".jpg", &out));
  EXPECT_EQ(out, dir.File("p_ab.jpg"));
}

TEST(ExportLargeTest, PixelCountReachingTheSquareTakesTheLargePath) {
  const struct {
    int64_t w, h, limit;
    bool large;
  } cases[] = {
      {4800, 4800, 4800, true},  {4799, 4800, 4800, false}, {4800, 4799, 4800, false}, {6000, 4000, 4800, true},
      {5616, 3744, 4800, false}, {0, 0, 4800, false},       {0, 0, 0, true},           {1, 1, 0, true},
      // Beyond 32 bits: the products wrap there, not here.
      {70000, 70000, 65536, true}, {65536, 65536, 65537, false}, {100000, 50000, 70000, true},
  };
  // Reaching the square is enough: 4800 x 4800 equals 23,040,000 and is large, while 4799 x 4800
  // gives 23,035,200 and is not. The shape does not matter, so 6000 x 4000 is large with
  // 24,000,000 pixels although one side is under the limit. A limit of 0 makes every size large,
  // even an empty one.
  for (const auto &c : cases) EXPECT_EQ(IsLargeExport(c.w, c.h, c.limit), c.large) << c.w << "x" << c.h;
}

TEST(ExportProcessorTest, ListenersAreKeptOnceAndRemovedOnce) {
  struct Listener : public IUnknown, public Vistrama3::CZBUnknown {
    HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
    ZB_FORWARD_IUNKNOWN
    int32_t On(uint32_t id, uint32_t, uint32_t, Vistrama3::IZBEventParam *) {
      heard.push_back(id);
      return 0;
    }
    std::vector<uint32_t> heard;
  };
  FakeApp app;
  FakeWindow window;
  CZBAutoPtr<CExportProcessor> p = new CExportProcessor(&app, &window);
  CZBAutoPtr<Listener> l = new Listener;
  // The record is a plain value of object, function and event id, and records compare by these
  // three fields. That is why the same record can be added twice and later be found for removal.
  const ExportListener rec = MakeExportListener<Listener, &Listener::On>(l, kExportFileDone);
  EXPECT_EQ(p->AddListener(nullptr), HRESULT(0x80000008));
  EXPECT_EQ(p->AddListener(&rec), 0);
  // Adding an equal record again reports success but must not store a second entry. The single
  // delivery and the failing second removal below both depend on that.
  EXPECT_EQ(p->AddListener(&rec), 0);
  // Main-thread delivery by the thread callback: only export notices, each to its listeners.
  CExportThreadCallBack callback(p);
  // Besides the four notices the list holds the ids just below and just above them, 0x10000082 and
  // 0x10000087.
  for (uint32_t id : {kExportProgress, kExportFileDone, kExportFinished, kExportFailed, kExportCmd, 0x10000087u})
    callback.OnThreadEvent(id, 0, 0, nullptr);
  EXPECT_EQ(l->heard, std::vector<uint32_t>{kExportFileDone});
  EXPECT_EQ(p->RemoveListener(&rec), 0);
  EXPECT_EQ(p->RemoveListener(&rec), HRESULT(0x80000008));
  const ExportListener failed = MakeExportListener<Listener, &Listener::On>(l, kExportFailed);
  p->AddListener(&failed);
  callback.OnThreadEvent(kExportFailed, 0, 0, nullptr);
  EXPECT_EQ(l->heard, (std::vector<uint32_t>{kExportFileDone, kExportFailed}));
  p->Uninit();
}

// Covers the filter applied when a run is prepared, the counters, and the content of each notice.
// Of the five photos only a, d and e are queued: b has status 4096 and c lists no style.
TEST(ExportProcessorTest, StatusesCountersAndNoticeOrder) {
  TempFolder src, out;
  WritePhoto(src.File("a.jpg"), 64, 48);
  WritePhoto(src.File("b.jpg"), 64, 48);
  WritePhoto(src.File("c.jpg"), 64, 48);
  WritePhoto(src.File("d.jpg"), 64, 48);
  WritePhoto(src.File("e.jpg"), 64, 48);
  Rig rig({MakePhoto(src.File("a.jpg"), 16, {"Warm", "Cool"}, 64, 48, 2),
           MakePhoto(src.File("b.jpg"), 4096, {"Warm"}),   // not queued
           MakePhoto(src.File("c.jpg"), 16, {}),           // not queued
           MakePhoto(src.File("d.jpg"), 16, {"Warm"}, 64, 48, 0),
           MakePhoto(src.File("e.jpg"), 16, {"Cool"}, 64, 48, 1)});
  rig.app.AddStyle("Warm", "01_warm");
  rig.app.AddStyle("Cool", "02_cool");
  rig.Run(out.path);
  CExportProcessor &p = *rig.processor;
  EXPECT_EQ(p.m_nPhotoCount, 5);
  // The plan counts files, not photos: two styles for a and one each for d and e make 4. The photo
  // count above still includes the two that were not queued.
  EXPECT_EQ(p.m_nPlannedFiles, 4);
  EXPECT_EQ(p.m_nHandledFiles, 4);
  EXPECT_EQ(p.m_nWrittenFiles, 4);
  // The last argument given to the queued photos is 2 for a, 0 for d and 1 for e, so a and e count
  // as photos with faces and only a as one with several.
  EXPECT_EQ(p.m_nFacePhotos, 2);
  EXPECT_EQ(p.m_nMultiFacePhotos, 1);
  EXPECT_EQ(p.m_nFailedFiles, 0);
  EXPECT_EQ(out.Names(), (std::vector<std::string>{"a_Cool.jpg", "a_Warm.jpg", "d_Warm.jpg", "e_Cool.jpg"}));
  uint64_t bytes = 0;
  for (const std::string &n : out.Names()) bytes += fs::file_size(out.File(n));
  EXPECT_EQ(p.m_nBytesWritten, bytes);
  const std::vector<Notice> n = rig.processor->Notices();
  ASSERT_EQ(rig.processor->Ids(), (std::vector<uint32_t>{kExportProgress, kExportFileDone, kExportProgress,
                                                         kExportFileDone, kExportProgress, kExportFileDone,
                                                         kExportProgress, kExportFileDone, kExportFinished}));
  // The record is zeroed per photo: the first progress notice has no source path yet.
  EXPECT_EQ(n[0].info.szText1, "");
  EXPECT_EQ(n[0].info.szText2, out.File("a_Warm.jpg"));
  // In progress and file notices the value is the file's zero-based position in the whole run. It
  // does not restart with each photo: a takes 0 and 1, d takes 2 and e takes 3.
  EXPECT_EQ(n[0].info.dwValue, 0u);
  EXPECT_EQ(n[1].info.szText1, src.File("a.jpg"));
  EXPECT_EQ(n[1].info.dwValue, 0u);
  // This is the second style of the same photo, so the record still holds the source path filled
  // in for the first file. The progress notice n[4] opens the next photo and is empty again.
  EXPECT_EQ(n[2].info.szText1, src.File("a.jpg"));
  EXPECT_EQ(n[2].info.szText2, out.File("a_Cool.jpg"));
  EXPECT_EQ(n[2].info.dwValue, 1u);
  EXPECT_EQ(n[4].info.szText1, "");
  EXPECT_EQ(n[5].info.dwValue, 2u);
  EXPECT_EQ(n[6].info.szText1, "");
  EXPECT_EQ(n[7].info.dwValue, 3u);
  EXPECT_EQ(n[8].info.szText1, "");
  EXPECT_EQ(n[8].info.szText2, "");
  EXPECT_EQ(n[8].info.dwValue, 0u);
  // The window is told once that exporting begins and once that it is over, in that order.
  EXPECT_EQ(rig.window.calls, (std::vector<bool>{true, false}));
  // Results recorded against their photos.
  CZBAutoPtr<CMediaSetSingleGroup> g;
  // The first result group belongs to photo a and must hold both of its results. The cast below
  // relies on the result set holding groups of that class.
  ASSERT_TRUE(rig.window.sets->m_pResultSet->GetGroupAt(0, &g));
  EXPECT_EQ(static_cast<CResultSingleGroup *>(g.get())->CountValid(), 2);
  std::string current;
  // The index and path of the last file stay readable after the run; index 3 is the fourth file.
  EXPECT_EQ(p.GetCurrentFile(&current), 3);
  EXPECT_EQ(current, out.File("e_Cool.jpg"));

  // A second run of the same photos and looks finds every file made and writes no copy.
  rig.Run(out.path);
  EXPECT_EQ(out.Names(), (std::vector<std::string>{"a_Cool.jpg", "a_Warm.jpg", "d_Warm.jpg", "e_Cool.jpg"}));
  // With the photos changed a run never overwrites: every name gets its counter.
  for (const char *name : {"a.jpg", "d.jpg", "e.jpg"}) WritePhoto(src.File(name), 48, 64);
  // The photos now measure 48 x 64 instead of 64 x 48, so the new results differ in their bytes
  // from the files already there and none of those can be taken over.
  rig.Run(out.path);
  EXPECT_EQ(out.Names(), (std::vector<std::string>{"a_Cool.jpg", "a_Cool_1.jpg", "a_Warm.jpg", "a_Warm_1.jpg",
                                                   "d_Warm.jpg", "d_Warm_1.jpg", "e_Cool.jpg", "e_Cool_1.jpg"}));
}

TEST(ExportProcessorTest, NothingQueuedPostsOnlyTheEnd) {
  TempFolder out;
  Rig rig({MakePhoto("/nowhere/a.jpg", 4096, {"Warm"}), MakePhoto("/nowhere/b.jpg", 16, {})});
  // Neither source file exists, yet no failure is posted, because a photo that is not queued is
  // never opened.
  rig.Run(out.path);
  EXPECT_EQ(rig.processor->Ids(), std::vector<uint32_t>{kExportFinished});
  EXPECT_EQ(rig.processor->m_nPhotoCount, 2);
  EXPECT_EQ(rig.processor->m_nPlannedFiles + rig.processor->m_nHandledFiles + rig.processor->m_nWrittenFiles, 0);
}

// The first photo stays at status 1 and has to be given up, while the second is released by
// another thread. Giving up on one photo must not end the run for those behind it.
TEST(ExportProcessorTest, DetectionWaitEndsByTimeOutWithAFailureNotice) {
  TempFolder src, out;
  WritePhoto(src.File("stuck.jpg"), 32, 32);
  WritePhoto(src.File("late.jpg"), 32, 32);
  WritePhoto(src.File("ok.jpg"), 32, 32);
  auto stuck = MakePhoto(src.File("stuck.jpg"), 1, {"Warm", "Cool"});
  auto late = MakePhoto(src.File("late.jpg"), 0, {"Warm"});
  Rig rig({stuck, late, MakePhoto(src.File("ok.jpg"), 16, {"Warm"})});
  rig.app.AddStyle("Warm", "w");
  rig.app.AddStyle("Cool", "c");
  // The second photo's detection ends while it is waited for.
  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    late->SetDetectStatus(16);
  });
  const auto t0 = std::chrono::steady_clock::now();
  rig.Run(out.path);
  // The thread uses `late` by reference and must be joined before it goes out of scope. Destroying
  // a thread that was not joined ends the process, so no ASSERT, which returns early on failure,
  // may stand between its creation and this line.
  finisher.join();
  // The first photo's wait has to run its full time before anything can be written, and this lower
  // bound shows that the run did not skip it.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  const std::vector<Notice> n = rig.processor->Notices();
  ASSERT_EQ(rig.processor->Ids(), (std::vector<uint32_t>{kExportFailed, kExportProgress, kExportFileDone,
                                                         kExportProgress, kExportFileDone, kExportFinished}));
  // A photo passed over gets one failure notice with its source path in the second text and no
  // progress notice. Its two styles give the value 2 and also count as handled, so the total below
  // is 2 + 1 + 1 = 4.
  EXPECT_EQ(n[0].info.szText2, src.File("stuck.jpg"));
  EXPECT_EQ(n[0].info.dwValue, 2u);
  EXPECT_EQ(rig.processor->m_nSkippedPhotos, 1);
  EXPECT_EQ(rig.processor->m_nHandledFiles, 4);
  EXPECT_EQ(rig.processor->m_nWrittenFiles, 2);
  EXPECT_EQ(out.Names(), (std::vector<std::string>{"late_Warm.jpg", "ok_Warm.jpg"}));
}

TEST(ExportProcessorTest, StatusBecoming4096WhileQueuedCountsItsFilesAndWritesNothing) {
  TempFolder src, out;
  WritePhoto(src.File("a.jpg"), 32, 32);
  auto a = MakePhoto(src.File("a.jpg"), 1, {"Warm", "Cool"});
  Rig rig({a});
  std::thread t([&] {
    // The delay lets the photo be queued while its status is still 1. If it were 4096 at that
    // point, it would not enter the queue and the handled count would stay 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a->SetDetectStatus(4096);
  });
  rig.Run(out.path);
  t.join();
  // Unlike a wait that times out, this ending is silent: the two files count as handled, but there
  // is no failure notice.
  EXPECT_EQ(rig.processor->Ids(), std::vector<uint32_t>{kExportFinished});
  EXPECT_EQ(rig.processor->m_nHandledFiles, 2);
  EXPECT_TRUE(out.Names().empty());
}

TEST(ExportProcessorTest, StopDuringARunPostsNoEnd) {
  TempFolder src, out;
  WritePhoto(src.File("a.jpg"), 32, 32);
  WritePhoto(src.File("b.jpg"), 32, 32);
  Rig rig({MakePhoto(src.File("a.jpg"), 16, {"Warm"}), MakePhoto(src.File("b.jpg"), 16, {"Warm"})});
  rig.app.AddStyle("Warm", "w");
  std::atomic<bool> rendering{false};
  CExportProcessor *p = rig.processor;
  // Runs on the worker and holds the render until the cancel is visible there, so Stop is sure to
  // arrive during a render and not before or after it. The flag is atomic because both threads use
  // it.
  rig.app.on_render = [&] {
    rendering = true;
    while (!p->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  p->Start();
  p->Setup(out.path, 0, 0, 90, ".jpg", 0);
  while (!rendering) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  p->Stop();
  EXPECT_EQ(rig.processor->Ids(), std::vector<uint32_t>{kExportProgress});
  // The style being rendered when the cancel came is dropped without being counted, neither as
  // handled nor as failed.
  EXPECT_EQ(p->m_nHandledFiles, 0);
  EXPECT_TRUE(out.Names().empty());
  EXPECT_EQ(rig.window.calls, (std::vector<bool>{true, false}));
}

TEST(ExportProcessorTest, WithoutAFaceDetectorTheRunFailsAtOnce) {
  TempFolder out;
  Rig rig({MakePhoto("/nowhere/a.jpg", 16, {"Warm"})});
  rig.app.has_detector = false;
  rig.Run(out.path);
  EXPECT_EQ(rig.processor->Ids(), std::vector<uint32_t>{kExportFailed});
}

// A style that cannot be found costs only its own file, and the styles listed after it are still
// rendered.
TEST(ExportProcessorTest, MissingMiddleStyleFailsAloneAndRenderFailuresCount) {
  TempFolder src, out;
  WritePhoto(src.File("p.jpg"), 40, 30);
  Rig rig({MakePhoto(src.File("p.jpg"), 16, {"Warm", "Gone", "Cool"})});
  rig.app.AddStyle("Warm", "w");
  rig.app.AddStyle("Cool", "c");
  rig.Run(out.path);
  EXPECT_EQ(out.Names(), (std::vector<std::string>{"p_Cool.jpg", "p_Warm.jpg"}));
  EXPECT_EQ(rig.processor->m_nHandledFiles, 3);
  EXPECT_EQ(rig.processor->m_nFailedFiles, 1);
  EXPECT_EQ(rig.processor->m_nWrittenFiles, 2);
  // A failing render: each style is handled and failed, with its progress notice only.
  rig.app.fail_render = true;
  rig.Run(out.path);
  // Three styles give only two progress notices, because the missing one is counted as failed
  // without any notice. A failed render shows up in the counter only, after its progress notice.
  EXPECT_EQ(rig.processor->Ids(), (std::vector<uint32_t>{kExportProgress, kExportProgress, kExportFinished}));
  // The counters start again with each run, so this is 3 and not 4 with the failure of the run
  // before.
  EXPECT_EQ(rig.processor->m_nFailedFiles, 3);
  EXPECT_EQ(rig.processor->m_nHandledFiles, 3);
}

TEST(ExportProcessorTest, NameRulesTagsAndTheCustomStyle) {
  TempFolder src, out;
  WritePhoto(src.File("photo.jpg"), 40, 30);
  auto photo = MakePhoto(src.File("photo.jpg"), 16, {"Warm", kDIYStyleId, "T", "t"});
  CZBAutoPtr<CStyleResource> diy = new CStyleResource(nullptr, nullptr);
  photo->SetDIYStyle(diy.get());
  // Replaces the list given when the photo was made, so the custom style is now listed under this
  // id.
  photo->SetStyleIdList({"Warm", "d0b801fd-00f7-4624-9fa2", "T", "t"});
  Rig rig({photo});
  rig.app.AddStyle("Warm", "01_warm");
  rig.app.AddStyle("T", "07_t");
  rig.Run(out.path, 0, 0, ".jpg", 0);
  // The tag is the listed id itself, so "t" names its own file.
  EXPECT_EQ(out.Names(), (std::vector<std::string>{"photo_DIYTemp.jpg", "photo_T.jpg", "photo_Warm.jpg",
                                                   "photo_t.jpg"}));
  TempFolder out2;
  rig.Run(out2.path, 0, 0, ".tiff", 1);
  // With the other name rule the tag comes from the style's file title instead of the listed id.
  // Both "T" and "t" find the same style, as the lookup ignores case, so they share the tag "07_t"
  // and the second file gets a counter.
  EXPECT_EQ(out2.Names(), (std::vector<std::string>{"photo_01_warm.tiff", "photo_07_t.tiff", "photo_07_t_1.tiff",
                                                    "photo_2001.tiff"}));
  // Reads the written file itself, so this checks that the requested extension also decided the
  // format and not just the name.
  auto props = imageio::ReadProperties(out2.File("photo_2001.tiff"));
  ASSERT_TRUE(props.ok());
  EXPECT_EQ(props.value.type, imageio::FileType::TIFF);
}

TEST(ExportProcessorTest, StyleNamesWithSlashesWriteInsideTheDestination) {
  TempFolder src, out;
  WritePhoto(src.File("p.jpg"), 40, 30);
  Rig rig({MakePhoto(src.File("p.jpg"), 16, {"../x", "a/b", "..", "/etc/passwd"})});
  for (const char *name : {"../x", "a/b", "..", "/etc/passwd"}) rig.app.AddStyle(name, "f");
  rig.Run(out.path);
  // The cleaned tags are "x", "ab", "_" for "..", and "etcpasswd". The double underscore in
  // "p__.jpg" is the separator followed by that replacement tag.
  EXPECT_EQ(out.Names(), (std::vector<std::string>{"p__.jpg", "p_ab.jpg", "p_etcpasswd.jpg", "p_x.jpg"}));
  EXPECT_FALSE(fs::exists(fs::path(out.path).parent_path() / "x.jpg"));
  EXPECT_EQ(rig.processor->m_nWrittenFiles, 4);
}

TEST(ExportProcessorTest, NamingFailureNormalPathGoesOnLargePathEndsTheRun) {
  TempFolder src, out;
  // Output path out/<base>_W.jpg of exactly 260 units.
  const std::string long_base(kMaxExportPath + 1 - out.path.size() - 1 - std::string("_W.jpg").size(), 'L');
  WritePhoto(src.File("s.jpg"), 40, 30);
  const std::string long_src = src.File(long_base + ".jpg");
  fs::copy_file(src.File("s.jpg"), long_src);
  for (bool large : {false, true}) {
    // With a height of 4800, a width of 4799 stays just under the default limit and 4800 just
    // reaches it, so one pass takes the normal path and the other the large one. The size given to
    // the photo decides this; the file itself holds 40 x 30 pixels.
    const int32_t side = large ? 4800 : 4799;
    Rig rig({MakePhoto(long_src, 16, {"W"}, side, 4800), MakePhoto(src.File("s.jpg"), 16, {"W"}, 10, 10)});
    rig.app.AddStyle("W", "w");
    rig.Run(out.path);
    const std::vector<Notice> n = rig.processor->Notices();
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n[0].id, kExportFailed);
    EXPECT_EQ(n[0].info.szText2, long_src);
    if (large) {
      EXPECT_EQ(rig.processor->Ids(), std::vector<uint32_t>{kExportFailed}) << "the run ends";
    } else {
      EXPECT_EQ(rig.processor->Ids(),
                (std::vector<uint32_t>{kExportFailed, kExportProgress, kExportFileDone, kExportFinished}));
    }
    // A photo without an output name is not counted as handled. The 1 on the normal path is s.jpg
    // alone, and on the large path the run ends before reaching it.
    EXPECT_EQ(rig.processor->m_nHandledFiles, large ? 0 : 1);
  }
}

TEST(ExportProcessorTest, LargePathDecodesForEveryStyleNormalPathOnce) {
  TempFolder src, out;
  WritePhoto(src.File("p.jpg"), 40, 30);
  for (int32_t limit : {4800, 0}) {
    Rig rig({MakePhoto(src.File("p.jpg"), 16, {"A", "B", "C"}, 40, 30)});
    rig.app.large_export = limit;
    // The fake's setting was changed after the rig was built, so the processor has to read it
    // before the run. The photo's 1200 pixels are far below 4800 squared but reach a limit of 0.
    rig.processor->ReadLargeExportLimit();
    for (const char *s : {"A", "B", "C"}) rig.app.AddStyle(s, s);
    // Each working image is kept alive past the render so addresses cannot repeat.
    std::vector<CZBAutoPtr<CYUVImageData>> kept;
    rig.app.on_render = [&] { kept.push_back(rig.app.sources.back()); };
    rig.Run(out.path);
    ASSERT_EQ(rig.app.sources.size(), 3u);
    // Compares addresses, not pixels: the normal path hands the same working image to all three
    // styles, the large path a new one to each.
    const bool shared = rig.app.sources[0] == rig.app.sources[1] && rig.app.sources[1] == rig.app.sources[2];
    EXPECT_EQ(shared, limit != 0) << limit;
  }
  // Without a settings store the default limit holds.
  FakeApp app;
  app.has_settings = false;
  FakeWindow window;
  CZBAutoPtr<CExportProcessor> p = new CExportProcessor(&app, &window);
  p->ReadLargeExportLimit();
  EXPECT_EQ(p->m_nLargeExport, 4800);
}

TEST(ExportProcessorTest, DecodingAheadGivesTheFilesNoticesAndWorkingImagesOfOneThread) {
  // Photos of several sizes, one with two styles, one on the large path, one whose detection
  // found no face and one whose file is gone: the next photo's working image made beside the
  // current one's render changes nothing the run gives.
  TempFolder src;
  WritePhoto(src.File("a.jpg"), 64, 48);
  WritePhoto(src.File("b.jpg"), 50, 38);
  WritePhoto(src.File("c.jpg"), 96, 72);
  WritePhoto(src.File("d.tif"), 40, 30);
  WritePhoto(src.File("e.jpg"), 30, 40);
  struct Outcome {
    std::vector<uint32_t> ids;
    std::vector<std::string> names, bytes, sources;
    int32_t handled = 0, written = 0, skipped = 0, ahead = 0;
  };
  const auto run = [&](bool ahead) {
    // Each run needs an empty folder of its own. In a shared one the second run would find the
    // first run's files and take them over, and the comparison would prove nothing.
    TempFolder out;
    Rig rig({MakePhoto(src.File("a.jpg"), 16, {"Warm", "Cool"}, 64, 48), MakePhoto(src.File("b.jpg"), 16, {"Warm"}, 50, 38),
             MakePhoto(src.File("c.jpg"), 16, {"Cool"}, 96, 72), MakePhoto(src.File("gone.jpg"), 16, {"Warm"}, 20, 20),
             MakePhoto(src.File("d.tif"), 16, {"Warm"}, 40, 30), MakePhoto(src.File("e.jpg"), 16, {"Cool"}, 30, 40)});
    // The limit means 80 x 80 = 6400 pixels. Photo c has 6912 and reaches it, while a, the next
    // largest, has 3072.
    rig.app.large_export = 80;  // c (96 x 72) takes the large path
    rig.processor->ReadLargeExportLimit();
    rig.processor->SetDecodeAhead(ahead);
    rig.app.AddStyle("Warm", "01_warm");
    rig.app.AddStyle("Cool", "02_cool");
    Outcome o;
    rig.app.on_render = [&] {
      // Copies the size and the first plane of the image being rendered, whole rows with their
      // padding, because the image itself need not outlive the render.
      const EngineImage &image = rig.app.sources.back()->GetEngineImage();
      const uint8_t *p = image.planes[0];
      o.sources.push_back(std::to_string(image.width) + "x" + std::to_string(image.height) + ":" +
                          std::string(reinterpret_cast<const char *>(p), size_t(image.pitches[0]) * image.height));
    };
    rig.Run(out.path);
    o.ids = rig.processor->Ids();
    o.names = out.Names();
    for (const std::string &n : o.names) {
      std::ifstream f(out.File(n), std::ios::binary);
      o.bytes.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    o.handled = rig.processor->m_nHandledFiles;
    o.written = rig.processor->m_nWrittenFiles;
    o.skipped = rig.processor->m_nSkippedPhotos;
    o.ahead = rig.processor->m_nDecodedAhead;
    return o;
  };
  const Outcome one = run(false), two = run(true);
  EXPECT_EQ(one.names, (std::vector<std::string>{"a_Cool.jpg", "a_Warm.jpg", "b_Warm.jpg", "c_Cool.jpg", "d_Warm.jpg",
                                                 "e_Cool.jpg"}));
  EXPECT_EQ(one.skipped, 1);
  EXPECT_EQ(two.ids, one.ids);
  EXPECT_EQ(two.names, one.names);
  EXPECT_TRUE(two.bytes == one.bytes);
  // One entry per render: two for a and one each for b, c, d and e. The photo whose file is gone
  // never gets that far.
  ASSERT_EQ(two.sources.size(), 6u);
  EXPECT_TRUE(two.sources == one.sources);
  EXPECT_EQ(std::tie(two.handled, two.written, two.skipped), std::tie(one.handled, one.written, one.skipped));
  // Made ahead: b (while a rendered), d and e; not a (the first), c (large) nor the gone photo.
  EXPECT_EQ(one.ahead, 0);
  // The count is checked only where the fast paths are allowed, since otherwise photos may be
  // decoded in turn even with the option on. The comparisons above hold in both cases.
  if (vs31simd::FastPathsAllowed()) EXPECT_EQ(two.ahead, 3);
}

TEST(ExportProcessorTest, AnExistingFileIsNeverReplaced) {
  TempFolder dir;
  WritePhoto(dir.File("keep.jpg"), 8, 8);
  const std::string before = ReadAll(dir.File("keep.jpg"));
  imageio::PixelBuffer img = std::move(imageio::PixelBuffer::Create(4, 4, imageio::PixelLayout::RGB).value);
  imageio::WriteOptions options;
  // With this option a write to an existing path must fail and leave the old bytes alone. The
  // export counts on that when a name is taken after it was chosen.
  options.no_replace = true;
  EXPECT_FALSE(imageio::WriteImage(dir.File("keep.jpg"), img, imageio::FileType::JPEG, options).ok());
  EXPECT_EQ(ReadAll(dir.File("keep.jpg")), before);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.jpg"});  // no temporary file left
  EXPECT_TRUE(imageio::WriteImage(dir.File("new.jpg"), img, imageio::FileType::JPEG, options).ok());
  options.no_replace = false;
  EXPECT_TRUE(imageio::WriteImage(dir.File("keep.jpg"), img, imageio::FileType::JPEG, options).ok());
  EXPECT_NE(ReadAll(dir.File("keep.jpg")), before);
}

TEST(ExportProcessorTest, AFileAppearingBeforeTheWriteIsKeptAndTheNextNameUsed) {
  TempFolder src, out;
  WritePhoto(src.File("p.jpg"), 40, 30);
  Rig rig({MakePhoto(src.File("p.jpg"), 16, {"W"})});
  rig.app.AddStyle("W", "w");
  // Someone else takes the name while the chain runs.
  rig.app.on_render = [&] { Touch(out.File("p_W.jpg"), "theirs"); };
  rig.Run(out.path);
  EXPECT_EQ(ReadAll(out.File("p_W.jpg")), "theirs");
  EXPECT_EQ(out.Names(), (std::vector<std::string>{"p_W.jpg", "p_W_1.jpg"}));
  const std::vector<Notice> n = rig.processor->Notices();
  // There is still only one progress notice, and it was posted before the name was taken. A
  // listener that needs the real path must read it from the file-done notice, which names
  // p_W_1.jpg.
  ASSERT_EQ(rig.processor->Ids(), (std::vector<uint32_t>{kExportProgress, kExportFileDone, kExportFinished}));
  EXPECT_EQ(n[1].info.szText2, out.File("p_W_1.jpg"));
  EXPECT_EQ(rig.processor->m_nWrittenFiles, 1);
}

TEST(ExportProcessorTest, APhotoWhoseFileIsGoneIsPassedOver) {
  TempFolder src, out;
  WritePhoto(src.File("b.jpg"), 40, 30);
  // Both paths are covered: 10 x 10 is normal, and 5000 x 5000 is 25,000,000 pixels and so large.
  // A missing source lets the run go on in both cases, whereas a missing output name ends it on
  // the large path.
  for (int32_t side : {10, 5000}) {
    Rig rig({MakePhoto(src.File("gone.jpg"), 16, {"W"}, side, side), MakePhoto(src.File("b.jpg"), 16, {"W"})});
    rig.app.AddStyle("W", "w");
    rig.Run(out.path);
    EXPECT_EQ(rig.processor->Ids(),
              (std::vector<uint32_t>{kExportFailed, kExportProgress, kExportFileDone, kExportFinished}));
    EXPECT_EQ(rig.processor->Notices()[0].info.szText2, src.File("gone.jpg"));
    EXPECT_EQ(rig.processor->Notices()[0].info.dwValue, 1u);
    EXPECT_EQ(rig.processor->m_nSkippedPhotos, 1);
    EXPECT_EQ(rig.processor->m_nHandledFiles, 2);
    EXPECT_EQ(rig.processor->m_nWrittenFiles, 1);
  }
}

}  // namespace

// The files a run's results name, in order.
std::vector<std::string> ResultPaths(Rig &rig) {
  // Walks the groups and their entries by index until a lookup gives nothing, so the paths come
  // out in photo order and, within a photo, in result order.
  std::vector<std::string> paths;
  for (int32_t g = 0;; ++g) {
    CZBAutoPtr<CMediaSetSingleGroup> group;
    if (!rig.window.sets->m_pResultSet->GetGroupAt(g, &group)) break;
    for (int32_t i = 0;; ++i) {
      CZBAutoPtr<CMediaInfo> r;
      if (!group->GetMediaInfoAt(i, &r) || !r) break;
      paths.push_back(static_cast<CResultMediaInfo *>(r.get())->GetResultPath());
    }
  }
  return paths;
}

TEST(ExportProcessorTest, ARunStoppedHalfWayAndRunAgainWritesEachFileOnce) {
  TempFolder src, out;
  WritePhoto(src.File("a.jpg"), 40, 30);
  WritePhoto(src.File("b.jpg"), 30, 40);
  Rig rig({MakePhoto(src.File("a.jpg"), 16, {"W"}), MakePhoto(src.File("b.jpg"), 16, {"W"})});
  rig.app.AddStyle("W", "w");
  CExportProcessor *p = rig.processor;
  std::atomic<int> renders{0};
  // The first render returns at once, so a_W.jpg gets written. The second holds the worker until
  // the cancel, so the run stops with b unfinished.
  rig.app.on_render = [&] {
    if (++renders < 2) return;
    while (!p->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  p->Start();
  p->Setup(out.path, 0, 0, 90, ".jpg", 0);
  while (renders < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  p->Stop();
  ASSERT_EQ(out.Names(), std::vector<std::string>{"a_W.jpg"});
  const std::string first = ReadAll(out.File("a_W.jpg"));

  // Changing the hook is safe only because Stop has already waited for the worker to end.
  rig.app.on_render = nullptr;
  for (int run = 0; run < 2; ++run) {  // after the stop, and once more after a finished run
    rig.Run(out.path);
    EXPECT_EQ(out.Names(), (std::vector<std::string>{"a_W.jpg", "b_W.jpg"})) << run;
    EXPECT_EQ(ReadAll(out.File("a_W.jpg")), first);
    // The results name the file taken over, not a second copy, and they hold the latest run only.
    EXPECT_EQ(ResultPaths(rig), (std::vector<std::string>{out.File("a_W.jpg"), out.File("b_W.jpg")}));
    // A file taken over counts as written. The first pass takes over a and makes b, the second
    // takes over both, and the count is 2 each time.
    EXPECT_EQ(rig.processor->m_nWrittenFiles, 2);
    EXPECT_EQ(rig.processor->m_nHandledFiles, 2);
    const std::vector<Notice> n = rig.processor->Notices();
    ASSERT_EQ(rig.processor->Ids(), (std::vector<uint32_t>{kExportProgress, kExportFileDone, kExportProgress,
                                                           kExportFileDone, kExportFinished}));
    EXPECT_EQ(n[1].info.szText2, out.File("a_W.jpg"));
    EXPECT_EQ(n[3].info.szText2, out.File("b_W.jpg"));
  }
}

TEST(ExportProcessorTest, AnEarlierFileIsTakenOverOnlyWhenItHoldsTheSameResult) {
  const struct {
    const char *name;
    std::vector<std::string> styles;     // of the one photo
    std::vector<std::string> before;     // files of the folder before the run: other bytes
    std::vector<std::string> after;
  } cases[] = {
      // Another picture under the name stays, and the result takes the next name.
      {"other bytes", {"W"}, {"p_W.jpg"}, {"p_W.jpg", "p_W_1.jpg"}},
      {"other bytes first", {"W"}, {"p_W.jpg", "p_W_1.jpg"}, {"p_W.jpg", "p_W_1.jpg", "p_W_2.jpg"}},
      // Two looks of one tag in one run are two files even when their pixels agree.
      {"one tag twice", {"W", "W2"}, {}, {"p_W.jpg", "p_W_1.jpg"}},
  };
  for (const auto &c : cases) {
    TempFolder src, out;
    WritePhoto(src.File("p.jpg"), 40, 30);
    for (const std::string &name : c.before) Touch(out.File(name), "theirs " + name);
    for (int run = 0; run < 2; ++run) {
      // A new rig for each pass means the processor remembers nothing, so a take-over can rest
      // only on the files in the folder. In "other bytes" the first pass writes p_W_1.jpg and the
      // second finds it again. In "one tag twice" the second style must pass over p_W.jpg, which
      // this run already owns, and settle on p_W_1.jpg.
      Rig rig({MakePhoto(src.File("p.jpg"), 16, c.styles)});
      rig.app.AddStyle("W", "W");
      rig.app.AddStyle("W2", "W");
      rig.Run(out.path, 0, 0, ".jpg", 1);  // the file-title rule: both looks are tagged "W"
      EXPECT_EQ(out.Names(), c.after) << c.name << " run " << run;
      for (const std::string &name : c.before)
        EXPECT_EQ(ReadAll(out.File(name)), "theirs " + name) << c.name;
      EXPECT_EQ(rig.processor->m_nWrittenFiles, int32_t(c.styles.size())) << c.name;
    }
  }
}

TEST(ExportProcessorTest, EarlierCopyLooksAtTheNamesBeforeTheWrittenOne) {
  TempFolder out;
  Touch(out.File("p_W.jpg"), "one");
  Touch(out.File("p_W_1.jpg"), "two");
  Touch(out.File("p_W_2.jpg"), "two");
  const std::string written = out.File("p_W_2.jpg");
  // The names before p_W_2.jpg are tried in turn: p_W.jpg holds "one" and does not match,
  // p_W_1.jpg holds "two" and does.
  EXPECT_EQ(ExportEarlierCopy(out.path, "/src/p.tif", "W", ".jpg", written, {}), out.File("p_W_1.jpg"));
  // A file of this run is not taken over; nor one with other bytes.
  EXPECT_EQ(ExportEarlierCopy(out.path, "/src/p.tif", "W", ".jpg", written, {out.File("p_W_1.jpg")}), "");
  // Only p_W.jpg comes before this name, and it differs. The equal p_W_2.jpg comes later and is
  // not looked at.
  EXPECT_EQ(ExportEarlierCopy(out.path, "/src/p.tif", "W", ".jpg", out.File("p_W_1.jpg"), {}), "");
  for (const char *missing : {"folder", "source", "tag", "extension"}) {
    const std::string m = missing;
    EXPECT_EQ(ExportEarlierCopy(m == "folder" ? "" : out.path, m == "source" ? "" : "/src/p.tif", m == "tag" ? "" : "W",
                                m == "extension" ? "" : ".jpg", written, {}),
              "")
        << missing;
  }
}
