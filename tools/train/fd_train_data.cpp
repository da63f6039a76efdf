/*
 * Turns stored photo records into grey working images with face boxes for training. Each loader
 * filters the store on the calling thread, then decodes, turns and prepares the chosen pictures in
 * parallel. A job writes only to output slots fixed by its index, so threads share no results, and
 * a last pass drops slots that failed or came out under 20 pixels while keeping store order. Every
 * enlargement, padding, cut, turn, mirror or scaling of pixels is matched by the same change to
 * the box, and these must stay in step or labels drift off the faces.
 */
#include "fd_train_data.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <thread>
#include <tuple>
#include <utility>

#include "imageio.h"

namespace lumetta::train {

namespace {

// Rows have no padding between them, so a row's stride is exactly width * 3. The cast to size_t
// comes before the multiplication, which keeps large pictures from overflowing int. at() checks no
// bounds, so callers clamp first.
struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> px;  // packed rows of 3 bytes per pixel
  uint8_t* at(int x, int y) { return px.data() + (static_cast<size_t>(y) * width + x) * 3; }
  const uint8_t* at(int x, int y) const { return px.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// On a decoding failure it returns false before touching *out. Rows are copied one by one through
// row(), so nothing is assumed about how the decoder spaces them.
bool ReadRgb(const std::string& path, Rgb* out) {
  auto decoded = imageio::ReadImage(path);
  if (!decoded.ok()) return false;
  const auto& b = decoded.value;
  out->width = static_cast<int>(b.width());
  out->height = static_cast<int>(b.height());
  out->px.resize(static_cast<size_t>(out->width) * out->height * 3);
  for (int y = 0; y < out->height; ++y)
    std::copy(b.row(static_cast<uint32_t>(y)), b.row(static_cast<uint32_t>(y)) + 3 * out->width, out->at(0, y));
  return true;
}

// The picture grown by `pad` on every side with its edge pixels repeated, then made even.
Rgb Pad(const Rgb& in, int pad) {
  Rgb out;
  // Rounds up to even: width 5 with pad 2 gives 9, then 10. The extra column or row lands on the
  // right or bottom, so the original always starts at (pad, pad), which callers add to their
  // coordinates.
  out.width = (in.width + 2 * pad + 1) & ~1;
  out.height = (in.height + 2 * pad + 1) & ~1;
  out.px.resize(static_cast<size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      // Clamping the source position is what repeats the edge pixels. The picture must not be
      // empty, since the upper bound would then fall below the lower one.
      const int sx = std::clamp(x - pad, 0, in.width - 1), sy = std::clamp(y - pad, 0, in.height - 1);
      std::copy(in.at(sx, sy), in.at(sx, sy) + 3, out.at(x, y));
    }
  return out;
}

// The RGB value at (sx, sy), both inside the picture, bilinear and rounded.
void SampleBilinear(const Rgb& in, double sx, double sy, uint8_t* dst) {
  // The casts truncate, which equals rounding down only because the coordinates are not negative.
  // In the last column x1 falls back to x0, so nothing past the edge is read.
  const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
  const int x1 = std::min(x0 + 1, in.width - 1), y1 = std::min(y0 + 1, in.height - 1);
  const double fx = sx - x0, fy = sy - y0;
  for (int k = 0; k < 3; ++k) {
    const double v = (in.at(x0, y0)[k] * (1 - fx) + in.at(x1, y0)[k] * fx) * (1 - fy) +
                     (in.at(x0, y1)[k] * (1 - fx) + in.at(x1, y1)[k] * fx) * fy;
    dst[k] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
  }
}

// Turned by `degrees` clockwise on the screen about (cx, cy), bilinear, edges repeated; with
// `reach` > 0 only the pixels within `reach` of the centre (the rest stays as it was).
Rgb Turn(const Rgb& in, double degrees, double cx, double cy, double reach = 0) {
  if (degrees == 0) return in;
  Rgb out = in;
  // Works from output to input so that no output pixel is left unfilled. At 90 degrees c is 0 and
  // s is 1, so the pixel just right of the centre reads the one just above it, which is a
  // clockwise turn with y pointing down.
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  const int x0 = reach > 0 ? std::max(0, static_cast<int>(cx - reach)) : 0;
  // The bounds form a square window, not a circle. The upper end is exclusive and the cast rounds
  // down, hence the + 2.
  const int x1 = reach > 0 ? std::min(in.width, static_cast<int>(cx + reach) + 2) : in.width;
  const int y0 = reach > 0 ? std::max(0, static_cast<int>(cy - reach)) : 0;
  const int y1 = reach > 0 ? std::min(in.height, static_cast<int>(cy + reach) + 2) : in.height;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      // Source of the output pixel: the inverse turn.
      const double dx = x - cx, dy = y - cy;
      const double sx = std::clamp(cx + c * dx + s * dy, 0.0, in.width - 1.0);
      const double sy = std::clamp(cy - s * dx + c * dy, 0.0, in.height - 1.0);
      SampleBilinear(in, sx, sy, out.at(x, y));
    }
  return out;
}

// The picture `k` times its size, bilinear (pixel centres kept: x' + 0.5 = k (x + 0.5)).
Rgb Enlarge(const Rgb& in, int k) {
  Rgb out;
  out.width = k * in.width, out.height = k * in.height;
  out.px.resize(static_cast<size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      // With k = 2, output columns 0, 1 and 2 read 0 (clamped from -0.25), 0.25 and 0.75. Box
      // coordinates must be scaled by the same half-pixel rule.
      const double sx = std::clamp((x + 0.5) / k - 0.5, 0.0, in.width - 1.0), sy = std::clamp((y + 0.5) / k - 0.5, 0.0, in.height - 1.0);
      SampleBilinear(in, sx, sy, out.at(x, y));
    }
  return out;
}

// The picture at twice its size.
Rgb Double(const Rgb& in) { return Enlarge(in, 2); }

// The picture turned a quarter, counter-clockwise as seen when `left`, else clockwise.
Rgb QuarterTurn(const Rgb& in, bool left) {
  Rgb out;
  out.width = in.height, out.height = in.width;
  out.px.resize(in.px.size());
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      // In a picture 4 wide, a left turn moves the top right pixel (3, 0) to (0, 0), and a right
      // turn of one 3 high moves (0, 0) to (2, 0).
      const int nx = left ? y : in.height - 1 - y, ny = left ? in.width - 1 - x : x;
      std::copy(in.at(x, y), in.at(x, y) + 3, out.at(nx, ny));
    }
  return out;
}

// Mirrors left to right in place by swapping up to the middle; an odd width leaves its centre
// column alone.
void Flip(Rgb* im) {
  for (int y = 0; y < im->height; ++y)
    for (int x = 0; x < im->width / 2; ++x)
      for (int k = 0; k < 3; ++k) std::swap(im->at(x, y)[k], im->at(im->width - 1 - x, y)[k]);
}

// An empty list matches nothing, so a loader given no splits returns an empty result.
bool InSplits(const std::string& split, const std::vector<std::string>& splits) {
  return std::find(splits.begin(), splits.end(), split) != splits.end();
}

// Calls fn once for each index below n, handing indices out through a shared counter so that slow
// items don't hold up the rest. The calling thread works too, so threads <= 1 runs everything on
// it. All threads are joined before returning, which keeps the references captured by fn valid. fn
// must write only to data owned by its index and must let no exception escape, since on a pool
// thread that ends the process.
template <class Fn>
void Parallel(size_t n, int threads, Fn fn) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < n; i = next++) fn(i);
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& th : pool) th.join();
}

}  // namespace

