// Block loops: stepping, borders per block, fresh-load and carry positions, carry-over strips.
#include "vs31_blockloop.h"

#include <algorithm>
#include <cstring>

#include "vs31_base.h"
#include "vs31_pyramid_kernels.h"

// Moves one bordered block over a region, row by row, while a filter overwrites the image behind
// it. VS31CL_Create sets up the first block; the caller then loads with VS31CL_UpdateBlock,
// filters, stores with direction 0 and calls VS31CL_LoopNext until it returns 0. A load takes from
// the image only what no earlier block has loaded, and gets the overlap from two strips that hold
// the pixels as they were before filtering. The strips are overwritten as the walk goes on, so
// blocks must be loaded once each and in order.
VS31_BEGIN

namespace {

inline uint8_t *At(uint8_t *base, int32_t es, int32_t pitch, int32_t column, int32_t row) {
  // Row, pitch and column count elements and es turns them into bytes. The widening to ptrdiff_t
  // comes before the multiplication, so a large row times pitch does not overflow 32 bits.
  return base + static_cast<ptrdiff_t>(es) * (static_cast<ptrdiff_t>(row) * pitch + column);
}

// Top-strip column of the block's first column. The strip's column 0 is image column
// startX - max left, so that the left border of a row's first block is carried down too (the
// strip is max left + region + max right columns wide).
inline int32_t TopOffset(const VS31BlockLoop *loop) {
  // With start 0 and maximum left border 4, a block with origin -2 begins at strip column 2 and
  // one with origin 30 at column 34.
  return std::max(0, VS31OriginX(*loop) - (loop->state.startX - loop->state.maxBorder.left));
}

}  // namespace

int32_t VS31LT_Create(MMemMgrHandle pool, VS31LTStore *store, uint32_t format, int32_t left_width,
                      int32_t left_height, int32_t top_width, int32_t top_height) {
  *store = VS31LTStore{};
  const size_t es = static_cast<size_t>(VS31ElemSize(format));
  store->leftPitch = VS31JMemLength(left_width);
  store->topPitch = VS31JMemLength(top_width);
  // A negative height counts as 0; cast directly to size_t it would become a huge request.
  const size_t left_bytes = es * static_cast<size_t>(store->leftPitch) * static_cast<size_t>(std::max(left_height, 0));
  const size_t top_bytes = es * static_cast<size_t>(store->topPitch) * static_cast<size_t>(std::max(top_height, 0));
  // Empty strips are never read or written, so they take no memory.
  if (left_bytes) {
    store->leftData = static_cast<uint8_t *>(VS31JMemAlloc(pool, left_bytes));
    if (!store->leftData) return VS31_ERR_NO_MEMORY;
  }
  if (top_bytes) {
    store->topData = static_cast<uint8_t *>(VS31JMemAlloc(pool, top_bytes));
    // The left strip stays allocated when this one fails, so the caller still has to release the
    // store.
    if (!store->topData) return VS31_ERR_NO_MEMORY;
  }
  return VS31_OK;
}

void VS31LT_Release(MMemMgrHandle pool, VS31LTStore *store) {
  if (!store) return;
  if (store->leftData) VS31JMemFree(pool, store->leftData);
  if (store->topData) VS31JMemFree(pool, store->topData);
  // Clearing the pointers makes a second release do nothing.
  store->leftData = store->topData = nullptr;
}

