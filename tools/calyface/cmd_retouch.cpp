// calyface retouch STEP PHOTO LABEL.json OUT [--level N] [--scale K] [--colour 0xBBGGRR]: one skin
// engine step alone on a photo with the faces and 95 points of a face-data label. STEP is
// complexion (brightening), foundation, shine, eyes, pouch, teeth or blemish. The photo is enlarged K times
// first (bilinear; some steps skip small faces), converted to YUYV, retouched in place and
// written as OUT.png, with OUT_faces.png holding each face before (left) and after (right).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "facedata.h"
#include "imageio.h"
#include "visora.h"

namespace calyface_tool {
namespace {

// Runs a single engine step over an enlarged, labelled photo and writes the whole result plus a
// before/after strip of its faces. RunRetouch drives the work: Parse fills Options, Enlarge makes
// a BGR picture, and the label's boxes and points are multiplied by the same factor so that they
// still fit it. The picture is converted to YUYV, the faces are set on that YUYV image, and
// RunStep then edits it in place. The first BGR picture is kept unedited to the end, because the
// strip's left halves come from it. A failed conversion or face reset is carried in rc and skips
// the engine calls after it.
struct Options {
  std::string step, photo, label, out;
  int level = 100;
  int scale = 1;
  uint32_t colour = 0xABD7EF;
};

// Reads four positional arguments, then pairs of option and value. The step name is not checked
// here but by RunRetouch. An unknown option or a value out of its range fails the whole parse.
bool Parse(int argc, char **argv, Options *o) {
  if (argc < 4) return false;
  o->step = argv[0], o->photo = argv[1], o->label = argv[2], o->out = argv[3];
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    char *end = nullptr;
    // Base 0 lets the prefix choose the radix: 0xABD7EF is hexadecimal, 50 is decimal and 010 is
    // octal, that is 8. Characters left over after the number are refused through *end.
    const long v = std::strtol(argv[i + 1], &end, 0);
    if (!end || *end) return false;
    if (key == "--level" && v >= 0 && v <= 100) o->level = static_cast<int>(v);
    else if (key == "--scale" && v >= 1 && v <= 8) o->scale = static_cast<int>(v);
    else if (key == "--colour" && v >= 0 && v <= 0xFFFFFF) o->colour = static_cast<uint32_t>(v);
    else return false;
  }
  // The loop stops before a last option without a value, so the odd count is caught here: with
  // argc 5 no pair is read and 1 % 2 gives false.
  return (argc - 4) % 2 == 0;
}

// Bilinear enlargement of packed RGB by k, written as BGR (the skin kit's working colour order).
std::vector<uint8_t> Enlarge(const imageio::PixelBuffer &rgb, int k, int *w_out, int *h_out) {
  const int w = static_cast<int>(rgb.width()), h = static_cast<int>(rgb.height());
  // The width is made even because YUYV stores pixels in pairs that share their chroma; 5 columns
  // at k 1 become 4.
  const int W = (w * k) & ~1, H = h * k;
  std::vector<uint8_t> out(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Source position of the output pixel's centre in 1/256 pixel. At k 2, x 1 gives 3 * 128 / 2
      // - 128 = 64, a quarter of the way from column 0 to 1; x 0 gives -64 and is held at 0. At k
      // 1 the result is exactly 256 * x, a plain copy.
      const int fx = std::max(0, (2 * x + 1) * 128 / k - 128), fy = std::max(0, (2 * y + 1) * 128 / k - 128);
      const int x0 = std::min(w - 1, fx >> 8), y0 = std::min(h - 1, fy >> 8);
      // At the last column or row the neighbour is the pixel itself, so no read goes past the
      // edge.
      const int x1 = std::min(w - 1, x0 + 1), y1 = std::min(h - 1, y0 + 1), ax = fx & 255, ay = fy & 255;
      for (int c = 0; c < 3; ++c) {
        const int a = rgb.row(y0)[3 * x0 + c], b = rgb.row(y0)[3 * x1 + c];
        const int d = rgb.row(y1)[3 * x0 + c], e = rgb.row(y1)[3 * x1 + c];
        const int top = a * (256 - ax) + b * ax, bottom = d * (256 - ax) + e * ax;
        // The weights add up to 256 in each direction, 65536 together, so 32768 rounds to nearest
        // before the shift. The index 2 - c turns RGB into BGR.
        out[(static_cast<size_t>(y) * W + x) * 3 + 2 - c] = static_cast<uint8_t>((top * (256 - ay) + bottom * ay + 32768) >> 16);
      }
    }
  *w_out = W, *h_out = H;
  return out;
}

int32_t RunStep(QVS_Handle e, const Options &o, QVS_Image *img) {
  if (o.step == "complexion" || o.step == "foundation") {
    const bool bright = o.step == "complexion";
    QVS_SetSkinComplexionColor(e, o.colour);
    // Both steps share one engine call and differ only in which level is non-zero: at level 60,
    // complexion sets (60, 0) and foundation (0, 60).
    QVS_SetSkinComplexionLevel(e, bright ? o.level : 0, bright ? 0 : o.level);
    return QVS_SkinComplexion(e, img, img);
  }
  if (o.step == "shine") return QVS_Antishine(e, img, img);
  if (o.step == "blemish") return QVS_Deblemish(e, img, img, 0, 0);
  if (o.step == "eyes") {
    QVS_SetEyeBrightLevel(e, o.level);
    return QVS_Eye_Brightening(e, img, img);
  }
  if (o.step == "pouch") {
    QVS_SetDepouchLevel(e, o.level);
    return QVS_DePouch(e, img, img, 0, 0);
  }
  if (o.step == "teeth") {
    QVS_SetTeethWhiteningLevel(e, o.level);
    return QVS_Teeth_Whitening(e, img, img);
  }
  // RunRetouch has already refused any name outside kSteps, so a new step needs an entry there as
  // well as a branch here.
  return 1;
}

}  // namespace

