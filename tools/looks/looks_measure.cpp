/*
 * Turns a before and after picture into figures for what an effect did to a face, with
 * hand-labelled regions choosing the pixels. Everything works on the Lab plane, so FillLab has to
 * run before the crops and the measures. Pictures and region maps are indexed alike without a size
 * check, so both pictures and the regions must be brought to one size first. MeasureEffect builds
 * a per-pixel delta E map and derives cover, spill, edge steps and ink darkness from it;
 * DetailKept and Bands compare blurred and unblurred L* instead. NaN stands for a figure that
 * could not be measured.
 */
#include "looks_measure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace looks {

namespace {

// Decodes an sRGB byte to linear light. The power is computed once per possible byte, on the first
// call, and then looked up, as ToLab needs three of these for each pixel.
float Linear(uint8_t v) {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const float c = i / 255.0f;
      t[size_t(i)] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }
    return t;
  }();
  return table[v];
}

// A plane's part over a box (inclusive corners inside the plane).
template <class T>
std::vector<T> Part(const std::vector<T> &v, int w, const Box &b) {
  // The corners are not clamped here: a box reaching outside the plane would read other rows or
  // past the end. Callers clip first.
  std::vector<T> out;
  out.reserve(size_t(b.x1 - b.x0 + 1) * size_t(b.y1 - b.y0 + 1));
  for (int y = b.y0; y <= b.y1; ++y)
    out.insert(out.end(), v.begin() + std::ptrdiff_t(size_t(y) * w + b.x0), v.begin() + std::ptrdiff_t(size_t(y) * w + b.x1 + 1));
  return out;
}

// Keeps the top-left w x h of a plane whose rows are w0 long. w0 is the old stride, so it must be
// read before the owner's width is changed.
template <class T>
void CropPlane(std::vector<T> *v, int w0, int w, int h) {
  std::vector<T> c;
  c.reserve(size_t(w) * h);
  for (int y = 0; y < h; ++y) c.insert(c.end(), v->begin() + std::ptrdiff_t(size_t(y) * w0), v->begin() + std::ptrdiff_t(size_t(y) * w0 + w));
  *v = std::move(c);
}

}  // namespace

// Takes v by value because nth_element reorders it. No interpolation is done: four values at q =
// 0.5 give index 2, the upper of the two middle ones. The min keeps q = 1 on the last index.
double Percentile(std::vector<float> v, double q) {
  if (v.empty()) return NAN;
  const size_t k = std::min(v.size() - 1, size_t(q * double(v.size())));
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
  return v[k];
}

