// The skin engine's external image record. Internal to the face engine.
//
// Same layout as the kit's VS31Img; its format word holds a small external code (below), which
// the skin engine maps to a kit format before calling the kit. Values outside 0 to 15, and 11,
// pass unchanged, so a kit format may also be given directly.
#ifndef QVS_IMAGE_H
#define QVS_IMAGE_H

#include <cstdint>

#include "kit/vs31_img.h"

typedef VS31Img QVS_Image;

// Small external codes of QVS_Image.
enum : uint32_t {
  QVS_FMT_GRAY = 0,
  QVS_FMT_Y1VY0U = 1,
  QVS_FMT_YUYV = 2,
  QVS_FMT_YUV420LP = 3,
  QVS_FMT_YUV420VU = 4,
  QVS_FMT_YUV420PLANAR = 5,
  QVS_FMT_YUV422PLANAR = 6,
  QVS_FMT_YYUV = 7,
  QVS_FMT_UYVY = 8,
  QVS_FMT_YUV422LP = 9,
  QVS_FMT_YUV444PLANAR = 10,
  QVS_FMT_YUV = 12,
  QVS_FMT_Y8U4V4 = 13,
  QVS_FMT_BGR = 14,
  QVS_FMT_RGB = 15,
};

#endif  // QVS_IMAGE_H
