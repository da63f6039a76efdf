// Probe: where the eye content sits against the eye cascade's training targets in the plain and
// the mirrored window. Averages each pass's windows around its target (the canonical box, no
// jitter) and finds the x shift that best lays the mirrored pass's mean patch on the plain one's.
//   kpl_eye_probe --store S --sources DIR [--split val]
//   kpl_eye_probe                         (a dark spot through the locator's crop of a photo)
//   kpl_eye_probe --montage OUT.png IN.png ...  (overlays side by side)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calyface.h"
#include "facedata.h"
#include "imageio.h"
#include "kpl_crop.h"
#include "kpl_data.h"
#include "kpl_eye_targets.h"
#include "kpl_eyepair.h"
#include "kpl_face_crop.h"
#include "store.h"

namespace fd = lumetta::facedata;

namespace {

constexpr int kHx = 14, kHy = 10;  // half extents of the mean patch, window pixels

double Bilinear(const std::vector<uint8_t> &px, double x, double y) {
  x = std::clamp(x, 0.0, 66.999), y = std::clamp(y, 0.0, 66.999);
  const int ix = int(x), iy = int(y);
  const double fx = x - ix, fy = y - iy;
  auto P = [&](int c, int r) { return double(px[size_t(r) * 68 + c]); };
  return (1 - fy) * ((1 - fx) * P(ix, iy) + fx * P(ix + 1, iy)) + fy * ((1 - fx) * P(ix, iy + 1) + fx * P(ix + 1, iy + 1));
}

// A dark spot drawn into a photo, found again in the crop the locator cuts through YUYV.
void Dots() {
  std::vector<uint8_t> block(size_t(64) << 20);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  for (double side : {60.0, 200.0, 600.0}) {
    for (double dxy : {0.0, 0.3, 0.5, 0.7}) {
    kpldata::Rgb rgb; rgb.w = 1400; rgb.h = 1400; rgb.px.assign(size_t(rgb.w) * rgb.h * 3, 200);
    const double gx0 = 300.2 + dxy + side * 0.3, gy0 = 300.6 + side * 0.4;  // dot centre, photo pixels (index coords)
    const double r = side / 40;
    for (int y = 0; y < rgb.h; ++y) for (int x = 0; x < rgb.w; ++x) {
      const double d2 = (x - gx0) * (x - gx0) + (y - gy0) * (y - gy0);
      const uint8_t v = uint8_t(200 - 180 * std::exp(-d2 / (2 * r * r)));
      uint8_t *p = &rgb.px[(size_t(y) * rgb.w + x) * 3]; p[0] = p[1] = p[2] = v; }
    const kpldata::FaceCrop fc(pool, rgb, {300.2, 300.6, 300.2 + side, 300.6 + side});
    const KplImage *G = fc.crop.G;
    const float scale = fc.crop.scale;
    double sx = 0, sy = 0, s = 0;
    for (int y = 0; y < G->height; ++y) for (int x = 0; x < G->width; ++x) {
      const double v = std::max(0.0, 190.0 - G->data[y * G->pitch + x]); sx += v * x; sy += v * y; s += v; }
    const fd::PointF dot = fc.ToCrop({gx0, gy0});
    const double tx = dot.x, ty = dot.y;
    std::printf("side %.0f dxy %.1f G %dx%d scale %.3f: dot in G %.3f %.3f, toG %.3f %.3f, diff %+.3f %+.3f\n", side, dxy, G->width, G->height, scale, sx / s, sy / s, tx, ty, sx / s - tx, sy / s - ty);
  }}
  MMemMgrDestroy(pool);
}

// The given PNGs side by side, four to a row, each in a 320 x 360 cell.
int Montage(const std::string &out, const std::vector<std::string> &in) {
  const int cw = 320, ch = 360, cols = 4, rows = int((in.size() + 3) / 4);
  auto made = imageio::PixelBuffer::Create(uint32_t(cw * cols), uint32_t(ch * rows), imageio::PixelLayout::RGB);
  if (!made.ok()) return 1;
  imageio::PixelBuffer &buf = made.value;
  for (uint32_t y = 0; y < buf.height(); ++y) std::memset(buf.row(y), 255, size_t(buf.width()) * 3);
  for (size_t i = 0; i < in.size(); ++i) {
    auto img = imageio::ReadImage(in[i]);
    if (!img.ok()) continue;
    const int bpp = img.value.bytes_per_pixel(), x0 = int(i % 4) * cw, y0 = int(i / 4) * ch;
    for (int y = 0; y < std::min<int>(ch, int(img.value.height())); ++y)
      for (int x = 0; x < std::min<int>(cw, int(img.value.width())); ++x)
        std::memcpy(buf.row(uint32_t(y0 + y)) + (x0 + x) * 3, img.value.row(uint32_t(y)) + x * bpp, 3);
  }
  return imageio::WritePng(out, buf).ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 2 && std::string(argv[1]) == "--montage") return Montage(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  std::string store, sources, split = "val";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--store") store = v;
    else if (a == "--sources") sources = v;
    else if (a == "--split") split = v;
  }
  if (store.empty()) {
    Dots();
    return 0;
  }
  std::vector<fd::StoredPhoto> photos;
  std::string err;
  if (!fd::ReadStore(store, &photos, &err)) return 1;
  std::vector<uint8_t> block(size_t(64) << 20);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  const int PW = 2 * kHx + 1, PH = 2 * kHy + 1;
  // Mean patches at 10 samples a window pixel in x, so that sub-pixel shifts can be compared.
  std::vector<double> mean[2];
  for (auto &m : mean) m.assign(size_t(PW * 10) * PH, 0);
  int n = 0;
  kpldata::ForLabelledFaces(photos, sources, [&](const fd::StoredPhoto &p) { return p.split == split; },
                            [&](const fd::StoredPhoto &, const kpldata::Rgb &rgb, const fd::StoredFace &face) {
      const kpldata::FaceCrop fc(pool, rgb, fd::Corners(face.box));
      if (!fc.crop.G) return;
      const kpldata::EyeSpan span = kpldata::EyeSpanOf(*fc.crop.G);
      const int32_t a = span.a, b = span.b;
      const fd::Points95 &pts = *face.points;
      const fd::PointF le = kpldata::Mid(pts[39], pts[45]), re = kpldata::Mid(pts[51], pts[57]);
      std::vector<uint8_t> px(68 * 68);
      KplImage win{kKplImageMarker, 68, 68, kKplDepth8U, 1, 68, px.data()};
      for (int pass = 0; pass < 2; ++pass) {
        const int32_t X0 = pass ? span.qW : 0;
        kpl_resampleWindow(&fc.crop.grey, &win, X0, 0, a, b, pass == 1, 1);
        const fd::PointF g = fc.ToCrop(pass ? re : le);
        const kpltrain::EyeTarget t = kpltrain::EyeWindowTarget(g.x, g.y, X0, 0, a, b, pass == 1, 0);
        const double ex = t.x - 0.5, ey = t.y;  // the eye in the window
        // Each window normalised to zero mean and unit spread over the patch.
        std::vector<double> v(size_t(PW * 10) * PH);
        double s = 0, s2 = 0;
        for (int r = 0; r < PH; ++r)
          for (int c = 0; c < PW * 10; ++c) {
            const double q = Bilinear(px, ex - kHx + c / 10.0, ey - kHy + r);
            v[size_t(r) * PW * 10 + c] = q, s += q, s2 += q * q;
          }
        const double m = s / double(v.size()), sd = std::sqrt(std::max(1e-9, s2 / double(v.size()) - m * m));
        for (size_t i = 0; i < v.size(); ++i) mean[pass][i] += (v[i] - m) / sd;
      }
      ++n;
    });
  for (auto &m : mean)
    for (double &q : m) q /= std::max(1, n);
  // Shift (window pixels, in the mirrored pass's frame) that lays the mirrored mean on the plain mean.
  double best = 1e300, bestShift = 0;
  for (int sh = -50; sh <= 50; ++sh) {
    double e = 0;
    int cnt = 0;
    for (int r = 0; r < PH; ++r)
      for (int c = 60; c < PW * 10 - 60; ++c) {
        const int cm = c + sh;
        const double d = mean[0][size_t(r) * PW * 10 + c] - mean[1][size_t(r) * PW * 10 + cm];
        e += d * d, ++cnt;
      }
    e /= cnt;
    std::printf("shift %+.1f ssd %.4f\n", sh / 10.0, e);
    if (e < best) best = e, bestShift = sh / 10.0;
  }
  // The darkest column of each mean patch (the iris), by a parabola through the minimum.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<double> col(size_t(PW * 10), 0);
    for (int r = kHy - 3; r <= kHy + 3; ++r)
      for (int c = 0; c < PW * 10; ++c) col[size_t(c)] += mean[pass][size_t(r) * PW * 10 + c];
    const int c0 = int(std::min_element(col.begin() + 40, col.end() - 40) - col.begin());
    std::printf("pass %d darkest column at %+.2f window px from the eye\n", pass, c0 / 10.0 - kHx);
  }
  std::printf("faces %d; mirrored mean laid on the plain one by a shift of %+.1f window px (ssd %.4f)\n", n, bestShift,
              best);
  return 0;
}
