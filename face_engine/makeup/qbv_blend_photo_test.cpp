// Colour blending on a real photo in every mode and layout: the row-pointer loops agree with the
// same arithmetic run through the pixel accessors, nothing outside the mask rectangle changes,
// and every layout paints. With LUMETTA_WRITE_IMAGES set, each result is written there as a PNG.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qbv_paint.h"
#include "qbv_test_util.h"

namespace {

// Rows run top to bottom with three bytes a pixel, blue first, and are padded to a multiple of
// four bytes: a width of 210 gives 630 bytes and a pitch of 632.
struct Photo {
  int w = 0, h = 0, pitch = 0;
  std::vector<uint8_t> bgr;
};

// Uses libpng's simplified reader in its fixed order: clear the struct, set the version, read the
// header, choose the output format, then decode. Width and height are known only after the header,
// so the buffer is sized between the two calls. False means that opening or decoding failed; after
// a failed decode the sizes in the photo are already set.
bool ReadBgr(const std::string &path, Photo *photo) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_BGR;
  photo->w = static_cast<int>(image.width);
  photo->h = static_cast<int>(image.height);
  photo->pitch = (3 * photo->w + 3) & ~3;
  photo->bgr.assign(static_cast<size_t>(photo->pitch) * photo->h, 0);
  return png_image_finish_read(&image, nullptr, photo->bgr.data(), photo->pitch, nullptr) != 0;
}

// The w x h part of a photo at (x0, y0): the face, at a size that keeps the test quick.
Photo Crop(const Photo &p, int x0, int y0, int w, int h) {
  // The rectangle is not clipped, so the caller must keep x0 + w and y0 + h within the photo. Both
  // tests read columns 120 to 329 and rows 20 to 231.
  Photo out;
  out.w = w, out.h = h, out.pitch = (3 * w + 3) & ~3;
  out.bgr.assign(static_cast<size_t>(out.pitch) * h, 0);
  for (int y = 0; y < h; ++y) std::memcpy(&out.bgr[y * out.pitch], &p.bgr[(y0 + y) * p.pitch + 3 * x0], 3 * w);
  return out;
}

using ToFn = void (*)(const uint8_t *, int, QBVImage *, int, int);
using FromFn = void (*)(const QBVImage *, uint8_t *, int, int, int);

// One row of the layout table. The converters are plain function pointers, which works because the
// lambdas below capture nothing.
struct Layout {
  const char *name;
  uint32_t format;
  ToFn to;
  FromFn from;
};

// For converters that take a single plane: the lambda unpacks plane 0 and its pitch from the
// image.
#define PACKED(NAME, FMT, TO, FROM)                                                                      \
  Layout {                                                                                               \
    NAME, FMT, [](const uint8_t *s, int sp, QBVImage *d, int w, int h) { TO(s, sp, d->plane[0], d->pitch[0], w, h); }, \
        [](const QBVImage *s, uint8_t *d, int dp, int w, int h) { FROM(s->plane[0], s->pitch[0], d, dp, w, h); }      \
  }
// For converters that take the whole plane and pitch arrays, so two-plane and three-plane layouts
// share one signature.
#define PLANAR(NAME, FMT, TO, FROM)                                                                      \
  Layout {                                                                                               \
    NAME, FMT, [](const uint8_t *s, int sp, QBVImage *d, int w, int h) { TO(s, sp, d->plane, d->pitch, w, h); },       \
        [](const QBVImage *s, uint8_t *d, int dp, int w, int h) { FROM(s->plane, s->pitch, d, dp, w, h); }             \
  }

// Source and destination arguments come in the same order for both directions, so this one
// function serves as both converters of the BGR entry.
void CopyBgr(const uint8_t *s, int sp, uint8_t *d, int dp, int w, int h) {
  for (int y = 0; y < h; ++y) std::memcpy(d + y * dp, s + y * sp, 3 * w);
}

