// Trainer of the key-point locator's nose and mouth cascades: stages of boosted stumps on
// variance-normalised rectangle features (Gentle boosting), in the stored Haar layout, trained on
// the search images the locator's mouth and nose pass makes: its own crop of the face (the
// canonical box with jitter), its own eye search with the built-in eye model, its own nose and
// mouth windows and nearest resampling. Feature values and normalisers come from the locator's
// integer evaluation, so a stump's threshold splits the samples exactly as the engine will.
//
//   kpl_haar_train --part nose|mouth --store STORE.jsonl.gz --sources CACHE/sources --out F.bin
//                  [--threads 2] [--candidates 3000] [--hit-rate 0.99] [--negative-distance 0.25]
//                  [--stages N] [--stage-stumps 10,20,...] [--stage-false 0.45] [--eye-jitter 0.05]
//                  [--reps 2] [--max-negatives 14000] [--above-share 0] [--resume F.bin]
//                  [--positive-tolerance 0.12]
//   kpl_haar_train --part face --list LIST.tsv --data DIR --out F.bin [--threads 2] [--reps 2]
//                  [--hit-rate 0.995] [--stage-false 0] [--far-negatives 1] [--free-crops 3]
//   kpl_haar_train --part face --list LIST.tsv --data DIR --out - --measure F.bin [--split eval]
//
// A positive is a scan window (the positions and scales the detector visits) whose centre lies
// within 12 % of its width from the target box's centre, at a width 0.8-1.25 times the target's:
// the nose box spans the nose wings around the tip, the mouth box 1.05 times the corner distance
// around the mouth centre. Negatives are the windows far from it (or at a far scale), mined stage
// by stage through the engine's evaluation of the cascade so far. A smaller --negative-distance
// makes the shifted windows near the target negatives too (the pass averages the hits it merges,
// so a hit a few pixels off pulls the box). --eye-jitter moves the eye points by up to that share
// of their distance before the search window is made (every face but its first copy), so that
// the cascade sees the target at the places the eye search's errors put it. --above-share keeps
// that share of each stage's mined negatives for the windows above the target (for the nose: the
// bridge between the eyes, whose hits the pass otherwise picks when the tip lies low in its window).
// --resume starts from the stages of a written cascade (the same options) and trains the rest.
//
// The face cascade (--part face) is trained on the photos of a list (kpl_face_split.py) at the size
// the locator's face search shrinks them to, on the windows that search visits (scales down to 2,
// its band and pruning tests passed): a positive frames a labelled face's canonical box, negatives
// are face-free photos and the windows beside a face. The search skips the first two stages (it
// runs with a candidate mask), so the later stages are mined without them. --measure runs a
// written cascade through the locator's own face search on a split's whole photos.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "calyface.h"
#include "canonical.h"
#include "facedata.h"
#include "kpl_blob_writer.h"
#include "kpl_crop.h"
#include "kpl_data.h"
#include "kpl_eyepair.h"
#include "kpl_face_crop.h"
#include "kpl_haar.h"
#include "kpl_locate.h"
#include "kpl_models.h"
#include "store.h"

namespace fd = lumetta::facedata;

namespace {

int kW = 18, kH = 13;  // the window: 20 x 20 for the face

struct Pool {
  std::vector<uint8_t> block;
  MMemMgrHandle handle;
  explicit Pool(size_t n) : block(n), handle(MMemMgrCreate(block.data(), n)) {}
  ~Pool() { MMemMgrDestroy(handle); }
};

// One search image with its integral images and target box (search pixels).
struct Image {
  int w = 0, h = 0;
  std::vector<int32_t> sum, sq;  // (w + 1) x (h + 1)
  double cx = 0, cy = 0, width = 0;
  std::vector<uint8_t> grey;  // w x h, the search image itself
  double fx = 0, fy = 0;      // the nose fallback's point (no nose hit), search pixels
  double eyeD = 1;            // the eye distance D, search pixels
  std::vector<double> scales;  // face: the scan's scales by index (the nose and mouth: 1.3^k)
  std::vector<std::array<double, 3>> faces;  // face: labelled faces (centre x, y, side), pixels
  bool faceFree = false;
};

struct Sample {
  int image;
  int16_t x, y;
  int8_t k;  // scale index
};

double ScaleOf(const Image &im, int k) {
  if (!im.scales.empty()) return im.scales[size_t(k)];
  double s = 1.0;
  for (int i = 0; i < k; ++i) s *= 1.3;
  return s;
}

kplblob::HaarCascade CascadeOf(const std::vector<kplblob::HaarStage> &stages) {
  kplblob::HaarCascade c;
  c.windowWidth = uint8_t(kW), c.windowHeight = uint8_t(kH);
  c.stages = stages;
  return c;
}

// The scan's positions at each scale, as the detector visits them in modes 2 and 3.
template <class F>
void ForScan(const Image &im, F f) {
  const double maxScale = double(std::min(im.w, im.h) - 1) / kW;
  double s = 1.0;
  for (int k = 0; s <= maxScale; ++k, s *= 1.3) {
    const int32_t t = s > 2.0 ? int32_t(s * 1024) : 2048;
    const int32_t ww = int32_t(kW * s + 0.5), wh = int32_t(kH * s + 0.5);
    const int32_t nx = int32_t((int64_t(im.w - ww) * 1024 - t / 2) / t);
    const int32_t ny = int32_t((int64_t(im.h - wh) * 1024 - t / 2) / t);
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) f(int((i * t + 512) >> 10), int((j * t + 512) >> 10), k, ww, wh);
  }
}

// The stages the scan never runs: the face scan with its candidate mask starts at stage 2.
int kSkipStages = 0;
double kNegativeDistance = 0.25;  // in window widths
double kPositiveTolerance = 0.12;  // a positive's centre lies this share of its width from the target's, in x and in y

// A negative window whose centre lies above the target's by more than the negative distance.
bool Above(const Image &im, int y, int ww, int wh) { return im.cy - (y + wh / 2.0) > kNegativeDistance * ww; }

int Label(const Image &im, int x, int y, int ww, int wh) {
  const double cx = x + ww / 2.0, cy = y + wh / 2.0;
  const double r = ww / im.width, d = std::hypot(cx - im.cx, cy - im.cy) / ww;
  if (r >= 0.8 && r <= 1.25 && std::fabs(cx - im.cx) <= kPositiveTolerance * ww &&
      std::fabs(cy - im.cy) <= kPositiveTolerance * ww)
    return 1;
  if (d > kNegativeDistance || r < 0.6 || r > 1.6) return -1;
  return 0;
}

