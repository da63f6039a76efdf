// Test support of the makeup engine's photo tests: a fixture portrait in YUYV with its 95
// labelled points, its left-right mirror image with the points mirrored, the artwork blocks of
// tools/makeup_art, and enlarged crops written as PNGs when LUMETTA_WRITE_IMAGES names a folder.
#ifndef OVANTIS_QBV_PORTRAIT_TEST_UTIL_H
#define OVANTIS_QBV_PORTRAIT_TEST_UTIL_H

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "facedata.h"
#include "test_photo.h"
#include "qbv_internal.h"

namespace qbv_test {

inline const std::string kData = LUMETTA_TEST_DATA;

// The artwork blocks (paths below tools/makeup_art) laid end to end as one model data block.
inline std::vector<uint32_t> ReadArt(std::initializer_list<const char *> files) {
  std::vector<char> bytes;
  for (const char *f : files) {
    std::ifstream in(kData + "/../../tools/makeup_art/" + f, std::ios::binary);
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<uint32_t> words((bytes.size() + 3) / 4);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

// The point that a left-right mirror of the face puts in place of point i of the 95-point layout.
inline int MirrorIndex(int i) {
  if (i <= 18) return 18 - i;
  if (i <= 24) return 34 - (i - 19);
  if (i <= 28) return 38 - (i - 25);
  if (i <= 34) return 19 + (34 - i);
  if (i <= 38) return 25 + (38 - i);
  if (i <= 45) return 57 - (i - 39);
  if (i <= 50) return 62 - (i - 46);
  if (i <= 57) return 39 + (57 - i);
  if (i <= 62) return 46 + (62 - i);
  if (i <= 74) return 74 - (i - 63);
  if (i <= 81) return 81 - (i - 75);
  if (i <= 86) return 86 - (i - 82);
  if (i <= 91) return 91 - (i - 87);
  return 94 - (i - 92);
}

struct Portrait {
  std::string stem;
  int w = 0, h = 0, pitch = 0;
  std::vector<uint8_t> yuyv;
  QBVPoint pts[95];

  QBVImage Api(std::vector<uint8_t> &px) const {
    return QBVImage{QBV_FMT_YUYV, w, h, {px.data(), nullptr, nullptr, nullptr}, {pitch, 0, 0, 0}};
  }
  // Mirrored left to right (luma per pixel, chroma per pair) with its points mirrored.
  Portrait Mirrored() const {
    Portrait m = *this;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t *s = &yuyv[y * pitch];
        uint8_t *d = &m.yuyv[y * pitch];
        d[2 * x] = s[2 * (w - 1 - x)];
        const int pair = x / 2 * 4, from = (w - 1 - x) / 2 * 4;
        d[pair + 1] = s[from + 1], d[pair + 3] = s[from + 3];
      }
    for (int i = 0; i < 95; ++i) m.pts[i] = QBVPoint{w - 1 - pts[MirrorIndex(i)].x, pts[MirrorIndex(i)].y};
    return m;
  }
  // How far result b of the mirrored portrait is from the mirror image of result a: the worst
  // sample difference (luma per pixel, chroma per pair) and the number of pixels off by more
  // than 1.
  std::pair<int, int> MirrorDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) const {
    int worst = 0, off = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int d = std::abs(a[y * pitch + 2 * x] - b[y * pitch + 2 * (w - 1 - x)]);
        const int pair = y * pitch + x / 2 * 4, from = y * pitch + (w - 1 - x) / 2 * 4;
        const int dc = std::max(std::abs(a[pair + 1] - b[from + 1]), std::abs(a[pair + 3] - b[from + 3]));
        worst = std::max({worst, d, dc});
        off += std::max(d, dc) > 1;
      }
    return {worst, off};
  }
  // The box of points first..last grown by `margin`, right and bottom exclusive.
  QBVRect Box(int first, int last, int margin) const {
    QBVRect r{1 << 30, 1 << 30, -1, -1};
    for (int i = first; i <= last; ++i)
      r = QBVRect{std::min(r.left, pts[i].x), std::min(r.top, pts[i].y), std::max(r.right, pts[i].x + 1),
                  std::max(r.bottom, pts[i].y + 1)};
    return QBVRect{r.left - margin, r.top - margin, r.right + margin, r.bottom + margin};
  }
};

