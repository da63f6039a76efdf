// calyface paint PHOTO OUT.png MASK [options]: paints a colour into a photo through a mask with
// the makeup engine's colour blending, in a chosen mode and pixel layout, and writes the result.
//
// The blending is not exported by the library; the tool compiles its own copy of the makeup
// painting sources (see CMakeLists.txt), as the program's builds do.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "facedata.h"
#include "imageio.h"
#include "qbv_paint.h"

namespace calyface_tool {
namespace {

// Whole-image converters between BGR and one layout.
using ToFn = void (*)(const uint8_t *, int32_t, QBVImage *, int32_t, int32_t);
using FromFn = void (*)(const QBVImage *, uint8_t *, int32_t, int32_t, int32_t);

// Ties a --layout name to the image format and the two converters for it. The format given to
// qbvImgCreate and the converters must belong together, since they read and write the planes which
// that call lays out.
struct Layout {
  const char *name;
  uint32_t format;
  ToFn to;
  FromFn from;
};

// Wraps a converter pair that takes one pixel pointer and one pitch. The lambdas capture nothing,
// so they turn into the plain function pointers ToFn and FromFn, and they pass plane 0 and pitch 0
// of the image.
#define PACKED(NAME, FMT, TO, FROM)                                                                                \
  Layout {                                                                                                         \
    NAME, FMT, [](const uint8_t *s, int32_t sp, QBVImage *d, int32_t w, int32_t h) { TO(s, sp, d->plane[0], d->pitch[0], w, h); }, \
        [](const QBVImage *s, uint8_t *d, int32_t dp, int32_t w, int32_t h) { FROM(s->plane[0], s->pitch[0], d, dp, w, h); }      \
  }
// Same as PACKED, but the converters get the whole plane and pitch arrays, because the chroma lies
// in planes of its own. Choosing the wrong macro for a converter fails to compile when its
// parameters are of the other kind.
#define PLANAR(NAME, FMT, TO, FROM)                                                                                \
  Layout {                                                                                                         \
    NAME, FMT, [](const uint8_t *s, int32_t sp, QBVImage *d, int32_t w, int32_t h) { TO(s, sp, d->plane, d->pitch, w, h); },       \
        [](const QBVImage *s, uint8_t *d, int32_t dp, int32_t w, int32_t h) { FROM(s->plane, s->pitch, d, dp, w, h); }             \
  }

// Has the argument order of the library converters, so the bgr entry can use it in both
// directions. Rows are copied one at a time because the two pitches may differ, and bytes past 3 *
// w are left alone.
void CopyBgr(const uint8_t *s, int32_t sp, uint8_t *d, int32_t dp, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) std::memcpy(d + size_t(y) * dp, s + size_t(y) * sp, size_t(3) * w);
}

// The first entry is the default that RunPaint takes when --layout is absent, so reordering the
// table changes the default. Usage prints the names in this order.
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
};

// A word accepted by --mode and the number it stands for. Text that matches no name is parsed as a
// number instead, so modes outside the table can still be reached.
struct ModeName {
  const char *name;
  int32_t mode;
};
// "blend" is plain 0, and "lipstick" is two flags joined in one value. RunPaint starts from the
// number 5 rather than from an entry here.
const ModeName kModes[] = {{"multiply", QBV_MODE_MULTIPLY}, {"screen", QBV_MODE_SCREEN}, {"shade", QBV_MODE_SHADE},
                           {"add", QBV_MODE_ADD},           {"dodge", QBV_MODE_DODGE},   {"blend", 0},
                           {"lipstick", QBV_BLEND_ADAPTIVE | QBV_BLEND_KEEP_DETAIL}};

// area holds a raw pointer into data. Resizing data or copying the struct would leave area
// pointing at the old bytes, so the two are set together in MakeMask and the struct is passed by
// pointer.
struct Mask {
  std::vector<uint8_t> data;
  QBVAreaMask area{};
};

