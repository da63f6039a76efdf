// The still and video matting against their steps composed in the test: the shape prior by point
// count, the seed (on a YUV copy for BGR), the trimap, the cut and the clean-up with their
// parameters, on a reduced copy of a portrait in formats 16 and 33.
#include "qxr_matting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qxr_colour.h"
#include "qxr_filter.h"
#include "qxr_graphcut.h"
#include "qxr_init.h"
#include "qxr_kit.h"
#include "qxr_region.h"
#include "qxr_test_photo.h"

namespace {

int MattingClamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Fixed-point conversion with 15 fractional bits. The luma weights add up to 32769, yet white
// still gives 255 after rounding and the shift.
void Yuv(const uint8_t *bgr, uint8_t *out) {
  const int b = bgr[0], g = bgr[1], r = bgr[2], s = 9798 * r + 19235 * g + 3736 * b;
  out[0] = static_cast<uint8_t>((s + 16384) >> 15);
  // Blue shifted by 7 and s shifted down by 8 are both at 128 times the pixel value, so they can
  // be subtracted. The addition binds tighter than the last shift, which makes 16384 the rounding
  // half.
  out[1] = static_cast<uint8_t>(MattingClamp((((((b << 7) - (s >> 8)) * 18492) >> 7) + 16384 >> 15) + 128, 0, 255));
  // The clamp is needed here: pure red gives 128 + 128 = 256, which would wrap to 0 in a byte.
  out[2] = static_cast<uint8_t>(MattingClamp((((((r << 7) - (s >> 8)) * 23372) >> 7) + 16384 >> 15) + 128, 0, 255));
}

// Every third pixel of the photo; YUYV pairs from the full-range conversion.
struct Small {
  std::vector<uint8_t> px;
  // The image borrows px and face structures borrow points, so neither vector may be resized while
  // they are in use, and the object has to outlive them.
  QXRImage img{};
  std::vector<QXRPoint> points;
  QXRRect rect{};
  Small(const qxr_test::Photo &p, uint32_t format) {
    // Clearing the lowest bit makes the width even, since YUYV stores pixels in pairs.
    const int W = p.width / 3 & ~1, H = p.height / 3;
    const int pitch = format == QXR_FMT_YUYV ? 2 * W : 3 * W;
    px.assign(static_cast<size_t>(pitch) * H, 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Three bytes per pixel times a step of three pixels gives 9 bytes per output column; rows
        // step by three through the pitch.
        const uint8_t *s = &p.bgr[3 * y * p.pitch + 9 * x];
        uint8_t *d = &px[y * pitch];
        if (format == QXR_FMT_BGR) {
          for (int c = 0; c < 3; ++c) d[3 * x + c] = s[c];
        } else {
          uint8_t yuv[3];
          Yuv(s, yuv);
          d[2 * x] = yuv[0];
          // An even pixel supplies the first chroma value of its pair and the odd one the second,
          // without averaging: pixels 0 and 1 give Y0 U0 Y1 V1.
          d[2 * x + 1] = x % 2 ? yuv[2] : yuv[1];
        }
      }
    img.format = format, img.width = W, img.height = H;
    img.planes[0] = px.data(), img.pitches[0] = static_cast<uint32_t>(pitch);
    const auto &f = p.label.faces[0];
    rect = {static_cast<int>(f.box[0] / 3), static_cast<int>(f.box[1] / 3), static_cast<int>(f.box[2] / 3),
            static_cast<int>(f.box[3] / 3)};
    // Box and points shrink by the same factor of 3 as the pixels, with fractions cut off, so they
    // stay aligned with the reduced image.
    for (const auto &q : f.points) points.push_back({static_cast<int>(q.x / 3), static_cast<int>(q.y / 3)});
  }
};

using MattingRaw = QXRRawImage *;

// Uses a null pool, which keeps the test's own images out of the pool whose balance is checked
// after a matting call.
MattingRaw Blank(int w, int h, int depth = 8) { return qfvideomskd_CreateImg(nullptr, w, h, depth, 1); }

// The still matting's steps in order.
std::vector<uint8_t> RefStill(const QXRImage &img, const QXRFace &face) {
  const int W = img.width, H = img.height;
  MattingRaw m = Blank(W, H), p = Blank(W, H), hole = Blank(W, H, 32);
  QXRPoint q[16];
  // Stays false for counts other than 16 and 95. Count 0 fills the prior with 128 instead, and a
  // count such as 7 leaves it blank.
  bool drawn = false;
  if (face.point_count == 16) {
    for (int k = 0; k < 16; ++k) q[k] = face.points[k];
    drawn = true;
  } else if (face.point_count == 95) {
    qfvideomskd_Trans95ptsTo16pts(face.points, q, W, H);
    drawn = true;
  } else if (face.point_count == 0) {
    MMemSet(p->data, 128, static_cast<size_t>(p->size));
  }
  if (drawn) {
    QXRPoint key[3], centre;
    int32_t radius = 0;
    _GetKeyPts_16pt(q, key, W, H);
    qfvideomskd_FillEllipse(p, key, 128);
    if (_GetNeckPara(q, &centre, &radius) == 0) qfvideomskd_FillCircle(p, centre, radius, 128);
  }
  if (img.format == QXR_FMT_BGR) {
    // Converts with the test's own Yuv, so a matching result also covers the conversion routine
    // that the still matting calls.
    std::vector<uint8_t> yuv(static_cast<size_t>(3 * W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) Yuv(img.planes[0] + y * img.pitches[0] + 3 * x, &yuv[(y * W + x) * 3]);
    QXRImage y3{};
    y3.format = QXR_FMT_YUV, y3.width = W, y3.height = H, y3.planes[0] = yuv.data(), y3.pitches[0] = 3 * W;
    EXPECT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &y3, &face, m), 0);
  } else {
    EXPECT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &img, &face, m), 0);
  }
  // Same merge as in the still matting: the seed's 255 stays and the prior supplies the rest.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (m->rows[y][x] < 255) m->rows[y][x] = p->rows[y][x];
  EXPECT_EQ(qfvideomskd_Grabcuts_Img(nullptr, &img, m, m), 0);
  EXPECT_EQ(qfvideomskd_SmoothBinaryImg(nullptr, m, 2, 1, 100, 130), 0);
  const int layout = face.point_count == 95 ? 2 : face.point_count == 16 ? 1 : 0;
  EXPECT_EQ(qfvideomskd_Region_Filter(nullptr, m, 1, layout, &face), 0);
  qfvideomskd_U1to_I32(m, hole);
  EXPECT_EQ(qfvideomskd_Region_Filling(nullptr, hole, 0), 0);
  qfvideomskd_I32to_U1(hole, m);
  EXPECT_EQ(qfvideomskd_SmoothBinaryImg(nullptr, m, 3, 1, 100, 130), 0);
  // Copies into a buffer without row padding, so the comparison does not depend on the image's
  // stride.
  std::vector<uint8_t> out(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) out[y * W + x] = m->rows[y][x];
  qfvideomskd_ReleaseImg(nullptr, &m);
  qfvideomskd_ReleaseImg(nullptr, &p);
  qfvideomskd_ReleaseImg(nullptr, &hole);
  return out;
}

