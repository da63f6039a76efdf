// calyface skinmask PHOTO LABEL.json OUT [--all-faces]: the skin engine's mask of a photo for the
// faces and 95 points of a face-data label (--all-faces: one handle for all faces, the mask
// extended over the photo by skin colour), written as OUT.pgm (the mask at its own size), OUT_mask.png
// and OUT_overlay.png (the photo with the mask laid over it in magenta and the points in yellow).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "facedata.h"
#include "imageio.h"
#include "visora.h"

namespace calyface_tool {
namespace {

// Has the engine compute a skin mask for the labelled faces of a photo and writes it as a raw grey
// map, a grey PNG and a tinted overlay. RunSkinMask builds parallel vectors of boxes, angles and
// points, hands them over with the photo, and reads back the mask that detection fills in. The
// mask may be smaller than the photo, so the overlay divides photo coordinates by a whole factor
// to find the mask pixel. The files are written before QVS_UnInit, while the engine behind the
// mask still exists. WritePgm goes row by row to leave out any pitch padding.
bool WritePgm(const std::string &path, const QVS_Image &mask) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P5\n%d %d\n255\n", mask.width, mask.height);
  bool ok = true;
  for (int32_t y = 0; y < mask.height && ok; ++y)
    ok = std::fwrite(mask.data + static_cast<size_t>(y) * mask.pitch, 1, mask.width, f) == static_cast<size_t>(mask.width);
  // fclose comes first in the expression so that the file is closed even after a short write; its
  // result also counts, as buffered bytes may fail only then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int RunSkinMask(int argc, char **argv) {
  // The flag is accepted only as the fourth argument; any other word in that place leads to the
  // usage text.
  const bool all_faces = argc == 4 && std::string(argv[3]) == "--all-faces";
  if (argc != 3 && !all_faces) {
    std::fprintf(stderr, "usage: calyface skinmask PHOTO LABEL.json OUT [--all-faces]\n");
    return 2;
  }
  const std::string photo_path = argv[0], label_path = argv[1], out = argv[2];
  lumetta::facedata::PhotoLabel label;
  std::string error;
  if (!lumetta::facedata::ReadPhotoLabel(label_path, &label, &error)) {
    std::fprintf(stderr, "calyface: %s: %s\n", label_path.c_str(), error.c_str());
    return 1;
  }
  auto image = imageio::ReadImage(photo_path, imageio::PixelLayout::RGB);
  if (!image.ok()) {
    std::fprintf(stderr, "calyface: %s\n", image.status.message.c_str());
    return 1;
  }
  imageio::PixelBuffer &rgb = image.value;
  if (label.faces.empty() || label.faces.size() > 8) {
    std::fprintf(stderr, "calyface: %s: %zu faces (1 to 8 wanted)\n", label_path.c_str(), label.faces.size());
    return 1;
  }

  std::vector<QVS_Rect> rects;
  std::vector<int32_t> angles;
  std::vector<lumetta::facedata::EnginePoints95> points;
  for (const auto &f : label.faces) {
    rects.push_back({static_cast<int32_t>(f.box[0]), static_cast<int32_t>(f.box[1]), static_cast<int32_t>(f.box[2]),
                     static_cast<int32_t>(f.box[3])});
    angles.push_back(0);
    points.push_back(lumetta::facedata::ToEnginePoints(f.points));
  }
  std::vector<QVS_PointList> lists;
  // Taken after points is complete, since growing that vector could move the storage these
  // pointers refer to.
  for (auto &p : points) lists.push_back({p.data(), lumetta::facedata::kPointCount});

