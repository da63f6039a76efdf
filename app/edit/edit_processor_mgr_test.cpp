// The edit processor manager's life cycle, its listeners, the edit-done route from a worker to
// the main thread, and the YUV image the processors work on.
#include "edit_processor_mgr.h"
#include "edit_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "face_info.h"
#include "image_file.h"
#include "image_test_util.h"
#include "image_transform.h"
#include "media_info.h"
#include "pixel_format.h"
#include "runloop.h"
#include "thread_event.h"

namespace {

class Listener : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  int32_t OnEdit(uint32_t event_id, bool success, CPhotoEditTask *task) {
    calls.push_back({event_id, success, task});
    if (remove_self && mgr) {
      EditListener me = MakeEditListener<Listener, &Listener::OnEdit>(this, event_id);
      mgr->RemoveListener(&me);
    }
    return 0;
  }
  int32_t OnOther(uint32_t, bool, CPhotoEditTask *) {
    ++other_calls;
    return 0;
  }

  struct Call {
    uint32_t event_id;
    bool success;
    CPhotoEditTask *task;
  };
  std::vector<Call> calls;
  int other_calls = 0;
  bool remove_self = false;
  CEditProcessorMgr *mgr = nullptr;
};

TEST(EditProcessorMgr, InitCreatesWhatIsMissingOnce) {
  CZBAutoPtr<CEditProcessorMgr> mgr = new CEditProcessorMgr(nullptr);
  ASSERT_TRUE(mgr->Init(true));
  EXPECT_EQ(mgr->GetEditThread(), nullptr);
  EXPECT_EQ(mgr->GetThreadCallback(), nullptr);
  ASSERT_NE(mgr->GetMakeupProcessor(), nullptr);
  ASSERT_NE(mgr->GetCleanupProcessor(), nullptr);
  ASSERT_NE(mgr->GetDeSpotProcessor(), nullptr);
  CEditProcessorBase *makeup = mgr->GetMakeupProcessor();
  ASSERT_TRUE(mgr->Init(false));
  EXPECT_EQ(mgr->GetMakeupProcessor(), makeup);  // nothing new
  ASSERT_NE(mgr->GetEditThread(), nullptr);
  CEditImageThread *thread = mgr->GetEditThread();
  ASSERT_TRUE(mgr->Init(false));
  EXPECT_EQ(mgr->GetEditThread(), thread);
  // The callback holds the manager.
  EXPECT_EQ(mgr->RefCountForTesting(), 2);
  mgr->Uninit();
  EXPECT_EQ(mgr->RefCountForTesting(), 1);
  EXPECT_EQ(mgr->GetMakeupProcessor(), nullptr);
  EXPECT_EQ(mgr->GetCleanupProcessor(), nullptr);
  EXPECT_EQ(mgr->GetDeSpotProcessor(), nullptr);
  EXPECT_EQ(mgr->GetEditThread(), nullptr);
  EXPECT_EQ(mgr->RunNextTask(), E_FAIL);  // no processors: fails at once
}

