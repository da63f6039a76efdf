// The face set-up the locator's trainers and measurement share: the photo padded for a face box
// and packed as YUYV, the locator's grey crop of the face, and the eye windows' span in it.
// Header only, so that each tool takes the locator's symbols from the library it links (the
// trained tables or the placeholders).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "calyface.h"
#include "kpl_crop.h"
#include "kpl_data.h"

namespace kpldata {

// The photo grown by ceil(0.8 x box side) on every side, its YUYV, the image record over it and
// the box in the padded frame. Not copied or moved: `header` points into `yuyv`.
struct PaddedFace {
  int pad;
  Rgb work;
  std::vector<uint8_t> yuyv;
  KplImage header;
  KplFaceRect rect;

  // box: left, top, right, bottom in photo pixels.
  PaddedFace(const Rgb &photo, const std::array<double, 4> &box)
      : pad(int(std::ceil(0.8 * (box[2] - box[0])))),
        work(Pad(photo, pad)),
        yuyv(Yuyv(work)),
        header{kKplImageMarker, work.w, work.h, kKplDepth8U, 2, 2 * work.w, yuyv.data()},
        rect{int32_t(box[0] + pad), int32_t(box[1] + pad), int32_t(box[2] + pad), int32_t(box[3] + pad)} {}
  PaddedFace(const PaddedFace &) = delete;
  PaddedFace &operator=(const PaddedFace &) = delete;
};

// The locator's upright grey crop of a face from a YUYV record, with the engine's record over it;
// released from the pool when it goes. G is null when the crop could not be made.
struct GreyCrop {
  MMemMgrHandle pool;
  KplImage *G = nullptr;
  int32_t extension = 0;  // crop height less width
  float scale = 1;        // source pixels per crop pixel
  EngineImage grey{};     // format 0x701 over G's pixels

  GreyCrop(MMemMgrHandle p, const KplImage &header, const KplFaceRect &rect) : pool(p) {
    G = kpl_cropToGreyOriented(pool, &header, rect, 0x501, 1, &extension, &scale);
    if (!G) return;
    grey.format = 0x701, grey.width = G->width, grey.height = G->height;
    grey.planes[0] = G->data, grey.pitches[0] = G->pitch;
  }
  ~GreyCrop() { kpl_imageRelease(&G, pool); }
  GreyCrop(const GreyCrop &) = delete;
  GreyCrop &operator=(const GreyCrop &) = delete;
};

// A face of a photo padded and cut by the locator's crop; `crop.G` is null when the crop could
// not be made.
struct FaceCrop {
  PaddedFace face;
  GreyCrop crop;

  FaceCrop(MMemMgrHandle pool, const Rgb &photo, const std::array<double, 4> &box)
      : face(photo, box), crop(pool, face.header, face.rect) {}
  // A photo point in crop pixels.
  lumetta::facedata::PointF ToCrop(lumetta::facedata::PointF p) const {
    return {(p.x + face.pad - face.rect.left) / crop.scale, (p.y + face.pad - face.rect.top) / crop.scale};
  }
};

// The span of the eye search's two windows over the crop's upper square: a x b from (0, 0) for
// the plain window, from (qW, 0) for the mirrored one.
struct EyeSpan {
  int32_t a, b, qW;
};

inline EyeSpan EyeSpanOf(const KplImage &G) {
  const int32_t W = G.width - 1, H = std::min(G.height - 1, G.width - 1);
  return {3 * W / 4, 3 * H / 4, W / 4};
}

}  // namespace kpldata
