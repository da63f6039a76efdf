// Eye masks, the lid fix, blush, eye line, eye lashes, eyebrow, eye shadow with sparkle and
// glitter, lip tattoo, iris detection, iris colour, contact lens and catch light on a 2,000-pixel face in a 12-megapixel photo (grace_hopper.jpg scaled
// by 6.25, its labelled points with it), in YUYV and planar 4:2:0, with the default artwork, in
// milliseconds per call; and a plain copy of the bytes of the rectangles each effect covers, for
// scale.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "facedata.h"
#include "imageio.h"
#include "qbv_internal.h"
#include "qbv_iris.h"

namespace {

// Data prepares, once for the whole program, the photo in two layouts, the scaled face points and
// the joined model files. The kEffects table pairs each effect with a function that reports the
// rectangles it covers. BM_EyeEffect builds a fresh engine for every run, feeds it image, models
// and outline, asks for the rectangles, and then times either the effect or a plain copy of those
// rectangles. The prepared data is shared and stays unchanged, because the effects draw on a
// private copy of the pixels.
constexpr double kScale = 6.25;  // the 12 MP photo's size over the label's

// The plane pointers of both images point into this struct's own vectors. Moving a Setup keeps
// them valid, since a moved vector keeps its storage; a copy's planes would still point into the
// source.
struct Setup {
  bool ok = false;
  int w = 0, h = 0;
  std::vector<uint8_t> yuyv, yuv420;
  QBVImage yuyv_img{}, yuv420_img{};
  QBVPoint pts[95];
  std::vector<uint32_t> models;
};

const Setup &Data() {
  // Runs on the first call only. If the photo or the label can't be read, ok stays false and the
  // benchmark is skipped.
  static Setup s = [] {
    Setup d;
    auto photo = imageio::ReadImage(std::string(LUMETTA_BENCH_DATA) + "/photo_12mp.jpg", imageio::PixelLayout::RGB);
    lumetta::facedata::PhotoLabel label;
    std::string error;
    if (!photo.ok() || !lumetta::facedata::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/grace_hopper.json",
                                                          &label, &error))
      return d;
    for (int i = 0; i < 95; ++i) {
      const auto &p = label.faces[0].points[i];
      // Scaled, then cut to whole pixels: a label x of 100.5 becomes 628.125 and is stored as 628.
      d.pts[i] = QBVPoint{static_cast<int32_t>(p.x * kScale), static_cast<int32_t>(p.y * kScale)};
    }
    // Clears the lowest bit, so 4001 becomes 4000: YUYV and 4:2:0 share chroma between pairs of
    // pixels.
    d.w = int(photo.value.width()) & ~1, d.h = int(photo.value.height()) & ~1;
    // BGR rows are padded to a multiple of 4 bytes: a width of 4002 needs 12,006 bytes and gets
    // 12,008.
    const int pitch = (3 * d.w + 3) & ~3;
    std::vector<uint8_t> bgr(size_t(pitch) * d.h);
    for (int y = 0; y < d.h; ++y) {
      const uint8_t *s = photo.value.row(uint32_t(y));
      uint8_t *t = &bgr[size_t(y) * pitch];
      for (int x = 0; x < d.w; ++x) t[3 * x] = s[3 * x + 2], t[3 * x + 1] = s[3 * x + 1], t[3 * x + 2] = s[3 * x];
    }
    d.yuyv_img = QBVImage{QBV_FMT_YUYV, d.w, d.h, {}, {2 * d.w, 0, 0, 0}};
    d.yuyv.resize(size_t(2 * d.w) * d.h);
    d.yuyv_img.plane[0] = d.yuyv.data();
    qbvBGRIMG2YUYV(bgr.data(), pitch, d.yuyv.data(), 2 * d.w, d.w, d.h);
    const int cw = d.w / 2, ch = d.h / 2;
    // Y, U and V lie one after the other in one buffer. For 4000 x 3000 that is 18,000,000 bytes,
    // with U at 12,000,000 and V at 15,000,000.
    d.yuv420.resize(size_t(d.w) * d.h + 2 * size_t(cw) * ch);
    d.yuv420_img = QBVImage{QBV_FMT_YUV420PLANAR, d.w, d.h, {}, {d.w, cw, cw, 0}};
    d.yuv420_img.plane[0] = d.yuv420.data();
    d.yuv420_img.plane[1] = d.yuv420.data() + size_t(d.w) * d.h;
    d.yuv420_img.plane[2] = d.yuv420_img.plane[1] + size_t(cw) * ch;
    qbvBGRIMG2YUV420Planar(bgr.data(), pitch, d.yuv420_img.plane, d.yuv420_img.pitch, d.w, d.h);
    std::vector<char> block;
    for (const char *f : {"lips/lips.bin", "eyes/eyes.bin", "brow_shadow/brow_shadow.bin", "tattoo/tattoo.bin", "iris/iris.bin"}) {
      std::ifstream in(std::string(LUMETTA_SOURCE_DIR) + "/tools/makeup_art/" + f, std::ios::binary);
      block.insert(block.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Rounded up to whole 32-bit words, which also aligns the data; up to three zero bytes may
    // follow the last file.
    d.models.resize((block.size() + 3) / 4);
    std::memcpy(d.models.data(), block.data(), block.size());
    d.ok = !block.empty();
    return d;
  }();
  return s;
}

// The image boxes of the two iris masks, detected first.
int32_t IrisBoxes(QBVHandle *h, QBVRect *a, QBVRect *b) {
  // The null outputs are fine here because the masks are read from the handle afterwards. On
  // failure the boxes are left untouched.
  const int32_t rc = QBV_IrisMaskDetect(h, nullptr, nullptr);
  if (rc != 0) return rc;
  Rect_Mask2Img(a, &h->irisMasks[0].rect, &h->irisFrame);
  Rect_Mask2Img(b, &h->irisMasks[1].rect, &h->irisFrame);
  return 0;
}

// Both functions return 0 on success. The position in the table is the benchmark's first argument,
// so a new entry also needs its index in the ArgsProduct list.
struct Effect {
  const char *name;
  std::function<int32_t(QBVHandle *, const QBVImage *)> run;
  std::function<int32_t(QBVHandle *, QBVRect *, QBVRect *)> area;
};

const Effect kEffects[] = {
    {"eye_masks",
     [](QBVHandle *h, const QBVImage *) {
       for (auto &m : h->eyeMask) qbvAreaMaskRelease(h->pool, &m);  // built afresh every call
       return QBV_GetEyeMask(h, nullptr, nullptr);
     },
     [](QBVHandle *h, QBVRect *a, QBVRect *b) {
       QBVAreaMask m[2];
       const int32_t rc = QBV_GetEyeMask(h, &m[0], &m[1]);
       *a = m[0].rect, *b = m[1].rect;
       return rc;
     }},
    {"lid_fix", [](QBVHandle *h, const QBVImage *im) { return QBV_AutoEyeLineFix(h, im); },
     [](QBVHandle *h, QBVRect *a, QBVRect *b) {
       *a = h->eyeRect[0], *b = h->eyeRect[1];
       return 0;
     }},
    {"blush",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_SetBlushIntensity(h, 60);
       return QBV_Blush(h, im, 0, 0);
     },
     [](QBVHandle *h, QBVRect *a, QBVRect *b) { return QBV_GetBlushArea(h, a, b); }},
    {"eye_line",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_EnableLowerEyeLine(h, 1);
       return QBV_EyeLine(h, im, 0, 0);
     },
     [](QBVHandle *h, QBVRect *a, QBVRect *b) { return QBV_GetEyeLineArea(h, a, b); }},
    {"eye_lash",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_EnableLowerEyeLash(h, 1);
       return QBV_EyeLash(h, im, 0, 0);
     },
     [](QBVHandle *h, QBVRect *a, QBVRect *b) { return QBV_GetEyeLashArea(h, a, b); }},
    {"eyebrow", [](QBVHandle *h, const QBVImage *im) { return QBV_Eyebrow(h, im, 0, 0); },
     [](QBVHandle *h, QBVRect *a, QBVRect *b) {
       QBVAreaMask m[2];
       const int32_t rc = QBV_GetEyebrowMask(h, &m[0], &m[1]);
       *a = m[0].rect, *b = m[1].rect;
       return rc;
     }},
    {"eye_shadow",
     [](QBVHandle *h, const QBVImage *im) {
       const int32_t levels[3] = {70, 60, 50}, sparkle[3] = {50, 30, 0};
       QBV_SetEyeShadowMultiIntensity(h, levels, 3);
       QBV_SetEyeSparkleMultiIntensity(h, sparkle, 3);
       return QBV_EyeShadow(h, im, 0, 0);
     },
     [](QBVHandle *h, QBVRect *a, QBVRect *b) { return QBV_GetEyeShadowArea(h, a, b); }},
    {"lip_tattoo",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_SetLipTattoosIntensity(h, 70);
       return QBV_LipTattoos(h, im, 0, 0);
     },
     [](QBVHandle *h, QBVRect *a, QBVRect *b) {
       // There is only one lip mask, so the second rectangle is empty: it adds no area and the
       // copy loop finds no rows in it.
       QBVAreaMask m;
       const int32_t rc = QBV_GetLipMask(h, &m);
       *a = m.rect, *b = QBVRect{0, 0, 0, 0};
       return rc;
     }},
    {"iris_detect",
     [](QBVHandle *h, const QBVImage *) {
       // Detected afresh every call: eye data, circles and masks dropped first.
       ReleaseBothEyeData(h->pool, h->eyeData);
       // Freed only after the release call above has used it, then set to null so that detection
       // can't meet freed memory. The masks below follow the same order.
       MMemFree(h->pool, h->eyeData);
       h->eyeData = nullptr;
       MMemFree(h->pool, h->irisCircles);
       h->irisCircles = nullptr;
       ReleaseBothIrisMask(h->pool, h->irisMasks);
       MMemFree(h->pool, h->irisMasks);
       h->irisMasks = nullptr;
       return QBV_IrisDetect(h, nullptr, nullptr);
     },
     [](QBVHandle *h, QBVRect *a, QBVRect *b) {
       *a = h->eyeRect[0], *b = h->eyeRect[1];
       return 0;
     }},
    {"iris_colour",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_SetIrisIntensity(h, 70);
       QBV_SetIrisColor(h, 0x30A040);
       return QBV_IrisColor(h, im, 0, 0);
     },
     IrisBoxes},
    {"contact_lens",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_SetContactLenIntensity(h, 70);
       return QBV_ContactLen(h, im, 0, 0);
     },
     IrisBoxes},
    {"catch_light",
     [](QBVHandle *h, const QBVImage *im) {
       QBV_SetLightIntensity(h, 70);
       return QBV_CatchLight(h, im, 0, 0);
     },
     IrisBoxes},
};