TEST(EditProcessorMgr, ProcessorInterface) {
  CZBAutoPtr<CEditProcessorBase> p = new CCleanupProcessor;
  void *out = nullptr;
  const ZBIID other = {{1}};
  EXPECT_EQ(p->QueryInterface(other, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(p->QueryInterface(IID_IUnknown, nullptr), E_FAIL);
  ASSERT_EQ(p->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<IUnknown *>(p.get()));
  EXPECT_EQ(p->RefCountForTesting(), 2);
  p->Release();
  EXPECT_FALSE(p->IsEnabled());
  p->Enable();
  EXPECT_TRUE(p->IsEnabled());
  p->Disable();
  EXPECT_FALSE(p->IsEnabled());
  EXPECT_TRUE(p->SetCallback(&out, &out));
  EXPECT_TRUE(p->ResetCallback());
  EXPECT_EQ(p->Process(), 0);
}

TEST(EditProcessorMgr, ListenersAreKeptOnceAndReleased) {
  CZBAutoPtr<CEditProcessorMgr> mgr = new CEditProcessorMgr(nullptr);
  CZBAutoPtr<Listener> l = new Listener;
  EditListener rec = MakeEditListener<Listener, &Listener::OnEdit>(l, kEventEditDone);
  EXPECT_EQ(mgr->AddListener(nullptr), E_FAIL);
  EXPECT_EQ(mgr->AddListener(&rec), S_OK);
  EXPECT_EQ(mgr->AddListener(&rec), S_OK);
  EXPECT_EQ(mgr->GetListenerCountForTesting(), 1u);
  EXPECT_EQ(l->RefCountForTesting(), 2);
  // A record without object or function is ignored.
  EditListener empty = rec;
  empty.object = nullptr;
  EXPECT_EQ(mgr->AddListener(&empty), S_OK);
  EditListener other_member = MakeEditListener<Listener, &Listener::OnOther>(l, kEventEditDone);
  EXPECT_FALSE(other_member == rec);
  EXPECT_EQ(mgr->GetListenerCountForTesting(), 1u);

  EXPECT_EQ(mgr->RemoveListener(&rec), S_OK);
  EXPECT_EQ(mgr->GetListenerCountForTesting(), 0u);
  EXPECT_EQ(l->RefCountForTesting(), 1);
  EXPECT_EQ(mgr->RemoveListener(&rec), E_FAIL);

  // Uninit releases what is still registered.
  mgr->AddListener(&rec);
  mgr->AddListener(&other_member);
  EXPECT_EQ(l->RefCountForTesting(), 3);
  mgr->Uninit();
  EXPECT_EQ(l->RefCountForTesting(), 1);
}

TEST(EditProcessorMgr, NotifyCallsByEventOnASnapshot) {
  CZBAutoPtr<CEditProcessorMgr> mgr = new CEditProcessorMgr(nullptr);
  CZBAutoPtr<Listener> a = new Listener, b = new Listener;
  a->remove_self = true;
  a->mgr = mgr;
  EditListener ra = MakeEditListener<Listener, &Listener::OnEdit>(a, kEventEditDone);
  EditListener rb = MakeEditListener<Listener, &Listener::OnEdit>(b, kEventEditDone);
  EditListener rother = MakeEditListener<Listener, &Listener::OnOther>(b, 0x12345);
  mgr->AddListener(&ra);
  mgr->AddListener(&rother);
  mgr->AddListener(&rb);
  CZBAutoPtr<CPhotoEditTask> task = new CPhotoEditTask(nullptr, kEditNormal, nullptr, false, false);
  EXPECT_EQ(mgr->NotifyListeners(kEventEditDone, true, task), S_OK);
  ASSERT_EQ(a->calls.size(), 1u);  // removed itself during its call, called once
  EXPECT_EQ(a->calls[0].task, task.get());
  EXPECT_TRUE(a->calls[0].success);
  ASSERT_EQ(b->calls.size(), 1u);
  EXPECT_EQ(b->other_calls, 0);  // another event id
  EXPECT_EQ(a->RefCountForTesting(), 1);  // released after the call
  mgr->NotifyListeners(kEventEditDone, false, task);
  EXPECT_EQ(a->calls.size(), 1u);
  ASSERT_EQ(b->calls.size(), 2u);
  EXPECT_FALSE(b->calls[1].success);
  mgr->NotifyListeners(0x12345, true, nullptr);
  EXPECT_EQ(b->other_calls, 1);
  mgr->Uninit();
}


TEST(EditProcessorMgr, EditDonePostedOnAWorkerReachesListenersOnTheMainThread) {
  CZBAutoPtr<CEditProcessorMgr> mgr = new CEditProcessorMgr(nullptr);
  mgr->Init(false);
  edit_test::EditReceivers receivers(mgr);
  ThreadEvent::shareInstance();
  ThreadEvent::SetReceivers(&receivers);
  CZBAutoPtr<Listener> l = new Listener;
  EditListener rec = MakeEditListener<Listener, &Listener::OnEdit>(l, kEventEditDone);
  mgr->AddListener(&rec);

  CZBAutoPtr<CPhotoEditTask> task = new CPhotoEditTask(nullptr, kEditSpotRemoval, nullptr, false, false);
  std::thread worker([&] {
    tagEditNotify info{task, true};
    PostThreadDidFinished(CEditProcessorNotifyParam::initParam(kEventEditDone, &info));
  });
  worker.join();
  ASSERT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return !l->calls.empty(); }, 5.0));
  ASSERT_EQ(l->calls.size(), 1u);
  EXPECT_EQ(l->calls[0].task, task.get());
  EXPECT_TRUE(l->calls[0].success);
  ThreadEvent::SetReceivers(nullptr);
  mgr->Uninit();
  // The payload copy and the parameter are gone: only this test holds the task.
  lumetta::platform::RunMainLoopFor(0.01);
  EXPECT_EQ(task->RefCountForTesting(), 1);
}

