// lip_fit DESCRIPTION MOUTHS [WIDTH] [ROUNDS] [SHARE] [WEIGHT] [OPEN]: measures the lip picture
// of a description on labelled mouths the way the makeup engine uses it with six lip key points
// (the piecewise warp onto the key points, then the lip mask getter's box feathering), and
// searches the drawing's shape parameters for the best score. MOUTHS is the output of
// lip_fit_mouths.py (one face per line: an id and the 20 labelled lip points 75..94). Each mouth
// is scaled so its corners lie WIDTH pixels apart (default 200, a face in a 12-megapixel photo).
//
// Per mouth: the share of the mask's weight inside the labelled inner lip contour, and the IoU of
// the mask at weight 128 with the labelled lips (between the outer and inner contours). The score
// is the mean IoU less WEIGHT (default 30) times the mean share above SHARE (default 0.015);
// mouths open by more than 15 % of their width count OPEN times (default 1). Beside the first
// figures it prints those of the labelled lips themselves, feathered over the same rectangles (the
// best any picture could do with them), and both for the closed mouths alone. With ROUNDS 0 it
// only measures; else each round tries every parameter a step up and down, keeps what raises
// the score, and halves the steps when nothing does. The best parameters are printed as
// description lines.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lip_draw.h"
#include "mmem.h"
#include "qbv_draw.h"
#include "qbv_lip.h"

using namespace lipart;

namespace {

struct Pt {
  double x, y;
};

struct Mouth {
  std::string id;
  Pt p[20];  // 75..94
};

bool Inside(const Pt *poly, int n, double x, double y) {
  bool in = false;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

// One mouth, scaled and moved to a margin of 40 pixels, with its key points and labelled regions.
struct Case {
  QBVPoint keys[6];
  bool open = false;
  int w = 0, h = 0;
  std::vector<uint8_t> lips, opening;
};

Case MakeCase(const Mouth &m, double width) {
  const double s = width / std::hypot(m.p[6].x - m.p[0].x, m.p[6].y - m.p[0].y);
  double l = 1e9, t = 1e9, r = -1e9, b = -1e9;
  for (const Pt &q : m.p) l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x), b = std::max(b, q.y);
  Pt p[20];
  for (int i = 0; i < 20; ++i) p[i] = Pt{(m.p[i].x - l) * s + 40, (m.p[i].y - t) * s + 40};
  Case c;
  c.w = static_cast<int>((r - l) * s) + 80, c.h = static_cast<int>((b - t) * s) + 80;
  const int key[6] = {0, 3, 6, 9, 14, 18};  // 75, 78, 81, 84, 89, 93
  c.open = std::hypot(p[18].x - p[14].x, p[18].y - p[14].y) > 0.15 * std::hypot(p[6].x - p[0].x, p[6].y - p[0].y);
  for (int i = 0; i < 6; ++i)
    c.keys[i] =
        QBVPoint{static_cast<int32_t>(std::lround(p[key[i]].x)), static_cast<int32_t>(std::lround(p[key[i]].y))};
  c.lips.assign(static_cast<size_t>(c.w) * c.h, 0);
  c.opening = c.lips;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const bool in = Inside(p + 12, 8, x, y);
      c.opening[static_cast<size_t>(y) * c.w + x] = in;
      c.lips[static_cast<size_t>(y) * c.w + x] = !in && Inside(p, 12, x, y);
    }
  return c;
}

struct Score {
  double share = 0, iou = 0;
  double label_share = 0, label_iou = 0;  // the labelled lips, feathered over the same rectangle
};

// The share of a mask's weight inside the opening and its IoU at weight 128 with the lips.
void Overlap(const Case &c, const QBVAreaMask &m, double *share, double *iou) {
  int64_t weight = 0, in_opening = 0, both = 0, either = 0;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const size_t i = static_cast<size_t>(y) * c.w + x;
      int v = 0;
      if (x >= m.rect.left && x < m.rect.right && y >= m.rect.top && y < m.rect.bottom)
        v = m.data[static_cast<size_t>(y - m.rect.top) * m.pitch + (x - m.rect.left)];
      weight += v;
      if (c.opening[i]) in_opening += v;
      both += v >= 128 && c.lips[i], either += v >= 128 || c.lips[i];
    }
  *share = weight ? double(in_opening) / double(weight) : 1.0;
  *iou = either ? double(both) / double(either) : 0.0;
}

