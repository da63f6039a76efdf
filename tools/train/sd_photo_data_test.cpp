#include "sd_photo_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "canonical.h"
#include "facedata.h"
#include "fd_detector.h"
#include "imageio.h"
#include "mmem.h"
#include "pixel_format.h"

namespace fd = lumetta::facedata;
namespace tr = lumetta::train;
namespace sm = lumetta::train::smile;

namespace {

const std::string kSdpData = LUMETTA_TEST_DATA;

struct SdpPortrait {
  tr::Image rgb;
  fd::SquareBox box;
};

SdpPortrait SdpLoad(const std::string &name) {
  SdpPortrait p;
  fd::PhotoLabel label;
  std::string error;
  EXPECT_TRUE(fd::ReadPhotoLabel(kSdpData + "/" + name + ".json", &label, &error)) << error;
  p.box = fd::CanonicalBox(label.faces.at(0).points);
  auto img = imageio::ReadImage(kSdpData + "/" + label.image, imageio::PixelLayout::RGB);
  EXPECT_TRUE(img.ok());
  p.rgb = tr::MakeImage(img.value.width(), img.value.height(), 3);
  for (int y = 0; y < p.rgb.height; ++y)
    std::memcpy(p.rgb.at(0, y), img.value.row(y), static_cast<size_t>(p.rgb.width) * 3);
  return p;
}

struct SdpEngine {
  std::vector<uint8_t> block = std::vector<uint8_t>(8u << 20);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  SDHandle e = nullptr;
  explicit SdpEngine(int32_t mode) {
    const SmileParam p{12, mode, 0};
    EXPECT_EQ(SD_Init(pool, &e, &p), SD_OK);
  }
  ~SdpEngine() {
    SD_UnInit(e);
    MMemMgrDestroy(pool);
  }
};

std::vector<uint8_t> SdpYuyv(const tr::Image &rgb) {
  std::vector<uint8_t> out(static_cast<size_t>(rgb.width & ~1) * rgb.height * 2);
  RGB24ToYUYV(rgb.pixels.data(), rgb.width & ~1, rgb.height, rgb.width * 3, out.data());
  return out;
}

// The portrait as the engine's YUYV picture; im points into yuyv.
struct SdpPicture {
  std::vector<uint8_t> yuyv;
  EngineImage im{};
};

SdpPicture SdpPictureOf(const tr::Image &rgb) {
  SdpPicture pic;
  pic.yuyv = SdpYuyv(rgb);
  pic.im.format = 0x501, pic.im.width = rgb.width & ~1, pic.im.height = rgb.height, pic.im.planes[0] = pic.yuyv.data();
  pic.im.pitches[0] = 2 * pic.im.width;
  return pic;
}

}  // namespace

// The decision made again from the three stored cuts is SD_Process's, in every mode, for boxes
// around the face and beside it (so that both answers occur).
TEST(SmilePhotoData, DecisionFromStoredCutsIsSdProcess) {
  int said[2] = {0, 0};
  for (const char *name : {"astronaut", "grace_hopper"}) {
    const SdpPortrait p = SdpLoad(name);
    const SdpPicture pic = SdpPictureOf(p.rgb);
    const EngineImage &im = pic.im;
    for (int32_t mode = 0; mode <= 4; ++mode) {
      SdpEngine en(mode);
      for (double scale : {0.8, 1.0, 1.25})
        for (double dx : {-0.3, -0.1, 0.0, 0.1})
          for (double dy : {-0.2, 0.0, 0.15}) {
            const double s = p.box.side * scale;
            const int32_t l = static_cast<int32_t>(p.box.left + p.box.side / 2 - s / 2 + dx * s);
            const int32_t t = static_cast<int32_t>(p.box.top + p.box.side / 2 - s / 2 + dy * s);
            const SDRect box{std::max(l, 0), std::max(t, 0), std::min(l + static_cast<int32_t>(s), im.width - 1),
                             std::min(t + static_cast<int32_t>(s), im.height - 1)};
            std::array<sm::PassCut, 3> cuts;
            sm::CutPasses(im, box, &cuts);
            // Decided first, so that the engine's patch still holds the previous box's cut.
            const int32_t from_cuts = sm::DecideFromCuts(en.e, cuts);
            const int32_t code = FD_OR_0;
            SmileFaceList list{&box, &code, 1};
            SmileResult res{};
            ASSERT_EQ(SD_Process(en.e, &im, &list, &res, nullptr, nullptr), SD_OK);
            EXPECT_EQ(from_cuts, res.values[0]) << name << " mode " << mode << " " << scale << " " << dx << " " << dy;
            said[res.values[0] != 0]++;
          }
    }
  }
  EXPECT_GT(said[0], 0);
  EXPECT_GT(said[1], 0);
}

