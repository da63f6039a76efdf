// calyface draw-points PHOTO FACES OUT.png: sets the photo up with the faces and points of FACES
// (as for process) and writes the photo with the engine's debug painting: every point a white
// plus, every face rectangle a three-pixel line in the drawing's third channel (blue).
#include <cstdio>
#include <string>

#include "commands.h"
#include "imageio.h"

namespace calyface_tool {

int RunDrawPoints(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: calyface draw-points PHOTO FACES OUT.png\n");
    return 2;
  }
  ToolFaces faces;
  std::string error;
  if (!ReadFacesFile(argv[1], &faces, &error)) {
    std::fprintf(stderr, "calyface: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  auto image = imageio::ReadImage(argv[0], imageio::PixelLayout::RGB);
  if (!image.ok()) {
    std::fprintf(stderr, "calyface: %s\n", image.status.message.c_str());
    return 1;
  }
  imageio::PixelBuffer &rgb = image.value;
  EngineImage img{QCF_FORMAT_RGB24, static_cast<int32_t>(rgb.width()), static_cast<int32_t>(rgb.height()),
                  {rgb.data()}, {static_cast<int32_t>(rgb.stride_bytes())}};
  ToolPool pool(kEnginePoolBytes);
  QCF_Handle h = nullptr;
  int status = 1;
  if (pool.handle() && QCF_Create(pool.handle(), nullptr, &h) == QCF_OK) {
    QCF_FeaturePoints fp{};
    for (size_t f = 0; f < faces.points.size() && f < QCF_MAX_FACES; ++f)
      fp.faces[f] = {faces.points[f].data(), static_cast<int32_t>(faces.points[f].size())};
    const uint32_t flags = faces.points.empty() || faces.points[0].empty() ? QCF_RESET_LAYOUT_NONE : 0;
    const QCF_Result rc = QCF_ResetFaceInImage(h, &img, &faces.info, &fp, nullptr, nullptr, flags);
    if (rc != QCF_OK) {
      std::fprintf(stderr, "calyface: QCF_ResetFaceInImage: %d (%s)\n", rc, QCF_ResultText(rc));
    } else {
      QCF_DrawFeaturePoints(h, &img);
      if (imageio::WritePng(argv[2], rgb).ok()) {
        std::printf("wrote %s: %d faces\n", argv[2], faces.info.count);
        status = 0;
      } else {
        std::fprintf(stderr, "calyface: could not write %s\n", argv[2]);
      }
    }
  }
  QCF_Release(h);
  return status;
}

}  // namespace calyface_tool
