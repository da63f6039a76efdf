// lumetta_chain: the program's edit chain without a window. Reads a photo, finds its faces with
// the face detector and places their 95 points with the alignment engine's first-stage
// placement, applies a shipped preset or a preset file through the clean-up and makeup
// processors, and writes the JPEG with the photo's metadata. Prints the time of each stage.
//
//   lumetta_chain <photo> <out.jpg> [--preset <name>] [--param <preset file>] [--app <folder>]
//                 [--soften 0..100] [--quality 0..100] [--compare <before-after.png>]
//   lumetta_chain --list
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bundle.h"
#include "chain_faces.h"
#include "edit_processor_mgr.h"
#include "edit_res_loader.h"
#include "face_info.h"
#include "fa_table_writer.h"
#include "fd_detector.h"
#include "imageio.h"
#include "image_data.h"
#include "media_info.h"
#include "preset_file.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

int Usage() {
  std::fprintf(stderr,
               "usage: lumetta_chain <photo> <out.jpg> [--preset <name>] [--param <preset file>] [--app <folder>]\n"
               "                     [--soften 0..100] [--quality 0..100] [--compare <before-after.png>]\n"
               "       lumetta_chain --list [--app <folder>]\n");
  return 2;
}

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

}  // namespace

int main(int argc, char **argv) {
  std::string photo_path, out_path, preset = "06_portrait", param, app = LUMETTA_CHAIN_APP_DIR, compare;
  int quality = 92, soften = -1;
  bool list = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    const char *v = nullptr;
    if (a == "--preset" && (v = value())) preset = v;
    else if (a == "--param" && (v = value())) param = v;
    else if (a == "--app" && (v = value())) app = v;
    else if (a == "--quality" && (v = value())) quality = std::atoi(v);
    else if (a == "--compare" && (v = value())) compare = v;
    else if (a == "--soften" && (v = value())) soften = std::atoi(v);
    else if (a == "--list") list = true;
    else if (!a.empty() && a[0] != '-') positional.push_back(a);
    else return Usage();
  }
  bundle::SetAppDir(app);
  const std::string resources = bundle::ResourcesDir();
  if (list) {
    for (const std::string &p : ShippedPresets(resources)) std::printf("%s\n", fs::path(p).stem().c_str());
    return 0;
  }
  if (positional.size() != 2) return Usage();
  photo_path = positional[0];
  out_path = positional[1];
  if (param.empty()) {
    param = FindPreset(resources, preset);
    if (param.empty()) {
      std::fprintf(stderr, "lumetta_chain: no shipped preset \"%s\" (see --list)\n", preset.c_str());
      return 2;
    }
  } else if (!fs::is_regular_file(param)) {
    std::fprintf(stderr, "lumetta_chain: no preset file %s\n", param.c_str());
    return 2;
  }

  // Read.
  const auto t_read = Clock::now();
  auto decoded = imageio::ReadImage(photo_path);
  if (!decoded.ok()) {
    std::fprintf(stderr, "lumetta_chain: cannot read %s: %s; nothing written\n", photo_path.c_str(),
                 decoded.status.message.c_str());
    return 1;
  }
  auto meta = imageio::ReadMetadata(photo_path);
  imageio::Metadata metadata;
  if (meta.ok()) metadata = std::move(meta.value);
  // The pixels are upright now; the written file says so.
  metadata.set_orientation(1);
  CZBAutoPtr<CImageData> image;
  if (!chain::ToImageData(decoded.value, &image)) {
    std::fprintf(stderr, "lumetta_chain: %s is too small or out of memory; nothing written\n", photo_path.c_str());
    return 1;
  }
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  if (!yuv->CreateFromImage(image)) {
    std::fprintf(stderr, "lumetta_chain: %s cannot be converted; nothing written\n", photo_path.c_str());
    return 1;
  }
  const auto t_convert = Clock::now();

  // Faces and points.
  chain::FaceFinder finder;
  std::vector<chain::FoundFace> found;
  const int32_t det_rc = finder.Find(yuv->GetEngineImage(), &found);
  const auto t_detect = Clock::now();
  CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(photo_path.c_str(), kOwnerSample);
  photo->SetImage(image);
  CZBAutoPtr<CFaceInfoSet> faces = new CFaceInfoSet(photo_path.c_str(), 0);
  int aligned = 0;
  for (const chain::FoundFace &f : found) {
    CFaceFeaturePointsParam block;
    chain::PlacePoints(f, fatables::PlacementFace(), &block);
    if (chain::AlignPoints(yuv, resources + "/config.dat", f, &block) == 0) ++aligned;
    CZBAutoPtr<CFaceInfo> face = new CFaceInfo;
    face->SetAllFeaturePoints(&block);
    faces->AddFace(face);
  }
  photo->SetFaceInfoSet(faces);
  const auto t_align = Clock::now();

  std::printf("%s: %u x %u, %zu face(s)%s\n", photo_path.c_str(), decoded.value.width(), decoded.value.height(),
              found.size(), det_rc != FD_OK ? " (the detector failed)" : "");
  for (size_t i = 0; i < found.size(); ++i)
    std::printf("  face %zu: %d %d %d %d, orientation %d\n", i, found[i].rect.left, found[i].rect.top,
                found[i].rect.right, found[i].rect.bottom, found[i].code);
  std::printf("  points: %d face(s) aligned by the alignment engine, the others placed in their box (its tables "
              "are %s)\n", aligned, chain::AlignmentTables());

  // Edit.
  CleanupParams cleanup;
  EffectParams effect;
  ResetCleanupParams(&cleanup);
  ResetEffectParams(&effect);
  ReadEffectParams(param.c_str(), &cleanup, &effect);
  // The clean-up stage's skin softening, as the side panel's slider sets it.
  if (soften >= 0) {
    cleanup.EnableCleanup = 1;
    cleanup.ManualFaceCleanup.Enable = soften > 0 ? 1 : 0;
    cleanup.ManualFaceCleanup.nIntensity = std::min(soften, 100);
  }
  std::printf("  preset: %s, skin softening %s\n", param.c_str(),
              (cleanup.EnableCleanup & 1) && (cleanup.ManualFaceCleanup.Enable & 1)
                  ? std::to_string(cleanup.ManualFaceCleanup.nIntensity).c_str()
                  : "off");

  CLumettaEditResLoader *loader = new CLumettaEditResLoader;
  loader->AddRef();
  const std::string support = (fs::temp_directory_path() / ("lumetta_chain_" + std::to_string(getpid()))).string();
  loader->Init(resources, support);
  CZBAutoPtr<CEditProcessorMgr> mgr = new CEditProcessorMgr(nullptr);
  mgr->Init(true);
  const bool have_cleanup = mgr->GetCleanupProcessor() && mgr->GetCleanupProcessor()->Init();
  mgr->GetMakeupProcessor()->SetTemplateSource(
      resources, [loader](const std::string &path) { return loader->GetMakeupTemplate(path.c_str()); });

  CZBAutoPtr<CImageData> result;
  double t_cleanup = 0, t_makeup = 0, t_back = 0;
  int rc = 0;
  if (found.empty()) {
    std::printf("  no face found: the photo is written unchanged\n");
    result = image.get();
  } else if (!have_cleanup) {
    std::fprintf(stderr, "lumetta_chain: the face engine library was not found under %s; nothing written\n",
                 app.c_str());
    rc = 1;
  } else {
    CZBAutoPtr<CEditOperation> op = new CEditOperation;
    op->SetCleanupParams(&cleanup);
    op->SetEffectParams(&effect);
    EditChainTimes clock;
    const HRESULT hr = chain::RunChain(mgr, photo, yuv, op, &result, &clock);
    t_cleanup = clock.cleanup;
    t_makeup = clock.makeup;
    t_back = clock.convert;
    if (hr != S_OK || !result) {
      std::fprintf(stderr, "lumetta_chain: the edit chain failed (0x%08x); nothing written\n", unsigned(hr));
      rc = 1;
    }
  }
  const auto t_edit = Clock::now();

  double t_write = 0;
  if (rc == 0) {
    const auto t0 = Clock::now();
    imageio::WriteOptions options;
    options.quality = quality;
    options.metadata = &metadata;
    const imageio::Status s = chain::WriteJpeg(out_path, result, options);
    t_write = Ms(t0, Clock::now());
    if (!s.ok()) {
      std::fprintf(stderr, "lumetta_chain: cannot write %s: %s\n", out_path.c_str(), s.message.c_str());
      rc = 1;
    } else {
      std::printf("  wrote %s\n", out_path.c_str());
    }
  }
  if (rc == 0 && result && !found.empty()) {
    std::vector<FDRect> boxes;
    for (const chain::FoundFace &f : found) boxes.push_back(f.rect);
    // Against the unedited photo after the same colour round trip, so only the edit counts.
    CZBAutoPtr<CImageData> baseline;
    if (!ToBottomUpDib(yuv, &baseline)) baseline = image.get();
    const chain::ChangeReport change = chain::CompareImages(baseline, result, boxes, compare);
    std::printf("  changed pixels: %lld, of them outside the faces' boxes grown by a quarter: %lld\n",
                static_cast<long long>(change.changed), static_cast<long long>(change.outside));
  }
  const MakeupStageTimes &mt = mgr->GetMakeupProcessor()->LastStageTimes();
  std::printf("time (ms): read %.1f, detect %.1f, points %.1f, clean-up %.1f, makeup %.1f (whole-face %.1f, "
              "features %.1f, makeup engine %.1f, reshape %.1f), back-convert %.1f, write %.1f, total %.1f\n",
              Ms(t_read, t_convert), Ms(t_convert, t_detect), Ms(t_detect, t_align), t_cleanup, t_makeup,
              mt.facePasses, mt.featurePasses, mt.makeup, mt.reshape, t_back, t_write,
              Ms(t_read, t_edit) + t_write);
  mgr->Uninit();
  loader->Uninit();
  loader->Release();
  std::error_code ec;
  fs::remove_all(support, ec);
  return rc;
}