// The picture of a crop at a face size: a marked pixel at the mouth lands where the picture's
// mouth says, upright and mirrored, and the box scales with the picture.
TEST(SmilePhotoData, FacePictureMovesBoxAndMouthWithThePixels) {
  tr::Image crop = tr::MakeImage(40, 40, 3);
  std::fill(crop.pixels.begin(), crop.pixels.end(), 0);
  const int mx = 13, my = 27;
  for (int c = 0; c < 3; ++c) crop.at(mx, my)[c] = 255;
  const fd::SquareBox box{6, 4, 30};
  for (bool mirror : {false, true})
    for (double side : {60.0, 300.0}) {
      const sm::FacePicture pic = sm::MakeFacePicture(crop, box, mx, my, 10, side, mirror);
      // Padded by a quarter a side: 60 x 60 before the scale.
      const double k = std::lround(60 * side / 30) / 60.0;
      EXPECT_EQ(pic.rgb.width, std::lround(60 * side / 30));
      EXPECT_NEAR(pic.box.side, 30 * k, 1e-9);
      EXPECT_NEAR(pic.box.left, (mirror ? 40 - 6 - 30 + 10 : 6 + 10) * k, 1e-9);
      EXPECT_NEAR(pic.box.top, (4 + 10) * k, 1e-9);
      EXPECT_NEAR(pic.mw, 10 * k, 1e-9);
      // The brightness-weighted centre of the marked pixel's spread.
      double sx = 0, sy = 0, sw = 0;
      for (int y = 0; y < pic.rgb.height; ++y)
        for (int x = 0; x < pic.rgb.width; ++x) {
          const double v = pic.rgb.at(x, y)[0];
          sx += v * x, sy += v * y, sw += v;
        }
      ASSERT_GT(sw, 0);
      EXPECT_NEAR(sx / sw, pic.mx, 0.6) << mirror << " " << side;
      EXPECT_NEAR(sy / sw, pic.my, 0.6) << mirror << " " << side;
      EXPECT_NEAR(pic.mx, ((mirror ? 39 - mx : mx) + 10 + 0.5) * k - 0.5, 1e-9);
    }
  // At the box's own size the picture is the padded crop: the pad repeats the edge pixels.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) crop.at(x, y)[1] = static_cast<uint8_t>(3 * x + y);
  for (bool mirror : {false, true}) {
    const sm::FacePicture pic = sm::MakeFacePicture(crop, box, mx, my, 10, 30, mirror);
    ASSERT_EQ(pic.rgb.width, 60);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 60; ++x) {
        const int sx = std::clamp(x - 10, 0, 39), sy = std::clamp(y - 10, 0, 39);
        EXPECT_EQ(pic.rgb.at(x, y)[1], crop.at(mirror ? 39 - sx : sx, sy)[1]) << x << " " << y << " " << mirror;
      }
  }
}

