// Smile classifier: the patch rectangles' worked values, the mouth patch of a real face on turned
// copies of the photo, the argument checks, cascades built by hand, and the tracked states.
// With LUMETTA_WRITE_IMAGES set, the patches are written there as PGM files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fd_test_photo.h"
#include "sd_internal.h"
#include "sd_table_writer.h"

namespace {

struct Pool {
  std::vector<uint8_t> block;
  MMemMgrHandle pool;
  explicit Pool(size_t bytes = 5242880) : block(bytes), pool(MMemMgrCreate(block.data(), bytes)) {}
  ~Pool() { MMemMgrDestroy(pool); }
};

EngineImage Grey(int32_t w, int32_t h, uint8_t *px, int32_t format = 0x701) {
  EngineImage e{};
  e.format = format, e.width = w, e.height = h, e.planes[0] = px, e.pitches[0] = w;
  return e;
}

void WritePgm(const std::string &name, const uint8_t *px, int w, int h) {
  const char *dir = std::getenv("LUMETTA_WRITE_IMAGES");
  if (!dir) return;
  std::FILE *f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P5\n%d %d\n255\n", w, h);
  std::fwrite(px, 1, static_cast<size_t>(w) * h, f);
  std::fclose(f);
}

TEST(SmilePatch, RectanglesOfTheWorkedExamples) {
  struct Case {
    int code, variant;
    SdPatchRect want;
  } cases[] = {{1, 0, {105, 131, 90, 71}}, {1, 1, {93, 126, 114, 90}}, {1, 2, {93, 125, 114, 90}}};
  for (const Case &c : cases) {
    SdPatchRect r{};
    sdPatchRectUpright(100, 100, 199, 199, &r, c.code, c.variant, 640, 480);
    EXPECT_EQ(r.x, c.want.x) << c.variant;
    EXPECT_EQ(r.y, c.want.y) << c.variant;
    EXPECT_EQ(r.width, c.want.width) << c.variant;
    EXPECT_EQ(r.height, c.want.height) << c.variant;
  }
  // Touching the bottom: the rectangle ends on the last row. Centre column 0: empty.
  SdPatchRect r{};
  sdPatchRectUpright(100, 380, 199, 479, &r, 1, 0, 640, 480);
  EXPECT_EQ(r.y + r.height, 480);
  sdPatchRectUpright(0, 100, 1, 199, &r, 1, 0, 640, 480);
  EXPECT_EQ(r.width, 0);
  // Codes 5..12 use the code-1 layout with their own k and report the centre.
  int32_t cx = 0, cy = 0;
  sdPatchRectTurned(100, 100, 199, 199, &cx, &cy, &r, 0, 640, 480);
  EXPECT_EQ(cx, 149);
  EXPECT_EQ(cy, 149);
  const int s = (50 * 110) >> 7;
  EXPECT_EQ(r.x, 149 + 1 - s);
  EXPECT_EQ(r.width, 2 * s);
  EXPECT_EQ(r.height, (51 * s) >> 5);
  // Other codes leave the upright rectangle empty.
  sdPatchRectUpright(100, 100, 199, 199, &r, 7, 0, 640, 480);
  EXPECT_EQ(r.width, 0);
}

// The turned copies of the portrait: the face's axes carried onto the image's as each cut reads
// them, so every cut should give the upright mouth.
struct Turned {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  SDRect face{};
};

Turned TurnCopy(const FDTestGrey &u, const SDRect &f, int code) {
  Turned t;
  const int W = u.width, H = u.height;
  auto at = [&](double x, double y) -> uint8_t {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= W || y0 + 1 >= H) return 128;
    const double fx = x - x0, fy = y - y0;
    const double v = (1 - fx) * (1 - fy) * u.at(x0, y0) + fx * (1 - fy) * u.at(x0 + 1, y0) +
                     (1 - fx) * fy * u.at(x0, y0 + 1) + fx * fy * u.at(x0 + 1, y0 + 1);
    return static_cast<uint8_t>(v + 0.5);
  };
  if (code <= 4) {
    t.w = code == 2 || code == 3 ? H : W, t.h = code == 2 || code == 3 ? W : H;
    t.px.resize(static_cast<size_t>(t.w) * t.h);
    for (int y = 0; y < t.h; ++y)
      for (int x = 0; x < t.w; ++x) {
        int su = x, sv = y;
        if (code == 2) su = W - 1 - y, sv = x;
        if (code == 3) su = y, sv = H - 1 - x;
        if (code == 4) su = W - 1 - x, sv = H - 1 - y;
        t.px[static_cast<size_t>(y) * t.w + x] = u.at(su, sv);
      }
    auto map = [&](int su, int sv, int *x, int *y) {
      *x = su, *y = sv;
      if (code == 2) *x = sv, *y = W - 1 - su;
      if (code == 3) *x = H - 1 - sv, *y = su;
      if (code == 4) *x = W - 1 - su, *y = H - 1 - sv;
    };
    int ax, ay, bx, by;
    map(f.left, f.top, &ax, &ay);
    map(f.right, f.bottom, &bx, &by);
    t.face = SDRect{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
    return t;
  }
  static const int kDeg[13] = {0, 0, 90, 270, 180, 30, 60, 120, 150, 210, 240, 300, 330};
  const double a = kDeg[code] * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double cx = (f.left + f.right) >> 1, cy = (f.top + f.bottom) >> 1;
  t.w = W, t.h = H, t.face = f;
  t.px.resize(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double dx = x - cx, dy = y - cy;
      t.px[static_cast<size_t>(y) * W + x] = at(cx + c * dx - s * dy, cy + s * dx + c * dy);
    }
  return t;
}

double MeanAbsDiff(const uint8_t *a, const uint8_t *b) {
  double d = 0;
  for (int i = 0; i < kSdPatchW * kSdPatchH; ++i) d += std::abs(a[i] - b[i]);
  return d / (kSdPatchW * kSdPatchH);
}

// The least mean difference over the inner part of the two patches blurred by a 3 x 3 box, with
// b shifted by up to one pixel: cuts that start from the far edge of their rectangle sample one
// source pixel over, which moves the fine skin texture between patch pixels.
double ShiftedDiff(const uint8_t *pa, const uint8_t *pb) {
  auto blur = [](const uint8_t *p, std::vector<int> &out) {
    out.assign(kSdPatchW * kSdPatchH, 0);
    for (int y = 1; y < kSdPatchH - 1; ++y)
      for (int x = 1; x < kSdPatchW - 1; ++x) {
        int s = 0;
        for (int v = -1; v <= 1; ++v)
          for (int u = -1; u <= 1; ++u) s += p[(y + v) * kSdPatchW + x + u];
        out[y * kSdPatchW + x] = s / 9;
      }
  };
  std::vector<int> a, b;
  blur(pa, a), blur(pb, b);
  double best = 1e9;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      double d = 0;
      int n = 0;
      for (int y = 2; y < kSdPatchH - 2; ++y)
        for (int x = 2; x < kSdPatchW - 2; ++x, ++n) d += std::abs(a[y * kSdPatchW + x] - b[(y + dy) * kSdPatchW + x + dx]);
      best = std::min(best, d / n);
    }
  return best;
}

