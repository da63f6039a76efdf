/*
 * Checks the resizes against expected values computed in the test itself, on photos and on tiny
 * hand-made images. The photo tests build a source in the wanted format, run the resize and count
 * the bytes that differ, so a failure gives one message per case instead of one per pixel. The
 * other tests pin return codes, edge weights and cases in which the destination must stay as it
 * was. A null pool is passed except where running out of memory is the point.
 */
#include "qxr_resize.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qxr_test_photo.h"

namespace {

using qxr_test::Photo;

// The photo as a work image of `channels` bytes a pixel (3: B, G, R; 1: green only).
QXRRawImage *ResizePhotoRaw(Photo &p, int channels) {
  // Pixels are written through raw->rows, as the work image's stride may differ from the photo's
  // pitch. The caller releases the result.
  QXRRawImage *raw = qfvideomskd_CreateImg(nullptr, p.width, p.height, 8, channels);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < channels; ++c)
        raw->rows[y][x * channels + c] = p.bgr[y * p.pitch + 3 * x + (channels == 1 ? 1 : c)];
  return raw;
}

// The bilinear resize written out case by case with fraction bits b.
int RefResize(const QXRRawImage *s, int W2, int H2, int i, int j, int c, int b) {
  // The steps are truncated as in the resize: 2 pixels to 3 with 7 bits give 256 / 3 = 85, not
  // 85.33. Rounding them would move the sampled positions and break the exact comparison.
  const int W = s->width, H = s->height, ch = s->channels, one = 1 << b;
  auto P = [&](int x, int y) { return int{s->rows[y][x * ch + c]}; };
  const int ystep = (H << b) / H2, xstep = (W << b) / W2;
  const int fy = j * ystep, fx = i * xstep, y0 = fy >> b, x0 = fx >> b, wy = fy & (one - 1), wx = fx & (one - 1);
  if (x0 < W - 1 && y0 < H - 1) {
    if (b == 7)
      return ((128 - wx) * (P(x0, y0) * (128 - wy) + P(x0, y0 + 1) * wy) +
              wx * (P(x0 + 1, y0) * (128 - wy) + P(x0 + 1, y0 + 1) * wy)) >> 14;
    // The products are expanded here, unlike in the 7-bit form above; as integer sums shifted once
    // at the end, both orders give the same value.
    return (P(x0, y0) * (256 - wx) * (256 - wy) + P(x0, y0 + 1) * (256 - wx) * wy + P(x0 + 1, y0) * wx * (256 - wy) +
            P(x0 + 1, y0 + 1) * wx * wy) >> 16;
  }
  // x0 is at most W - 1, so here the column is fixed and only the rows are blended.
  if (x0 >= W - 1 && y0 < H - 1) return (P(W - 1, y0) * (one - wy) + P(W - 1, y0 + 1) * wy) >> b;
  if (x0 < W - 1) return (P(x0, H - 1) * (one - wx) + P(x0 + 1, H - 1) * wx) >> b;
  return P(W - 1, H - 1);
}

TEST(Resize, BilinearWorkImagesOnThePhoto) {
  Photo p;
  ASSERT_TRUE(qxr_test::LoadPhoto("astronaut.png", &p));
  // Sizes of very different width and height, such as 37 x 611 and 513 x 97, keep a mix-up of the
  // two axes from going unnoticed. The 1 x 1 case takes source pixel (0, 0) alone, as both its
  // positions are 0.
  struct Case {
    int channels, bits, w, h;
  } cases[] = {{1, 7, 200, 170}, {1, 7, 512, 512}, {1, 7, 37, 611}, {3, 7, 200, 170},
               {3, 7, 513, 97},  {3, 8, 200, 170}, {3, 8, 512, 512}, {3, 8, 1, 1}};
  for (const Case &k : cases) {
    QXRRawImage *src = ResizePhotoRaw(p, k.channels);
    QXRRawImage *dst = qfvideomskd_CreateImg(nullptr, k.w, k.h, 8, k.channels);
    if (k.channels == 1)
      qfvideomskd_Resize_grey(src, dst);
    else if (k.bits == 7)
      qfvideomskd_Resize_BGR(src, dst);
    else
      qfvideomskd_Resize_BGR2(src, dst);
    // Exact equality is asked for, with no tolerance, because both sides use the same integer
    // arithmetic.
    int wrong = 0;
    for (int j = 0; j < k.h; ++j)
      for (int i = 0; i < k.w; ++i)
        for (int c = 0; c < k.channels; ++c)
          wrong += dst->rows[j][i * k.channels + c] != RefResize(src, k.w, k.h, i, j, c, k.bits);
    EXPECT_EQ(wrong, 0) << k.channels << " channels, " << k.bits << " bits, " << k.w << " x " << k.h;
    // One result is also written out as an image to look at; nothing is asserted about it.
    if (k.channels == 3 && k.bits == 7 && k.w == 200)
      qxr_test::WriteImage("resize_bgr.png", dst->data, dst->width, dst->height, dst->stride, 3);
    qfvideomskd_ReleaseImg(nullptr, &src);
    qfvideomskd_ReleaseImg(nullptr, &dst);
  }
}