// Order matters: the second test takes the first six entries as the pair layouts, so other layouts
// belong after them.
const Layout kLayouts[] = {
    PACKED("yuyv", QBV_IMG_YUYV, qbvBGRIMG2YUYV, qbvYUYVIMG2BGR),
    PACKED("y1vy0u", QBV_IMG_Y1VY0U, qbvBGRIMG2Y1VY0U, qbvY1VY0UIMG2BGR),
    PLANAR("yuv422planar", QBV_IMG_YUV422PLANAR, qbvBGRIMG2YUV422Planar, qbvYUV422PlanarIMG2BGR),
    PLANAR("yuv422lp", QBV_IMG_YUV422LP, qbvBGRIMG2YUV422LP, qbvYUV422LPIMG2BGR),
    PLANAR("yuv420planar", QBV_IMG_YUV420PLANAR, qbvBGRIMG2YUV420Planar, qbvYUV420PlanarIMG2BGR),
    PLANAR("yuv420lp", QBV_IMG_YUV420LP, qbvBGRIMG2YUV420LP, qbvYUV420LPIMG2BGR),
    PACKED("uyvy", QBV_IMG_UYVY, qbvBGRIMG2UYVY, qbvUYVYIMG2BGR),
    PACKED("yyuv", QBV_IMG_YYUV, qbvBGRIMG2YYUV, qbvYYUVIMG2BGR),
    PACKED("y8u4v4", QBV_IMG_Y8U4V4, qbvBGRIMG2Y8U4V4, qbvY8U4V4IMG2BGR),
    PLANAR("yuv420vu", QBV_IMG_YUV420VU, qbvBGRIMG2YUV420VU, qbvYUV420VUIMG2BGR),
    PLANAR("yuv444planar", QBV_IMG_YUV444PLANAR, qbvBGRIMG2YUV444Planar, qbvYUV444PlanarIMG2BGR),
    PACKED("yuv", QBV_IMG_YUV, qbvBGRIMG2YUV, qbvYUVIMG2BGR),
    PACKED("bgr", QBV_IMG_BGR, CopyBgr, CopyBgr),
    PACKED("rgb", QBV_IMG_RGB, qbvBGRIMG2RGB, qbvRGBIMG2BGR),
    Layout{"rgb16", QBV_IMG_RGB16,
           [](const uint8_t *s, int sp, QBVImage *d, int w, int h) {
             for (int y = 0; y < h; ++y)
               for (int x = 0; x < w; ++x) {
                 const uint8_t *p = s + y * sp + 3 * x;
                 // The source bytes are blue, green, red, while the setter wants red in bits
                 // 16-23. Storing keeps the top 5, 6 and 5 bits, so a red of 255 reads back as 248
                 // and a green of 255 as 252.
                 qbvPaintSetRgb(d, x, y, uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
               }
           },
           [](const QBVImage *s, uint8_t *d, int dp, int w, int h) {
             for (int y = 0; y < h; ++y)
               for (int x = 0; x < w; ++x) {
                 const uint32_t c = qbvPaintGetRgb(s, x, y);
                 uint8_t *p = d + y * dp + 3 * x;
                 p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
               }
           }},
};

// The colour word has red in its low byte: 0x6D80E1 is red 225, green 128, blue 109. Intensity
// counts from 0 to 256. A mode value that is not one of the named modes selects the blend mode and
// is passed on as its flags.
struct Mode {
  const char *name;
  int32_t mode;
  uint32_t colour;
  int32_t intensity;
};
// The modes as the effects use them (blush, a screen highlight, shadow, glitter, dodge, gloss,
// lipstick), with their colours.
const Mode kModes[] = {
    {"multiply", QBV_MODE_MULTIPLY, 0x6D80E1, 200}, {"screen", QBV_MODE_SCREEN, 0x90C0FF, 220},
    {"shade", QBV_MODE_SHADE, 0x8A4A3E, 160},       {"add", QBV_MODE_ADD, 0xFFFFFF, 128},
    {"dodge", QBV_MODE_DODGE, 0x406080, 200},      {"blend", 0, 0xFFFFFF, 90},
    {"lipstick", 5, 0x3020D0, 230},
};

// Gives three 8-bit channels in bits 0-23 for every layout, so that the test can compare images
// byte by byte without knowing the format.
uint32_t Word(const QBVImage &im, int x, int y) {
  return im.format == QBV_IMG_RGB16 ? qbvPaintGetRgb(&im, x, y) : qbvImgGetPixel(&im, x, y);
}

TEST(QbvBlendPhoto, EveryModeAndLayoutOnARealPhoto) {
  Photo full;
  ASSERT_TRUE(ReadBgr(std::string(LUMETTA_TEST_DATA) + "/astronaut.png", &full));
  const Photo photo = Crop(full, 120, 20, 210, 212);
  const char *out_dir = std::getenv("LUMETTA_WRITE_IMAGES");
  // A soft ellipse over the face; even edges, so no pair straddles the rectangle's border.
  const QBVRect rect{48, 36, 160, 176};
  // Right and bottom are exclusive, which makes the mask 112 by 140. Its first byte belongs to the
  // rectangle's top left corner, not to the image's.
  const int mw = rect.right - rect.left, mh = rect.bottom - rect.top, mp = (mw + 3) & ~3;
  std::vector<uint8_t> weights(static_cast<size_t>(mp) * mh);
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) {
      const double dx = (x + 0.5 - mw / 2.0) / (mw / 2.0), dy = (y + 0.5 - mh / 2.0) / (mh / 2.0);
      // The distance is 0 at the centre and 1 on the ellipse. The weight is full up to about
      // 0.575, where (1 - 0.575) * 600 = 255, then fades: 0.8 gives 120. Beyond the ellipse it is
      // clamped to 0, so the rectangle's corners carry no weight.
      weights[y * mp + x] = static_cast<uint8_t>(std::clamp((1.0 - std::sqrt(dx * dx + dy * dy)) * 600.0, 0.0, 255.0));
    }
  const QBVAreaMask mask{weights.data(), mp, rect};
  TestPool pool(8 << 20);
  std::vector<uint8_t> back(photo.bgr.size());
  for (const Layout &l : kLayouts) {
    QBVImage orig{}, fast{}, ref{};
    ASSERT_EQ(qbvImgCreate(pool, &orig, l.format, photo.w, photo.h), 0);
    ASSERT_EQ(qbvImgCreate(pool, &fast, l.format, photo.w, photo.h), 0);
    ASSERT_EQ(qbvImgCreate(pool, &ref, l.format, photo.w, photo.h), 0);
    // Zero-filled first: converter and copy leave a last, partial group of eight Y8U4V4 pixels
    // alone, and pool memory holds anything.
    for (QBVImage *im : {&orig, &fast, &ref}) qbvImgSet(im, 0);
    l.to(photo.bgr.data(), photo.pitch, &orig, photo.w, photo.h);
    for (const Mode &m : kModes) {
      SCOPED_TRACE(testing::Message() << l.name << " " << m.name);
      // Painting works in place, so both images start again from the unpainted original; otherwise
      // the modes would pile up on each other.
      qbvImgCpy(&orig, &fast);
      qbvImgCpy(&orig, &ref);
      qbvImgColorByMask(&fast, &mask, m.colour, m.intensity, m.mode);
      qbvImgColorByMaskByAccessors(&ref, &mask, m.colour, m.intensity, m.mode);
      int worst = 0, changed = 0, outside = 0;
      for (int y = 0; y < photo.h; ++y)
        for (int x = 0; x < photo.w; ++x) {
          const uint32_t a = Word(fast, x, y), b = Word(ref, x, y), o = Word(orig, x, y);
          // Keeps the largest difference found in any channel. The channels are split first, since
          // a difference of 1 in the top channel would count as 65536 on whole words.
          for (int s = 0; s < 24; s += 8) worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
          const bool in = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
          // Counts pixels whose word differs from the original. The word includes chroma, so a
          // change spilling into a neighbouring pair would show up as outside.
          if (in) changed += a != o;
          else outside += a != o;
        }
      EXPECT_LE(worst, 1);
      EXPECT_EQ(outside, 0);
      // Guards against a layout that silently paints nothing: if both calls returned early, the
      // two checks above would still pass. The bar is 3920 of 15680 pixels, while the ellipse
      // covers about 78 percent of the rectangle, which leaves room for pixels that round back to
      // their old value.
      EXPECT_GT(changed, mw * mh / 4);
      if (out_dir) {
        l.from(&fast, back.data(), photo.pitch, photo.w, photo.h);
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = photo.w;
        image.height = photo.h;
        image.format = PNG_FORMAT_BGR;
        // Names follow layout and mode, as in blend_yuyv_multiply.png. The directory must already
        // exist, as libpng does not create it.
        png_image_write_to_file(&image, (std::string(out_dir) + "/blend_" + l.name + "_" + m.name + ".png").c_str(), 0,
                                back.data(), photo.pitch, nullptr);
      }
    }
    qbvImgRelease(pool, &ref);
    qbvImgRelease(pool, &fast);
    qbvImgRelease(pool, &orig);
  }
  // Holds only if each image created in the loop was given back to the pool.
  EXPECT_TRUE(pool.Empty());
}

