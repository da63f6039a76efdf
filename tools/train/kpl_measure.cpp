// Error of the key-point locator's 16 points against the 95-point labels, with the locator's
// built-in cascades as linked (kpl_measure: the installed ones; kpl_measure_untrained: the
// placeholders that reject every window, so that every search takes its fallback).
//
//   kpl_measure --store STORE.jsonl.gz --sources CACHE/sources --split test [--box canonical|label]
//   kpl_measure --fixtures DIR            (the labelled portraits: NAME.json beside its photo)
//   [--limit N] [--overlays DIR --overlay-count 12] [--per-face FILE] [--match TEXT]
//
// Errors are in units of the inter-ocular distance (between the means of the two 12-point eyes).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "canonical.h"
#include "facedata.h"
#include "imageio.h"
#include "calyface.h"
#include "kpl_crop.h"
#include "kpl_data.h"
#include "kpl_eye.h"
#include "kpl_eye_targets.h"
#include "kpl_eyepair.h"
#include "kpl_face_crop.h"
#include "kpl_haar.h"
#include "kpl_locate.h"
#include "kpl_models.h"
#include "store.h"

namespace fd = lumetta::facedata;

namespace {

using kpldata::Mid;
using kpldata::ReadRgb;
using kpldata::Rgb;

// Indexed by slot number, so the order must stay that of the locator's output array and of the
// list in Truth; the final table prints these names beside the errors.
const char *kSlotNames[16] = {"L eye outer", "L brow outer", "L brow inner", "L eye inner", "R eye inner", "R brow inner",
                              "R brow outer", "R eye outer", "L mouth corner", "upper lip", "R mouth corner",
                              "lip line", "L cheek", "R cheek", "chin", "nose tip"};

// The labelled point each slot stands for.
std::array<fd::PointF, 16> Truth(const fd::Points95 &p) {
  // Slots 11 and 15 have no single labelled point and take the midpoint of two. Slots 0 and 3 are
  // the corners 39 and 45 of one eye, slots 4 and 7 the corners 51 and 57 of the other, and Run
  // relies on that pairing for its eye-centre error.
  return {p[39], p[19], p[24], p[45], p[51], p[29], p[34], p[57], p[75], p[78], p[81], Mid(p[89], p[93]), p[4], p[14],
          p[9],  Mid(p[67], p[70])};
}

// Averages the twelve consecutive points that start at the given index: 39 covers 39 to 50, 51
// covers 51 to 62. The distance between those two means is the unit in which the errors are
// expressed.
fd::PointF EyeMean(const fd::Points95 &p, int from) {
  fd::PointF m;
  for (int i = from; i < from + 12; ++i) m.x += p[size_t(i)].x / 12, m.y += p[size_t(i)].y / 12;
  return m;
}

struct Face {
  std::string image;
  // Order is left, top, right, bottom: Run takes the side as box[2] - box[0] and passes box[0] and
  // box[1] to Overlay as the top left corner.
  std::array<double, 4> box;  // the rectangle handed to the locator, photo pixels
  fd::Points95 points;
};

// One face's measurements. EyePasses and NoseMouth may return early, so their fields carry
// defaults that read as "nothing found". The errors and the two means have no defaults and hold
// values only once Run has returned true.
struct Result {
  std::array<double, 16> err;
  std::array<double, 16> dx, dy;  // signed, found less labelled
  int eyeHits = 0;           // eye passes (of 2) whose cascade found a hit
  int nose = 0;              // the nose search's result r1: > 0 real hits, < 0 its fallback positions
  int mouth = 0;             // the mouth search's result r2
  bool mouthAccepted = false;  // r2 > 0 and the mouth box accepted against the nose
  // In inter-ocular units, indexed by pass. A pass without a hit leaves its entry at 0, which
  // would read as a perfect result, so main uses the pair only where eyeHits is 2.
  double passEye[2] = {};    // the hit's centre error when it did
  double eyeCentre;  // the worse eye's centre error (mean of the corners against mean of 39/45, 51/57)
  double pointsMean;
};

void Overlay(const std::string &path, const Rgb &photo, const KplPoint *out, const std::array<fd::PointF, 16> &truth,
             double L, double T, double S) {
  // A crop around the face, 3x nearest zoom up to 300 px, labels green, found points red.
  const int x0 = std::max(0, int(L - 0.2 * S)), y0 = std::max(0, int(T - 0.2 * S));
  // The crop reaches 0.2 S beyond the box at the left, right and top but 0.45 S below it, then is
  // clamped to the photo. For S = 60 away from the borders that is 84 by 99 pixels.
  const int x1 = std::min(photo.w, int(L + 1.2 * S)), y1 = std::min(photo.h, int(T + 1.45 * S));
  const int cw = x1 - x0, ch = y1 - y0;
  // A box lying wholly outside the photo leaves nothing after the clamping, and no picture is
  // written.
  if (cw <= 0 || ch <= 0) return;
  // Integer division picks the largest whole zoom that keeps the longer side within 300: 99 pixels
  // give 3, 165 give 1. A crop longer than 300 stays at 1 and comes out at its own size.
  const int z = std::max(1, 300 / std::max(cw, ch));
  auto created = imageio::PixelBuffer::Create(uint32_t(cw * z), uint32_t(ch * z), imageio::PixelLayout::RGB);
  if (!created.ok()) return;
  imageio::PixelBuffer &buf = created.value;
  // Dividing the output coordinate by z repeats each photo pixel in a z by z block, so no colours
  // are blended.
  for (int y = 0; y < ch * z; ++y)
    for (int x = 0; x < cw * z; ++x) std::memcpy(buf.row(uint32_t(y)) + x * 3, photo.at(x0 + x / z, y0 + y / z), 3);
  // Paints a 5 by 5 square around a point given in photo pixels. The added 0.5 aims at the middle
  // of the zoomed block: px 10 with x0 8 and z 3 gives 7.5, cut to 7, the centre of columns 6 to
  // 8.
  auto dot = [&](double px, double py, uint8_t r, uint8_t g, uint8_t b) {
    const int cx = int((px - x0 + 0.5) * z), cy = int((py - y0 + 0.5) * z);
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        // Clipped pixel by pixel, so a point near or beyond the crop's edge shows in part or not
        // at all instead of writing outside the buffer.
        const int X = cx + dx, Y = cy + dy;
        if (X < 0 || Y < 0 || X >= cw * z || Y >= ch * z) continue;
        uint8_t *q = buf.row(uint32_t(Y)) + X * 3;
        q[0] = r, q[1] = g, q[2] = b;
      }
  };
  for (int i = 0; i < 16; ++i) dot(truth[size_t(i)].x, truth[size_t(i)].y, 0, 255, 0);
  // Drawn second, so a found point covers the label where the two coincide.
  for (int i = 0; i < 16; ++i) dot(out[i].x, out[i].y, 255, 0, 0);
  imageio::WritePng(path, buf);
}

