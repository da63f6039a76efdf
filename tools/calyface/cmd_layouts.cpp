// calyface layouts PHOTO OUTDIR: converts a photo into every layout of the skin kit and back to
// BGR, and writes each round trip (and the grey image) as a PNG, with the error of each layout.
//
// The kit is not exported by the library; the tool compiles its own copy of the kit sources, as
// the program's builds do (VS31_APP_BUILD, see face_engine/skin/kit/vs31_build.h).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "imageio.h"
#include "vs31_img.h"

namespace calyface_tool {
namespace {

struct LayoutEntry {
  const char *name;
  uint32_t format;
};

const LayoutEntry kLayouts[] = {
    {"yuv", VS31_FMT_YUV},
    {"rgb", VS31_FMT_RGB},
    {"rgb565", VS31_FMT_RGB565},
#if VS31_HAS_YUV444P_CONVERSION
    {"yuv444planar", VS31_FMT_YUV444PLANAR},
#endif
    {"yuyv", VS31_FMT_YUYV},
    {"uyvy", VS31_FMT_UYVY},
    {"y8u4v4", VS31_FMT_Y8U4V4},
    {"yyuv", VS31_FMT_YYUV},
    {"y1vy0u", VS31_FMT_Y1VY0U},
    {"yuv422planar", VS31_FMT_YUV422PLANAR},
#if VS31_HAS_YUV422LP
    {"yuv422lp", VS31_FMT_YUV422LP},
#endif
    {"yuv420planar", VS31_FMT_YUV420PLANAR},
    {"yuv420lp", VS31_FMT_YUV420LP},
    {"yuv420vu", VS31_FMT_YUV420VU},
};

// BGR (or grey) kit image to an RGB buffer and a PNG file.
bool WritePng(const VS31Img &img, const std::string &path) {
  auto buffer = imageio::PixelBuffer::Create(uint32_t(img.width), uint32_t(img.height), imageio::PixelLayout::RGB);
  if (!buffer.ok()) {
    std::fprintf(stderr, "calyface: %s\n", buffer.status.message.c_str());
    return false;
  }
  const bool grey = img.format == VS31_FMT_GRAY;
  for (int32_t y = 0; y < img.height; ++y) {
    const uint8_t *s = img.data + size_t(y) * img.pitch;
    uint8_t *d = buffer.value.row(uint32_t(y));
    for (int32_t x = 0; x < img.width; ++x, d += 3) {
      if (grey) d[0] = d[1] = d[2] = s[x];
      else d[0] = s[3 * x + 2], d[1] = s[3 * x + 1], d[2] = s[3 * x];
    }
  }
  const imageio::Status st = imageio::WritePng(path, buffer.value);
  if (!st.ok()) std::fprintf(stderr, "calyface: %s\n", st.message.c_str());
  return st.ok();
}

}  // namespace

int RunLayouts(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: calyface layouts PHOTO OUTDIR\n");
    return 2;
  }
  const std::string out_dir = argv[1];
  if (mkdir(out_dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "calyface: cannot make %s: %s\n", out_dir.c_str(), std::strerror(errno));
    return 1;
  }
  auto photo = imageio::ReadImage(argv[0], imageio::PixelLayout::RGB);
  if (!photo.ok()) {
    std::fprintf(stderr, "calyface: %s\n", photo.status.message.c_str());
    return 1;
  }
  const int32_t w = int32_t(photo.value.width()), h = int32_t(photo.value.height());
  std::printf("%s: %d x %d\n", argv[0], w, h);

  // Kit images come from the heap (a null pool): a large photo's layouts outgrow the engine pool.
  VS31Img rgb{};
  rgb.width = w, rgb.height = h, rgb.format = VS31_FMT_RGB;
  rgb.pitch = int32_t(photo.value.stride_bytes()), rgb.data = photo.value.data();
  VS31Img bgr{}, back{}, grey{};
  if (VS31ImgCreate(nullptr, &bgr, VS31_FMT_BGR, w, h) != 0 || VS31ImgCreate(nullptr, &back, VS31_FMT_BGR, w, h) != 0 ||
      VS31ImgCreate(nullptr, &grey, VS31_FMT_GRAY, w, h) != 0) {
    std::fprintf(stderr, "calyface: no memory for the working images\n");
    VS31ImgRelease(nullptr, &bgr), VS31ImgRelease(nullptr, &back), VS31ImgRelease(nullptr, &grey);
    return 1;
  }
  int status = VS31ImgFmtTrans(&rgb, &bgr) == 0 && VS31ImgFmtTrans(&bgr, &grey) == 0 ? 0 : 1;
  if (status == 0 && !WritePng(grey, out_dir + "/grey.png")) status = 1;

  for (const LayoutEntry &layout : kLayouts) {
    if (status != 0) break;
    VS31Img mid{};
    if (VS31ImgCreate(nullptr, &mid, layout.format, w, h) != 0) {
      std::fprintf(stderr, "calyface: cannot make the %s image\n", layout.name);
      status = 1;
      break;
    }
    memset(back.data, 0, size_t(back.pitch) * h);
    auto t0 = std::chrono::steady_clock::now();
    const int32_t to = VS31ImgFmtTrans(&bgr, &mid);
    const double to_ms = MillisecondsSince(t0);
    t0 = std::chrono::steady_clock::now();
    const int32_t from = to == 0 ? VS31ImgFmtTrans(&mid, &back) : to;
    const double from_ms = MillisecondsSince(t0);
    VS31ImgRelease(nullptr, &mid);
    if (from != 0) {
      std::fprintf(stderr, "calyface: %s conversion failed: %d\n", layout.name, from);
      status = 1;
      break;
    }
    // Trailing odd columns and rows of subsampled layouts are not converted; they stay black
    // and are left out of the error.
    int max_err = 0;
    double sum = 0;
    size_t count = 0;
    const int32_t cw = layout.format == VS31_FMT_Y8U4V4 ? w / 8 * 8 : (VS31FmtSampling(layout.format) ? w / 2 * 2 : w);
    const int32_t ch = VS31FmtSampling(layout.format) == 2 ? h / 2 * 2 : h;
    for (int32_t y = 0; y < ch; ++y) {
      const uint8_t *a = bgr.data + size_t(y) * bgr.pitch, *b = back.data + size_t(y) * back.pitch;
      for (int32_t i = 0; i < 3 * cw; ++i) {
        const int e = std::abs(a[i] - b[i]);
        max_err = e > max_err ? e : max_err;
        sum += e;
        ++count;
      }
    }
    const std::string path = out_dir + "/layout_" + layout.name + ".png";
    std::printf("%-13s to %6.1f ms, back %6.1f ms, max error %3d, mean error %.3f -> %s\n", layout.name, to_ms,
                from_ms, max_err, count ? sum / double(count) : 0.0, path.c_str());
    if (!WritePng(back, path)) status = 1;
  }
  VS31ImgRelease(nullptr, &grey);
  VS31ImgRelease(nullptr, &back);
  VS31ImgRelease(nullptr, &bgr);
  return status;
}

}  // namespace calyface_tool