// The lip mask of lip mode 2 for one mouth, feathered as the mask getter does.
Score Measure(MMemMgrHandle pool, const Case &c, const QBVModel &model) {
  QBVAreaMask m{};
  Score sc;
  if (qbvCreateLipMask(pool, c.keys, &m, &model) != QBV_OK || !m.data) {
    qbvAreaMaskRelease(pool, &m);
    return sc;
  }
  const int w = m.rect.right - m.rect.left, h = m.rect.bottom - m.rect.top;
  const uint32_t d = qbvLSQRT(static_cast<uint32_t>(w * w + h * h));
  const int n = std::min<int>(d < 128 ? 2 : static_cast<int>(d / 64), 8);
  qbvSmoothBlock(pool, m.data, m.pitch, QBV_SAMPLE_U8, m.data, m.pitch, QBV_SAMPLE_U8, w, h, 2 * n);
  Overlap(c, m, &sc.share, &sc.iou);
  // The best a picture can do with this rectangle: the labelled lips themselves, feathered alike.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int fx = x + m.rect.left, fy = y + m.rect.top;
      const bool in = fx >= 0 && fy >= 0 && fx < c.w && fy < c.h && c.lips[static_cast<size_t>(fy) * c.w + fx];
      m.data[static_cast<size_t>(y) * m.pitch + x] = in ? 255 : 0;
    }
  qbvSmoothBlock(pool, m.data, m.pitch, QBV_SAMPLE_U8, m.data, m.pitch, QBV_SAMPLE_U8, w, h, 2 * n);
  Overlap(c, m, &sc.label_share, &sc.label_iou);
  qbvAreaMaskRelease(pool, &m);
  return sc;
}

struct Total {
  double score = 0, iou = 0, share = 0, worst_iou = 1, over3 = 0, label_iou = 0, label_share = 0;
  // Closed mouths alone: count, mean share and IoU, and those of their labelled lips feathered.
  double closed = 0, closed_share = 0, closed_iou = 0, closed_label_share = 0, closed_label_iou = 0;
};

Total Evaluate(MMemMgrHandle pool, const std::vector<Case> &cases, const Desc &given, double share, double weight,
               double open) {
  const Desc d = Framed(given);
  const std::vector<uint8_t> px = DrawLips(d);
  QBVPoint pts[6];
  for (int i = 0; i < 6; ++i) pts[i] = QBVPoint{d.points[i].first, d.points[i].second};
  QBVModel model{};
  model.image =
      QBVImage{QBV_FMT_GRAY, d.w, d.h, {const_cast<uint8_t *>(px.data()), nullptr, nullptr, nullptr}, {d.w, 0, 0, 0}};
  model.points = pts;
  model.pointCount = 6;
  Total t;
  double counted = 0;
  for (const Case &c : cases) {
    const Score s = Measure(pool, c, model);
    const double k = c.open ? open : 1.0;
    t.iou += s.iou, t.share += s.share, counted += k;
    t.label_iou += s.label_iou, t.label_share += s.label_share;
    if (!c.open) {
      t.closed += 1, t.closed_share += s.share, t.closed_iou += s.iou;
      t.closed_label_share += s.label_share, t.closed_label_iou += s.label_iou;
    }
    t.score += k * (s.iou - weight * std::max(0.0, s.share - share));
    t.worst_iou = std::min(t.worst_iou, s.iou);
    t.over3 += s.share > 0.03;
  }
  const double n = static_cast<double>(cases.size());
  t.score /= counted, t.iou /= n, t.share /= n, t.over3 /= n, t.label_iou /= n, t.label_share /= n;
  if (t.closed > 0) {
    t.closed_share /= t.closed, t.closed_iou /= t.closed;
    t.closed_label_share /= t.closed, t.closed_label_iou /= t.closed;
  }
  return t;
}

struct Param {
  const char *name;
  double *value;
  double step, lo, hi;
};