// The eye search's two passes as the locator runs them (its crop, windows, cascade and the
// largest hit), so that the hits and their errors are seen before any fallback replaces them.
void EyePasses(MMemMgrHandle pool, const KplImage &header, const KplFaceRect &rect, fd::PointF le, fd::PointF re,
               double iod, Result *r) {
  // The header, the rectangle and the two eye centres are all in the padded image's frame; mixing
  // in unpadded photo coordinates would shift each error by the padding.
  kpldata::GreyCrop crop(pool, header, rect);
  if (!crop.G) return;
  const KplImage *G = crop.G;
  // Padded-image pixels per crop pixel: a crop coordinate times scale plus the rectangle's corner
  // gives the position in the padded image.
  const float scale = crop.scale;
  const auto [a, b, qW] = kpldata::EyeSpanOf(*G);
  KplEyeCascade *c = kpl_eyeCascadeCreate(pool, kKplEyeModel, kKplEyeModelBytes, 3, 1);
  // Backing store for win, one byte per pixel with rows of 68. Both passes write into it, so a
  // pass must finish with its window before the next one resamples.
  std::vector<uint8_t> px(68 * 68);
  KplImage win{kKplImageMarker, 68, 68, kKplDepth8U, 1, 68, px.data()};
  // A cascade that could not be created, or a span below one pixel, skips both passes and leaves
  // eyeHits at 0.
  for (int pass = 0; c && pass < 2 && a >= 1 && b >= 1; ++pass) {
    const int32_t X0 = pass ? qW : 0;
    // The pass == 1 flag, X0, a and b must be the same here as in kpl_eyeMapBack below, since the
    // mapping undoes this resampling.
    kpl_resampleWindow(&crop.grey, &win, X0, 0, a, b, pass == 1, 1);
    KplStorage *storage = kpl_storageCreate(kKplDefaultBlockSize, pool);
    c->stageCount = 8;
    KplSeq *hits = storage ? kpl_eyeCascadeDetect(&win, c, storage, pool, 2) : nullptr;
    if (hits && hits->total > 0) {
      const KplEyeHit *best = nullptr;
      for (int32_t h = 0; h < hits->total; ++h) {
        const auto *hit = static_cast<const KplEyeHit *>(kpl_seqGetElem(hits, h));
        // Areas are compared in 64 bits so that the product cannot overflow. With equal areas the
        // earlier hit stays.
        if (!best || int64_t(hit->width) * hit->height > int64_t(best->width) * best->height) best = hit;
      }
      const KplWindowRect m = kpl_eyeMapBack(*best, 1, X0, 0, a, b, pass == 1);
      const double gx = m.x + (m.w >> 1), gy = m.y + (m.h >> 1);
      // The hit's centre goes from crop pixels to padded-image pixels, the frame of the labelled
      // centres.
      const double px0 = gx * scale + rect.left, py0 = gy * scale + rect.top;
      const fd::PointF t = pass ? re : le;
      // iod has not been checked yet and may be 0 here. That does no harm to the summary, because
      // Run then returns false and main drops the result.
      r->passEye[pass] = std::hypot(px0 - t.x, py0 - t.y) / iod;
      // Switched on by the variable being set, whatever its value. The line goes to stderr, which
      // keeps the table on stdout clear of it.
      if (std::getenv("KPL_DEBUG")) {
        // The inverse of the mapping above: the labelled centre in crop pixels, from which the
        // window target for this pass is computed.
        const double tgx = (t.x - rect.left) / scale, tgy = (t.y - rect.top) / scale;
        const kpltrain::EyeTarget tw = kpltrain::EyeWindowTarget(tgx, tgy, X0, 0, a, b, pass == 1, 0);
        std::fprintf(stderr, "pass %d dx %.3f dy %.3f w %d dxG %.2f dyG %.2f Gw %d iodG %.1f hx %d hy %d n %d cwx %.2f cwy %.2f nb %d\n", pass, (px0 - t.x) / iod, (py0 - t.y) / iod, best->width, (px0 - t.x) / scale, (py0 - t.y) / scale, G->width, iod / scale, best->x, best->y, hits->total, best->x + 2 + best->width / 2.0 - tw.x, best->y + 1 + best->height / 2.0 - tw.y, best->neighbours);
      }
      ++r->eyeHits;
    }
    // best points into the hit sequence built with this storage, so the release has to come after
    // its last use.
    kpl_storageRelease(&storage, pool);
  }
  kpl_eyeCascadeRelease(&c, pool);
}