// The search image of one face, through the locator's crop, eye search and search window.
bool AddFace(const kpldata::Rgb &photo, const fd::Points95 &pts, const std::array<double, 4> &box, bool nose,
             MMemMgrHandle pool, std::vector<Image> *out, const double eyeJitter[4] = nullptr) {
  const kpldata::FaceCrop fc(pool, photo, box);
  if (!fc.crop.G) return false;
  KplImage *G = fc.crop.G;
  const int32_t extension = fc.crop.extension;
  const float scale = fc.crop.scale;
  bool ok = false;
  KplEyeSearch *search = nullptr;
  if (kpl_eyeSearchCreate(pool, &search) == 0) {
    const int32_t region[1][4] = {{0, 0, G->width - 1, std::min(G->height - 1, G->width - 1)}};
    const int32_t kinds[1] = {1};
    const KplRegionList list{region, kinds, 1};
    KplPairResult result{};
    if (kpl_eyeSearchRun(search, &fc.crop.grey, &list, &result) == 0) {
      const KplPairRecord &r = result.records[0];
      const KplPoint a{r.a[0] + (r.a[2] >> 1), r.a[1] + (r.a[3] >> 1)};
      const KplPoint b{r.b[0] + (r.b[2] >> 1), r.b[1] + (r.b[3] >> 1)};
      KplKeyPoints slots{};
      slots.slot[0] = b.x < a.x ? b : a;
      slots.slot[7] = b.x < a.x ? a : b;
      if (eyeJitter) {
        const double D = std::hypot(slots.slot[7].x - slots.slot[0].x, slots.slot[7].y - slots.slot[0].y);
        slots.slot[0].x += int32_t(std::lround(eyeJitter[0] * D)), slots.slot[0].y += int32_t(std::lround(eyeJitter[1] * D));
        slots.slot[7].x += int32_t(std::lround(eyeJitter[2] * D)), slots.slot[7].y += int32_t(std::lround(eyeJitter[3] * D));
      }
      const KplRect R = nose ? kpl_noseWindow(&slots, G->width, G->height)
                             : kpl_mouthWindow(&slots, G->width, G->height, extension);
      double k = 1;
      KplImage *img = R.right > R.left && R.bottom > R.top ? kpl_searchImage(pool, G, R, nose ? 36 : 54, &k) : nullptr;
      if (img && img->width > kW + 2 && img->height > kH + 2) {
        Image im;
        im.w = img->width, im.h = img->height;
        im.sum.assign(size_t(im.w + 1) * (im.h + 1), 0), im.sq.assign(im.sum.size(), 0);
        const int32_t pitch = (im.w + 1) * 4;
        KplImage sumImg{kKplImageMarker, im.w + 1, im.h + 1, kKplDepth32S, 1, pitch, reinterpret_cast<uint8_t *>(im.sum.data())};
        KplImage sqImg{kKplImageMarker, im.w + 1, im.h + 1, kKplDepth32S, 1, pitch, reinterpret_cast<uint8_t *>(im.sq.data())};
        kpl_integral(img, &sumImg, &sqImg);
        im.grey.resize(size_t(im.w) * size_t(im.h));
        for (int r = 0; r < im.h; ++r)
          std::memcpy(&im.grey[size_t(r) * size_t(im.w)], img->data + size_t(r) * size_t(img->pitch), size_t(im.w));
        auto toG = [&](fd::PointF p) { return fc.ToCrop(p); };
        // The pass maps a box centre c to G as (int)((c + 0.5) k + R.left): the target is the
        // centre that lands on the point, the truncation's half pixel included.
        auto toS = [&](double g, int origin) { return (g + 0.5 - origin) / k - 0.5; };
        {
          const KplPoint &e0 = slots.slot[0], &e7 = slots.slot[7];
          const int32_t dx = e7.x - e0.x, dy = e7.y - e0.y;
          im.eyeD = std::max(1.0, std::sqrt(double(dx) * dx + double(dy) * dy) / k);
          im.fx = toS((e0.x + e7.x) / 2, R.left), im.fy = toS((e0.y + e7.y) / 2 + (8 * dx) / 10, R.top);
        }
        if (nose) {
          const fd::PointF tip = toG(kpldata::Mid(pts[67], pts[70]));
          im.cx = toS(tip.x, R.left), im.cy = toS(tip.y, R.top);
          im.width = (pts[70].x - pts[67].x) / scale / k;
        } else {
          const fd::PointF l = toG(pts[75]), rr = toG(pts[81]), up = toG(pts[78]), lo = toG(pts[84]);
          im.cx = toS((l.x + rr.x) / 2, R.left), im.cy = toS((up.y + lo.y) / 2, R.top);
          im.width = 1.05 * std::hypot(rr.x - l.x, rr.y - l.y) / k;
        }
        if (im.width > 4) {
          out->push_back(std::move(im));
          ok = true;
        }
      }
      kpl_imageRelease(&img, pool);
    }
    kpl_eyeSearchRelease(search);
  }
  return ok;
}

// ---- The face cascade: whole photos at the locator's detection size ----

// One photo of the face list: its path, split and faces' four points (none: face-free).
struct ListedPhoto {
  std::string split, path;
  std::vector<fd::Points4> faces;
};

std::vector<ListedPhoto> ReadFaceList(const std::string &file) {
  std::vector<ListedPhoto> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    for (size_t at = 0; at <= line.size();) {
      const size_t tab = std::min(line.find('\t', at), line.size());
      f.push_back(line.substr(at, tab - at));
      at = tab + 1;
    }
    if (f.size() < 2 || (f.size() - 2) % 8 != 0) continue;
    ListedPhoto p{f[0], f[1], {}};
    for (size_t i = 2; i + 8 <= f.size(); i += 8) {
      fd::Points4 four;
      for (int k = 0; k < 4; ++k) four[size_t(k)] = {std::stod(f[i + 2 * size_t(k)]), std::stod(f[i + 2 * size_t(k) + 1])};
      p.faces.push_back(four);
    }
    out.push_back(std::move(p));
  }
  return out;
}

inline uint8_t Luma709(int r, int g, int b) { return uint8_t((74 * b + 732 * g + 218 * r + 512) >> 10); }

// The region (x0, y0, w, h) of a photo as the locator's face search sees it: shrunk to at most
// 160 on its longer side by nearest sampling with the 10-bit step, grey from its colour.
std::vector<uint8_t> DetectionGrey(const kpldata::Rgb &photo, int x0, int y0, int w, int h, int *dw, int *dh, float *s) {
  kpl_autoDetectionSize(w, h, dw, dh, s);
  const int32_t step = int32_t(*s * 1024.0f);
  std::vector<uint8_t> g(size_t(*dw) * size_t(*dh));
  for (int y = 0; y < *dh; ++y)
    for (int x = 0; x < *dw; ++x) {
      const uint8_t *p = photo.at(x0 + std::min((x * step + 512) >> 10, w - 1), y0 + std::min((y * step + 512) >> 10, h - 1));
      g[size_t(y) * size_t(*dw) + size_t(x)] = Luma709(p[0], p[1], p[2]);
    }
  return g;
}

int32_t SumAt(const Image &im, int x, int y) { return im.sum[size_t(y) * size_t(im.w + 1) + size_t(x)]; }
int32_t RectSum(const Image &im, int x0, int y0, int x1, int y1) {
  return int32_t(uint32_t(SumAt(im, x1, y1)) - uint32_t(SumAt(im, x0, y1)) - uint32_t(SumAt(im, x1, y0)) +
                 uint32_t(SumAt(im, x0, y0)));
}

// The face scan's two tests before its cascade (band and pruning map), as the locator makes them.
struct FaceTests {
  int mw = 0, mh = 0;
  std::vector<int32_t> pruneSum;  // (mw + 1) x (mh + 1)
  int64_t mean = 0;