TEST(SmilePatch, EveryTurnGivesTheUprightMouth) {
  const FDTestGrey photo = fdLoadTestGrey("grace_hopper.jpg");
  ASSERT_GT(photo.width, 0);
  const SDRect face{170, 150, 351, 331};
  std::vector<uint8_t> px = photo.pixels;
  const EngineImage upright = Grey(photo.width, photo.height, px.data());
  uint8_t base[kSdPatchW * kSdPatchH], mirrored[kSdPatchW * kSdPatchH], turned_base[kSdPatchW * kSdPatchH];
  SdCut cut;
  ASSERT_TRUE(sdCutForPass(base, &upright, face, 1, 0, &cut));
  WritePgm("smile_patch_code1.pgm", base, kSdPatchW, kSdPatchH);
  for (int j = 0; j < kSdPatchH; ++j)
    for (int i = 0; i < kSdPatchW; ++i) mirrored[j * kSdPatchW + i] = base[j * kSdPatchW + kSdPatchW - 1 - i];
  // The mouth: the darkest row in the patch's middle part lies in its lower middle.
  auto darkest_row = [](const uint8_t *p) {
    int best = 4, best_sum = 1 << 30;
    for (int j = 4; j < kSdPatchH - 4; ++j) {
      int s = 0;
      for (int i = 12; i < 36; ++i) s += p[j * kSdPatchW + i];
      if (s < best_sum) best_sum = s, best = j;
    }
    return best;
  };
  const int darkest = darkest_row(base);
  EXPECT_GT(darkest, 12);
  EXPECT_LT(darkest, 30);
  for (int code = 2; code <= 12; ++code) {
    SCOPED_TRACE(code);
    Turned t = TurnCopy(photo, face, code);
    const EngineImage im = Grey(t.w, t.h, t.px.data());
    uint8_t patch[kSdPatchW * kSdPatchH];
    ASSERT_TRUE(sdCutForPass(patch, &im, t.face, code, 0, &cut));
    WritePgm("smile_patch_code" + std::to_string(code) + ".pgm", patch, kSdPatchW, kSdPatchH);
    if (code <= 4) {
      // Quarter turns read the same pixels; the upside-down cut flips rows only, so it gives the
      // mouth mirrored.
      EXPECT_LT(ShiftedDiff(patch, code == 4 ? mirrored : base), 4.0);
    } else {
      if (code == 5) std::memcpy(turned_base, patch, sizeof patch);
      EXPECT_LT(ShiftedDiff(patch, turned_base), 6.0);
      EXPECT_NEAR(darkest_row(patch), darkest, 3);
    }
  }
  // The mirrored cut of a left-right symmetric picture is the plain cut.
  std::vector<uint8_t> sym(200 * 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) sym[y * 200 + x] = static_cast<uint8_t>(250 - std::abs(2 * x - 199) / 2 - y / 4);
  const EngineImage s = Grey(200, 200, sym.data());
  uint8_t plain[kSdPatchW * kSdPatchH], mirror[kSdPatchW * kSdPatchH];
  SdPatchRect r{};
  sdPatchRectUpright(50, 50, 149, 149, &r, 1, 0, 200, 200);
  sdCutUpright(plain, r, &s, 0, 1);
  sdCutUpright(mirror, r, &s, 1, 1);
  EXPECT_LT(ShiftedDiff(plain, mirror), 1.0);
}

TEST(SmilePatch, TurnedCutRefusesWhatItCannotRead) {
  std::vector<uint8_t> px(2 * 200 * 200, 100);
  EngineImage im = Grey(200, 200, px.data(), 0x503);
  im.pitches[0] = 400;
  uint8_t patch[kSdPatchW * kSdPatchH];
  SdPatchRect r{};
  int32_t cx, cy, cr, sr, x0, y0;
  sdPatchRectTurned(50, 50, 149, 149, &cx, &cy, &r, 0, 200, 200);
  EXPECT_EQ(sdCutTurned(patch, r, &im, 0, 7, cx, cy, &cr, &sr, &x0, &y0), 3);
  for (uint8_t v : patch) ASSERT_EQ(v, 255);
  EXPECT_EQ(sdCutTurned(patch, r, &im, 0, 1, cx, cy, &cr, &sr, &x0, &y0), 2);
}

