// Test helpers for lips on the labelled portraits of tests/data: photos as BGR, face images in a
// packed 4:2:2 or planar 4:2:0 layout, PNG output, and the labelled lip regions.
#ifndef OVANTIS_QBV_LIP_PHOTO_H
#define OVANTIS_QBV_LIP_PHOTO_H

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "facedata.h"
#include "test_photo.h"
#include "qbv_internal.h"

namespace lipphoto {

struct Photo {
  int w = 0, h = 0, pitch = 0;
  std::vector<uint8_t> bgr;
};

inline bool ReadBgr(const std::string &path, Photo *photo) {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
  if (!lumetta_test::ReadRgb(path, &w, &h, &rgb)) return false;
  photo->w = w, photo->h = h;
  photo->pitch = (3 * photo->w + 3) & ~3;
  photo->bgr.assign(static_cast<size_t>(photo->pitch) * photo->h, 0);
  for (int y = 0; y < photo->h; ++y) {
    const uint8_t *s = &rgb[static_cast<size_t>(y) * w * 3];
    uint8_t *d = &photo->bgr[static_cast<size_t>(y) * photo->pitch];
    for (int x = 0; x < photo->w; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
  }
  return true;
}

inline void WritePng(const std::string &path, const uint8_t *px, int w, int h, int pitch, bool gray) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_BGR;
  png_image_write_to_file(&image, path.c_str(), 0, px, pitch, nullptr);
}

// Before and after side by side: the rectangle (x0, y0, w, h) of each, clipped to the photo and
// enlarged k times.
inline void WriteSideBySide(const std::string &path, const Photo &before, const Photo &after, int x0, int y0, int w,
                            int h, int k) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  w = std::min(w, before.w - x0), h = std::min(h, before.h - y0);
  if (w <= 0 || h <= 0) return;
  const int ow = 2 * w * k, pitch = 3 * ow;
  std::vector<uint8_t> out(static_cast<size_t>(pitch) * h * k);
  for (int y = 0; y < h * k; ++y)
    for (int x = 0; x < ow; ++x) {
      const Photo &src = x < w * k ? before : after;
      const int sx = x0 + (x % (w * k)) / k, sy = y0 + y / k;
      std::memcpy(&out[static_cast<size_t>(y) * pitch + 3 * x], &src.bgr[static_cast<size_t>(sy) * src.pitch + 3 * sx], 3);
    }
  WritePng(path, out.data(), ow, h * k, pitch, false);
}

