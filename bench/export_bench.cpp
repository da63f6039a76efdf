// Export through the export processor, its worker and the real edit chain: seconds per output file
// and output megapixels per second for the 12-megapixel photo with 1 and 3 styles at maximum size
// 0 and 1024, and the 24-megapixel photo on the large path with 3 styles and its peak resident
// memory (at most about one decoded image, one YUYV image and one result: 8 bytes a pixel). Then
// the scaler alone, JPEG encoding at quality 100, 85 and 60, and a plain memory copy of the
// 12-megapixel image as the anchor. Run it on two cores: taskset -c 0,1 bench/export_bench
// (the large-path case is best run alone, --benchmark_filter=Large, for its peak memory).
#include <benchmark/benchmark.h>
#include <strings.h>
#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bundle.h"
#include "chain_faces.h"
#include "edit_processor_mgr.h"
#include "edit_res_loader.h"
#include "export_kit.h"
#include "export_processor.h"
#include "fa_table_writer.h"
#include "image_transform.h"
#include "media_info.h"

namespace fs = std::filesystem;

namespace {

// These cases time the export of analysed photos end to end, then scaling, JPEG encoding and a
// memory copy on their own as yardsticks. An export case attaches the analysis and the style ids
// to its photos, puts them in a compare-set manager and drives the processor through RunOnce,
// which blocks until the processor reports SetExporting(false). Rendering comes back through
// BenchApp to one shared edit chain. That chain and the decoded 12-megapixel image are built on
// first use, before the timed loops, and then kept. The export cases empty and refill the same
// folder, export_out, so they must not run at the same time.
const char *const kStyles[] = {"02_smooth", "rose_day", "04_warm_glow"};

// Stands in for the application towards the processor: styles come from the presets in the
// resource folder, and rendering is passed on unchanged to the shared chain.
class BenchApp : public IExportApp {
 public:
  // Borrowed from the shared engine and null until a case sets it; RunProcessors uses it
  // unchecked, so it has to be set before an export starts.
  CEditProcessorMgr *mgr = nullptr;
  bool HasFaceDetector() override { return true; }
  // Reports that there is no setting and leaves the output argument untouched, so a caller must
  // look at the result before using the number.
  bool GetLargeExportSetting(int32_t *) override { return false; }
  bool GetStyleByName(const std::string &id, CStyleResource **out) override {
    return exportkit::PresetStyleByTitle(bundle::ResourcesDir(), id, out);
  }
  HRESULT RunProcessors(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op, CImageData **out) override {
    return mgr->RunProcessors(photo, source, op, out);
  }
};

// Turns the processor's exporting notice into a blocking wait. The flag remembers an end that
// arrives before Wait is called, so a very short export is not missed.
class BenchWindow : public IExportWindow {
 public:
  CZBAutoPtr<CCompareFileSetMgr> sets;
  void SetExporting(bool exporting) override {
    std::lock_guard<std::mutex> hold(mutex);
    // Set under the mutex, so the change cannot slip in between the waiter's test of the flag and
    // its going to sleep. A call with true also wakes the waiter, which finds the flag unset and
    // sleeps on.
    if (!exporting) done = true;
    changed.notify_all();
  }
  CCompareFileSetMgr *GetCompareSets() override { return sets; }
  void Wait() {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [this] { return done; });
    // Uses up this run's end. If the flag stayed set, the next iteration's Wait would return at
    // once and Stop would be called on an export still under way.
    done = false;
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

class QuietProcessor : public CExportProcessor {
 public:
  using CExportProcessor::CExportProcessor;

