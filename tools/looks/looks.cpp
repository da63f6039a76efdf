// lumetta_looks: runs every shipped style through lumetta_chain on labelled photos and writes
//   <out>/<style>.jpg   the contact sheet: per face, the crop before and after (side by side);
//   <out>/table.md      per style and face: each effect of the style run alone at its shipped
//                       level, its mean colour difference in its own region (CIE76 delta E), the
//                       share of its change outside that region, and for skin softening the detail
//                       kept in the skin and in the features (bands under 1.5, 1.5-4 and 4-10
//                       pixels) and the pixels changed by more than 2 outside the face outlines.
// The regions come from a label's 95 points (a .json label file, tools/facedata/README.md) or,
// for a photo given as itself, from the points of the program's own analysis
// (CFaceDetetor::DetectPhotoNow on the decoded photo, as lumetta_chain runs it).
//
//   lumetta_looks --out <folder> [--work <folder>] [--app <folder>] <label.json | photo>...
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app_services.h"
#include "bundle.h"
#include "chain_faces.h"
#include "effect_params.h"
#include "face_detector.h"
#include "facedata.h"
#include "media_file_set.h"
#include "imageio.h"
#include "looks_regions.h"
#include "preset_file.h"

namespace fs = std::filesystem;
namespace fd = lumetta::facedata;
using namespace looks;

namespace {

// ---- running the chain ----

// Runs lumetta_chain with `args` (no shell); its output goes to `log`. The exit code, -1 when it
// could not be run.
int RunChain(const std::vector<std::string> &args, const std::string &log) {
  // The child must not write this process's buffered output a second time.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    FILE *f = std::freopen(log.c_str(), "w", stdout);
    if (f) dup2(fileno(stdout), 2);
    std::vector<char *> argv;
    std::string tool = LUMETTA_LOOKS_CHAIN;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The faces the chain edited, from its log's "N face(s) detected, M with points"; -1 unknown.
int EditedFaces(const std::string &log) {
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(" with points");
    if (at == std::string::npos) continue;
    const size_t comma = line.rfind(", ", at);
    if (comma == std::string::npos) continue;
    return std::atoi(line.c_str() + comma + 2);
  }
  return -1;
}

// The boxes of the faces the chain edited, from its log's "  face N: left top right bottom".
std::vector<std::array<int, 4>> EditedBoxes(const std::string &log) {
  std::vector<std::array<int, 4>> boxes;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::array<int, 4> b{};
    int n = 0;
    if (std::sscanf(line.c_str(), "  face %d: %d %d %d %d", &n, &b[0], &b[1], &b[2], &b[3]) == 5) boxes.push_back(b);
  }
  return boxes;
}

// ---- colour and regions ----

struct Lab {
  float L, a, b;
};