// The video matting's steps: seed, histograms, band, the history mixed in with a prior, cut,
// clean-up.
std::vector<uint8_t> RefVideo(const QXRImage &img, const QXRFace &face, QXRRawImage *prior = nullptr,
                              const QXRColourHist *history = nullptr) {
  const int W = img.width, H = img.height;
  MattingRaw p = Blank(W, H), m = Blank(W, H), hole = Blank(W, H, 32);
  // The tested function starts its matte at 0 and this one at 9, so agreement needs a cut whose
  // result does not depend on what the matte held before.
  MMemSet(m->data, 9, static_cast<size_t>(m->size));
  // Only BGR and YUYV images come here, so 32 can stand for the formats other than BGR.
  QXRColourHist rec{img.format == QXR_FMT_BGR ? 16 : 32, 0, 0, nullptr, nullptr};
  qfvideomskd_Init_Face_Rgn(nullptr, &img, &face, p);
  qfvideomskd_GetHistgram(nullptr, &img, p, 255, 0, &rec);
  MattingRaw trimap = p;
  if (prior) {
    qfvideomskd__BandWidth3(nullptr, prior);
    // There are no guards as in the tested function: a prior must come with a history that has the
    // same bin count as rec, or these loops would read outside its arrays.
    const int cells = rec.bins * rec.bins * rec.bins;
    for (int k = 0; k < cells; ++k) {
      rec.bg[k] = history->bg[k];
      rec.fg[k] = 2 * rec.fg[k] + history->fg[k];
    }
    rec.fg_count = 2 * rec.fg_count + history->fg_count;
    rec.bg_count = history->bg_count;
    trimap = prior;
  } else {
    qfvideomskd__BandWidth3(nullptr, p);
  }
  EXPECT_EQ(qfvideomskd_Grabcuts_video(nullptr, &img, trimap, &rec, m), 0);
  // Layout 0 is right because the callers pass a face without points, even when the prior was made
  // from 95 of them.
  EXPECT_EQ(qfvideomskd_Region_Filter(nullptr, m, 2, 0, &face), 0);
  qfvideomskd_U1to_I32(m, hole);
  EXPECT_EQ(qfvideomskd_Region_Filling(nullptr, hole, 0), 0);
  qfvideomskd_I32to_U1(hole, m);
  qfvideomskd_SmoothBinaryImg(nullptr, m, 2, 1, 90, 130);
  std::vector<uint8_t> out(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) out[y * W + x] = m->rows[y][x];
  MMemFree(nullptr, rec.fg);
  MMemFree(nullptr, rec.bg);
  qfvideomskd_ReleaseImg(nullptr, &m);
  qfvideomskd_ReleaseImg(nullptr, &p);
  qfvideomskd_ReleaseImg(nullptr, &hole);
  return out;
}

