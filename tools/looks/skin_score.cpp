// lumetta_skin_score: the skin engine's skin mask, as the program's clean-up asks for it (all faces
// of the photo in one handle, the program's own faces and points), scored against the per-pixel
// classes of a labelled set (see README.md):
//   lumetta_skin_score --fasseg <folder> [--app <folder>] [--overlays <folder>] <faces list>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imageio.h"
#include "looks_labels.h"
#include "mmem.h"
#include "program_analysis.h"
#include "visora.h"

namespace {

using looks::ClassMap;

// Raw sums rather than ratios, so that photos can be added up. The counts give the IoU from a hard
// threshold, while the weights also count mask values below 128.
struct Score {
  int64_t mask = 0, skin = 0, both = 0;  // pixels: mask >= 128, labelled skin, both
  double weight = 0, off_skin = 0, on_ground = 0;  // summed mask values: all, not skin, background or hair
};

// Adding sums makes the total weigh photos by their pixels: overlaps of 10/20 and 90/100 make
// 100/120 = 0.833, not the mean 0.7.
void Add(Score *s, const Score &t) {
  s->mask += t.mask, s->skin += t.skin, s->both += t.both;
  s->weight += t.weight, s->off_skin += t.off_skin, s->on_ground += t.on_ground;
}

// Skin as the labels draw it: face, ears and neck skin, and the nose.
bool IsSkin(uint8_t c) { return c == looks::kSkinClass || c == looks::kNose; }

}  // namespace