std::vector<WorkingFace> LoadFaces(const std::vector<facedata::StoredPhoto>& store, const std::string& sources,
                                   const FaceSelection& sel, int threads) {
  // Points into `store`, which must stay unchanged until the parallel work is done.
  struct Job {
    const facedata::StoredPhoto* photo;
    size_t face;
  };
  std::vector<Job> jobs;
  for (const auto& p : store) {
    if (p.negative || !InSplits(p.split, sel.splits)) continue;
    if (!std::filesystem::exists(sources + "/" + p.file)) continue;
    for (size_t i = 0; i < p.faces.size(); ++i) {
      const auto& f = p.faces[i];
      // The minimum side applies only to photos not marked `whole`.
      if (f.ignore || (!p.whole && f.box.side < sel.min_side)) continue;
      // When the wanted yaw range lies within the frontal limits, the tags stand in for a missing
      // yaw: a face tagged as turned is dropped, while an untagged one passes unless need_yaw is
      // set.
      if (!f.yaw && sel.max_yaw <= kFrontalYaw && sel.min_yaw >= -kFrontalYaw && TaggedTurned(f)) continue;
      if (sel.need_yaw && !f.yaw) continue;
      if (f.yaw && (*f.yaw < sel.min_yaw || *f.yaw > sel.max_yaw)) continue;
      jobs.push_back({&p, i});
    }
  }
  // A limit of 0 or less means no limit. It counts candidates before decoding, so fewer faces can
  // come back if some pictures fail.
  if (sel.limit > 0 && static_cast<int>(jobs.size()) > sel.limit) {
    if (sel.spread) {
      std::vector<Job> kept;
      // Takes evenly spaced candidates rather than the first ones: 10 jobs with a limit of 4 give
      // 0, 2, 5 and 7. As there are more jobs than the limit, none is picked twice.
      for (size_t k = 0; k < static_cast<size_t>(sel.limit); ++k) kept.push_back(jobs[k * jobs.size() / static_cast<size_t>(sel.limit)]);
      jobs = std::move(kept);
    } else {
      jobs.resize(static_cast<size_t>(sel.limit));
    }
  }
  std::vector<WorkingFace> out(jobs.size());
  // char rather than bool, because vector<bool> packs its elements into shared bits and writes
  // from different threads to neighbouring flags would race.
  std::vector<char> ok(jobs.size(), 0);
  Parallel(jobs.size(), threads, [&](size_t i) {
    // One preparer per thread, created on first use and kept for that thread's later jobs, so no
    // two threads work with the same one.
    thread_local std::unique_ptr<WorkingPreparer> prep;
    if (!prep) prep = std::make_unique<WorkingPreparer>();
    const auto& p = *jobs[i].photo;
    const auto& box = p.faces[jobs[i].face].box;
    Rgb rgb;
    if (!ReadRgb(sources + "/" + p.file, &rgb)) return;
    facedata::SquareBox box_in = box;
    const bool whole_picture = !p.whole && FromPhotoSets(p);
    const int longer = std::max(rgb.width, rgb.height);
    if (p.whole && sel.upscale_to > 0 && longer < sel.upscale_to) {
      const int edge = std::max(1, longer / 4);
      // The smallest whole factor that brings the padded longer side up to upscale_to. For a
      // longer side of 40 and a target of 200, edge is 10, the padded side 60 and k = 259 / 60 =
      // 4, giving 240.
      const int k = (sel.upscale_to + longer + 2 * edge - 1) / (longer + 2 * edge);
      rgb = Enlarge(Pad(rgb, edge), k);
      // The padding offset is added before scaling, in the order the pixels were changed. With
      // edge 10 and k 4, a left of 5 becomes 15.5 * 4 - 0.5 = 61.5.
      box_in = {(box.left + edge + 0.5) * k - 0.5, (box.top + edge + 0.5) * k - 0.5, k * box.side};
    } else if (box.side < 40 && !whole_picture) {
      // Small crops twice as large, so that the windows of the tighter framings still fit.
      rgb = Double(rgb);
      // The half-pixel rule of Enlarge for k = 2: (left + 0.5) * 2 - 0.5 is 2 * left + 0.5.
      box_in = {2 * box.left + 0.5, 2 * box.top + 0.5, 2 * box.side};
    }
    // Room around the face: crops get their edges repeated, large photos are cut around it.
    const double cx = box_in.left + box_in.side / 2, cy = box_in.top + box_in.side / 2;
    // A side of 50 gives a pad of 40, so the square cut below is 2 * (25 + 40) = 130 pixels wide,
    // which leaves room for the turn and for wider framings.
    const int pad = static_cast<int>(std::ceil(0.8 * box_in.side));
    Rgb work;
    double wx = cx, wy = cy;
    if (p.whole) {
      work = Pad(rgb, pad);
      wx += pad, wy += pad;
    } else if (whole_picture) {
      // A photo set's whole photo: the whole picture, as the program reads it.
      work = std::move(rgb);
    } else {
      const int half = static_cast<int>(box_in.side / 2) + pad;
      // The corner can be negative for a face near the border; the clamp below then repeats edge
      // pixels, so the cut keeps its full size and the face stays at its middle.
      const int x0 = static_cast<int>(cx) - half, y0 = static_cast<int>(cy) - half;
      Rgb cut;
      cut.width = 2 * half, cut.height = 2 * half;
      cut.px.resize(static_cast<size_t>(cut.width) * cut.height * 3);
      for (int y = 0; y < cut.height; ++y)
        for (int x = 0; x < cut.width; ++x) {
          const int sx = std::clamp(x0 + x, 0, rgb.width - 1), sy = std::clamp(y0 + y, 0, rgb.height - 1);
          std::copy(rgb.at(sx, sy), rgb.at(sx, sy) + 3, cut.at(x, y));
        }
      work = std::move(cut);
      wx -= x0, wy -= y0;
    }
    // A whole picture is turned only where its kept cut can read (see below), with a margin for
    // the working-size reduction.
    work = Turn(work, sel.roll, wx, wy, whole_picture ? 2.2 * box_in.side + 8 : 0);
    // Mirroring follows the roll, so a clockwise roll ends up counter-clockwise in the result. The
    // centre is a pixel index, hence the - 1: in a width of 100, 30 goes to 69.
    if (sel.mirror) {
      Flip(&work);
      wx = work.width - 1 - wx;
    }
    WorkingFace f;
    f.image = prep->Prepare(work.px.data(), work.width, work.height, static_cast<size_t>(work.width) * 3);
    if (f.image.width < 20 || f.image.height < 20) return;
    // A cut larger than the working limit is scaled down: the box with it (about the centres).
    const double k = static_cast<double>(f.image.width) / (work.width & ~1);
    // Scales about pixel centres: with k = 0.5, a wx of 201 becomes 201.5 * 0.5 - 0.5 = 100.25.
    f.cx = (wx + 0.5) * k - 0.5, f.cy = (wy + 0.5) * k - 0.5, f.side = box_in.side * k;
    if (whole_picture) {
      // Only the face's surroundings of the whole working image are kept (even offsets, so that
      // the half-size skin mask stays aligned).
      const int half = static_cast<int>(std::ceil(f.side / 2 + 0.8 * f.side));
      // Here the window is cut off at the picture's border instead of being filled, so a face near
      // an edge may sit off centre. That is why the centre is moved by the clipped x0 and y0, and
      // why the size is tested again after the crop.
      const int x0 = std::max(0, static_cast<int>(f.cx) - half) & ~1, y0 = std::max(0, static_cast<int>(f.cy) - half) & ~1;
      const int x1 = std::min(f.image.width, static_cast<int>(f.cx) + half + 2), y1 = std::min(f.image.height, static_cast<int>(f.cy) + half + 2);
      f.image = CropWorking(f.image, x0, y0, (x1 - x0) & ~1, (y1 - y0) & ~1);
      f.cx -= x0, f.cy -= y0;
      if (f.image.width < 20 || f.image.height < 20) return;
    }
    f.id = p.id;
    out[i] = std::move(f);
    ok[i] = 1;
  });
  // Closes the gaps left by failed jobs. Positions therefore don't match the job list; the id is
  // what ties a face to its photo, and faces of one photo share it.
  std::vector<WorkingFace> kept;
  for (size_t i = 0; i < out.size(); ++i)
    if (ok[i]) kept.push_back(std::move(out[i]));
  return kept;
}

