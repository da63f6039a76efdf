// Detects faces in a photo with the face detector and prints each face's rectangle (photo
// pixels, right and bottom inclusive) and orientation code, and the time taken; with --out it
// draws the rectangles on the photo and writes a PNG.
//
//   fd_detect <photo> [--out <file.png>] [--mode 1..6] [--factor 1..51] [--max n] [--second]
//             [--workers 1..3] [--tables <folder with view_00.bin .. verifier_10.bin>] [--yuyv]
//
// --yuyv hands the detector the program's own picture (packed YUYV from the foundation's
// RGB24ToYUYV, as the edit chain does) instead of the trainer's I420.
//
// Without --tables the built-in tables are used (untrained placeholders while the set is not
// trained: they find nothing).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fd_detector_internal.h"
#include "fd_tool_io.h"
#include "imageio.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fd_detect <photo> [--out <file.png>] [--mode 1..6] [--factor 1..51] [--max n] [--second]\n"
               "                 [--workers 1..3] [--tables <folder>] [--yuyv]\n");
  return 2;
}

void DrawRect(imageio::PixelBuffer &img, const FDRect &r, int32_t thickness) {
  const auto w = static_cast<int32_t>(img.width()), h = static_cast<int32_t>(img.height());
  auto put = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t *p = img.row(static_cast<uint32_t>(y)) + 3 * x;
    p[0] = 40, p[1] = 230, p[2] = 60;
  };
  for (int32_t t = 0; t < thickness; ++t) {
    for (int32_t x = r.left; x <= r.right; ++x) put(x, r.top + t), put(x, r.bottom - t);
    for (int32_t y = r.top; y <= r.bottom; ++y) put(r.left + t, y), put(r.right - t, y);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return Usage();
  std::string photo = argv[1], out, tables;
  int32_t mode = 2, factor = 36, max_faces = 20, second = 0, workers = 3;
  bool yuyv = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    const char *v = nullptr;
    if (a == "--second") second = 1;
    else if (a == "--yuyv") yuyv = true;
    else if (a == "--out" && (v = value())) out = v;
    else if (a == "--tables" && (v = value())) tables = v;
    else if (a == "--mode" && (v = value())) mode = std::atoi(v);
    else if (a == "--factor" && (v = value())) factor = std::atoi(v);
    else if (a == "--max" && (v = value())) max_faces = std::atoi(v);
    else if (a == "--workers" && (v = value())) workers = std::atoi(v);
    else return Usage();
  }

  auto decoded = imageio::ReadImage(photo);
  if (!decoded.ok()) {
    std::fprintf(stderr, "fd_detect: %s\n", decoded.status.message.c_str());
    return 1;
  }
  imageio::PixelBuffer &rgb = decoded.value;
  const auto w = static_cast<int32_t>(rgb.width()) & ~1, h = static_cast<int32_t>(rgb.height()) & ~1;
  fdtool::Picture picture;
  fdtool::RgbToPicture(rgb.data(), rgb.stride_bytes(), w, h, yuyv, &picture);
  EngineImage &image = picture.image;

  fdtool::TableSet set;
  std::string error;
  if (!fdtool::LoadTableSet(tables, &set, &error)) {
    std::fprintf(stderr, "fd_detect: %s\n", error.c_str());
    return 1;
  }
  if (tables.empty() && !kFdBuiltinTablesTrained) {
    std::fprintf(stderr, "fd_detect: the built-in tables are untrained placeholders; no face will be found\n");
  }

  std::vector<uint8_t> block(52428800);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  FDHandle engine = nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  const int32_t init_rc = fdInitWith(pool, &engine, mode, factor, max_faces, set.view, set.verifier, workers);
  const auto t1 = std::chrono::steady_clock::now();
  if (init_rc != FD_OK) {
    std::fprintf(stderr, "fd_detect: FD_Init answered %d\n", init_rc);
    return 1;
  }
  std::vector<FDRect> rects(static_cast<size_t>(max_faces));
  std::vector<int32_t> codes(static_cast<size_t>(max_faces));
  FaceDetectResult result{rects.data(), 0, codes.data()};
  const int32_t rc = FD_Detect(pool, engine, &image, second, &result, nullptr, nullptr, 0, 0);
  const auto t2 = std::chrono::steady_clock::now();
  const auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  std::printf("%s: %d x %d, working %d x %d, code %d, %d face(s)\n", photo.c_str(), w, h, engine->context->work_width,
              engine->context->work_height, rc, result.count);
  for (int32_t i = 0; i < result.count; ++i)
    std::printf("face %d: left %d top %d right %d bottom %d orientation %d\n", i, rects[i].left, rects[i].top,
                rects[i].right, rects[i].bottom, codes[i]);
  std::printf("time: init %.1f ms, detect %.1f ms (%d workers)\n", ms(t0, t1), ms(t1, t2), workers);
  FD_UnInit(pool, engine);

  if (!out.empty()) {
    const int32_t thickness = std::max(2, static_cast<int32_t>(std::max(w, h) / 400));
    for (int32_t i = 0; i < result.count; ++i) DrawRect(rgb, rects[i], thickness);
    const imageio::Status s = imageio::WritePng(out, rgb);
    if (!s.ok()) {
      std::fprintf(stderr, "fd_detect: %s\n", s.message.c_str());
      return 1;
    }
  }
  return rc == FD_OK ? 0 : 1;
}
