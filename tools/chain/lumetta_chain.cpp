// lumetta_chain: the program's edit chain without a window. Reads a photo, analyses it as the
// program does (CFaceDetetor::DetectPhotoNow: faces, their 95 points, a private photo database),
// applies a shipped preset or a preset file through the clean-up and makeup processors to exactly
// the faces that analysis kept, and writes the result with the photo's metadata, as JPEG or PNG
// by the output's extension. A detected face whose points failed is left alone and named. Prints
// the time of each stage; the total covers every file written. The changed-pixel report follows
// the times unless it writes the compare picture.
//
//   lumetta_chain <photo> <out.jpg|out.png> [--preset <name>] [--param <preset file>] [--app <folder>]
//                 [--soften 0..100] [--quality 0..100] [--compare <before-after.png>] [--points <faces.txt>]
//   lumetta_chain --list
//
// --points writes one line per edited face: its box (left top right bottom) and its 95 points
// (x y each), in photo pixels.
//
// Exit codes: 0 written; 1 the photo, the chain or a write failed; 2 a bad command line (nothing
// is read or written).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_services.h"
#include "bundle.h"
#include "chain_faces.h"
#include "chain_options.h"
#include "edit_processor_mgr.h"
#include "edit_res_loader.h"
#include "face_analysis.h"
#include "face_detector.h"
#include "face_info.h"
#include "image_file.h"
#include "imageio.h"
#include "large_alloc.h"
#include "image_data.h"
#include "media_file_set.h"
#include "media_info.h"
#include "preset_file.h"
#include "vs31_simd.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

int Usage(const std::string &message) {
  std::fprintf(stderr,
               "lumetta_chain: %s; nothing written\n"
               "usage: lumetta_chain <photo> <out.jpg|out.png> [--preset <name>] [--param <preset file>] [--app <folder>]\n"
               "                     [--soften 0..100] [--quality 0..100] [--compare <before-after.png>] [--points <faces.txt>]\n"
               "       lumetta_chain --list [--app <folder>]\n",
               message.c_str());
  return 2;
}

// The analysis reports each photo's detection count through its owner.
class AnalysisOwner : public IFaceDetectorOwner {
 public:
  CMediaSetSingleGroup *GetMediaFileSetMgr() override { return nullptr; }
  void TrackAction(uint32_t, uint32_t count, const uint8_t *values) override {
    if (count >= 1 && values) detected = values[0];
  }
  int detected = 0;
};

// The faces the analysis detected but dropped because their points failed: the detection of
// the analysis (same call, mode and count) without a face record of the same box.
std::vector<face_analysis::FaceRect> DroppedFaces(CImageData *image, const std::vector<ZBRect> &kept) {
  std::vector<face_analysis::FaceRect> dropped;
  ZBImageSize size{};
  if (!image || image->GetSize(&size) != S_OK) return dropped;
  face_analysis::FaceRect rects[face_analysis::kMaxFaces];
  int32_t rolls[face_analysis::kMaxFaces], codes[face_analysis::kMaxFaces], count = 0;
  if (!face_analysis::DetectFacesInImage(image->GetData() + kDibHeaderSize, int32_t(size.width) & ~1,
                                         int32_t(size.height) & ~1, int32_t(DibPitch(size.width, 24)), rects, rolls,
                                         &count, 2, face_analysis::kMaxFaces, codes))
    return dropped;
  for (int32_t i = 0; i < count; ++i) {
    const face_analysis::FaceRect r = face_analysis::MakeSquare(rects[i]);
    const bool has_record = std::any_of(kept.begin(), kept.end(), [&](const ZBRect &k) {
      return k.left == r.left && k.top == r.top && k.right == r.right && k.bottom == r.bottom;
    });
    if (!has_record) dropped.push_back(r);
  }
  return dropped;
}

// The photo's analysis on a thread of its own, or on the caller's. The thread builds its detector
// at once and runs the analysis when started; the detector and the photo stay with it until Wait.
class Analysis {
 public:
  Analysis(CFaceDetetor *detector, CMediaInfo *photo, bool beside) : m_detector(detector), m_photo(photo) {
    if (beside)
      m_thread = std::thread([this, go = m_go.get_future()]() mutable {
        m_detector->PrepareThisThread();
        if (go.get()) m_detector->DetectPhotoNow(m_photo);
        m_done = true;
      });
  }
  ~Analysis() { Cancel(); }
  Analysis(const Analysis &) = delete;
  Analysis &operator=(const Analysis &) = delete;

