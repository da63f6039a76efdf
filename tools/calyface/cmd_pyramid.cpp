// calyface pyramid PHOTO OUTDIR: decomposes a photo into the skin kit's Laplacian pyramid and
// rebuilds it. Writes the luma Gaussian levels, the luma detail levels (128 = no detail) and the
// rebuilt photo as PNGs, and reports saturated details and whether the rebuild is exact.
//
// The kit comes from the kit sources compiled into the tool (see cmd_layouts.cpp).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "imageio.h"
#include "vs31_img.h"
#include "vs31_pyramid.h"

namespace calyface_tool {
namespace {

// A name for --layout with the kit's format value. RunPyramid uses format 0 to mean "not found",
// so an entry must have a format other than 0.
struct LayoutName {
  const char *name;
  uint32_t format;
};

const LayoutName kLayouts[] = {
    {"yuyv", VS31_FMT_YUYV},           {"uyvy", VS31_FMT_UYVY},
    {"y1vy0u", VS31_FMT_Y1VY0U},       {"y8u4v4", VS31_FMT_Y8U4V4},
    {"yuv", VS31_FMT_YUV},             {"bgr", VS31_FMT_BGR},
    {"grey", VS31_FMT_GRAY},           {"yuv422planar", VS31_FMT_YUV422PLANAR},
    {"yuv420planar", VS31_FMT_YUV420PLANAR}, {"yuv420lp", VS31_FMT_YUV420LP},
    {"yuv420vu", VS31_FMT_YUV420VU},
};

// Returns 2, the code for wrong usage; failures while working return 1.
int Usage() {
  std::fprintf(stderr,
               "usage: calyface pyramid PHOTO OUTDIR [--levels N] [--layout NAME] [--block WxH]\n"
               "  N 1..8 (default 4); layouts:");
  for (const auto &l : kLayouts) std::fprintf(stderr, " %s", l.name);
  std::fprintf(stderr, " (default yuyv); --block walks the photo in block loops of that valid size\n"
               "  (multiples of 2^N)\n");
  return 2;
}

// An owned kit image on the heap.
struct KitImage {
  // Starts zeroed, so the destructor finds a defined state even if the image was never created.
  // The struct must not be copied: both copies would release the same pixels.
  VS31Img img{};
  ~KitImage() { VS31ImgRelease(nullptr, &img); }
};

// Every sample of the image's planes, row by row without padding.
std::vector<uint8_t> Samples(const VS31Img &image) {
  // The plane pointers are worked out on a copy, since the caller's image is const. Padding is
  // left out because the result serves to compare two states of the image, and padding bytes are
  // not part of the picture.
  VS31Img v = image;
  VS31ImgChunky2Plannar(&v);
  std::vector<uint8_t> out;
  const uint32_t f = image.format;
  if (!VS31FmtPlanar(f)) {
    // A packed row has 3 bytes a pixel for shape 0 and 2 bytes a pixel otherwise.
    const int32_t row = VS31FmtShape(f) == 0 ? 3 * image.width : 2 * image.width;
    for (int32_t y = 0; y < image.height; ++y)
      out.insert(out.end(), image.data + static_cast<size_t>(y) * image.pitch, image.data + static_cast<size_t>(y) * image.pitch + row);
    return out;
  }
  // For the three shapes tested here the chroma is read as a single second plane with full-width
  // rows; other formats have one plane a channel.
  const uint32_t shape = VS31FmtShape(f);
  const bool two = shape == 0x25000000u || shape == 0x41000000u || shape == 0x42000000u;
  const int planes = two ? 2 : static_cast<int>(VS31FmtChannels(f));
  for (int k = 0; k < planes; ++k) {
    const bool chroma = k > 0;
    // Sampling 2 halves the chroma rows. A 6 x 4 image then gives 24 luma samples plus two chroma
    // planes of 3 x 2, or one of 6 x 2 when two is set: 36 either way.
    const int32_t rows = chroma && VS31FmtSampling(f) == 2 ? image.height / 2 : image.height;
    const int32_t cols = !chroma || two || VS31FmtSampling(f) == 0 ? image.width : image.width / 2;
    for (int32_t y = 0; y < rows; ++y)
      out.insert(out.end(), v.planes[k] + static_cast<size_t>(y) * v.pitches[k], v.planes[k] + static_cast<size_t>(y) * v.pitches[k] + cols);
  }
  return out;
}

// A grey PNG of a block's valid area; signed blocks are shown with 128 added.
bool WriteLevel(const std::string &path, const VS31BorderBlock &b) {
  const int32_t w = VS31ValidWidth(b), h = VS31ValidHeight(b);
  auto buf = imageio::PixelBuffer::Create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), imageio::PixelLayout::RGB);
  if (!buf.ok()) return false;
  const bool sign = (b.format & 0xf00u) != 0;
  for (int32_t y = 0; y < h; ++y) {
    // Starts inside the border, so the PNG shows the valid area without the margin kept for
    // filtering.
    const uint8_t *s = VS31BlockAt(b, b.border.left, b.border.top + y);
    uint8_t *d = buf.value.row(static_cast<uint32_t>(y));
    // Flipping the top bit adds 128 to a signed byte without overflow: -128 becomes 0, 0 becomes
    // 128 and 127 becomes 255. The value goes into all three channels to make grey.
    for (int32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = static_cast<uint8_t>(sign ? s[x] ^ 0x80 : s[x]);
  }
  const imageio::Status st = imageio::WritePng(path, buf.value);
  if (!st.ok()) std::fprintf(stderr, "calyface: %s\n", st.message.c_str());
  return st.ok();
}

// Saturated details (-128 or 127) in the valid areas of a pyramid's Laplacian levels.
template <typename Level>
void CountSaturated(const Level *laplacian, int32_t levels, std::vector<long> &counts) {
  // There is one detail level fewer than Gaussian levels, so a single level gives an empty list.
  // The max keeps a pyramid without levels from asking for a negative size. Counts already in the
  // vector are added to, so callers pass a fresh one.
  counts.resize(static_cast<size_t>(std::max(levels - 1, 0)), 0);
  for (int32_t i = 0; i + 1 < levels; ++i) {
    const VS31BorderBlock &d = laplacian[i];
    for (int32_t y = 0; y < VS31ValidHeight(d); ++y) {
      const uint8_t *s = VS31BlockAt(d, d.border.left, d.border.top + y);
      // The samples are signed but read as unsigned bytes, where 127 is 0x7F and -128 is 0x80. A
      // detail at either limit may have been clipped, and then the rebuild cannot restore the
      // pixel exactly.
      for (int32_t x = 0; x < VS31ValidWidth(d); ++x) counts[static_cast<size_t>(i)] += s[x] == 0x7F || s[x] == 0x80;
    }
  }
}

}  // namespace

