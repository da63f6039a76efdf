// The deblemish engine's toolkit for 8-bit label planes: 4-connected blob extraction, the blob
// filters that keep or drop blobs by size and shape, dilation, thresholding, nearest resizing,
// the luminance at a working size, small geometry and drawing; and the dark-spot scoring (ring
// template, fast normalised cross-correlation, peak regions). Planes are caller buffers (data,
// pitch in bytes, width, height); 255 is the background the filters erase to.
#pragma once

#include <cstdint>

#include "mmem.h"
#include "vs31_img.h"

struct QdbPoint {
  int32_t x, y;
};
// Inclusive, relative to a blob's seed.
struct QdbBox {
  int32_t left, top, right, bottom;
};
// Seeds recorded by qdbFilterBlob.
struct QdbSeeds {
  QdbPoint *points;
  int32_t count;
};

// 16.16 squareness of a box, index 20 min / max of its sides.
extern const int32_t kQdbAspect[21];

// The central region of orientation o (1, and any other value, upright; 2, 3, 4 turned) of a
// plane of w x h: {left, top, right, bottom}; a point is inside when strictly within.
void qdbCentralRegion(int32_t orientation, int32_t w, int32_t h, int32_t out[4]);

// Relabels the blob of value v that holds the seed (plane points at the seed pixel (sx, sy)) to
// l, breadth first through `list`; *count = pixels labelled, whose offsets from the seed the list
// holds; box (when given) their inclusive box relative to the seed.
void qdbExtractBlob4(uint8_t *seed, int32_t pitch, int32_t w, int32_t h, QdbPoint *list, int32_t capacity,
                     int32_t *count, uint8_t v, uint8_t l, QdbBox *box, int32_t sx, int32_t sy);
// Every blob of v becomes l; one with fewer pixels than min_size becomes 255.
void VS31FilterBlob4Con(uint8_t *plane, int32_t pitch, int32_t w, int32_t h, QdbPoint *list, int32_t capacity,
                        int32_t min_size, uint8_t v, uint8_t l);
// Keeps (as l) blobs of v that are large and long, or sparse and elongated; others become 255.
void qdbFilterBlob8(uint8_t *plane, int32_t pitch, int32_t w, int32_t h, QdbPoint *list, int32_t capacity, uint8_t v,
                    uint8_t l, int32_t min_size, int32_t score_limit, int32_t orientation);
// Keeps (as l) compact blobs of v of 3 or more pixels within 9 x 9; others become 255. Records
// one seed per examined blob (up to seed_capacity; past it pixels are left as they are).
void qdbFilterBlob(uint8_t *plane, int32_t pitch, int32_t w, int32_t h, QdbPoint *list, int32_t capacity, uint8_t v,
                   uint8_t l, int32_t max_size, int32_t score_limit, QdbSeeds *seeds, int32_t seed_capacity,
                   int32_t has_points, int32_t orientation);
// Relabels each blob of v (the plane at (ox, oy) over the reference's size) to l, and to 255 when
// more than `percent` of it lies on rv in the reference.
void qdbFilterConnect2Mask(uint8_t *plane, int32_t pitch, int32_t w, int32_t h, const uint8_t *ref, int32_t ref_pitch,
                           int32_t ref_w, int32_t ref_h, int32_t ox, int32_t oy, QdbPoint *list, int32_t capacity,
                           uint8_t rv, uint8_t v, uint8_t l, int32_t percent);
// 255 where the source is above t, else 0.
void VS31Threshold(const uint8_t *src, int32_t src_pitch, int32_t w, int32_t h, uint8_t *dst, int32_t dst_pitch,
                   int32_t t);
// Inclusive box of the pixels equal to `value`; none: {w, h, 0, 0}.
void VS31ExtractValidRC(const uint8_t *plane, int32_t pitch, int32_t w, int32_t h, int32_t out[4], uint8_t value);
// Dilation of v onto 255 (3 x 3 or 5 x 5; other sizes leave all 255). 0 or -201.
int32_t VS31Dilate(MMemMgrHandle pool, uint8_t *plane, int32_t pitch, int32_t w, int32_t h, int32_t kw, int32_t kh,
                   uint8_t v);
// Dilation of v over 255 pixels only, other labels kept. 0 or -201.
int32_t VS31Dilate_KeepOthers(MMemMgrHandle pool, uint8_t *plane, int32_t pitch, int32_t w, int32_t h, int32_t kw,
                              int32_t kh, uint8_t v);
// Nearest resize (equal sizes copy; with the keep flag set other sizes write nothing).
void VS31Resize(const uint8_t *src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t *dst, int32_t dst_pitch,
                int32_t dw, int32_t dh, int32_t keep);
// The image's luminance at dw x dh by nearest sampling. 0, or -101 for a layout it cannot read.
int32_t VS31ReduceImg2YCh(const VS31Img *img, uint8_t *dst, int32_t dst_pitch, int32_t dw, int32_t dh);
int32_t VS31vDistance1L(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// The two points at len / 2 on either side of the segment, on its perpendicular bisector.
void VS31vPerpendPoint(int32_t x0, int32_t y0, int32_t x1, int32_t y1, QdbPoint *a, QdbPoint *b, int32_t len);
void qdbLineTo(uint8_t *plane, int32_t pitch, int32_t w, int32_t h, uint8_t value, int32_t x0, int32_t y0, int32_t x1,
               int32_t y1);
void qdbFillPolygon(uint8_t *plane, int32_t pitch, int32_t w, int32_t h, const QdbPoint *points, int32_t count,
                    uint8_t value);
// Least-squares line y = slope x + intercept; *vertical set when the points share one x.
void VS31vFitLine(const QdbPoint *points, int32_t count, float *slope, float *intercept, int32_t *vertical);

// Dark-spot scoring.
// The s x s ring template (nothing for s < 1).
void VS31FSpecial(uint8_t *tmpl, int32_t pitch, int32_t s);
// Scores every candidate window (C = 0 at its centre) of a strip by correlation with the ring
// template: B at the centre = max(B, score) for a dark-spot match (score above 128), else C at
// the centre becomes 255. sum/square_sum are the strip's integral images (stride entries a row).
void VS31FastNCC(const uint16_t *sum, const uint32_t *square_sum, int32_t stride, int32_t width, int32_t rows,
                 const uint8_t *tmpl, int32_t tw, int32_t th, uint8_t *c, int32_t c_pitch, uint8_t *b, int32_t b_pitch);
// Grows a region (value l) from each local score peak above hi with a peak-dependent threshold;
// scores below lo and the border become 128. 0 or -201.
int32_t VS31SoftThres(MMemMgrHandle pool, uint8_t *b, int32_t pitch, int32_t w, int32_t h, QdbPoint *list,
                      int32_t capacity, int32_t hi, int32_t lo, int32_t f, uint8_t l);
// The driver: scores into B (cleared) for template sizes t0, t0 + dt, ... below t1, over strips
// whose integral images keep u + strip bytes + 102,400 within 2 MiB. 0 or -201.
int32_t qdbMoleMatch(MMemMgrHandle pool, const uint8_t *y, int32_t y_pitch, int32_t w, int32_t h, uint8_t *c,
                     int32_t c_pitch, uint8_t *b, int32_t b_pitch, int32_t t0, int32_t t1, int32_t dt, int32_t u);