// The face found on the portrait, classified in its alignment region, gets the decision of the
// whole photo's YUYV with the box moved back into photo pixels (the region holds every pixel the
// classifier reads for a face inside the photo), and the box overlaps the labelled one.
TEST(SmilePhotoData, RegionDecisionIsTheWholePhotosDecision) {
  for (const char *name : {"astronaut", "grace_hopper"}) {
    const SdpPortrait p = SdpLoad(name);
    sm::ProgramFace pf;
    ASSERT_TRUE(sm::FindProgramFace(p.rgb, p.box, &pf)) << name;
    EXPECT_GE(pf.iou, 0.3);
    // The region: even left edge, inside the photo, holding the photo's own YUYV bytes.
    EXPECT_EQ(pf.left % 2, 0);
    EXPECT_GE(pf.left, 0);
    EXPECT_GE(pf.top, 0);
    EXPECT_LE(pf.left + pf.width, p.rgb.width);
    EXPECT_LE(pf.top + pf.height, p.rgb.height);
    EXPECT_GE(pf.width, 2 * (pf.box.right - pf.box.left));
    EXPECT_EQ(pf.box.right - pf.box.left, pf.box.bottom - pf.box.top);
    const SdpPicture pic = SdpPictureOf(p.rgb);
    const std::vector<uint8_t> &whole = pic.yuyv;
    size_t differing = 0;
    for (int y = 0; y < pf.height; ++y)
      differing += std::memcmp(&pf.yuyv[static_cast<size_t>(y) * 2 * pf.width],
                               &whole[(static_cast<size_t>(y + pf.top) * (p.rgb.width & ~1) + pf.left) * 2],
                               static_cast<size_t>(2 * pf.width)) != 0;
    EXPECT_EQ(differing, 0u) << name;
    // A grey picture is not the program's input.
    tr::Image grey = tr::MakeImage(p.rgb.width, p.rgb.height, 1);
    sm::ProgramFace none;
    EXPECT_FALSE(sm::FindProgramFace(grey, p.box, &none));
    const EngineImage &im = pic.im;
    for (int32_t mode = 0; mode <= 4; ++mode) {
      SdpEngine en(mode);
      const SDRect box{pf.box.left + pf.left, pf.box.top + pf.top, pf.box.right + pf.left, pf.box.bottom + pf.top};
      const int32_t code = FD_OR_0;
      SmileFaceList list{&box, &code, 1};
      SmileResult res{};
      ASSERT_EQ(SD_Process(en.e, &im, &list, &res, nullptr, nullptr), SD_OK);
      EngineImage region = sm::RegionImage(pf);
      std::array<sm::PassCut, 3> cuts;
      sm::CutPasses(region, pf.box, &cuts);
      EXPECT_EQ(sm::DecideFromCuts(en.e, cuts), res.values[0]) << name << " mode " << mode;
    }
  }
}

// Cut faces read back as written, record after record.
TEST(SmilePhotoData, CutFacesReadBackAsWritten) {
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::tmpfile(), std::fclose);
  ASSERT_TRUE(f);
  sm::CutFace a;
  a.box = {1, 2, 30, 31}, a.mx = 10.5, a.my = 20.25, a.mw = 7;
  for (int i = 0; i < 3; ++i) {
    a.cuts[i].usable = static_cast<uint8_t>(i != 1);
    a.cuts[i].cut.rect = {i, 2 * i, 40 + i, 30 + i};
    a.cuts[i].cut.mirror = i == 2;
    for (size_t k = 0; k < a.cuts[i].patch.size(); ++k) a.cuts[i].patch[k] = static_cast<uint8_t>(k * 7 + i);
  }
  sm::WriteCutFace(f.get(), 5, 6, a);
  a.mx = 99;
  sm::WriteCutFace(f.get(), 7, 8, a);
  std::rewind(f.get());
  int32_t face = 0, tag = 0;
  sm::CutFace b;
  ASSERT_TRUE(sm::ReadCutFace(f.get(), &face, &tag, &b));
  EXPECT_EQ(face, 5);
  EXPECT_EQ(tag, 6);
  EXPECT_EQ(b.box.right, 30);
  EXPECT_EQ(b.my, 20.25);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.cuts[i].usable, a.cuts[i].usable);
    EXPECT_EQ(b.cuts[i].cut.rect.width, 40 + i);
    EXPECT_EQ(b.cuts[i].cut.mirror, i == 2);
    EXPECT_EQ(b.cuts[i].patch, a.cuts[i].patch);
  }
  ASSERT_TRUE(sm::ReadCutFace(f.get(), &face, &tag, &b));
  EXPECT_EQ(face, 7);
  EXPECT_EQ(b.mx, 99);
  EXPECT_FALSE(sm::ReadCutFace(f.get(), &face, &tag, &b));
  // A record cut short in its last patch is refused.
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> g(std::tmpfile(), std::fclose);
  sm::WriteCutFace(g.get(), 1, 2, a);
  const long whole = std::ftell(g.get());
  std::rewind(g.get());
  std::vector<uint8_t> bytes(static_cast<size_t>(whole));
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), g.get()), bytes.size());
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> h(std::tmpfile(), std::fclose);
  std::fwrite(bytes.data(), 1, bytes.size() - 5, h.get());
  std::rewind(h.get());
  EXPECT_FALSE(sm::ReadCutFace(h.get(), &face, &tag, &b));
}

