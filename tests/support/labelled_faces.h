// A photo label's faces (tools/facedata) as the program's face records, for the test windows and
// the makeup trials: the 95 points in engine order, the box, upright, key points derived.
#pragma once

#include <string>
#include <vector>

#include "face_info.h"
#include "facedata.h"

namespace labelled_faces {

// The faces of the label file at `path`, in its order, with `smile` when given (not negative);
// false when it cannot be read.
inline bool ReadFaceBlocks(const std::string &path, std::vector<CFaceFeaturePointsParam> *out, int32_t smile = -1) {
  lumetta::facedata::PhotoLabel label;
  std::string error;
  if (!lumetta::facedata::ReadPhotoLabel(path, &label, &error)) return false;
  out->clear();
  for (const auto &f : label.faces) {
    CFaceFeaturePointsParam block;
    const auto pts = lumetta::facedata::ToEnginePoints(f.points);
    for (int i = 0; i < 95; ++i) block.featurePoints.pt[i] = {pts[2 * i], pts[2 * i + 1]};
    block.left = static_cast<int32_t>(f.box[0]);
    block.top = static_cast<int32_t>(f.box[1]);
    block.right = static_cast<int32_t>(f.box[2]);
    block.bottom = static_cast<int32_t>(f.box[3]);
    block.direction = 1;
    if (smile >= 0) block.smile = smile;
    block.DeriveKeyPoints();
    out->push_back(block);
  }
  return true;
}

}  // namespace labelled_faces
