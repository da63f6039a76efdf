#include "sd_photo_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "face_analysis.h"
#include "fd_detector.h"
#include "pixel_format.h"

namespace fa = face_analysis;

namespace lumetta::train::smile {

void CutPasses(const EngineImage &yuyv, const SDRect &box, std::array<PassCut, 3> *cuts) {
  const int32_t passes[3] = {0, 2, 3};
  for (int i = 0; i < 3; ++i) {
    PassCut &c = (*cuts)[i];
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
    if (pass != 0 && (!w[11] || hit)) break;
    if (!cuts[i].usable) continue;
    for (int32_t y = 0; y <= kSdPatchH; ++y)
      std::memcpy(e->patch->pixels + static_cast<size_t>(y) * e->patch->pitch, cuts[i].patch.data() + y * kSdPatchW,
                  kSdPatchW);
    w[7] = pass;
    int32_t v = 0;
    MxRect f{};
    if (pass == 0) {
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
      int sx = std::clamp(x - px, 0, crop.width - 1);
      const int sy = std::clamp(y - py, 0, crop.height - 1);
      if (mirror) sx = crop.width - 1 - sx;
      std::memcpy(padded.at(x, y), crop.at(sx, sy), static_cast<size_t>(crop.channels));
    }
  SquareBox b = box;
  double cx = mx;
  if (mirror) {
    b.left = crop.width - box.left - box.side;
    cx = crop.width - 1 - mx;
  }
  b.left += px, b.top += py;
  const double k = side / box.side;
  const int w = std::max(2, static_cast<int>(std::lround(padded.width * k)));
  const int h = std::max(2, static_cast<int>(std::lround(padded.height * k)));
  FacePicture out;
  out.rgb = Resize(padded, w, h);
  const double kx = static_cast<double>(w) / padded.width, ky = static_cast<double>(h) / padded.height;
  out.box = {b.left * kx, b.top * ky, b.side * kx};
  out.mx = (cx + px + 0.5) * kx - 0.5, out.my = (my + py + 0.5) * ky - 0.5, out.mw = mw * kx;
  return out;
}

namespace {

double Iou(double al, double at, double ar, double ab, double bl, double bt, double br, double bb) {
  const double ix = std::max(0.0, std::min(ar, br) - std::max(al, bl));
  const double iy = std::max(0.0, std::min(ab, bb) - std::max(at, bt));
  const double inter = ix * iy, uni = (ar - al) * (ab - at) + (br - bl) * (bb - bt) - inter;
  return uni > 0 ? inter / uni : 0;
}

}  // namespace

bool FindProgramFace(const Image &rgb, const SquareBox &labelled, ProgramFace *out) {
  if (rgb.channels != 3) return false;
  const int32_t w = rgb.width & ~1, h = rgb.height & ~1, pitch = rgb.width * 3;
  fa::FaceRect rects[fa::kMaxFaces];
  int32_t rolls[fa::kMaxFaces], codes[fa::kMaxFaces], count = 0;
  if (!fa::DetectFacesInImage(rgb.pixels.data(), w, h, pitch, rects, rolls, &count, 2, fa::kMaxFaces, codes))
    return false;
  int best = -1;
  double best_iou = 0.3;
  for (int i = 0; i < count; ++i) {
    rects[i] = fa::MakeSquare(rects[i]);
    const double v = Iou(rects[i].left, rects[i].top, rects[i].right, rects[i].bottom, labelled.left, labelled.top,
                         labelled.left + labelled.side, labelled.top + labelled.side);
    if (v >= best_iou) best_iou = v, best = i;
  }
  if (best < 0 || fa::NeedsRotatedPath(rolls[best])) return false;
  const fa::FaceRect &sq = rects[best];
  const ZBRect region = fa::AlignmentRegion(sq, w, h);
  const int32_t rw = (region.right - region.left) & ~1, rh = region.bottom - region.top;
  if (rw < 2 || rh < 2) return false;
  out->yuyv.assign(static_cast<size_t>(2) * rw * rh, 0);
  RGB24ToYUYV(rgb.pixels.data() + static_cast<size_t>(region.top) * pitch + 3 * static_cast<size_t>(region.left), rw,
              rh, pitch, out->yuyv.data());
  out->width = rw, out->height = rh, out->left = region.left, out->top = region.top, out->iou = best_iou;
  out->box = {sq.left - region.left, sq.top - region.top, sq.right - region.left, sq.bottom - region.top};
  return true;
}

EngineImage RegionImage(ProgramFace &f) {
  EngineImage im{};
  im.format = 0x501, im.width = f.width, im.height = f.height, im.planes[0] = f.yuyv.data(), im.pitches[0] = 2 * f.width;
  return im;
}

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

}  // namespace lumetta::train::smile