// On gradient pictures (value = x or = y) every bilinear sample is the integer part of its
// position, so each cut's sample positions can be checked one by one against the Part's formulas
// written out here.
TEST(SmilePatch, CutsSampleWhereTheFormulasSay) {
  const int W = 230, H = 200;
  for (int axis = 0; axis < 2; ++axis) {
    std::vector<uint8_t> px(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) px[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(std::min(axis ? y : x, 255));
    const EngineImage im = Grey(W, H, px.data());
    for (int code = 1; code <= 4; ++code)
      for (int mirror = 0; mirror < 2; ++mirror) {
        SCOPED_TRACE(std::to_string(axis) + " code " + std::to_string(code) + " mirror " + std::to_string(mirror));
        const SdPatchRect r{40, 30, code == 2 || code == 3 ? 70 : 120, code == 2 || code == 3 ? 120 : 70};
        uint8_t patch[kSdPatchW * kSdPatchH];
        sdCutUpright(patch, r, &im, mirror, code);
        const bool q = code == 2 || code == 3;
        const int64_t cs = (int64_t{q ? r.height : r.width} << 16) / 48, rs = (int64_t{q ? r.width : r.height} << 16) / 38;
        for (int j = 0; j < kSdPatchH; ++j)
          for (int i = 0; i < kSdPatchW; ++i) {
            int64_t X = (int64_t{r.x} << 16) + i * cs, Y = (int64_t{r.y} << 16) + j * rs;
            if (code == 2) X = (int64_t{r.x} << 16) + j * rs, Y = (int64_t{r.y + r.height} << 16) - i * cs;
            if (code == 3) X = (int64_t{r.x + r.width} << 16) - j * rs, Y = (int64_t{r.y} << 16) + i * cs;
            if (code == 4) Y = (int64_t{r.y} << 16) + (37 - j) * rs;
            const int want = static_cast<int>((axis ? Y : X) >> 16);
            ASSERT_EQ(patch[j * kSdPatchW + (mirror ? 47 - i : i)], want) << i << "," << j;
          }
      }
    // The rotating cut: value within one step of the position, 255 where nothing is sampled.
    for (int code = 5; code <= 12; ++code)
      for (int mirror = 0; mirror < 2; ++mirror) {
        SCOPED_TRACE(std::to_string(axis) + " turned " + std::to_string(code) + " mirror " + std::to_string(mirror));
        const SdPatchRect r{60, 50, 110, 80};
        const int cx = 115, cy = 95;
        static const int kDeg[13] = {0, 0, 90, 270, 180, 30, 60, 120, 150, 210, 240, 300, 330};
        const float th = static_cast<float>(kDeg[code]) * 3.14159265f / 180.0f;
        const int32_t c = static_cast<int32_t>(std::cos(th) * 32768.0f + 0.5f), sn = static_cast<int32_t>(std::sin(th) * 32768.0f + 0.5f);
        const float rr = static_cast<float>(r.width) / 48.0f;
        const int32_t cr = static_cast<int32_t>(std::cos(th) * rr * 32768.0f), sr = static_cast<int32_t>(std::sin(th) * rr * 32768.0f);
        const int64_t X0 = (int64_t{cx} << 15) + int64_t{c} * (r.x - cx) + int64_t{sn} * (r.y - cy);
        const int64_t Y0 = (int64_t{cy} << 15) + int64_t{c} * (r.y - cy) - int64_t{sn} * (r.x - cx);
        uint8_t patch[kSdPatchW * kSdPatchH];
        int32_t ocr, osr, ox, oy;
        ASSERT_EQ(sdCutTurned(patch, r, &im, mirror, code, cx, cy, &ocr, &osr, &ox, &oy), 0);
        EXPECT_EQ(ocr, cr);
        EXPECT_EQ(osr, sr);
        EXPECT_EQ(ox, X0);
        EXPECT_EQ(oy, Y0);
        int sampled = 0;
        for (int v = 0; v < kSdPatchH; ++v)
          for (int u = 0; u < kSdPatchW; ++u) {
            const int64_t X = X0 + int64_t{cr} * u + int64_t{sr} * v, Y = Y0 - int64_t{sr} * u + int64_t{cr} * v;
            const uint8_t got = patch[v * kSdPatchW + (mirror ? 47 - u : u)];
            if ((X >> 15) < 0 || (X >> 15) > W - 2 || (Y >> 15) < 0 || (Y >> 15) > H - 2) {
              ASSERT_EQ(got, 255) << u << "," << v;
              continue;
            }
            ++sampled;
            const double want = (axis ? Y : X) / 32768.0;
            ASSERT_NEAR(got, want, 1.0) << u << "," << v;
          }
        EXPECT_GT(sampled, 1000);
      }
  }
}

// Found rectangles back into the image, per code, against the Part's table written out.
TEST(SmilePatch, MappingBack) {
  const MxRect q{14, 10, 20, 16};
  for (int code = 1; code <= 4; ++code)
    for (int pass : {0, 2, 3}) {
      SCOPED_TRACE(std::to_string(code) + " pass " + std::to_string(pass));
      SdCut cut;
      cut.code = code, cut.pass = pass, cut.mirror = pass == 3;
      cut.rect = SdPatchRect{50, 40, code == 2 || code == 3 ? 71 : 90, code == 2 || code == 3 ? 90 : 71};
      int qx = q.x, qy = q.y, qw = q.width, qh = q.height;
      if (pass) qx += qw >> 3, qy += qh >> 3, qw -= qw >> 3, qh -= qh >> 3;
      const int a = qx + (qw >> 1) - (qh >> 1), px = 50, py = 40, pw = cut.rect.width, ph = cut.rect.height;
      const bool m = pass == 3;
      SDRect want{};
      if (code == 1 || code == 4) {
        want.left = m ? px + pw - (a + qh) * pw / 48 : px + a * pw / 48;
        want.right = m ? px + pw - a * pw / 48 : px + (a + qh) * pw / 48;
        want.top = code == 1 ? py + qy * ph / 38 : py + ph - (qy + qh) * ph / 38;
        want.bottom = code == 1 ? py + (qy + qh) * ph / 38 : py + ph - qy * ph / 38;
      } else if (code == 2) {
        want = {px + qy * pw / 38, m ? py + a * ph / 48 : py + (48 - a - qh) * ph / 48, px + (qy + qh) * pw / 38,
                m ? py + (a + qh) * ph / 48 : py + (48 - a) * ph / 48};
      } else {
        want = {px + (38 - qy - qh) * pw / 38, m ? py + ph - (a + qh) * ph / 48 : py + a * ph / 48,
                px + (38 - qy) * pw / 38, m ? py + ph - a * ph / 48 : py + (a + qh) * ph / 48};
      }
      const SDRect got = sdMapBack(q, cut);
      EXPECT_EQ(got.left, want.left);
      EXPECT_EQ(got.top, want.top);
      EXPECT_EQ(got.right, want.right);
      EXPECT_EQ(got.bottom, want.bottom);
    }
  // A turned cut: the square of side qh x pw / 48 about the mapped centre.
  SdCut cut;
  cut.code = 7, cut.pass = 3, cut.mirror = 1;
  cut.rect = SdPatchRect{0, 0, 96, 76};
  cut.cr = 30000, cut.sr = -12000, cut.x0 = 100 << 15, cut.y0 = 80 << 15;
  // Pass 3 narrows first: {16, 12, 18, 14}.
  const int nx = q.x + (q.width >> 3), ny = q.y + (q.height >> 3), nw = q.width - (q.width >> 3), nh = q.height - (q.height >> 3);
  const int mx = 47 - (nx + (nw >> 1)), my = ny + (nh >> 1), half = ((nh * 96) / 48) >> 1;
  const int Xc = static_cast<int>((int64_t{100 << 15} + 30000LL * mx - 12000LL * my) >> 15);
  const int Yc = static_cast<int>((int64_t{80 << 15} + 30000LL * my + 12000LL * mx) >> 15);
  const SDRect got = sdMapBack(q, cut);
  EXPECT_EQ(got.left, Xc + 1 - half);
  EXPECT_EQ(got.top, Yc + 1 - half);
  EXPECT_EQ(got.right, Xc + half);
  EXPECT_EQ(got.bottom, Yc + half);
}

TEST(SmileEngine, ArgumentErrors) {
  Pool p;
  SDHandle e = nullptr;
  const SmileParam good{12, 1, 0};
  struct InitCase {
    const char *what;
    SmileParam param;
    int32_t want;
  } init_cases[] = {{"size 16", {16, 1, 0}, SD_ERR_PARAM_SIZE}, {"mode 5", {12, 5, 0}, SD_ERR_ARGUMENT},
                    {"dual 2", {12, 1, 2}, SD_ERR_ARGUMENT},     {"mode -1", {12, -1, 0}, SD_ERR_ARGUMENT}};
  for (const auto &c : init_cases) {
    EXPECT_EQ(SD_Init(p.pool, &e, &c.param), c.want) << c.what;
    EXPECT_EQ(e, nullptr);
  }
  EXPECT_EQ(SD_Init(p.pool, nullptr, &good), SD_ERR_ARGUMENT);
  EXPECT_EQ(SD_Init(p.pool, &e, nullptr), SD_ERR_ARGUMENT);
  {
    Pool small(100000);
    EXPECT_EQ(SD_Init(small.pool, &e, &good), SD_ERR_MEMORY);
    EXPECT_EQ(e, nullptr);
  }
  ASSERT_EQ(SD_Init(p.pool, &e, &good), SD_OK);
  SDHandle again = e;
  EXPECT_EQ(SD_Init(p.pool, &again, &good), SD_ERR_NOT_EMPTY);
  std::vector<uint8_t> px(640 * 480, 90);
  const EngineImage im = Grey(640, 480, px.data());
  SDRect rects[51];
  int32_t codes[51];
  for (int i = 0; i < 51; ++i) rects[i] = SDRect{100, 100, 199, 199}, codes[i] = 1;
  SmileResult res{};
  struct ProcCase {
    const char *what;
    SDRect rect;
    int32_t code, count, format;
    int32_t want;
  } cases[] = {{"fine", {100, 100, 199, 199}, 1, 1, 0x701, SD_OK},
               {"no faces", {100, 100, 199, 199}, 1, 0, 0x701, SD_ERR_ARGUMENT},
               {"51 faces", {100, 100, 199, 199}, 1, 51, 0x701, SD_ERR_ARGUMENT},
               {"left = right", {100, 100, 100, 199}, 1, 1, 0x701, SD_ERR_ARGUMENT},
               {"right = width", {100, 100, 640, 199}, 1, 1, 0x701, SD_ERR_ARGUMENT},
               {"bottom = height", {100, 100, 199, 480}, 1, 1, 0x701, SD_ERR_ARGUMENT},
               {"orientation 0", {100, 100, 199, 199}, 0, 1, 0x701, SD_ERR_ARGUMENT},
               {"orientation 13", {100, 100, 199, 199}, 13, 1, 0x701, SD_ERR_ARGUMENT},
               {"format 0x204", {100, 100, 199, 199}, 1, 1, 0x204, SD_ERR_ARGUMENT}};
  for (const auto &c : cases) {
    rects[0] = c.rect, codes[0] = c.code;
    const SmileFaceList faces{rects, codes, c.count};
    EngineImage img = im;
    img.format = c.format;
    EXPECT_EQ(SD_Process(e, &img, &faces, &res, nullptr, nullptr), c.want) << c.what;
    EXPECT_EQ(SD_ProcessTracked(e, &img, &faces, &res, nullptr, nullptr), c.want) << c.what;
  }
  const SmileFaceList one{rects, codes, 1};
  rects[0] = SDRect{100, 100, 199, 199}, codes[0] = 1;
  EXPECT_EQ(SD_Process(nullptr, &im, &one, &res, nullptr, nullptr), SD_ERR_ARGUMENT);
  EXPECT_EQ(SD_Process(e, &im, &one, nullptr, nullptr, nullptr), SD_ERR_ARGUMENT);
  EXPECT_EQ(res.count, 1);
  EXPECT_EQ(res.values[0], 0);  // a flat image: every window is rejected
  // An abort callback that always stops: 6 after the first cut.
  auto stop = [](int32_t, void *n) -> int32_t { return ++*static_cast<int *>(n), 1; };
  int polls = 0;
  EXPECT_EQ(SD_Process(e, &im, &one, &res, stop, &polls), SD_STOPPED);
  EXPECT_EQ(polls, 1);
  EXPECT_EQ(SD_UnInit(nullptr), SD_ERR_ARGUMENT);
  EXPECT_EQ(SD_UnInit(e), SD_OK);
  MMemStats st{};
  MMemGetStats(p.pool, &st);
  EXPECT_EQ(st.used_chunks, 0);
  // All six cascades are built from the trained files in tables/.
  EXPECT_EQ(SD_TablesTrained(), 1);
  EXPECT_STREQ(SD_GetVersion()->notice, "Lumetta smile classifier");
}

TEST(SmileEngine, EveryBuiltInCascadeIsTrainedWithTheStagesItsModeNeeds) {
  // A at least 12 stages, B at least 10, C 9, D, E and F 8; none is its placeholder.
  const int32_t stages[6][2] = {{12, 64}, {10, 64}, {9, 9}, {8, 8}, {8, 8}, {8, 8}};
  Pool p;
  for (int i = 0; i < 6; ++i) {
    const sdtables::Shape &shape = sdtables::kShapes[i];
    SCOPED_TRACE(shape.name);
    const std::vector<uint8_t> placeholder = sdtables::Untrained(shape);
    const SdStoredTable &t = kSdBuiltinTables[i];
    EXPECT_FALSE(t.size == placeholder.size() && std::memcmp(t.bytes, placeholder.data(), t.size) == 0);
    SdCascade *c = sdCascadeLoad(t.bytes, t.size, kSdScales, p.pool);
    ASSERT_NE(c, nullptr);
    EXPECT_GE(c->stage_count, stages[i][0]);
    EXPECT_LE(c->stage_count, stages[i][1]);
    EXPECT_GE(c->weak_total, c->stage_count);
    sdCascadeRelease(&c, p.pool);
    EXPECT_EQ(c, nullptr);
  }
}

// A cascade built by hand over a 20 x 14 window: one stage, one kind-1 feature (left half minus
// right half of a 4 x 4 pair), accepting when the left is the brighter.
std::vector<uint8_t> BrightLeft() {
  sdtables::Stage st;
  sdtables::Weak w;
  w.kind = 1;
  w.descriptor = {{4, 5, 4, 4, 8, 5, 4, 4}};
  w.offset = 1 << 20;
  w.scale = 1 << 14;
  for (int b = 0; b < 48; ++b) w.table[b] = b >= 10 ? 100 : -100;
  st.weak.push_back(w);
  st.threshold = 0;
  return sdtables::Write({st});
}

TEST(SmileCascade, HandBuiltCascadeAndItsPass) {
  Pool p;
  SDHandle e = nullptr;
  const SmileParam param{12, 1, 0};
  ASSERT_EQ(SD_Init(p.pool, &e, &param), SD_OK);
  const std::vector<uint8_t> stored = BrightLeft();
  SdCascade *c = sdCascadeLoad(stored.data(), stored.size(), kSdScales, p.pool);
  ASSERT_NE(c, nullptr);
  c->sum16 = *e->sum16, c->sqsum = *e->sqsum;
  sdCascadeSetWindow(c);
  sdCascadePrepare(c);
  EXPECT_EQ(c->stages[0].features[0], 4u | 0u << 5 | 5u << 10 | 0u << 15 | 4u << 20 | 4u << 25);
  // A truncated table is refused.
  EXPECT_EQ(sdCascadeLoad(stored.data(), stored.size() - 1, kSdScales, p.pool), nullptr);
  // Uniform patch: every window flat, nothing found.
  std::memset(e->patch->pixels, 120, static_cast<size_t>(e->patch->pitch) * kSdPatchH);
  int32_t value = 0;
  MxRect found{};
  mxStorageReset(e->storage, e->pool);
  ASSERT_EQ(sdRunPass(e, c, 1, 3, nullptr, 0, 0, false, 0, 31, &value, &found, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(value, 0);
  int64_t margin = 0;
  int32_t inv = 0;
  mxIntegral16(e->patch->pixels, e->patch->pitch, reinterpret_cast<uint16_t *>(e->sum16->pixels), e->sum16->pitch,
               reinterpret_cast<uint32_t *>(e->sqsum->pixels), e->sqsum->pitch, 48, 38);
  EXPECT_EQ(sdCascadeEval(c, 3, 3, &margin, 0, &inv), 0);
  // A patch bright on the left of a vertical edge at column 24: windows whose feature pair
  // straddles the edge accept, in one group, so the mouth is found.
  for (int y = 0; y < kSdPatchH; ++y)
    for (int x = 0; x < kSdPatchW; ++x) e->patch->pixels[y * e->patch->pitch + x] = x < 24 ? 200 : 40;
  mxIntegral16(e->patch->pixels, e->patch->pitch, reinterpret_cast<uint16_t *>(e->sum16->pixels), e->sum16->pitch,
               reinterpret_cast<uint32_t *>(e->sqsum->pixels), e->sqsum->pitch, 48, 38);
  EXPECT_EQ(sdCascadeEval(c, 24 - 8, 3, &margin, 0, &inv), -1);
  EXPECT_EQ(sdCascadeEval(c, 24 - 2, 3, &margin, 0, &inv), 1);  // the pair right of the edge
  mxStorageReset(e->storage, e->pool);
  ASSERT_EQ(sdRunPass(e, c, 1, 3, nullptr, 0, 0, false, 0, 31, &value, &found, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(value, 1);
  // Scale 4 first: its image is the patch scaled by 1 / 1.749 (the edge near column 13.7), whose
  // 5 x 7 positions accept only at x = 4; the first three rows group into the mean of
  // {8, 1}, {8, 3}, {8, 4} with the scale's 35 x 24.
  EXPECT_EQ(found.x, 8);
  EXPECT_EQ(found.y, 3);
  EXPECT_EQ(found.width, 35);
  EXPECT_EQ(found.height, 24);
  // Stages in use 0 accepts every non-flat window.
  c->stages_in_use = 0;
  EXPECT_EQ(sdCascadeEval(c, 30, 3, &margin, 0, &inv), -1);
  sdCascadeRelease(&c, p.pool);
  EXPECT_EQ(SD_UnInit(e), SD_OK);
}

// A feature value from its kind and 8-byte descriptor, with R(x, y, w, h) a rectangle sum.
template <class Sum>
int32_t DirectFeature(int kind, const std::array<uint8_t, 8> &d, Sum R) {
  const int x1 = d[0], y1 = d[1], w1 = d[2], h1 = d[3], x2 = d[4], y2 = d[5], w2 = d[6], h2 = d[7];
  switch (kind) {
    case 1: return R(x1, y1, w2, h2) - R(x1 + w2, y1, w2, h2);
    case 2: return R(x1, y1, w2, h2) - R(x1, y1 + h2, w2, h2);
    case 3: return 3 * R(x2, y2, w2, h2) - R(x2 - w2, y2, 3 * w2, h2);
    case 4: return 3 * R(x2, y2, w2, h2) - R(x2, y2 - h2, w2, 3 * h2);
    case 5: return 2 * R(x1, y1, w2, h2) + 2 * R(x1 + w2, y1 + h2, w2, h2) - R(x1, y1, 2 * w2, 2 * h2);
    case 6: return R(x2, y2, w1, h1) - R(x1, y1, w1, h1);
    case 7: return R(x2, y2, h1, w1) - R(x1, y1, w1, h1);
    case 8: return 3 * R(x2, y1, w2, h2) - R(x1, y1, 3 * w2, h2);
    case 9: return 3 * R(x1, y2, w2, h2) - R(x1, y1, w2, 3 * h2);
    case 10: return 4 * R(x2, y1, w2, h2) - R(x1, y1, 4 * w2, h2);
    case 11: return 4 * R(x1, y2, w2, h2) - R(x1, y1, w2, 4 * h2);
    case 12: return 2 * R(x2, y1, w2, h2) - R(x1, y1, 2 * w2, h2);
    default: return 2 * R(x1, y2, w2, h2) - R(x1, y1, w2, 2 * h2);
  }
}

// The engine's patch filled with noise, its integrals built, and a window origin drawn: its
// rectangle sums taken pixel by pixel (modulo 65,536) and its norm over the inner 18 x 12.
struct NoiseWindow {
  const uint8_t *img;
  int pitch, ox, oy;
  NoiseWindow(SDHandle e, std::mt19937 &rng) : img(e->patch->pixels), pitch(e->patch->pitch) {
    uint8_t *p = e->patch->pixels;
    for (int y = 0; y < kSdPatchH; ++y)
      for (int x = 0; x < kSdPatchW; ++x) p[y * pitch + x] = static_cast<uint8_t>(rng() % 256);
    mxIntegral16(p, pitch, reinterpret_cast<uint16_t *>(e->sum16->pixels), e->sum16->pitch,
                 reinterpret_cast<uint32_t *>(e->sqsum->pixels), e->sqsum->pitch, 48, 38);
    ox = static_cast<int>(rng() % 27), oy = static_cast<int>(rng() % 24);
  }
  int32_t Sum(int X, int Y, int w, int h) const {
    uint32_t s = 0;
    for (int y = Y; y < Y + h; ++y)
      for (int x = X; x < X + w; ++x) s += img[(oy + y) * pitch + ox + x];
    return static_cast<int32_t>(s & 0xFFFF);
  }
  int64_t Norm() const {
    int64_t sum = 0, sq = 0;
    for (int y = 1; y < 13; ++y)
      for (int x = 1; x < 19; ++x) {
        const int v = img[(oy + y) * pitch + ox + x];
        sum += v, sq += v * v;
      }
    return static_cast<int64_t>(std::floor(std::sqrt(static_cast<double>(216 * sq - sum * sum))));
  }
};

// Every feature kind against rectangle sums taken pixel by pixel: the look-up table holds its own
// bin numbers, so the margin is the sum of the bins minus the threshold.
TEST(SmileCascade, EvaluationAgainstDirectSums) {
  Pool p;
  SDHandle e = nullptr;
  const SmileParam param{12, 1, 0};
  ASSERT_EQ(SD_Init(p.pool, &e, &param), SD_OK);
  std::mt19937 rng(5);
  sdtables::Stage st;
  st.threshold = -1000000;
  struct Desc {
    int kind;
    std::array<uint8_t, 8> d;
  };
  const Desc descs[] = {{1, {{2, 3, 0, 0, 0, 0, 4, 3}}},   {2, {{3, 1, 0, 0, 0, 0, 5, 4}}},  {3, {{0, 0, 0, 0, 5, 2, 3, 4}}},
                        {4, {{0, 0, 0, 0, 2, 5, 6, 3}}},   {5, {{1, 2, 0, 0, 0, 0, 6, 5}}},  {6, {{1, 1, 5, 4, 9, 6, 5, 4}}},
                        {7, {{2, 2, 6, 3, 10, 4, 0, 0}}},  {8, {{1, 3, 0, 0, 7, 0, 4, 5}}},  {9, {{3, 0, 0, 0, 0, 4, 5, 3}}},
                        {10, {{0, 2, 0, 0, 8, 0, 4, 6}}},  {11, {{2, 1, 0, 0, 0, 6, 7, 3}}}, {12, {{4, 1, 0, 0, 9, 0, 6, 5}}},
                        {13, {{5, 0, 0, 0, 0, 6, 7, 6}}}};
  for (const Desc &d : descs) {
    sdtables::Weak w;
    w.kind = d.kind;
    w.descriptor = d.d;
    w.offset = 1 << 22;
    w.scale = 3000 + 1000 * d.kind;
    for (int b = 0; b < 48; ++b) w.table[b] = b;
    st.weak.push_back(w);
  }
  const std::vector<uint8_t> stored = sdtables::Write({st});
  SdCascade *c = sdCascadeLoad(stored.data(), stored.size(), kSdScales, p.pool);
  ASSERT_NE(c, nullptr);
  c->sum16 = *e->sum16, c->sqsum = *e->sqsum;
  sdCascadeSetWindow(c);
  sdCascadePrepare(c);
  for (int trial = 0; trial < 20; ++trial) {
    const NoiseWindow win(e, rng);
    const int ox = win.ox, oy = win.oy;
    auto R = [&](int X, int Y, int w, int h) { return win.Sum(X, Y, w, h); };
    const int64_t n = win.Norm();
    ASSERT_GT(n, 0);
    const int32_t inv = static_cast<int32_t>((int64_t{1} << 27) / n);
    int64_t t = 0;
    for (const Desc &d : descs) {
      const int32_t f = DirectFeature(d.kind, d.d, R);
      const int32_t scale = 3000 + 1000 * d.kind;
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(f) * static_cast<uint32_t>(inv) + (1u << 22)) >> 14;
      int32_t bin = static_cast<int32_t>(static_cast<uint32_t>(scale * 48 / 47) * static_cast<uint32_t>(v)) >> 20;
      t += std::clamp(bin, 0, 47);
    }
    int64_t margin = 0;
    int32_t got_inv = 0;
    ASSERT_EQ(sdCascadeEval(c, ox, oy, &margin, 0, &got_inv), -1) << trial;
    EXPECT_EQ(got_inv, inv) << trial;
    EXPECT_EQ(margin, t + 1000000) << trial;
    // With the given inverse norm the result is the same; a threshold above the sum rejects.
    int64_t again = 0;
    ASSERT_EQ(sdCascadeEval(c, ox, oy, &again, 1, &got_inv), -1);
    EXPECT_EQ(again, margin);
  }
  c->stages[0].threshold = 1 << 30;
  int64_t m = 0;
  int32_t inv = 0;
  EXPECT_EQ(sdCascadeEval(c, 3, 3, &m, 0, &inv), 1);
  sdCascadeRelease(&c, p.pool);
  EXPECT_EQ(SD_UnInit(e), SD_OK);
}

// Two stages of several learners of every kind, each learner with a table of its own: the stage
// sums and the stage that rejects follow from rectangle sums taken pixel by pixel.
TEST(SmileCascade, StagesOfManyLearnersAgainstDirectSums) {
  Pool p;
  SDHandle e = nullptr;
  const SmileParam param{12, 1, 0};
  ASSERT_EQ(SD_Init(p.pool, &e, &param), SD_OK);
  std::mt19937 rng(11);
  struct Learner {
    int kind;
    std::array<uint8_t, 8> d;
    int32_t offset, scale, base;
  };
  std::vector<Learner> learners[2];
  std::vector<sdtables::Stage> stages(2);
  int32_t base = 0;
  for (int k = 0; k < 2; ++k) {
    stages[k].threshold = -2000000000;
    for (int kind = 1; kind <= 13; ++kind)
      for (int n = 0; n < 3;) {
        // The third of each kind with a steep scale, so that its bins reach both ends.
        const int32_t scale = static_cast<int32_t>(n == 2 ? 300000 + rng() % 600000 : 2000 + rng() % 20000);
        Learner l{kind, {}, static_cast<int32_t>(rng() % (1 << 23)) - (1 << 22), scale, base};
        for (auto &b : l.d) b = static_cast<uint8_t>(rng() % 12);
        bool inside = true;
        DirectFeature(kind, l.d, [&](int x, int y, int w, int h) {
          inside = inside && x >= 0 && y >= 0 && w >= 1 && h >= 1 && x + w <= 20 && y + h <= 14;
          return 0;
        });
        if (!inside) continue;
        sdtables::Weak w;
        w.kind = kind, w.descriptor = l.d, w.offset = l.offset, w.scale = l.scale;
        for (int b = 0; b < 48; ++b) w.table[b] = base + 7 * b;
        base += 1000;
        stages[k].weak.push_back(w);
        learners[k].push_back(l);
        ++n;
      }
  }
  const std::vector<uint8_t> stored = sdtables::Write(stages);
  SdCascade *c = sdCascadeLoad(stored.data(), stored.size(), kSdScales, p.pool);
  ASSERT_NE(c, nullptr);
  c->sum16 = *e->sum16, c->sqsum = *e->sqsum;
  sdCascadeSetWindow(c);
  sdCascadePrepare(c);
  for (int trial = 0; trial < 10; ++trial) {
    const NoiseWindow win(e, rng);
    const int ox = win.ox, oy = win.oy;
    auto R = [&](int X, int Y, int w, int h) { return win.Sum(X, Y, w, h); };
    const int32_t inv = static_cast<int32_t>((int64_t{1} << 27) / win.Norm());
    int64_t t[2] = {0, 0};
    for (int k = 0; k < 2; ++k)
      for (const Learner &l : learners[k]) {
        const int32_t f = DirectFeature(l.kind, l.d, R);
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(f) * static_cast<uint32_t>(inv) +
                                               static_cast<uint32_t>(l.offset)) >> 14;
        const int32_t bin = static_cast<int32_t>(static_cast<uint32_t>(l.scale * 48 / 47) * static_cast<uint32_t>(v)) >> 20;
        t[k] += l.base + 7 * std::clamp(bin, 0, 47);
      }
    c->stages[1].threshold = -2000000000;
    int64_t margin = 0;
    int32_t got_inv = 0;
    ASSERT_EQ(sdCascadeEval(c, ox, oy, &margin, 0, &got_inv), -1) << trial;
    EXPECT_EQ(margin, t[0] + t[1] + 4000000000LL) << trial;
    // A second threshold at its stage's sum rejects there, with the first stage's margin.
    c->stages[1].threshold = static_cast<int32_t>(t[1]);
    ASSERT_EQ(sdCascadeEval(c, ox, oy, &margin, 0, &got_inv), 2) << trial;
    EXPECT_EQ(margin, t[0] + 2000000000LL) << trial;
  }
  sdCascadeRelease(&c, p.pool);
  EXPECT_EQ(SD_UnInit(e), SD_OK);
}

// A cascade with no stage accepts every non-flat window. With a minimum group of 1 the first hit
// (scale 4, position 0, 0; scale 0 alone with mask 1) is the found rectangle; with a group too
// large to reach, the tracked pass keeps the last 16 hits as the face's history.
TEST(SmileCascade, HitRectanglesAndHistory) {
  Pool p;
  SDHandle e = nullptr;
  const SmileParam param{12, 1, 0};
  ASSERT_EQ(SD_Init(p.pool, &e, &param), SD_OK);
  const std::vector<uint8_t> stored = BrightLeft();
  SdCascade *c = sdCascadeLoad(stored.data(), stored.size(), kSdScales, p.pool);
  ASSERT_NE(c, nullptr);
  c->sum16 = *e->sum16, c->sqsum = *e->sqsum;
  sdCascadeSetWindow(c);
  sdCascadePrepare(c);
  std::mt19937 rng(3);
  for (int i = 0; i < kSdPatchW * (kSdPatchH + 1); ++i) e->patch->pixels[i] = static_cast<uint8_t>(rng() % 256);
  const struct {
    int32_t mask;
    MxRect want;
  } cases[] = {{31, {1, 1, 35, 24}}, {1, {1, 1, 20, 14}}, {4, {1, 1, 26, 19}}};
  for (const auto &k : cases) {
    int32_t value = 0;
    MxRect found{};
    mxStorageReset(e->storage, e->pool);
    ASSERT_EQ(sdRunPass(e, c, 0, 1, nullptr, 0, 0, false, 0, k.mask, &value, &found, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(found.x, k.want.x) << k.mask;
    EXPECT_EQ(found.y, k.want.y) << k.mask;
    EXPECT_EQ(found.width, k.want.width) << k.mask;
    EXPECT_EQ(found.height, k.want.height) << k.mask;
  }
  // Tracked: scales 4, 3, 2 in the first call; every window accepted (x steps by one), no group.
  SDRect history[16];
  int32_t count = 0, had = 0;
  const SDRect old[2] = {{5, 5, 24, 18}, {6, 6, 25, 19}};
  const SdTrackHook hook{old, 2, history, &count, &had};
  int32_t value = 0;
  MxRect found{};
  mxStorageReset(e->storage, e->pool);
  ASSERT_EQ(sdRunPass(e, c, 0, 100000, nullptr, 0, 0, false, 0, 28, &value, &found, nullptr, nullptr, &hook), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(had, 1);
  ASSERT_EQ(count, 16);
  // The last window of scale 2 (36 x 29: 14 x 14 positions) is (13, 13).
  EXPECT_EQ(history[15].left, 18);
  EXPECT_EQ(history[15].top, 18);
  EXPECT_EQ(history[15].right, 18 + 26 - 1);
  EXPECT_EQ(history[15].bottom, 18 + 19 - 1);
  EXPECT_EQ(history[14].left, (12 * sdScale(2) + sdScale(2) / 2 + (1 << 23)) >> 24);
  sdCascadeRelease(&c, p.pool);
  EXPECT_EQ(SD_UnInit(e), SD_OK);
}

TEST(SmileCascade, ScaleTables) {
  const int32_t kW[5] = {48, 42, 36, 32, 27}, kH[5] = {38, 33, 29, 25, 22};
  for (int k = 0; k < 5; ++k) {
    const int32_t inv = sdInverseScale(k);
    EXPECT_EQ((48LL * inv + (1 << 23)) >> 24, kW[k]) << k;
    EXPECT_EQ((38LL * inv + (1 << 23)) >> 24, kH[k]) << k;
  }
  const int32_t kSteps[4] = {1178, 1354, 1557, 1791};
  for (int k = 1; k < 5; ++k) EXPECT_EQ(static_cast<int32_t>(sdResizeFactor(k) * 1024 + 0.5), kSteps[k - 1]) << k;
  EXPECT_EQ(sdScale(0), 1 << 24);
  for (int k = 0; k < 5; ++k) {
    const SdScaleGrid g = sdScaleGrid(k);
    EXPECT_EQ(g.width, kW[k]) << k;
    EXPECT_EQ(g.height, kH[k]) << k;
    // 20 x 14 windows, nx = floor(W - 21.5), ny = floor(H - 14.5)
    EXPECT_EQ(g.nx, kW[k] - 22) << k;
    EXPECT_EQ(g.ny, kH[k] - 15) << k;
    EXPECT_EQ(g.step, k == 0 ? 1024 : kSteps[k - 1]) << k;
  }
  // The last window of scale 2 is (13, 13): rectangle (18, 18) 26 x 19 in patch pixels.
  const MxRect r = sdWindowRect(sdScale(2), 13, 13);
  EXPECT_EQ(r.x, 18);
  EXPECT_EQ(r.y, 18);
  EXPECT_EQ(r.width, 26);
  EXPECT_EQ(r.height, 19);
  // floor(2 x 1.3225 + 0.66125 + 0.5) = 3
  const MxRect r2 = sdWindowRect(sdScale(2), 2, 2);
  EXPECT_EQ(r2.x, 3);
  EXPECT_EQ(r2.y, 3);
  // floor(x s + s / 2 + 0.5): at scale 0 the window (5, 9) starts at (6, 10).
  const MxRect r0 = sdWindowRect(sdScale(0), 5, 9);
  EXPECT_EQ(r0.x, 6);
  EXPECT_EQ(r0.y, 10);
  EXPECT_EQ(r0.width, 20);
  EXPECT_EQ(r0.height, 14);
}

// Scale 0 reads the patch itself; every smaller scale a bilinear shrink of it by 1.15^k.
TEST(SmileCascade, ScaledPatchIsThePatchAtScaleZeroAndItsShrinkBelow) {
  Pool p;
  SDHandle e = nullptr;
  const SmileParam param{12, 1, 0};
  ASSERT_EQ(SD_Init(p.pool, &e, &param), SD_OK);
  for (int y = 0; y <= kSdPatchH; ++y)
    for (int x = 0; x < kSdPatchW; ++x) e->patch->pixels[y * e->patch->pitch + x] = static_cast<uint8_t>(5 * x);
  for (int k = 0; k < 5; ++k) {
    const SdScaleGrid g = sdScaleGrid(k);
    int32_t pitch = 0;
    const uint8_t *img = sdScaledPatch(e, k, g, &pitch);
    if (k == 0) {
      EXPECT_EQ(img, e->patch->pixels);
      EXPECT_EQ(pitch, e->patch->pitch);
      continue;
    }
    EXPECT_EQ(img, e->scaled->pixels) << k;
    EXPECT_EQ(pitch, e->scaled->pitch) << k;
    const double f = std::pow(1.15, k);
    for (int y = 0; y < g.height; y += 7)
      for (int x = 0; x < g.width - 1; ++x)
        EXPECT_NEAR(img[y * pitch + x], 5 * x * f, 2.5) << k << " " << x << "," << y;
  }
  EXPECT_EQ(SD_UnInit(e), SD_OK);
}

TEST(SmileTracked, NeutralFaceCyclesTheStates) {
  Pool p;
  SDHandle e = nullptr;
  const SmileParam param{12, 1, 0};
  ASSERT_EQ(SD_Init(p.pool, &e, &param), SD_OK);
  const FDTestGrey photo = fdLoadTestGrey("grace_hopper.jpg");
  ASSERT_GT(photo.width, 0);
  std::vector<uint8_t> px = photo.pixels;
  const EngineImage im = Grey(photo.width, photo.height, px.data());
  // Her face as the program's detector squares it.
  const SDRect face{170, 134, 348, 312};
  const int32_t code = 1;
  const SmileFaceList faces{&face, &code, 1};
  SmileResult res{};
  // Her neutral mouth is no smile: states 0, 2, 3, three calls each, then 0 again.
  const int32_t want_state[] = {0, 0, 0, 2, 2, 2, 3, 3, 3, 0, 0};
  const int32_t want_mask[] = {28, 2, 1, 28, 2, 1, 28, 2, 1, 28, 2};
  for (size_t call = 0; call < sizeof want_state / sizeof *want_state; ++call) {
    SCOPED_TRACE(call);
    EXPECT_EQ(e->track->state[0], call == 0 ? 0 : want_state[call]);
    ASSERT_EQ(SD_ProcessTracked(e, &im, &faces, &res, nullptr, nullptr), SD_OK);
    EXPECT_EQ(e->config[7], want_state[call]);
    EXPECT_EQ(e->config[10], want_mask[call]);
    EXPECT_EQ(e->track->tracked, 1);
    EXPECT_EQ(res.values[0], 0);
  }
  EXPECT_EQ(SD_UnInit(e), SD_OK);
}

TEST(SmileTracked, OverlapSlotsAndCompaction) {
  // Overlap: more than half of b and a quarter of a.
  EXPECT_EQ(sdFacesOverlap({0, 0, 99, 99}, {10, 10, 109, 109}), 1);
  EXPECT_EQ(sdFacesOverlap({0, 0, 99, 99}, {60, 60, 159, 159}), 0);
  EXPECT_EQ(sdFacesOverlap({0, 0, 399, 399}, {10, 10, 59, 59}), 0);  // under a quarter of a
  EXPECT_EQ(sdFacesOverlap({0, 0, 9, 9}, {9, 0, 20, 9}), 0);         // touching edge only
  Pool p;
  SDHandle e = nullptr;
  const SmileParam param{12, 0, 0};
  ASSERT_EQ(SD_Init(p.pool, &e, &param), SD_OK);
  std::vector<uint8_t> px(1000 * 400, 90);
  const EngineImage im = Grey(1000, 400, px.data());
  // Fifty faces: forty-nine are tracked, the fiftieth finds no slot.
  std::vector<SDRect> rects;
  std::vector<int32_t> codes(50, 1);
  for (int i = 0; i < 50; ++i) rects.push_back(SDRect{(i % 25) * 40, (i / 25) * 200, (i % 25) * 40 + 35, (i / 25) * 200 + 150});
  const SmileFaceList all{rects.data(), codes.data(), 50};
  SmileResult res{};
  ASSERT_EQ(SD_ProcessTracked(e, &im, &all, &res, nullptr, nullptr), SD_OK);
  EXPECT_EQ(res.count, 50);
  EXPECT_EQ(e->track->tracked, 49);
  // Next call with only the third face: it keeps its counter (one call made) and moves to slot 0.
  const SmileFaceList third{&rects[2], codes.data(), 1};
  ASSERT_EQ(SD_ProcessTracked(e, &im, &third, &res, nullptr, nullptr), SD_OK);
  EXPECT_EQ(e->track->tracked, 1);
  EXPECT_EQ(e->track->rects[0].left, rects[2].left);
  EXPECT_EQ(e->track->counter[0], 2);
  EXPECT_EQ(SD_UnInit(e), SD_OK);
}

}  // namespace
