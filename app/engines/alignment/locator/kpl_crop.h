// Face crops to grey of the key-point locator: one function per orientation of the face in the
// caller's image (1 upright, 2 top to the left, 3 top to the right, 4 upside down), each giving
// the face upright as an 8-bit grey image from the pool.
#ifndef LUMETTA_LOCATOR_KPL_CROP_H
#define LUMETTA_LOCATOR_KPL_CROP_H

#include <cstdint>

#include "kpl_kit.h"

// A face rectangle in source pixels; right and bottom are exclusive.
struct KplFaceRect {
  int32_t left, top, right, bottom;
};

// The face extended toward the chin by a fifth of its extent along the face, cut at the image
// border, converted to grey (format codes 0x101, 0x105, 0x201, 0x204, 0x501, 0x502, 0x601-0x603,
// 0x701, 0x801-0x803, 0xC01; any other code gives a zero-filled image) and, above 159,999 pixels,
// shrunk so that its longer side is about 400. `extension` receives output height minus output
// width, `scale` the source pixels per output pixel (1.0 unshrunk). The caller has checked that
// the rectangle lies inside the image. Null when the image cannot be allocated (outputs unwritten)
// or the crop is empty. Release with kpl_imageRelease.
KplImage *kpl_cropToGrey(MMemMgrHandle pool, const KplImage *src, const KplFaceRect &rect, int32_t format,
                         int32_t *extension, float *scale);
KplImage *kpl_cropToGrey2(MMemMgrHandle pool, const KplImage *src, const KplFaceRect &rect, int32_t format,
                          int32_t *extension, float *scale);
KplImage *kpl_cropToGrey3(MMemMgrHandle pool, const KplImage *src, const KplFaceRect &rect, int32_t format,
                          int32_t *extension, float *scale);
KplImage *kpl_cropToGrey4(MMemMgrHandle pool, const KplImage *src, const KplFaceRect &rect, int32_t format,
                          int32_t *extension, float *scale);
// The four by orientation code 1 to 4; null for another code.
KplImage *kpl_cropToGreyOriented(MMemMgrHandle pool, const KplImage *src, const KplFaceRect &rect, int32_t format,
                                 int32_t orientation, int32_t *extension, float *scale);

#endif  // LUMETTA_LOCATOR_KPL_CROP_H