float Linear(uint8_t v) {
  const float c = v / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

Lab ToLab(const uint8_t *rgb) {
  const float r = Linear(rgb[0]), g = Linear(rgb[1]), b = Linear(rgb[2]);
  const float x = (0.4124f * r + 0.3576f * g + 0.1805f * b) / 0.95047f;
  const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  const float z = (0.0193f * r + 0.1192f * g + 0.9505f * b) / 1.08883f;
  auto f = [](float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116; };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

struct Picture {
  int w = 0, h = 0;
  std::vector<Lab> lab;
  std::vector<uint8_t> rgb;
};

bool Load(const std::string &path, Picture *p) {
  auto img = imageio::ReadImage(path, imageio::PixelLayout::RGB);
  if (!img.ok()) return false;
  p->w = int(img.value.width()), p->h = int(img.value.height());
  p->rgb.resize(size_t(3) * p->w * p->h);
  p->lab.resize(size_t(p->w) * p->h);
  for (int y = 0; y < p->h; ++y) {
    std::memcpy(&p->rgb[size_t(3) * p->w * y], img.value.row(uint32_t(y)), size_t(3) * p->w);
    for (int x = 0; x < p->w; ++x) p->lab[size_t(y) * p->w + x] = ToLab(&p->rgb[(size_t(y) * p->w + x) * 3]);
  }
  return true;
}

// The top-left w x h of a picture (the chain drops an odd last column).
void CropTo(Picture *p, int w, int h) {
  if (w >= p->w && h >= p->h) return;
  Picture c;
  c.w = std::min(w, p->w), c.h = std::min(h, p->h);
  for (int y = 0; y < c.h; ++y) {
    c.rgb.insert(c.rgb.end(), p->rgb.begin() + size_t(3) * p->w * y, p->rgb.begin() + size_t(3) * (p->w * y + c.w));
    c.lab.insert(c.lab.end(), p->lab.begin() + size_t(p->w) * y, p->lab.begin() + size_t(p->w) * y + c.w);
  }
  *p = std::move(c);
}

// The regions are in looks_regions.h.

// ---- measures ----

float DeltaE(const Lab &a, const Lab &b) { return std::sqrt((a.L - b.L) * (a.L - b.L) + (a.a - b.a) * (a.a - b.a) + (a.b - b.b) * (a.b - b.b)); }

struct EffectMeasure {
  double in_region = 0;  // mean delta E over the region
  double outside = 0;    // share of the summed delta E outside the region
  double on_mouth = 0;   // lipstick: share on the inner mouth
};

// Changes below 1 are the colour round trip's noise and not counted as change.
EffectMeasure Measure(const Picture &before, const Picture &after, const std::vector<uint8_t> &region,
                      const std::vector<uint8_t> *mouth) {
  EffectMeasure m;
  double sum_in = 0, n_in = 0, total = 0, out = 0, on_mouth = 0;
  for (size_t i = 0; i < region.size(); ++i) {
    const double d = DeltaE(before.lab[i], after.lab[i]);
    if (region[i]) sum_in += d, ++n_in;
    if (d < 1) continue;
    total += d;
    if (!region[i]) out += d;
    if (mouth && (*mouth)[i]) on_mouth += d;
  }
  m.in_region = n_in ? sum_in / n_in : 0;
  m.outside = total > 0 ? out / total : 0;
  m.on_mouth = total > 0 ? on_mouth / total : 0;
  return m;
}

// Gaussian blur of a plane (separable, sigma in pixels, edges repeated).
std::vector<float> Blur(const std::vector<float> &src, int w, int h, double sigma) {
  const int r = int(std::ceil(3 * sigma));
  std::vector<float> k(size_t(2 * r + 1));
  double s = 0;
  for (int i = -r; i <= r; ++i) s += k[size_t(i + r)] = float(std::exp(-i * i / (2 * sigma * sigma)));
  for (float &v : k) v = float(v / s);
  std::vector<float> tmp(src.size()), out(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float a = 0;
      for (int i = -r; i <= r; ++i) a += k[size_t(i + r)] * src[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
      tmp[size_t(y) * w + x] = a;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float a = 0;
      for (int i = -r; i <= r; ++i) a += k[size_t(i + r)] * tmp[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
      out[size_t(y) * w + x] = a;
    }
  return out;
}

// Standard deviation of L* in the three bands over the region.
std::array<double, 3> Bands(const Picture &p, const std::vector<uint8_t> &region) {
  std::vector<float> L(p.lab.size());
  for (size_t i = 0; i < L.size(); ++i) L[i] = p.lab[i].L;
  const std::vector<float> g1 = Blur(L, p.w, p.h, 1.5), g4 = Blur(L, p.w, p.h, 4), g10 = Blur(L, p.w, p.h, 10);
  std::array<double, 3> sum{}, sq{};
  double n = 0;
  for (size_t i = 0; i < L.size(); ++i) {
    if (!region[i]) continue;
    const double b[3] = {L[i] - g1[i], g1[i] - g4[i], g4[i] - g10[i]};
    for (int k = 0; k < 3; ++k) sum[size_t(k)] += b[k], sq[size_t(k)] += b[k] * b[k];
    ++n;
  }
  std::array<double, 3> sd{};
  for (int k = 0; k < 3; ++k) sd[size_t(k)] = n > 1 ? std::sqrt(std::max(0.0, sq[size_t(k)] / n - std::pow(sum[size_t(k)] / n, 2))) : 0;
  return sd;
}

// ---- effects ----

struct Effect {
  const char *name;
  Region region;
  std::function<uint8_t *(CleanupParams *, EffectParams *)> enable;
};

const std::vector<Effect> &Effects() {
  static const std::vector<Effect> effects = {
      {"softening", Region::kSkin, [](CleanupParams *c, EffectParams *) { return &c->ManualFaceCleanup.Enable; }},
      {"spot removal", Region::kSkin, [](CleanupParams *, EffectParams *e) { return &e->DeBlemish.Enable; }},
      {"pouch removal", Region::kSkin, [](CleanupParams *, EffectParams *e) { return &e->Depoush.Enable; }},
      {"whitening", Region::kSkin, [](CleanupParams *, EffectParams *e) { return &e->SkinWhiten.Enable; }},
      {"foundation", Region::kSkin, [](CleanupParams *, EffectParams *e) { return &e->Fundation.Enable; }},
      {"skin colour", Region::kSkin, [](CleanupParams *, EffectParams *e) { return &e->SkinColor.Enable; }},
      {"shine removal", Region::kSkin, [](CleanupParams *, EffectParams *e) { return &e->AntiShine.Enable; }},
      {"T-zone", Region::kSkin, [](CleanupParams *, EffectParams *e) { return &e->TZone.Enable; }},
      {"blush", Region::kCheeks, [](CleanupParams *, EffectParams *e) { return &e->Blush.Enable; }},
      {"brows", Region::kBrows, [](CleanupParams *, EffectParams *e) { return &e->EyeBrow.Enable; }},
      {"eye brightening", Region::kEyes, [](CleanupParams *, EffectParams *e) { return &e->EyeBrighten.Enable; }},
      {"iris colour", Region::kEyes, [](CleanupParams *, EffectParams *e) { return &e->Iris.Enable; }},
      {"contact lens", Region::kEyes, [](CleanupParams *, EffectParams *e) { return &e->ContactLens.Enable; }},
      {"lashes", Region::kLashLine, [](CleanupParams *, EffectParams *e) { return &e->EyeLash.Enable; }},
      {"liner", Region::kLashLine, [](CleanupParams *, EffectParams *e) { return &e->EyeLiner.Enable; }},
      {"eye shadow", Region::kShadow, [](CleanupParams *, EffectParams *e) { return &e->EyeShadow.Enable; }},
      {"eye enlarger", Region::kFace, [](CleanupParams *, EffectParams *e) { return &e->EyeEnlarger.Enable; }},
      {"teeth whitening", Region::kMouth, [](CleanupParams *, EffectParams *e) { return &e->TeethWhiten.Enable; }},
      {"lipstick", Region::kLips, [](CleanupParams *, EffectParams *e) { return &e->Lipstick.Enable; }},
      {"smile", Region::kFace, [](CleanupParams *, EffectParams *e) { return &e->Smile.Enable; }},
      {"slender face", Region::kFace, [](CleanupParams *, EffectParams *e) { return &e->SlenderFace.Enable; }},
      {"cheek lift", Region::kFace, [](CleanupParams *, EffectParams *e) { return &e->CheekUp.Enable; }},
      {"lip tattoo", Region::kLips, [](CleanupParams *, EffectParams *e) { return &e->LipTattoos.Enable; }},
      {"catch light", Region::kEyes, [](CleanupParams *, EffectParams *e) { return &e->CatchLight.Enable; }},
  };
  return effects;
}

// The style with every effect off but `keep` (none for -1).
void KeepOnly(CleanupParams *c, EffectParams *e, int keep) {
  const std::vector<Effect> &all = Effects();
  for (int i = 0; i < int(all.size()); ++i)
    if (i != keep) *all[size_t(i)].enable(c, e) = 0;
}

// ---- contact sheets ----

constexpr int kCell = 160;

// The crop of a face's outline box, grown by a fifth, scaled to kCell x kCell (nearest pixel).
void PutCrop(const Picture &p, const fd::FaceLabel &f, uint8_t *sheet, int sheet_w, int ox, int oy) {
  const double side = std::max(f.box[2] - f.box[0], f.box[3] - f.box[1]) * 1.4;
  const double cx = (f.box[0] + f.box[2]) / 2, cy = (f.box[1] + f.box[3]) / 2;
  for (int y = 0; y < kCell; ++y)
    for (int x = 0; x < kCell; ++x) {
      const int sx = std::clamp(int(cx - side / 2 + (x + 0.5) * side / kCell), 0, p.w - 1);
      const int sy = std::clamp(int(cy - side / 2 + (y + 0.5) * side / kCell), 0, p.h - 1);
      std::memcpy(sheet + (size_t(oy + y) * sheet_w + ox + x) * 3, &p.rgb[(size_t(sy) * p.w + sx) * 3], 3);
    }
}

struct Photo {
  std::string label_path, image_path, name;
  fd::PhotoLabel label;
  Picture original;
};

class Owner : public IFaceDetectorOwner {
 public:
  CMediaSetSingleGroup *GetMediaFileSetMgr() override { return nullptr; }
  void TrackAction(uint32_t, uint32_t, const uint8_t *) override {}
};

// The faces and 95 points of the program's analysis of a photo, as a label.
bool Analyse(CFaceDetetor *detector, const std::string &path, fd::PhotoLabel *label) {
  uint64_t size = 0, time = 0;
  ReadFileAttributes(path.c_str(), &size, &time);
  CZBAutoPtr<CMediaInfo> record = new CMediaInfo(path.c_str(), size, time, kOwnerImported);
  // The photo open, as lumetta_chain hands it to the analysis, so the regions come from the
  // points the chain edits with.
  auto decoded = imageio::ReadImage(path);
  CZBAutoPtr<CImageData> image;
  if (!decoded.ok() || !chain::OpenedPhoto(path, decoded.value, &image)) return false;
  const int32_t image_state = record->GetImageStatus();
  record->SetImage(image);
  record->SetImageStatus(kImageStateLoaded);
  detector->DetectPhotoNow(record);
  record->SetImageStatus(image_state);
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!record->GetFaceInfoSet(&faces) || !faces) return false;
  label->image = fs::path(path).filename().string();
  for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
    CZBAutoPtr<CFaceInfo> face;
    faces->GetFaceAt(i, &face);
    const CFaceFeaturePointsParam *p = face ? face->GetDetectedFeaturePoints() : nullptr;
    if (!p) continue;
    fd::FaceLabel f;
    f.box = {double(p->left), double(p->top), double(p->right), double(p->bottom)};
    for (int k = 0; k < 95; ++k) f.points[size_t(k)] = {double(p->featurePoints.pt[k].x), double(p->featurePoints.pt[k].y)};
    label->faces.push_back(f);
  }
  return !label->faces.empty();
}

}  // namespace

int main(int argc, char **argv) {
  std::string out, work, app;
  std::vector<std::string> labels;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--out" || a == "--work" || a == "--app") && i + 1 < argc) {
      (a == "--out" ? out : a == "--work" ? work : app) = argv[++i];
    } else if (!a.empty() && a[0] != '-') {
      labels.push_back(a);
    } else {
      labels.clear();
      break;
    }
  }
  if (out.empty() || labels.empty()) {
    std::fprintf(stderr, "usage: lumetta_looks --out <folder> [--work <folder>] [--app <folder>] <label.json>...\n");
    return 2;
  }
  if (work.empty()) work = (fs::temp_directory_path() / ("lumetta_looks_" + std::to_string(getpid()))).string();
  std::error_code ec;
  fs::create_directories(out, ec);
  fs::create_directories(work, ec);
  if (!fs::is_directory(out) || !fs::is_directory(work)) {
    std::fprintf(stderr, "lumetta_looks: cannot make %s or %s\n", out.c_str(), work.c_str());
    return 1;
  }
  std::vector<std::string> app_args;
  if (!app.empty()) app_args = {"--app", app};

  // The analysis keeps its photo database and thumbnails in the work folder.
  ::setenv("XDG_DATA_HOME", (fs::path(work) / "data").c_str(), 1);
  bundle::SetAppDir(app.empty() ? std::string(LUMETTA_LOOKS_APP_DIR) : app);
  CZBAutoPtr<CFileExtService> types = new CFileExtService([](const char *, const char *key, const char *) {
    return std::string(key) == "OpenType" ? std::string("jpg;jpeg;png;tif;tiff") : std::string("cr2");
  });
  SetFileExtServiceProvider([types] { return types; });
  Owner owner;
  CZBAutoPtr<CFaceDetetor> detector = new CFaceDetetor(&owner);

  std::vector<Photo> photos;
  for (const std::string &l : labels) {
    Photo p;
    std::string error;
    const bool is_label = fs::path(l).extension() == ".json";
    if (is_label ? !fd::ReadPhotoLabel(l, &p.label, &error) : !Analyse(detector, l, &p.label)) {
      std::fprintf(stderr, "lumetta_looks: %s: %s\n", l.c_str(), is_label ? error.c_str() : "no face with points");
      return 1;
    }
    p.label_path = l;
    p.image_path = is_label ? (fs::path(l).parent_path() / p.label.image).string() : l;
    p.name = fs::path(l).stem().string();
    if (!Load(p.image_path, &p.original)) {
      std::fprintf(stderr, "lumetta_looks: cannot read %s\n", p.image_path.c_str());
      return 1;
    }
    photos.push_back(std::move(p));
  }

  // The shipped styles, by the chain's own list.
  const std::string list_log = work + "/list.txt";
  std::vector<std::string> list_args = {"--list"};
  list_args.insert(list_args.end(), app_args.begin(), app_args.end());
  if (RunChain(list_args, list_log) != 0) {
    std::fprintf(stderr, "lumetta_looks: %s --list failed\n", LUMETTA_LOOKS_CHAIN);
    return 1;
  }
  std::vector<std::string> styles;
  {
    std::ifstream in(list_log);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) styles.push_back(line);
  }

  std::FILE *table = std::fopen((out + "/table.md").c_str(), "w");
  if (!table) {
    std::fprintf(stderr, "lumetta_looks: cannot write %s/table.md\n", out.c_str());
    return 1;
  }
  std::fprintf(table, "# Shipped styles on the test photos\n\n"
                      "Each effect of a style run alone at the style's level. dE: mean CIE76 colour difference "
                      "over the effect's region (from the labelled points); out: share of the summed change "
                      "(pixels changed by dE >= 1) outside that region; for lipstick also the share on the inner "
                      "mouth. Softening: L* detail kept in the skin and in eyes, brows and lips, bands under 1.5, "
                      "1.5-4 and 4-10 pixels (after / before), and pixels changed by more than 2 outside the face "
                      "outlines.\n\n");
  auto run_style = [&](const Photo &p, const std::string &param, const std::string &result, const std::string &log) {
    std::vector<std::string> args = {p.image_path, result, "--param", param};
    args.insert(args.end(), app_args.begin(), app_args.end());
    return RunChain(args, log);
  };
  int failures = 0;
  for (const std::string &style : styles) {
    std::printf("%s\n", style.c_str());
    // The shipped file, read as the program reads it.
    std::string preset;
    for (const char *folder : {"PresetStyle", "MakeupStyle"}) {
      const std::string base = app.empty() ? std::string(LUMETTA_LOOKS_APP_DIR) : app;
      const std::string candidate = base + "/Contents/Resources/" + folder + "/" + style + ".txt";
      if (fs::is_regular_file(candidate)) preset = candidate;
    }
    if (preset.empty()) {
      std::fprintf(stderr, "lumetta_looks: no preset file of %s\n", style.c_str());
      ++failures;
      continue;
    }
    CleanupParams cleanup;
    EffectParams effect;
    ResetCleanupParams(&cleanup);
    ResetEffectParams(&effect);
    ReadEffectParams(preset.c_str(), &cleanup, &effect);
    std::vector<int> enabled;
    for (int i = 0; i < int(Effects().size()); ++i) {
      CleanupParams c = cleanup;
      EffectParams e = effect;
      if (*Effects()[size_t(i)].enable(&c, &e)) enabled.push_back(i);
    }
    std::fprintf(table, "## %s\n\n![%s](%s.jpg)\n\n| face | effect | region | dE | out | detail kept / notes |\n|---|---|---|---|---|---|\n",
                 style.c_str(), style.c_str(), style.c_str());

    // Contact sheet: the whole style per face.
    int faces = 0;
    for (const Photo &p : photos) faces += int(p.label.faces.size());
    std::vector<uint8_t> sheet(size_t(3) * 2 * kCell * kCell * faces, 255);
    int row = 0;
    for (const Photo &p : photos) {
      const std::string whole = work + "/" + style + "_" + p.name + ".png";
      // The unedited baseline: the same chain with every effect off (the colour round trip).
      CleanupParams c0 = cleanup;
      EffectParams e0 = effect;
      KeepOnly(&c0, &e0, -1);
      const std::string off_param = work + "/off.txt", off = work + "/off_" + p.name + ".png";
      WriteEffectParams(off_param.c_str(), &c0, &e0);
      Picture before, after;
      if (run_style(p, preset, whole, whole + ".log") != 0 || run_style(p, off_param, off, off + ".log") != 0 ||
          !Load(whole, &after) || !Load(off, &before)) {
        std::fprintf(stderr, "lumetta_looks: the chain failed on %s with %s (see %s.log)\n", p.name.c_str(), style.c_str(), whole.c_str());
        ++failures;
        continue;
      }
      Picture original = p.original;
      CropTo(&original, before.w, before.h);
      CropTo(&after, before.w, before.h);
      for (size_t f = 0; f < p.label.faces.size(); ++f, ++row) {
        PutCrop(original, p.label.faces[f], sheet.data(), 2 * kCell, 0, row * kCell);
        PutCrop(after, p.label.faces[f], sheet.data(), 2 * kCell, kCell, row * kCell);
      }
      // A photo measured by the analysis's points must be edited on the same faces.
      if (fs::path(p.label_path).extension() != ".json") {
        std::vector<std::array<int, 4>> measured;
        for (const fd::FaceLabel &f : p.label.faces)
          measured.push_back({int(f.box[0]), int(f.box[1]), int(f.box[2]), int(f.box[3])});
        if (EditedBoxes(whole + ".log") != measured) {
          std::fprintf(stderr, "lumetta_looks: %s: the chain edited other faces than the ones measured\n", p.name.c_str());
          ++failures;
        }
      }
      // A photo whose faces the program's analysis does not find is not edited: say so.
      if (EditedFaces(whole + ".log") == 0) {
        for (size_t f = 0; f < p.label.faces.size(); ++f)
          std::fprintf(table, "| %s %zu | - | - | - | - | not edited: the program's analysis finds no face with points |\n",
                       p.name.c_str(), f);
        continue;
      }
      // Each effect alone.
      for (const int i : enabled) {
        const Effect &fx = Effects()[size_t(i)];
        // Liner and lashes without their lower part are measured along the upper lid only.
        Region region_of = fx.region;
        if ((fx.enable(&cleanup, &effect) == &effect.EyeLiner.Enable && !effect.EyeLiner.bDown) ||
            (fx.enable(&cleanup, &effect) == &effect.EyeLash.Enable && !effect.EyeLash.bDown))
          region_of = Region::kUpperLashLine;
        const double band = fx.enable(&cleanup, &effect) == &effect.EyeLash.Enable ? kLashBand : kLinerBand;
        CleanupParams c = cleanup;
        EffectParams e = effect;
        KeepOnly(&c, &e, i);
        const std::string param = work + "/one.txt", result = work + "/one_" + p.name + ".png";
        WriteEffectParams(param.c_str(), &c, &e);
        Picture one;
        if (run_style(p, param, result, result + ".log") != 0 || !Load(result, &one)) {
          ++failures;
          continue;
        }
        CropTo(&one, before.w, before.h);
        if (one.w != before.w || one.h != before.h || original.w != before.w || original.h != before.h) {
          std::fprintf(stderr, "lumetta_looks: %s: the chain's output sizes differ\n", p.name.c_str());
          ++failures;
          continue;
        }
        // The regions of all faces of the photo together.
        std::vector<uint8_t> region(size_t(original.w) * original.h, 0), mouth = region, faces_map = region;
        std::vector<uint8_t> features = region;
        for (const fd::FaceLabel &f : p.label.faces) {
          const auto r = RegionMap(f.points, region_of, original.w, original.h, band);
          const auto m = RegionMap(f.points, Region::kMouth, original.w, original.h);
          const auto o = RegionMap(f.points, Region::kFace, original.w, original.h);
          for (size_t k = 0; k < region.size(); ++k) region[k] |= r[k], mouth[k] |= m[k], faces_map[k] |= o[k];
          for (const Region fr : {Region::kEyes, Region::kBrows, Region::kLips}) {
            const auto q = RegionMap(f.points, fr, original.w, original.h);
            for (size_t k = 0; k < region.size(); ++k) features[k] |= q[k];
          }
        }
        for (size_t f = 0; f < p.label.faces.size(); ++f) {
          // Per face: its own region.
          const fd::FaceLabel &face = p.label.faces[f];
          const auto own = RegionMap(face.points, region_of, original.w, original.h, band);
          const auto own_mouth = RegionMap(face.points, Region::kMouth, original.w, original.h);
          EffectMeasure m = Measure(before, one, own, region_of == Region::kLips ? &own_mouth : nullptr);
          // The share outside counts the other faces' regions as inside.
          m.outside = Measure(before, one, region, nullptr).outside;
          std::string notes;
          char text[320];
          if (region_of == Region::kLips) {
            std::snprintf(text, sizeof text, "inner mouth %.1f %%", 100 * m.on_mouth);
            notes = text;
          }
          if (i == 0) {
            const auto b0 = Bands(before, own), b1 = Bands(one, own);
            std::vector<uint8_t> own_features(own.size(), 0);
            for (const Region fr : {Region::kEyes, Region::kBrows, Region::kLips}) {
              const auto q = RegionMap(face.points, fr, original.w, original.h);
              for (size_t k = 0; k < q.size(); ++k) own_features[k] |= q[k];
            }
            const auto f0 = Bands(before, own_features), f1 = Bands(one, own_features);
            const auto interior = RegionMap(face.points, Region::kSkinInterior, original.w, original.h);
            const auto i0 = Bands(before, interior), i1 = Bands(one, interior);
            int64_t outside_changed = 0;
            for (size_t k = 0; k < faces_map.size(); ++k) {
              if (faces_map[k]) continue;
              int d = 0;
              for (int ch = 0; ch < 3; ++ch) d = std::max(d, std::abs(int(before.rgb[3 * k + ch]) - int(one.rgb[3 * k + ch])));
              outside_changed += d > 2;
            }
            std::snprintf(text, sizeof text,
                          "skin %.0f/%.0f/%.0f %%, skin interior %.0f/%.0f/%.0f %%, features %.0f/%.0f/%.0f %%, "
                          "outside >2: %lld px",
                          100 * b1[0] / b0[0], 100 * b1[1] / b0[1], 100 * b1[2] / b0[2], 100 * i1[0] / i0[0],
                          100 * i1[1] / i0[1], 100 * i1[2] / i0[2], 100 * f1[0] / f0[0],
                          100 * f1[1] / f0[1], 100 * f1[2] / f0[2], static_cast<long long>(outside_changed));
            notes = text;
          }
          std::fprintf(table, "| %s %zu | %s | %s | %.1f | %.1f %% | %s |\n", p.name.c_str(), f, fx.name,
                       RegionName(region_of), m.in_region, 100 * m.outside, notes.c_str());
        }
      }
    }
    std::fprintf(table, "\n");
    auto buffer = imageio::PixelBuffer::Create(2 * kCell, uint32_t(std::max(row, 1) * kCell), imageio::PixelLayout::RGB);
    if (buffer.ok()) {
      for (int y = 0; y < std::max(row, 1) * kCell; ++y)
        std::memcpy(buffer.value.row(uint32_t(y)), &sheet[size_t(y) * 2 * kCell * 3], size_t(2 * kCell * 3));
      imageio::WriteOptions options;
      options.quality = 72;
      const imageio::Status s = imageio::WriteJpeg(out + "/" + style + ".jpg", buffer.value, options);
      if (!s.ok()) {
        std::fprintf(stderr, "lumetta_looks: cannot write %s/%s.jpg: %s\n", out.c_str(), style.c_str(), s.message.c_str());
        ++failures;
      }
    }
    std::fflush(table);
  }
  if (std::fclose(table) != 0) ++failures;
  return failures ? 1 : 0;
}
