// Photos for the key-point locator's trainer and measurement: RGB pixels read from a file, grown
// with their edge pixels, and turned into the packed YUYV the application hands the locator; the
// labelled faces of a store walked photo by photo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "facedata.h"
#include "store.h"

namespace kpldata {

struct Rgb {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // packed rows of 3 bytes a pixel
  const uint8_t *at(int x, int y) const { return &px[(size_t(y) * w + x) * 3]; }
};

bool ReadRgb(const std::string &path, Rgb *out);
// The photo grown by `pad` pixels on every side with its edge pixels, width made even.
Rgb Pad(const Rgb &in, int pad);
// Y from 77 R + 150 G + 29 B, U and V of each pixel pair's mean colour.
std::vector<uint8_t> Yuyv(const Rgb &p);

// f(photo, pixels, face) for every face of the stored photos that `take` accepts (negatives
// never) which has points and a box side of 40 or more; each photo is read at its first such
// face, and a photo that cannot be read is passed over.
template <class Take, class F>
void ForLabelledFaces(const std::vector<lumetta::facedata::StoredPhoto> &photos, const std::string &sources, Take take,
                      F f) {
  for (const lumetta::facedata::StoredPhoto &p : photos) {
    if (p.negative || !take(p)) continue;
    Rgb rgb;
    bool loaded = false;
    for (const lumetta::facedata::StoredFace &face : p.faces) {
      if (!face.points || face.box.side < 40) continue;
      if (!loaded && !(loaded = ReadRgb(sources + "/" + p.file, &rgb))) break;
      f(p, rgb, face);
    }
  }
}

inline lumetta::facedata::PointF Mid(lumetta::facedata::PointF a, lumetta::facedata::PointF b) {
  return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

}  // namespace kpldata