// The nose and mouth searches as the locator's pass runs them (its crop, eye search, windows,
// cascades), for how often each fallback runs.
void NoseMouth(MMemMgrHandle pool, const KplImage &header, const KplFaceRect &rect, Result *r, const fd::Points95 *pts = nullptr, int pad = 0) {
  kpldata::GreyCrop crop(pool, header, rect);
  if (!crop.G) return;
  KplImage *G = crop.G;
  const int32_t extension = crop.extension;
  const float scale = crop.scale;
  KplEyeSearch *search = nullptr;
  if (kpl_eyeSearchCreate(pool, &search) == 0) {
    // Limits the search to the top square of the crop, with inclusive ends: a crop 100 wide and
    // 140 high gives 0, 0, 99, 99.
    const int32_t region[1][4] = {{0, 0, G->width - 1, std::min(G->height - 1, G->width - 1)}};
    const int32_t kinds[1] = {1};
    const KplRegionList list{region, kinds, 1};
    KplPairResult result{};
    if (kpl_eyeSearchRun(search, &crop.grey, &list, &result) == 0) {
      const KplPairRecord &e = result.records[0];
      const KplPoint a{e.a[0] + (e.a[2] >> 1), e.a[1] + (e.a[3] >> 1)}, b{e.b[0] + (e.b[2] >> 1), e.b[1] + (e.b[3] >> 1)};
      KplKeyPoints slots{};
      // Sorts the two eyes by x, so slot 0 holds the smaller one whichever way the search returned
      // them. These are eye centres, whereas slots 0 and 7 of the locator's final output are
      // compared with outer corners.
      slots.slot[0] = b.x < a.x ? b : a;
      slots.slot[7] = b.x < a.x ? a : b;
      int32_t boxes[2][4] = {};
      // Crop pixels per search-image pixel, rewritten by each kpl_searchImage call. Anything
      // mapped back from the nose image must be computed before the mouth image is made.
      double k = 1;
      KplHaarCascade *nose = kpl_haarLoad(pool, kKplNoseCascade, kKplNoseCascadeBytes);
      // The window is derived from the eye slots, so these must be filled first.
      const KplRect R1 = kpl_noseWindow(&slots, G->width, G->height);
      KplImage *img = kpl_searchImage(pool, G, R1, 36, &k);
      r->nose = img && nose ? kpl_haarFind(pool, img, nullptr, nose, boxes, 2, nullptr, nullptr, 0) : 0;
      // The variable's value is used as the folder for the pictures.
      if (img && pts && std::getenv("KPL_DUMP")) {
        // The nose search image, 6x, with its boxes (first red, second blue) and the labelled tip (green).
        static int dumped = 0;
        const int z = 6, w = img->width, h = img->height;
        auto made = imageio::PixelBuffer::Create(uint32_t(w * z), uint32_t(h * z), imageio::PixelLayout::RGB);
        if (made.ok()) {
          imageio::PixelBuffer &buf = made.value;
          for (int y = 0; y < h * z; ++y)
            for (int x = 0; x < w * z; ++x) {
              uint8_t *q = buf.row(uint32_t(y)) + 3 * x;
              // Rows are stepped by pitch, not width, as an image row may be longer than its
              // visible pixels. The grey value goes into all three channels.
              q[0] = q[1] = q[2] = img->data[size_t(y / z) * size_t(img->pitch) + size_t(x / z)];
            }
          auto put = [&](int x, int y, uint8_t R, uint8_t G, uint8_t B) {
            if (x < 0 || y < 0 || x >= w * z || y >= h * z) return;
            uint8_t *q = buf.row(uint32_t(y)) + 3 * x;
            q[0] = R, q[1] = G, q[2] = B;
          };
          // The sign of the result tells real hits from fallback positions and its magnitude is
          // the number of boxes, capped here at the two rows that boxes has.
          for (int b = 0; b < std::abs(r->nose) && b < 2; ++b) {
            const int32_t *q = boxes[b];
            // Right and bottom are exclusive, hence the - 1: a box from 3 to 10 at zoom 6 covers
            // columns 18 to 59.
            for (int x = q[0] * z; x < q[2] * z; ++x) put(x, q[1] * z, b ? 0 : 255, 0, b ? 255 : 0), put(x, q[3] * z - 1, b ? 0 : 255, 0, b ? 255 : 0);
            for (int y = q[1] * z; y < q[3] * z; ++y) put(q[0] * z, y, b ? 0 : 255, 0, b ? 255 : 0), put(q[2] * z - 1, y, b ? 0 : 255, 0, b ? 255 : 0);
          }
          const fd::PointF tip = Mid((*pts)[67], (*pts)[70]);
          // The labels are in photo pixels and the rectangle in padded ones, so pad is added
          // before the corner is subtracted.
          const double tx = (tip.x + pad - rect.left) / scale, ty = (tip.y + pad - rect.top) / scale;
          // Converts between pixel centres, hence the 0.5 added before the scaling and removed
          // after it: tx 30 with R1.left 10 and k 2 gives 20.5 / 2 - 0.5 = 9.75.
          const double cx = (tx + 0.5 - R1.left) / k - 0.5, cy = (ty + 0.5 - R1.top) / k - 0.5;
          for (int d = -4; d <= 4; ++d) put(int((cx + 0.5) * z) + d, int((cy + 0.5) * z), 0, 255, 0), put(int((cx + 0.5) * z), int((cy + 0.5) * z) + d, 0, 255, 0);
          imageio::WritePng(std::string(std::getenv("KPL_DUMP")) + "/nose_" + std::to_string(dumped++) + ".png", buf);
        }
      }
      // Negative results enter too, because the fallback positions also stand in boxes and are
      // used to place the mouth window.
      if (r->nose != 0) {
        const int32_t *q = boxes[0];
        // Maps the box's centre back to the crop and cuts it to whole pixels: edges 4 and 10 with
        // k 2 and R1.left 10 give (7 + 0.5) * 2 + 10 = 25. Slots 16 and 17 take the box's left and
        // right edges at the same height.
        slots.slot[15] = {int32_t(((q[0] + q[2]) * 0.5 + 0.5) * k + R1.left), int32_t(((q[1] + q[3]) * 0.5 + 0.5) * k + R1.top)};
        slots.slot[16] = {int32_t(q[0] * k + R1.left), slots.slot[15].y};
        slots.slot[17] = {int32_t(q[2] * k + R1.left), slots.slot[15].y};
        if (pts && std::getenv("KPL_DEBUG")) {
          const fd::PointF tip = Mid((*pts)[67], (*pts)[70]);
          const double tx = (tip.x + pad - rect.left) / scale, ty = (tip.y + pad - rect.top) / scale;
          const double cx = (tx + 0.5 - R1.left) / k - 0.5, cy = (ty + 0.5 - R1.top) / k - 0.5;
          std::fprintf(stderr, "nose r1 %d box %d %d %d %d target %.2f %.2f w %.2f img %d %d k %.3f\n", r->nose, q[0], q[1], q[2], q[3], cx, cy,
                       ((*pts)[70].x - (*pts)[67].x) / scale / k, img->width, img->height, k);
        }
      }
      // Released before img is pointed at the mouth image, or the nose image would be lost to the
      // pool.
      kpl_imageRelease(&img, pool);
      kpl_haarRelease(&nose, pool);
      KplHaarCascade *mouth = kpl_haarLoad(pool, kKplMouthCascade, kKplMouthCascadeBytes);
      // Reads the slots filled by the eye and nose searches, so it has to follow both.
      const KplRect R2 = kpl_mouthWindow(&slots, G->width, G->height, extension);
      img = kpl_searchImage(pool, G, R2, 54, &k);
      r->mouth = img && mouth ? kpl_haarFind(pool, img, nullptr, mouth, boxes, 3, nullptr, nullptr, 0) : 0;
      // Unlike the nose, a mouth result counts only when positive. Its first box is mapped to crop
      // pixels with the mouth image's own k and R2 and then tested against the nose, with the sign
      // of the nose result passed along.
      if (r->mouth > 0) {
        const int32_t *q = boxes[0];
        const int32_t M[4] = {int32_t(q[0] * k + R2.left), int32_t(q[1] * k + R2.top), int32_t(q[2] * k + R2.left),
                              int32_t(q[3] * k + R2.top)};
        r->mouthAccepted = kpl_mouthBoxAccept(M, r->nose, &slots, G) == 1;
      }
      kpl_imageRelease(&img, pool);
      kpl_haarRelease(&mouth, pool);
    }
    kpl_eyeSearchRelease(search);
  }
}

