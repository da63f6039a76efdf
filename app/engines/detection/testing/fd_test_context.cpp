// Test support: context images for the model tests.
#include "fd_test_context.h"

#include <cstring>

// Owns one set of images that tests share between models. Construction allocates them and reports
// through ok() whether it worked; PrepareView and PrepareVerifier then pass the images to a model,
// and SetLevel and SetPatch refill them in place. These calls do not test the images themselves,
// so ok() must hold first.
FDTestContext::FDTestContext(MMemMgrHandle p, int32_t s) : pool(p), side(s) {
  level_block = mxImageCreate(side, 4 * side, kMxDepth8U, 1, pool);
  level_integral = mxImageCreate(kFdIntegralRow, side + 3, kMxDepth16S, 1, pool);
  sqsum = mxImageCreate(kFdIntegralRow, side + 3, kMxDepth32S, 1, pool);
  small16 = mxImageCreate(37, 39, kMxDepth16S, 1, pool);
  patch = mxImageCreate(kFdPatchSize, kFdPatchSize, kMxDepth8U, 1, pool);
  patch_integral = mxImageCreate(kFdPatchSize + 1, kFdPatchSize + 1, kMxDepth32S, 1, pool);
  patch_sqsum = mxImageCreate(side + 1, side + 1, kMxDepth32S, 1, pool);
  ok_ = level_block && level_integral && sqsum && small16 && patch && patch_integral && patch_sqsum;
  // level_block must exist before its pixels are used. The loop ends at the first failure and
  // leaves the later slots null.
  for (int32_t l = 0; l < 4 && ok_; ++l) {
    // The level images point into the pixels of level_block; with side 320, level 2 starts at row
    // 640.
    levels[l] = mxImageWrap(side, side, kMxDepth8U, 1,
                            level_block->pixels + static_cast<ptrdiff_t>(l) * side * level_block->pitch, pool);
    small36[l] = mxImageCreate(36, 36, kMxDepth8U, 1, pool);
    ok_ = levels[l] && small36[l];
  }
  if (ok_) {
    std::memset(level_block->pixels, 0, static_cast<size_t>(level_block->pitch) * level_block->height);
    std::memset(level_integral->pixels, 0, static_cast<size_t>(level_integral->pitch) * level_integral->height);
    std::memset(sqsum->pixels, 0, static_cast<size_t>(sqsum->pitch) * sqsum->height);
  }
}

FDTestContext::~FDTestContext() {
  // The wrappers go before level_block, whose pixels they point into.
  for (MxImage *&img : levels) mxImageRelease(&img, pool);
  for (MxImage *&img : small36) mxImageRelease(&img, pool);
  for (MxImage **img : {&level_block, &level_integral, &sqsum, &small16, &patch, &patch_integral, &patch_sqsum})
    mxImageRelease(img, pool);
}

int FDTestContext::PrepareView(FDViewCascade *cascade) const {
  const int rc = fdViewCascadePrepare(cascade, small16, sqsum, level_integral, levels, small36);
  fdViewCascadeSetScale(cascade, 1.0);
  return rc;
}

int FDTestContext::PrepareVerifier(FDVerifier *verifier) const {
  return fdVerifierPrepare(verifier, patch_integral, patch_sqsum, small16);
}

// width and height must not exceed side: level 0 has side rows, and the rows of level 1 follow
// directly behind.
void FDTestContext::SetLevel(const uint8_t *grey, int32_t width, int32_t height) {
  level_width = width;
  level_height = height;
  MxImage *level = levels[0];
  for (int32_t y = 0; y < height; ++y) std::memcpy(level->pixels + static_cast<ptrdiff_t>(y) * level->pitch, grey + static_cast<ptrdiff_t>(y) * width, width);
  // The integral has to be made before the box means, which take level_integral as their input.
  fdLevelIntegral(level->pixels, level->pitch, reinterpret_cast<uint16_t *>(level_integral->pixels), level_integral->pitch,
                  reinterpret_cast<uint32_t *>(sqsum->pixels), sqsum->pitch, width, height);
  for (int32_t l = 1; l <= 3; ++l) fdBoxMeans(levels[l], level_integral, width, height, l, 0, 0);
}

void FDTestContext::SetPatch(const uint8_t *pixels) {
  // The source rows lie directly behind one another, while those of the image are pitch bytes
  // apart.
  for (int32_t y = 0; y < kFdPatchSize; ++y)
    std::memcpy(patch->pixels + static_cast<ptrdiff_t>(y) * patch->pitch, pixels + y * kFdPatchSize, kFdPatchSize);
  fdPatchIntegral(patch, patch_integral, patch_sqsum);
}