  bool Beside() const { return m_thread.joinable(); }
  // Whether the thread has finished (its analysis, or its cancelled wait).
  bool Done() const { return m_done; }
  // Runs the analysis: on its thread (returns at once) or here.
  void Start() {
    if (Beside()) m_go.set_value(true);
    else m_detector->DetectPhotoNow(m_photo);
    m_started = true;
  }
  void Wait() {
    if (m_thread.joinable()) m_thread.join();
  }
  // Ends the thread without an analysis when it was not started.
  void Cancel() {
    if (!m_thread.joinable()) return;
    if (!m_started) m_go.set_value(false);
    m_started = true;
    m_thread.join();
  }

 private:
  CFaceDetetor *m_detector;
  CMediaInfo *m_photo;
  std::promise<bool> m_go;
  bool m_started = false;
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

std::vector<std::string> ShippedPresets(const std::string &resources) {
  std::vector<std::string> out;
  for (const char *folder : {"PresetStyle", "MakeupStyle"}) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(resources + "/" + folder, ec))
      if (e.path().extension() == ".txt") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A shipped preset by its file title ("02_smooth", "rose_day").
std::string FindPreset(const std::string &resources, const std::string &name) {
  for (const std::string &p : ShippedPresets(resources))
    if (fs::path(p).stem() == name) return p;
  return "";
}

// The changed-pixel counts of `result` against the unedited photo (the face boxes right and bottom
// inclusive), and the compare picture written when `compare` names one. Reads its inputs only.
chain::ChangeReport CountChange(const CYUVImageData *yuv, CImageData *image, const CImageData *result,
                                const std::vector<FDRect> &boxes, const std::string &compare) {
  // Against the unedited photo through the same conversions, so only the edit counts. Those give
  // the photo's own pixels back when the YUV image is its conversion.
  CZBAutoPtr<CImageData> baseline;
  if (yuv->GetSourceImage() == image) baseline = image;
  else if (ToBottomUpDib(yuv, &baseline)) KeepUnchangedPixels(image, yuv, baseline);
  else baseline = image;
  return chain::CompareImages(baseline, result, boxes, compare);
}

// Prints the counts, and the compare picture's name when `compare` names one; false when that
// write failed.
bool PrintChange(const chain::ChangeReport &change, const std::string &compare) {
  std::printf("  changed pixels: %lld, of them outside the faces' boxes grown by a quarter: %lld\n",
              static_cast<long long>(change.changed), static_cast<long long>(change.outside));
  if (compare.empty()) return true;
  if (!change.written.ok()) {
    std::fprintf(stderr, "lumetta_chain: cannot write %s: %s\n", compare.c_str(), change.written.message.c_str());
    return false;
  }
  std::printf("  wrote %s\n", compare.c_str());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const auto t_start = Clock::now();
  chain::ChainOptions o;
  o.app = LUMETTA_CHAIN_APP_DIR;
  const std::string bad = chain::ParseChainOptions(argc, argv, &o);
  if (!bad.empty()) return Usage(bad);
  bundle::SetAppDir(o.app);
  const std::string resources = bundle::ResourcesDir();
  if (o.list) {
    for (const std::string &p : ShippedPresets(resources)) std::printf("%s\n", fs::path(p).stem().c_str());
    return 0;
  }
  std::string param = o.param;
  if (param.empty()) {
    param = FindPreset(resources, o.preset);
    if (param.empty()) return Usage("no shipped preset \"" + o.preset + "\" (see --list)");
  } else if (!fs::is_regular_file(param)) {
    return Usage("no preset file " + param);
  }
  const std::string bad_path = chain::CheckOutputPaths(o);
  if (!bad_path.empty()) return Usage(bad_path);

  // The program's analysis of the photo, with a private data folder for its photo database and
  // the face thumbnails, and the file types the photo reader asks for.
  const fs::path support = fs::temp_directory_path() / ("lumetta_chain_" + std::to_string(getpid()));
  std::error_code ec;
  fs::create_directories(support / "data", ec);
  ::setenv("XDG_DATA_HOME", (support / "data").c_str(), 1);
  CZBAutoPtr<CFileExtService> types = new CFileExtService([](const char *, const char *key, const char *) {
    return std::string(key) == "OpenType" ? std::string("jpg;jpeg;png;tif;tiff") : std::string("cr2");
  });
  SetFileExtServiceProvider([types] { return types; });
  uint64_t file_size = 0, file_time = 0;
  ReadFileAttributes(o.photo.c_str(), &file_size, &file_time);
  CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(o.photo.c_str(), file_size, file_time, kOwnerImported);
  AnalysisOwner owner;
  CZBAutoPtr<CFaceDetetor> detector = new CFaceDetetor(&owner);
  // The analysis has a thread of its own, which builds its detector while the photo is read;
  // the photo is its alone until it is done. The setting of vs31_simd.h keeps it on this thread.
  Analysis analysis(detector, photo, vs31simd::FastPathsAllowed());
  auto fail = [&](const std::string &what) {
    std::fprintf(stderr, "lumetta_chain: %s; nothing written\n", what.c_str());
    analysis.Cancel();
    SetFileExtServiceProvider({});
    fs::remove_all(support, ec);
    return 1;
  };

  // Read.
  const auto t_read = Clock::now();
  // A JPEG is decoded straight into the image's buffer.
  chain::DecodeTarget target;
  imageio::DecodeOptions decode;
  decode.rows = target.Rows();
  auto decoded = imageio::ReadImage(o.photo, decode);
  if (!decoded.ok()) return fail("cannot read " + o.photo + ": " + decoded.status.message);
  auto meta = imageio::ReadMetadata(o.photo);
  imageio::Metadata metadata;
  if (meta.ok()) metadata = std::move(meta.value);
  // The pixels are upright now; the written file says so.
  metadata.set_orientation(1);
  // The photo as the program opens it: an odd last column or row dropped, as there.
  CZBAutoPtr<CImageData> image;
  if (!target.TakeImage(decoded.value, &image) && !chain::OpenedPhoto(o.photo, decoded.value, &image))
    return fail(o.photo + " is too small or out of memory");
  ZBImageSize opened{};
  image->GetSize(&opened);
  // The image holds the pixels from here on.
  decoded.value = imageio::PixelBuffer();
  const auto t_convert = Clock::now();

  // The photo is open, as in the editor: the analysis works on its decoded pixels instead of
  // reading the file again.
  const int32_t image_state = photo->GetImageStatus();
  photo->SetImage(image);
  photo->SetImageStatus(kImageStateLoaded);
  analysis.Start();
  analysis.Wait();
  photo->SetImageStatus(image_state);
  CZBAutoPtr<CFaceInfoSet> faces;
  std::vector<ZBRect> kept;
  std::string point_lines;
  if (photo->GetFaceInfoSet(&faces) && faces)
    for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
      CZBAutoPtr<CFaceInfo> face;
      faces->GetFaceAt(i, &face);
      const CFaceFeaturePointsParam *p = face ? face->GetDetectedFeaturePoints() : nullptr;
      if (!p) continue;
      kept.push_back(ZBRect{p->left, p->top, p->right, p->bottom});
      point_lines += std::to_string(p->left) + " " + std::to_string(p->top) + " " + std::to_string(p->right) + " " +
                     std::to_string(p->bottom);
      for (const auto &q : p->featurePoints.pt) point_lines += " " + std::to_string(q.x) + " " + std::to_string(q.y);
      point_lines += "\n";
    }
  if (!o.points.empty()) {
    std::FILE *f = std::fopen(o.points.c_str(), "w");
    const bool written = f && std::fputs(point_lines.c_str(), f) >= 0;
    if (!f || std::fclose(f) != 0 || !written) return fail("cannot write " + o.points);
  }
  const std::vector<face_analysis::FaceRect> dropped =
      int(kept.size()) < owner.detected ? DroppedFaces(image, kept) : std::vector<face_analysis::FaceRect>{};
  const auto t_detect = Clock::now();

