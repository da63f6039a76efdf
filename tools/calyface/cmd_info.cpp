// calyface info PHOTO: what the image layer reads of a photo, and an engine made and released
// over the program's pool size.
#include <cstdio>

#include "commands.h"
#include "imageio.h"

namespace calyface_tool {

// Checks a photo and the engine in three stages: it reads the photo's properties, decodes the
// whole photo to RGB with a timing, then creates and releases an engine in a pool of the program's
// size. A failure in the photo stages or in making the pool ends the command at once with 1.
int RunInfo(int argc, char **argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: calyface info PHOTO\n");
    return 2;
  }
  const char *path = argv[0];
  auto props = imageio::ReadProperties(path);
  if (!props.ok()) {
    std::fprintf(stderr, "calyface: %s\n", props.status.message.c_str());
    return 1;
  }
  const auto &p = props.value;
  std::printf("%s: %s, %u x %u, %d bits per pixel, orientation %d", path, imageio::FileTypeName(p.type), p.width,
              p.height, p.bits_per_pixel, p.orientation);
  // The resolution and the date are printed only when the photo has them.
  if (p.dpi_x > 0) std::printf(", %.0f x %.0f dpi", p.dpi_x, p.dpi_y);
  if (!p.date_time_original.empty()) std::printf(", taken %s", p.date_time_original.c_str());
  std::printf("\n");

  auto t0 = std::chrono::steady_clock::now();
  auto image = imageio::ReadImage(path, imageio::PixelLayout::RGB);
  if (!image.ok()) {
    std::fprintf(stderr, "calyface: %s\n", image.status.message.c_str());
    return 1;
  }
  std::printf("decoded %u x %u RGB in %.1f ms\n", image.value.width(), image.value.height(), MillisecondsSince(t0));

  LogToStdout();
  ToolPool pool(kEnginePoolBytes);
  if (!pool.handle()) {
    std::fprintf(stderr, "calyface: no memory for a %zu-byte pool\n", kEnginePoolBytes);
    return 1;
  }
  QCF_Handle engine = nullptr;
  // A failed creation does not return here: the pool is still printed twice, and rc decides the
  // exit code at the end.
  QCF_Result rc = QCF_Create(pool.handle(), nullptr, &engine);
  std::printf("QCF_Create: %d (%s)\n", rc, QCF_ResultText(rc));
  pool.Print("after create");
  QCF_Release(engine);
  pool.Print("after release");
  return rc == QCF_OK ? 0 : 1;
}

}  // namespace calyface_tool
