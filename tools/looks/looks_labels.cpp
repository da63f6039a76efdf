#include "looks_labels.h"

#include <algorithm>
#include <cmath>

namespace looks {

namespace {

using Map = std::vector<uint8_t>;

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive
  bool empty() const { return x1 < x0; }
  void add(int x, int y) { x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y); }
  double cx() const { return (x0 + x1 + 1) / 2.0; }
  double cy() const { return (y0 + y1 + 1) / 2.0; }
  int width() const { return x1 - x0 + 1; }
};

// 4-connected pieces of a map, largest first (at most `keep`), each as its own map and box.
std::vector<std::pair<Map, Box>> Pieces(const Map &m, int w, int h, size_t keep) {
  std::vector<int> label(m.size(), -1);
  std::vector<std::pair<Map, Box>> out;
  std::vector<size_t> sizes;
  std::vector<int> stack;
  for (size_t s = 0; s < m.size(); ++s) {
    if (!m[s] || label[s] >= 0) continue;
    const int id = int(out.size());
    Map piece(m.size(), 0);
    Box box;
    size_t n = 0;
    stack.assign(1, int(s));
    label[s] = id;
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      piece[size_t(i)] = 1, ++n;
      const int x = i % w, y = i / w;
      box.add(x, y);
      const int nb[4] = {x > 0 ? i - 1 : -1, x + 1 < w ? i + 1 : -1, y > 0 ? i - w : -1, y + 1 < h ? i + w : -1};
      for (const int j : nb)
        if (j >= 0 && m[size_t(j)] && label[size_t(j)] < 0) label[size_t(j)] = id, stack.push_back(j);
    }
    out.emplace_back(std::move(piece), box);
    sizes.push_back(n);
  }
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  std::vector<std::pair<Map, Box>> sorted;
  for (size_t i = 0; i < order.size() && i < keep; ++i) sorted.push_back(std::move(out[order[i]]));
  return sorted;
}

// Distance (chamfer 3-4, in pixels) of every pixel to the nearest pixel of `m`.
std::vector<float> DistanceTo(const Map &m, int w, int h) {
  const float big = 1e9f;
  std::vector<float> d(m.size());
  for (size_t i = 0; i < m.size(); ++i) d[i] = m[i] ? 0 : big;
  auto at = [&](int x, int y) -> float & { return d[size_t(y) * w + x]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float &v = at(x, y);
      if (x > 0) v = std::min(v, at(x - 1, y) + 1);
      if (y > 0) {
        v = std::min(v, at(x, y - 1) + 1);
        if (x > 0) v = std::min(v, at(x - 1, y - 1) + 1.4142f);
        if (x + 1 < w) v = std::min(v, at(x + 1, y - 1) + 1.4142f);
      }
    }
  for (int y = h - 1; y >= 0; --y)
    for (int x = w - 1; x >= 0; --x) {
      float &v = at(x, y);
      if (x + 1 < w) v = std::min(v, at(x + 1, y) + 1);
      if (y + 1 < h) {
        v = std::min(v, at(x, y + 1) + 1);
        if (x + 1 < w) v = std::min(v, at(x + 1, y + 1) + 1.4142f);
        if (x > 0) v = std::min(v, at(x - 1, y + 1) + 1.4142f);
      }
    }
  return d;
}

// The parabola through a, m, b sampled from a to b (m's x between a's and b's, or near).
Poly Parabola(fd::PointF a, fd::PointF m, fd::PointF b, int n = 16) {
  Poly out;
  // Quadratic Bezier whose middle control point makes the curve pass through m at t = 1/2.
  const fd::PointF c{2 * m.x - (a.x + b.x) / 2, 2 * m.y - (a.y + b.y) / 2};
  for (int i = 0; i <= n; ++i) {
    const double t = double(i) / n, u = 1 - t;
    out.push_back({u * u * a.x + 2 * u * t * c.x + t * t * b.x, u * u * a.y + 2 * u * t * c.y + t * t * b.y});
  }
  return out;
}

// The closed shape between two parabolas from a to b, one through `up`, one through `down`.
Poly Closed(fd::PointF a, fd::PointF b, fd::PointF up, fd::PointF down) {
  Poly upper = Parabola(a, up, b), lower = Parabola(b, down, a);
  upper.insert(upper.end(), lower.begin() + 1, lower.end() - 1);
  return upper;
}