// Returns the number of differing pixels, while on counts the 255 pixels of the reference, not of
// the matte. The two describe the same mask only when the result is 0.
int Differ(const QXRRawImage *m, const std::vector<uint8_t> &ref, int *on) {
  int d = 0;
  *on = 0;
  for (int y = 0; y < m->height; ++y)
    for (int x = 0; x < m->width; ++x) {
      d += m->rows[y][x] != ref[y * m->width + x];
      *on += ref[y * m->width + x] == 255;
    }
  return d;
}

TEST(Matting, StillAndVideoFollowTheirSteps) {
  qxr_test::Photo p;
  ASSERT_TRUE(qxr_test::LoadPhoto("astronaut.png", &p));
  ASSERT_FALSE(p.label.faces.empty());
  for (uint32_t format : {QXR_FMT_BGR, QXR_FMT_YUYV}) {
    Small s(p, format);
    std::vector<QXRPoint> q16(16);
    // Deriving the 16 points from the 95 gives both cases the same landmarks, though the region
    // filter still treats the two layouts differently.
    ASSERT_EQ(qfvideomskd_Trans95ptsTo16pts(s.points.data(), q16.data(), s.img.width, s.img.height), 0);
    struct Case { int count; QXRPoint *points; };
    // The order matters for the area checks below: index 0 is no points, 2 is 95 points and 3 is
    // the count of 7, which has a valid pointer but no layout of its own.
    const Case cases[] = {{0, nullptr}, {16, q16.data()}, {95, s.points.data()}, {7, s.points.data()}};
    std::vector<int> areas;
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << format << ", " << c.count << " points");
      const QXRFace face{s.rect, 0, c.count, c.points};
      MattingRaw matte = Blank(s.img.width, s.img.height);
      // A non-zero fill would show up in the comparison if the function relied on the caller to
      // clear the matte.
      MMemSet(matte->data, 9, static_cast<size_t>(matte->size));
      qxr_test::Pool pool(4 << 20);
      ASSERT_EQ(qfvideomskd_Facematting_Img(pool.pool, &s.img, &face, matte), 0);
      // Checked on each pass, since every case uses a different branch of the prior and so
      // different allocations.
      EXPECT_TRUE(pool.Balanced());
      int on = 0;
      EXPECT_EQ(Differ(matte, RefStill(s.img, face), &on), 0);
      areas.push_back(on);
      qfvideomskd_ReleaseImg(nullptr, &matte);
    }
    // The prior matters: no points (probable everywhere) and a count of 7 (no probable pixel)
    // give other masks than the drawn ellipse and disk.
    EXPECT_NE(areas[0], areas[2]);
    EXPECT_NE(areas[3], areas[2]);
    // Guards against an agreement between two empty or nearly empty masks, which would prove
    // nothing.
    EXPECT_GT(areas[2], 100);
    // Video, no prior.
    const QXRFace face{s.rect, 0, 0, nullptr};
    MattingRaw matte = Blank(s.img.width, s.img.height);
    MMemSet(matte->data, 9, static_cast<size_t>(matte->size));
    qxr_test::Pool pool(4 << 20);
    // With neither prior nor history, the trimap is the seed with its own band.
    ASSERT_EQ(qfvideomskd_FaceMatting_video(pool.pool, &s.img, &face, nullptr, nullptr, matte), 0);
    EXPECT_TRUE(pool.Balanced());
    int on = 0;
    EXPECT_EQ(Differ(matte, RefVideo(s.img, face), &on), 0) << "video, format " << format;
    EXPECT_GT(on, 20);
    // With a prior (the still matte of the 95 points) and a remembered history: the band goes
    // into the prior, the history is mixed into this frame's counts.
    const QXRFace f95{s.rect, 0, 95, s.points.data()};
    MattingRaw still = Blank(s.img.width, s.img.height);
    ASSERT_EQ(qfvideomskd_Facematting_Img(nullptr, &s.img, &f95, still), 0);
    // Two copies are needed because each run writes the band into its prior; sharing one would
    // give the second run a mask that already has a band.
    MattingRaw prior_a = qfvideomskd_CopyImg(nullptr, still), prior_b = qfvideomskd_CopyImg(nullptr, still);
    const int bins = format == QXR_FMT_BGR ? 16 : 32, cells = bins * bins * bins;
    std::vector<uint32_t> hf(cells), hb(cells);
    // Repeatable made-up counts, 0 to 12 for the foreground and 0 to 16 for the background. The
    // unsigned factors matter: 32767 * 104729 is about 3.43 billion, which fits 32 unsigned bits
    // but not a signed int.
    for (int k = 0; k < cells; ++k) hf[k] = (k * 7919u) % 13, hb[k] = (k * 104729u) % 17;
    // The totals 4000 and 9000 are not the sums of the cells; both runs get the same values, which
    // is enough for the comparison.
    const QXRColourHist history{bins, 4000, 9000, hf.data(), hb.data()};
    ASSERT_EQ(qfvideomskd_FaceMatting_video(pool.pool, &s.img, &face, prior_a, &history, matte), 0);
    EXPECT_TRUE(pool.Balanced());
    const std::vector<uint8_t> ref = RefVideo(s.img, face, prior_b, &history);
    EXPECT_EQ(Differ(matte, ref, &on), 0) << "video with a prior, format " << format;
    EXPECT_GT(on, 100);
    int band = 0;
    for (int k = 0; k < prior_a->size; ++k) band += prior_a->data[k] == 128;
    // The still matte has only a face mask in it, so pixels of 128 show that the band reached the
    // caller's prior.
    EXPECT_GT(band, 0);
    for (int k = 0; k < prior_a->size; ++k) ASSERT_EQ(prior_a->data[k], prior_b->data[k]);
    qfvideomskd_ReleaseImg(nullptr, &still);
    qfvideomskd_ReleaseImg(nullptr, &prior_a);
    qfvideomskd_ReleaseImg(nullptr, &prior_b);
    qfvideomskd_ReleaseImg(nullptr, &matte);
  }
}

}  // namespace
