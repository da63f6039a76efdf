// Traces the smile decision of one face of a picture through the program's path (the picture
// opened as the program opens it): the detector's square matched to a labelled box, the
// alignment region in YUYV, the classifier's three cuts (each saved as a PGM), every window of every scale with the stage it reached, the engine's
// own stepped search and grouping, and how far the face is from the cascades' decision edge.
//   sd_trace PICTURE LEFT TOP RIGHT BOTTOM [PATCH_PREFIX]
// Edge: a window's shortfall d is the largest (threshold - score) over the stages in use (d < 0:
// it passes them all); a pass's edge is the least delta such that the windows with d < delta
// hold a group of its minimum size (the passes' grouping, over every window at every scale). A
// face is called smiling near an edge below 0; lowering every stage threshold by the edge turns
// a non-smiling face smiling, raising them by minus the edge turns a smiling one not smiling.
// Scores in the trainer's unit (table entries of 2^23 per unit of half log-odds).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "fd_detector.h"
#include "image_file.h"
#include "mmem.h"
#include "pixel_format.h"
#include "sd_photo_data.h"

using namespace lumetta::train;
using namespace lumetta::train::smile;

namespace {

constexpr double kUnit = 8388608.0;  // 2^23

// The picture as the program opens it (LoadImageFile: sides rounded down to even, the picture
// scaled into them).
Image ReadRgb(const std::string &path) {
  CZBAutoPtr<CImageData> image;
  if (!LoadImageFromURL(path.c_str(), &image, 24, true) || !image) return {};
  const ZBImageRecord *r = image->GetImageRecord();
  Image out = MakeImage(int(r->width), int(r->height), 3);
  const size_t pitch = size_t(DibPitch(r->width, 24));
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.at(0, y), r->data + kDibHeaderSize + pitch * y, static_cast<size_t>(out.width) * 3);
  return out;
}

struct Window {
  MxRect rect;
  int k = 0, x = 0, y = 0;
  int reached = 0;     // sdCascadeEval's result
  double d = 0;        // shortfall in score units
  int worst = 0;       // the stage of the shortfall
};

// Score of every stage of `c` at (x, y), the engine's evaluator with the thresholds lowered.
void StageScores(SdCascade *c, int32_t stages, int32_t x, int32_t y, std::vector<int64_t> *t) {
  t->assign(stages, 0);
  std::vector<int32_t> thr(stages);
  for (int j = 0; j < stages; ++j) thr[j] = c->stages[j].threshold, c->stages[j].threshold = INT32_MIN;
  int64_t before = 0;
  for (int j = 0; j < stages; ++j) {
    c->stages_in_use = j + 1;
    int64_t m = 0;
    int32_t inv = 0;
    sdCascadeEval(c, x, y, &m, 0, &inv);
    (*t)[j] = m - before + INT32_MIN;
    before = m;
  }
  for (int j = 0; j < stages; ++j) c->stages[j].threshold = thr[j];
  c->stages_in_use = stages;
}

int Find(std::vector<int> &p, int i) { return p[i] == i ? i : p[i] = Find(p, p[i]); }

// The largest class (transitive similarity) among the windows with d below `delta`.
int LargestClass(const std::vector<Window> &w, double delta) {
  std::vector<int> in;
  for (int i = 0; i < static_cast<int>(w.size()); ++i)
    if (w[i].d < delta) in.push_back(i);
  std::vector<int> p(in.size());
  std::iota(p.begin(), p.end(), 0);
  for (size_t a = 0; a < in.size(); ++a)
    for (size_t b = a + 1; b < in.size(); ++b)
      if (mxRectsSimilar(&w[in[a]].rect, &w[in[b]].rect)) p[Find(p, static_cast<int>(a))] = Find(p, static_cast<int>(b));
  std::vector<int> size(in.size(), 0);
  int best = 0;
  for (size_t a = 0; a < in.size(); ++a) best = std::max(best, ++size[Find(p, static_cast<int>(a))]);
  return best;
}

void SavePgm(const std::string &path, const uint8_t *pixels) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P5\n%d %d\n255\n", kSdPatchW, kSdPatchH);
  std::fwrite(pixels, 1, static_cast<size_t>(kSdPatchW) * kSdPatchH, f);
  std::fclose(f);
}