// Sizes a zeroed mask for rect, whose right and bottom are exclusive. Rows are padded to a
// multiple of 4 bytes: a width of 5 gives (5 + 3) & ~3 = 8. Calling it again replaces the earlier
// mask, so the last mask option on the command line wins.
void MakeMask(Mask *m, QBVRect rect) {
  const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top, pitch = (w + 3) & ~3;
  m->data.assign(size_t(pitch) * h, 0);
  m->area = QBVAreaMask{m->data.data(), pitch, rect};
}

// A soft ellipse: full weight inside, falling to 0 over the outer tenth of each radius.
bool EllipseMask(const char *spec, Mask *m) {
  // The centre and radii are in photo pixels and may be fractions. A radius below 1 is refused,
  // which also keeps the divisions by rx and ry below away from zero.
  double cx, cy, rx, ry;
  if (std::sscanf(spec, "%lf,%lf,%lf,%lf", &cx, &cy, &rx, &ry) != 4 || rx < 1 || ry < 1) return false;
  // Rounds outwards and adds 1 for the exclusive edges: cx 100 with rx 20 gives left 80 and right
  // 121, so columns 80 to 120 are covered.
  MakeMask(m, QBVRect{int32_t(std::floor(cx - rx)), int32_t(std::floor(cy - ry)), int32_t(std::ceil(cx + rx)) + 1,
                      int32_t(std::ceil(cy + ry)) + 1});
  const QBVRect &r = m->area.rect;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      // Measures from the pixel's centre, hence the 0.5, in units of the radii, so the ellipse's
      // edge lies at distance 1 in every direction.
      const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
      // At distance 0.9 this is 1, at 0.95 it is 0.5 and at the edge 0. The clamp below cuts off
      // the larger values inside and the negative ones outside, so 0.95 becomes the weight 0.5 *
      // 255 + 0.5 = 128.
      const double v = (1.0 - std::sqrt(dx * dx + dy * dy)) * 10.0;
      m->data[size_t(y - r.top) * m->area.pitch + (x - r.left)] = uint8_t(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5);
    }
  return true;
}

// A mask drawn by hand: a PNG whose red channel is the weight, placed at (x, y).
bool FileMask(const char *path, int32_t x, int32_t y, Mask *m) {
  auto image = imageio::ReadImage(path, imageio::PixelLayout::RGB);
  if (!image.ok()) {
    std::fprintf(stderr, "calyface: %s\n", image.status.message.c_str());
    return false;
  }
  const auto &px = image.value;
  // The mask has the size of the PNG, one weight for one photo pixel without scaling; x and y are
  // where its top left corner falls in the photo.
  MakeMask(m, QBVRect{x, y, x + int32_t(px.width()), y + int32_t(px.height())});
  // The source has three bytes a pixel and the mask one, so column c reads byte 3 * c, the red
  // one. Rows are addressed through the mask's own pitch, which can be wider than the PNG.
  for (uint32_t r = 0; r < px.height(); ++r)
    for (uint32_t c = 0; c < px.width(); ++c) m->data[size_t(r) * m->area.pitch + c] = px.row(r)[3 * c];
  return true;
}

