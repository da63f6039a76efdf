// align: the 95 feature points of one face, the way the detection driver gets them.
//   align PHOTO LEFT TOP WIDTH HEIGHT OUT.json OUT.png [--mode 1|2|3] [--config FILE] [--scale N]
// The photo is decoded, converted to YUYV and run through the per-face protocol (preparation,
// stages 1 to 4) with "config.dat" (by default the build's application resources). OUT.json
// holds the points in photo pixels and their fit evidence (FaFitEvidence); OUT.png the face and
// a margin, enlarged N times (default 3), with each point group drawn in its own colour. Exit status 0, 1 bad arguments or unreadable
// files, 2 the alignment failed.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fa_stages.h"
#include "imageio.h"
#include "pixel_format.h"

#ifndef LUMETTA_DEFAULT_CONFIG
// A relative name, so without a build setting or --config it is looked up in the working
// directory.
#define LUMETTA_DEFAULT_CONFIG "config.dat"
#endif

namespace {

// Accepts a whole decimal number only: strtol's end pointer must have moved and must stand on the
// terminator, so "" and "12px" both fail. errno is cleared first because strtol sets it on
// overflow but never resets it. The limit of a million either way keeps sums of two parsed values
// well inside 32 bits. On failure *out keeps its old value.
bool ParseInt(const char *s, int32_t *out) {
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (errno || !end || *end || end == s || v < -1000000 || v > 1000000) return false;
  *out = int32_t(v);
  return true;
}

// A JSON string body: quotes, backslashes and control characters escaped.
std::string JsonText(const std::string &s) {
  std::string out;
  // Unsigned, so bytes from 0x80 up (UTF-8 text in a path) are not taken for negative values below
  // 0x20; they pass through unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "usage: align PHOTO LEFT TOP WIDTH HEIGHT OUT.json OUT.png [--mode 1|2|3] [--config FILE] "
               "[--scale N]\n");
  return 1;
}

// The groups of the 95 points: first index, count, closed outline, colour.
struct Group {
  int first, count;
  // A closed group gets one more segment, from its last point back to its first.
  bool closed;
  uint8_t r, g, b;
};
// The ranges follow on from each other and cover indices 0 to 94 once each; within a group, points
// are joined in index order.
constexpr Group kGroups[] = {{0, 19, false, 255, 255, 0},  {19, 10, true, 255, 128, 0}, {29, 10, true, 255, 128, 0},
                             {39, 12, true, 0, 255, 255},  {51, 12, true, 0, 255, 255}, {63, 12, false, 0, 255, 0},
                             {75, 12, true, 255, 0, 255},  {87, 8, true, 255, 64, 64}};

}  // namespace