// Point-in-polygon.
template <typename P>
inline bool Inside(const std::vector<P> &poly, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// A face image in one layout, kept in the test's own buffers, with the record the API takes.
struct FaceImage {
  uint32_t interior = 0;
  QBVImage img{};  // interior format
  std::vector<uint8_t> bytes;

  FaceImage(const Photo &p, uint32_t format) : interior(format) {
    img.format = format;
    img.width = p.w;
    img.height = p.h;
    if (format == QBV_IMG_YUYV) {
      img.pitch[0] = (2 * p.w + 3) & ~3;
      bytes.assign(static_cast<size_t>(img.pitch[0]) * p.h, 0);
      img.plane[0] = bytes.data();
      qbvBGRIMG2YUYV(p.bgr.data(), p.pitch, img.plane[0], img.pitch[0], p.w, p.h);
    } else {
      const int cw = (p.w + 1) / 2, ch = (p.h + 1) / 2;
      img.pitch[0] = (p.w + 3) & ~3;
      img.pitch[1] = img.pitch[2] = (cw + 3) & ~3;
      bytes.assign(static_cast<size_t>(img.pitch[0]) * p.h + 2 * static_cast<size_t>(img.pitch[1]) * ch, 0);
      img.plane[0] = bytes.data();
      img.plane[1] = img.plane[0] + static_cast<size_t>(img.pitch[0]) * p.h;
      img.plane[2] = img.plane[1] + static_cast<size_t>(img.pitch[1]) * ch;
      qbvBGRIMG2YUV420Planar(p.bgr.data(), p.pitch, img.plane, img.pitch, p.w, p.h);
    }
  }
  FaceImage(const FaceImage &) = delete;
  FaceImage &operator=(const FaceImage &) = delete;
  QBVImage Api() const {
    QBVImage a = img;
    a.format = interior == QBV_IMG_YUYV ? QBV_FMT_YUYV : QBV_FMT_YUV420PLANAR;
    return a;
  }
  Photo ToBgr() const {
    Photo p;
    p.w = img.width, p.h = img.height, p.pitch = (3 * p.w + 3) & ~3;
    p.bgr.assign(static_cast<size_t>(p.pitch) * p.h, 0);
    if (interior == QBV_IMG_YUYV) qbvYUYVIMG2BGR(img.plane[0], img.pitch[0], p.bgr.data(), p.pitch, p.w, p.h);
    else qbvYUV420PlanarIMG2BGR(const_cast<uint8_t *const *>(img.plane), img.pitch, p.bgr.data(), p.pitch, p.w, p.h);
    return p;
  }
};

// A labelled portrait: the photo, its 95 engine points and its labelled lip regions.
struct Portrait {
  Photo photo;
  QBVPoint pts[95];
  std::vector<QBVPoint> outer, inner;  // labelled outer (75..86) and inner (87..94) lip contours
  std::vector<uint8_t> lips;           // 1 between the two contours, per photo pixel
  std::vector<uint8_t> opening;        // 1 inside the inner contour

  // With k > 1 the photo is enlarged k times (bilinear, pixel centres kept in place) and the
  // labelled points with it, as a camera photo of the same face k times larger.
  bool Load(const std::string &photo_path, const std::string &label_path, std::string *error, int k = 1) {
    if (!ReadBgr(photo_path, &photo)) {
      *error = "cannot read " + photo_path;
      return false;
    }
    lumetta::facedata::PhotoLabel label;
    if (!lumetta::facedata::ReadPhotoLabel(label_path, &label, error)) return false;
    if (label.faces.size() != 1) {
      *error = label_path + ": not one face";
      return false;
    }
    auto f = label.faces[0].points;
    if (k > 1) {
      photo = Enlarged(photo, k);
      for (auto &q : f) q.x = (q.x + 0.5) * k - 0.5, q.y = (q.y + 0.5) * k - 0.5;
    }
    const auto e = lumetta::facedata::ToEnginePoints(f);
    for (int i = 0; i < 95; ++i) pts[i] = QBVPoint{e[2 * i], e[2 * i + 1]};
    outer.assign(pts + 75, pts + 87);
    inner.assign(pts + 87, pts + 95);
    // The regions from the labelled points as given (pixel centres at whole numbers).
    const std::vector<lumetta::facedata::PointF> fo(f.begin() + 75, f.begin() + 87), fi(f.begin() + 87, f.begin() + 95);
    lips.assign(static_cast<size_t>(photo.w) * photo.h, 0);
    opening = lips;
    double l = photo.w, t = photo.h, r = 0, b = 0;
    for (const auto &q : fo) l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x), b = std::max(b, q.y);
    const int y0 = std::max(0, static_cast<int>(t) - 1), y1 = std::min(photo.h, static_cast<int>(b) + 2);
    const int x0 = std::max(0, static_cast<int>(l) - 1), x1 = std::min(photo.w, static_cast<int>(r) + 2);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const bool in = Inside(fi, x, y);
        opening[static_cast<size_t>(y) * photo.w + x] = in;
        lips[static_cast<size_t>(y) * photo.w + x] = !in && Inside(fo, x, y);
      }
    return true;
  }

  static Photo Enlarged(const Photo &s, int k) {
    Photo d;
    d.w = s.w * k, d.h = s.h * k, d.pitch = (3 * d.w + 3) & ~3;
    d.bgr.assign(static_cast<size_t>(d.pitch) * d.h, 0);
    for (int y = 0; y < d.h; ++y) {
      const double sy = std::clamp((y + 0.5) / k - 0.5, 0.0, s.h - 1.0);
      const int y0 = std::min(static_cast<int>(sy), s.h - 1), y1 = std::min(y0 + 1, s.h - 1);
      const double fy = sy - y0;
      for (int x = 0; x < d.w; ++x) {
        const double sx = std::clamp((x + 0.5) / k - 0.5, 0.0, s.w - 1.0);
        const int x0 = std::min(static_cast<int>(sx), s.w - 1), x1 = std::min(x0 + 1, s.w - 1);
        const double fx = sx - x0;
        for (int c = 0; c < 3; ++c) {
          auto at = [&](int xx, int yy) { return double(s.bgr[static_cast<size_t>(yy) * s.pitch + 3 * xx + c]); };
          const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
          d.bgr[static_cast<size_t>(y) * d.pitch + 3 * x + c] = static_cast<uint8_t>(v + 0.5);
        }
      }
    }
    return d;
  }
};