namespace {

// The largest group among the windows with shortfall delta or less, by merging labels until
// nothing changes (slow and plain).
int32_t SlowLargestGroup(const std::vector<sm::EdgeWindow> &w, double delta) {
  std::vector<int> label(w.size());
  for (size_t i = 0; i < w.size(); ++i) label[i] = static_cast<int>(i);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t a = 0; a < w.size(); ++a)
      for (size_t b = 0; b < w.size(); ++b)
        if (w[a].shortfall <= delta && w[b].shortfall <= delta && label[b] < label[a] &&
            (mxRectsSimilar(&w[a].rect, &w[b].rect) || mxRectsSimilar(&w[b].rect, &w[a].rect)))
          label[a] = label[b], changed = true;
  }
  int32_t best = 0;
  for (size_t a = 0; a < w.size(); ++a) {
    if (w[a].shortfall > delta) continue;
    best = std::max<int32_t>(best, static_cast<int32_t>(std::count_if(w.begin(), w.end(), [&](const sm::EdgeWindow &x) {
                                       return x.shortfall <= delta && label[&x - w.data()] == label[a];
                                     })));
  }
  return best;
}

}  // namespace

// Each stage's score read apart gives the evaluator's result: the first stage whose score is at
// or below its threshold rejects (result k + 1), none rejects (-1); the margin is the sum over
// the stages passed; the shortfall is 0 or less exactly for the windows that pass.
TEST(SmileEdge, StageScoresGiveTheEvaluatorsResultAndMargin) {
  int seen[3] = {0, 0, 0};  // rejected early, rejected late, accepted
  for (const char *name : {"astronaut", "grace_hopper"}) {
    const SdpPortrait p = SdpLoad(name);
    const SdpPicture pic = SdpPictureOf(p.rgb);
    const EngineImage &im = pic.im;
    SdpEngine en(1);
    const SDRect box{static_cast<int32_t>(p.box.left), static_cast<int32_t>(p.box.top),
                     static_cast<int32_t>(p.box.left + p.box.side), static_cast<int32_t>(p.box.top + p.box.side)};
    std::array<sm::PassCut, 3> cuts;
    sm::CutPasses(im, box, &cuts);
    for (int i = 0; i < 2; ++i) {
      for (int32_t y = 0; y <= kSdPatchH; ++y)
        std::memcpy(en.e->patch->pixels + static_cast<size_t>(y) * en.e->patch->pitch,
                    cuts[i].patch.data() + y * kSdPatchW, kSdPatchW);
      SdCascade *c = i == 0 ? en.e->first : en.e->model_a;
      const int32_t stages = i == 0 ? 10 : 12;
      const std::vector<sm::EdgeWindow> w = sm::PassWindows(en.e, c, stages);
      ASSERT_EQ(w.size(), 26u * 23 + 14 * 14 + 20 * 18 + 10 * 10 + 5 * 7);
      // Each window in patch pixels as the pass groups it: sizes 20 x 14 to 35 x 24, positions
      // the window's centre-rounded place at the scale 1.15^k.
      const int32_t sizes[5][2] = {{20, 14}, {23, 16}, {26, 19}, {30, 21}, {35, 24}};
      for (const sm::EdgeWindow &x : w) {
        const double f = std::pow(1.15, x.k);
        EXPECT_EQ(x.rect.width, sizes[x.k][0]);
        EXPECT_EQ(x.rect.height, sizes[x.k][1]);
        EXPECT_EQ(x.rect.x, static_cast<int32_t>(std::floor((x.x + 0.5) * f + 0.5))) << x.k << " " << x.x;
        EXPECT_EQ(x.rect.y, static_cast<int32_t>(std::floor((x.y + 0.5) * f + 0.5))) << x.k << " " << x.y;
      }
      // The last scale's integrals are bound: recompute its windows' scores there.
      std::vector<int64_t> t;
      for (const sm::EdgeWindow &x : w) {
        if (x.k != 0 || x.reached == 0) continue;
        sm::StageScores(c, stages, x.x, x.y, &t);
        int32_t want = -1;
        int64_t margin = 0;
        double shortfall = -INFINITY;
        for (int32_t j = 0; j < stages; ++j) {
          shortfall = std::max(shortfall, (c->stages[j].threshold + 1.0 - static_cast<double>(t[j])) / sm::kSdScoreUnit);
          if (want < 0 && t[j] <= c->stages[j].threshold) want = j + 1;
          if (want < 0) margin += t[j] - c->stages[j].threshold;
        }
        int64_t got_margin = 0;
        int32_t inv = 0;
        c->stages_in_use = stages;
        EXPECT_EQ(sdCascadeEval(c, x.x, x.y, &got_margin, 0, &inv), want);
        EXPECT_EQ(x.reached, want);
        EXPECT_EQ(got_margin, margin);
        EXPECT_DOUBLE_EQ(x.shortfall, shortfall);
        EXPECT_EQ(x.shortfall <= 0, want == -1);
        ++seen[want == -1 ? 2 : want <= 3 ? 0 : 1];
      }
    }
  }
  for (int s : seen) EXPECT_GT(s, 0);
}