// x0 and y0 must be even and not negative: the skin mask has half the resolution, so an odd offset
// would shift it against the grey pixels. A size reaching past the right or bottom edge is cut to
// what is there.
WorkingImage CropWorking(const WorkingImage& in, int x0, int y0, int w, int h) {
  WorkingImage out;
  out.width = std::max(0, std::min(w, in.width - x0));
  out.height = std::max(0, std::min(h, in.height - y0));
  out.grey.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.grey.data() + static_cast<size_t>(y) * out.width,
                in.grey.data() + static_cast<size_t>(y0 + y) * in.width + x0, static_cast<size_t>(out.width));
  // Takes one mask column more than half the width if the source still has it: a crop 100 wide at
  // x0 = 20 copies up to 51 columns, starting at mask column 10.
  out.mask_width = std::max(0, std::min(out.width / 2 + 1, in.mask_width - x0 / 2));
  out.mask_height = std::max(0, std::min(out.height / 2 + 1, in.mask_height - y0 / 2));
  out.skin.resize(static_cast<size_t>(out.mask_width) * out.mask_height);
  for (int y = 0; y < out.mask_height; ++y)
    std::memcpy(out.skin.data() + static_cast<size_t>(y) * out.mask_width,
                in.skin.data() + static_cast<size_t>(y0 / 2 + y) * in.mask_width + x0 / 2, static_cast<size_t>(out.mask_width));
  return out;
}