// A mask's value at photo pixel (x, y), 0 outside its rectangle.
inline uint8_t MaskAt(const QBVAreaMask &m, int x, int y) {
  const QBVRect &r = m.rect;
  if (x < r.left || y < r.top || x >= r.right || y >= r.bottom) return 0;
  return m.data[static_cast<ptrdiff_t>(y - r.top) * m.pitch + (x - r.left)];
}

// Key points the analysis gave turned and tilted faces of the group photos (corner, top centre,
// corner, bottom centre, inner top, inner bottom): the lower centre lies toward one corner, the
// upper lip is thin.
inline const std::vector<std::array<QBVPoint, 6>> &TurnedMouths() {
  static const std::vector<std::array<QBVPoint, 6>> m = {
      {{{144, 136}, {160, 144}, {179, 145}, {159, 151}, {159, 145}, {160, 148}}},
      {{{370, 157}, {383, 148}, {405, 152}, {386, 167}, {386, 152}, {385, 160}}},
      {{{99, 237}, {130, 234}, {154, 239}, {118, 253}, {129, 239}, {118, 243}}},
      {{{704, 302}, {764, 300}, {823, 321}, {763, 341}, {761, 312}, {767, 326}}},
      {{{82, 250}, {124, 237}, {181, 258}, {117, 258}, {125, 256}, {116, 246}}},
  };
  return m;
}

// Mask pixels above 32 farther than a quarter of the corner distance from the box of the six key
// points p.
inline int64_t LipInkFarFromKeys(const QBVAreaMask &m, const QBVPoint *p) {
  int x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (int i = 1; i < 6; ++i)
    x0 = std::min(x0, p[i].x), x1 = std::max(x1, p[i].x), y0 = std::min(y0, p[i].y), y1 = std::max(y1, p[i].y);
  const double reach = 0.25 * std::hypot(double(p[2].x - p[0].x), double(p[2].y - p[0].y));
  int64_t far = 0;
  for (int y = m.rect.top; y < m.rect.bottom; ++y)
    for (int x = m.rect.left; x < m.rect.right; ++x)
      if (MaskAt(m, x, y) > 32) far += x < x0 - reach || x > x1 + reach || y < y0 - reach || y > y1 + reach;
  return far;
}

// The mask at the middle of each lip (halfway between its outer and inner centre), summed.
inline int LipMiddles(const QBVAreaMask &m, const QBVPoint *p) {
  return MaskAt(m, (p[1].x + p[4].x) / 2, (p[1].y + p[4].y) / 2) + MaskAt(m, (p[3].x + p[5].x) / 2, (p[3].y + p[5].y) / 2);
}

}  // namespace lipphoto

#endif  // OVANTIS_QBV_LIP_PHOTO_H