// Measures one face: runs the locator on the padded photo, repeats its searches for the hit
// statistics, then takes the padding off and scores the points. False means that the locator
// failed or the labelled eyes coincide, and the caller must not use the result.
bool Run(const Face &f, const Rgb &photo, Result *r, const std::string &overlay) {
  const double side = f.box[2] - f.box[0];
  const kpldata::PaddedFace padded(photo, f.box);
  const int pad = padded.pad;
  const Rgb &work = padded.work;
  // A 64 MiB block kept between calls, with a fresh pool laid over it for each face. Being static,
  // it allows one Run at a time.
  static std::vector<uint8_t> block(size_t(64) << 20);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  KplPoint out[16] = {};
  KplLocateParams params{padded.rect.left, padded.rect.top, padded.rect.right, padded.rect.bottom, 1, out, 8};
  // Packed YUYV takes two bytes per pixel, hence the row length of 2 * w.
  const KplInputImage image{work.w, work.h, 0x501, 2 * work.w, padded.yuyv.data()};
  // The return code is checked only after the pool is destroyed, so that a failure cannot leave
  // the pool behind.
  const int32_t rc = KPL_Locate(pool, &image, &params, nullptr, nullptr);
  {
    const fd::Points95 &q = f.points;
    // Two kinds of eye centre are used: the mean of the corners is the target for a hit, while the
    // 12-point means supply the distance to divide by.
    const fd::PointF le{(q[39].x + q[45].x) / 2 + pad, (q[39].y + q[45].y) / 2 + pad};
    const fd::PointF re{(q[51].x + q[57].x) / 2 + pad, (q[51].y + q[57].y) / 2 + pad};
    const fd::PointF l12 = EyeMean(q, 39), r12 = EyeMean(q, 51);
    EyePasses(pool, padded.header, padded.rect, le, re, std::hypot(r12.x - l12.x, r12.y - l12.y), r);
    NoseMouth(pool, padded.header, padded.rect, r, &f.points, pad);
  }
  // Has to follow EyePasses and NoseMouth, which allocate from this pool. The found points are in
  // a local array and outlive it.
  MMemMgrDestroy(pool);
  if (rc != 0) {
    std::fprintf(stderr, "%s: KPL_Locate result %d\n", f.image.c_str(), rc);
    return false;
  }
  // Back to photo pixels, the frame of the labels and of the overlay.
  for (KplPoint &p : out) p.x -= pad, p.y -= pad;
  const auto truth = Truth(f.points);
  const fd::PointF le = EyeMean(f.points, 39), re = EyeMean(f.points, 51);
  const double iod = std::hypot(re.x - le.x, re.y - le.y);
  if (iod <= 0) return false;
  r->pointsMean = 0;
  for (int i = 0; i < 16; ++i) {
    // With eyes 60 pixels apart, a point 3 off in x and 4 off in y scores 5 / 60 = 0.083, with dx
    // 0.05 and dy 0.067.
    r->err[size_t(i)] = std::hypot(out[i].x - truth[size_t(i)].x, out[i].y - truth[size_t(i)].y) / iod;
    r->dx[size_t(i)] = (out[i].x - truth[size_t(i)].x) / iod, r->dy[size_t(i)] = (out[i].y - truth[size_t(i)].y) / iod;
    r->pointsMean += r->err[size_t(i)] / 16;
  }
  const fd::PointF lc = Mid(f.points[39], f.points[45]), rc2 = Mid(f.points[51], f.points[57]);
  const double el = std::hypot((out[0].x + out[3].x) / 2.0 - lc.x, (out[0].y + out[3].y) / 2.0 - lc.y) / iod;
  const double er = std::hypot((out[4].x + out[7].x) / 2.0 - rc2.x, (out[4].y + out[7].y) / 2.0 - rc2.y) / iod;
  r->eyeCentre = std::max(el, er);
  if (!overlay.empty()) Overlay(overlay, photo, out, truth, f.box[0], f.box[1], side);
  return true;
}