  explicit FaceTests(const Image &im) {
    const int W = im.w, H = im.h;
    mean = int64_t(uint32_t(SumAt(im, W, H))) / (int64_t(W) * H);
    mw = (W - 8) / 4 + 1, mh = (H - 12) / 6 + 1;
    if (mw < 1 || mh < 1) return;
    std::vector<uint8_t> map(size_t(mw) * size_t(mh), 0);
    for (int y = 6; y < (H + 1) - 7; y += 6)
      for (int x = 0; x + 4 < (W + 1) - 5; x += 4) {
        const int row = y / 6 - 1, col = x / 4;
        if (row >= mh || col >= mw) continue;
        const int64_t v = int64_t(RectSum(im, x, y - 6, x + 8, y + 6)) - 3 * int64_t(RectSum(im, x, y - 2, x + 8, y + 2));
        map[size_t(row) * size_t(mw) + size_t(col)] = uint8_t(v > 0 ? std::min<int64_t>(v >> 6, 255) : 0);
      }
    pruneSum.assign(size_t(mw + 1) * size_t(mh + 1), 0);
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x)
        pruneSum[size_t(y + 1) * size_t(mw + 1) + size_t(x + 1)] = map[size_t(y) * size_t(mw) + size_t(x)] +
                                                                   pruneSum[size_t(y) * size_t(mw + 1) + size_t(x + 1)] +
                                                                   pruneSum[size_t(y + 1) * size_t(mw + 1) + size_t(x)] -
                                                                   pruneSum[size_t(y) * size_t(mw + 1) + size_t(x)];
  }
  bool Band(const Image &im, int x, int y, int wh) const {
    const int a = 3 * wh / 20, b = 8 * wh / 20, c = 2 * b - a, d = 15 * wh / 40, e = 23 * wh / 40, f = d - a + e;
    auto band = [&](int c0, int c1, int r0, int r1) { return int64_t(RectSum(im, x + c0, y + r0, x + c1, y + r1)); };
    const int64_t upper = band(a, d, a, b) + band(e, f, a, b), lower = band(a, d, b, c) + band(e, f, b, c);
    const int64_t middle = band(d, e, a, b) + band(d, e, b, c);
    return upper < lower && 4 * (upper + lower) < 9 * middle;
  }
  bool Prune(int x, int y, int wh) const {
    if (pruneSum.empty()) return false;
    const int r0 = (3 * wh / 20 + y - 3) / 6, r1 = (7 * wh / 10 + y - 3) / 6;
    const int c0 = (x - 2 + 3 * wh / 20) >> 2, c1 = (x - 2 + 7 * wh / 10) >> 2;
    if (r0 < 0 || c0 < 0 || r1 >= mh + 1 || c1 >= mw + 1 || r1 < r0 || c1 < c0) return false;
    auto at = [&](int cx, int ry) { return int64_t(pruneSum[size_t(ry) * size_t(mw + 1) + size_t(cx)]); };
    const int64_t p = at(c1, r1) - at(c0, r1) - at(c1, r0) + at(c0, r0);
    const int64_t t = int64_t(r1 - r0) * mean * (c1 - c0) / 100;
    return (t >> 3) < p && p < 12 * t;
  }
};

// The face scan's windows (mode 0 with its all-set mask): scales from the largest down to 2 by
// 1 / 1.2, the positions of its grid that pass the band and pruning tests. Fills im->scales.
template <class F>
void ForFaceScan(Image *im, F f) {
  const int W = im->w, H = im->h;
  const double maxScale = double(std::min(W, H) - 1) / kW;
  const int32_t ny0 = int32_t((H - int32_t(kH * 2.0 + 0.5) - 2) * 0.5 + 0.5);
  const int32_t nx0 = int32_t((W - int32_t(kW * 2.0 + 0.5) - 2) * 0.5 + 0.5);
  im->scales.clear();
  if (ny0 < 1 || nx0 < 1) return;
  const FaceTests tests(*im);
  const int maskW = std::max(W / 2, 1), maskH = std::max(H / 2, 1);
  double s = 2.0;
  while (s < maxScale) s *= 1.2;
  s /= 1.2;
  const double step = 1.0 / 1.2;
  for (int k = 0; s >= 2.0; ++k, s *= step) {
    im->scales.push_back(s);
    const int32_t t = s > 2.0 ? int32_t(s * 1024) : 2048;
    const int32_t ww = int32_t(kW * s + 0.5), wh = int32_t(kH * s + 0.5);
    const int32_t nx = int32_t((int64_t(W - ww) * 1024 - t / 2) / t);
    const int32_t ny = int32_t((int64_t(H - wh) * 1024 - t / 2) / t);
    for (int32_t j = 0; j < ny && j < ny0; ++j)
      for (int32_t i = 0; i < nx && i < nx0; ++i) {
        const int32_t x = (i * t + 512) >> 10, y = (j * t + 512) >> 10;
        const int32_t mx = ((i * t + 512) >> 11) + ww / 4, my = ((j * t + 512) >> 11) + wh / 4;
        if (mx < maskW && my < maskH && tests.Band(*im, x, y, wh) && tests.Prune(x, y, wh)) f(x, y, k, ww, wh);
      }
  }
}

double BoxIou(double ax, double ay, double as, double bx, double by, double bs) {
  const double w = std::min(ax + as, bx + bs) - std::max(ax, bx), h = std::min(ay + as, by + bs) - std::max(ay, by);
  if (w <= 0 || h <= 0) return 0;
  return w * h / (as * as + bs * bs - w * h);
}

// 1: the window frames a labelled face (centre within 10 % of its width, width 0.85-1.18 times
// the face's); -1: a face-free photo, a window beside a face (overlap 0.05-0.25), or with
// --far-negatives a window off every face whose centre lies 1.5 face sides or more from each;
// 0: neither.
bool kFarNegatives = false;
int FaceLabel(const Image &im, int x, int y, int ww) {
  if (im.faceFree) return -1;
  double most = 0;
  bool far = true;
  for (const auto &fc : im.faces) {
    const double cx = x + ww / 2.0, cy = y + ww / 2.0, r = ww / fc[2];
    if (r >= 0.85 && r <= 1.18 && std::fabs(cx - fc[0]) <= 0.1 * ww && std::fabs(cy - fc[1]) <= 0.1 * ww) return 1;
    const double iou = BoxIou(x, y, ww, fc[0] - fc[2] / 2, fc[1] - fc[2] / 2, fc[2]);
    most = std::max(most, iou);
    far = far && iou == 0 && std::hypot(cx - fc[0], cy - fc[1]) >= 1.5 * fc[2];
  }
  if (most >= 0.05 && most < 0.25) return -1;
  return kFarNegatives && far ? -1 : 0;
}

