// What the detection tools share: RGB rows to the three 4:2:0 planes the face detector reads, and
// a table set read from a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fd_detector_internal.h"

namespace fdtool {

// A picture in the detector's 4:2:0 form; `image` points into the planes.
struct I420 {
  std::vector<uint8_t> y, u, v;
  EngineImage image{};
};

// rgb: rows of width * 3 bytes, `stride` bytes apart; width and height even. The program's own
// conversion (RGB24ToI420, as its per-photo analysis feeds the detector): luma 306/601/117 in
// 1/1,024, chroma from 2 x 2 means.
void RgbToI420(const uint8_t *rgb, size_t stride, int32_t width, int32_t height, I420 *out);

// The detector's picture of RGB rows: the 4:2:0 above, or with `yuyv` the program's own packed
// YUYV from the foundation's RGB24ToYUYV, as the edit chain hands a photo to the detector.
struct Picture {
  I420 i420;
  std::vector<uint8_t> packed;
  EngineImage image{};
};
void RgbToPicture(const uint8_t *rgb, size_t stride, int32_t width, int32_t height, bool yuyv, Picture *out);

// view_00.bin .. view_15.bin and verifier_00.bin .. verifier_10.bin of a folder, read into
// 4-byte aligned words as the loaders need. The tables point into the set's words.
struct TableSet {
  FDTable view[kFdViewCount];
  FDTable verifier[kFdVerifierCount];
  std::vector<std::vector<uint32_t>> words;
};

// The built-in tables when `folder` is empty. False, with the file named in *error, when a file
// is missing, empty or larger than 64 MiB.
bool LoadTableSet(const std::string &folder, TableSet *set, std::string *error);

}  // namespace fdtool