int RunRetouch(int argc, char **argv) {
  Options o;
  static const char *kSteps[] = {"complexion", "foundation", "shine", "eyes", "pouch", "teeth", "blemish"};
  if (!Parse(argc, argv, &o) || std::none_of(std::begin(kSteps), std::end(kSteps), [&](const char *s) { return o.step == s; })) {
    std::fprintf(stderr,
                 "usage: calyface retouch complexion|foundation|shine|eyes|pouch|teeth|blemish PHOTO LABEL.json OUT "
                 "[--level 0-100] [--scale 1-8] [--colour 0xBBGGRR]\n");
    return 2;
  }
  lumetta::facedata::PhotoLabel label;
  std::string error;
  if (!lumetta::facedata::ReadPhotoLabel(o.label, &label, &error)) {
    std::fprintf(stderr, "calyface: %s: %s\n", o.label.c_str(), error.c_str());
    return 1;
  }
  if (label.faces.empty() || label.faces.size() > 8) {
    std::fprintf(stderr, "calyface: %s: %zu faces (1 to 8 wanted)\n", o.label.c_str(), label.faces.size());
    return 1;
  }
  auto image = imageio::ReadImage(o.photo, imageio::PixelLayout::RGB);
  if (!image.ok()) {
    std::fprintf(stderr, "calyface: %s\n", image.status.message.c_str());
    return 1;
  }
  int W, H;
  std::vector<uint8_t> bgr = Enlarge(image.value, o.scale, &W, &H);
  const int k = o.scale;
  std::vector<QVS_Rect> rects;
  std::vector<int32_t> angles;
  std::vector<lumetta::facedata::EnginePoints95> points;
  for (const auto &f : label.faces) {
    // The cast comes after the multiplication, so a fraction in a box edge would be scaled too:
    // 10.6 at k 3 gives 31, not 30.
    rects.push_back({static_cast<int32_t>(k * f.box[0]), static_cast<int32_t>(k * f.box[1]),
                     static_cast<int32_t>(k * f.box[2]), static_cast<int32_t>(k * f.box[3])});
    angles.push_back(0);
    points.push_back(lumetta::facedata::ToEnginePoints(f.points));
    for (auto &v : points.back()) v *= k;
  }
  std::vector<QVS_PointList> lists;
  // The lists hold raw pointers into points, so they are built only once that vector has stopped
  // growing.
  for (auto &p : points) lists.push_back({p.data(), lumetta::facedata::kPointCount});

  LogToStdout();
  ToolPool pool(kEnginePoolBytes);
  QVS_Handle engine = nullptr;
  if (!pool.handle() || QVS_Init(pool.handle(), 0, &engine) != QVS_OK) {
    std::fprintf(stderr, "calyface: no engine over a %zu-byte pool\n", kEnginePoolBytes);
    QVS_UnInit(engine);
    return 1;
  }
  QVS_Image src{};
  src.width = W, src.height = H, src.format = QVS_FMT_BGR, src.pitch = W * 3, src.data = bgr.data();
  std::vector<uint8_t> yuyv(static_cast<size_t>(W) * H * 2);
  QVS_Image img{};
  img.width = W, img.height = H, img.format = QVS_FMT_YUYV, img.pitch = W * 2, img.data = yuyv.data();
  int32_t rc = QVS_ImgFmtTrans(&src, &img);
  const QVS_Faces faces{rects.data(), angles.data(), lists.data(), static_cast<int32_t>(rects.size()), 0};
  if (rc == QVS_OK) rc = QVS_ResetFacesInImage(engine, &img, &faces);
  // Only the step itself is timed; the conversion and the face reset are already done. The line is
  // printed on failure too, to show rc.
  const auto t0 = std::chrono::steady_clock::now();
  if (rc == QVS_OK) rc = RunStep(engine, o, &img);
  std::printf("%s at level %d on %d x %d: %d in %.1f ms\n", o.step.c_str(), o.level, W, H, rc, MillisecondsSince(t0));
  // Released before rc is tested, so both outcomes free the engine, and while the pool it was made
  // over still exists.
  QVS_UnInit(engine);
  if (rc != QVS_OK) return 1;
  std::vector<uint8_t> after(bgr.size());
  QVS_Image back{};
  back.width = W, back.height = H, back.format = QVS_FMT_BGR, back.pitch = W * 3, back.data = after.data();
  if (QVS_ImgFmtTrans(&img, &back) != QVS_OK) return 1;
  auto out = imageio::PixelBuffer::Create(W, H, imageio::PixelLayout::RGB);
  if (!out.ok()) return 1;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) out.value.row(y)[3 * x + c] = after[(static_cast<size_t>(y) * W + x) * 3 + 2 - c];
  // Each face before and after, side by side, in a strip.
  int strip_w = 0, strip_h = 0;
  // Each face takes twice its box width, and the tallest box sets the height: boxes of 100 x 120
  // and 80 x 150 make a strip of 360 x 150.
  for (const QVS_Rect &r : rects) strip_w += 2 * (r.right - r.left), strip_h = std::max(strip_h, r.bottom - r.top);
  auto strip = imageio::PixelBuffer::Create(std::max(strip_w, 1), std::max(strip_h, 1), imageio::PixelLayout::RGB);
  if (!strip.ok()) return 1;
  // Black stays visible under shorter faces and where a box reaches outside the photo.
  std::memset(strip.value.data(), 0, strip.value.size_bytes());
  int at = 0;
  for (const QVS_Rect &r : rects) {
    const int fw = r.right - r.left;
    // The loops are clipped to the photo, but the target column still counts from the unclipped
    // box: with left at -5, photo column 0 lands at at + 5, so both halves stay aligned.
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, H); ++y)
      for (int x = std::max(r.left, 0); x < std::min(r.right, W); ++x)
        for (int c = 0; c < 3; ++c) {
          const size_t i = (static_cast<size_t>(y) * W + x) * 3 + 2 - c;
          strip.value.row(y - r.top)[3 * (at + x - r.left) + c] = bgr[i];
          strip.value.row(y - r.top)[3 * (at + fw + x - r.left) + c] = after[i];
        }
    at += 2 * fw;
  }
  if (!imageio::WritePng(o.out + ".png", out.value).ok() || !imageio::WritePng(o.out + "_faces.png", strip.value).ok()) {
    std::fprintf(stderr, "calyface: could not write %s.png or %s_faces.png\n", o.out.c_str(), o.out.c_str());
    return 1;
  }
  std::printf("wrote %s.png, %s_faces.png\n", o.out.c_str(), o.out.c_str());
  return 0;
}

}  // namespace calyface_tool