// Takes a value from the sorted list without interpolating: 0.5 of four values picks index 2, the
// upper of the middle pair. The min keeps q = 1 inside the list. The vector is passed by value, so
// the caller's order survives the sort.
double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// The comparison is strict: an error equal to the threshold does not count.
double ShareBelow(const std::vector<double> &v, double t) {
  if (v.empty()) return 0;
  return double(std::count_if(v.begin(), v.end(), [t](double e) { return e < t; })) / double(v.size());
}

}  // namespace

// Gathers the faces, filters them, runs each and prints the tables. Exit code 2 means a bad option
// and 1 an unreadable store; faces that fail are counted in the report and do not change the code.
int main(int argc, char **argv) {
  std::string store, sources, split = "test", fixtures, boxKind = "canonical", overlays, perFace, match;
  int limit = 0, overlayCount = 12;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--store") store = v;
    else if (a == "--sources") sources = v;
    else if (a == "--split") split = v;
    else if (a == "--fixtures") fixtures = v;
    else if (a == "--box") boxKind = v;
    else if (a == "--limit") limit = std::stoi(v);
    else if (a == "--overlays") overlays = v;
    else if (a == "--overlay-count") overlayCount = std::stoi(v);
    else if (a == "--per-face") perFace = v;
    else if (a == "--match") match = v;  // only the photos whose path holds TEXT
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (boxKind != "canonical" && boxKind != "label") {
    std::fprintf(stderr, "--box is canonical or label\n");
    return 2;
  }
  std::vector<Face> faces;
  std::string err;
  if (!fixtures.empty()) {
    for (const char *name : {"astronaut", "grace_hopper", "turned_smile", "two_faces"}) {
      fd::PhotoLabel label;
      // A portrait whose label cannot be read is passed over without a message.
      if (!fd::ReadPhotoLabel(fixtures + "/" + name + ".json", &label, &err)) continue;
      for (const fd::FaceLabel &face : label.faces) {
        Face f{fixtures + "/" + label.image, face.box, face.points};
        if (boxKind == "canonical") f.box = fd::Corners(fd::CanonicalBox(face.points));
        faces.push_back(f);
      }
    }
  } else {
    std::vector<fd::StoredPhoto> photos;
    if (!fd::ReadStore(store, &photos, &err)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    for (const fd::StoredPhoto &p : photos) {
      if (p.negative || p.split != split) continue;
      const std::string path = sources + "/" + p.file;
      // Photos absent from the sources folder are left out here, so they do not appear in the
      // failed count.
      if (!std::filesystem::exists(path)) continue;
      for (const fd::StoredFace &face : p.faces) {
        if (!face.points) continue;
        // With canonical the store's own box is used as it stands; label replaces it with one
        // derived from the points. The fixtures work the other way round: their box is the
        // label's, and canonical is computed.
        Face f{path, fd::Corners(face.box), *face.points};
        if (boxKind == "label") f.box = fd::BoxFromPoints(*face.points);
        faces.push_back(f);
      }
    }
  }
  if (!match.empty())
    faces.erase(std::remove_if(faces.begin(), faces.end(), [&](const Face &f) { return f.image.find(match) == std::string::npos; }),
                faces.end());
  // Applied after the match filter, so the limit counts matching faces.
  if (limit > 0 && int(faces.size()) > limit) faces.resize(size_t(limit));
  if (!overlays.empty()) std::filesystem::create_directories(overlays);

  std::vector<Result> results;
  std::string lastImage;
  Rgb photo;
  int failed = 0, shown = 0;
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face &f = faces[i];
    // Faces of one photo follow each other in the list, so the decoded photo is reused. lastImage
    // changes only after a successful read, and an unreadable photo is therefore tried again and
    // counted once for each of its faces.
    if (f.image != lastImage) {
      if (!ReadRgb(f.image, &photo)) {
        std::fprintf(stderr, "%s: unreadable\n", f.image.c_str());
        ++failed;
        continue;
      }
      lastImage = f.image;
    }
    // Stays empty when no overlay is due. With 120 faces and 12 overlays the step is 10, giving
    // faces 0, 10, up to 110. With a count of 0, shown < overlayCount fails first and the division
    // by it is never reached.
    std::string ov;
    // Overlays spread over the set.
    if (!overlays.empty() && shown < overlayCount && i % std::max<size_t>(1, faces.size() / size_t(overlayCount)) == 0)
      ov = overlays + "/face_" + std::to_string(shown++) + ".png";
    Result r;
    if (Run(f, photo, &r, ov)) {
      results.push_back(r);
      // The file is opened, and any earlier content cleared, when the first face succeeds; the
      // static handle then serves the rest of the run.
      if (!perFace.empty()) {
        // One line per face: the photo, the nose search's result, the nose tip's and the worse eye's
        // errors, the mean over the 16 points.
        static FILE *pf = std::fopen(perFace.c_str(), "w");
        if (pf)
          std::fprintf(pf, "%s %d %d %.4f %.4f %.4f %+.4f %+.4f\n", f.image.c_str(), r.nose, r.mouthAccepted ? 1 : 0,
                       r.err[15], r.eyeCentre, r.pointsMean, r.dx[15], r.dy[15]);
        // Flushed line by line, so the faces done so far are on record if the run stops early.
        if (pf) std::fflush(pf);
      }
    } else {
      ++failed;
    }
  }
  std::printf("eye cascade %s, nose %s, mouth %s; faces measured %zu, failed %d; box %s\n",
              kKplEyeModelTrained ? "trained" : "untrained", kKplNoseCascadeTrained ? "trained" : "untrained",
              kKplMouthCascadeTrained ? "trained" : "untrained",
              results.size(), failed, boxKind.c_str());
  std::printf("| slot | point | mean | median | 90th pct | share < 0.05 | share < 0.10 | mean dx | mean dy |\n"
              "|---|---|---|---|---|---|---|---|---|\n");
  for (int s = 0; s < 16; ++s) {
    std::vector<double> e;
    double mean = 0, mx = 0, my = 0;
    for (const Result &r : results) e.push_back(r.err[size_t(s)]), mean += r.err[size_t(s)], mx += r.dx[size_t(s)], my += r.dy[size_t(s)];
    // At least 1, so a run without results prints zeros instead of dividing by zero.
    const double n = double(std::max<size_t>(1, e.size()));
    std::printf("| %d | %s | %.3f | %.3f | %.3f | %.2f | %.2f | %+.3f | %+.3f |\n", s, kSlotNames[s], mean / n,
                Quantile(e, 0.5), Quantile(e, 0.9), ShareBelow(e, 0.05), ShareBelow(e, 0.10), mx / n, my / n);
  }
  std::vector<double> eye, all;
  for (const Result &r : results) eye.push_back(r.eyeCentre), all.push_back(r.pointsMean);
  std::printf("eye centres (worse eye): median %.3f, share < 0.05 %.2f, share < 0.10 %.2f\n", Quantile(eye, 0.5),
              ShareBelow(eye, 0.05), ShareBelow(eye, 0.10));
  int both = 0, hits = 0;
  std::vector<double> passErr;
  for (const Result &r : results) {
    both += r.eyeHits == 2;
    hits += r.eyeHits;
    // Needs both entries of passEye to be real errors; the worse of the two stands for the face.
    if (r.eyeHits == 2) passErr.push_back(std::max(r.passEye[0], r.passEye[1]));
  }
  std::printf("eye passes: both hit on %.2f of faces (one or both: %d hits); where both hit, worse eye centre median %.3f, "
              "share < 0.05 %.2f, share < 0.10 %.2f; the fallback places the eyes on the other %.2f\n",
              double(both) / std::max<size_t>(1, results.size()), hits, Quantile(passErr, 0.5), ShareBelow(passErr, 0.05),
              ShareBelow(passErr, 0.10), 1 - double(both) / std::max<size_t>(1, results.size()));
  std::printf("mean over the 16 points: median %.3f, 90th pct %.3f\n", Quantile(all, 0.5), Quantile(all, 0.9));
  size_t noseReal = 0, noseFallback = 0, mouthFound = 0, mouthAccepted = 0;
  // Each comparison adds 0 or 1. Whatever is neither positive nor negative for the nose is
  // reported below as the proportion fallback, by subtraction.
  for (const Result &r : results)
    noseReal += r.nose > 0, noseFallback += r.nose < 0, mouthFound += r.mouth > 0, mouthAccepted += r.mouthAccepted;
  const double n = double(std::max<size_t>(1, results.size()));
  std::printf("nose search: real hits on %.2f of faces, its furthest-stage fallback on %.2f, the proportion fallback on %.2f; "
              "mouth search: a box on %.2f, accepted on %.2f (the window below the nose on the other %.2f)\n",
              double(noseReal) / n, double(noseFallback) / n, double(results.size() - noseReal - noseFallback) / n,
              double(mouthFound) / n, double(mouthAccepted) / n, 1 - double(mouthAccepted) / n);
  return 0;
}