int32_t VS31CL_Create(MMemMgrHandle pool, VS31BlockLoop *loop, const VS31Size *size, const VS31Rect *region,
                      const VS31Border *min_border, const VS31Border *max_border, uint32_t format,
                      int32_t image_width, int32_t image_height) {
  int32_t sw = size ? size->width : image_width, sh = size ? size->height : image_height;
  const VS31Rect reg = region ? *region : VS31Rect{0, 0, image_width, image_height};
  const VS31Border mn = min_border ? *min_border : VS31Border{0, 0, 0, 0};
  const VS31Border mx = max_border ? *max_border : VS31Border{0, 0, 0, 0};
  // Exclusive right and bottom edge of the first block, cut to the region.
  const int32_t e = std::min(reg.left + sw, reg.right), f = std::min(reg.top + sh, reg.bottom);
  VS31Border b;
  // A border takes what the image offers up to the maximum, but never less than the minimum. With
  // region left 0, minimum 2 and maximum 4 it is 2; on the right, 100 - 32 = 68 columns remain, so
  // it is 4.
  b.left = std::max(mn.left, std::min(mx.left, reg.left));
  b.top = std::max(mn.top, std::min(mx.top, reg.top));
  b.right = std::max(mn.right, std::min(mx.right, image_width - e));
  b.bottom = std::max(mn.bottom, std::min(mx.bottom, image_height - f));
  sw = std::min(sw, e - reg.left);
  sh = std::min(sh, f - reg.top);
  const VS31Size valid{sw, sh};
  // The buffer is sized for the first block. Later blocks fit in it, because their valid size and
  // each of their borders are at most those of the first.
  int32_t rc = VS31CB_Init_Ex(pool, loop, format, &b, &valid, image_width, image_height);
  loop->x = reg.left;
  loop->y = reg.top;
  VS31LoopState &s = loop->state;
  s.stepWidth = sw;
  s.stepHeight = sh;
  s.minBorder = mn;
  s.maxBorder = mx;
  s.startX = reg.left;
  s.startY = reg.top;
  s.endX = reg.right;
  s.endY = reg.bottom;
  // Cleared before rc is checked, so that a release after a failed block allocation finds no
  // strips to free.
  s.lt = VS31LTStore{};
  if (rc != VS31_OK) return rc;
  return VS31LT_Create(pool, &s.lt, format, mx.left + mx.right, loop->height, reg.right - reg.left + mx.left + mx.right,
                       mx.top + mx.bottom);
}

void VS31CL_Release(MMemMgrHandle pool, VS31BlockLoop *loop) {
  if (!loop) return;
  VS31LT_Release(pool, &loop->state.lt);
  VS31CB_Release(pool, loop);
}

void VS31CL_Init(VS31BlockLoop *out, const VS31BorderBlock *block, const VS31LoopState *state) {
  static_cast<VS31BorderBlock &>(*out) = *block;
  // The strip pointers are copied with the state, so only the owner of the buffers may release
  // them.
  out->state = *state;
}

void VS31UpdateLoopExt(VS31Border *out, int32_t image_width, int32_t image_height, const VS31Rect *rect,
                       const int32_t start[2], const VS31Border *mn, const VS31Border *mx) {
  // Only a block at the start of the region may reach further left than the minimum; the same
  // holds for the top. Later blocks have exactly the minimum on that side, and VS31CL_GetLoopRB
  // relies on this when it works out the next origin.
  out->left = std::max(mn->left, rect->left == start[0] ? std::min(rect->left, mx->left) : mn->left);
  out->top = std::max(mn->top, rect->top == start[1] ? std::min(rect->top, mx->top) : mn->top);
  out->right = std::max(mn->right, std::min(image_width - rect->right, mx->right));
  out->bottom = std::max(mn->bottom, std::min(image_height - rect->bottom, mx->bottom));
}

int32_t VS31CL_LoopNext(VS31BlockLoop *loop) {
  const VS31LoopState &s = loop->state;
  int32_t nx = loop->x + s.stepWidth, ny = loop->y;
  if (nx >= s.endX) {
    ny = loop->y + s.stepHeight;
    // Returns before anything is written, so the loop stays on its last block.
    if (ny >= s.endY) return 0;
    nx = s.startX;
  }
  const VS31Rect r{nx, ny, std::min(nx + s.stepWidth, s.endX), std::min(ny + s.stepHeight, s.endY)};
  const int32_t start[2] = {s.startX, s.startY};
  VS31Border b;
  VS31UpdateLoopExt(&b, loop->imageWidth, loop->imageHeight, &r, start, &s.minBorder, &s.maxBorder);
  // No pool is passed: the new block reuses the buffer made by VS31CL_Create.
  VS31BE_Init(loop, loop->format, &b, r.right - r.left, r.bottom - r.top);
  loop->x = nx;
  loop->y = ny;
  return 1;
}