// The lips of the first labelled face: the outer lip contour (points 75 to 86) filled, less
// the mouth opening (87 to 94), by even-odd rule at 4 x 4 samples a pixel.
bool LipsMask(const char *labels, Mask *m) {
  lumetta::facedata::PhotoLabel label;
  std::string error;
  // A label file that reads well but lists no face leaves error empty, and the message then says
  // "no face".
  if (!lumetta::facedata::ReadPhotoLabel(labels, &label, &error) || label.faces.empty()) {
    std::fprintf(stderr, "calyface: %s: %s\n", labels, error.empty() ? "no face" : error.c_str());
    return false;
  }
  const auto &p = label.faces[0].points;
  std::vector<std::vector<lumetta::facedata::PointF>> rings(2);
  for (int i = 75; i <= 86; ++i) rings[0].push_back(p[i]);
  for (int i = 87; i <= 94; ++i) rings[1].push_back(p[i]);
  double l = 1e9, t = 1e9, r = -1e9, b = -1e9;
  // Bounds come from the outer ring alone, so the opening is expected to lie within it.
  for (const auto &q : rings[0]) l = std::min(l, q.x), r = std::max(r, q.x), t = std::min(t, q.y), b = std::max(b, q.y);
  // The cast drops the fraction and a pixel of margin is added: l = 10.7 gives left 9, and r =
  // 50.2 gives an exclusive right of 52.
  MakeMask(m, QBVRect{int32_t(l) - 1, int32_t(t) - 1, int32_t(r) + 2, int32_t(b) + 2});
  // Counts the ring edges crossed by a ray going right from the point. Both rings flip the same
  // flag, so a point within the lips and the opening flips twice and ends outside. The first half
  // of the test drops edges that do not span y, horizontal ones included, so the division has no
  // zero divisor. j starts at the last point to close the ring.
  auto inside = [&](double x, double y) {
    bool in = false;
    for (const auto &ring : rings)
      for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        if ((ring[i].y > y) != (ring[j].y > y) &&
            x < (ring[j].x - ring[i].x) * (y - ring[i].y) / (ring[j].y - ring[i].y) + ring[i].x)
          in = !in;
    return in;
  };
  const QBVRect &rc = m->area.rect;
  for (int32_t y = rc.top; y < rc.bottom; ++y)
    for (int32_t x = rc.left; x < rc.right; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
      // 16 samples at offsets 0.125, 0.375, 0.625 and 0.875 on both axes give 17 possible weights:
      // 8 hits make 127 and 16 hits make 255.
      m->data[size_t(y - rc.top) * m->area.pitch + (x - rc.left)] = uint8_t(hits * 255 / 16);
    }
  return true;
}