// Converts the photo to the chosen layout, keeps its samples, takes the image apart and rebuilds
// it in place, then compares. A block size selects the block loops, which write no level PNGs;
// both ways end with rebuilt.png.
int RunPyramid(int argc, char **argv) {
  if (argc < 2) return Usage();
  const std::string photo_path = argv[0], outdir = argv[1];
  // block_w 0 stands for "whole image". The option's parser refuses sizes below 1, so 0 cannot
  // come from the command line.
  int32_t levels = 4, block_w = 0, block_h = 0;
  uint32_t format = VS31_FMT_YUYV;
  const char *layout_name = "yuyv";
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--levels" && i + 1 < argc) {
      levels = std::atoi(argv[++i]);
      if (levels < 1 || levels > 8) return Usage();
    } else if (a == "--layout" && i + 1 < argc) {
      const char *n = argv[++i];
      // Cleared first, so that a name missing from the table leaves 0 behind and is caught below.
      format = 0;
      for (const auto &l : kLayouts)
        if (std::strcmp(l.name, n) == 0) format = l.format, layout_name = l.name;
      if (!format) return Usage();
    } else if (a == "--block" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &block_w, &block_h) != 2 || block_w < 1 || block_h < 1) return Usage();
    } else {
      return Usage();
    }
  }
  // Every level's blocks must stay over the finer level's: the step halves exactly on each
  // level of luma and of half-size chroma.
  if (block_w && ((block_w | block_h) & ((1 << levels) - 1))) {
    // With 4 levels the mask is 15: 64x48 ORs to 0x70 and passes, while 64x40 ORs to 0x68 and is
    // refused.
    std::fprintf(stderr, "calyface: block sizes must be multiples of %d for %d levels\n", 1 << levels, levels);
    return 2;
  }
  // A directory that already exists is fine, and files of the same name in it are replaced.
  // Missing parent directories are not made.
  if (mkdir(outdir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "calyface: cannot make %s: %s\n", outdir.c_str(), std::strerror(errno));
    return 1;
  }
  auto photo = imageio::ReadImage(photo_path, imageio::PixelLayout::RGB);
  if (!photo.ok()) {
    std::fprintf(stderr, "calyface: %s\n", photo.status.message.c_str());
    return 1;
  }
  // Subsampled layouts take whole pixel groups: the width and height are cut to them.
  const int32_t group = format == VS31_FMT_Y8U4V4 ? 8 : 2;
  // The mask works because group is a power of two: with group 8 a width of 1003 becomes 1000. The
  // columns and rows cut off are absent from every output.
  const int32_t w = static_cast<int32_t>(photo.value.width()) & ~(group - 1);
  const int32_t h = static_cast<int32_t>(photo.value.height()) & ~1;
  if (w < group || h < 2) {
    std::fprintf(stderr, "calyface: the photo is too small\n");
    return 1;
  }
  // RGB rows to the kit's BGR, then to the layout.
  KitImage bgr, image;
  if (VS31ImgCreate(nullptr, &bgr.img, VS31_FMT_BGR, w, h) != 0 || VS31ImgCreate(nullptr, &image.img, format, w, h) != 0) {
    std::fprintf(stderr, "calyface: no memory for a %d x %d image\n", w, h);
    return 1;
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = photo.value.row(static_cast<uint32_t>(y));
    uint8_t *d = bgr.img.data + static_cast<size_t>(y) * bgr.img.pitch;
    // Swaps red and blue while copying; the loop back to RGB at the end does the same swap.
    for (int32_t x = 0; x < w; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
  }
  if (VS31ImgFmtTrans(&bgr.img, &image.img) != 0) {
    std::fprintf(stderr, "calyface: no conversion to %s\n", layout_name);
    return 1;
  }
  // Taken after the conversion, so the colour loss of going to the layout does not count against
  // the rebuild.
  const std::vector<uint8_t> before = Samples(image.img);
  const int32_t channels = static_cast<int32_t>(VS31FmtChannels(format));
  // A layout without three channels, such as grey, gets no chroma levels.
  const int32_t chroma_levels = channels == 3 ? levels : 0;
  // The Gaussian border the skin steps use: 8 << (levels - 1); details with 4.
  const int32_t ba = 8 << (levels - 1);
  // With the default 4 levels the Gaussian border is 8 << 3 = 64 on each side, and it doubles with
  // every further level.
  const VS31Border border_a{ba, ba, ba, ba}, border_b{4, 4, 4, 4};
  std::printf("%s: %d x %d as %s, %d levels, %s\n", photo_path.c_str(), w, h, layout_name, levels,
              block_w ? "block loops" : "whole image");

  auto t0 = std::chrono::steady_clock::now();
  std::vector<long> saturated;
  long sat_total = 0;
  double write_ms = 0;  // the level PNGs, not part of the pass
  if (!block_w) {
    VS31ImgPyramid ip{};
    if (VS31IPB_Create(nullptr, &ip, format, w, h, nullptr, &border_a, &border_b, levels, chroma_levels, 1) != 0) {
      VS31IPB_Release(nullptr, &ip);
      std::fprintf(stderr, "calyface: no memory for the pyramid\n");
      return 1;
    }
    // The position is set before the block is filled. The last argument of VS31IPB_UpdateBlock
    // gives the direction: 1 here loads from the image, and 0 after the synthesis stores back into
    // it.
    VS31IPB_SetPos(&ip, 0, 0);
    VS31IPB_UpdateBlock(&ip, &image.img, 1);
    // The luma Gaussian levels are copied out before each becomes its details.
    VS31Pyramid &luma = ip.pyramids[0];
    std::vector<VS31LevelOut> outs(static_cast<size_t>(levels));
    for (int32_t i = 0; i < levels; ++i) {
      // The copies are sized to the valid area, without the border, so the views made of them
      // later have a border of 0.
      const VS31BorderBlock &g = luma.gaussian[i];
      VS31LevelOut &o = outs[static_cast<size_t>(i)];
      o = VS31LevelOut{};
      VS31B_Create(nullptr, &o, g.format, VS31ValidWidth(g), VS31ValidHeight(g));
    }
    int32_t rc = VS31PB_Analysis(nullptr, &luma, outs.data());
    // The other channels are analysed without copies, since PNGs are written for luma alone. The
    // loop stops at the first error and keeps its code in rc.
    for (int32_t k = 1; k < ip.count && rc == 0; ++k) rc = VS31PB_Analysis(nullptr, &ip.pyramids[k], nullptr);
    for (int32_t k = 0; k < ip.count; ++k) {
      std::vector<long> counts;
      // Counted between analysis and synthesis, while the laplacian levels hold the details.
      CountSaturated(ip.pyramids[k].laplacian, ip.pyramids[k].levels, counts);
      for (size_t i = 0; i < counts.size(); ++i) {
        // The first pyramid, luma, supplies the per-level report; the total also takes in the
        // chroma, because a clipped chroma detail can spoil the rebuild just as well.
        if (k == 0) saturated.push_back(counts[i]);
        sat_total += counts[i];
      }
    }
    bool written = rc == 0;
    const auto tw = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < levels && written; ++i) {
      VS31BorderBlock view{};
      // Copies just the VS31Block part, pixel pointer included, so that WriteLevel can take it.
      // The pixels still belong to outs, and the view is not released.
      static_cast<VS31Block &>(view) = outs[static_cast<size_t>(i)];
      view.border = VS31Border{0, 0, 0, 0};
      written = WriteLevel(outdir + "/gaussian_" + std::to_string(i) + ".png", view);
      // The coarsest level has no details: 4 levels give gaussian_0 to gaussian_3 but laplacian_0
      // to laplacian_2.
      if (written && i + 1 < levels)
        written = WriteLevel(outdir + "/laplacian_" + std::to_string(i) + ".png", luma.laplacian[i]);
    }
    write_ms = MillisecondsSince(tw);
    for (int32_t k = 0; k < ip.count && rc == 0; ++k) rc = VS31PB_Synthesis(nullptr, &ip.pyramids[k]);
    VS31IPB_UpdateBlock(&ip, &image.img, 0);
    // Released before the result is examined, so the failing path frees the same things as the
    // good one.
    for (auto &o : outs) VS31B_Release(nullptr, &o);
    VS31IPB_Release(nullptr, &ip);
    if (rc != 0 || !written) {
      std::fprintf(stderr, "calyface: pyramid pass failed (%d)\n", rc);
      return 1;
    }
  } else {
    VS31ImgPyramidLoop ipl{};
    const VS31Size step{block_w, block_h};
    if (VS31IPL_Create(nullptr, &ipl, format, w, h, &step, nullptr, &border_a, &border_b, levels, chroma_levels, 1) != 0) {
      VS31IPL_Release(nullptr, &ipl, 1);
      std::fprintf(stderr, "calyface: no memory for the pyramid loops\n");
      return 1;
    }
    int blocks = 0;
    // Sized up front because the counts add up over the blocks, unlike the whole-image way, which
    // appends them once.
    saturated.assign(static_cast<size_t>(levels - 1), 0);
    // The test comes last since the first block is already in place after VS31IPL_Create. A block
    // is loaded, taken apart, rebuilt and stored before the loop moves on.
    do {
      VS31IPL_UpdateBlock(&ipl, &image.img, 1);
      for (int32_t k = 0; k < ipl.count; ++k) {
        VS31PyramidLoop &pl = ipl.loops[k];
        // Passes over a channel that has no levels of its own.
        if (pl.levels < 1) continue;
        VS31PL_Analysis(nullptr, &pl, nullptr);
        std::vector<long> counts;
        CountSaturated(pl.laplacian, pl.levels, counts);
        for (size_t i = 0; i < counts.size(); ++i) {
          if (k == 0) saturated[i] += counts[i];
          sat_total += counts[i];
        }
        // Goes from coarse to fine, as level i is rebuilt from its details and level i + 1, which
        // must be finished by then. With 4 levels i runs 2, 1, 0.
        for (int32_t i = pl.levels - 2; i >= 0; --i) _Synthesis_Ex(nullptr, &pl.gaussian[i], &pl.laplacian[i], &pl.gaussian[i + 1]);
      }
      VS31IPL_UpdateBlock(&ipl, &image.img, 0);
      ++blocks;
    } while (VS31IPL_LoopNext(&ipl));
    VS31IPL_Release(nullptr, &ipl, 1);
    std::printf("%d blocks of %d x %d\n", blocks, block_w, block_h);
  }
  // Takes out the time spent on the level PNGs; write_ms is still 0 after block loops.
  const double ms = MillisecondsSince(t0) - write_ms;

  for (size_t i = 0; i < saturated.size(); ++i) std::printf("level %zu: %ld saturated luma details\n", i, saturated[i]);
  const std::vector<uint8_t> after = Samples(image.img);
  size_t diff = 0;
  for (size_t i = 0; i < after.size() && i < before.size(); ++i) diff += after[i] != before[i];
  // Pixels per millisecond divided by 1000 are megapixels a second: 4,000,000 pixels in 20 ms make
  // 200.
  std::printf("decomposed and rebuilt in %.1f ms (%.1f Mpx/s)\n", ms, w * static_cast<double>(h) / 1000.0 / ms);
  if (diff == 0) std::printf("rebuild: exact\n");
  else std::printf("rebuild: %zu of %zu samples differ%s\n", diff, after.size(), sat_total ? " (details saturated)" : "");

  // The rebuilt photo back to RGB.
  VS31ImgFmtTrans(&image.img, &bgr.img);
  auto out = imageio::PixelBuffer::Create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), imageio::PixelLayout::RGB);
  if (!out.ok()) return 1;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t *s = bgr.img.data + static_cast<size_t>(y) * bgr.img.pitch;
    uint8_t *d = out.value.row(static_cast<uint32_t>(y));
    for (int32_t x = 0; x < w; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
  }
  // Written even if the rebuild differs, so the result can be looked at.
  const imageio::Status st = imageio::WritePng(outdir + "/rebuilt.png", out.value);
  if (!st.ok()) {
    std::fprintf(stderr, "calyface: %s\n", st.message.c_str());
    return 1;
  }
  // Reads as (diff == 0 || sat_total) ? 0 : 1. Differences are accepted if any detail was
  // saturated, in luma or chroma; without saturation they make the command fail.
  return diff == 0 || sat_total ? 0 : 1;
}

}  // namespace calyface_tool