TEST(Resize, BilinearEdgesAndEmptyDestinations) {
  // A 2 x 2 image to 3 x 3: steps 85 (7 bits); column 2 and row 2 run the edge cases.
  QXRRawImage *src = qfvideomskd_CreateImg(nullptr, 2, 2, 8, 1);
  src->rows[0][0] = 0, src->rows[0][1] = 128, src->rows[1][0] = 64, src->rows[1][1] = 255;
  QXRRawImage *dst = qfvideomskd_CreateImg(nullptr, 3, 3, 8, 1);
  qfvideomskd_Resize_grey(src, dst);
  // (1, 0): wx = 85, inside: (43 * 0 + 85 * 128 * 128) >> 14 = 85.
  EXPECT_EQ(dst->rows[0][1], 85);
  // (2, 0): x0 = 1 is the last column: row 0 and row 1 at wy = 0 give 128.
  EXPECT_EQ(dst->rows[0][2], 128);
  // (0, 2): y0 = 1 is the last row: (64 * 128) >> 7.
  EXPECT_EQ(dst->rows[2][0], 64);
  // Both positions are 2 * 85 = 170, so x0 = y0 = 1 and the corner pixel is copied without
  // weights.
  EXPECT_EQ(dst->rows[2][2], 255);
  // Empty destinations and null images write nothing.
  QXRRawImage *none = qfvideomskd_CreateImg(nullptr, 0, 3, 8, 1);
  // Width 0 is turned away before the step is divided by it.
  qfvideomskd_Resize_grey(src, none);
  qfvideomskd_Resize_grey(nullptr, dst);
  qfvideomskd_Resize_BGR(src, dst);  // one channel: not an image this resize takes
  // Still the value of the first resize, so neither refused call wrote here.
  EXPECT_EQ(dst->rows[0][1], 85);
  qfvideomskd_ReleaseImg(nullptr, &none);
  qfvideomskd_ReleaseImg(nullptr, &src);
  qfvideomskd_ReleaseImg(nullptr, &dst);
}

// A caller image of the photo in format 16, 33 (through the kit's conversion) or 48/49 (Y the
// green byte, chroma bytes from blue and red of the block's top-left pixel).
QXRImage PhotoImage(Photo &p, uint32_t format) {
  // Only img is created here; the caller releases it.
  QXRImage bgr = p.Image(), img;
  qfvideomskd_ImgCreate(nullptr, &img, format, p.width, p.height);
  if (format == QXR_FMT_BGR || format == QXR_FMT_YUYV) {
    qfvideomskd_ImgTrans(&bgr, &img);
    // The photo's rows are copied over the converted ones, so that the source bytes are exactly
    // the photo's.
    if (format == QXR_FMT_BGR)
      for (int y = 0; y < p.height; ++y) std::memcpy(img.planes[0] + y * img.pitches[0], &p.bgr[y * p.pitch], 3 * p.width);
    return img;
  }
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) img.planes[0][y * img.pitches[0] + x] = p.bgr[y * p.pitch + 3 * x + 1];
  for (int y = 0; y < p.height / 2; ++y)
    for (int x = 0; x < p.width / 2; ++x) {
      // Chroma pixel (x, y) reads photo pixel (2x, 2y), which starts 3 * 2x = 6x bytes into its
      // row. Both two-plane formats get the same byte order, which is enough because the test
      // compares source and destination byte by byte.
      img.planes[1][y * img.pitches[1] + 2 * x] = p.bgr[2 * y * p.pitch + 6 * x];
      img.planes[1][y * img.pitches[1] + 2 * x + 1] = p.bgr[2 * y * p.pitch + 6 * x + 2];
    }
  return img;
}