void Print(const Desc &d) {
  const Desc f = Framed(d);
  std::printf("# inner points: %d %d; picture %d x %d\n", d.points[4].second, d.points[5].second, f.w, f.h);
  std::printf(
      "bow %.3f\ninset %.2f\ngrow %.2f %.2f\nmin_lip %.2f\narches %.3f "
      "%.3f %.3f %.3f\nreach %.3f %.3f\nedge %.2f\n",
      d.bow, d.inset, d.grow_top, d.grow_bottom, d.min_lip, d.upper_power, d.lower_power, d.open_top, d.open_bottom,
      d.reach_top, d.reach_bottom, d.edge);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: lip_fit DESCRIPTION MOUTHS [WIDTH] [ROUNDS] "
                 "[SHARE] [WEIGHT]\n");
    return 2;
  }
  Desc d;
  std::string error;
  if (!Read(argv[1], &d, &error)) {
    std::fprintf(stderr, "lip_fit: %s\n", error.c_str());
    return 1;
  }
  const double width = argc > 3 ? std::atof(argv[3]) : 200.0;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 0;
  const double share = argc > 5 ? std::atof(argv[5]) : 0.015, weight = argc > 6 ? std::atof(argv[6]) : 30.0;
  const double open = argc > 7 ? std::atof(argv[7]) : 1.0;
  std::ifstream in(argv[2]);
  std::vector<Case> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Mouth m;
    s >> m.id;
    bool ok = true;
    for (Pt &q : m.p) ok = ok && static_cast<bool>(s >> q.x >> q.y);
    if (ok) cases.push_back(MakeCase(m, width));
  }
  if (cases.empty() || width < 20 || width > 2000) {
    std::fprintf(stderr, "lip_fit: no mouths in %s, or a width outside 20..2000\n", argv[2]);
    return 1;
  }
  std::vector<uint8_t> block(64 << 20);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  // The inner key points' rows move too (whole pixels).
  double inner_top = d.points[4].second, inner_bottom = d.points[5].second;
  auto sync = [&] {
    d.points[4].second = static_cast<int>(std::lround(inner_top));
    d.points[5].second = static_cast<int>(std::lround(std::max(inner_bottom, inner_top + 1)));
  };
  Param params[] = {{"bow", &d.bow, 0.05, 0, 0.5},
                    {"inset", &d.inset, 2, 0, 30},
                    {"grow_top", &d.grow_top, 1, -2, 3},
                    {"grow_bottom", &d.grow_bottom, 1, -2, 3},
                    {"min_lip", &d.min_lip, 1, 0, 12},
                    {"upper_power", &d.upper_power, 0.1, 0.1, 2},
                    {"lower_power", &d.lower_power, 0.1, 0.1, 2},
                    {"open_top", &d.open_top, 0.1, 0.2, 3},
                    {"open_bottom", &d.open_bottom, 0.1, 0.2, 3},
                    {"reach_top", &d.reach_top, 0.05, 0.5, 1.6},
                    {"reach_bottom", &d.reach_bottom, 0.05, 0.5, 1.4},
                    {"edge", &d.edge, 0.5, 0.5, 8},
                    {"inner_top", &inner_top, 2, d.points[1].second + 4.0, d.points[3].second - 8.0},
                    {"inner_bottom", &inner_bottom, 2, d.points[1].second + 5.0, d.points[3].second - 4.0}};
  Total best = Evaluate(pool, cases, d, share, weight, open);
  std::printf(
      "%zu mouths at %.0f px: score %.4f, mean IoU %.3f, mean share "
      "%.2f%%, worst IoU %.3f, over 3%% %.1f%%\n",
      cases.size(), width, best.score, best.iou, 100 * best.share, best.worst_iou, 100 * best.over3);
  std::printf("the labelled lips feathered over the same rectangles: mean IoU %.3f, mean share %.2f%%\n",
              best.label_iou, 100 * best.label_share);
  std::printf("%.0f closed mouths: mean IoU %.3f, mean share %.2f%% (their labelled lips feathered: %.3f, %.2f%%)\n",
              best.closed, best.closed_iou, 100 * best.closed_share, best.closed_label_iou, 100 * best.closed_label_share);
  for (int r = 0; r < rounds; ++r) {
    bool better = false;
    for (Param &p : params) {
      for (const double sign : {1.0, -1.0}) {
        const double old = *p.value;
        *p.value = std::clamp(old + sign * p.step, p.lo, p.hi);
        sync();
        const Total t = Evaluate(pool, cases, d, share, weight, open);
        if (t.score > best.score + 1e-6) {
          best = t, better = true;
          break;
        }
        *p.value = old;
        sync();
      }
    }
    if (!better)
      for (Param &p : params) p.step /= 2;
    std::printf(
        "round %d: score %.4f, mean IoU %.3f, mean share %.2f%%, worst "
        "IoU %.3f, over 3%% %.1f%%\n",
        r, best.score, best.iou, 100 * best.share, best.worst_iou, 100 * best.over3);
    std::fflush(stdout);
  }
  Print(d);
  MMemMgrDestroy(pool);
  return 0;
}
