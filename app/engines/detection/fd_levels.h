// Level images of the face detector: the area resize of the working image into a pyramid level,
// the level's 16-bit integral with its square sums, the box-mean images, and the 32-bit
// integrals of the working image and the verification patch.
#ifndef LUMETTA_DETECTION_FD_LEVELS_H
#define LUMETTA_DETECTION_FD_LEVELS_H

#include <cstdint>

#include "mx_core.h"

// Entries per row of the working, level and square-sum integrals; a window position
// x + 1,024 * y is its entry index.
constexpr int32_t kFdIntegralRow = 1024;

// Resizes the working grey image (src_width x src_height) into the level image (W x H) by area
// averaging, reading the 32-bit working integral. `coords` holds 2 * (max(W, H) + 1) entries.
// A ratio below 1 + 1e-5 copies the source rows. Answers 0, or -2 for sizes that do not fit the
// images and integral.
int fdResizeArea(int32_t *coords, const MxImage *src, MxImage *level, const MxImage *integral,
                 int32_t src_width, int32_t src_height, int32_t W, int32_t H);

// fdResizeArea in two steps, so that bands of rows can be made at once: the sample positions
// into `coords` (0; 1 when the ratio copies the source rows, which it has then done; -2 as
// fdResizeArea), then the rows first_row .. end_row - 1 from those positions.
int fdResizeAreaPositions(int32_t *coords, const MxImage *src, MxImage *level, const MxImage *integral,
                          int32_t src_width, int32_t src_height, int32_t W, int32_t H);
void fdResizeAreaRows(const int32_t *coords, MxImage *level, const MxImage *integral,
                      int32_t src_width, int32_t src_height, int32_t W, int32_t H, int32_t first_row, int32_t end_row);

// 16-bit integral of the W x H level (entries modulo 65,536) with its exact 32-bit column sums in
// the two rows after row H; with `sqsum`, the square sums modulo 2^32 and 64-bit column sums in
// its two rows after row H. Both integrals need H + 3 rows of at least W + 1 entries.
void fdLevelIntegral(const uint8_t *level, int32_t level_pitch, uint16_t *integral, int32_t integral_pitch,
                     uint32_t *sqsum, int32_t sqsum_pitch, int32_t W, int32_t H);

// Mean of every 2^L x 2^L block of the level whose top-left pixel (x, y) has x >= x0, y >= y0
// and whose block lies inside W x H, from the 16-bit integral; other pixels of the grid are 0.
void fdBoxMeans(MxImage *box, const MxImage *integral, int32_t W, int32_t H, int32_t L, int32_t x0, int32_t y0);

// 32-bit integral (row 0 and column 0 zero) of an 8-bit image, and the square sums when `sqsum`
// is given (32-bit entries, its own pitch). Nothing is written when the views do not fit.
void fdIntegral(const MxImage *src, MxImage *sum, MxImage *sqsum);
// The same for the verification patch; also nothing unless `sum` is exactly one larger.
void fdPatchIntegral(const MxImage *src, MxImage *sum, MxImage *sqsum);

#endif  // LUMETTA_DETECTION_FD_LEVELS_H