// A test portrait and its label (stem.json); w stays 0 when either cannot be read.
inline Portrait LoadPortrait(const std::string &name) {
  Portrait p;
  p.stem = name.substr(0, name.find('.'));
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
  const bool read = lumetta_test::ReadRgb(kData + "/" + name, &w, &h, &rgb);
  lumetta::facedata::PhotoLabel label;
  std::string error;
  if (!read || !lumetta::facedata::ReadPhotoLabel(kData + "/" + p.stem + ".json", &label, &error)) return p;
  p.w = w, p.h = h, p.pitch = 2 * p.w;
  const int bp = (3 * p.w + 3) & ~3;
  std::vector<uint8_t> bgr(size_t(bp) * p.h);
  for (int y = 0; y < p.h; ++y) {
    const uint8_t *s = &rgb[size_t(y) * p.w * 3];
    for (int x = 0; x < p.w; ++x)
      for (int c = 0; c < 3; ++c) bgr[y * bp + 3 * x + c] = s[3 * x + 2 - c];
  }
  p.yuyv.resize(size_t(p.pitch) * p.h);
  qbvBGRIMG2YUYV(bgr.data(), bp, p.yuyv.data(), p.pitch, p.w, p.h);
  const auto e = lumetta::facedata::ToEnginePoints(label.faces[0].points);
  for (int i = 0; i < 95; ++i) p.pts[i] = QBVPoint{e[2 * i], e[2 * i + 1]};
  return p;
}

// The portrait enlarged k times (bilinear on BGR), its points and hand-placed irises with it.
inline Portrait Enlarged(const Portrait &s, int k) {
  if (k == 1) return s;
  const int sbp = (3 * s.w + 3) & ~3;
  std::vector<uint8_t> src(size_t(sbp) * s.h);
  qbvYUYVIMG2BGR(s.yuyv.data(), s.pitch, src.data(), sbp, s.w, s.h);
  Portrait d = s;
  d.w = s.w * k, d.h = s.h * k, d.pitch = 2 * d.w;
  const int dbp = (3 * d.w + 3) & ~3;
  std::vector<uint8_t> dst(size_t(dbp) * d.h);
  for (int y = 0; y < d.h; ++y) {
    const double sy = std::clamp((y + 0.5) / k - 0.5, 0.0, s.h - 1.0);
    const int y0 = int(sy), y1 = std::min(y0 + 1, s.h - 1);
    for (int x = 0; x < d.w; ++x) {
      const double sx = std::clamp((x + 0.5) / k - 0.5, 0.0, s.w - 1.0);
      const int x0 = int(sx), x1 = std::min(x0 + 1, s.w - 1);
      const double fx = sx - x0, fy = sy - y0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) { return double(src[size_t(yy) * sbp + 3 * xx + c]); };
        const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
        dst[size_t(y) * dbp + 3 * x + c] = uint8_t(v + 0.5);
      }
    }
  }
  d.yuyv.assign(size_t(d.pitch) * d.h, 0);
  qbvBGRIMG2YUYV(dst.data(), dbp, d.yuyv.data(), d.pitch, d.w, d.h);
  for (QBVPoint &p : d.pts) p = QBVPoint{p.x * k + (k - 1) / 2, p.y * k + (k - 1) / 2};
  return d;
}

// Writes the part `crop` of a YUYV image, enlarged `zoom` times, when LUMETTA_WRITE_IMAGES is set.
inline void WriteCrop(const std::string &file, const std::vector<uint8_t> &yuyv, int w, int h, QBVRect crop, int zoom) {
  const char *dir = std::getenv("LUMETTA_WRITE_IMAGES");
  if (!dir) return;
  const int bp = (3 * w + 3) & ~3;
  std::vector<uint8_t> bgr(size_t(bp) * h);
  qbvYUYVIMG2BGR(yuyv.data(), 2 * w, bgr.data(), bp, w, h);
  crop = QBVRect{std::max(crop.left, 0), std::max(crop.top, 0), std::min(crop.right, w), std::min(crop.bottom, h)};
  const int cw = (crop.right - crop.left) * zoom, ch = (crop.bottom - crop.top) * zoom;
  std::vector<uint8_t> out(size_t(cw) * 3 * ch);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x)
      for (int c = 0; c < 3; ++c)
        out[(size_t(y) * cw + x) * 3 + c] = bgr[(crop.top + y / zoom) * bp + 3 * (crop.left + x / zoom) + c];
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = cw, image.height = ch, image.format = PNG_FORMAT_BGR;
  png_image_write_to_file(&image, (std::string(dir) + "/" + file).c_str(), 0, out.data(), cw * 3, nullptr);
}

}  // namespace qbv_test

#endif  // OVANTIS_QBV_PORTRAIT_TEST_UTIL_H
