// The picture every detector of fd_eval (and fd_probe) sees: small face crops padded by a quarter
// of their size with their edge pixels and enlarged (bicubic) until the longer side reaches 256.
#pragma once

#include <algorithm>
#include <cmath>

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

}  // namespace lumetta::fdeval