// The blend mode's kernels and its per-pixel path apply one rule to each luma: on a real photo
// with an even rectangle they give the same lumas in every pair layout.
TEST(QbvBlendPhoto, BlendKernelsAndPerPixelPathAgreeOnLuma) {
  Photo full;
  ASSERT_TRUE(ReadBgr(std::string(LUMETTA_TEST_DATA) + "/astronaut.png", &full));
  const Photo photo = Crop(full, 120, 20, 210, 212);
  // Even edges are needed here: the planar kernels start at the corner rounded up to even, so with
  // a left edge of 21 they would skip a column that the per-pixel path paints.
  const QBVRect rect{20, 30, 180, 150};
  const int mw = rect.right - rect.left, mh = rect.bottom - rect.top, mp = (mw + 3) & ~3;
  std::vector<uint8_t> weights(static_cast<size_t>(mp) * mh);
  // The ramp wraps through every weight from 0 to 255, including the edge cases: x = 2, y = 50
  // gives 256 and so 0, and x = 4, y = 49 gives 257 and so 1, a weight that the mean pass ignores.
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) weights[y * mp + x] = static_cast<uint8_t>((x * 3 + y * 5) % 256);
  const QBVAreaMask mask{weights.data(), mp, rect};
  TestPool pool(8 << 20);
  for (int l = 0; l < 6; ++l)
    for (int32_t flags : {0, 1, 2, 4, 5, 7}) {
      SCOPED_TRACE(testing::Message() << kLayouts[l].name << " flags " << flags);
      QBVImage a{}, b{};
      ASSERT_EQ(qbvImgCreate(pool, &a, kLayouts[l].format, photo.w, photo.h), 0);
      ASSERT_EQ(qbvImgCreate(pool, &b, kLayouts[l].format, photo.w, photo.h), 0);
      kLayouts[l].to(photo.bgr.data(), photo.pitch, &a, photo.w, photo.h);
      qbvImgCpy(&a, &b);
      // The flags travel as the mode argument, so none of the listed values may equal a named
      // mode, or that mode would run instead.
      qbvImgColorByMask(&a, &mask, 0x3020D0, 230, flags);
      qbvImgColorByMaskPerPixel(&b, &mask, 0x3020D0, 230, flags);
      int differ = 0;
      // Only luma is compared. A new luma depends on the pixel's own luma, its weight and the
      // common mean, so it must match exactly. Chroma may differ: the per-pixel path blends a
      // shared sample once for every pixel with a nonzero weight that shares it, up to four times
      // on 4:2:0, where the planar kernels blend it at most once.
      for (int y = 0; y < photo.h; ++y)
        for (int x = 0; x < photo.w; ++x) differ += qbvImgGetY(&a, x, y) != qbvImgGetY(&b, x, y);
      EXPECT_EQ(differ, 0);
      qbvImgRelease(pool, &b);
      qbvImgRelease(pool, &a);
    }
}

}  // namespace