// The edge is the least shortfall at which a large enough group forms, against a slow search
// over every shortfall: a chain of similar windows groups though its ends are not similar.
TEST(SmileEdge, EdgeIsTheLeastShortfallThatMakesAGroup) {
  auto win = [](int32_t x, int32_t y, int32_t width, double d) {
    sm::EdgeWindow w;
    w.rect = MxRect{x, y, width, width * 7 / 10};
    w.shortfall = d;
    return w;
  };
  // x 0, 4, 8 at width 20: neighbours within 0.2 of the width, the ends 8 apart are not.
  const std::vector<sm::EdgeWindow> chain = {win(0, 0, 20, 0.5), win(4, 0, 20, -0.2), win(8, 0, 20, 0.3),
                                             win(30, 10, 20, -1.0), win(0, 0, 30, INFINITY)};
  ASSERT_FALSE(mxRectsSimilar(&chain[0].rect, &chain[2].rect));
  struct Case {
    int32_t m;
    double want;
  } cases[] = {{1, -1.0}, {2, 0.3}, {3, 0.5}, {4, INFINITY}};
  for (const Case &c : cases) {
    EXPECT_EQ(sm::DecisionEdge(chain, c.m), c.want) << c.m;
    EXPECT_EQ(sm::LargestGroup(chain, 0.4), 2);
  }
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pos(0, 14), size(18, 26);
  std::uniform_real_distribution<double> d(-1, 1);
  for (int round = 0; round < 60; ++round) {
    std::vector<sm::EdgeWindow> w;
    const int n = 3 + round % 12;
    for (int i = 0; i < n; ++i) w.push_back(win(pos(rng), pos(rng), size(rng), i == 0 ? INFINITY : d(rng)));
    std::vector<double> all;
    for (const auto &x : w) all.push_back(x.shortfall);
    std::sort(all.begin(), all.end());
    for (int32_t m = 1; m <= 4; ++m) {
      double want = INFINITY;
      for (double v : all)
        if (std::isfinite(v) && SlowLargestGroup(w, v) >= m) {
          want = v;
          break;
        }
      EXPECT_EQ(sm::DecisionEdge(w, m), want) << round << " " << m;
      for (double v : all) {
        if (!std::isfinite(v)) continue;
        EXPECT_EQ(sm::LargestGroup(w, v), SlowLargestGroup(w, v));
      }
    }
  }
}