// Adds the detection image of a region of a photo with its faces (canonical boxes, photo pixels).
void AddDetectionImage(const kpldata::Rgb &photo, int x0, int y0, int w, int h,
                       const std::vector<fd::SquareBox> &faces, bool faceFree, std::vector<Image> *out) {
  Image im;
  float s = 1;
  std::vector<uint8_t> g = DetectionGrey(photo, x0, y0, w, h, &im.w, &im.h, &s);
  if (im.w < kW * 2 + 4 || im.h < kH * 2 + 4) return;
  im.sum.assign(size_t(im.w + 1) * size_t(im.h + 1), 0), im.sq.assign(im.sum.size(), 0);
  const int32_t pitch = (im.w + 1) * 4;
  KplImage grey{kKplImageMarker, im.w, im.h, kKplDepth8U, 1, im.w, g.data()};
  KplImage sumImg{kKplImageMarker, im.w + 1, im.h + 1, kKplDepth32S, 1, pitch, reinterpret_cast<uint8_t *>(im.sum.data())};
  KplImage sqImg{kKplImageMarker, im.w + 1, im.h + 1, kKplDepth32S, 1, pitch, reinterpret_cast<uint8_t *>(im.sq.data())};
  kpl_integral(&grey, &sumImg, &sqImg);
  im.faceFree = faceFree;
  for (const fd::SquareBox &b : faces)
    im.faces.push_back({(b.left + b.side / 2 - x0) / s, (b.top + b.side / 2 - y0) / s, b.side / s});
  out->push_back(std::move(im));
}

// The detection images of one split: each face photo whole and `reps` regions around each of its
// faces of a canonical side of 32 or more (1.3-3.2 sides across, upright, square or 4:3 either
// way), each face-free photo whole and `reps` x --free-crops regions of 40-90 % of it.
int kFreeCrops = 1;
void AddFaceSplit(const std::vector<ListedPhoto> &list, const std::string &data, const std::string &split, int reps,
                  std::mt19937 &rng, std::vector<Image> *out) {
  std::uniform_real_distribution<double> u(0, 1);
  for (const ListedPhoto &p : list) {
    if (p.split != split) continue;
    kpldata::Rgb rgb;
    if (!kpldata::ReadRgb(data + "/" + p.path, &rgb) || rgb.w < 48 || rgb.h < 48) continue;
    std::vector<fd::SquareBox> faces;
    for (const fd::Points4 &four : p.faces) faces.push_back(fd::CanonicalBoxFromFour(four));
    AddDetectionImage(rgb, 0, 0, rgb.w, rgb.h, faces, p.faces.empty(), out);
    auto region = [&](double cw, double ch, double lo_x, double hi_x, double lo_y, double hi_y) {
      cw = std::min(cw, double(rgb.w)), ch = std::min(ch, double(rgb.h));
      const double l = std::clamp(lo_x + u(rng) * std::max(0.0, hi_x - lo_x), 0.0, rgb.w - cw);
      const double t = std::clamp(lo_y + u(rng) * std::max(0.0, hi_y - lo_y), 0.0, rgb.h - ch);
      AddDetectionImage(rgb, int(l), int(t), int(cw), int(ch), faces, p.faces.empty(), out);
    };
    for (int rep = 0; rep < reps; ++rep) {
      if (p.faces.empty()) {
        for (int k = 0; k < kFreeCrops; ++k) {
          const double f = 0.4 + 0.5 * u(rng);
          region(f * rgb.w, f * rgb.h, 0, rgb.w * (1 - f), 0, rgb.h * (1 - f));
        }
        continue;
      }
      for (const fd::SquareBox &b : faces) {
        if (b.side < 32) continue;
        const double m = 1.3 + 1.9 * u(rng), a = std::array<double, 3>{1.0, 4.0 / 3, 3.0 / 4}[size_t(rep % 3)];
        const double cw = m * b.side * std::sqrt(a), ch = m * b.side / std::sqrt(a);
        region(cw, ch, b.left + b.side - cw, b.left, b.top + b.side - ch, b.top);
      }
    }
  }
}

// The locator's own face search (kpl_locateAutoStage1 with the cascade so far and the built-in
// nose and mouth cascades) on the split's whole photos: photos with a face the search can see
// (canonical side of 40 detection pixels or more) whose found box frames a labelled face (centre
// within 0.25 sides, side 0.7-1.4 times), with a box elsewhere, with none; face-free photos with
// a box.
void FaceSearchRates(const std::vector<kplblob::HaarStage> &stages, const std::vector<ListedPhoto> &list,
                     const std::string &data, const std::string &split, int threads) {
  const std::vector<uint8_t> blob = kplblob::WriteHaar(CascadeOf(stages));
  std::vector<const ListedPhoto *> todo;
  for (const ListedPhoto &p : list)
    if (p.split == split) todo.push_back(&p);
  std::atomic<size_t> next{0};
  std::atomic<int> seen{0}, framed{0}, elsewhere{0}, none{0}, free{0}, freeHit{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      Pool mem(size_t(96) << 20);
      for (size_t i; (i = next++) < todo.size();) {
        const ListedPhoto &p = *todo[i];
        kpldata::Rgb rgb;
        if (!kpldata::ReadRgb(data + "/" + p.path, &rgb)) continue;
        int dw, dh;
        float s;
        kpl_autoDetectionSize(rgb.w, rgb.h, &dw, &dh, &s);
        std::vector<fd::SquareBox> visible;
        for (const fd::Points4 &four : p.faces) {
          const fd::SquareBox b = fd::CanonicalBoxFromFour(four);
          if (b.side / s >= 40) visible.push_back(b);
        }
        if (!p.faces.empty() && visible.empty()) continue;
        // BGR rows padded to 4 bytes, as the 24-bit entry reads them.
        const int32_t pitch = (3 * rgb.w + 3) & ~3;
        std::vector<uint8_t> bgr(size_t(pitch) * size_t(rgb.h), 0);
        for (int y = 0; y < rgb.h; ++y)
          for (int x = 0; x < rgb.w; ++x)
            for (int c = 0; c < 3; ++c) bgr[size_t(y) * size_t(pitch) + size_t(3 * x + c)] = rgb.at(x, y)[2 - c];
        const KplPassModels models{blob.data(), blob.size(), kKplNoseCascade, kKplNoseCascadeBytes,
                                   kKplMouthCascade, kKplMouthCascadeBytes};
        int32_t rect[4] = {0, 0, 0, 0};
        KplKeyPoints slots{};
        bool found = false;
        kpl_locateAutoStage1(mem.handle, models, bgr.data(), rgb.w, rgb.h, 24, pitch, 0x201, rect, &slots, nullptr,
                             nullptr, 0, &found);
        if (p.faces.empty()) {
          ++free;
          freeHit += found;
          continue;
        }
        ++seen;
        if (!found) {
          ++none;
          continue;
        }
        const double side = (rect[2] - rect[0] + rect[3] - rect[1]) / 2.0;
        const double cx = (rect[0] + rect[2]) / 2.0, cy = (rect[1] + rect[3]) / 2.0;
        bool ok = false;
        for (const fd::SquareBox &b : visible) {
          const double r = side / b.side;
          ok = ok || (r >= 0.7 && r <= 1.4 && std::hypot(cx - b.left - b.side / 2, cy - b.top - b.side / 2) <= 0.25 * b.side);
        }
        (ok ? framed : elsewhere)++;
      }
    });
  for (auto &th : pool) th.join();
  std::fprintf(stderr,
               "  %zu stages, the locator's search on the %s photos: %d with a visible face: framed %d, box "
               "elsewhere %d, none %d; %d face-free: with a box %d\n",
               stages.size(), split.c_str(), seen.load(), framed.load(), elsewhere.load(), none.load(), free.load(),
               freeHit.load());
}