  // With faces to edit the photo becomes YUYV on a thread of its own beside the edit's set-up,
  // after which this thread makes the buffer of the clean-up's copy ready: after the analysis,
  // whose buffers are gone by then, so that neither adds a whole image to its peak. The setting of
  // vs31_simd.h keeps the conversion on this thread and makes nothing ready.
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  bool have_yuv = false;
  std::thread converting;
  if (!kept.empty() && vs31simd::FastPathsAllowed())
    converting = std::thread([&] { have_yuv = yuv->CreateFromImage(image); });
  else if (!kept.empty())
    have_yuv = yuv->CreateFromImage(image);

  std::printf("%s: %u x %u, %d face(s) detected, %zu with points\n", o.photo.c_str(), opened.width, opened.height,
              owner.detected, kept.size());
  for (size_t i = 0; i < kept.size(); ++i)
    std::printf("  face %zu: %d %d %d %d\n", i, kept[i].left, kept[i].top, kept[i].right, kept[i].bottom);
  for (const face_analysis::FaceRect &r : dropped)
    std::printf("  left alone (its points failed): %d %d %d %d\n", r.left, r.top, r.right, r.bottom);

  // Edit.
  CleanupParams cleanup;
  EffectParams effect;
  ResetCleanupParams(&cleanup);
  ResetEffectParams(&effect);
  ReadEffectParams(param.c_str(), &cleanup, &effect);
  // The clean-up stage's skin softening, as the side panel's slider sets it.
  if (o.soften >= 0) {
    cleanup.EnableCleanup = 1;
    cleanup.ManualFaceCleanup.Enable = o.soften > 0 ? 1 : 0;
    cleanup.ManualFaceCleanup.nIntensity = o.soften;
  }
  std::printf("  preset: %s, skin softening %s\n", param.c_str(),
              (cleanup.EnableCleanup & 1) && (cleanup.ManualFaceCleanup.Enable & 1)
                  ? std::to_string(cleanup.ManualFaceCleanup.nIntensity).c_str()
                  : "off");

