// Tools for 8-bit label maps: blob extraction and blob filters, dilation of one label, integer
// geometry, polygon and ellipse fills, nearest resampling and the ring template of the mole
// search. Maps are caller buffers (data, pitch in bytes, width, height); 255 is the background
// every filter erases to. Internal to the face engine.
#ifndef QVS_BLOB_H
#define QVS_BLOB_H

#include <cstdint>

#include "kit/vs31_build.h"
#include "kit/vs31_mask.h"
#include "mmem.h"

VS31_BEGIN

struct BlobPoint {
  int32_t x, y;  // relative to the blob's seed
};
struct BlobBox {
  int32_t minX, minY, maxX, maxY;  // inclusive, relative to the seed
};

// Q16 weights of atan(r / 20) scaled to 65536 at r = 20.
extern const int32_t VS31G_ATAN[21];

// Relabels the 4-connected pixels holding `match` from the seed to `value`; returns the pixels
// taken, listed in `list` in the order taken.
int32_t VS31ExtractBlob_4Con(uint8_t *map, int32_t pitch, int32_t w, int32_t h, BlobPoint *list, int32_t capacity,
                             uint8_t match, uint8_t value, BlobBox *box, int32_t sx, int32_t sy);
// Orientation 1 to 4 selects the central region of the filters.
void VS31FilterBlob(uint8_t *map, int32_t pitch, int32_t w, int32_t h, BlobPoint *list, int32_t capacity, uint8_t in,
                    uint8_t out, int32_t max_area, int32_t min_score, int32_t orientation);
void VS31FilterBlob8Con(uint8_t *map, int32_t pitch, int32_t w, int32_t h, BlobPoint *list, int32_t capacity,
                        uint8_t in, uint8_t out, int32_t min_count, int32_t score_limit, int32_t orientation);
// Blobs more than `percent` % of whose pixels hold `other_value` in `other` are erased.
void VS31FilterConnect2Mask(uint8_t *map, int32_t pitch, int32_t w, int32_t h, const uint8_t *other,
                            int32_t other_pitch, BlobPoint *list, int32_t capacity, uint8_t other_value, uint8_t in,
                            uint8_t out, int32_t percent);
// Blobs of `in` with at least min_count pixels become `out`; smaller ones 255.
void VS31FilterBlob4Con(uint8_t *map, int32_t pitch, int32_t w, int32_t h, BlobPoint *list, int32_t capacity,
                        int32_t min_count, uint8_t in, uint8_t out);
// Seeds passed to VS31FilterSimilar: (x, y) of every blob seed and of every pixel holding 64.
struct BlobSeedRecord {
  BlobPoint *points;
  int32_t reserved;
  int32_t count;
};
// Blobs of `in` whose mean luma differs by 6 or more from the mean of the 255 pixels around
// them become `out`; the others 255. Pixels holding 64 are only recorded. Once the record holds
// more than seed_limit seeds, further seeds are passed over (points must hold seed_limit + 1).
void VS31FilterSimilar(const uint8_t *luma, int32_t luma_pitch, uint8_t *map, int32_t pitch, int32_t w, int32_t h,
                       BlobPoint *list, int32_t capacity, uint8_t in, uint8_t out, BlobSeedRecord *seeds,
                       int32_t seed_limit);
// In the region rw x rh at (x, y) of the map (`other` from its origin, in step), each pixel of
// `value` over `other_value` starts a fill of its 4-connected `value` pixels with 127.
void VS31FilterEdge(uint8_t *map, int32_t pitch, int32_t w, int32_t h, const uint8_t *other, int32_t other_pitch,
                    int32_t rw, int32_t rh, int32_t x, int32_t y, BlobPoint *list, int32_t capacity,
                    uint8_t other_value, uint8_t value);
// Fills the 4-connected `value` pixels from the seed with 255 (a stack of 1024). 0; -201.
int32_t VS31DeleteBlob4Con(MMemMgrHandle pool, uint8_t *map, int32_t pitch, int32_t w, int32_t h, uint8_t value,
                           int32_t sx, int32_t sy);
