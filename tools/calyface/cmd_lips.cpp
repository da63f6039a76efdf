// calyface lips PHOTO LABELS.json OUTDIR [options]: lip masks and lipstick through the makeup
// engine's public interface, on every face of the label file. Writes per face i the lip mask
// (OUTDIR/lip_mask_i.png, the mask's rectangle) and the mouth mask (mouth_mask_i.png), and the
// whole photo after lipstick (OUTDIR/lips.png); prints each mask's rectangle and the times.
//
// Options: --mode 2|3 (lip key points and the lip model, or the fourteen contour points; 2),
// --layout yuyv|yuv420planar (yuyv), --color #RRGGBB (#D03080), --stick N and --gloss N (levels
// 0..100; 80 and 50), --adaptive (mode 3 lip mask reweighted by colour), --models BLOCK (the
// model data block with the lip and gloss models; the one drawn by tools/makeup_art by default).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "belvane.h"
#include "commands.h"
#include "facedata.h"
#include "imageio.h"
#include "qbv_internal.h"

namespace calyface_tool {
namespace {

// Runs the makeup engine's lip masks and lipstick on every labelled face of one photo. The RGB
// photo is copied to a BGR buffer and from there into a WorkImage in the chosen layout. All faces
// share that one image, so the lipstick gathers in it face by face until it is turned back into
// RGB and saved. Each face has an engine handle of its own, made and released within one shared
// pool. The engine calls are chained through rc: the first nonzero result skips the face's
// remaining steps, and the loop goes on to the next face.
struct Options {
  int mode = 2;
  bool yuyv = true;
  // Blue 0x80, green 0x30 and red 0xD0, so the same colour as #D03080 on the command line.
  uint32_t color = 0x8030D0;  // 0x00BBGGRR
  int stick = 80, gloss = 50;
  bool adaptive = false;
  std::string models = CALYFACE_LIP_MODELS;
};

// Swaps red and blue and leaves green in place: "#D03080" is read as 0xD03080, and 0xD0 moves to
// the low byte and 0x80 to bits 16 to 23, giving 0x8030D0. On failure *out is left as it was.
bool ParseColor(const char *text, uint32_t *out) {
  if (text[0] != '#' || std::strlen(text) != 7) return false;
  char *end = nullptr;
  const unsigned long rgb = std::strtoul(text + 1, &end, 16);
  if (*end) return false;
  *out = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
  return true;
}

// The number must use up the whole text, so "80%" is refused, as are -1 and 101; *out changes only
// on success.
bool ParseLevel(const char *text, int *out) {
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end || v < 0 || v > 100) return false;
  *out = static_cast<int>(v);
  return true;
}

// Repeats each mask byte in all three channels to get a grey RGB picture. The source advances by
// pitch, which may be larger than w.
bool WriteGray(const std::string &path, const uint8_t *px, int w, int h, int pitch) {
  auto buffer = imageio::PixelBuffer::Create(uint32_t(w), uint32_t(h), imageio::PixelLayout::RGB);
  if (!buffer.ok()) return false;
  for (int y = 0; y < h; ++y) {
    uint8_t *d = buffer.value.row(uint32_t(y));
    for (int x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = px[size_t(y) * pitch + x];
  }
  const imageio::Status st = imageio::WritePng(path, buffer.value);
  if (!st.ok()) std::fprintf(stderr, "calyface: %s\n", st.message.c_str());
  return st.ok();
}

// The working image in the chosen layout, in buffers of its own.
struct WorkImage {
  // The plane pointers lead into bytes, so resizing bytes or copying the struct would leave them
  // pointing at the wrong buffer.
  QBVImage api{};
  std::vector<uint8_t> bytes;
  int w = 0, h = 0;
  bool yuyv = true;

  void FromBgr(const std::vector<uint8_t> &bgr, int bgr_pitch, int width, int height, bool packed) {
    w = width, h = height, yuyv = packed;
    api.width = w, api.height = h;
    if (packed) {
      api.format = QBV_FMT_YUYV;
      // Two bytes a pixel, rounded up to a multiple of 4: a width of 101 needs 202 bytes and gets
      // a pitch of 204.
      api.pitch[0] = (2 * w + 3) & ~3;
      bytes.assign(size_t(api.pitch[0]) * h, 0);
      api.plane[0] = bytes.data();
      qbvBGRIMG2YUYV(bgr.data(), bgr_pitch, api.plane[0], api.pitch[0], w, h);
    } else {
      api.format = QBV_FMT_YUV420PLANAR;
      // The chroma planes have half the size, rounded up so that an odd last column or row is
      // covered. For 101 x 75 they are 51 x 38 with a pitch of 52, beside a luma pitch of 104.
      const int cw = (w + 1) / 2, ch = (h + 1) / 2;
      api.pitch[0] = (w + 3) & ~3;
      api.pitch[1] = api.pitch[2] = (cw + 3) & ~3;
      // One buffer holds the luma plane and then the two chroma planes: for 101 x 75 that is 7800
      // + 2 * 1976 = 11752 bytes.
      bytes.assign(size_t(api.pitch[0]) * h + 2 * size_t(api.pitch[1]) * ch, 0);
      api.plane[0] = bytes.data();
      api.plane[1] = api.plane[0] + size_t(api.pitch[0]) * h;
      api.plane[2] = api.plane[1] + size_t(api.pitch[1]) * ch;
      qbvBGRIMG2YUV420Planar(bgr.data(), bgr_pitch, api.plane, api.pitch, w, h);
    }
  }
  // Relies on the layout and size kept by FromBgr, which must have run first; *bgr must already
  // hold bgr_pitch * h bytes.
  void ToBgr(std::vector<uint8_t> *bgr, int bgr_pitch) const {
    if (yuyv) qbvYUYVIMG2BGR(api.plane[0], api.pitch[0], bgr->data(), bgr_pitch, w, h);
    else qbvYUV420PlanarIMG2BGR(const_cast<uint8_t *const *>(api.plane), api.pitch, bgr->data(), bgr_pitch, w, h);
  }
};

}  // namespace

int RunLips(int argc, char **argv) {
  const char *usage = "usage: calyface lips PHOTO LABELS.json OUTDIR [--mode 2|3] [--layout yuyv|yuv420planar] "
                      "[--color #RRGGBB] [--stick N] [--gloss N] [--adaptive] [--models BLOCK]\n";
  if (argc < 3) {
    std::fputs(usage, stderr);
    return 2;
  }
  Options o;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    bool ok = true;
    // Tested before has_value because it is the one option without a value; any other option at
    // the end of the line is refused.
    if (a == "--adaptive") o.adaptive = true;
    else if (!has_value) ok = false;
    else if (a == "--mode") o.mode = std::atoi(argv[++i]), ok = o.mode == 2 || o.mode == 3;
    else if (a == "--layout") {
      const std::string v = argv[++i];
      ok = v == "yuyv" || v == "yuv420planar";
      o.yuyv = v == "yuyv";
    } else if (a == "--color") ok = ParseColor(argv[++i], &o.color);
    else if (a == "--stick") ok = ParseLevel(argv[++i], &o.stick);
    else if (a == "--gloss") ok = ParseLevel(argv[++i], &o.gloss);
    else if (a == "--models") o.models = argv[++i];
    else ok = false;
    if (!ok) {
      std::fputs(usage, stderr);
      return 2;
    }
  }
  const std::string out_dir = argv[2];
  if (mkdir(out_dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "calyface: cannot make %s: %s\n", out_dir.c_str(), std::strerror(errno));
    return 1;
  }
  lumetta::facedata::PhotoLabel label;
  std::string error;
  if (!lumetta::facedata::ReadPhotoLabel(argv[1], &label, &error)) {
    std::fprintf(stderr, "calyface: %s\n", error.c_str());
    return 1;
  }
  std::ifstream in(o.models, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. A file that cannot be opened gives an empty block, so the check below covers that
  // too.
  std::vector<uint8_t> block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (block.empty()) {
    std::fprintf(stderr, "calyface: cannot read the model data %s\n", o.models.c_str());
    return 1;
  }
  // Whole 32-bit words, so the block is aligned for the engine's reader.
  std::vector<uint32_t> words((block.size() + 3) / 4);
  // A block of 10 bytes takes 3 words and leaves the last 2 bytes zero; the engine is still given
  // the true size, block.size().
  std::memcpy(words.data(), block.data(), block.size());
  auto photo = imageio::ReadImage(argv[0], imageio::PixelLayout::RGB);
  if (!photo.ok()) {
    std::fprintf(stderr, "calyface: %s\n", photo.status.message.c_str());
    return 1;
  }
  // BGR rows are padded to a multiple of 4 bytes: a width of 101 gives 303 bytes and a pitch of
  // 304.
  const int w = int(photo.value.width()), h = int(photo.value.height()), pitch = (3 * w + 3) & ~3;
  std::vector<uint8_t> bgr(size_t(pitch) * h);
  for (int y = 0; y < h; ++y) {
    const uint8_t *s = photo.value.row(uint32_t(y));
    uint8_t *d = &bgr[size_t(y) * pitch];
    for (int x = 0; x < w; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
  }
  WorkImage work;
  work.FromBgr(bgr, pitch, w, h, o.yuyv);

  LogToStdout();
  ToolPool pool(kEnginePoolBytes);
  if (!pool.handle()) {
    std::fprintf(stderr, "calyface: no memory for a %zu-byte pool\n", kEnginePoolBytes);
    return 1;
  }
  int failures = 0;
  for (size_t f = 0; f < label.faces.size(); ++f) {
    const auto e = lumetta::facedata::ToEnginePoints(label.faces[f].points);
    QBVPoint pts[95];
    // x and y alternate in e, so the last point, 94, comes from e[188] and e[189].
    for (int i = 0; i < 95; ++i) pts[i] = QBVPoint{e[2 * i], e[2 * i + 1]};
    QBVHandle *handle = nullptr;
    int rc = QBV_InitialEngine(pool.handle(), &handle);
    if (rc == 0) rc = QBV_SetInputImage(handle, &work.api);
    if (rc == 0) rc = QBV_SetModelData(handle, words.data(), int32_t(block.size()));
    if (rc == 0) rc = QBV_EnableAdaptiveLipMask(handle, o.adaptive ? 1 : 0);
    if (rc == 0) rc = QBV_SetInputFaceOutline(handle, pts, 95);
    // The chosen mode reaches the engine only through this call; mode 2 sets no key points here.
    if (rc == 0 && o.mode == 3) {
      QBVPoint a[7], b[7];
      QBVPointList first{a, 7}, second{b, 7};
      rc = QBV_SetLipKeyPts(handle, &first, &second, 3);
    }
    const auto t0 = std::chrono::steady_clock::now();
    QBVAreaMask lip{}, mouth{};
    if (rc == 0) rc = QBV_GetLipMask(handle, &lip);
    // Taken before the mouth mask is fetched, so the time covers the lip mask alone.
    const double mask_ms = MillisecondsSince(t0);
    if (rc == 0) rc = QBV_GetMouthMask(handle, &mouth);
    if (rc == 0) {
      std::printf("face %zu: lip mask [%d, %d, %d, %d) in %.2f ms, mouth mask [%d, %d, %d, %d)\n", f, lip.rect.left,
                  lip.rect.top, lip.rect.right, lip.rect.bottom, mask_ms, mouth.rect.left, mouth.rect.top,
                  mouth.rect.right, mouth.rect.bottom);
      const std::string n = std::to_string(f);
      // Right and bottom are exclusive, so their plain differences are the size: [10, 20, 60, 50)
      // gives a picture of 50 x 30.
      WriteGray(out_dir + "/lip_mask_" + n + ".png", lip.data, lip.rect.right - lip.rect.left,
                lip.rect.bottom - lip.rect.top, lip.pitch);
      WriteGray(out_dir + "/mouth_mask_" + n + ".png", mouth.data, mouth.rect.right - mouth.rect.left,
                mouth.rect.bottom - mouth.rect.top, mouth.pitch);
      QBV_SetLipStickIntensity(handle, o.stick);
      QBV_SetLipGlossIntensity(handle, o.gloss);
      // Smoothing has no option of its own and follows the --gloss level.
      QBV_SetLipSmoothIntensity(handle, o.gloss);
      QBV_SetLipStickColor(handle, o.color);
      const auto t1 = std::chrono::steady_clock::now();
      rc = QBV_LipStick(handle, &work.api, 0, 0);
      std::printf("face %zu: lipstick %d in %.2f ms\n", f, rc, MillisecondsSince(t1));
    }
    if (rc != 0) {
      std::fprintf(stderr, "calyface: face %zu: engine result %d\n", f, rc);
      ++failures;
    }
    // Every path through the loop body must reach this call, which is why errors travel in rc and
    // nothing leaves the loop early.
    QBV_UnInitialEngine(handle);
  }
  pool.Print("after release");
  // Reuses the BGR buffer from the start; its original pixels are no longer needed, as the engine
  // worked on the copy in work.
  work.ToBgr(&bgr, pitch);
  auto out = imageio::PixelBuffer::Create(uint32_t(w), uint32_t(h), imageio::PixelLayout::RGB);
  if (!out.ok()) return 1;
  for (int y = 0; y < h; ++y) {
    const uint8_t *s = &bgr[size_t(y) * pitch];
    uint8_t *d = out.value.row(uint32_t(y));
    for (int x = 0; x < w; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
  }
  const imageio::Status st = imageio::WritePng(out_dir + "/lips.png", out.value);
  if (!st.ok()) {
    std::fprintf(stderr, "calyface: %s\n", st.message.c_str());
    return 1;
  }
  // A failed face does not keep lips.png from being written; it shows in the error output and in
  // this exit code.
  return failures ? 1 : 0;
}

}  // namespace calyface_tool