  CLumettaEditResLoader *loader = new CLumettaEditResLoader;
  loader->AddRef();
  loader->Init(resources, (support / "loader").string());
  CZBAutoPtr<CEditProcessorMgr> mgr = new CEditProcessorMgr(nullptr);
  mgr->Init(true);
  const bool have_cleanup = mgr->GetCleanupProcessor() && mgr->GetCleanupProcessor()->Init();
  mgr->GetMakeupProcessor()->SetTemplateSource(
      resources, [loader](const std::string &path) { return loader->GetMakeupTemplate(path.c_str()); });

  imageio::WriteOptions options;
  options.quality = o.quality;
  options.metadata = &metadata;
  // The edit changes the faces only: a JPEG's rows above them are encoded from the photo on a
  // thread of its own while the faces are edited (and again from the result should the edit have
  // changed one of them). The setting of vs31_simd.h keeps the write after the edit.
  std::unique_ptr<chain::AheadWriter> ahead;
  if (!kept.empty() && have_cleanup && vs31simd::FastPathsAllowed() &&
      imageio::WriteTypeForPath(o.out) == imageio::FileType::JPEG)
    ahead = std::make_unique<chain::AheadWriter>(o.out, image, chain::FirstEditedRow(kept), options);

  if (converting.joinable()) {
    bigmem::KeepReady(size_t(2 * (opened.width & ~1u)) * opened.height);
    converting.join();
  }
  const auto t_yuv = Clock::now();
  if (!kept.empty() && !have_yuv) {
    mgr->Uninit();
    loader->Uninit();
    loader->Release();
    return fail(o.photo + " cannot be converted");
  }