TEST(EditProcessorMgr, OnEditDoneRefusesPayloadsWithoutARecord) {
  CZBAutoPtr<CEditProcessorMgr> mgr = new CEditProcessorMgr(nullptr);
  EXPECT_EQ(mgr->OnEditDone(nullptr), E_FAIL);
  CZBAutoPtr<Vistrama3::CZBEventParam> wrong = new Vistrama3::CZBEventParam(42);
  EXPECT_EQ(mgr->OnEditDone(wrong), E_FAIL);
}

// --- The YUV image ---

bool LoadPhoto(const char *name, CImageData **out) {
  files_test::ScopedFileExtService service("jpg;png", "");
  const std::string path = std::string(LUMETTA_TEST_DATA) + "/" + name;
  return LoadImageFile(path.c_str(), out, 24) == S_OK;
}

// The 24-bit pixel (r, g, b) at (x, y) of a DIB image.
const uint8_t *PixelAt(const CImageData *image, int32_t x, int32_t y) { return files_test::DibRow(image, y) + 3 * x; }

TEST(YUVImage, TwelveMegapixelPhotoThroughYUYVAndBack) {
  CZBAutoPtr<CImageData> small;
  ASSERT_TRUE(LoadPhoto("grace_hopper.jpg", &small));
  CZBAutoPtr<CImageData> photo;
  ASSERT_TRUE(ResizeImageData(small, &photo, {4000, 3000}, 24));
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  ASSERT_TRUE(yuv->CreateFromImage(photo));
  EXPECT_EQ(yuv->GetYUVImage().width, 4000);
  CZBAutoPtr<CImageData> back;
  ASSERT_TRUE(ToBottomUpDib(yuv, &back));
  double sum_sq = 0;
  for (int32_t y = 0; y < 3000; ++y) {
    for (int32_t x = 0; x < 4000; ++x) {
      const uint8_t *a = PixelAt(photo, x, y);
      const uint8_t *b = PixelAt(back, x, y);
      for (int c = 0; c < 3; ++c) sum_sq += (a[c] - b[c]) * (a[c] - b[c]);
    }
  }
  const double psnr = 10 * std::log10(255.0 * 255.0 / (sum_sq / (3.0 * 4000 * 3000)));
  std::printf("12 MP photo -> YUV image -> 24-bit image: PSNR %.2f dB\n", psnr);
  EXPECT_GT(psnr, 40.0);
}

