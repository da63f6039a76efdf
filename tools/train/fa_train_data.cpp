/*
 * Turns labelled photos into inputs for training and measuring the face alignment. LoadFaces picks
 * the labels, ReadRgb loads the pixels, MirrorFace can flip both together, and Prepare runs the
 * engine's own steps to fill a PreparedFace with grey image, truth and starting shape. ToPhoto
 * undoes the mapping Prepare applied, using the crop and pad stored in that struct, so it needs a
 * successful Prepare first. ReadFoundBoxes supplies detected boxes under the same file and index
 * that LoadFaces records.
 */
#include "fa_train_data.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "augment.h"
#include "imageio.h"
#include "pixel_format.h"
#include "store.h"

namespace fatrain {

std::vector<LabelledFace> LoadFaces(const std::string &store, const std::string &sources, const std::string &split,
                                    double minSide, std::string *error) {
  std::vector<fd::StoredPhoto> photos;
  std::vector<LabelledFace> out;
  // A failed read returns an empty list, as does a split with no matching faces; the reason for a
  // failure can only come through error.
  if (!fd::ReadStore(store, &photos, error)) return out;
  for (const fd::StoredPhoto &p : photos) {
    if (p.negative || p.split != split) continue;
    const std::string path = sources + "/" + p.file;
    if (!std::filesystem::exists(path)) continue;
    // k counts the faces that are skipped too, so the recorded index stays the face's position in
    // the store.
    for (size_t k = 0; k < p.faces.size(); ++k) {
      const fd::StoredFace &face = p.faces[k];
      if (face.points && face.box.side >= minSide)
        out.push_back({path, p.group, p.file, int(k), face.box, *face.points, p.width, p.height});
    }
  }
  return out;
}

std::multimap<std::pair<std::string, int>, FoundBox> ReadFoundBoxes(const std::string &path) {
  std::multimap<std::pair<std::string, int>, FoundBox> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    // The test is <= so that a trailing tab still yields a last, empty field; an empty line yields
    // one field and is dropped below.
    for (size_t a = 0, b; a <= line.size(); a = b + 1) {
      b = line.find('\t', a);
      if (b == std::string::npos) b = line.size();
      f.push_back(line.substr(a, b - a));
    }
    if (f.size() < 11) continue;
    FoundBox b;
    b.picture = f[2], b.scale = std::stod(f[3]), b.dx = std::stod(f[4]), b.dy = std::stod(f[5]);
    b.found = f[6] == "1";
    // The file holds the right edge, not the side: fields 40 and 100 give a side of 60. std::stod
    // throws on text that is not a number.
    b.box = {std::stod(f[7]), std::stod(f[8]), std::stod(f[9]) - std::stod(f[7])};
    if (f.size() >= 12) b.roll = std::stod(f[11]);
    // 190 numbers are 95 points with two coordinates each; points stays empty on shorter lines.
    if (f.size() >= 12 + 190)
      for (size_t i = 12; i < 12 + 190; ++i) b.points.push_back(std::stod(f[i]));
    out.insert({{f[0], std::stoi(f[1])}, b});
  }
  return out;
}

bool ReadRgb(const std::string &path, Rgb *out) {
  auto img = imageio::ReadImage(path, imageio::PixelLayout::RGB);
  if (!img.ok()) return false;
  out->w = int(img.value.width()), out->h = int(img.value.height());
  out->px.resize(size_t(out->w) * out->h * 3);
  // Copying row by row leaves px tightly packed, whatever the row stride of the decoded image.
  for (int y = 0; y < out->h; ++y) std::memcpy(&out->px[size_t(y) * out->w * 3], img.value.row(uint32_t(y)), size_t(out->w) * 3);
  return true;
}