// The candidate features: whole window part at weight -1 with a half, a middle third or two
// diagonal quarters of it at weight 2 or 3, inside the 18 x 13 window.
std::vector<kplblob::HaarClassifier> AllFeatures() {
  std::vector<kplblob::HaarClassifier> all;
  auto add = [&](std::vector<kplblob::HaarRect> r) {
    kplblob::HaarClassifier c;
    c.rects = std::move(r);
    all.push_back(c);
  };
  auto u8 = [](int v) { return uint8_t(v); };
  for (int x = 0; x < kW; ++x)
    for (int y = 0; y < kH; ++y)
      for (int w = 1; x + w <= kW; ++w)
        for (int h = 1; y + h <= kH; ++h) {
          const kplblob::HaarRect whole{-1, u8(x), u8(y), u8(w), u8(h)};
          if (w % 2 == 0) add({whole, {2, u8(x), u8(y), u8(w / 2), u8(h)}});
          if (h % 2 == 0) add({whole, {2, u8(x), u8(y), u8(w), u8(h / 2)}});
          if (w % 3 == 0) add({whole, {3, u8(x + w / 3), u8(y), u8(w / 3), u8(h)}});
          if (h % 3 == 0) add({whole, {3, u8(x), u8(y + h / 3), u8(w), u8(h / 3)}});
          if (w % 2 == 0 && h % 2 == 0)
            add({whole, {2, u8(x), u8(y), u8(w / 2), u8(h / 2)}, {2, u8(x + w / 2), u8(y + h / 2), u8(w / 2), u8(h / 2)}});
        }
  return all;
}

// Runs `body(cascade, i)` for samples [0, n) of one sample list grouped by image and scale, with
// the cascade bound to each sample's image at its scale.
template <class B>
void Bound(const std::vector<uint8_t> &blob, const std::vector<Image> &images, const std::vector<Sample> &samples,
           int stages, int firstStage, int threads, B body) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      Pool p(size_t(16) << 20);
      KplHaarCascade *c = kpl_haarLoad(p.handle, blob.data(), blob.size());
      if (!c) return;
      c->stageCount = stages;
      int bi = -1, bk = -1;
      for (size_t i = 0; i < samples.size(); ++i) {
        const Sample &q = samples[i];
        // Each thread takes whole images, so that every image is bound once.
        if (size_t(q.image) % size_t(threads) != size_t(t)) continue;
        if (q.image != bi || q.k != bk) {
          const Image &im = images[size_t(q.image)];
          const int32_t pitch = (im.w + 1) * 4;
          KplImage sumImg{kKplImageMarker, im.w + 1, im.h + 1, kKplDepth32S, 1, pitch,
                          reinterpret_cast<uint8_t *>(const_cast<int32_t *>(im.sum.data()))};
          KplImage sqImg{kKplImageMarker, im.w + 1, im.h + 1, kKplDepth32S, 1, pitch,
                         reinterpret_cast<uint8_t *>(const_cast<int32_t *>(im.sq.data()))};
          kpl_haarSetScale(c, &sumImg, &sqImg, firstStage, ScaleOf(im, q.k));
          bi = q.image, bk = q.k;
        }
        body(c, i);
      }
      kpl_haarRelease(&c, p.handle);
    });
  for (auto &th : pool) th.join();
}

// The samples that pass every stage so far, through the engine's evaluation.
std::vector<Sample> Passing(const std::vector<kplblob::HaarStage> &stages, const std::vector<Image> &images,
                            const std::vector<Sample> &in, int threads) {
  const int first = std::min(kSkipStages, int(stages.size()));
  if (first == int(stages.size())) return in;
  const std::vector<uint8_t> blob = kplblob::WriteHaar(CascadeOf(stages));
  std::vector<uint8_t> pass(in.size(), 0);
  Bound(blob, images, in, int(stages.size()), first, threads,
        [&](KplHaarCascade *c, size_t i) { pass[i] = kpl_haarRunAt(c, in[i].x, in[i].y, first) == 1; });
  std::vector<Sample> out;
  for (size_t i = 0; i < in.size(); ++i)
    if (pass[i]) out.push_back(in[i]);
  return out;
}

void SortSamples(std::vector<Sample> *v) {
  std::stable_sort(v->begin(), v->end(), [](const Sample &a, const Sample &b) {
    return a.image != b.image ? a.image < b.image : a.k < b.k;
  });
}

// Where a sample falls below a feature threshold thr: exactly when thr >= its key,
// key = ceil((f + 1) 2^31 / norm) (the engine compares f < hi32((thr norm) << 1)).
int64_t KeyOf(int32_t f, int64_t norm) {
  const long double v = (static_cast<long double>(f) + 1) * 2147483648.0L / static_cast<long double>(norm);
  long double c = std::ceil(v);
  if (c < -2147483648.0L) c = -2147483648.0L;
  if (c > 2147483647.0L) c = 2147483647.0L;
  int64_t key = int64_t(c);
  // Settle the rounding of the division on the engine's own comparison.
  auto below = [&](int64_t thr) {
    const int64_t prod = thr * norm;
    return f < int32_t(int64_t(uint64_t(prod) << 1) >> 32);
  };
  while (key > -2147483648LL && below(key - 1)) --key;
  while (key < 2147483647LL && !below(key)) ++key;
  return key;
}

// The box the locator's search picks (kpl_haarFind, as the pass calls it) on each validation image
// against the target centre, in eye distances; and the nose fallback's point beside it.
void PickErrors(const std::vector<kplblob::HaarStage> &stages, const std::vector<Image> &images, int firstVal,
                int last, const char *set, bool nose, int threads) {
  const std::vector<uint8_t> blob = kplblob::WriteHaar(CascadeOf(stages));
  const size_t n = size_t(std::max(0, last - firstVal));
  std::vector<double> err(n, 0), fb(n, 0);
  std::vector<int> result(n, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      Pool p(size_t(8) << 20);
      for (size_t i = size_t(t); i < n; i += size_t(threads)) {
        const Image &im = images[size_t(firstVal) + i];
        KplHaarCascade *c = kpl_haarLoad(p.handle, blob.data(), blob.size());
        if (!c) continue;
        KplImage grey{kKplImageMarker, im.w, im.h, kKplDepth8U, 1, im.w, const_cast<uint8_t *>(im.grey.data())};
        int32_t boxes[2][4] = {};
        result[i] = kpl_haarFind(p.handle, &grey, nullptr, c, boxes, nose ? 2 : 3, nullptr, nullptr, 0);
        kpl_haarRelease(&c, p.handle);
        fb[i] = std::hypot(im.fx - im.cx, im.fy - im.cy) / im.eyeD;
        err[i] = result[i] == 0 ? (nose ? fb[i] : 1.0)
                                : std::hypot((boxes[0][0] + boxes[0][2]) * 0.5 - im.cx, (boxes[0][1] + boxes[0][3]) * 0.5 - im.cy) /
                                      im.eyeD;
      }
    });
  for (auto &th : pool) th.join();
  auto stats = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    double mean = 0;
    for (double e : v) mean += e / double(v.size());
    return std::array<double, 3>{v[v.size() / 2], mean, v[std::min(v.size() - 1, size_t(0.9 * double(v.size())))]};
  };
  if (n == 0) return;
  const auto a = stats(err), b = stats(fb);
  size_t real = 0, back = 0;
  for (int r : result) real += r > 0, back += r < 0;
  std::fprintf(stderr,
               "  %zu stages, picked box on %s: median %.3f mean %.3f 90th %.3f (eye distances; the nose "
               "fallback %.3f %.3f %.3f), real hits %.2f, furthest-stage fallback %.2f\n",
               stages.size(), set, a[0], a[1], a[2], b[0], b[1], b[2], double(real) / double(n), double(back) / double(n));
}