// An edit converted back keeps the photo's own pixels wherever it left a pixel pair's YUYV samples
// alone, and only there; an odd width's last column is dropped as the conversion drops it.
TEST(YUVImage, PairsTheEditLeftAloneKeepThePhotosPixels) {
  CZBAutoPtr<CImageData> small;
  ASSERT_TRUE(LoadPhoto("astronaut.png", &small));
  for (const uint32_t width : {64u, 65u}) {
    SCOPED_TRACE(width);
    CZBAutoPtr<CImageData> photo;
    ASSERT_TRUE(ResizeImageData(small, &photo, {width, 40}, 24));
    CZBAutoPtr<CYUVImageData> edited = new CYUVImageData;
    ASSERT_TRUE(edited->CreateFromImage(photo));
    // Pair 3 of row 5 gets a brighter first luma, pair 7 of row 9 another V, pair 0 of row 39 another U.
    const RetouchImage &y = edited->GetYUVImage();
    struct Touch { int32_t row, pair, byte, delta; };
    const Touch touches[] = {{5, 3, 0, 40}, {9, 7, 3, -30}, {39, 0, 1, 25}};
    for (const Touch &t : touches) {
      uint8_t &b = y.plane[0][t.row * y.pitch[0] + 4 * t.pair + t.byte];
      b = static_cast<uint8_t>(std::clamp(b + t.delta, 0, 255));
    }
    CZBAutoPtr<CImageData> plain, kept;
    ASSERT_TRUE(ToBottomUpDib(edited, &plain));
    ASSERT_TRUE(ToBottomUpDib(edited, &kept));
    ASSERT_TRUE(KeepUnchangedPixels(photo, edited, kept));
    int32_t from_photo = 0;
    for (int32_t row = 0; row < 40; ++row)
      for (int32_t x = 0; x < 64; ++x) {
        bool touched = false;
        for (const Touch &t : touches) touched |= t.row == row && t.pair == x / 2;
        const uint8_t *want = touched ? PixelAt(plain, x, row) : PixelAt(photo, x, row);
        ASSERT_EQ(std::memcmp(PixelAt(kept, x, row), want, 3), 0) << x << "," << row;
        from_photo += std::memcmp(PixelAt(photo, x, row), PixelAt(plain, x, row), 3) != 0 && !touched;
      }
    // The round trip alone changes many of the pixels the restoring put back.
    EXPECT_GT(from_photo, 64 * 40 / 10);
  }

  // Refused, with the result left as it was: null arguments, another size, another depth.
  CZBAutoPtr<CImageData> photo, other, grey;
  ASSERT_TRUE(ResizeImageData(small, &photo, {64, 40}, 24));
  ASSERT_TRUE(ResizeImageData(small, &other, {64, 42}, 24));
  ASSERT_TRUE(ResizeImageData(small, &grey, {64, 40}, 8));
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData, empty = new CYUVImageData;
  ASSERT_TRUE(yuv->CreateFromImage(photo));
  CZBAutoPtr<CImageData> result;
  ASSERT_TRUE(ToBottomUpDib(yuv, &result));
  const std::vector<uint8_t> before(result->GetData(), result->GetData() + result->GetDataSize());
  EXPECT_FALSE(KeepUnchangedPixels(nullptr, yuv, result));
  EXPECT_FALSE(KeepUnchangedPixels(photo, nullptr, result));
  EXPECT_FALSE(KeepUnchangedPixels(photo, yuv, nullptr));
  EXPECT_FALSE(KeepUnchangedPixels(photo, empty, result));
  EXPECT_FALSE(KeepUnchangedPixels(other, yuv, result));
  EXPECT_FALSE(KeepUnchangedPixels(grey, yuv, result));
  EXPECT_FALSE(KeepUnchangedPixels(photo, yuv, other));
  EXPECT_EQ(std::vector<uint8_t>(result->GetData(), result->GetData() + result->GetDataSize()), before);
}

// Samples of an edited YUYV image moved by `delta` (clamped): `pairs` pixel pairs from
// `first_pair` of `row`, the pair's byte `byte`.
struct Touch { int32_t row, first_pair, pairs, byte, delta; };
struct TouchCase {
  const char *what;
  std::vector<Touch> touches;
};
const TouchCase kTouchCases[] = {{"nothing", {}},
                                 {"single pairs", {{5, 3, 1, 0, 40}, {9, 7, 1, 3, -30}, {39, 0, 1, 1, 25}}},
                                 {"a run and the row's ends", {{2, 4, 9, 2, 17}, {3, 0, 1, 0, -12}, {3, 31, 1, 2, 12}}},
                                 {"whole rows", {{0, 0, 32, 0, 9}, {20, 0, 32, 3, -9}}}};