// The first block of a row loads everything from its origin, cut to the image. Any other block
// starts where the previous one stopped reading, its own x plus the maximum right border: 32 + 4 =
// 36. Near the image edge this position can reach or pass the image width, and then no columns are
// fresh.
void VS31CL_GetLoopLT(const VS31BlockLoop *loop, int32_t *x, int32_t *y) {
  const VS31LoopState &s = loop->state;
  *x = loop->x <= s.startX ? std::max(0, VS31OriginX(*loop)) : loop->x + s.maxBorder.right;
  *y = loop->y <= s.startY ? std::max(0, VS31OriginY(*loop)) : loop->y + s.maxBorder.bottom;
}

// Inside a row this is the origin of the next block, for example 0 + 32 - 2 = 30. For the last
// block it is the block's own end within the image, which makes the number of columns to save 0.
// Rows work the same way.
void VS31CL_GetLoopRB(const VS31BlockLoop *loop, int32_t *x, int32_t *y) {
  const VS31LoopState &s = loop->state;
  const int32_t vw = VS31ValidWidth(*loop), vh = VS31ValidHeight(*loop);
  *x = loop->x + vw >= s.endX ? std::min(loop->imageWidth, VS31OriginX(*loop) + loop->width)
                              : loop->x + vw - s.minBorder.left;
  *y = loop->y + vh >= s.endY ? std::min(loop->imageHeight, VS31OriginY(*loop) + loop->height)
                              : loop->y + vh - s.minBorder.top;
}

void VS31CL_GetLoopValid(VS31BorderBlock *out, const VS31BlockLoop *loop) {
  int32_t lx, ly;
  VS31CL_GetLoopLT(loop, &lx, &ly);
  *out = *loop;
  VS31CB_OffSetValidRect(out, lx, ly);
  // The part of the block past the image edge is kept out of the load: origin 94 plus width 8
  // minus image width 100 leaves 2 columns.
  out->border.right = std::max(0, VS31OriginX(*loop) + loop->width - loop->imageWidth);
  out->border.bottom = std::max(0, VS31OriginY(*loop) + loop->height - loop->imageHeight);
}

void VS31LT_SaveToBlock(const VS31LTStore *store, VS31BlockLoop *loop, int32_t columns, int32_t rows,
                        int32_t offset) {
  const int32_t es = VS31ElemSize(loop->format);
  if (rows > 0 && store->topData) {
    const size_t n = static_cast<size_t>(es) * static_cast<size_t>(loop->width);
    for (int32_t r = 0; r < rows; ++r)
      std::memcpy(At(loop->data, es, loop->pitch, 0, r), At(store->topData, es, store->topPitch, offset, r), n);
  }
  // Copied after the top strip, so the left strip decides the corner that both cover.
  if (columns > 0 && store->leftData) {
    const size_t n = static_cast<size_t>(es) * static_cast<size_t>(columns);
    for (int32_t r = 0; r < loop->height; ++r)
      std::memcpy(At(loop->data, es, loop->pitch, 0, r), At(store->leftData, es, store->leftPitch, 0, r), n);
  }
}

void VS31LT_LoadFromBlockRB(VS31LTStore *store, const VS31BlockLoop *loop, int32_t columns, int32_t rows,
                            int32_t offset) {
  const int32_t es = VS31ElemSize(loop->format);
  // The carried part starts at the carry position, which is the block's end only while the block
  // lies inside the image; a block reaching past the image edge keeps its carry further in.
  int32_t rx, ry;
  VS31CL_GetLoopRB(loop, &rx, &ry);
  const int32_t c0 = rx - VS31OriginX(*loop), r0 = ry - VS31OriginY(*loop);
  if (rows > 0 && store->topData && c0 > 0) {
    // Only the columns before the next block's origin are written. From there on the strip still
    // holds rows of the block row above, which the next block has yet to restore. For the block at
    // 0 that is 30 - (-2) = 32 columns.
    const size_t n = static_cast<size_t>(es) * static_cast<size_t>(std::min(c0, loop->width));
    for (int32_t r = 0; r < rows; ++r)
      std::memcpy(At(store->topData, es, store->topPitch, offset, r), At(loop->data, es, loop->pitch, 0, r0 + r), n);
  }
  if (columns > 0 && store->leftData) {
    const size_t n = static_cast<size_t>(es) * static_cast<size_t>(columns);
    for (int32_t r = 0; r < loop->height; ++r)
      std::memcpy(At(store->leftData, es, store->leftPitch, 0, r), At(loop->data, es, loop->pitch, c0, r), n);
  }
}