// The stages of a written cascade (the stored layout); false when the blob does not parse or does
// not write back to the same bytes.
bool ReadHaarBlob(const std::vector<uint8_t> &b, std::vector<kplblob::HaarStage> *stages) {
  size_t at = 7;
  auto take = [&](void *v, size_t n) {
    if (at + n > b.size()) return false;
    std::memcpy(v, b.data() + at, n);
    at += n;
    return true;
  };
  if (b.size() < 7 || b[5] != kW || b[6] != kH) return false;
  stages->clear();
  for (int s = 0; s < b[4]; ++s) {
    kplblob::HaarStage st;
    int32_t count = 0;
    if (!take(&count, 4) || !take(&st.threshold, 8) || count < 0) return false;
    for (int32_t i = 0; i < count; ++i) {
      kplblob::HaarClassifier c;
      int8_t n = 0;
      if (!take(&c.below, 8) || !take(&c.above, 8) || !take(&c.left, 1) || !take(&c.right, 1) || !take(&c.threshold, 4) ||
          !take(&c.tilted, 1) || !take(&n, 1) || n < 2 || n > 3)
        return false;
      c.rects.resize(size_t(n));
      for (kplblob::HaarRect &r : c.rects)
        if (!take(&r.weight, 1) || !take(&r.x, 1) || !take(&r.y, 1) || !take(&r.width, 1) || !take(&r.height, 1)) return false;
      st.classifiers.push_back(std::move(c));
    }
    stages->push_back(std::move(st));
  }
  return at == b.size() && kplblob::WriteHaar(CascadeOf(*stages)) == b;
}

}  // namespace