int main(int argc, char **argv) {
  // The program name and seven required arguments make eight, so argv[1] to argv[7] can be read
  // from here on and options start at argv[8].
  if (argc < 8) return Usage();
  int32_t rect[4];
  for (int i = 0; i < 4; ++i)
    if (!ParseInt(argv[2 + i], &rect[i])) return Usage();
  const std::string jsonPath = argv[6], pngPath = argv[7];
  int32_t mode = 1, scale = 3;
  std::string configPath = LUMETTA_DEFAULT_CONFIG;
  for (int i = 8; i < argc; ++i) {
    const std::string a = argv[i];
    // An option given last, without its value, fails the i + 1 test and ends in the usage message.
    if (a == "--mode" && i + 1 < argc) {
      if (!ParseInt(argv[++i], &mode)) return Usage();
    } else if (a == "--config" && i + 1 < argc) {
      configPath = argv[++i];
    } else if (a == "--scale" && i + 1 < argc) {
      // The lower bound matters beyond taste: the overlay loop divides by scale.
      if (!ParseInt(argv[++i], &scale) || scale < 1 || scale > 8) return Usage();
    } else {
      return Usage();
    }
  }
  // Also turns away zero and negative sizes, which the bounds test below relies on.
  if (rect[2] < 20 || rect[3] < 20) {
    std::fprintf(stderr, "align: the face rectangle must be at least 20 pixels each way\n");
    return 1;
  }

  auto photo = imageio::ReadImage(argv[1], imageio::PixelLayout::RGB);
  if (!photo.ok()) {
    std::fprintf(stderr, "align: cannot read %s\n", argv[1]);
    return 1;
  }
  const int32_t W = int32_t(photo.value.width()), H = int32_t(photo.value.height());
  // Past this test the rectangle lies wholly in the photo, so the crop taken around it later is
  // never empty.
  if (rect[0] < 0 || rect[1] < 0 || rect[0] + rect[2] > W || rect[1] + rect[3] > H) {
    std::fprintf(stderr, "align: the face rectangle lies outside the %d x %d photo\n", W, H);
    return 1;
  }
  std::vector<uint8_t> rgb(size_t(W) * H * 3), yuyv(size_t(W) * H * 2);
  // Packed without row padding, to match the 3 * W pitch given to the conversion; the overlay
  // reads its pixels from this copy too.
  for (int32_t y = 0; y < H; ++y) std::memcpy(&rgb[size_t(y) * W * 3], photo.value.row(uint32_t(y)), size_t(W) * 3);
  RGB24ToYUYV(rgb.data(), W, H, 3 * W, yuyv.data());

  size_t configBytes = 0;
  const uint8_t *config = FA_LoadConfigOnce(configPath.c_str(), &configBytes);
  if (!config) {
    std::fprintf(stderr, "align: cannot read %s\n", configPath.c_str());
    return 1;
  }
  FeaturePoints95 points;
  int32_t failedStage = 0;
  FaFitEvidence evidence{};
  const int32_t rc = FA_AlignFacePointsWithEvidence(yuyv.data(), W, H, rect[0], rect[1], rect[2], rect[3], mode,
                                                    config, configBytes, &points, &failedStage, &evidence);
  if (rc != 0) {
    std::fprintf(stderr, "align: result %d (stage %d)\n", rc, failedStage);
    return 2;
  }

  std::string json = "{\n  \"image\": \"" + JsonText(argv[1]) + "\",\n  \"rect\": [" + std::to_string(rect[0]) +
                     ", " + std::to_string(rect[1]) + ", " + std::to_string(rect[2]) + ", " +
                     std::to_string(rect[3]) + "],\n  \"mode\": " + std::to_string(mode) +
                     ",\n  \"tables_trained\": " + (FA_TablesTrained() ? "true" : "false") +
                     ",\n  \"evidence\": {\"contour\": " + std::to_string(evidence.contour) +
                     ", \"brows\": " + std::to_string(evidence.brows) + ", \"eyes\": " + std::to_string(evidence.eyes) +
                     ", \"nose\": " + std::to_string(evidence.nose) + ", \"mouth\": " + std::to_string(evidence.mouth) +
                     ", \"all\": " + std::to_string(evidence.all) + ", \"level1\": " + std::to_string(evidence.level1) +
                     ", \"level2\": " + std::to_string(evidence.level2) + "},\n  \"points\": [";
  // A comma goes before every point but the first, and a new line starts at each index divisible
  // by 5, giving 19 lines of five.
  for (int i = 0; i < 95; ++i)
    json += std::string(i ? ", " : "") + (i % 5 ? "" : "\n    ") + "[" + std::to_string(points.pt[i].x) + ", " +
            std::to_string(points.pt[i].y) + "]";
  json += "\n  ]\n}\n";
  std::FILE *f = std::fopen(jsonPath.c_str(), "wb");
  // The result of fclose counts as well, since buffered bytes may fail to reach the file only when
  // they are flushed.
  if (!f || std::fwrite(json.data(), 1, json.size(), f) != json.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "align: cannot write %s\n", jsonPath.c_str());
    return 1;
  }

  // The overlay: the face rectangle with half its size as margin, enlarged.
  const int32_t mx = rect[2] / 2, my = rect[3] / 2;
  // The margin is cut at the photo's edges, so the face need not be centred: left 30 and width 100
  // give a margin of 50, but x0 becomes 0, not -20.
  const int32_t x0 = std::max(rect[0] - mx, 0), y0 = std::max(rect[1] - my, 0);
  const int32_t x1 = std::min(rect[0] + rect[2] + mx, W), y1 = std::min(rect[1] + rect[3] + my, H);
  const int32_t ow = (x1 - x0) * scale, oh = (y1 - y0) * scale;
  auto out = imageio::PixelBuffer::Create(uint32_t(ow), uint32_t(oh), imageio::PixelLayout::RGB);
  if (!out.ok()) return 1;
  // Enlarges by repeating pixels: at scale 3, output columns 6 to 8 all show crop column 2.
  for (int32_t y = 0; y < oh; ++y)
    for (int32_t x = 0; x < ow; ++x)
      std::memcpy(out.value.row(uint32_t(y)) + 3 * x, &rgb[(size_t(y0 + y / scale) * W + (x0 + x / scale)) * 3], 3);
  // Clips to the overlay, because a fitted point may lie outside the crop and the arms of a cross
  // can reach over its edge.
  auto plot = [&](int32_t x, int32_t y, const Group &g) {
    if (x < 0 || y < 0 || x >= ow || y >= oh) return;
    uint8_t *p = out.value.row(uint32_t(y)) + 3 * x;
    p[0] = g.r, p[1] = g.g, p[2] = g.b;
  };
  // Maps a photo point to the middle of its enlarged pixel: x 102 with x0 100 and scale 3 gives 2
  // * 3 + 1 = 7, the centre of columns 6 to 8.
  auto at = [&](int i, int32_t *x, int32_t *y) {
    *x = (points.pt[i].x - x0) * scale + scale / 2;
    *y = (points.pt[i].y - y0) * scale + scale / 2;
  };
  for (const Group &g : kGroups) {
    // The open group of 19 points has 18 segments; a closed one of 12 has 12, the modulo below
    // taking the last from point 11 to point 0.
    const int segments = g.closed ? g.count : g.count - 1;
    for (int s = 0; s < segments; ++s) {
      int32_t ax, ay, bx, by;
      at(g.first + s, &ax, &ay);
      at(g.first + (s + 1) % g.count, &bx, &by);
      // Stepping along the longer side moves at most one pixel at a time, so the line has no gaps:
      // a segment 10 across and 4 down takes 10 steps and is at (5, 2) halfway. The minimum of 1
      // avoids dividing by zero when both points coincide.
      const int32_t n = std::max({std::abs(bx - ax), std::abs(by - ay), 1});
      for (int32_t k = 0; k <= n; ++k) plot(ax + (bx - ax) * k / n, ay + (by - ay) * k / n, g);
    }
    // Marks each point with a cross five output pixels wide, whatever the scale.
    for (int i = g.first; i < g.first + g.count; ++i) {
      int32_t px, py;
      at(i, &px, &py);
      for (int32_t d = -2; d <= 2; ++d) {
        plot(px + d, py, g);
        plot(px, py + d, g);
      }
    }
  }
  // The JSON file is complete by now and stays in place if this write fails.
  if (!imageio::WritePng(pngPath, out.value).ok()) {
    std::fprintf(stderr, "align: cannot write %s\n", pngPath.c_str());
    return 1;
  }
  return 0;
}
