// The picture every detector of fd_eval (and fd_probe) sees: small face crops padded by a quarter
// of their size with their edge pixels and enlarged (bicubic) until the longer side reaches 256.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "fd_eval_metrics.h"

namespace lumetta::fdeval {

inline constexpr int kSmall = 256;

// The prepared picture, and the map of photo coordinates into it.
struct Prepared {
  cv::Mat bgr;
  double pad = 0, scale = 1;
  Box Map(const Box& b) const {
    Box o;
    for (int i = 0; i < 4; ++i) o[i] = (b[i] + pad + 0.5) * scale - 0.5;
    return o;
  }
};

// `whole`: the photo is a single face crop of the store (only those are enlarged).
inline Prepared Prepare(const cv::Mat& photo, bool whole) {
  Prepared p;
  const int longer = std::max(photo.cols, photo.rows);
  if (!whole || longer >= kSmall) {
    p.bgr = photo;
    return p;
  }
  const int pad = std::max(1, longer / 4);
  cv::Mat padded;
  cv::copyMakeBorder(photo, padded, pad, pad, pad, pad, cv::BORDER_REPLICATE);
  p.pad = pad;
  p.scale = std::ceil(static_cast<double>(kSmall) / (longer + 2 * pad));
  cv::resize(padded, p.bgr, cv::Size(), p.scale, p.scale, cv::INTER_CUBIC);
  return p;
}

// The pictures of the stability check: the picture rescaled by one pixel in width either way
// (height in proportion) and cropped by 2 pixels on every side, with the map of its coordinates.
struct Variant {
  const char* name;
  cv::Mat bgr;
  double sx = 1, sy = 1, dx = 0, dy = 0;  // x' = (x + 0.5) * sx - 0.5 - dx
  bool counted = true;                     // false: a check, kept out of the total
  Box Map(const Box& b) const {
    return {(b[0] + 0.5) * sx - 0.5 - dx, (b[1] + 0.5) * sy - 0.5 - dy, (b[2] + 0.5) * sx - 0.5 - dx,
            (b[3] + 0.5) * sy - 0.5 - dy};
  }
};

std::vector<Variant> StabilityVariants(const cv::Mat& in) {
  std::vector<Variant> out;
  for (int d : {1, -1}) {
    Variant v;
    v.name = d > 0 ? "1 pixel wider" : "1 pixel narrower";
    const int w = in.cols + d, h = std::max(2, static_cast<int>(std::lround(in.rows * (in.cols + d) / double(in.cols))));
    cv::resize(in, v.bgr, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    v.sx = double(w) / in.cols, v.sy = double(h) / in.rows;
    out.push_back(v);
  }
  if (in.cols > 8 && in.rows > 8) {
    Variant v;
    v.name = "cropped by 2 pixels";
    v.bgr = in(cv::Rect(2, 2, in.cols - 4, in.rows - 4)).clone();
    v.dx = v.dy = 2;
    out.push_back(v);
  }
  return out;
}

}  // namespace lumetta::fdeval