// Applies the touches; `touched`, when given, marks the rows whose samples changed.
void Apply(const std::vector<Touch> &touches, CYUVImageData *edited, std::vector<bool> *touched = nullptr) {
  const RetouchImage &y = edited->GetYUVImage();
  for (const Touch &t : touches)
    for (int32_t p = t.first_pair; p < t.first_pair + t.pairs; ++p) {
      uint8_t &b = y.plane[0][t.row * y.pitch[0] + 4 * p + t.byte];
      const uint8_t was = b;
      b = static_cast<uint8_t>(std::clamp(b + t.delta, 0, 255));
      if (touched && b != was) (*touched)[size_t(t.row)] = true;
    }
}

// The result made from the source's own image is, byte for byte, the whole conversion back with
// the unchanged pairs restored: for untouched rows, single pairs, runs of pairs, a row's first and
// last pair, whole rows, and an odd width.
TEST(YUVImage, ResultFromTheSourceImageIsTheConversionWithUnchangedPixelsKept) {
  CZBAutoPtr<CImageData> small;
  ASSERT_TRUE(LoadPhoto("astronaut.png", &small));
  for (const uint32_t width : {64u, 65u})
    for (const TouchCase &c : kTouchCases) {
      SCOPED_TRACE(std::to_string(width) + " " + c.what);
      CZBAutoPtr<CImageData> photo;
      ASSERT_TRUE(ResizeImageData(small, &photo, {width, 40}, 24));
      CZBAutoPtr<CYUVImageData> source = new CYUVImageData, edited = new CYUVImageData;
      ASSERT_TRUE(source->CreateFromImage(photo));
      EXPECT_EQ(source->GetSourceImage(), photo.get());
      ASSERT_TRUE(edited->CopyFrom(&source->GetYUVImage()));
      EXPECT_EQ(edited->GetSourceImage(), nullptr);
      Apply(c.touches, edited);
      CZBAutoPtr<CImageData> want, got;
      ASSERT_TRUE(ToBottomUpDib(edited, &want));
      ASSERT_TRUE(KeepUnchangedPixels(photo, edited, want));
      ASSERT_TRUE(ToResultImage(source, edited, &got));
      ASSERT_EQ(got->GetDataSize(), want->GetDataSize());
      EXPECT_EQ(std::memcmp(got->GetData(), want->GetData(), want->GetDataSize()), 0);
      EXPECT_EQ(got->GetImageRecord()->width, width & ~1u);
    }

  // Refused: null arguments, a source without its image, sizes that differ.
  CZBAutoPtr<CImageData> photo, other;
  ASSERT_TRUE(ResizeImageData(small, &photo, {64, 40}, 24));
  ASSERT_TRUE(ResizeImageData(small, &other, {64, 42}, 24));
  CZBAutoPtr<CYUVImageData> source = new CYUVImageData, taller = new CYUVImageData, copy = new CYUVImageData;
  ASSERT_TRUE(source->CreateFromImage(photo));
  ASSERT_TRUE(taller->CreateFromImage(other));
  ASSERT_TRUE(copy->CopyFrom(&source->GetYUVImage()));
  CZBAutoPtr<CImageData> none;
  EXPECT_FALSE(ToResultImage(nullptr, source, &none));
  EXPECT_FALSE(ToResultImage(source, nullptr, &none));
  EXPECT_FALSE(ToResultImage(source, source, nullptr));
  EXPECT_FALSE(ToResultImage(copy, source, &none));
  EXPECT_FALSE(ToResultImage(source, taller, &none));
  EXPECT_FALSE(ToResultImage(taller, source, &none));
  EXPECT_EQ(none.get(), nullptr);
  // Refilled pixels are no longer the image's conversion.
  ASSERT_TRUE(source->CopyFrom(&taller->GetYUVImage()));
  EXPECT_EQ(source->GetSourceImage(), nullptr);
}