// Returns 2 so that callers can write "return Usage()"; failures in reading, memory or writing
// return 1 instead.
int Usage() {
  std::fprintf(stderr,
               "usage: calyface paint PHOTO OUT.png (--ellipse CX,CY,RX,RY | --mask MASK.png X Y | --lips LABELS.json)\n"
               "                      [--colour RRGGBB] [--mode NAME] [--layout NAME] [--intensity 0..256]\n"
               "  modes:");
  for (const auto &m : kModes) std::fprintf(stderr, " %s", m.name);
  std::fprintf(stderr, " or a number\n  layouts:");
  for (const auto &l : kLayouts) std::fprintf(stderr, " %s", l.name);
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

// argv starts at PHOTO, with the command name already removed. The options build the mask first;
// then the photo goes RGB to BGR to the chosen layout, is painted there, and comes back the same
// way into the buffer it was read into.
int RunPaint(int argc, char **argv) {
  if (argc < 3) return Usage();
  const char *in_path = argv[0], *out_path = argv[1];
  Mask mask;
  bool have_mask = false;
  unsigned rgb = 0xD02030;
  int32_t mode = 5, intensity = 200;
  const Layout *layout = &kLayouts[0];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // True when n more arguments follow option i. An option short of its values fails its
    // condition and drops through to the final else, which prints the usage.
    auto more = [&](int n) { return i + n < argc; };
    if (a == "--ellipse" && more(1)) {
      if (!(have_mask = EllipseMask(argv[++i], &mask))) return Usage();
    } else if (a == "--mask" && more(3)) {
      // Here a failure returns 1 without the usage text, because FileMask has already printed the
      // reason. A malformed ellipse prints nothing itself and so ends in Usage.
      have_mask = FileMask(argv[i + 1], std::atoi(argv[i + 2]), std::atoi(argv[i + 3]), &mask);
      i += 3;
      if (!have_mask) return 1;
    } else if (a == "--lips" && more(1)) {
      if (!(have_mask = LipsMask(argv[++i], &mask))) return 1;
    } else if (a == "--colour" && more(1)) {
      char *end = nullptr;
      rgb = unsigned(std::strtoul(argv[++i], &end, 16));
      if (!end || *end || rgb > 0xFFFFFF) return Usage();
    } else if (a == "--mode" && more(1)) {
      const char *name = argv[++i];
      const auto *m = std::find_if(std::begin(kModes), std::end(kModes), [&](const ModeName &x) { return !std::strcmp(x.name, name); });
      char *end = nullptr;
      // Base 0 lets a number be decimal, 0x hexadecimal or octal with a leading 0.
      mode = m != std::end(kModes) ? m->mode : int32_t(std::strtol(name, &end, 0));
      if (m == std::end(kModes) && (!end || *end)) return Usage();
    } else if (a == "--layout" && more(1)) {
      const char *name = argv[++i];
      // A failed search leaves layout one past the table, so the check must come before anything
      // reads through it.
      layout = std::find_if(std::begin(kLayouts), std::end(kLayouts), [&](const Layout &x) { return !std::strcmp(x.name, name); });
      if (layout == std::end(kLayouts)) return Usage();
    } else if (a == "--intensity" && more(1)) {
      intensity = std::atoi(argv[++i]);
      if (intensity < 0 || intensity > 256) return Usage();
    } else {
      return Usage();
    }
  }
  if (!have_mask) return Usage();

  auto photo = imageio::ReadImage(in_path, imageio::PixelLayout::RGB);
  if (!photo.ok()) {
    std::fprintf(stderr, "calyface: %s\n", photo.status.message.c_str());
    return 1;
  }
  auto &px = photo.value;
  const int32_t w = int32_t(px.width()), h = int32_t(px.height()), pitch = (3 * w + 3) & ~3;
  std::vector<uint8_t> bgr(size_t(pitch) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) bgr[size_t(y) * pitch + 3 * x + c] = px.row(uint32_t(y))[3 * x + 2 - c];

  // Room for three bytes a pixel with two spare columns and rows, plus 1 MiB. The pool must
  // outlive img, whose pixels are taken from it and given back to it below.
  ToolPool pool(size_t(w + 2) * (h + 2) * 3 + (1 << 20));
  QBVImage img{};
  if (!pool.handle() || qbvImgCreate(pool.handle(), &img, layout->format, w, h) != 0) {
    std::fprintf(stderr, "calyface: no memory for a %d x %d image\n", w, h);
    return 1;
  }
  // The whole photo makes this trip, not just the masked part, so a layout with shared chroma can
  // change pixels outside the mask too.
  layout->to(bgr.data(), pitch, &img, w, h);
  // The colour word has red in its low byte.
  const uint32_t colour = (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
  const auto t0 = std::chrono::steady_clock::now();
  // With the default D02030 the word passed here is 0x3020D0. The clock is read right before and
  // after, so the reported time leaves out both layout conversions.
  qbvImgColorByMask(&img, &mask.area, colour, intensity, mode);
  const double ms = MillisecondsSince(t0);
  // Must run before the release, which gives up the pixels it reads. It overwrites bgr, which is
  // no longer needed as the source.
  layout->from(&img, bgr.data(), pitch, w, h);
  qbvImgRelease(pool.handle(), &img);

  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) px.row(uint32_t(y))[3 * x + 2 - c] = bgr[size_t(y) * pitch + 3 * x + c];
  const imageio::Status st = imageio::WritePng(out_path, px);
  if (!st.ok()) {
    std::fprintf(stderr, "calyface: %s\n", st.message.c_str());
    return 1;
  }
  const QBVRect &r = mask.area.rect;
  std::printf("painted #%06X mode %d intensity %d in %s through mask (%d,%d)-(%d,%d) in %.2f ms: %s\n", rgb, mode,
              intensity, layout->name, r.left, r.top, r.right, r.bottom, ms, out_path);
  return 0;
}

}  // namespace calyface_tool