// rfind with position 0 can match only at the very start, so this is a prefix test that doesn't
// search the rest of the id.
bool FromPhotoSets(const facedata::StoredPhoto& p) { return p.id.rfind("photosets/", 0) == 0; }

bool TaggedTurned(const facedata::StoredFace& f) {
  for (const std::string& t : f.tags)
    if (t == "turned" || t == "three-quarter" || t == "profile") return true;
  return false;
}

std::vector<MaskedPhoto> LoadFacePhotos(const std::vector<facedata::StoredPhoto>& store, const std::string& sources,
                                        const std::vector<std::string>& splits, const std::vector<int>& turns, int threads) {
  std::vector<const facedata::StoredPhoto*> photos;
  for (const auto& p : store)
    if (!p.negative && !p.whole && !p.faces.empty() && InSplits(p.split, splits) && std::filesystem::exists(sources + "/" + p.file))
      photos.push_back(&p);
  const size_t n = turns.size();
  // Photo i owns slots i * n to i * n + n - 1; with 3 turns, turn 1 of photo 2 is slot 7. Skipped
  // slots are left as constructed, and the last filter relies on such an image being under 20
  // pixels.
  std::vector<MaskedPhoto> out(photos.size() * n);
  Parallel(photos.size(), threads, [&](size_t i) {
    thread_local std::unique_ptr<WorkingPreparer> prep;
    if (!prep) prep = std::make_unique<WorkingPreparer>();
    Rgb rgb;
    if (!ReadRgb(sources + "/" + photos[i]->file, &rgb) || rgb.width < 40 || rgb.height < 40) return;
    for (size_t t = 0; t < n; ++t) {
      if (turns[t] != 0 && turns[t] != 90 && turns[t] != -90) continue;
      const Rgb im = turns[t] == 0 ? rgb : QuarterTurn(rgb, turns[t] < 0);
      MaskedPhoto& m = out[i * n + t];
      // An odd width or height loses its last column or row, but the stride stays that of the full
      // row: 641 pixels are passed as 640 with 1923 bytes per row. Using the even width for the
      // stride would skew the picture.
      m.image = prep->Prepare(im.px.data(), im.width & ~1, im.height & ~1, static_cast<size_t>(im.width) * 3);
      if (m.image.width < 20 || m.image.height < 20) continue;
      // Working pixels per picture pixel (the preparation scales large photos down).
      const double k = static_cast<double>(m.image.width) / (im.width & ~1);
      for (const auto& f : photos[i]->faces) {
        double x = f.box.left + f.box.side / 2, y = f.box.top + f.box.side / 2;
        // QuarterTurn moves (x, y) to (y, w - 1 - x) counter-clockwise, (h - 1 - y, x) clockwise.
        if (turns[t] == -90) std::tie(x, y) = std::pair{y, rgb.width - 1 - x};
        // The pair is built from the old x and y before tie assigns them, so neither value is
        // overwritten too early. The sizes are those of the unturned rgb: at height 480, (100, 50)
        // goes to (429, 100).
        if (turns[t] == 90) std::tie(x, y) = std::pair{rgb.height - 1 - y, x};
        // Every face of the photo is listed, including those marked `ignore`, which LoadFaces
        // leaves out.
        m.faces.push_back({(x + 0.5) * k - 0.5, (y + 0.5) * k - 0.5, f.box.side * k});
      }
    }
  });
  std::vector<MaskedPhoto> kept;
  for (auto& m : out)
    if (m.image.width >= 20 && m.image.height >= 20) kept.push_back(std::move(m));
  return kept;
}