void Fill(ClassMap *m, const Poly &poly, uint8_t cls) {
  double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
  for (const fd::PointF &q : poly) x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
  for (int y = std::max(0, int(y0)); y <= std::min(m->h - 1, int(y1) + 1); ++y)
    for (int x = std::max(0, int(x0)); x <= std::min(m->w - 1, int(x1) + 1); ++x)
      if (Inside(poly, x + 0.5, y + 0.5)) m->c[size_t(y) * m->w + x] = cls;
}

Poly Hull(std::vector<fd::PointF> p) {
  std::sort(p.begin(), p.end(), [](const fd::PointF &a, const fd::PointF &b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  auto cross = [](const fd::PointF &o, const fd::PointF &a, const fd::PointF &b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  Poly hull(2 * p.size());
  size_t k = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], p[i]) <= 0) --k;
    hull[k++] = p[i];
  }
  for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(hull[k - 2], hull[k - 1], p[i - 1]) <= 0) --k;
    hull[k++] = p[i - 1];
  }
  hull.resize(k > 0 ? k - 1 : 0);
  return hull;
}

}  // namespace

ClassMap ClassesFromPalette(const uint8_t *rgb, int w, int h) {
  static const uint8_t colours[6][3] = {{255, 0, 0}, {255, 255, 0}, {127, 0, 0}, {0, 0, 255}, {0, 255, 255}, {0, 255, 0}};
  ClassMap m{w, h, Map(size_t(w) * h, kUnknown)};
  for (size_t i = 0; i < m.c.size(); ++i)
    for (uint8_t k = 0; k < 6; ++k)
      if (std::equal(colours[k], colours[k] + 3, rgb + 3 * i)) m.c[i] = k;
  return m;
}

ClassMap ClassesFromPoints29(const Points29 &p, int w, int h) {
  ClassMap m{w, h, Map(size_t(w) * h, kUnknown)};
  const double ed = std::hypot(p[16].x - p[17].x, p[16].y - p[17].y);
  // Skin: the hull of the points grown by a quarter of the eye distance, away from its centre.
  std::vector<fd::PointF> all(p.begin(), p.end());
  double cx = 0, cy = 0;
  for (const fd::PointF &q : all) cx += q.x / 29, cy += q.y / 29;
  Poly hull = Hull(all);
  for (fd::PointF &q : hull) {
    const double d = std::hypot(q.x - cx, q.y - cy);
    if (d > 0) q.x += (q.x - cx) / d * 0.25 * ed, q.y += (q.y - cy) / d * 0.25 * ed;
  }
  Fill(&m, hull, kSkinClass);
  Fill(&m, {p[10], p[18], p[21], p[19], p[11]}, kNose);
  Fill(&m, Closed(p[0], p[2], p[4], p[5]), kBrow);
  Fill(&m, Closed(p[3], p[1], p[6], p[7]), kBrow);
  Fill(&m, Closed(p[8], p[10], p[12], p[13]), kEye);
  Fill(&m, Closed(p[11], p[9], p[14], p[15]), kEye);
  Fill(&m, Closed(p[22], p[23], p[24], p[27]), kLip);
  // An open mouth: the inner lips stand apart.
  if (p[26].y - p[25].y > 1) Fill(&m, Closed(p[22], p[23], p[25], p[26]), kInnerMouth);
  return m;
}

const std::vector<uint8_t> &LabelRegions::Of(Region r) const {
  switch (r) {
    case Region::kLips: return lips;
    case Region::kMouth: return mouth;
    case Region::kCheeks: return cheeks;
    case Region::kShadow: return lids;
    case Region::kLashLine: return lash;
    case Region::kUpperLashLine: return upper_lash;
    case Region::kBrows: return brows;
    case Region::kEyes: return eyes;
    case Region::kSkin:
    case Region::kSkinInterior: return skin;
    case Region::kFace: return face;
  }
  return face;
}