// The result written into the source's own image, rows [first, end) only, is ToResultImage's
// within those rows and the photo outside them; the sink sees each converted pixel once with the
// photo's pixel before and the result's after; EditChangesRows finds exactly the touched rows.
TEST(YUVImage, ResultWrittenInPlaceIsTheResultImageWithinItsRows) {
  CZBAutoPtr<CImageData> small;
  ASSERT_TRUE(LoadPhoto("astronaut.png", &small));
  const int32_t w = 64, h = 40;
  const struct { int32_t first, end; } ranges[] = {{0, 40}, {0, 0}, {3, 21}, {21, 40}, {0, 3}};
  for (const TouchCase &c : kTouchCases)
    for (const auto &r : ranges) {
      SCOPED_TRACE(std::string(c.what) + " rows " + std::to_string(r.first) + "-" + std::to_string(r.end));
      CZBAutoPtr<CImageData> photo;
      ASSERT_TRUE(ResizeImageData(small, &photo, {uint32_t(w), uint32_t(h)}, 24));
      const ZBImageRecord *rec = photo->GetImageRecord();
      const std::vector<uint8_t> before(rec->data, rec->data + rec->size);
      CZBAutoPtr<CYUVImageData> source = new CYUVImageData, edited = new CYUVImageData;
      ASSERT_TRUE(source->CreateFromImage(photo));
      ASSERT_TRUE(edited->CopyFrom(&source->GetYUVImage()));
      const RetouchImage &y = edited->GetYUVImage();
      std::vector<bool> touched(h, false);
      Apply(c.touches, edited, &touched);
      CZBAutoPtr<CImageData> want;
      ASSERT_TRUE(ToResultImage(source, edited, &want));
      const uint8_t *wanted = want->GetData();
      // Every pixel the sink is shown, once each.
      std::vector<int> seen(size_t(w) * h, 0);
      std::mutex lock;
      const ChangedRunSink sink = [&](int32_t row, int32_t x, int32_t n, const uint8_t *old_px, const uint8_t *new_px) {
        std::lock_guard<std::mutex> hold(lock);
        for (int32_t i = 0; i < n; ++i) {
          const size_t at = kDibHeaderSize + size_t(row) * DibPitch(w, 24) + 3 * size_t(x + i);
          EXPECT_EQ(std::memcmp(old_px + 3 * i, before.data() + at, 3), 0) << row << " " << x + i;
          EXPECT_EQ(std::memcmp(new_px + 3 * i, wanted + at, 3), 0) << row << " " << x + i;
          ++seen[size_t(row) * w + x + i];
        }
      };
      ASSERT_TRUE(ToResultInPlace(source, edited, r.first, r.end, sink));
      for (int32_t row = 0; row < h; ++row) {
        const size_t at = kDibHeaderSize + size_t(row) * DibPitch(w, 24);
        const bool inside = row >= r.first && row < r.end;
        EXPECT_EQ(std::memcmp(rec->data + at, (inside ? wanted : before.data()) + at, 3 * w), 0) << row;
        // Pixels of the photo that the result has too are not shown to the sink.
        for (int32_t x = 0; x < w; ++x)
          if (seen[size_t(row) * w + x]) {
            EXPECT_TRUE(inside) << row;
            EXPECT_TRUE(touched[row]) << row;
          }
        EXPECT_EQ(EditChangesRows(source, edited, row, row + 1), touched[row]) << row;
      }
      // Each changed pair of the rows is shown: two pixels for each pair whose samples differ.
      int64_t pairs = 0, shown = 0;
      for (int32_t row = r.first; row < r.end; ++row)
        for (int32_t p = 0; p < w / 2; ++p) {
          pairs += std::memcmp(source->GetYUVImage().plane[0] + row * y.pitch[0] + 4 * p,
                               y.plane[0] + row * y.pitch[0] + 4 * p, 4) != 0;
          shown += seen[size_t(row) * w + 2 * p] + seen[size_t(row) * w + 2 * p + 1];
        }
      EXPECT_EQ(shown, 2 * pairs);
      bool any = false;
      for (int32_t row = r.first; row < r.end; ++row) any = any || touched[row];
      EXPECT_EQ(EditChangesRows(source, edited, r.first, r.end), any);
    }

  // Refused, nothing written: null arguments, a source without its image, an odd width, rows
  // outside the image or in the wrong order.
  CZBAutoPtr<CImageData> photo, odd;
  ASSERT_TRUE(ResizeImageData(small, &photo, {64, 40}, 24));
  ASSERT_TRUE(ResizeImageData(small, &odd, {65, 40}, 24));
  CZBAutoPtr<CYUVImageData> source = new CYUVImageData, from_odd = new CYUVImageData, copy = new CYUVImageData;
  ASSERT_TRUE(source->CreateFromImage(photo));
  ASSERT_TRUE(from_odd->CreateFromImage(odd));
  ASSERT_TRUE(copy->CopyFrom(&source->GetYUVImage()));
  copy->GetYUVImage().plane[0][0] ^= 0x80;
  const std::vector<uint8_t> kept(photo->GetData(), photo->GetData() + photo->GetDataSize());
  const std::vector<uint8_t> kept_odd(odd->GetData(), odd->GetData() + odd->GetDataSize());
  EXPECT_FALSE(ToResultInPlace(nullptr, copy, 0, 40));
  EXPECT_FALSE(ToResultInPlace(source, nullptr, 0, 40));
  EXPECT_FALSE(ToResultInPlace(copy, source, 0, 40));
  EXPECT_FALSE(ToResultInPlace(from_odd, copy, 0, 40));
  EXPECT_FALSE(ToResultInPlace(source, copy, -1, 40));
  EXPECT_FALSE(ToResultInPlace(source, copy, 0, 41));
  EXPECT_FALSE(ToResultInPlace(source, copy, 20, 10));
  EXPECT_EQ(std::vector<uint8_t>(photo->GetData(), photo->GetData() + photo->GetDataSize()), kept);
  EXPECT_EQ(std::vector<uint8_t>(odd->GetData(), odd->GetData() + odd->GetDataSize()), kept_odd);
  EXPECT_TRUE(EditChangesRows(nullptr, copy, 0, 40));
  EXPECT_TRUE(EditChangesRows(source, from_odd, 0, 40));
}