std::vector<WorkingImage> LoadNegatives(const std::vector<facedata::StoredPhoto>& store, const std::string& sources,
                                        const std::vector<std::string>& splits, int copies, int threads) {
  std::vector<const facedata::StoredPhoto*> photos;
  for (const auto& p : store)
    if (p.negative && InSplits(p.split, splits) && std::filesystem::exists(sources + "/" + p.file)) photos.push_back(&p);
  // Rounds copies down to a supported set: 8 or more gives 8, 3 to 7 gives 3, and anything lower,
  // even 0, gives the upright picture alone.
  const size_t turns = copies >= 8 ? 8 : copies >= 3 ? 3 : 1;
  std::vector<WorkingImage> out(photos.size() * turns);
  Parallel(photos.size(), threads, [&](size_t i) {
    thread_local std::unique_ptr<WorkingPreparer> prep;
    if (!prep) prep = std::make_unique<WorkingPreparer>();
    Rgb rgb;
    if (!ReadRgb(sources + "/" + photos[i]->file, &rgb) || rgb.width < 40 || rgb.height < 40) return;
    // Filled once at t == 4 and reused up to 7, so the turns must run in ascending order.
    Rgb mirrored;
    for (size_t t = 0; t < turns; ++t) {
      // 0-2 upright and a quarter each way, 3 half a turn; 4-7 the same of the mirrored photo.
      if (t == 4) mirrored = rgb, Flip(&mirrored);
      const Rgb& base = t < 4 ? rgb : mirrored;
      const size_t k = t % 4;
      const Rgb im = k == 0 ? base : k == 3 ? QuarterTurn(QuarterTurn(base, true), true) : QuarterTurn(base, k == 1);
      out[i * turns + t] = prep->Prepare(im.px.data(), im.width & ~1, im.height & ~1, static_cast<size_t>(im.width) * 3);
    }
  });
  std::vector<WorkingImage> kept;
  for (auto& w : out)
    if (w.width >= 20 && w.height >= 20) kept.push_back(std::move(w));
  return kept;
}

