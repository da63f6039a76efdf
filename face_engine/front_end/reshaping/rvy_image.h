// The reshaping engine's image record. Internal to the face engine.
#ifndef RVY_IMAGE_H
#define RVY_IMAGE_H

#include <stdint.h>

// Pixel format codes of RVY_Image.
enum {
  RVY_FMT_BGR24 = 1,   // three bytes per pixel, blue first
  RVY_FMT_BGR24B = 2,  // treated exactly as 1
  RVY_FMT_YUYV = 3,    // packed 4:2:2, Y0 U Y1 V
  RVY_FMT_YVYU = 4,    // packed 4:2:2, Y0 V Y1 U
  RVY_FMT_565 = 5,     // 16-bit 5:6:5
  RVY_FMT_565B = 6     // treated exactly as 5
};

// The engine reads width, height, format, pitch and data; the rest stays zero.
typedef struct RVY_Image {
  int32_t width;      // pixels, > 0
  int32_t height;     // rows, > 0
  int32_t format;     // RVY_FMT_*
  int32_t pitch;      // bytes per row
  uint8_t *data;
  int32_t reserved[6];
} RVY_Image;

#endif  // RVY_IMAGE_H