// The engine view and the retouch view share one buffer; an odd width loses its last column; a
// padded pitch is copied whole; refilling frees the old pixels (ASan reports a leak otherwise).
TEST(YUVImage, OddWidthPaddingAndRefill) {
  CZBAutoPtr<CImageData> photo;
  ASSERT_TRUE(LoadPhoto("astronaut.png", &photo));
  CZBAutoPtr<CImageData> odd;
  ASSERT_TRUE(ResizeImageData(photo, &odd, {101, 60}, 24));
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  ASSERT_TRUE(yuv->CreateFromImage(odd));
  const RetouchImage &r = yuv->GetYUVImage();
  const EngineImage &e = yuv->GetEngineImage();
  EXPECT_EQ(r.width, 100);
  EXPECT_EQ(r.height, 60);
  EXPECT_EQ(r.format, kRetouchFormatYUYV);
  EXPECT_EQ(r.pitch[0], 200);
  EXPECT_EQ(e.format, QCF_FORMAT_YUYV);
  EXPECT_EQ(e.width, 100);
  EXPECT_EQ(e.height, 60);
  EXPECT_EQ(e.planes[0], r.plane[0]);
  EXPECT_EQ(e.pitches[0], 200);
  EXPECT_EQ(e.planes[1], nullptr);
  // Each pair converted from the same two RGB pixels, independent of the class.
  std::vector<uint8_t> expect(4);
  for (int32_t y : {0, 31, 59}) {
    for (int32_t x : {0, 50, 98}) {
      uint8_t rgb[6];
      std::memcpy(rgb, PixelAt(odd, x, y), 6);
      RGB24ToYUYV(rgb, 2, 1, 6, expect.data());
      EXPECT_EQ(std::memcmp(r.plane[0] + y * 200 + 2 * x, expect.data(), 4), 0) << x << "," << y;
    }
  }

  // A description with a padded pitch: height x pitch bytes are copied.
  std::vector<uint8_t> padded(8 * 3, 0);
  for (size_t i = 0; i < padded.size(); ++i) padded[i] = static_cast<uint8_t>(i * 7);
  RetouchImage desc{};
  desc.width = 2;
  desc.height = 3;
  desc.format = kRetouchFormatYUYV;
  desc.pitch[0] = 8;
  desc.plane[0] = padded.data();
  ASSERT_TRUE(yuv->CopyFrom(&desc));  // refill: the old pixels go
  EXPECT_EQ(yuv->GetYUVImage().pitch[0], 8);
  EXPECT_EQ(std::memcmp(yuv->GetYUVImage().plane[0], padded.data(), padded.size()), 0);
  EXPECT_EQ(yuv->GetEngineImage().planes[0], yuv->GetYUVImage().plane[0]);
  EXPECT_EQ(yuv->GetEngineImage().width, 2);
  EXPECT_EQ(yuv->GetEngineImage().height, 3);
  EXPECT_EQ(yuv->GetEngineImage().pitches[0], 8);

  EXPECT_FALSE(yuv->CreateFromImage(nullptr));
  EXPECT_EQ(yuv->GetYUVImage().plane[0], nullptr);
  EXPECT_EQ(yuv->GetEngineImage().format, 0);
}