LabelRegions RegionsFromClasses(const ClassMap &m, double liner_band, double lash_band) {
  const int w = m.w, h = m.h;
  const size_t n = size_t(w) * h;
  LabelRegions r;
  r.w = w, r.h = h;
  auto is = [&](uint8_t cls) {
    Map out(n, 0);
    for (size_t i = 0; i < n; ++i) out[i] = m.c[i] == cls;
    return out;
  };
  r.lips = is(kLip);
  r.eyes = is(kEye);
  r.hair = is(kHair);
  r.all_skin = is(kSkinClass);
  r.skin_complete = std::find(m.c.begin(), m.c.end(), uint8_t(kUnknown)) == m.c.end();
  // Inner mouth: labelled, or the pixels the lips enclose (reached from the lips' box edge only
  // through the lips).
  r.mouth = is(kInnerMouth);
  Box lip_box;
  for (size_t i = 0; i < n; ++i)
    if (r.lips[i]) lip_box.add(int(i % w), int(i / w));
  if (!lip_box.empty()) {
    const int x0 = std::max(0, lip_box.x0 - 1), y0 = std::max(0, lip_box.y0 - 1);
    const int x1 = std::min(w - 1, lip_box.x1 + 1), y1 = std::min(h - 1, lip_box.y1 + 1);
    Map seen(n, 0);
    std::vector<int> stack;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if ((x == x0 || x == x1 || y == y0 || y == y1) && !r.lips[size_t(y) * w + x]) stack.push_back(y * w + x);
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      if (seen[size_t(i)] || r.lips[size_t(i)]) continue;
      seen[size_t(i)] = 1;
      const int x = i % w, y = i / w;
      if (x > x0) stack.push_back(i - 1);
      if (x < x1) stack.push_back(i + 1);
      if (y > y0) stack.push_back(i - w);
      if (y < y1) stack.push_back(i + w);
    }
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        if (!r.lips[size_t(y) * w + x] && !seen[size_t(y) * w + x]) r.mouth[size_t(y) * w + x] = 1;
  }
  size_t lip_n = 0, mouth_n = 0;
  for (size_t i = 0; i < n; ++i) lip_n += r.lips[i], mouth_n += r.mouth[i];
  r.open_mouth = mouth_n * 10 >= lip_n && mouth_n > 0;

  // The eyes, the larger two pieces, left to right.
  auto eyes = Pieces(r.eyes, w, h, 2);
  if (eyes.size() == 2 && eyes[1].second.width() * 4 < eyes[0].second.width()) eyes.pop_back();
  std::sort(eyes.begin(), eyes.end(), [](const auto &a, const auto &b) { return a.second.cx() < b.second.cx(); });
  if (eyes.empty()) {
    r.brows = is(kBrow), r.face = r.all_skin, r.skin = r.all_skin;
    r.lids = r.lash = r.upper_lash = r.cheeks = r.neck = Map(n, 0);
    return r;
  }
  r.eye_distance = eyes.size() == 2 ? std::hypot(eyes[1].second.cx() - eyes[0].second.cx(), eyes[1].second.cy() - eyes[0].second.cy())
                                    : 2.5 * eyes[0].second.width();
  r.face_width = 2.2 * r.eye_distance;
  const double ed = r.eye_distance;
  double eye_y = 0;
  for (const auto &e : eyes) eye_y += e.second.cy() / double(eyes.size());

  // Brows: labelled, or the hair over each eye (from the eye's top up to 0.5 eye distances,
  // across the eye's width and a third of it beyond), less the pieces that reach the top of that
  // box (head hair over the forehead).
  r.brows = is(kBrow);
  if (std::find(r.brows.begin(), r.brows.end(), 1) == r.brows.end())
    for (const auto &e : eyes) {
      const Box &b = e.second;
      const int reach = int(b.width() / 3);
      const int y0 = std::max(0, int(b.y0 - 0.5 * ed)), x0 = std::max(0, b.x0 - reach), x1 = std::min(w - 1, b.x1 + reach);
      Map over(n, 0);
      for (int y = y0; y < b.y0; ++y)
        for (int x = x0; x <= x1; ++x) over[size_t(y) * w + x] = r.hair[size_t(y) * w + x];
      for (const auto &piece : Pieces(over, w, h, 64)) {
        if (piece.second.y0 <= y0 && y0 > 0) continue;
        for (size_t i = 0; i < n; ++i) r.brows[i] |= piece.first[i];
      }
    }

  // Lids: the skin over each eye, column by column from the eye up to the brow (or 0.35 eye
  // distances without one), across the eye and a sixth of its width beyond.
  r.lids = Map(n, 0);
  for (const auto &e : eyes) {
    const Box &b = e.second;
    const int reach = b.width() / 6;
    for (int x = std::max(0, b.x0 - reach); x <= std::min(w - 1, b.x1 + reach); ++x) {
      int top = -1;  // the eye's highest pixel in this column (or the box's top)
      for (int y = b.y0; y <= b.y1 && top < 0; ++y)
        if (e.first[size_t(y) * w + x]) top = y;
      if (top < 0) top = b.y0;
      for (int y = top - 1; y >= std::max(0, int(top - 0.35 * ed)) && y >= std::max(0, int(b.y0 - 0.6 * ed)); --y) {
        const size_t i = size_t(y) * w + x;
        if (r.brows[i]) break;
        if (m.c[i] == kSkinClass) r.lids[i] = 1;
      }
    }
  }

  // Lash line: outside the eye within the band; the upper part: above the eye's middle row at
  // that column.
  const std::vector<float> to_eye = DistanceTo(r.eyes, w, h);
  r.lash = Map(n, 0), r.upper_lash = Map(n, 0);
  for (const auto &e : eyes) {
    const Box &b = e.second;
    const int reach = int(std::ceil(lash_band * ed)) + 1;
    for (int y = std::max(0, b.y0 - reach); y <= std::min(h - 1, b.y1 + reach); ++y)
      for (int x = std::max(0, b.x0 - reach); x <= std::min(w - 1, b.x1 + reach); ++x) {
        const size_t i = size_t(y) * w + x;
        if (r.eyes[i] || r.brows[i]) continue;
        if (to_eye[i] <= liner_band * ed) r.lash[i] = 1;
        int cx = std::clamp(x, b.x0, b.x1), top = -1, bottom = -1;
        for (int yy = b.y0; yy <= b.y1; ++yy)
          if (e.first[size_t(yy) * w + cx]) bottom = yy, top = top < 0 ? yy : top;
        const double mid = top < 0 ? b.cy() : (top + bottom + 1) / 2.0;
        if (y + 0.5 < mid && to_eye[i] <= lash_band * ed) r.upper_lash[i] = 1;
      }
  }

  // Face skin: down to the chin line (the mouth's middle plus 0.55 times its height below the
  // eyes); the neck is the skin below it.
  double chin = h;
  if (!lip_box.empty()) chin = lip_box.cy() + 0.55 * (lip_box.cy() - eye_y);
  r.skin = Map(n, 0), r.neck = Map(n, 0), r.face = Map(n, 0);
  Box nose;
  for (size_t i = 0; i < n; ++i)
    if (m.c[i] == kNose) nose.add(int(i % w), int(i / w));
  for (size_t i = 0; i < n; ++i) {
    const double y = double(i / w) + 0.5;
    const bool skinlike = m.c[i] == kSkinClass || m.c[i] == kNose;
    if (skinlike && y <= chin) r.skin[i] = 1;
    if (m.c[i] == kSkinClass && y > chin + 0.1 * ed) r.neck[i] = 1;
    if ((skinlike && y <= chin) || r.eyes[i] || r.brows[i] || r.lips[i] || r.mouth[i]) r.face[i] = 1;
  }
  // Cheeks: face skin below the eye (a tenth of the eye distance under its lowest row), above the
  // mouth's middle row, between the eye's outer side (less a third of its width) and the nose.
  r.cheeks = Map(n, 0);
  const double mouth_row = lip_box.empty() ? eye_y + ed : lip_box.cy();
  for (size_t k = 0; k < eyes.size(); ++k) {
    const Box &b = eyes[k].second;
    const bool left = eyes.size() == 2 ? k == 0 : (nose.empty() ? true : b.cx() < nose.cx());
    const double inner = nose.empty() ? (left ? b.x1 + 0.2 * ed : b.x0 - 0.2 * ed) : (left ? nose.x0 : nose.x1 + 1);
    const double outer = left ? b.x0 - b.width() / 3.0 : b.x1 + 1 + b.width() / 3.0;
    for (int y = std::max(0, int(b.y1 + 0.1 * ed)); y < std::min(h, int(mouth_row)); ++y)
      for (int x = 0; x < w; ++x) {
        const double px = x + 0.5;
        const bool between = left ? (px >= outer && px < inner) : (px < outer && px >= inner);
        const size_t i = size_t(y) * w + x;
        if (between && m.c[i] == kSkinClass) r.cheeks[i] = 1;
      }
  }
  return r;
}

}  // namespace looks