TEST(Resize, NearestByFormat) {
  Photo p;
  ASSERT_TRUE(qxr_test::LoadPhoto("grace_hopper.jpg", &p));
  const int W = p.width, H = p.height;
  // Width 201 leaves half a pair over for YUYV, and W x H runs the plain row copy. The two-plane
  // sizes must shrink both axes by the same ratio, as the block reduction otherwise returns -3
  // (see NearestRefusals).
  struct Case {
    uint32_t format;
    int w, h;
  } cases[] = {{QXR_FMT_BGR, 200, 170}, {QXR_FMT_BGR, W, H},      {QXR_FMT_YUYV, 201, 170},
               {QXR_FMT_YUYV, 128, 150}, {QXR_FMT_NV21, 128, 150}, {QXR_FMT_NV12, 256, 300}};
  for (const Case &k : cases) {
    QXRImage src = PhotoImage(p, k.format), dst;
    ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &dst, k.format, k.w, k.h), 0);
    if (k.format == QXR_FMT_NV21 || k.format == QXR_FMT_NV12) {
      // A known filler, so that bytes the resize fails to write are likely to show up as
      // differences.
      std::memset(dst.planes[0], 7, dst.pitches[0] * k.h);
      std::memset(dst.planes[1], 7, dst.pitches[1] * (k.h / 2));
    }
    ASSERT_EQ(qfvideomskd_ImgZoomOut_Simple(nullptr, &src, &dst), 0);
    // Steps for the packed formats, whose positions are rounded down.
    const int64_t sx = (int64_t{W} << 16) / k.w, sy = (int64_t{H} << 16) / k.h;
    int wrong = 0;
    for (int j = 0; j < k.h; ++j) {
      const uint8_t *d = dst.planes[0] + j * dst.pitches[0];
      if (k.format == QXR_FMT_BGR) {
        for (int i = 0; i < k.w; ++i)
          for (int c = 0; c < 3; ++c)
            wrong += d[3 * i + c] != src.planes[0][((j * sy) >> 16) * src.pitches[0] + ((i * sx) >> 16) * 3 + c];
      } else if (k.format == QXR_FMT_YUYV) {
        const uint8_t *s = src.planes[0] + ((j * sy) >> 16) * src.pitches[0];
        for (int q = 0; q < k.w / 2; ++q) {
          // Each pair is checked as a unit: its two Y bytes come from x0 and x1, its chroma from
          // the source pair that contains x1.
          const int x0 = static_cast<int>((2 * q * sx) >> 16), x1 = static_cast<int>(((2 * q + 1) * sx) >> 16);
          wrong += d[4 * q] != s[2 * x0];
          wrong += d[4 * q + 2] != s[2 * x1];
          wrong += d[4 * q + 1] != s[(x1 / 2) * 4 + 1];
          wrong += d[4 * q + 3] != s[(x1 / 2) * 4 + 3];
        }
        // Nothing filled this image beforehand, so the check counts on a new image starting out as
        // zeros. For width 201 the byte looked at is d[400].
        if (k.w % 2) wrong += d[4 * (k.w / 2)] != 0;  // the half pair is not written
      } else {
        // Blocks: (i * step + 32768) >> 16 on each plane.
        const int64_t bx = (int64_t{W} << 16) / k.w, by = (int64_t{H} << 16) / k.h;
        for (int i = 0; i < k.w; ++i)
          wrong += d[i] != src.planes[0][((j * by + 32768) >> 16) * src.pitches[0] + ((i * bx + 32768) >> 16)];
        // The chroma plane has half as many rows, so it is checked during the first half of the
        // luma rows, with steps worked out from the halved sizes.
        if (j < k.h / 2) {
          const int64_t cx = (int64_t{W / 2} << 16) / (k.w / 2), cy = (int64_t{H / 2} << 16) / (k.h / 2);
          const uint8_t *dc = dst.planes[1] + j * dst.pitches[1];
          const uint8_t *sc = src.planes[1] + ((j * cy + 32768) >> 16) * src.pitches[1];
          for (int i = 0; i < k.w / 2; ++i)
            for (int b = 0; b < 2; ++b) wrong += dc[2 * i + b] != sc[((i * cx + 32768) >> 16) * 2 + b];
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "format " << k.format << " to " << k.w << " x " << k.h;
    if (k.format == QXR_FMT_BGR && k.w == 200)
      qxr_test::WriteImage("zoom_simple_bgr.png", dst.planes[0], k.w, k.h, dst.pitches[0], 3);
    qfvideomskd_ImgRelease(nullptr, &src);
    qfvideomskd_ImgRelease(nullptr, &dst);
  }
}

TEST(Resize, NearestRefusals) {
  QXRImage a, b, c;
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &a, QXR_FMT_BGR, 8, 8), 0);
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &b, QXR_FMT_YUYV, 4, 4), 0);
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &c, QXR_FMT_YUV, 4, 4), 0);
  EXPECT_EQ(qfvideomskd_ImgZoomOut_Simple(nullptr, &a, &b), -3);
  EXPECT_EQ(qfvideomskd_ImgZoomOut_Simple(nullptr, nullptr, &b), -4);
  // The struct copy shares its planes with c, so the 9 written through c2 is read back through c,
  // and only c is released at the end.
  QXRImage c2 = c;
  c2.planes[0][0] = 9;
  EXPECT_EQ(qfvideomskd_ImgZoomOut_Simple(nullptr, &c, &c2), 0);  // format 32: nothing done
  EXPECT_EQ(c.planes[0][0], 9);
  // Two-plane images of unequal ratios: the block reduction refuses, nothing is written.
  QXRImage n1, n2;
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &n1, QXR_FMT_NV12, 8, 8), 0);
  // 8 x 8 to 4 x 2 is a ratio of 2 across but 4 down.
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &n2, QXR_FMT_NV12, 4, 2), 0);
  std::memset(n1.planes[0], 1, 64);
  std::memset(n2.planes[0], 5, 8);
  EXPECT_EQ(qfvideomskd_ImgZoomOut_Simple(nullptr, &n1, &n2), -3);
  EXPECT_EQ(n2.planes[0][0], 5);
  // An exhausted pool gives -1.
  qxr_test::Pool tiny(256);
  // Source and destination are the same image, so the ratios agree and it is the work blocks that
  // fail.
  EXPECT_EQ(qfvideomskd_ImgZoomOut_Simple(tiny.pool, &n1, &n1), -1);
  // The failure path must hand back whatever blocks it had already taken.
  EXPECT_TRUE(tiny.Balanced());
  for (QXRImage *i : {&a, &b, &c, &n1, &n2}) qfvideomskd_ImgRelease(nullptr, i);
}

