// Test support: the detector context's images for one working size, made in a caller pool, with
// the steps that put a grey image into a level (scale 1) and a 50 x 50 patch into the patch
// integrals, and the preparation of models for these images.
#ifndef LUMETTA_DETECTION_FD_TEST_CONTEXT_H
#define LUMETTA_DETECTION_FD_TEST_CONTEXT_H

#include <cstdint>
#include <vector>

#include "fd_levels.h"
#include "fd_models.h"

struct FDTestContext {
  // Images for a working size of side x side (the context's square capacity).
  FDTestContext(MMemMgrHandle pool, int32_t side);
  ~FDTestContext();
  FDTestContext(const FDTestContext &) = delete;
  FDTestContext &operator=(const FDTestContext &) = delete;

  bool ok() const { return ok_; }
  int PrepareView(FDViewCascade *cascade) const;
  int PrepareVerifier(FDVerifier *verifier) const;
  // Makes `grey` (width x height, rows of `width` bytes) the current level at scale 1: level
  // image, 16-bit integral with square sums and the three box-mean images.
  void SetLevel(const uint8_t *grey, int32_t width, int32_t height);
  // Makes a 50 x 50 patch (rows of 50 bytes) the verification patch.
  void SetPatch(const uint8_t *patch);

  MMemMgrHandle pool;
  int32_t side;
  MxImage *level_block = nullptr;  // the four level images back to back
  MxImage *levels[4] = {};
  MxImage *level_integral = nullptr;
  MxImage *sqsum = nullptr;
  MxImage *small16 = nullptr;
  MxImage *small36[4] = {};
  MxImage *patch = nullptr;
  MxImage *patch_integral = nullptr;
  MxImage *patch_sqsum = nullptr;
  int32_t level_width = 0;
  int32_t level_height = 0;

 private:
  bool ok_ = false;
};

#endif  // LUMETTA_DETECTION_FD_TEST_CONTEXT_H