  // Without a compare picture, which needs the photo beside the result, the edit is written into
  // the photo's own image: only the pixel pairs it changed are converted back, and the change
  // report is counted on them as they are written.
  const bool in_place = o.compare.empty();
  std::vector<FDRect> boxes;
  for (const ZBRect &k : kept) boxes.push_back(FDRect{k.left, k.top, k.right - 1, k.bottom - 1});
  chain::ChangeCounter counter(boxes);
  bool rewritten = false;
  CZBAutoPtr<CImageData> result;
  double t_cleanup = 0, t_makeup = 0, t_back = 0;
  int rc = 0;
  if (kept.empty()) {
    std::printf("  no face to edit: the photo is written unchanged\n");
    result = image.get();
  } else if (!have_cleanup) {
    std::fprintf(stderr, "lumetta_chain: the face engine library was not found under %s; nothing written\n",
                 o.app.c_str());
    rc = 1;
  } else {
    CZBAutoPtr<CEditOperation> op = new CEditOperation;
    op->SetCleanupParams(&cleanup);
    op->SetEffectParams(&effect);
    EditChainTimes clock;
    EditStatus status;
    HRESULT hr = S_OK;
    if (in_place) {
      CZBAutoPtr<CYUVImageData> edited;
      hr = mgr->RunProcessorsToYUV(photo, yuv, op, &edited, &clock, &status);
      if (hr == S_OK && edited) {
        const auto t0 = Clock::now();
        const ChangedRunSink sink = [&counter](int32_t y, int32_t x, int32_t n, const uint8_t *before,
                                               const uint8_t *after) { counter.Add(y, x, n, before, after); };
        // The rows the write is taking from the photo stay as they are while it may read them:
        // should the edit have changed one, that write is stopped and the file written again.
        const int32_t held = ahead ? ahead->AheadRows() : 0, height = int32_t(opened.height);
        bool ok = true;
        if (ahead && EditChangesRows(yuv, edited, 0, held)) {
          ahead->Finish(nullptr);
          ahead.reset();
          rewritten = true;
        }
        if (ahead) {
          // The write follows the conversion, a band of rows at a time.
          ahead->Follow(image);
          constexpr int32_t kBand = 256;
          for (int32_t y = held; ok && y < height; y += kBand) {
            ok = ToResultInPlace(yuv, edited, y, std::min(y + kBand, height), sink);
            ahead->RowsReady(std::min(y + kBand, height));
          }
        } else {
          ok = ToResultInPlace(yuv, edited, 0, height, sink);
        }
        t_back = Ms(t0, Clock::now());
        if (ok) result = image.get();
        else hr = E_FAIL;
      }
    } else {
      // The conversion back's buffer is made ready beside the clean-up, which runs on one thread
      // (after the analysis, whose own buffers are gone by then).
      std::thread ready;
      if (vs31simd::FastPathsAllowed()) {
        const RetouchImage &y = yuv->GetYUVImage();
        const size_t dib_bytes = size_t(DibPitch(y.width & ~1, 24)) * size_t(y.height) + kDibHeaderSize;
        ready = std::thread([dib_bytes] { bigmem::KeepReady(dib_bytes); });
      }
      hr = chain::RunChain(mgr, photo, yuv, op, &result, &clock, &status);
      if (ready.joinable()) ready.join();
      t_back = clock.convert;
    }
    // A pass that failed on a face costs that face that effect; the rest is written.
    if (!status.Clean()) std::fprintf(stderr, "lumetta_chain: %s", status.Describe().c_str());
    t_cleanup = clock.cleanup;
    t_makeup = clock.makeup;
    // One photo a run: nothing after the chain takes a kept buffer.
    bigmem::ReleaseKept();
    if (hr != S_OK || !result) {
      std::fprintf(stderr, "lumetta_chain: the edit chain failed (0x%08x); nothing written\n", unsigned(hr));
      rc = 1;
    }
  }

  // The change report checks the edit; it is not part of it. Without a compare picture it was
  // counted as the edit was written into the photo and is printed after the times; the total
  // covers it only when it writes the compare picture.
  const bool count_beside = rc == 0 && result && !kept.empty() && in_place;
  const chain::ChangeReport change = counter.Report();
  double t_write = 0;
  if (rc == 0) {
    const auto t0 = Clock::now();
    const imageio::Status s = ahead ? ahead->Finish(result) : chain::WriteImage(o.out, result, options);
    t_write = Ms(t0, Clock::now());
    if (!s.ok()) {
      std::fprintf(stderr, "lumetta_chain: cannot write %s: %s\n", o.out.c_str(), s.message.c_str());
      rc = 1;
    } else {
      std::printf("  wrote %s\n", o.out.c_str());
    }
  }
  // A failed edit writes nothing.
  if (ahead) ahead->Finish(nullptr);
  double t_compare = 0;
  if (rc == 0 && result && !o.compare.empty()) {
    const auto t0 = Clock::now();
    const chain::ChangeReport pictured = CountChange(yuv, image, result, boxes, o.compare);
    t_compare = Ms(t0, Clock::now());
    if (!PrintChange(pictured, o.compare)) rc = 1;
  }
  const MakeupStageTimes &mt = mgr->GetMakeupProcessor()->LastStageTimes();
  // The rows the write took from the photo while the faces were edited.
  const std::string ahead_note =
      ahead ? " (rows written ahead of the edit: " + std::to_string(ahead->AheadRows()) +
                  (ahead->Redone() ? ", then all written again)" : ")")
      : rewritten ? std::string(" (rows written ahead of the edit stopped, then all written again)")
                  : std::string();
  std::printf("time (ms): read %.1f, analysis %.1f, to YUYV %.1f, clean-up %.1f, makeup %.1f (whole-face %.1f, features %.1f, "
              "makeup engine %.1f, reshape %.1f), back-convert %.1f, write %.1f, compare %.1f, total %.1f%s\n",
              Ms(t_read, t_convert), Ms(t_convert, t_detect), Ms(t_detect, t_yuv), t_cleanup, t_makeup, mt.facePasses, mt.featurePasses,
              mt.makeup, mt.reshape, t_back, t_write, t_compare, Ms(t_start, Clock::now()),
              ahead_note.c_str());

  if (count_beside && rc == 0) PrintChange(change, "");
  mgr->Uninit();
  loader->Uninit();
  loader->Release();
  SetFileExtServiceProvider({});
  fs::remove_all(support, ec);
  return rc;
}
