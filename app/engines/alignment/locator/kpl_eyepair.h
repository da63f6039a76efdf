// Eye-pair search of the key-point locator: each eye found by the eye cascade in a 68 x 68
// window resampled from three quarters of a face region (once plainly, once mirrored), and a
// fallback that places both eyes at the centres of two clusters of dark horizontal bars.
#ifndef LUMETTA_LOCATOR_KPL_EYEPAIR_H
#define LUMETTA_LOCATOR_KPL_EYEPAIR_H

#include <cstdint>

#include "calyface.h" /* EngineImage */
#include "kpl_eye.h"

struct KplPairRecord {
  int32_t a[4];  // rectangle A {x, y, width, height} in source pixels
  int32_t b[4];  // rectangle B
  int32_t count;
};

inline constexpr int32_t kKplMaxRegions = 15;

struct KplEyeSearch {
  MMemMgrHandle pool;
  KplEyeCascade *cascade;
  KplPairRecord *results;  // kKplMaxRegions records
  int32_t *flags;          // kKplMaxRegions flags
};

struct KplRegionList {
  const int32_t (*rects)[4];  // {left, top, right, bottom}
  const int32_t *kinds;       // 1 top up, 2 top left, 3 top right, 4 upside down
  int32_t count;
};

struct KplPairResult {
  KplPairRecord *records;
  int32_t *flags;
  int32_t regions;
  int32_t found;
};

// 0; 2 null out pointer or the cascade cannot be built; 4 the pool runs short (a pool without
// room for 306,176 bytes fails at once).
int32_t kpl_eyeSearchCreate(MMemMgrHandle pool, KplEyeSearch **out);
// 0; 2 bad arguments (nothing written; formats other than 0x601, 0x701 and 0x801, which the
// windows cannot read, and region kinds other than 1 to 4 included); 4 the pool runs short.
int32_t kpl_eyeSearchRun(KplEyeSearch *search, const EngineImage *src, const KplRegionList *regions,
                         KplPairResult *out);
// 0, or 2 for a null handle.
int32_t kpl_eyeSearchRelease(KplEyeSearch *search);
// Resamples the source window (x, y, w, h) bilinearly into the whole destination, turned by
// `kind` 1 to 4 and mirrored when asked; sources other than 0x601, 0x701 and 0x801 and other
// kinds leave the destination as it is.
void kpl_resampleWindow(const EngineImage *src, KplImage *dst, int32_t x, int32_t y, int32_t w, int32_t h,
                        bool mirror, int32_t kind);

// A cascade hit {x, y, width, height} in the 68 x 68 window mapped back to source pixels, for a
// window of a x b source pixels at (X0, Y0) resampled with `kind`, plainly or mirrored.
struct KplWindowRect {
  int32_t x, y, w, h;
};
KplWindowRect kpl_eyeMapBack(const KplEyeHit &hit, int32_t kind, int32_t X0, int32_t Y0, int32_t a, int32_t b,
                             bool mirrored);

// The fallback's two-centre clustering passes stop here (converging inputs stop long before).
inline constexpr int32_t kKplClusterPassLimit = 100;
// The fallback's two-centre clustering of a 100 x 45 weight image from (25, 22) and (75, 22):
// at most `limit` passes, stopping after the first pass that leaves both centres where they
// were. Writes {c1x, c1y, c2x, c2y}; returns the passes made.
int32_t kpl_clusterTwoCentres(const KplImage *weights, int32_t limit, int32_t centres[4]);

#endif  // LUMETTA_LOCATOR_KPL_EYEPAIR_H