void MirrorFace(Rgb *photo, fd::Points95 *points, fd::SquareBox *box) {
  for (int y = 0; y < photo->h; ++y) {
    uint8_t *row = &photo->px[size_t(y) * photo->w * 3];
    // Stopping at half the width swaps each pair once; the middle column of an odd width stays
    // put.
    for (int x = 0; x < photo->w / 2; ++x)
      for (int c = 0; c < 3; ++c) std::swap(row[3 * x + c], row[3 * (photo->w - 1 - x) + c]);
  }
  // The permutation writes to other indices than it reads, so it must read from a copy. In a photo
  // 100 wide, x 10 becomes 89.
  const fd::Points95 in = *points;
  for (int i = 0; i < 95; ++i)
    (*points)[size_t(lumetta::train::MirrorPermutation()[size_t(i)])] = {photo->w - 1 - in[size_t(i)].x, in[size_t(i)].y};
  *box = lumetta::train::MirrorBox(*box, photo->w);
}

bool Prepare(MMemMgrHandle pool, const Rgb &photo, const fd::SquareBox &box, const fd::Points95 &points, bool keepWork,
             PreparedFace *out, bool programPath) {
  // A side of 101 gives 81 + 2 = 83 pixels on each edge.
  const int pad = programPath ? 0 : int(std::ceil(0.8 * box.side)) + 2;
  // YUYV stores pixels in pairs, so the width must be even. The program path drops the last column
  // of an odd photo, 641 becoming 640; the padded path adds one, which the clamping in at fills
  // with edge pixels.
  const int W = programPath ? photo.w & ~1 : (photo.w + 2 * pad + 1) & ~1, H = photo.h + 2 * pad;
  std::vector<uint8_t> yuyv(size_t(W) * H * 2);
  if (programPath) {
    RGB24ToYUYV(photo.px.data(), W, H, photo.w * 3, yuyv.data());
  } else {
    auto at = [&](int x, int y) {
      return &photo.px[(size_t(std::clamp(y - pad, 0, photo.h - 1)) * photo.w + std::clamp(x - pad, 0, photo.w - 1)) * 3];
    };
    for (int y = 0; y < H; ++y)
      for (int x = 0; x + 1 < W; x += 2) {
        uint8_t *d = &yuyv[(size_t(y) * W + x) * 2];
        const uint8_t *a = at(x, y), *b = at(x + 1, y);
        // The weights sum to 256, so white stays 255.
        auto Y = [](const uint8_t *c) { return uint8_t((77 * c[0] + 150 * c[1] + 29 * c[2]) >> 8); };
        const int r = (a[0] + b[0]) / 2, g = (a[1] + b[1]) / 2, bl = (a[2] + b[2]) / 2;
        d[0] = Y(a), d[2] = Y(b);
        // Both pixels share one averaged chroma pair. Each set of weights sums to zero, so grey
        // gives 128.
        d[1] = uint8_t(std::clamp(((-43 * r - 85 * g + 128 * bl) >> 8) + 128, 0, 255));
        d[3] = uint8_t(std::clamp(((128 * r - 107 * g - 21 * bl) >> 8) + 128, 0, 255));
      }
  }
  EngineImage src{};
  src.format = 0x501, src.width = W, src.height = H;
  src.planes[0] = yuyv.data(), src.pitches[0] = 2 * W;
  // As large as the protocol's buffer: a crop cut short at the photo's sides makes the working
  // image taller than it is wide.
  std::unique_ptr<uint8_t[]> work(new uint8_t[size_t(FA_PROTOCOL_POOL_BYTES)]);
  FaWorkImage wi{};
  wi.data = work.get();
  FaOrientation &orientation = out->orientation;
  // The box is cut to whole pixels before the pad moves it into the padded picture.
  const int32_t side = int32_t(box.side);
  if (FA_PrepareFace(pool, &src, &wi, 1, int32_t(box.left) + pad, int32_t(box.top) + pad, side, side, &out->box,
                     &orientation, &out->crop) != 0) {
    if (std::getenv("FA_TRAIN_DEBUG")) std::fprintf(stderr, "prepare failed\n");
    return false;
  }
  out->pad = pad;
  out->workWidth = wi.width, out->workHeight = wi.height;
  // grey is set up over greyBlock's memory, so the block must not be resized or released while
  // grey is in use.
  out->greyBlock.assign(fa_byteImageBytes(wi.width, wi.height), 0);
  out->grey = fa_byteImageInit(out->greyBlock.data(), wi.width, wi.height);
  fa_greyFromWork(wi.data, wi.format, wi.width, wi.height, wi.pitch, out->grey);
  // One scale, taken from the widths, serves both axes. With pad 83, crop left 133 and a crop 200
  // wide shrunk to 100, a label at x 150 becomes (150 + 83 - 133) * 0.5 = 50.
  const double k = double(out->crop.workWidth) / double(out->crop.cropWidth);
  for (int i = 0; i < 95; ++i)
    out->truth[size_t(i)] = {float((points[size_t(i)].x + pad - out->crop.left) * k),
                             float((points[size_t(i)].y + pad - out->crop.top) * k)};
  out->iod = std::hypot(out->truth[57].x - out->truth[39].x, out->truth[57].y - out->truth[39].y);
  int32_t keys[16][2];
  // The locator runs last, so when it fails out already holds the grey image and truth but no new
  // shape; callers must go by the return value.
  const int32_t rc = fa_locateKeyPoints(pool, &wi, out->box.x, out->box.y, out->box.width, out->box.height, keys);
  if (rc != 0) {
    if (std::getenv("FA_TRAIN_DEBUG")) std::fprintf(stderr, "locator result %d\n", rc);
    return false;
  }
  int32_t built[95][2];
  fa_constructPoints(keys, out->box.x, out->box.y, out->box.width, out->box.height, built);
  for (int i = 0; i < 95; ++i) out->shape[size_t(i)] = {float(built[i][0]), float(built[i][1])};
  // work is freed on return, so a caller that needs these pixels gets a copy of whole rows, pitch
  // included.
  if (keepWork) out->work.assign(work.get(), work.get() + size_t(wi.height) * size_t(wi.pitch));
  return true;
}