// range(0): effect; range(1): 0 YUYV, 1 planar 4:2:0; range(2): 1 a plain copy of the effect's
// rectangles' bytes instead of the effect.
void BM_EyeEffect(benchmark::State &state) {
  const Setup &d = Data();
  if (!d.ok) {
    state.SkipWithError("no 12 MP photo, label or eye models");
    return;
  }
  const Effect &fx = kEffects[state.range(0)];
  state.SetLabel(fx.name);
  const QBVImage &img = state.range(1) == 0 ? d.yuyv_img : d.yuv420_img;
  std::vector<uint8_t> block(52428800);
  // The pool works inside block, so block has to outlive it.
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  QBVHandle *h = nullptr;
  QBV_InitialEngine(pool, &h);
  QBV_SetInputImage(h, &img);
  QBV_SetModelData(h, d.models.data(), int32_t(d.models.size() * 4));
  QBV_SetInputFaceOutline(h, d.pts, 95);
  // The lid_fix and iris_detect entries take their area straight from h->eyeRect without a call to
  // fill it, so these setup calls must come before fx.area.
  QBV_GetEyeMask(h, nullptr, nullptr);
  QBVRect r[2];
  if (fx.area(h, &r[0], &r[1]) != 0) state.SkipWithError("no area");
  double px = 0;
  // Sums the full rectangles, without clipping to the image: two of 300 x 200 give 120,000.
  for (const QBVRect &a : r) px += double(a.right - a.left) * (a.bottom - a.top);
  const bool copy = state.range(2) != 0;
  std::vector<uint8_t> scratch(size_t(px * 2) + 16);
  // Work on a copy of the photo so that the effect never stacks up on itself across runs.
  std::vector<uint8_t> work(state.range(1) == 0 ? d.yuyv : d.yuv420);
  QBVImage im = img;
  im.plane[0] = work.data();
  if (state.range(1) != 0) {
    // Moves the chroma planes to the same offsets inside the copy. YUYV has only plane 0 and skips
    // this.
    im.plane[1] = work.data() + (img.plane[1] - img.plane[0]);
    im.plane[2] = work.data() + (img.plane[2] - img.plane[0]);
  }
  // Bytes per pixel in plane 0, the only plane the copy reads; the planar case therefore copies
  // luma alone.
  const int bpp = state.range(1) == 0 ? 2 : 1;
  for (auto _ : state) {
    if (copy) {
      size_t at = 0;
      for (const QBVRect &a : r)
        for (int y = std::max(a.top, 0); y < std::min(a.bottom, d.h); ++y) {
          // Clipped to the image: a rectangle from -10 to 90 in YUYV starts at 0 and gives 180
          // bytes a row.
          const int x0 = std::max(a.left, 0), n = (std::min(a.right, d.w) - x0) * bpp;
          // The remainder keeps every write inside scratch: with 1,016 bytes, a 200-byte row due
          // at 900 goes to 900 % 816 = 84 and ends at 284.
          std::memcpy(&scratch[at % (scratch.size() - size_t(n))], im.plane[0] + size_t(y) * im.pitch[0] + x0 * bpp, size_t(n));
          at += size_t(n);
        }
      benchmark::DoNotOptimize(scratch.data());
    } else if (fx.run(h, &im) != 0) {
      state.SkipWithError("effect failed");
      // Leaves the loop but not the function, so the engine and pool below are still released.
      break;
    }
  }
  state.counters["area_px"] = px;
  // The engine was created from the pool, so it goes first.
  QBV_UnInitialEngine(h);
  MMemMgrDestroy(pool);
}
// Twelve effects, two layouts, and effect or copy: 48 runs.
BENCHMARK(BM_EyeEffect)
    ->ArgNames({"effect", "layout", "copy"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