// Every window of every scale of the engine's patch with cascade c (stages in use `stages`).
std::vector<Window> AllWindows(SDEngine *e, SdCascade *c, int32_t stages) {
  std::vector<Window> out;
  std::vector<int64_t> t;
  for (int32_t k = kSdScales - 1; k >= 0; --k) {
    const int32_t inv = sdInverseScale(k);
    const int32_t Wk = static_cast<int32_t>((48LL * inv + (1 << 23)) >> 24);
    const int32_t Hk = static_cast<int32_t>((38LL * inv + (1 << 23)) >> 24);
    const int32_t nx = static_cast<int32_t>(Wk - 20 - 1.5), ny = static_cast<int32_t>(Hk - 14 - 0.5);
    const uint8_t *img = e->patch->pixels;
    int32_t pitch = e->patch->pitch;
    if (k > 0) {
      const int32_t step = static_cast<int32_t>(sdResizeFactor(k) * 1024 + 0.5);
      mxResizeBilinear8(e->scaled->pixels, e->patch->pitch, step, e->scaled->pitch, e->patch->pixels, Wk, Hk,
                        kSdPatchW, kSdPatchH);
      img = e->scaled->pixels, pitch = e->scaled->pitch;
    }
    mxIntegral16(img, pitch, reinterpret_cast<uint16_t *>(e->sum16->pixels), e->sum16->pitch,
                 reinterpret_cast<uint32_t *>(e->sqsum->pixels), e->sqsum->pitch, Wk, Hk);
    const int32_t S = sdScale(k);
    for (int32_t y = 0; y < ny; ++y)
      for (int32_t x = 0; x < nx; ++x) {
        Window w;
        w.k = k, w.x = x, w.y = y;
        w.rect = MxRect{static_cast<int32_t>((int64_t{x} * S + S / 2 + (1 << 23)) >> 24),
                        static_cast<int32_t>((int64_t{y} * S + S / 2 + (1 << 23)) >> 24),
                        static_cast<int32_t>((20LL * S + (1 << 23)) >> 24),
                        static_cast<int32_t>((14LL * S + (1 << 23)) >> 24)};
        c->stages_in_use = stages;
        int64_t m = 0;
        int32_t in = 0;
        w.reached = sdCascadeEval(c, x, y, &m, 0, &in);
        if (w.reached == 0) {
          w.d = 1e9;  // flat
        } else {
          StageScores(c, stages, x, y, &t);
          w.d = -1e18;
          for (int j = 0; j < stages; ++j) {
            const double s = (c->stages[j].threshold - static_cast<double>(t[j]) + 1) / kUnit;
            if (s > w.d) w.d = s, w.worst = j;
          }
        }
        out.push_back(w);
      }
  }
  return out;
}