std::vector<WorkingScene> LoadFaceScenes(const std::vector<facedata::StoredPhoto>& store, const std::string& sources,
                                         const std::vector<std::string>& splits, bool quarter_turns, int threads) {
  std::vector<const facedata::StoredPhoto*> photos;
  for (const auto& p : store)
    if (!p.negative && !p.whole && !p.faces.empty() && InSplits(p.split, splits) && std::filesystem::exists(sources + "/" + p.file))
      photos.push_back(&p);
  // Turn 0 is upright, 1 counter-clockwise and 2 clockwise; the box formulas below depend on this
  // numbering.
  const size_t turns = quarter_turns ? 3 : 1;
  std::vector<WorkingScene> out(photos.size() * turns);
  Parallel(photos.size(), threads, [&](size_t i) {
    thread_local std::unique_ptr<WorkingPreparer> prep;
    if (!prep) prep = std::make_unique<WorkingPreparer>();
    Rgb rgb;
    if (!ReadRgb(sources + "/" + photos[i]->file, &rgb) || rgb.width < 40 || rgb.height < 40) return;
    for (size_t t = 0; t < turns; ++t) {
      const Rgb im = t == 0 ? rgb : QuarterTurn(rgb, t == 1);
      WorkingScene& s = out[i * turns + t];
      s.image = prep->Prepare(im.px.data(), im.width & ~1, im.height & ~1, static_cast<size_t>(im.width) * 3);
      // Only the width is tested here, to skip the box work; a picture that is too low is dropped
      // by the last filter.
      if (s.image.width < 20) continue;
      const double k = static_cast<double>(s.image.width) / (im.width & ~1);
      for (const auto& f : photos[i]->faces) {
        // The box centre in edge coordinates, turned as QuarterTurn turns the pixels.
        double ex = f.box.left + f.box.side / 2, ey = f.box.top + f.box.side / 2;
        // Edge coordinates run from 0 to width, so the turn uses width - ex without a - 1: at
        // width 640, (100, 50) becomes (50, 540).
        if (t == 1) std::tie(ex, ey) = std::pair{ey, rgb.width - ex};
        if (t == 2) std::tie(ex, ey) = std::pair{rgb.height - ey, ex};
        WorkingFace w;
        // The 0.5 comes off after scaling, to go from edge coordinates to pixel centres: with k =
        // 0.5, (50, 540) becomes (24.5, 269.5). The face's own image is not filled in; its pixels
        // are in the scene's image.
        w.cx = ex * k - 0.5, w.cy = ey * k - 0.5, w.side = f.box.side * k;
        w.id = photos[i]->id;
        s.faces.push_back(std::move(w));
      }
    }
  });
  std::vector<WorkingScene> kept;
  for (auto& s : out)
    if (s.image.width >= 20 && s.image.height >= 20) kept.push_back(std::move(s));
  return kept;
}

}  // namespace lumetta::train