int main(int argc, char **argv) {
  std::string part, store, sources, out, list, data, measure, measureSplit = "eval";
  int threads = 2, candidates = 3000;
  double hitRate = 0.99;
  int stageCount = 0;  // 0: 7 (nose) or 8 (mouth)
  std::vector<int> stageStumps;  // per-stage caps; empty: the defaults below
  double stageFalse = 0.45, eyeJitter = 0;
  int reps = 2;
  size_t maxNegatives = 14000;
  double aboveShare = 0;
  std::string resume;
  unsigned seed = 11;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--part") part = v;
    else if (a == "--store") store = v;
    else if (a == "--sources") sources = v;
    else if (a == "--list") list = v;
    else if (a == "--measure") measure = v;
    else if (a == "--far-negatives") kFarNegatives = std::stoi(v) != 0;
    else if (a == "--free-crops") kFreeCrops = std::max(1, std::stoi(v));
    else if (a == "--split") measureSplit = v;
    else if (a == "--data") data = v;
    else if (a == "--out") out = v;
    else if (a == "--threads") threads = std::max(1, std::stoi(v));
    else if (a == "--candidates") candidates = std::stoi(v);
    else if (a == "--hit-rate") hitRate = std::stod(v);
    else if (a == "--stages") stageCount = std::stoi(v);
    else if (a == "--negative-distance") kNegativeDistance = std::stod(v);
    else if (a == "--stage-false") stageFalse = std::stod(v);
    else if (a == "--resume") resume = v;
    else if (a == "--positive-tolerance") kPositiveTolerance = std::stod(v);
    else if (a == "--above-share") aboveShare = std::clamp(std::stod(v), 0.0, 1.0);
    else if (a == "--eye-jitter") eyeJitter = std::stod(v);
    else if (a == "--reps") reps = std::max(1, std::stoi(v));
    else if (a == "--max-negatives") maxNegatives = size_t(std::max(100, std::stoi(v)));
    else if (a == "--stage-stumps") {
      stageStumps.clear();
      for (size_t at = 0; at < v.size();) {
        const size_t comma = std::min(v.find(',', at), v.size());
        stageStumps.push_back(std::stoi(v.substr(at, comma - at)));
        at = comma + 1;
      }
    }
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  const bool face = part == "face";
  if (face ? list.empty() || data.empty() || out.empty()
           : (part != "nose" && part != "mouth") || store.empty() || sources.empty() || out.empty()) {
    std::fprintf(stderr,
                 "usage: kpl_haar_train --part nose|mouth --store S --sources DIR --out F.bin [--threads N]\n"
                 "       kpl_haar_train --part face --list LIST.tsv --data DIR --out F.bin [--threads N]\n");
    return 2;
  }
  const bool nose = part == "nose";
  std::vector<fd::StoredPhoto> photos;
  std::vector<ListedPhoto> listed;
  std::string err;
  if (face) {
    kW = kH = 20;
    kSkipStages = 2;
    listed = ReadFaceList(list);
  } else if (!fd::ReadStore(store, &photos, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  if (face && !measure.empty()) {
    // A written cascade through the locator's face search on one split's photos.
    std::ifstream in(measure, std::ios::binary);
    const std::vector<uint8_t> blob{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<kplblob::HaarStage> stages;
    if (!ReadHaarBlob(blob, &stages)) {
      std::fprintf(stderr, "%s: not a face cascade in the stored layout\n", measure.c_str());
      return 1;
    }
    FaceSearchRates(stages, listed, data, measureSplit, threads);
    return 0;
  }
  std::mt19937 rng(seed);
  std::vector<Image> images;  // training images, then validation images
  int firstVal = 0;
  if (face) {
    AddFaceSplit(listed, data, "train", reps, rng, &images);
    firstVal = int(images.size());
    AddFaceSplit(listed, data, "val", 1, rng, &images);
  } else {
    Pool pool(size_t(64) << 20);
    std::uniform_real_distribution<double> jit(-1, 1);
    for (const char *split : {"train", "val"}) {
      if (std::string(split) == "val") firstVal = int(images.size());
      kpldata::ForLabelledFaces(
          photos, sources, [&](const fd::StoredPhoto &p) { return p.split == split; },
          [&](const fd::StoredPhoto &, const kpldata::Rgb &rgb, const fd::StoredFace &face) {
            // Box jitter: +-4% shift, +-8% scale; the training faces `reps` times.
            for (int rep = 0; rep < (std::string(split) == "train" ? reps : 1); ++rep) {
              fd::SquareBox b = face.box;
              const double s = b.side * (1 + 0.08 * jit(rng));
              b.left += 0.04 * b.side * jit(rng) + (b.side - s) / 2, b.top += 0.04 * b.side * jit(rng) + (b.side - s) / 2;
              b.side = s;
              double ej[4];
              if (eyeJitter > 0)
                for (double &e : ej) e = eyeJitter * jit(rng);
              AddFace(rgb, *face.points, fd::Corners(b), nose, pool.handle, &images,
                      rep > 0 && eyeJitter > 0 ? ej : nullptr);
            }
          });
    }
  }
  std::fprintf(stderr, "%s: %d training images, %zu validation\n", part.c_str(), firstVal, images.size() - size_t(firstVal));

  std::vector<Sample> pos, valpos, negpool, valneg;
  for (int i = 0; i < int(images.size()); ++i) {
    auto take = [&](int x, int y, int k, int ww, int wh) {
      const int l = face ? FaceLabel(images[size_t(i)], x, y, ww) : Label(images[size_t(i)], x, y, ww, wh);
      const Sample s{i, int16_t(x), int16_t(y), int8_t(k)};
      if (i < firstVal) {
        if (l == 1) pos.push_back(s);
        else if (l == -1) negpool.push_back(s);
      } else {
        if (l == 1) valpos.push_back(s);
        else if (l == -1) valneg.push_back(s);
      }
    };
    if (face) ForFaceScan(&images[size_t(i)], take);
    else ForScan(images[size_t(i)], take);
  }
  std::fprintf(stderr, "positives %zu, validation positives %zu, negative pool %zu, validation negatives %zu\n",
               pos.size(), valpos.size(), negpool.size(), valneg.size());

  const std::vector<kplblob::HaarClassifier> all = AllFeatures();
  std::vector<int> maxWeak = face   ? std::vector<int>{3, 16, 21, 39, 33, 44, 50, 51, 56, 71, 80, 103}
                             : nose ? std::vector<int>{10, 20, 30, 40, 50, 60, 70}
                                    : std::vector<int>{10, 15, 22, 30, 38, 46, 55, 65};
  if (!stageStumps.empty()) maxWeak = stageStumps;
  if (stageCount >= 3) maxWeak.resize(size_t(stageCount), maxWeak.back());
  const int nStages = int(maxWeak.size());
  std::vector<kplblob::HaarStage> stages;
  if (!resume.empty()) {
    std::ifstream in(resume, std::ios::binary);
    const std::vector<uint8_t> blob{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!ReadHaarBlob(blob, &stages)) {
      std::fprintf(stderr, "%s: not a cascade in the stored layout\n", resume.c_str());
      return 1;
    }
    std::fprintf(stderr, "resumed from %s: %zu stages\n", resume.c_str(), stages.size());
  }
  for (int st = int(stages.size()); st < nStages; ++st) {
    std::vector<Sample> P = Passing(stages, images, pos, threads), V = Passing(stages, images, valpos, threads);
    std::vector<Sample> Nn = Passing(stages, images, negpool, threads);
    std::shuffle(P.begin(), P.end(), rng), std::shuffle(Nn.begin(), Nn.end(), rng);
    if (P.size() > 10000) P.resize(10000);
    if (Nn.size() > maxNegatives) {
      if (aboveShare > 0) {
        // The windows above the target first, up to their share; the rest from all others.
        std::stable_partition(Nn.begin(), Nn.end(), [&](const Sample &q) {
          const Image &im = images[size_t(q.image)];
          const double sc = ScaleOf(im, q.k);
          return Above(im, q.y, int(kW * sc + 0.5), int(kH * sc + 0.5));
        });
        size_t above = 0;
        auto aboveAt = [&](const Sample &q) {
          const Image &im = images[size_t(q.image)];
          return Above(im, q.y, int(kW * ScaleOf(im, q.k) + 0.5), int(kH * ScaleOf(im, q.k) + 0.5));
        };
        while (above < Nn.size() && aboveAt(Nn[above]))
          ++above;
        const size_t keepAbove = std::min(above, size_t(aboveShare * double(maxNegatives)));
        std::vector<Sample> kept(Nn.begin(), Nn.begin() + std::ptrdiff_t(keepAbove));
        std::vector<Sample> rest(Nn.begin() + std::ptrdiff_t(keepAbove), Nn.end());
        std::shuffle(rest.begin(), rest.end(), rng);
        rest.resize(maxNegatives - keepAbove);
        kept.insert(kept.end(), rest.begin(), rest.end());
        Nn.swap(kept);
      } else {
        Nn.resize(maxNegatives);
      }
    }
    std::fprintf(stderr, "stage %d: %zu positives, %zu validation, %zu negatives pass so far\n", st, P.size(), V.size(),
                 Nn.size());
    if (P.empty() || V.empty() || Nn.size() < 100) break;
    // Samples: training positives and negatives, then validation positives; flat windows out.
    std::vector<Sample> S = P;
    S.insert(S.end(), Nn.begin(), Nn.end());
    std::vector<int8_t> y(S.size());
    for (size_t i = 0; i < S.size(); ++i) y[i] = i < P.size() ? 1 : -1;
    {
      std::vector<size_t> order(S.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return S[a].image != S[b].image ? S[a].image < S[b].image : S[a].k < S[b].k;
      });
      std::vector<Sample> S2;
      std::vector<int8_t> y2;
      for (size_t i : order) S2.push_back(S[i]), y2.push_back(y[i]);
      S.swap(S2), y.swap(y2);
    }
    SortSamples(&V);
    const size_t NT = S.size(), NV = V.size();
    std::vector<Sample> All = S;
    All.insert(All.end(), V.begin(), V.end());
    // Candidates of this stage.
    std::vector<kplblob::HaarClassifier> cands;
    {
      std::vector<size_t> pick(all.size());
      for (size_t i = 0; i < pick.size(); ++i) pick[i] = i;
      std::shuffle(pick.begin(), pick.end(), rng);
      for (int i = 0; i < candidates && i < int(pick.size()); ++i) cands.push_back(all[pick[size_t(i)]]);
    }
    const int F = int(cands.size());
    kplblob::HaarStage probe;
    probe.classifiers = cands;
    const std::vector<uint8_t> probeBlob = kplblob::WriteHaar(CascadeOf({probe}));
    std::vector<int32_t> keys(size_t(F) * All.size());
    std::vector<uint8_t> flat(All.size(), 0);
    Bound(probeBlob, images, All, 1, 0, threads, [&](KplHaarCascade *c, size_t i) {
      int64_t norm = 0;
      if (!kpl_haarWindowNorm(c, All[i].x, All[i].y, &norm) || norm <= 0) {
        flat[i] = 1;
        return;
      }
      for (int f = 0; f < F; ++f)
        keys[size_t(f) * All.size() + i] = int32_t(KeyOf(kpl_haarFeatureValue(c, 0, f, All[i].x, All[i].y), norm));
    });
    // Sorted orders of the training samples per feature.
    std::vector<uint32_t> order(size_t(F) * NT);
    {
      std::vector<std::thread> th;
      std::atomic<int> next{0};
      for (int t = 0; t < threads; ++t)
        th.emplace_back([&] {
          for (int f; (f = next++) < F;) {
            uint32_t *o = &order[size_t(f) * NT];
            for (size_t i = 0; i < NT; ++i) o[i] = uint32_t(i);
            const int32_t *k = &keys[size_t(f) * All.size()];
            std::sort(o, o + NT, [k](uint32_t a, uint32_t b) { return k[a] < k[b]; });
          }
        });
      for (auto &t : th) t.join();
    }
    // Gentle boosting.
    std::vector<double> w(NT);
    size_t np = 0;
    for (size_t i = 0; i < NT; ++i) np += y[i] > 0;
    for (size_t i = 0; i < NT; ++i) w[i] = flat[i] ? 0 : (y[i] > 0 ? 0.5 / double(np) : 0.5 / double(NT - np));
    std::vector<int64_t> sumT(NT, 0), sumV(NV, 0);
    kplblob::HaarStage stage;
    int64_t threshold = 0;
    double falseRate = 1, trainHits = 1;
    for (int round = 0; round < maxWeak[size_t(st)]; ++round) {
      struct Best {
        double err = 1e300;
        int f = -1;
        int32_t thr = 0;
        double below = 0, above = 0;
      };
      std::vector<Best> best(static_cast<size_t>(threads));
      double wyy = 0, wy = 0, wsum = 0;
      for (size_t i = 0; i < NT; ++i) wyy += w[i], wy += w[i] * y[i], wsum += w[i];
      std::vector<std::thread> th;
      std::atomic<int> next{0};
      for (int t = 0; t < threads; ++t)
        th.emplace_back([&, t] {
          Best &b = best[size_t(t)];
          for (int f; (f = next++) < F;) {
            const uint32_t *o = &order[size_t(f) * NT];
            const int32_t *k = &keys[size_t(f) * All.size()];
            double Wb = 0, Yb = 0;
            for (size_t j = 0; j < NT; ++j) {
              const uint32_t i = o[j];
              Wb += w[i], Yb += w[i] * y[i];
              const int32_t kk = k[i];
              if (j + 1 < NT && k[o[j + 1]] == kk) continue;
              if (kk == std::numeric_limits<int32_t>::max()) break;
              const double Wa = wsum - Wb, Ya = wy - Yb;
              if (Wb <= 0 || Wa <= 0) continue;
              const double e = wyy - Yb * Yb / Wb - Ya * Ya / Wa;
              if (e < b.err) b = {e, f, kk, Yb / Wb, Ya / Wa};
            }
          }
        });
      for (auto &t : th) t.join();
      Best b;
      for (const Best &c : best)
        if (c.err < b.err) b = c;
      if (b.f < 0) break;
      kplblob::HaarClassifier h = cands[size_t(b.f)];
      h.threshold = b.thr;
      h.below = int64_t(std::llround(std::clamp(b.below, -1.0, 1.0) * 1099511627776.0));
      h.above = int64_t(std::llround(std::clamp(b.above, -1.0, 1.0) * 1099511627776.0));
      stage.classifiers.push_back(h);
      const int32_t *k = &keys[size_t(b.f) * All.size()];
      double z = 0;
      for (size_t i = 0; i < NT; ++i) {
        const bool below = k[i] <= b.thr;
        sumT[i] += below ? h.below : h.above;
        w[i] *= std::exp(-y[i] * (below ? b.below : b.above));
        z += w[i];
      }
      for (size_t i = 0; i < NT; ++i) w[i] /= z;
      for (size_t i = 0; i < NV; ++i) sumV[i] += k[NT + i] <= b.thr ? h.below : h.above;
      // Stage threshold: the hit rate's share of the validation positives pass (sum >= threshold + margin).
      std::vector<int64_t> vs;
      for (size_t i = 0; i < NV; ++i)
        if (!flat[NT + i]) vs.push_back(sumV[i]);
      if (vs.empty()) break;
      std::sort(vs.begin(), vs.end());
      threshold = vs[size_t((1 - hitRate) * double(vs.size()))] - kKplHaarStageMargin;
      size_t fp = 0, nn = 0, tp = 0, pp = 0;
      for (size_t i = 0; i < NT; ++i) {
        if (flat[i]) continue;
        const bool passes = sumT[i] >= threshold + kKplHaarStageMargin;
        if (y[i] < 0) ++nn, fp += passes;
        else ++pp, tp += passes;
      }
      falseRate = double(fp) / double(std::max<size_t>(nn, 1));
      trainHits = double(tp) / double(std::max<size_t>(pp, 1));
      if (round + 1 >= 3 && falseRate <= stageFalse) break;
    }
    stage.threshold = threshold;
    stages.push_back(stage);
    if (face && stages.size() >= 3) {
      if (stages.size() % 3 == 0) FaceSearchRates(stages, listed, data, "val", threads);
      const std::vector<uint8_t> prefix = kplblob::WriteHaar(CascadeOf(stages));
      const std::string name = out + ".s" + std::to_string(stages.size());
      std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char *>(prefix.data()), std::streamsize(prefix.size()));
    } else if (stages.size() >= 3) {
      PickErrors(stages, images, firstVal, int(images.size()), "validation", nose, threads);
      // Training faces too (their windows were trained on, but the pick among the hits was not).
      PickErrors(stages, images, 0, std::min(firstVal, 1500), "training", nose, threads);
      const std::vector<uint8_t> prefix = kplblob::WriteHaar(CascadeOf(stages));
      const std::string name = out + ".s" + std::to_string(stages.size());
      std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char *>(prefix.data()), std::streamsize(prefix.size()));
    }
    std::fprintf(stderr, "stage %d: %zu stumps, training hits %.4f, negatives passing %.3f\n", st,
                 stage.classifiers.size(), trainHits, falseRate);
    // The engine's decisions on the validation positives equal the trainer's.
    {
      const std::vector<uint8_t> blob = kplblob::WriteHaar(CascadeOf(stages));
      std::vector<int32_t> got(NV, 0);
      const int first = std::min(kSkipStages, st);
      Bound(blob, images, V, int(stages.size()), first, threads,
            [&](KplHaarCascade *c, size_t i) { got[i] = kpl_haarRunAt(c, V[i].x, V[i].y, first); });
      int differ = 0;
      for (size_t i = 0; i < NV; ++i) {
        if (flat[NT + i]) continue;
        const bool trainer = sumV[i] >= threshold + kKplHaarStageMargin;  // V passed the stages before
        if ((got[i] == 1) != trainer) ++differ;
      }
      if (differ) {
        std::fprintf(stderr, "stage %d: the engine and the trainer differ on %d validation windows\n", st, differ);
        return 1;
      }
    }
  }
  if (stages.size() < 3) {
    std::fprintf(stderr, "fewer than three stages trained: a cascade of two stages records no hits\n");
    return 1;
  }
  // How the whole cascade does on the validation windows, through the engine.
  {
    const std::vector<Sample> vp = Passing(stages, images, valpos, threads), vn = Passing(stages, images, valneg, threads);
    std::fprintf(stderr, "validation: positives passing %.4f, negatives passing %.5f (%zu of %zu)\n",
                 double(vp.size()) / double(std::max<size_t>(1, valpos.size())),
                 double(vn.size()) / double(std::max<size_t>(1, valneg.size())), vn.size(), valneg.size());
  }
  const std::vector<uint8_t> blob = kplblob::WriteHaar(CascadeOf(stages));
  const std::string why = kplblob::ValidateHaar(blob);
  if (!why.empty()) {
    std::fprintf(stderr, "written cascade invalid: %s\n", why.c_str());
    return 1;
  }
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char *>(blob.data()), std::streamsize(blob.size()));
  std::fprintf(stderr, "wrote %s: %zu bytes, %zu stages\n", out.c_str(), blob.size(), stages.size());
  return 0;
}