// Inverse of the truth mapping in Prepare: with the numbers there, 50 goes back to 133 + 50 * 2 -
// 83 = 150.
fd::PointF ToPhoto(const PreparedFace &f, double x, double y) {
  const double k = double(f.crop.cropWidth) / double(f.crop.workWidth);
  return {f.crop.left + x * k - f.pad, f.crop.top + y * k - f.pad};
}

// A point exactly on the margin passes: for 0 to 100 with margin 5, x may be 5 to 95. One point
// outside decides the result.
bool JawVisible(const fd::Points95 &points, double x0, double y0, double x1, double y1, double margin) {
  for (int i = 0; i <= 18; ++i) {
    const fd::PointF &p = points[size_t(i)];
    if (p.x < x0 + margin || p.y < y0 + margin || p.x > x1 - margin || p.y > y1 - margin) return false;
  }
  return true;
}

// With corners at x 40 and 90 the gap must exceed 20; y grows downwards, so a lower lip beneath
// the corners gives a positive gap.
bool MouthOpen(const std::array<FaPoint, 95> &p) {
  const double w = double(p[81].x) - double(p[75].x);
  const double gap = double(p[84].y) - (double(p[81].y) + double(p[75].y)) * 0.5;
  return gap > w / 2.5;
}

// The tests run in ascending order, so each bound is the last point of its group: 86 gives 4 and
// 87 gives 5.
int GroupOf(int p) {
  if (p <= 18) return 0;
  if (p <= 38) return 1;
  if (p <= 62) return 2;
  if (p <= 74) return 3;
  if (p <= 86) return 4;
  return 5;
}

// Blocks until all the work is done. body runs concurrently, so shared results need a slot per i
// or per thread number; an exception leaving it ends the process.
void ParallelFor(int n, int threads, const std::function<void(int, int)> &body) {
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // The atomic increment hands each index to one thread, and slow items do not hold up the
      // others. With n of 0 body is not called.
      for (int i = next++; i < n; i = next++) body(i, t);
    });
  for (auto &th : pool) th.join();
}

}  // namespace fatrain