// Inclusive box of the pixels equal to `value`; none: {w, h, 0, 0}.
void VS31ExtractValidRC(const uint8_t *map, int32_t pitch, int32_t w, int32_t h, VS31Rect *out, uint8_t value);
// Dilation of `value` with a 3 x 3 or 5 x 5 kernel (others give all 255); the result holds only
// value and 255. The second keeps the other labels. 0; -201.
int32_t VS31Dilate(MMemMgrHandle pool, uint8_t *map, int32_t pitch, int32_t w, int32_t h, int32_t kw, int32_t kh,
                   uint8_t value);
int32_t VS31Dilate_KeepOthers(MMemMgrHandle pool, uint8_t *map, int32_t pitch, int32_t w, int32_t h, int32_t kw,
                              int32_t kh, uint8_t value);
// Centres of `value` whose whole kw x kh window holds `value` become 0, all else 255. 0; -201.
int32_t VS31Erose(MMemMgrHandle pool, uint8_t *map, int32_t pitch, int32_t w, int32_t h, int32_t kw, int32_t kh,
                  uint8_t value);
int32_t VS31vDistance1L(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Distance of (px, py) from the line through the two points; -1 when they coincide.
int32_t VS31vDistPt2Line(int32_t px, int32_t py, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Least-squares line y = slope x + intercept; *vertical = 1 (nothing else set) when it has none.
void VS31vFitLine(const BlobPoint *points, int32_t count, float *slope, float *intercept, int32_t *vertical);
// The two points at distance length / 2 on either side of the segment, on its bisector.
void VS31vPerpendPoint(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t p[2], int32_t q[2], int32_t length);
void VS31vLineTo(uint8_t *map, int32_t pitch, int32_t w, int32_t h, uint8_t value, int32_t x0, int32_t y0, int32_t x1,
                 int32_t y1);
// points: count (x, y) pairs.
void VS31vFillMultiPolygon(uint8_t *map, int32_t pitch, int32_t w, int32_t h, const int32_t *points, int32_t count,
                           uint8_t value);
void VS31vFillCircle(uint8_t *map, int32_t pitch, int32_t w, int32_t h, int32_t cx, int32_t cy, int32_t r,
                     uint8_t value);
// Ellipse with axes p0-p2 and p1-p3 (four x, y pairs).
void VS31vFillEllipse(uint8_t *map, int32_t pitch, int32_t w, int32_t h, const int32_t pts[8], uint8_t value);
// Nearest resize in mode 0; other modes leave the target.
void VS31Resize(const uint8_t *src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t *dst, int32_t dst_pitch,
                int32_t dw, int32_t dh, int32_t mode);
// Nearest resize with steps (source size << 16) / target size.
void VS31Reduce(const uint8_t *src, int32_t src_pitch, int32_t sw, int32_t sh, uint8_t *dst, int32_t dst_pitch,
                int32_t dw, int32_t dh);
// Each small-map pixel of `value` paints `value` over its block of the large map.
void VS31MapToOrigin(const uint8_t *small, int32_t small_pitch, int32_t sw, int32_t sh, uint8_t *large,
                     int32_t large_pitch, int32_t lw, int32_t lh, uint8_t value);
// 1-2-1 smoothing along rows, then down columns; the first and last rows are the source's. 0; -201.
int32_t VS31GaussSmooth(MMemMgrHandle pool, const uint8_t *src, int32_t src_pitch, int32_t w, int32_t h, uint8_t *dst,
                        int32_t dst_pitch);
// Clears to 0 the columns outside the deepest-in valleys of the 255 counts per column in the
// outer quarters. 0; -201.
int32_t VS31VertProject(MMemMgrHandle pool, uint8_t *map, int32_t pitch, int32_t w, int32_t h);
// The n x n ring template; false (nothing written) for n < 1 or n > 21, the profiles' reach.
bool VS31FSpecial(uint8_t *dst, int32_t pitch, int32_t n);

VS31_END

#endif  // QVS_BLOB_H