TEST(Resize, DownSampling) {
  Photo p;
  ASSERT_TRUE(qxr_test::LoadPhoto("two_faces.jpg", &p));
  QXRImage src = p.Image();
  // Factor 1 runs the row copy, the others the pixel loop.
  for (int f : {1, 2, 3, 7}) {
    QXRImage dst;
    ASSERT_EQ(qfvideomskd_ImgDownSapling(nullptr, f, &src, &dst), 0);
    ASSERT_EQ(dst.format, static_cast<uint32_t>(QXR_FMT_BGR));
    ASSERT_EQ(dst.width, p.width / f);
    ASSERT_EQ(dst.height, p.height / f);
    // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and get a pitch of 16.
    EXPECT_EQ(dst.pitches[0], static_cast<uint32_t>((3 * dst.width + 3) / 4 * 4));
    int wrong = 0;
    for (int j = 0; j < dst.height; ++j)
      for (int i = 0; i < dst.width; ++i)
        for (int c = 0; c < 3; ++c)
          wrong += dst.planes[0][j * dst.pitches[0] + 3 * i + c] != p.bgr[j * f * p.pitch + 3 * i * f + c];
    EXPECT_EQ(wrong, 0) << "factor " << f;
    qfvideomskd_ImgRelease(nullptr, &dst);
  }
  // The refusals below return before dst is touched, so it needs neither setup nor release.
  QXRImage dst;
  EXPECT_EQ(qfvideomskd_ImgDownSapling(nullptr, 0, &src, &dst), -3);
  EXPECT_EQ(qfvideomskd_ImgDownSapling(nullptr, 2, nullptr, &dst), -4);
  QXRImage yuyv;
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &yuyv, QXR_FMT_YUYV, 4, 4), 0);
  EXPECT_EQ(qfvideomskd_ImgDownSapling(nullptr, 2, &yuyv, &dst), -3);
  qfvideomskd_ImgRelease(nullptr, &yuyv);
  qxr_test::Pool tiny(1024);
  // The pool is too small for the half-size image, and the error of the image creation is passed
  // on unchanged.
  EXPECT_EQ(qfvideomskd_ImgDownSapling(tiny.pool, 2, &src, &dst), -1);
  EXPECT_TRUE(tiny.Balanced());
}

}  // namespace