// Goes from sRGB through XYZ to L*a*b*. Dividing x and z by the D65 white point makes all three
// about 1 for white, so greys come out with a and b near 0 and white with L* near 100.
Lab ToLab(const uint8_t *rgb) {
  const float r = Linear(rgb[0]), g = Linear(rgb[1]), b = Linear(rgb[2]);
  const float x = (0.4124f * r + 0.3576f * g + 0.1805f * b) / 0.95047f;
  const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  const float z = (0.0193f * r + 0.1192f * g + 0.9505f * b) / 1.08883f;
  // Near black the cube root is replaced by a straight line, since its slope grows without bound
  // towards 0. At t = 0 the line gives 16 / 116, which makes L* exactly 0 up to rounding.
  auto f = [](float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 16.0f / 116; };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// Plain Euclidean distance in Lab (the 1976 formula). The thresholds of 1, 2 and 3 further down
// are on this scale and would not carry over to another delta E formula.
float DeltaE(const Lab &a, const Lab &b) {
  return std::sqrt((a.L - b.L) * (a.L - b.L) + (a.a - b.a) * (a.a - b.a) + (a.b - b.b) * (a.b - b.b));
}

void FillLab(Picture *p) {
  p->lab.resize(size_t(p->w) * p->h);
  for (size_t i = 0; i < p->lab.size(); ++i) p->lab[i] = ToLab(&p->rgb[i * 3]);
}

// Only ever shrinks: a larger w or h is held to the picture's own size. The Lab plane must already
// be filled, because its rows are copied as well.
void CropTo(Picture *p, int w, int h) {
  if (w >= p->w && h >= p->h) return;
  const int cw = std::min(w, p->w), ch = std::min(h, p->h);
  std::vector<uint8_t> rgb;
  for (int y = 0; y < ch; ++y)
    rgb.insert(rgb.end(), p->rgb.begin() + std::ptrdiff_t(size_t(3) * p->w * y), p->rgb.begin() + std::ptrdiff_t(size_t(3) * (size_t(p->w) * y + cw)));
  CropPlane(&p->lab, p->w, cw, ch);
  p->rgb = std::move(rgb);
  // Set last, since the row offsets above depend on the old width.
  p->w = cw, p->h = ch;
}

// Counterpart of CropTo for the region maps; call both with the same size so that one index still
// means the same pixel in picture and maps.
void CropRegions(LabelRegions *r, int w, int h) {
  if (w >= r->w && h >= r->h) return;
  w = std::min(w, r->w), h = std::min(h, r->h);
  // A map whose size is not the full w x h, such as one left empty, is skipped, as cropping it
  // would read past its end.
  for (std::vector<uint8_t> *m : {&r->lips, &r->mouth, &r->cheeks, &r->lids, &r->lash, &r->upper_lash, &r->brows, &r->eyes,
                                  &r->skin, &r->face, &r->neck, &r->all_skin, &r->hair})
    if (m->size() == size_t(r->w) * r->h) CropPlane(m, r->w, w, h);
  r->w = w, r->h = h;
}

// The square may reach outside the picture, so callers clip it before indexing. A face 100 wide
// and 120 high gives a side of 1.35 x 120 = 162, centred on the face's box.
Box FaceCrop(const LabelRegions &r) {
  int x0 = r.w, y0 = r.h, x1 = -1, y1 = -1;
  for (size_t i = 0; i < r.face.size(); ++i)
    if (r.face[i]) {
      const int x = int(i % r.w), y = int(i / r.w);
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  // No face pixel was found, so the whole picture serves as the crop.
  if (x1 < 0) return {0, 0, r.w - 1, r.h - 1};
  const double side = 1.35 * std::max(x1 - x0 + 1, y1 - y0 + 1), cx = (x0 + x1 + 1) / 2.0, cy = (y0 + y1 + 1) / 2.0;
  const int s = int(side);
  return {int(cx - side / 2), int(cy - side / 2), int(cx - side / 2) + s - 1, int(cy - side / 2) + s - 1};
}

bool ShowsTeeth(const Picture &p, const LabelRegions &r) {
  if (!r.open_mouth) return false;
  size_t n = 0, bright = 0;
  for (size_t i = 0; i < r.mouth.size() && i < p.lab.size(); ++i) {
    if (!r.mouth[i]) continue;
    ++n;
    const Lab &c = p.lab[i];
    bright += c.L > 55 && std::hypot(c.a, c.b) < 25;
  }
  // The share is compared in whole numbers: of 20 mouth pixels, 3 bright ones are enough (300 >=
  // 300). An empty mouth map gives false.
  return n > 0 && bright * 100 >= 15 * n;
}

// Separable Gaussian: rows into tmp, then columns into out. The kernel is cut off at 3 sigma, so
// sigma 4 reaches 12 pixels; callers that crop before blurring need at least that margin. Beyond
// the border the edge pixel is repeated.
std::vector<float> Blur(const std::vector<float> &src, int w, int h, double sigma) {
  const int r = std::max(1, int(std::ceil(3 * sigma)));
  std::vector<float> k(size_t(2 * r + 1));
  double s = 0;
  for (int i = -r; i <= r; ++i) s += k[size_t(i + r)] = float(std::exp(-i * i / (2 * sigma * sigma)));
  // Scaled to sum to 1, so that a flat area keeps its value despite the cut-off tails.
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

std::array<double, 3> Bands(const std::vector<float> &L, int w, int h, const std::vector<uint8_t> &region) {
  const std::vector<float> g1 = Blur(L, w, h, 1.5), g4 = Blur(L, w, h, 4), g10 = Blur(L, w, h, 10);
  std::array<double, 3> sum{}, sq{};
  double n = 0;
  for (size_t i = 0; i < L.size(); ++i) {
    if (!region[i]) continue;
    // Differences of successive blurs split L* into fine, middle and coarse detail; whatever is
    // broader than the last blur is left out.
    const double b[3] = {L[i] - g1[i], g1[i] - g4[i], g4[i] - g10[i]};
    for (int k = 0; k < 3; ++k) sum[size_t(k)] += b[k], sq[size_t(k)] += b[k] * b[k];
    ++n;
  }
  std::array<double, 3> sd{};
  // Variance as the mean square less the squared mean. Rounding can push it slightly below 0 on a
  // flat region, hence the max before the root.
  for (int k = 0; k < 3; ++k) sd[size_t(k)] = n > 1 ? std::sqrt(std::max(0.0, sq[size_t(k)] / n - std::pow(sum[size_t(k)] / n, 2))) : 0;
  return sd;
}

DetailFigures DetailKept(const Picture &before, const Picture &after, const LabelRegions &r, double fine) {
  const int w = before.w, h = before.h;
  const size_t n = size_t(w) * h;
  // Over the face's crop and the blur's reach round it.
  const Box box = FaceCrop(r);
  // Wider than the 3 sigma at which Blur stops, so pixels inside the face's crop blur as they
  // would in the full picture, not against the cut edge.
  const int reach = int(std::ceil(4 * fine)) + 1;
  const Box c{std::max(0, box.x0 - reach), std::max(0, box.y0 - reach), std::min(w - 1, box.x1 + reach), std::min(h - 1, box.y1 + reach)};
  const int cw = c.x1 - c.x0 + 1, ch = c.y1 - c.y0 + 1;
  std::vector<float> L0(n), L1(n);
  for (size_t i = 0; i < n; ++i) L0[i] = before.lab[i].L, L1[i] = after.lab[i].L;
  const std::vector<float> l0 = Part(L0, w, c), l1 = Part(L1, w, c);
  const std::vector<float> g0 = Blur(l0, cw, ch, fine), g1 = Blur(l1, cw, ch, fine);
  // Ratio of the band's standard deviation after to before: 1 is unchanged, and a variance falling
  // from 4 to 1 gives 0.5. Under 20 pixels, or with no detail before, there is nothing to compare
  // and it is NaN.
  auto kept = [&](const std::vector<uint8_t> &full, bool erode) {
    std::vector<uint8_t> m = Part(full, w, c);
    // Skin is drawn back from its border so that the strong edges of eyes, lips and hair do not
    // count as skin detail.
    if (erode) m = Eroded(m, cw, ch, 4.5);
    double s0 = 0, q0 = 0, s1 = 0, q1 = 0, k = 0;
    for (size_t i = 0; i < m.size(); ++i) {
      if (!m[i]) continue;
      const double b0 = l0[i] - g0[i], b1 = l1[i] - g1[i];
      s0 += b0, q0 += b0 * b0, s1 += b1, q1 += b1 * b1, ++k;
    }
    if (k < 20) return double(NAN);
    const double v0 = q0 / k - (s0 / k) * (s0 / k), v1 = q1 / k - (s1 / k) * (s1 / k);
    return v0 > 0 ? std::sqrt(std::max(0.0, v1) / v0) : double(NAN);
  };
  DetailFigures d;
  d.skin = kept(r.skin, true);
  {
    // The typical texture sample rather than the strongest edges: the median of |band|.
    const std::vector<uint8_t> m = Eroded(Part(r.skin, w, c), cw, ch, 4.5);
    std::vector<float> a0, a1;
    for (size_t i = 0; i < m.size(); ++i)
      if (m[i]) a0.push_back(std::fabs(l0[i] - g0[i])), a1.push_back(std::fabs(l1[i] - g1[i]));
    const double m0 = Percentile(a0, 0.5), m1 = Percentile(a1, 0.5);
    // Otherwise skin_texture keeps its NaN default; m0 > 0 also guards the division.
    if (a0.size() >= 20 && m0 > 0) d.skin_texture = m1 / m0;
  }
  d.eyes = kept(r.eyes, false), d.brows = kept(r.brows, false), d.lips = kept(r.lips, false), d.hair = kept(r.hair, false);
  return d;
}

// Tests a disc round each pixel, one row at a time, through run lengths, so the cost per pixel
// grows with r and not with r squared. Pixels beyond the picture count as outside the map, so a
// map touching the border is eroded there too.
std::vector<uint8_t> Eroded(const std::vector<uint8_t> &m, int w, int h, double r) {
  std::vector<uint8_t> out(m.size(), 0);
  const int R = int(std::ceil(r));
  // Rows of the disc's half widths.
  std::vector<int> half(size_t(2 * R + 1));
  // For r = 4.5 the half width is 4 in the middle row and 2 four rows away.
  for (int dy = -R; dy <= R; ++dy) half[size_t(dy + R)] = int(std::floor(std::sqrt(std::max(0.0, r * r - dy * dy))));
  // Runs of `m` per row: distance to the nearest 0 on the left and right.
  std::vector<int> left(m.size()), right(m.size());
  for (int y = 0; y < h; ++y) {
    int run = 0;
    for (int x = 0; x < w; ++x) left[size_t(y) * w + x] = run = m[size_t(y) * w + x] ? run + 1 : 0;
    run = 0;
    for (int x = w - 1; x >= 0; --x) right[size_t(y) * w + x] = run = m[size_t(y) * w + x] ? run + 1 : 0;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool in = m[size_t(y) * w + x] != 0;
      for (int dy = -R; dy <= R && in; ++dy) {
        const int yy = y + dy;
        if (yy < 0 || yy >= h) {
          in = false;
          break;
        }
        const size_t i = size_t(yy) * w + x;
        // A run counts its own pixel, hence the 1: a half width of 4 needs 5 set pixels to the
        // left and 5 to the right, both including the centre.
        const int need = half[size_t(dy + R)] + 1;
        in = left[i] >= need && right[i] >= need;
      }
      out[size_t(y) * w + x] = in;
    }
  return out;
}

double AlphaStep(const std::vector<float> &change, int w, int h, const Box &box, int d) {
  // With d = 4 sigma is 2: a hard edge still climbs about 0.68 of its height over 4 pixels, while
  // a ramp 40 pixels long climbs about 0.1.
  const std::vector<float> blurred = Blur(change, w, h, std::max(0.5, d / 2.0));
  const int x0 = std::max(0, box.x0), y0 = std::max(0, box.y0), x1 = std::min(w - 1, box.x1), y1 = std::min(h - 1, box.y1);
  std::vector<float> values;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (change[size_t(y) * w + x] >= 1) values.push_back(blurred[size_t(y) * w + x]);
  const double full = Percentile(values, 0.99);
  if (std::isnan(full) || full < 2) return NAN;
  double step = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const float a = blurred[size_t(y) * w + x];
      // Both ends of a step must lie in the box; the blur itself may draw on pixels outside it.
      if (x + d <= x1) step = std::max(step, std::fabs(blurred[size_t(y) * w + x + d] - a) / full);
      if (y + d <= y1) step = std::max(step, std::fabs(blurred[size_t(y + d) * w + x] - a) / full);
    }
  return std::min(step, 1.0);
}

// The delta E map made first feeds all the later figures, and `kind` decides which of them are
// filled in; the rest keep their defaults from EffectFigures.
EffectFigures MeasureEffect(const Picture &before, const Picture &after, const LabelRegions &r, Region region,
                            EffectKind kind) {
  EffectFigures m;
  const int w = before.w, h = before.h;
  const size_t n = size_t(w) * h;
  const std::vector<uint8_t> &in = r.Of(region);
  std::vector<float> de(n), in_de;
  for (size_t i = 0; i < n; ++i) {
    // Identical bytes give exactly 0 without looking at Lab.
    de[i] = std::memcmp(&before.rgb[3 * i], &after.rgb[3 * i], 3) ? DeltaE(before.lab[i], after.lab[i]) : 0.0f;
    if (in[i]) in_de.push_back(de[i]);
  }
  m.median_de = in_de.empty() ? NAN : Percentile(in_de, 0.5);
  const Box box = FaceCrop(r);
  // A thin effect (a liner, lashes, a brow's strokes) covers under half its region: its strength
  // is the change over the pixels it covers.
  {
    std::vector<float> changed;
    for (int y = std::max(0, box.y0); y <= std::min(h - 1, box.y1); ++y)
      for (int x = std::max(0, box.x0); x <= std::min(w - 1, box.x1); ++x)
        if (de[size_t(y) * w + x] >= 1) changed.push_back(de[size_t(y) * w + x]);
    // Full strength is taken over the whole face crop, not just the region, so a faint fringe in
    // the region is judged against the effect's strongest parts.
    const double full = Percentile(changed, 0.99);
    std::vector<float> covered;
    size_t region_n = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!in[i]) continue;
      ++region_n;
      // With a full strength of 20 a pixel needs a change of 2; with 5 the floor of 1 decides.
      if (!std::isnan(full) && de[i] >= 1 && de[i] >= kCovered * full) covered.push_back(de[i]);
    }
    m.cover = region_n ? double(covered.size()) / double(region_n) : NAN;
    // A region the effect never touches has strength 0; only a region without pixels is NaN.
    m.ink_de = covered.empty() ? (region_n ? 0.0 : NAN) : Percentile(covered, 0.5);
  }
  // The area the change may reach.
  std::vector<uint8_t> allowed = in;
  const bool skin_wide = kind == EffectKind::kSkin || kind == EffectKind::kSoftening || kind == EffectKind::kWhitening;
  if (skin_wide)
    for (size_t i = 0; i < n; ++i) allowed[i] = r.all_skin[i] || r.face[i];
  double total = 0, out = 0, mouth = 0;
  for (size_t i = 0; i < n; ++i) {
    if (de[i] < 1) continue;
    total += de[i];
    if (!allowed[i]) out += de[i];
    if (r.mouth[i]) mouth += de[i];
  }
  // Shares are weighted by delta E, not by pixel count. Skin-wide effects need complete labels,
  // since change on unlabelled skin would otherwise count as spill.
  if (kind != EffectKind::kShape && (!skin_wide || r.skin_complete)) m.outside = total > 0 ? out / total : 0;
  m.on_mouth = total > 0 ? mouth / total : 0;
  if (kind == EffectKind::kMakeup) {
    // One per cent of the face width, at least a pixel: a width of 400 gives 4, 132 gives 1.
    const int d = std::max(1, int(std::lround(0.01 * r.face_width)));
    // The margin of 3 d exceeds the reach of AlphaStep's blur, so cutting the plane does not alter
    // values inside the box. `inner` is the clipped face box in the cut plane's coordinates.
    const Box c{std::max(0, box.x0 - 3 * d), std::max(0, box.y0 - 3 * d), std::min(w - 1, box.x1 + 3 * d), std::min(h - 1, box.y1 + 3 * d)};
    const Box inner{std::max(0, box.x0) - c.x0, std::max(0, box.y0) - c.y0, std::min(w - 1, box.x1) - c.x0, std::min(h - 1, box.y1) - c.y0};
    m.step = AlphaStep(Part(de, w, c), c.x1 - c.x0 + 1, c.y1 - c.y0 + 1, inner, d);
    std::vector<float> ink, hair;
    for (int y = std::max(0, box.y0); y <= std::min(h - 1, box.y1); ++y)
      for (int x = std::max(0, box.x0); x <= std::min(w - 1, box.x1); ++x) {
        const size_t i = size_t(y) * w + x;
        if (de[i] >= 3) ink.push_back(after.lab[i].L);
        // Hair is read from the picture before, so that makeup laid on brows or lashes cannot
        // darken its own reference.
        if (r.hair[i] || r.brows[i] || r.lash[i]) hair.push_back(before.lab[i].L);
      }
    // A low percentile instead of the minimum keeps a few stray pixels from setting the mark: of
    // 1000 values the sixth darkest is used. Below 200 values it is the minimum.
    m.ink_l = Percentile(ink, 0.005), m.hair_l = Percentile(hair, 0.005);
    // Only ink that darkens the skin is held to the hair.
    double darker = 0, lighter = 0;
    for (size_t i = 0; i < n; ++i)
      if (de[i] >= 3) (after.lab[i].L < before.lab[i].L ? darker : lighter) += 1;
    // Below 0 the ink is darker than the darkest hair. Makeup that mostly lightens, or an even
    // split, leaves the margin NaN.
    if (darker > lighter) m.ink_margin = m.ink_l - m.hair_l;
  }
  char text[400];
  if (kind == EffectKind::kSoftening) {
    std::vector<float> L0(n), L1(n);
    for (size_t i = 0; i < n; ++i) L0[i] = before.lab[i].L, L1[i] = after.lab[i].L;
    std::vector<uint8_t> features(n, 0);
    for (size_t i = 0; i < n; ++i) features[i] = r.eyes[i] || r.brows[i] || r.lips[i] || r.hair[i];
    // Over the face's crop (and 30 pixels round it, the blurs' reach).
    const Box c{std::max(0, box.x0 - 30), std::max(0, box.y0 - 30), std::min(w - 1, box.x1 + 30), std::min(h - 1, box.y1 + 30)};
    const int cw = c.x1 - c.x0 + 1, ch = c.y1 - c.y0 + 1;
    const std::vector<float> l0 = Part(L0, w, c), l1 = Part(L1, w, c);
    // Only the skin is eroded; features are measured whole, edges included. In the notes 100 %
    // means a band's spread is unchanged, listed from fine to coarse.
    const std::vector<uint8_t> interior = Eroded(Part(r.skin, w, c), cw, ch, 4.5), feat = Part(features, w, c);
    const auto s0 = Bands(l0, cw, ch, interior), s1 = Bands(l1, cw, ch, interior);
    const auto f0 = Bands(l0, cw, ch, feat), f1 = Bands(l1, cw, ch, feat);
    std::snprintf(text, sizeof text, "skin interior kept %.0f/%.0f/%.0f %%, eyes+brows+lips+hair %.0f/%.0f/%.0f %%",
                  100 * s1[0] / s0[0], 100 * s1[1] / s0[1], 100 * s1[2] / s0[2], 100 * f1[0] / f0[0], 100 * f1[1] / f0[1],
                  100 * f1[2] / f0[2]);
    m.notes = text;
  }
  if (kind == EffectKind::kWhitening) {
    std::vector<float> f0, f1, n0, n1;
    for (size_t i = 0; i < n; ++i) {
      if (r.skin[i]) f0.push_back(before.lab[i].L), f1.push_back(after.lab[i].L);
      if (r.neck[i]) n0.push_back(before.lab[i].L), n1.push_back(after.lab[i].L);
    }
    // The neck may be missing from the labels, and rounding the NaN of an empty list to an integer
    // has no defined result, so a dash is printed. The temporary strings live until snprintf
    // returns.
    std::snprintf(text, sizeof text, "face L* %.1f -> %.1f, neck %s -> %s", Percentile(f0, 0.5), Percentile(f1, 0.5),
                  n0.empty() ? "-" : std::to_string(int(std::lround(Percentile(n0, 0.5)))).c_str(),
                  n1.empty() ? "-" : std::to_string(int(std::lround(Percentile(n1, 0.5)))).c_str());
    m.notes = text;
  }
  return m;
}

}  // namespace looks