double Edge(const std::vector<Window> &w, int m) {
  std::vector<double> ds;
  for (const Window &x : w)
    if (x.d < 1e8) ds.push_back(x.d);
  std::sort(ds.begin(), ds.end());
  if (LargestClass(w, 1e8) < m) return INFINITY;
  size_t lo = 0, hi = ds.size() - 1;  // the least index i with a class of m among d <= ds[i]
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (LargestClass(w, std::nextafter(ds[mid], INFINITY)) >= m) hi = mid;
    else lo = mid + 1;
  }
  return ds[lo];
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: sd_trace PICTURE LEFT TOP RIGHT BOTTOM [PATCH_PREFIX]\n");
    return 2;
  }
  const Image rgb = ReadRgb(argv[1]);
  if (rgb.width < 8) return 1;
  const double l = std::stod(argv[2]), t = std::stod(argv[3]), r = std::stod(argv[4]), b = std::stod(argv[5]);
  const std::string prefix = argc > 6 ? argv[6] : "";
  ProgramFace pf;
  if (!FindProgramFace(rgb, {l, t, r - l}, &pf)) {
    std::printf("{\"found\": false}\n");
    return 0;
  }
  const double side = r - l, fs = pf.box.right - pf.box.left;
  const double fx = pf.left + (pf.box.left + pf.box.right) / 2.0, fy = pf.top + (pf.box.top + pf.box.bottom) / 2.0;
  std::printf("{\"found\": true, \"square\": [%d, %d, %d, %d], \"iou\": %.3f, \"side_ratio\": %.4f, "
              "\"shift\": [%.4f, %.4f]",
              pf.left + pf.box.left, pf.top + pf.box.top, pf.left + pf.box.right, pf.top + pf.box.bottom, pf.iou,
              fs / side, (fx - (l + r) / 2) / side, (fy - (t + b) / 2) / side);

  std::vector<uint8_t> block(8u << 20);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  SDHandle engine = nullptr;
  const SmileParam param{12, 1, 0};
  if (SD_Init(pool, &engine, &param) != SD_OK) return 1;
  EngineImage im = RegionImage(pf);
  const int32_t code = FD_OR_0;
  SmileFaceList list{&pf.box, &code, 1};
  SmileResult res{};
  SD_Process(engine, &im, &list, &res, nullptr, nullptr);
  const int32_t program = res.values[0];
  // The same face on the whole picture in YUYV, as the Part hands it to the classifier.
  const int32_t w = rgb.width & ~1, h = rgb.height & ~1;
  std::vector<uint8_t> whole(static_cast<size_t>(2) * w * h);
  RGB24ToYUYV(rgb.pixels.data(), w, h, rgb.width * 3, whole.data());
  EngineImage wi{};
  wi.format = 0x501, wi.width = w, wi.height = h, wi.planes[0] = whole.data(), wi.pitches[0] = 2 * w;
  const SDRect on_whole{pf.box.left + pf.left, pf.box.top + pf.top, pf.box.right + pf.left, pf.box.bottom + pf.top};
  SmileFaceList whole_list{&on_whole, &code, 1};
  SD_Process(engine, &wi, &whole_list, &res, nullptr, nullptr);
  const int32_t on_whole_picture = res.values[0];
  std::array<PassCut, 3> cuts;
  CutPasses(im, pf.box, &cuts);
  const int32_t again = DecideFromCuts(engine, cuts);
  std::printf(", \"smile\": %d, \"from_cuts\": %d, \"whole_picture\": %d, \"passes\": [", program, again,
              on_whole_picture);
  SDEngine *e = engine;
  const int32_t passes[3] = {0, 2, 3};
  double face_edge = INFINITY;
  for (int i = 0; i < 3; ++i) {
    const PassCut &c = cuts[i];
    if (!prefix.empty()) SavePgm(prefix + "_p" + std::to_string(passes[i]) + ".pgm", c.patch.data());
    std::printf("%s{\"pass\": %d, \"usable\": %d, \"rect\": [%d, %d, %d, %d]", i ? ", " : "", passes[i], c.usable,
                c.cut.rect.x, c.cut.rect.y, c.cut.rect.width, c.cut.rect.height);
    if (!c.usable) {
      std::printf("}");
      continue;
    }
    for (int32_t y = 0; y <= kSdPatchH; ++y)
      std::memcpy(e->patch->pixels + static_cast<size_t>(y) * e->patch->pitch, c.patch.data() + y * kSdPatchW,
                  kSdPatchW);
    SdCascade *cas = i == 0 ? e->first : e->model_a;
    const int32_t stages = i == 0 ? e->config[2] : e->config[13];
    const int32_t m = i == 0 ? e->config[4] : e->config[12];
    const std::vector<Window> w = AllWindows(e, cas, stages);
    // Windows by the stage that rejected them (index stages: accepted), per scale.
    std::printf(", \"reached\": [");
    for (int32_t k = kSdScales - 1; k >= 0; --k) {
      std::vector<int> h(stages + 1, 0);
      for (const Window &x : w)
        if (x.k == k && x.reached != 0) ++h[x.reached < 0 ? stages : x.reached - 1];
      std::printf("%s[", k == kSdScales - 1 ? "" : ", ");
      for (int j = 0; j <= stages; ++j) std::printf("%s%d", j ? ", " : "", h[j]);
      std::printf("]");
    }
    std::printf("], \"accepted\": [");
    bool first = true;
    for (const Window &x : w)
      if (x.reached < 0) {
        std::printf("%s[%d, %d, %d, %d, %d]", first ? "" : ", ", x.k, x.rect.x, x.rect.y, x.rect.width, x.rect.height);
        first = false;
      }
    const double edge = Edge(w, m);
    face_edge = std::min(face_edge, edge);
    // The closest windows and the stage they fall short at.
    std::vector<Window> near = w;
    std::sort(near.begin(), near.end(), [](const Window &a, const Window &b) { return a.d < b.d; });
    std::printf("], \"largest_class\": %d, \"min_group\": %d, \"edge\": %.4f, \"nearest\": [", LargestClass(w, 0), m,
                std::isinf(edge) ? 99.0 : edge);
    for (int j = 0; j < 5 && j < static_cast<int>(near.size()); ++j)
      std::printf("%s[%d, %d, %d, %d, %.4f, %d]", j ? ", " : "", near[j].k, near[j].rect.x, near[j].rect.y,
                  near[j].rect.width, near[j].d, near[j].worst);
    std::printf("]}");
  }
  std::printf("], \"edge\": %.4f}\n", std::isinf(face_edge) ? 99.0 : face_edge);
  SD_UnInit(engine);
  MMemMgrDestroy(pool);
  return 0;
}