TEST(YUVImage, TopDownImageNeedsAPhotoWithFaces) {
  CZBAutoPtr<CEditProcessorMgr> mgr = new CEditProcessorMgr(nullptr);
  CZBAutoPtr<CImageData> photo;
  ASSERT_TRUE(LoadPhoto("grace_hopper.jpg", &photo));
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  ASSERT_TRUE(yuv->CreateFromImage(photo));
  CZBAutoPtr<CMediaInfo> info = new CMediaInfo("/nowhere/grace_hopper.jpg", kOwnerSample);
  CZBAutoPtr<CImageData> out;
  EXPECT_FALSE(mgr->ConvertToTopDownImage(info, yuv, &out));  // no face yet
  EXPECT_FALSE(mgr->ConvertToTopDownImage(nullptr, yuv, &out));
  EXPECT_FALSE(mgr->ConvertToTopDownImage(info, nullptr, &out));
  CZBAutoPtr<CFaceInfoSet> faces = new CFaceInfoSet("/nowhere/grace_hopper.jpg", 0);
  faces->AddFace(new CFaceInfo);
  info->SetFaceInfoSet(faces);
  ASSERT_TRUE(mgr->ConvertToTopDownImage(info, yuv, &out));
  ASSERT_TRUE(out);
  const ZBImageRecord *rec = out->GetImageRecord();
  EXPECT_EQ(rec->bits_per_pixel, 24u);
  EXPECT_EQ(rec->format, kPixelFormatDib);
  EXPECT_EQ(rec->width, static_cast<uint32_t>(yuv->GetYUVImage().width));
  // The first row is the top row: each row matches the YUV row of the same number.
  std::vector<uint8_t> row(3 * rec->width);
  for (int32_t y : {0, static_cast<int32_t>(rec->height) - 1}) {
    YUYVRowToRGB24(yuv->GetYUVImage().plane[0] + y * yuv->GetYUVImage().pitch[0], rec->width / 2, row.data());
    EXPECT_EQ(std::memcmp(PixelAt(out, 0, y), row.data(), row.size()), 0) << y;
  }
}

}  // namespace