  LogToStdout();
  ToolPool pool(kEnginePoolBytes);
  if (!pool.handle()) {
    std::fprintf(stderr, "calyface: no memory for a %zu-byte pool\n", kEnginePoolBytes);
    return 1;
  }
  QVS_Handle engine = nullptr;
  int32_t rc = QVS_Init(pool.handle(), all_faces ? QVS_MODE_ALLFACES : 0, &engine);
  if (rc != QVS_OK) {
    std::fprintf(stderr, "calyface: QVS_Init: %d\n", rc);
    QVS_UnInit(engine);
    return 1;
  }
  QVS_Image img{};
  img.width = static_cast<int32_t>(rgb.width());
  img.height = static_cast<int32_t>(rgb.height());
  img.format = QVS_FMT_RGB;
  // The image borrows the photo's pixels with their own stride, so rgb must outlive the engine's
  // use of it. The overlay is drawn on a clone.
  img.pitch = static_cast<int32_t>(rgb.stride_bytes());
  img.data = rgb.data();
  const QVS_Faces faces{rects.data(), angles.data(), lists.data(), static_cast<int32_t>(rects.size()), 0};
  rc = QVS_ResetFacesInImage(engine, &img, &faces);
  // Zeroed so that, when the reset fails and detection is skipped, the line below prints 0 x 0 and
  // no files are written.
  QVS_Image mask{};
  const auto t0 = std::chrono::steady_clock::now();
  if (rc == QVS_OK) rc = QVS_SkinMaskDetect(engine, nullptr, nullptr, &mask);
  std::printf("QVS_SkinMaskDetect: %d in %.1f ms, mask %d x %d\n", rc, MillisecondsSince(t0), mask.width, mask.height);
  pool.Print("after detection");
  // The exit code follows rc, while the files depend on mask.data alone: a mask delivered with an
  // error status is still written, and the tool returns 1.
  int status = rc == QVS_OK ? 0 : 1;
  if (mask.data) {
    // Photo pixels per mask pixel, taken from the widths and used for both axes. A photo 1203 wide
    // with a mask 300 wide gives 4. The lower bound of 1 keeps the divisions below valid if the
    // mask is the wider one.
    const int32_t s = std::max(1, img.width / mask.width);
    auto grey = imageio::PixelBuffer::Create(mask.width, mask.height, imageio::PixelLayout::RGB);
    auto overlay = rgb.Clone();
    if (!grey.ok() || !overlay.ok()) return 1;
    for (int32_t y = 0; y < mask.height; ++y)
      for (int32_t x = 0; x < mask.width; ++x) std::fill_n(grey.value.row(y) + 3 * x, 3, mask.data[y * mask.pitch + x]);
    for (uint32_t y = 0; y < overlay.value.height(); ++y)
      for (uint32_t x = 0; x < overlay.value.width(); ++x) {
        // The division above rounds down, so the last columns can point past the mask: 1202 / 4 is
        // 300 and is held at 299.
        const int32_t mx = std::min<int32_t>(x / s, mask.width - 1), my = std::min<int32_t>(y / s, mask.height - 1);
        const int a = mask.data[my * mask.pitch + mx] / 2;  // at most half magenta
        uint8_t *p = overlay.value.row(y) + 3 * x;
        // Red and blue move towards 255 and green towards 0. With a full mask a is 127, so a grey
        // of 100 becomes 177, 50, 177.
        p[0] = static_cast<uint8_t>((p[0] * (255 - a) + 255 * a) / 255);
        p[1] = static_cast<uint8_t>((p[1] * (255 - a)) / 255);
        p[2] = static_cast<uint8_t>((p[2] * (255 - a) + 255 * a) / 255);
      }
    // Drawn after the tint so that the 3 x 3 dots keep their full colour. Each dot pixel is
    // clipped by itself, so a point on the border still shows in part.
    for (const auto &pts : points)
      for (int i = 0; i < lumetta::facedata::kPointCount; ++i)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int32_t x = pts[2 * i] + dx, y = pts[2 * i + 1] + dy;
            if (x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
            uint8_t *p = overlay.value.row(y) + 3 * x;
            p[0] = 255, p[1] = 230, p[2] = 0;
          }
    const bool ok = WritePgm(out + ".pgm", mask) && imageio::WritePng(out + "_mask.png", grey.value).ok() &&
                    imageio::WritePng(out + "_overlay.png", overlay.value).ok();
    if (!ok) {
      std::fprintf(stderr, "calyface: could not write %s.pgm, %s_mask.png or %s_overlay.png\n", out.c_str(), out.c_str(),
                   out.c_str());
      status = 1;
    } else {
      std::printf("wrote %s.pgm, %s_mask.png, %s_overlay.png\n", out.c_str(), out.c_str(), out.c_str());
    }
  }
  QVS_UnInit(engine);
  // Printed after the engine is released but before the pool goes, so that the two pool lines show
  // what the engine gave back.
  pool.Print("after release");
  return status;
}

}  // namespace calyface_tool