void CL_UpdateBlockLT(VS31BlockLoop *loop, int32_t restore) {
  const int32_t ox = VS31OriginX(*loop), oy = VS31OriginY(*loop);
  const int32_t offset = TopOffset(loop);
  if (restore) {
    int32_t lx, ly;
    VS31CL_GetLoopLT(loop, &lx, &ly);
    // Strip column and row 0 are the block's origin column and row (also when the origin lies
    // outside the image); the first block of a row or column restores nothing.
    const int32_t columns = loop->x <= loop->state.startX ? 0 : lx - ox;
    const int32_t rows = loop->y <= loop->state.startY ? 0 : ly - oy;
    VS31LT_SaveToBlock(&loop->state.lt, loop, columns, rows, offset);
  } else {
    int32_t rx, ry;
    VS31CL_GetLoopRB(loop, &rx, &ry);
    // For the block at 0 this is min(100, -2 + 38) - 30 = 6 columns, the same 6 that the next
    // block restores as 36 - 30.
    VS31LT_LoadFromBlockRB(&loop->state.lt, loop, std::min(loop->imageWidth, ox + loop->width) - rx,
                           std::min(oy + loop->height, loop->imageHeight) - ry, offset);
  }
}

void VS31CL_UpdateBlockLoop(VS31BlockLoop *loop) {
  // Restoring must come first. The parts saved next can contain pixels that were themselves just
  // restored, and saving overwrites the strips.
  CL_UpdateBlockLT(loop, 1);
  CL_UpdateBlockLT(loop, 0);
}

void VS31CL_UpdateBlock(VS31BlockLoop *loop, int32_t direction, uint8_t *image, int32_t image_pitch,
                        uint32_t image_format, int32_t step, int32_t channel) {
  if (!direction) {
    VS31CB_UpdateValid(loop, 0, image, image_pitch, image_format, step, channel);
    return;
  }
  VS31BorderBlock fresh;
  VS31CL_GetLoopValid(&fresh, loop);
  VS31CB_UpdateValid(&fresh, 1, image, image_pitch, image_format, step, channel);
  VS31CL_UpdateBlockLoop(loop);
  // Comes last because mirror sources may be carried pixels. The strips were saved before it, so
  // each block fills its own outside pixels.
  VS31CB_AutoMirrorFill(loop, 0, 0);
}

int32_t VS31CL_ReduceLoop(MMemMgrHandle pool, VS31BlockLoop *loop, const VS31BorderBlock *finer, void *) {
  VS31BorderBlock fresh;
  VS31CL_GetLoopValid(&fresh, loop);
  const int32_t rc = VS31CB_Reduce(pool, finer, &fresh, 1);
  if (rc != VS31_OK) return rc;
  // Reached only when the kernel succeeds, so a failure leaves the strips as they were. There is
  // no mirror fill here; the caller does it if it needs the outside pixels.
  VS31CL_UpdateBlockLoop(loop);
  return VS31_OK;
}

int32_t VS31CL_ExpandLoop(VS31BlockLoop *loop, const VS31BorderBlock *coarser, void *) {
  VS31BorderBlock fresh;
  VS31CL_GetLoopValid(&fresh, loop);
  const int32_t rc = VS31CB_Expand(coarser, &fresh, 1);
  if (rc != VS31_OK) return rc;
  VS31CL_UpdateBlockLoop(loop);
  return VS31_OK;
}

// Unlike VS31CL_LoopNext this changes the position even when it returns 0: from (96, 32) with step
// 32 in a 100 x 60 rectangle it ends at (128, 64).
int32_t VS31LoopNext(int32_t position[2], const int32_t step[2], const VS31Rect *rect) {
  position[0] += step[0];
  if (position[0] < rect->right) return 1;
  position[1] += step[1];
  if (position[1] >= rect->bottom) return 0;
  position[0] = rect->left;
  return 1;
}

VS31_END