 protected:
  // Notices are dropped; the benchmark learns of the end of an export from the window's
  // SetExporting instead.
  void PostNotice(uint32_t, const tagEXPORT_NOTIFY_INFO &) override {}
};

// Keeps the loader alive beside the chain, because the chain's template callback holds only a
// plain pointer to it.
struct Engine {
  CZBAutoPtr<CEditProcessorMgr> mgr;
  CZBAutoPtr<CLumettaEditResLoader> loader;
  std::string error;
};

// Built once, on the first call. A failed set-up is remembered in the error text, and each export
// case tests that text and skips itself.
Engine &Shared() {
  static Engine e = [] {
    Engine x;
    bundle::SetAppDir(LUMETTA_BENCH_APP_DIR);
    exportkit::InstallPhotoFileTypes();
    x.mgr = new CEditProcessorMgr(nullptr);
    x.mgr->Init(true);
    if (!x.mgr->GetCleanupProcessor()->Init()) x.error = "no face engine library";
    x.loader = new CLumettaEditResLoader;
    x.loader->Init(bundle::ResourcesDir(), std::string(LUMETTA_BENCH_DATA) + "/support");
    // The lambda captures the loader object's own address, which stays the same when the local
    // engine is handed over to the static one. A reference to the local variable would dangle
    // after the return.
    CLumettaEditResLoader *l = x.loader.get();
    x.mgr->GetMakeupProcessor()->SetTemplateSource(
        bundle::ResourcesDir(), [l](const std::string &path) { return l->GetMakeupTemplate(path.c_str()); });
    return x;
  }();
  return e;
}

// The photo as analysis leaves it: faces found and aligned, detection state 16, its size read.
CZBAutoPtr<CMediaInfo> AnalysedPhoto(const std::string &path, std::string *error) {
  CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(path.c_str(), kOwnerSample);
  auto pixels = imageio::ReadImage(path);
  // The comma expression stores the message and then returns the photo, which is not null but has
  // no faces, state or size yet. Callers must therefore judge by the error text, not by the
  // pointer.
  if (!pixels.ok()) return *error = pixels.status.message, photo;
  CZBAutoPtr<CImageData> image;
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  if (!chain::ToImageData(pixels.value, &image) || !yuv->CreateFromImage(image)) return *error = "no image", photo;
  std::vector<chain::FoundFace> faces;
  chain::FaceFinder finder;
  finder.Find(yuv->GetEngineImage(), &faces);
  CZBAutoPtr<CFaceInfoSet> set = new CFaceInfoSet(path.c_str(), 0);
  for (const auto &found : faces) {
    CFaceFeaturePointsParam block;
    // Placing comes first: it fills the block from the found face, and the alignment then works on
    // that same block.
    chain::PlacePoints(found, fatables::PlacementFace(), &block);
    chain::AlignPoints(yuv, bundle::ResourcesDir() + "/config.dat", found, &block);
    CZBAutoPtr<CFaceInfo> face = new CFaceInfo;
    face->SetAllFeaturePoints(&block);
    set->AddFace(face);
  }
  // There is no early return here: the photo still gets its empty face set, state and size, and
  // the caller stops on the error text.
  if (faces.empty()) *error = "no face found";
  photo->SetFaceInfoSet(set);
  photo->SetDetectStatus(kDetectStateFacesReady);
  MediaPhotoInfo info;
  info.frameWidth = int32_t(pixels.value.width());
  info.frameHeight = int32_t(pixels.value.height());
  photo->SetPhotoInfo(&info);
  return photo;
}

// A field of /proc/self/status in megabytes ("VmHWM", "VmRSS").
double StatusMb(const char *field) {
  // Where the file cannot be opened the result is 0, so the memory counters then read as zero
  // rather than failing the benchmark.
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  const size_t n = std::strlen(field);
  // The colon test accepts the whole field name only. For "VmHWM:   204800 kB" the name is 5
  // characters long, position 5 holds the colon, the number after it is read as 204800, and 200 is
  // returned.
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atof(line + n + 1);
  std::fclose(f);
  return kb / 1024;
}

// Starts a new peak: the set-up's own decode is not the export's.
void ResetPeakRss() {
  // Writing 5 to this file makes Linux set the process's peak resident size back to its current
  // size. If it cannot be opened, the peak goes on including the set-up.
  if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// One export run of the window's photos at quality 85 to its end, the output folder emptied first
// (untimed); the files written.
int32_t RunOnce(benchmark::State &state, QuietProcessor *processor, BenchWindow &window, const fs::path &out,
                int32_t max_side) {
  state.PauseTiming();
  fs::remove_all(out);
  fs::create_directories(out);
  state.ResumeTiming();
  processor->Start();
  processor->Setup(out.string(), max_side, max_side, 85, ".jpg", 1);
  // Blocks this thread until the processor reports the end, so the timed span covers the whole
  // export and not just its start.
  window.Wait();
  processor->Stop();
  // Callers add this up over the iterations, so it has to be the count of this run alone.
  return processor->m_nWrittenFiles;
}

// Prepares everything outside the loop, so only the export itself is timed. A failed engine, a
// failed analysis or a run that writes nothing skips the case with a message.
void RunExport(benchmark::State &state, const char *photo_name, int styles, int32_t max_side) {
  Engine &engine = Shared();
  if (!engine.error.empty()) return state.SkipWithError(engine.error.c_str());
  std::string error;
  CZBAutoPtr<CMediaInfo> photo = AnalysedPhoto(std::string(LUMETTA_BENCH_DATA) + "/" + photo_name, &error);
  if (!error.empty()) return state.SkipWithError(error.c_str());
  // Takes the first entries of the style table: 1 gives only "02_smooth", 3 gives the whole table.
  // A larger number would read past its end.
  photo->SetStyleIdList(std::vector<std::string>(kStyles, kStyles + styles));
  BenchApp app;
  app.mgr = engine.mgr;
  BenchWindow window;
  window.sets = new CCompareFileSetMgr;
  window.sets->Init();
  window.sets->Fill({photo.get()});
  CZBAutoPtr<QuietProcessor> processor = new QuietProcessor(&app, &window);
  processor->ReadLargeExportLimit();
  const fs::path out = fs::path(LUMETTA_BENCH_DATA) / "export_out";
  // Read after the engine and the analysis are in memory and just before the peak is reset, so
  // that the rise reported below is what the export adds.
  const double base_mb = StatusMb("VmRSS");
  ResetPeakRss();
  int64_t files = 0;
  double megapixels = 0;
  for (auto _ : state) {
    files += RunOnce(state, processor, window, out, max_side);
    // Measuring the written files is not part of the export, so the clock is stopped. A file whose
    // properties cannot be read adds no megapixels.
    state.PauseTiming();
    for (const auto &e : fs::directory_iterator(out)) {
      auto props = imageio::ReadProperties(e.path().string());
      if (props.ok()) megapixels += double(props.value.width) * props.value.height / 1e6;
    }
    state.ResumeTiming();
  }
  if (files == 0) return state.SkipWithError("nothing written");
  state.counters["files"] = benchmark::Counter(double(files), benchmark::Counter::kAvgIterations);
  // An inverted rate is time divided by count: 6 files in 12 seconds give 2 seconds per file.
  state.counters["s_per_file"] = benchmark::Counter(double(files), benchmark::Counter::kIsRate |
                                                                        benchmark::Counter::kInvert);
  state.counters["out_MP_per_s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsRate);
  state.counters["rss_before_MB"] = base_mb;
  state.counters["peak_rss_MB"] = StatusMb("VmHWM");
  state.counters["peak_rise_MB"] = StatusMb("VmHWM") - base_mb;
  processor->Uninit();
  window.sets->Uninit();
}

void BM_Export12MP(benchmark::State &state) {
  RunExport(state, "photo_12mp.jpg", int(state.range(0)), int32_t(state.range(1)));
}
BENCHMARK(BM_Export12MP)->ArgNames({"styles", "max"})->Args({1, 0})->Args({3, 0})->Args({1, 1024})->Args({3, 1024})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ExportLarge24MP(benchmark::State &state) {
  // The budget below is 24,005,904 pixels at 8 bytes, about 183 MB in the 1024-based unit StatusMb
  // uses, so it can be held against peak_rise_MB. Its dimensions are written out and must match
  // the photo named here.
  RunExport(state, "photo_24mp.jpg", 3, 0);
  // The large path's budget: one decoded image (3 B), one YUYV image (2 B), one result (3 B).
  state.counters["budget_MB"] = 4526.0 * 5304.0 * 8 / (1024 * 1024);
}
BENCHMARK(BM_ExportLarge24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Twenty photos of 12 MP (hard links of the benchmark photo under their own names, the faces of
// one analysis copied to each), one style each, at full size: the export with the next photo
// decoded beside the current one's render (decode_ahead 1) and in turn (0). The anchor below
// decodes and encodes the same twenty files at the same quality.
constexpr int kTwentyPhotos = 20;

// Returns photo_100.jpg to photo_119.jpg, making only the links that do not exist yet. A link that
// cannot be made is still listed, so the failure shows up when the file is read.
std::vector<std::string> TwentyNames() {
  const fs::path dir = fs::path(LUMETTA_BENCH_DATA) / "export_twenty";
  fs::create_directories(dir);
  std::vector<std::string> names;
  for (int i = 0; i < kTwentyPhotos; ++i) {
    const fs::path name = dir / ("photo_" + std::to_string(100 + i) + ".jpg");
    std::error_code ignored;
    if (!fs::exists(name)) fs::create_hard_link(fs::path(LUMETTA_BENCH_DATA) / "photo_12mp.jpg", name, ignored);
    names.push_back(name.string());
  }
  return names;
}

void BM_ExportTwenty12MP(benchmark::State &state) {
  Engine &engine = Shared();
  if (!engine.error.empty()) return state.SkipWithError(engine.error.c_str());
  std::string error;
  CZBAutoPtr<CMediaInfo> analysed = AnalysedPhoto(std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg", &error);
  if (!error.empty()) return state.SkipWithError(error.c_str());
  CZBAutoPtr<CFaceInfoSet> found;
  analysed->GetFaceInfoSet(&found);
  MediaPhotoInfo info;
  analysed->GetPhotoInfo(&info);
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  std::vector<CMediaInfo *> raw;
  for (const std::string &name : TwentyNames()) {
    CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(name.c_str(), kOwnerSample);
    CZBAutoPtr<CFaceInfoSet> set = new CFaceInfoSet(name.c_str(), 0);
    // Each photo gets face records of its own, filled from the one analysis, so the photos share
    // no record and the analysis runs only once.
    for (int32_t i = 0; i < found->GetFaceCount(); ++i) {
      CZBAutoPtr<CFaceInfo> face;
      found->GetFaceAt(i, &face);
      CZBAutoPtr<CFaceInfo> copy = new CFaceInfo;
      copy->SetAllFeaturePoints(face->GetDetectedFeaturePoints());
      set->AddFace(copy);
    }
    photo->SetFaceInfoSet(set);
    photo->SetDetectStatus(kDetectStateFacesReady);
    photo->SetPhotoInfo(&info);
    photo->SetStyleIdList({kStyles[0]});
    // This list holds the references while the plain pointers go to Fill, so it must live as long
    // as the export uses the photos.
    photos.push_back(photo);
    raw.push_back(photo.get());
  }
  BenchApp app;
  app.mgr = engine.mgr;
  BenchWindow window;
  window.sets = new CCompareFileSetMgr;
  window.sets->Init();
  window.sets->Fill(raw);
  CZBAutoPtr<QuietProcessor> processor = new QuietProcessor(&app, &window);
  processor->ReadLargeExportLimit();
  processor->SetDecodeAhead(state.range(0) != 0);
  const fs::path out = fs::path(LUMETTA_BENCH_DATA) / "export_out";
  int64_t files = 0;
  for (auto _ : state) files += RunOnce(state, processor, window, out, 0);
  // One missing file would make the time per file incomparable with the anchor's, so the case
  // insists on 20 files for each iteration.
  if (files != int64_t(state.iterations()) * kTwentyPhotos) return state.SkipWithError("not every file was written");
  state.counters["s_per_file"] = benchmark::Counter(double(files), benchmark::Counter::kIsRate |
                                                                        benchmark::Counter::kInvert);
  processor->Uninit();
  window.sets->Uninit();
}
// Process CPU time counts the work of all threads; the benchmark's own thread mostly waits during
// an export and would show next to nothing.
BENCHMARK(BM_ExportTwenty12MP)->ArgName("decode_ahead")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MeasureProcessCPUTime()->Iterations(1)->Repetitions(3);

// Handles the files strictly one after another on the calling thread, with no edit or scaling, as
// the floor for the export of the same photos.
void BM_AnchorTwentyDecodeEncode12MP(benchmark::State &state) {
  const std::vector<std::string> names = TwentyNames();
  const std::string path = std::string(LUMETTA_BENCH_DATA) + "/export_anchor.jpg";
  imageio::WriteOptions options;
  options.quality = 85;
  for (auto _ : state) {
    for (const std::string &name : names) {
      auto pixels = imageio::ReadImage(name);
      fs::remove(path);
      if (!pixels.ok() || !imageio::WriteJpeg(path, pixels.value, options).ok())
        return state.SkipWithError("the anchor could not read or write");
    }
  }
}
BENCHMARK(BM_AnchorTwentyDecodeEncode12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()
    ->Iterations(1)->Repetitions(3);

// The same photo in two forms: the image object for the scaler, the pixel buffer for the encoder
// and the copy.
struct Image12 {
  CZBAutoPtr<CImageData> image;
  imageio::PixelBuffer pixels;
};

Image12 &Twelve() {
  static Image12 x = [] {
    Image12 i;
    auto pixels = imageio::ReadImage(std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg");
    if (pixels.ok()) {
      // Must come before the move below, which takes the pixels away. If the read fails both
      // members stay empty, and each case tests the one it uses.
      chain::ToImageData(pixels.value, &i.image);
      i.pixels = std::move(pixels.value);
    }
    return i;
  }();
  return x;
}

void BM_Scaler12MPTo1024(benchmark::State &state) {
  Image12 &x = Twelve();
  if (!x.image) return state.SkipWithError("no photo");
  ZBImageSize size{};
  x.image->GetSize(&size);
  for (auto _ : state) {
    CZBAutoPtr<CImageData> out;
    // The height is fixed at 1024 and the width follows in whole numbers, rounded down: 3000 x
    // 4000 becomes 768 x 1024. Multiplying before dividing keeps the ratio from being truncated to
    // 0 for portrait photos.
    ResizeImageData(x.image, &out, {uint32_t(size.width) * 1024 / size.height, 1024}, 24);
    benchmark::DoNotOptimize(out.get());
  }
  // The rate counts source pixels read, not output pixels, and the library multiplies this
  // per-iteration value by the number of iterations.
  state.counters["src_MP_per_s"] =
      benchmark::Counter(double(size.width) * size.height / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Scaler12MPTo1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegEncode12MP(benchmark::State &state) {
  Image12 &x = Twelve();
  if (x.pixels.empty()) return state.SkipWithError("no photo");
  const std::string path = std::string(LUMETTA_BENCH_DATA) + "/export_encode.jpg";
  imageio::WriteOptions options;
  options.quality = int(state.range(0));
  for (auto _ : state) {
    // Removed inside the timed loop, so every pass creates a new file and the figure includes that
    // file work as well as the encoding.
    fs::remove(path);
    benchmark::DoNotOptimize(imageio::WriteJpeg(path, x.pixels, options).ok());
  }
  state.counters["MP_per_s"] = benchmark::Counter(double(x.pixels.width()) * x.pixels.height() / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
  // Size of the last file written; the passes encode the same pixels at the same quality, so it
  // stands for them all.
  state.counters["bytes"] = double(fs::file_size(path));
}
BENCHMARK(BM_JpegEncode12MP)->ArgName("quality")->Arg(100)->Arg(85)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemCopy12MP(benchmark::State &state) {
  Image12 &x = Twelve();
  if (x.pixels.empty()) return state.SkipWithError("no photo");
  // Counted by stride, so any padding at the row ends is copied too.
  const size_t bytes = size_t(x.pixels.stride_bytes()) * x.pixels.height();
  std::vector<uint8_t> dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), x.pixels.data(), bytes);
    // Makes the compiler treat the copied bytes as used; nothing reads them, so the copy could
    // otherwise be dropped.
    benchmark::ClobberMemory();
  }
  state.counters["MP_per_s"] = benchmark::Counter(double(x.pixels.width()) * x.pixels.height() / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MemCopy12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