// Reads the list line by line, scores each photo and prints a table row for it, then a row for the
// sums. Returns 2 for wrong arguments and 1 if the list cannot be read or a photo failed; most
// failures on a photo are counted and the run goes on.
int main(int argc, char **argv) {
  std::string fasseg, app = LUMETTA_APP_DIR, overlays, list;
  // An unknown option, an option without its value or a second list name clears the list and ends
  // the loop, which leads to the usage text.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--fasseg" || a == "--app" || a == "--overlays") && i + 1 < argc)
      (a == "--fasseg" ? fasseg : a == "--app" ? app : overlays) = argv[++i];
    else if (!a.empty() && a[0] != '-' && list.empty())
      list = a;
    else
      list.clear(), i = argc;
  }
  if (fasseg.empty() || list.empty()) {
    std::fprintf(stderr, "usage: lumetta_skin_score --fasseg <folder> [--app <folder>] [--overlays <folder>] <faces list>\n");
    return 2;
  }
  std::ifstream in(list);
  if (!in) {
    std::fprintf(stderr, "lumetta_skin_score: cannot read %s\n", list.c_str());
    return 1;
  }
  program_analysis::Session session(app);
  // 96 MiB, allocated once and lent to a new memory pool for each photo with faces.
  std::vector<uint8_t> block(size_t(96) << 20);
  Score total;
  int photos = 0, failures = 0;
  std::printf("| photo | faces | IoU | mask off the skin %% | on background or hair %% |\n|---|---|---|---|---|\n");
  for (std::string line; std::getline(in, line);) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string set, name, scale_word;
    // Blank lines, comments and entries of other sets are passed over without counting as
    // failures.
    if (!(words >> set >> name) || set != "fasseg") continue;
    int scale = 1;
    // "x2" gives 2; a word that does not start with x is ignored, and "x0" or "xa" falls back to
    // 1.
    if (words >> scale_word && scale_word.size() > 1 && scale_word[0] == 'x') scale = std::max(1, std::atoi(scale_word.c_str() + 1));
    std::string image_path = fasseg + "/images/" + name + ".jpg";
    auto image = imageio::ReadImage(image_path, imageio::PixelLayout::RGB);
    auto label = imageio::ReadImage(fasseg + "/masks/" + name + ".png", imageio::PixelLayout::RGB);
    if (!image.ok() || !label.ok()) {
      std::fprintf(stderr, "lumetta_skin_score: cannot read %s or its mask\n", name.c_str());
      ++failures;
      continue;
    }
    const int w = int(image.value.width()), h = int(image.value.height());
    std::vector<uint8_t> label_rgb(size_t(3) * w * h);
    // The labels are looked up by the photo's own coordinates, so the sizes must agree.
    if (int(label.value.width()) != w || int(label.value.height()) != h) {
      std::fprintf(stderr, "lumetta_skin_score: %s: labels and photo differ in size\n", name.c_str());
      ++failures;
      continue;
    }
    // Packs the rows without gaps, since ClassesFromPalette is given no stride.
    for (int y = 0; y < h; ++y) std::copy_n(label.value.row(y), 3 * w, &label_rgb[size_t(3) * w * y]);
    ClassMap classes = looks::ClassesFromPalette(label_rgb.data(), w, h);
    if (scale > 1) {
      // As the looks runs it: the photo scaled up bilinearly, the labels by the nearest pixel.
      auto big = imageio::PixelBuffer::Create(uint32_t(w * scale), uint32_t(h * scale), imageio::PixelLayout::RGB);
      if (!big.ok()) return 1;
      ClassMap c2{w * scale, h * scale, std::vector<uint8_t>(size_t(w) * h * scale * scale)};
      for (int y = 0; y < h * scale; ++y)
        for (int x = 0; x < w * scale; ++x) {
          // Maps pixel centres to pixel centres: at scale 2, x = 3 falls on 1.25, a quarter of the
          // way from column 1 to 2. The clamp repeats the border pixels where the position falls
          // outside the photo.
          const double sx = std::clamp((x + 0.5) / scale - 0.5, 0.0, w - 1.0), sy = std::clamp((y + 0.5) / scale - 0.5, 0.0, h - 1.0);
          const int x0 = int(sx), y0 = int(sy), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
          const double fx = sx - x0, fy = sy - y0;
          for (int k = 0; k < 3; ++k) {
            // The four weights sum to 1, so the rounded value stays within 0 to 255.
            const double v = (1 - fy) * ((1 - fx) * image.value.row(y0)[3 * x0 + k] + fx * image.value.row(y0)[3 * x1 + k]) +
                             fy * ((1 - fx) * image.value.row(y1)[3 * x0 + k] + fx * image.value.row(y1)[3 * x1 + k]);
            big.value.row(y)[3 * x + k] = uint8_t(std::lround(v));
          }
          // Classes are identifiers and cannot be blended: at scale 2, columns 2 and 3 both take
          // the class of column 1.
          c2.c[size_t(y) * w * scale + x] = classes.c[size_t(y / scale) * w + x / scale];
        }
      // Analyse takes a path, so the enlarged photo has to exist as a file. PNG is lossless, so
      // the faces are found on the same pixels that the engine gets below.
      image_path = (session.scratch() / (name + "_x" + std::to_string(scale) + ".png")).string();
      if (!imageio::WritePng(image_path, big.value).ok()) return 1;
      image.value = std::move(big.value);
      // Photo and classes are replaced together, because the scoring indexes both with the new
      // size.
      classes = std::move(c2);
    }

    imageio::PixelBuffer &rgb = image.value;
    const int w2 = int(rgb.width()), h2 = int(rgb.height());
    const program_analysis::PhotoFaces found = session.Analyse(image_path);
    // Parallel arrays with one entry per face in the same order, as QVS_Faces carries a single
    // count for them.
    std::vector<QVS_Rect> rects;
    std::vector<int32_t> angles;
    std::vector<std::vector<int32_t>> points;
    for (const CFaceFeaturePointsParam &f : found.faces) {
      rects.push_back({f.left, f.top, f.right + 1, f.bottom + 1});
      angles.push_back(f.roll);
      std::vector<int32_t> xy;
      for (const FeaturePoint &p : f.featurePoints.pt) xy.push_back(p.x), xy.push_back(p.y);
      points.push_back(std::move(xy));
    }
    std::vector<QVS_PointList> lists;
    // The lists hold raw pointers into points, which must stay alive and unchanged through the
    // engine calls. 95 counts points, so each needs 190 integers.
    for (const auto &p : points) lists.push_back({p.data(), 95});
    Score s;
    if (!rects.empty()) {
      MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
      QVS_Handle engine = nullptr;
      // The calls build on one another: the engine is made, given the photo with its faces, then
      // asked for the mask. Each step runs only if rc is still QVS_OK, so the message shows the
      // first error.
      int32_t rc = QVS_Init(pool, QVS_MODE_ALLFACES, &engine);
      QVS_Image img{};
      img.width = w2, img.height = h2, img.format = QVS_FMT_RGB, img.pitch = int32_t(rgb.stride_bytes()), img.data = rgb.data();
      const QVS_Faces faces{rects.data(), angles.data(), lists.data(), int32_t(rects.size()), 0};
      if (rc == QVS_OK) rc = QVS_ResetFacesInImage(engine, &img, &faces);
      QVS_Image mask{};
      if (rc == QVS_OK) rc = QVS_SkinMaskDetect(engine, nullptr, nullptr, &mask);
      if (rc != QVS_OK || !mask.data) {
        std::fprintf(stderr, "lumetta_skin_score: %s: skin mask %d\n", name.c_str(), rc);
        ++failures;
      } else {
        // The mask may be smaller than the photo, so this is how many photo pixels share one mask
        // pixel. For widths 1001 and 500 it is 2, and x = 1000 would read column 500; the min
        // below holds it to 499.
        const int sc = std::max(1, w2 / mask.width);
        // Painted on a copy. If cloning fails, only the overlay is lost and the scores are still
        // taken.
        auto over = rgb.Clone();
        for (int y = 0; y < h2; ++y)
          for (int x = 0; x < w2; ++x) {
            const int v = mask.data[std::min(y / sc, mask.height - 1) * mask.pitch + std::min(x / sc, mask.width - 1)];
            const uint8_t c = classes.c[size_t(y) * w2 + x];
            // Unlabelled pixels enter no sum, neither for the mask nor against it.
            if (c == looks::kUnknown) continue;
            const bool skin = IsSkin(c), m = v >= 128;
            s.mask += m, s.skin += skin, s.both += m && skin;
            // A value of 100 on hair adds nothing to s.mask, but 100 to each of weight, off_skin
            // and on_ground.
            s.weight += v;
            if (!skin) s.off_skin += v;
            if (c == looks::kBackground || c == looks::kHair) s.on_ground += v;
            if (over.ok() && v >= 128) {
              uint8_t *p = over.value.row(y) + 3 * x;
              // Mask on skin green, off the skin magenta.
              if (skin) p[1] = uint8_t((p[1] + 255) / 2);
              else p[0] = uint8_t((p[0] + 255) / 2), p[2] = uint8_t((p[2] + 255) / 2);
            }
          }
        if (!overlays.empty() && over.ok()) imageio::WritePng(overlays + "/" + name + "_skin.png", over.value);
      }
      // The engine goes before the pool it was initialised with, and only after the mask has been
      // read.
      QVS_UnInit(engine);
      MMemMgrDestroy(pool);
    }
    // The union, with the overlap counted once: 300 mask and 400 skin pixels sharing 250 make 450,
    // an IoU of 0.556. An empty union prints as 0.
    const int64_t either = s.mask + s.skin - s.both;
    std::printf("| %s | %zu | %.3f | %.1f | %.1f |\n", name.c_str(), found.faces.size(), either ? double(s.both) / either : 0.0,
                s.weight > 0 ? 100 * s.off_skin / s.weight : 0.0, s.weight > 0 ? 100 * s.on_ground / s.weight : 0.0);
    // A photo without faces keeps its row of zeros but stays out of the total.
    if (!rects.empty()) Add(&total, s), ++photos;
  }
  const int64_t either = total.mask + total.skin - total.both;
  std::printf("| all %d photos with faces found | | %.3f | %.1f | %.1f |\n", photos, either ? double(total.both) / either : 0.0,
              total.weight > 0 ? 100 * total.off_skin / total.weight : 0.0,
              total.weight > 0 ? 100 * total.on_ground / total.weight : 0.0);
  return failures ? 1 : 0;
}
