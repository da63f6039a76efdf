// Helpers shared by the mask kit's sources; not used outside this folder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qsm_mask.h"

inline int32_t qsmY(uint32_t c) { return static_cast<int32_t>((c >> 16) & 0xFF); }
inline int32_t qsmU(uint32_t c) { return static_cast<int32_t>((c >> 8) & 0xFF); }
inline int32_t qsmV(uint32_t c) { return static_cast<int32_t>(c & 0xFF); }

inline uint8_t *qsmRow(const VS31Mask *m, int32_t y) { return m->data + static_cast<ptrdiff_t>(y) * m->pitch; }

// The packed colour of pixel (x, y); format-0x13 images are read directly.
uint32_t qsmPixel(const VS31Img *img, int32_t x, int32_t y);

// What the accumulating growth knows of one seed's region.
struct qsmRegionStats {
  int32_t n, new_edge, claimed_edge, e, r2, t, yr;
};

// The seed point and colour arrays of one mask build, freed with the object.
struct qsmSeedArrays {
  explicit qsmSeedArrays(MMemMgrHandle p) : pool(p) {}
  ~qsmSeedArrays();
  qsmSeedArrays(const qsmSeedArrays &) = delete;
  qsmSeedArrays &operator=(const qsmSeedArrays &) = delete;
  bool Create();
  MMemMgrHandle pool;
  VS31Seeds seeds{};
};

// Copies (or merges by maximum) `from` into `to` over r clipped to the masks (same size).
void qsmCopyRect(const VS31Mask *from, VS31Mask *to, VS31Rect r);
void qsmMaxRect(const VS31Mask *from, VS31Mask *to, VS31Rect r);

// A face rectangle divided by the factors (towards zero) and clamped into width x height.
VS31Rect qsmReducedFace(const VS31Rect &face, int32_t fx, int32_t fy, int32_t width, int32_t height);

// The three-channel image the colour tests read: `src` itself for factors 1 when it is of format
// 0x13 (or of any format with any_format), else a new image of the mask's size filled by
// qsmReduceImage (*owned set; the caller releases it). 0, QSM_ERR_NO_MEMORY or a kit error.
int32_t qsmReducedSource(MMemMgrHandle pool, const VS31Img &src, int32_t fx, int32_t fy, const VS31Mask *out,
                         bool any_format, VS31Img *reduced, bool *owned);

// A seed grid's colour reader.
typedef uint32_t (*qsmPixelReader)(const VS31Img *img, int32_t x, int32_t y);
int32_t qsmSeedGrid(const VS31Img *image, VS31Rect rect, VS31Seeds *seeds, int32_t margin, bool averaged,
                    qsmPixelReader read);

// The foundation's growth: weights of the elliptic distance from the face centre, and the
// limit past which similarities fade (accumulating) or growth stops (plain, with a centre).
struct qsmFalloff {
  int64_t horizontal, vertical, limit;
  int32_t cx, cy;
  bool has_centre;
};
// qsmGrowFromSeeds, with the foundation's differences when `falloff` is given.
int32_t qsmGrow(MMemMgrHandle pool, const VS31Img *image, VS31Mask *out, const VS31Seeds *seeds, int32_t area,
                const uint32_t *centre, uint32_t mean, int32_t variant, const qsmFalloff *falloff);

// The steps of qsmMaskFromFaceRectsEx; `foundation` takes the foundation's reduction, seeds and
// growth.
int32_t qsmMaskFromFaceRectsExImpl(MMemMgrHandle pool, const VS31Img *src, const VS31Rect *faces, int32_t face_count,
                                   int32_t fx, int32_t fy, VS31Mask *out, bool foundation);

// The foundation's circle through the reduced face rectangle's bottom-right corner.
qsmFalloff qfnCircleFalloff(const VS31Rect &reduced_face);
