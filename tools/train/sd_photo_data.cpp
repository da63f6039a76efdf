/*
 * Prepares training samples for the smile classifier and measures how close each one lies to its
 * decision. A crop is padded and scaled, a detector finds the face again, and the region around it
 * becomes YUYV from which three patches are cut; those can be stored and later decided without the
 * picture. The edge functions instead score every window of the patch now in the engine, so a cut
 * must be copied there first. The engine's patch and integral buffers and the cascade's thresholds
 * and stage count are shared scratch state that these calls overwrite, so one engine serves one
 * call at a time.
 */
#include "sd_photo_data.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>

#include "face_analysis.h"
#include "fd_detector.h"
#include "pixel_format.h"

namespace fa = face_analysis;

namespace lumetta::train::smile {

void CutPasses(const EngineImage &yuyv, const SDRect &box, std::array<PassCut, 3> *cuts) {
  const int32_t passes[3] = {0, 2, 3};
  for (int i = 0; i < 3; ++i) {
    PassCut &c = (*cuts)[i];
    // Cleared first, so bytes the cut does not write are zero and a stored record never carries
    // leftovers from an earlier face.
    c.patch.fill(0);
    c.usable = sdCutForPass(c.patch.data(), &yuyv, box, FD_OR_0, passes[i], &c.cut) ? 1 : 0;
  }
}

int32_t DecideFromCuts(SDHandle e, const std::array<PassCut, 3> &cuts) {
  int32_t *w = e->config;
  mxStorageReset(e->storage, e->pool);
  const int32_t passes[3] = {0, 2, 3};
  bool hit = false;
  for (int i = 0; i < 3; ++i) {
    const int32_t pass = passes[i];
    // The later passes run only when w[11] is set and nothing has been found yet. An unusable
    // first cut does not stop them, as it leaves hit false.
    if (pass != 0 && (!w[11] || hit)) break;
    if (!cuts[i].usable) continue;
    // The bound is inclusive because the patch has kSdPatchH + 1 rows. Rows go one at a time since
    // the engine's pitch need not equal the stored width kSdPatchW.
    for (int32_t y = 0; y <= kSdPatchH; ++y)
      std::memcpy(e->patch->pixels + static_cast<size_t>(y) * e->patch->pitch, cuts[i].patch.data() + y * kSdPatchW,
                  kSdPatchW);
    w[7] = pass;
    int32_t v = 0;
    MxRect f{};
    if (pass == 0) {
      // A mask of kSdScales consecutive bits starting at bit w[8]: with five scales and w[8] = 1
      // it is 64 - 2 = 62, bits 1 to 5.
      w[10] = (1 << (w[8] + kSdScales)) - (1 << w[8]);
      sdRunPass(e, e->first, w[2], w[4], w[6] ? e->model_f : nullptr, w[3], w[5], false, w[8], w[10], &v, &f,
                nullptr, nullptr, nullptr);
    } else {
      w[10] = (1 << (w[14] + kSdScales)) - (1 << w[14]);
      sdRunPass(e, e->model_a, w[13], w[12], nullptr, 0, 0, true, w[14], w[10], &v, &f, nullptr, nullptr, nullptr);
    }
    if (v) hit = true;
  }
  return hit ? 1 : 0;
}

FacePicture MakeFacePicture(const Image &crop, const SquareBox &box, double mx, double my, double mw, double side,
                            bool mirror) {
  const int px = crop.width / 4, py = crop.height / 4;
  Image padded = MakeImage(crop.width + 2 * px, crop.height + 2 * py, crop.channels);
  for (int y = 0; y < padded.height; ++y)
    for (int x = 0; x < padded.width; ++x) {
      // Clamping repeats the edge pixels into the pad. The mirror comes after the clamp, so the
      // pad is flipped along with the crop.
      int sx = std::clamp(x - px, 0, crop.width - 1);
      const int sy = std::clamp(y - py, 0, crop.height - 1);
      if (mirror) sx = crop.width - 1 - sx;
      std::memcpy(padded.at(x, y), crop.at(sx, sy), static_cast<size_t>(crop.channels));
    }
  SquareBox b = box;
  double cx = mx;
  if (mirror) {
    // The box is measured between edges, the mouth as a pixel index, hence the extra 1 only for
    // the mouth. In a 40 wide crop, a box at 6 with side 30 moves to 4, and a mouth at 13 moves to
    // 26.
    b.left = crop.width - box.left - box.side;
    cx = crop.width - 1 - mx;
  }
  b.left += px, b.top += py;
  const double k = side / box.side;
  const int w = std::max(2, static_cast<int>(std::lround(padded.width * k)));
  const int h = std::max(2, static_cast<int>(std::lround(padded.height * k)));
  FacePicture out;
  out.rgb = Resize(padded, w, h);
  // The factors are taken again from the rounded size, so that box and mouth match the real
  // pixels. For a padded width of 60, box side 33 and wanted side 50, the width is 90.9 rounded to
  // 91, and the box side comes out near 50.05.
  const double kx = static_cast<double>(w) / padded.width, ky = static_cast<double>(h) / padded.height;
  out.box = {b.left * kx, b.top * ky, b.side * kx};
  // Pixel centres lie at index + 0.5, so the half is added before scaling and removed after: 13
  // with a pad of 10 at factor 2 gives 23.5 * 2 - 0.5 = 46.5.
  out.mx = (cx + px + 0.5) * kx - 0.5, out.my = (my + py + 0.5) * ky - 0.5, out.mw = mw * kx;
  return out;
}

namespace {

// Disjoint boxes clamp to zero overlap, and an empty union gives 0 instead of a division by zero.
// Two 10 x 10 squares shifted by 5 give 50 / 150, about 0.33.
double Iou(double al, double at, double ar, double ab, double bl, double bt, double br, double bb) {
  const double ix = std::max(0.0, std::min(ar, br) - std::max(al, bl));
  const double iy = std::max(0.0, std::min(ab, bb) - std::max(at, bt));
  const double inter = ix * iy, uni = (ar - al) * (ab - at) + (br - bl) * (bb - bt) - inter;
  return uni > 0 ? inter / uni : 0;
}

}  // namespace

bool FindProgramFace(const Image &rgb, const SquareBox &labelled, ProgramFace *out) {
  if (rgb.channels != 3) return false;
  // Width and height are cut to even numbers, but the pitch keeps the full row length, otherwise
  // rows of an odd-width picture would shear.
  const int32_t w = rgb.width & ~1, h = rgb.height & ~1, pitch = rgb.width * 3;
  fa::FaceRect rects[fa::kMaxFaces];
  int32_t rolls[fa::kMaxFaces], codes[fa::kMaxFaces], count = 0;
  if (!fa::DetectFacesInImage(rgb.pixels.data(), w, h, pitch, rects, rolls, &count, 2, fa::kMaxFaces, codes))
    return false;
  int best = -1;
  double best_iou = 0.3;
  for (int i = 0; i < count; ++i) {
    // Squared in place, because the overlap test and the region below must both use the square.
    rects[i] = fa::MakeSquare(rects[i]);
    const double v = Iou(rects[i].left, rects[i].top, rects[i].right, rects[i].bottom, labelled.left, labelled.top,
                         labelled.left + labelled.side, labelled.top + labelled.side);
    if (v >= best_iou) best_iou = v, best = i;
  }
  // Only the best overlap is tested for rotation; a rotated best match fails the call even if
  // another upright face also overlapped. Every failure returns before `out` is touched.
  if (best < 0 || fa::NeedsRotatedPath(rolls[best])) return false;
  const fa::FaceRect &sq = rects[best];
  const ZBRect region = fa::AlignmentRegion(sq, w, h);
  // YUYV shares its chroma between two neighbouring pixels, so the width must be even.
  const int32_t rw = (region.right - region.left) & ~1, rh = region.bottom - region.top;
  if (rw < 2 || rh < 2) return false;
  out->yuyv.assign(static_cast<size_t>(2) * rw * rh, 0);
  RGB24ToYUYV(rgb.pixels.data() + static_cast<size_t>(region.top) * pitch + 3 * static_cast<size_t>(region.left), rw,
              rh, pitch, out->yuyv.data());
  out->width = rw, out->height = rh, out->left = region.left, out->top = region.top, out->iou = best_iou;
  out->box = {sq.left - region.left, sq.top - region.top, sq.right - region.left, sq.bottom - region.top};
  return true;
}

// The header borrows f.yuyv without owning it, so f must outlive the image and its vector must not
// be resized meanwhile.
EngineImage RegionImage(ProgramFace &f) {
  EngineImage im{};
  im.format = 0x501, im.width = f.width, im.height = f.height, im.planes[0] = f.yuyv.data(), im.pitches[0] = 2 * f.width;
  return im;
}

// Fields are written as raw memory with no header, so the reader must share this byte order,
// struct layout and patch size.
void WriteCutFace(std::FILE *f, int32_t face, int32_t tag, const CutFace &c) {
  std::fwrite(&face, 4, 1, f), std::fwrite(&tag, 4, 1, f);
  std::fwrite(&c.box, sizeof c.box, 1, f);
  const double m[3] = {c.mx, c.my, c.mw};
  std::fwrite(m, sizeof m, 1, f);
  for (const PassCut &p : c.cuts) {
    std::fwrite(&p.usable, 1, 1, f), std::fwrite(&p.cut, sizeof p.cut, 1, f);
    std::fwrite(p.patch.data(), 1, p.patch.size(), f);
  }
}

// Returns false at the end of the file as well as on a short record. The outputs may then be
// partly overwritten and must be ignored.
bool ReadCutFace(std::FILE *f, int32_t *face, int32_t *tag, CutFace *c) {
  double m[3];
  if (std::fread(face, 4, 1, f) != 1 || std::fread(tag, 4, 1, f) != 1 || std::fread(&c->box, sizeof c->box, 1, f) != 1 ||
      std::fread(m, sizeof m, 1, f) != 1)
    return false;
  c->mx = m[0], c->my = m[1], c->mw = m[2];
  for (PassCut &p : c->cuts)
    if (std::fread(&p.usable, 1, 1, f) != 1 || std::fread(&p.cut, sizeof p.cut, 1, f) != 1 ||
        std::fread(p.patch.data(), 1, p.patch.size(), f) != p.patch.size())
      return false;
  return true;
}

// The thresholds are changed in the cascade itself and put back at the end, so nothing else may
// evaluate `c` meanwhile.
void StageScores(SdCascade *c, int32_t stages, int32_t x, int32_t y, std::vector<int64_t> *scores) {
  scores->assign(static_cast<size_t>(stages), 0);
  std::vector<int32_t> thr(static_cast<size_t>(stages));
  for (int32_t j = 0; j < stages; ++j) thr[j] = c->stages[j].threshold, c->stages[j].threshold = INT32_MIN;
  // With every threshold at the bottom each stage passes, and its score is the margin's growth.
  int64_t before = 0;
  for (int32_t j = 0; j < stages; ++j) {
    // Each round runs one stage more than the last, so the margin's difference belongs to stage j
    // alone. A score of 100 adds 100 + 2147483648 to the margin, and adding INT32_MIN brings back
    // 100.
    c->stages_in_use = j + 1;
    int64_t m = 0;
    int32_t inv = 0;
    sdCascadeEval(c, x, y, &m, 0, &inv);
    (*scores)[j] = m - before + INT32_MIN;
    before = m;
  }
  for (int32_t j = 0; j < stages; ++j) c->stages[j].threshold = thr[j];
  c->stages_in_use = stages;
}

std::vector<EdgeWindow> PassWindows(SDHandle e, SdCascade *c, int32_t stages) {
  std::vector<EdgeWindow> out;
  std::vector<int64_t> t;
  // Scales run from the highest down and reuse the same integral buffers, so on return these hold
  // scale 0 and only its windows can be scored again without rebuilding.
  for (int32_t k = kSdScales - 1; k >= 0; --k) {
    const SdScaleGrid g = sdScaleGrid(k);
    const int32_t Wk = g.width, Hk = g.height, nx = g.nx, ny = g.ny;
    int32_t pitch = 0;
    const uint8_t *img = sdScaledPatch(e, k, g, &pitch);
    mxIntegral16(img, pitch, reinterpret_cast<uint16_t *>(e->sum16->pixels), e->sum16->pitch,
                 reinterpret_cast<uint32_t *>(e->sqsum->pixels), e->sqsum->pitch, Wk, Hk);
    const int32_t S = sdScale(k);
    for (int32_t y = 0; y < ny; ++y)
      for (int32_t x = 0; x < nx; ++x) {
        EdgeWindow w;
        w.k = k, w.x = x, w.y = y;
        w.rect = sdWindowRect(S, x, y);
        c->stages_in_use = stages;
        int64_t m = 0;
        int32_t in = 0;
        w.reached = sdCascadeEval(c, x, y, &m, 0, &in);
        if (w.reached == 0) {
          w.shortfall = INFINITY;
        } else {
          StageScores(c, stages, x, y, &t);
          w.shortfall = -INFINITY;
          for (int32_t j = 0; j < stages; ++j) {
            // A stage passes only with a score above its threshold, hence the + 1: at threshold
            // 1000, a score of 1001 gives 0 and a score of 1000 gives one table unit above 0.
            const double s = (c->stages[j].threshold + 1.0 - static_cast<double>(t[j])) / kSdScoreUnit;
            if (s > w.shortfall) w.shortfall = s, w.worst = j;
          }
        }
        out.push_back(w);
      }
  }
  return out;
}

namespace {

// Halves the path while climbing, which keeps later lookups short.
int32_t Root(std::vector<int32_t> &parent, int32_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

}  // namespace

int32_t LargestGroup(const std::vector<EdgeWindow> &w, double delta) {
  std::vector<int32_t> in;
  for (int32_t i = 0; i < static_cast<int32_t>(w.size()); ++i)
    if (w[i].shortfall <= delta) in.push_back(i);
  // The parents index positions in `in`, not in `w`, so each must go through in[] to reach its
  // window.
  std::vector<int32_t> parent(in.size());
  std::iota(parent.begin(), parent.end(), 0);
  for (size_t a = 0; a < in.size(); ++a)
    for (size_t b = a + 1; b < in.size(); ++b)
      // Either way round, as the grouping's partition asks.
      if (mxRectsSimilar(&w[in[a]].rect, &w[in[b]].rect) || mxRectsSimilar(&w[in[b]].rect, &w[in[a]].rect))
        parent[Root(parent, static_cast<int32_t>(a))] = Root(parent, static_cast<int32_t>(b));
  std::vector<int32_t> size(in.size(), 0);
  int32_t best = 0;
  for (size_t a = 0; a < in.size(); ++a) best = std::max(best, ++size[Root(parent, static_cast<int32_t>(a))]);
  return best;
}

double DecisionEdge(const std::vector<EdgeWindow> &w, int32_t min_group) {
  std::vector<double> d;
  for (const EdgeWindow &x : w)
    if (std::isfinite(x.shortfall)) d.push_back(x.shortfall);
  std::sort(d.begin(), d.end());
  // Tests the loosest finite delta first: if even that fails there is no edge, and if it succeeds
  // the search below has a valid upper end.
  if (d.empty() || LargestGroup(w, d.back()) < min_group) return INFINITY;
  // Groups only grow as delta grows: the least shortfall at which one is large enough.
  size_t lo = 0, hi = d.size() - 1;
  // d[hi] always qualifies and everything before lo does not. With shortfalls -1, -0.2, 0.3, 0.5
  // and a pair first forming at 0.3, mid 1 fails, mid 2 succeeds and 0.3 is returned.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (LargestGroup(w, d[mid]) >= min_group) hi = mid;
    else lo = mid + 1;
  }
  return d[lo];
}

}  // namespace lumetta::train::smile
