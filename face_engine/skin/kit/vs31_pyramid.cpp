// Pyramids: records, level geometry, positioning, analysis and synthesis passes, level-0
// transfers.
#include "vs31_pyramid.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "vs31_base.h"
#include "vs31_pyramid_kernels.h"

VS31_BEGIN

namespace {

// Taken side by side, so a Gaussian border is at least as wide as the Laplacian's everywhere;
// SharedData needs that to stay inside the Gaussian's buffer.
inline VS31Border Max(const VS31Border &a, const VS31Border &b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// First sample inside the borders. Two records whose valid origins are equal share their samples,
// and the passes below use that test to choose between in-place and separate work.
inline const uint8_t *ValidOrigin(const VS31BorderBlock &b) { return VS31BlockAt(b, b.border.left, b.border.top); }

// Block address of level position (lx, ly); the address may lie outside the buffer when only
// positions inside it are indexed from it.
inline uint8_t *LevelAt(const VS31BorderBlock &b, int32_t lx, int32_t ly) {
  // Pitch and positions count elements and are scaled to bytes here. The arithmetic is signed,
  // because the wanted position may lie before the buffer's first sample.
  const ptrdiff_t es = VS31ElemSize(b.format);
  return b.data + es * (static_cast<ptrdiff_t>(ly - VS31OriginY(b)) * b.pitch + (lx - VS31OriginX(b)));
}

// Shared Laplacian data pointer: its valid origin on the Gaussian's.
inline uint8_t *SharedData(const VS31BorderBlock &g, const VS31Border &b) {
  // With a Gaussian border of 8 and a Laplacian border of 2 the shared buffer starts 6 columns and
  // 6 rows in, which puts both valid origins on the same sample.
  return VS31BlockAt(g, g.border.left - b.left, g.border.top - b.top);
}

// Block view of a level record whose valid area is the part to load fresh: with a loop state,
// the loop's fresh-load view; without, the block moved to its origin clamped at 0.
void GetValidBlock(VS31BorderBlock *out, const VS31BorderBlock *block, const VS31LoopState *state) {
  if (state) {
    VS31BlockLoop view;
    VS31CL_Init(&view, block, state);
    VS31CL_GetLoopValid(out, &view);
    return;
  }
  *out = *block;
  // The valid area grows over the part of the border that lies inside the image, since real
  // samples exist there; only what lies outside is left to the mirror fill.
  VS31CB_OffSetValidRect(out, std::max(0, VS31OriginX(*block)), std::max(0, VS31OriginY(*block)));
}

// Gives the level position where fresh results start, by the same rule as GetValidBlock: the loop
// decides when there is a state, otherwise the buffer's origin clamped at 0.
void GetRealLT(const VS31BorderBlock *block, const VS31LoopState *state, int32_t *x, int32_t *y) {
  if (state) {
    VS31BlockLoop view;
    VS31CL_Init(&view, block, state);
    VS31CL_GetLoopLT(&view, x, y);
    return;
  }
  *x = std::max(0, VS31OriginX(*block));
  *y = std::max(0, VS31OriginY(*block));
}

// Without a state there is nothing to carry to the next block. Callers run it after the fresh
// samples are written and before the mirror fill.
void UpdateBlockLoop(const VS31BorderBlock *block, const VS31LoopState *state) {
  if (!state) return;
  VS31BlockLoop view;
  VS31CL_Init(&view, block, state);
  VS31CL_UpdateBlockLoop(&view);
}

// A direct transfer of a rectangle: (image, image pitch, blocks..., width, height, direction).
using LumaFn = void (*)(uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t);
using TripleFn = void (*)(uint8_t *, int32_t, uint8_t *, int32_t, uint8_t *, int32_t, uint8_t *, int32_t, int32_t,
                          int32_t, int32_t);

// One plane by a direct luma transfer; `bpp` image bytes per pixel step.
void DirectLuma(VS31BorderBlock *block, const VS31LoopState *state, uint8_t *data, int32_t pitch, int32_t bpp,
                LumaFn fn, int32_t direction) {
  // Direction 0 stores the valid area into the image and leaves the borders out; any other
  // direction loads the block and then completes its borders.
  if (!direction) {
    fn(data + static_cast<ptrdiff_t>(block->y) * pitch + static_cast<ptrdiff_t>(block->x) * bpp, pitch,
       const_cast<uint8_t *>(ValidOrigin(*block)), block->pitch, VS31ValidWidth(*block), VS31ValidHeight(*block), 0);
    return;
  }
  VS31BorderBlock view;
  GetValidBlock(&view, block, state);
  // The load ends at the buffer's end or the image's, whichever comes first: an origin of 80 and a
  // width of 40 in an image 100 wide leave 20 columns. The result can be zero or negative, hence
  // the test before the call.
  const int32_t w = std::min(VS31OriginX(*block) + block->width, block->imageWidth) - view.x;
  const int32_t h = std::min(VS31OriginY(*block) + block->height, block->imageHeight) - view.y;
  if (w > 0 && h > 0)
    fn(data + static_cast<ptrdiff_t>(view.y) * pitch + static_cast<ptrdiff_t>(view.x) * bpp, pitch,
       const_cast<uint8_t *>(ValidOrigin(view)), view.pitch, w, h, 1);
  UpdateBlockLoop(block, state);
  VS31CB_AutoMirrorFill(block, 0, 0);
}

// One plane through the block transfer (step, channel). With a loop state the loop's own view
// carries the overlap, as every other transfer does: the image under earlier blocks already
// holds their stored results.
void UpdateLuminBlock(VS31BorderBlock *block, const VS31LoopState *state, int32_t direction, uint8_t *data,
                      int32_t pitch, uint32_t format, int32_t step, int32_t channel) {
  if (state) {
    VS31BlockLoop view;
    VS31CL_Init(&view, block, state);
    VS31CL_UpdateBlock(&view, direction, data, pitch, format, step, channel);
    return;
  }
  if (!direction) {
    VS31CB_UpdateValid(block, 0, data, pitch, format, step, channel);
    return;
  }
  // The geometry is adjusted on a copy, so the caller's block keeps its own borders and position
  // while both refer to the same samples.
  VS31BorderBlock copy = *block;
  VS31CB_OffSetValidRect(&copy, std::max(0, VS31OriginX(*block)), std::max(0, VS31OriginY(*block)));
  // Only the columns beyond the image remain border: origin 80, width 40 and image width 100 give
  // 20. The valid area of the copy then runs up to the image edge.
  copy.border.right = std::max(0, VS31OriginX(*block) + block->width - block->imageWidth);
  copy.border.bottom = std::max(0, VS31OriginY(*block) + block->height - block->imageHeight);
  VS31CB_UpdateValid(&copy, 1, data, pitch, format, step, channel);
  // Works on the original block, whose borders still describe the full margin around its valid
  // area.
  VS31CB_AutoMirrorFill(block, 0, 0);
}

// Three planes of an interleaved layout; `bpp` image bytes per luma pixel (2 or 3 per pixel
// for the three-byte layouts).
template <typename Fn>
void DirectTriple(VS31BorderBlock *const blocks[3], const VS31LoopState *const states[3], uint8_t *data,
                  int32_t pitch, int32_t bpp, int32_t direction, Fn fn) {
  // Block 0 supplies the position and size for the whole transfer, counted in luma pixels. The
  // chroma blocks contribute only their addresses, so they must be positioned to match it.
  VS31BorderBlock *y = blocks[0];
  if (!direction) {
    fn(data + static_cast<ptrdiff_t>(y->y) * pitch + static_cast<ptrdiff_t>(y->x) * bpp,
       const_cast<uint8_t *>(ValidOrigin(*blocks[0])), const_cast<uint8_t *>(ValidOrigin(*blocks[1])),
       const_cast<uint8_t *>(ValidOrigin(*blocks[2])), VS31ValidWidth(*y), VS31ValidHeight(*y), 0);
    return;
  }
  VS31BorderBlock views[3];
  // A load needs all three views before the call, because one pass over the interleaved pixels
  // writes the three planes together.
  for (int k = 0; k < 3; ++k) GetValidBlock(&views[k], blocks[k], states[k]);
  const int32_t w = std::min(VS31OriginX(*y) + y->width, y->imageWidth) - views[0].x;
  const int32_t h = std::min(VS31OriginY(*y) + y->height, y->imageHeight) - views[0].y;
  if (w > 0 && h > 0)
    fn(data + static_cast<ptrdiff_t>(views[0].y) * pitch + static_cast<ptrdiff_t>(views[0].x) * bpp,
       const_cast<uint8_t *>(ValidOrigin(views[0])), const_cast<uint8_t *>(ValidOrigin(views[1])),
       const_cast<uint8_t *>(ValidOrigin(views[2])), w, h, 1);
  // Carrying and mirroring follow for each plane, even when no pixel of the image was in reach.
  for (int k = 0; k < 3; ++k) {
    UpdateBlockLoop(blocks[k], states[k]);
    VS31CB_AutoMirrorFill(blocks[k], 0, 0);
  }
}

void TripleLayout(VS31BorderBlock *const blocks[3], const VS31LoopState *const states[3], uint8_t *data,
                  int32_t pitch, int32_t direction, TripleFn fn) {
  const int32_t p0 = blocks[0]->pitch, p1 = blocks[1]->pitch, p2 = blocks[2]->pitch;
  // The layouts sent through here take 2 image bytes per luma pixel, so luma column 10 starts at
  // byte 20. The wrapper adds the pitches that DirectTriple does not pass on.
  DirectTriple(blocks, states, data, pitch, 2, direction,
               [&](uint8_t *img, uint8_t *b0, uint8_t *b1, uint8_t *b2, int32_t w, int32_t h, int32_t dir) {
                 fn(img, pitch, b0, p0, b1, p1, b2, p2, w, h, dir);
               });
}

// The interleaved chroma plane of the two-plane layouts into pyramids 1 and 2.
void ChromaPairs(VS31BorderBlock *const blocks[3], const VS31LoopState *const states[3], uint8_t *data,
                 int32_t pitch, int32_t direction) {
  VS31BorderBlock *c1 = blocks[1], *c2 = blocks[2];
  if (!direction) {
    // Each chroma position holds a pair of bytes, one for each plane, so chroma column 5 starts at
    // byte 10.
    VS31AccessChannel_C1C2(data + static_cast<ptrdiff_t>(c1->y) * pitch + 2 * static_cast<ptrdiff_t>(c1->x), pitch,
                           const_cast<uint8_t *>(ValidOrigin(*c1)), c1->pitch, const_cast<uint8_t *>(ValidOrigin(*c2)),
                           c2->pitch, VS31ValidWidth(*c1), VS31ValidHeight(*c1), 0);
    return;
  }
  VS31BorderBlock v1, v2;
  GetValidBlock(&v1, c1, states[1]);
  GetValidBlock(&v2, c2, states[2]);
  // The size comes from plane 1 and is used for plane 2 as well, so both chroma blocks must have
  // the same geometry and position.
  const int32_t w = std::min(VS31OriginX(*c1) + c1->width, c1->imageWidth) - v1.x;
  const int32_t h = std::min(VS31OriginY(*c1) + c1->height, c1->imageHeight) - v1.y;
  if (w > 0 && h > 0)
    VS31AccessChannel_C1C2(data + static_cast<ptrdiff_t>(v1.y) * pitch + 2 * static_cast<ptrdiff_t>(v1.x), pitch,
                           const_cast<uint8_t *>(ValidOrigin(v1)), v1.pitch, const_cast<uint8_t *>(ValidOrigin(v2)),
                           v2.pitch, w, h, 1);
  for (int k = 1; k < 3; ++k) {
    UpdateBlockLoop(blocks[k], states[k]);
    VS31CB_AutoMirrorFill(blocks[k], 0, 0);
  }
}

// Formats accepted here keep luma in plane 0 and paired chroma in plane 1; other planar formats
// are read with one plane for each channel.
bool IsTwoPlane(uint32_t format) {
  const uint32_t shape = VS31FmtShape(format);
  return VS31FmtPlanar(format) && (shape == 0x25000000u || shape == 0x41000000u || shape == 0x42000000u);
}

void UpdateImgBlockData(VS31BorderBlock *const blocks[3], const VS31LoopState *const states[3], const VS31Img &img,
                        int32_t direction) {
  const uint32_t f = img.format;
  if (VS31FmtPlanar(f)) {
    if (IsTwoPlane(f)) {
      UpdateLuminBlock(blocks[0], states[0], direction, img.planes[0], img.pitches[0], f, 1, 0);
      ChromaPairs(blocks, states, img.planes[1], img.pitches[1], direction);
      return;
    }
    // Extra channels beyond the third are ignored, as there are only three blocks to fill.
    const int32_t n = std::min<int32_t>(static_cast<int32_t>(VS31FmtChannels(f)), 3);
    for (int32_t k = 0; k < n; ++k) {
      // Declared inside the loop body because st may point to it until the transfer of this plane
      // has finished.
      VS31LoopState whole;
      const VS31LoopState *st = states[k];
      if (!st) {
        // A state whose region is the valid area: the whole in-image part loads, nothing carries.
        const VS31BorderBlock &b = *blocks[k];
        whole = VS31LoopState{};
        // Equal minimum and maximum borders, and a region exactly as large as one step, describe a
        // loop of a single block. That lets the loop transfer serve pyramids that have no loop
        // state.
        whole.minBorder = whole.maxBorder = b.border;
        whole.startX = b.x, whole.startY = b.y;
        whole.endX = b.x + VS31ValidWidth(b), whole.endY = b.y + VS31ValidHeight(b);
        whole.stepWidth = VS31ValidWidth(b), whole.stepHeight = VS31ValidHeight(b);
        st = &whole;
      }
      VS31BlockLoop view;
      VS31CL_Init(&view, blocks[k], st);
      VS31CL_UpdateBlock(&view, direction, img.planes[k], img.pitches[k], f, 1, 0);
    }
    return;
  }
  // Turns a pitch in channel elements into bytes for the pointer arithmetic of the direct
  // transfers. Calls that also receive the format take img.pitch unscaled.
  const int32_t pitch = img.pitch * static_cast<int32_t>(VS31FmtChannelBytes(f));
  switch (VS31FmtShape(f)) {
    case 0: {
      if (VS31FmtChannels(f) != 3) return;
      const int32_t p0 = blocks[0]->pitch, p1 = blocks[1]->pitch, p2 = blocks[2]->pitch;
      const uint32_t bf = blocks[0]->format;
      const int32_t bytes = 3 * static_cast<int32_t>(VS31FmtChannelBytes(f));
      DirectTriple(blocks, states, img.data, pitch, bytes, direction,
                   [&](uint8_t *p, uint8_t *b0, uint8_t *b1, uint8_t *b2, int32_t w, int32_t h, int32_t dir) {
                     // DirectTriple has already moved p to the right pixel with the byte pitch;
                     // this call steps through the rows itself, so it gets the element pitch and
                     // the format.
                     VS31AccessChannel_YC1C2(p, img.pitch, f & ~0xFu, b0, p0, b1, p1, b2, p2, bf, w, h, dir);
                   });
      return;
    }
    case 0x20000000u: TripleLayout(blocks, states, img.data, pitch, direction, VS31AccessChannel_YC1YC2); return;
    case 0x21000000u: TripleLayout(blocks, states, img.data, pitch, direction, VS31AccessChannel_C1YC2Y); return;
    case 0x22000000u: TripleLayout(blocks, states, img.data, pitch, direction, VS31AccessChannel_Y8C44); return;
    case 0x24000000u: TripleLayout(blocks, states, img.data, pitch, direction, VS31AccessChannel_Y1VY0U); return;
    default: return;  // RGB565, YYUV: no three-plane transfer
  }
}

// Moves only one block, the luma, whatever the image holds. Planar images give it directly from
// plane 0, while interleaved ones need a transfer that fits their layout.
void UpdateLuminBlockData(VS31BorderBlock *block, const VS31LoopState *state, const VS31Img &img, int32_t direction) {
  const uint32_t f = img.format;
  if (VS31FmtPlanar(f)) {
    UpdateLuminBlock(block, state, direction, img.planes[0], img.pitches[0], f, 1, 0);
    return;
  }
  const int32_t pitch = img.pitch * static_cast<int32_t>(VS31FmtChannelBytes(f));
  // These exact formats are matched before the general shapes, because a three-channel format that
  // gets past them has its first channel taken as it is.
  switch (f) {
    case VS31_FMT_RGB565: DirectLuma(block, state, img.data, pitch, 2, VS31AccessLuminChannel_RGB565, direction); return;
    case VS31_FMT_BGR: DirectLuma(block, state, img.data, pitch, 3, VS31AccessLuminChannel_BGR888, direction); return;
    case VS31_FMT_RGB: DirectLuma(block, state, img.data, pitch, 3, VS31AccessLuminChannel_RGB888, direction); return;
    default: break;
  }
  switch (VS31FmtShape(f)) {
    case 0:
      // Step 3 and channel 0 take every third element from the first. The two-element layouts
      // below use step 2, with channel 0 or 1 depending on where luma stands in the pair.
      if (VS31FmtChannels(f) == 3) UpdateLuminBlock(block, state, direction, img.data, img.pitch, f, 3, 0);
      return;
    case 0x20000000u: UpdateLuminBlock(block, state, direction, img.data, img.pitch, f, 2, 0); return;
    case 0x21000000u: UpdateLuminBlock(block, state, direction, img.data, img.pitch, f, 2, 1); return;
    case 0x22000000u: DirectLuma(block, state, img.data, pitch, 2, VS31AccessLuminChannel_Y8C44, direction); return;
    case 0x23000000u: DirectLuma(block, state, img.data, pitch, 2, VS31AccessLuminChannel_Y2C11, direction); return;
    case 0x24000000u: DirectLuma(block, state, img.data, pitch, 2, VS31AccessLuminChannel_Y1VY0U, direction); return;
    default: return;
  }
}

// Gaussian and Laplacian level records of either pyramid kind.
template <typename Level>
int32_t Analysis(MMemMgrHandle pool, int32_t levels, Level *g, Level *d, VS31LevelOut *outputs, bool loops) {
  // Level 0 is copied out before the loop, because with shared buffers the first analysis step
  // replaces its Gaussian samples with the Laplacian.
  if (outputs && outputs[0].data) _CpyLumin(&outputs[0], &g[0]);
  for (int32_t i = 0; i + 1 < levels; ++i) {
    const VS31LoopState *gs = nullptr, *ds = nullptr;
    // Only loop records have a state member, so this branch is compiled for them alone; plain
    // blocks keep both pointers null.
    if constexpr (std::is_same_v<Level, VS31BlockLoop>) {
      if (loops) gs = &static_cast<VS31BlockLoop &>(g[i + 1]).state, ds = &static_cast<VS31BlockLoop &>(d[i]).state;
    }
    // The order within a round is fixed: level i is reduced first, the new coarser level is copied
    // out next, and only then may level i turn into its Laplacian, which overwrites the source
    // when both share a buffer.
    int32_t rc = _Reduce_Ex(pool, &g[i + 1], gs, &g[i]);
    if (rc != VS31_OK) return rc;
    if (outputs && outputs[i + 1].data) _CpyLumin(&outputs[i + 1], &g[i + 1]);
    rc = _Analysis_Ex(pool, &d[i], ds, &g[i], &g[i + 1]);
    if (rc != VS31_OK) return rc;
  }
  return VS31_OK;
}

// Level geometry of one level to the next: sizes (v + 1) >> 1.
inline int32_t HalfUp(int32_t v) { return (v + 1) >> 1; }

}  // namespace

// --- Creation and release ----------------------------------------------------------------------

int32_t VS31PB_CreateFrame(MMemMgrHandle pool, VS31Pyramid *pyramid, int32_t levels) {
  // An existing array is kept whatever its length, so a later call must not rely on more levels
  // than the first one asked for. Fewer than one level is a success that allocates nothing.
  if (pyramid->gaussian) return VS31_OK;
  if (levels < 1) return VS31_OK;
  // One allocation holds all Gaussian records followed by the Laplacian ones, which are one fewer
  // because the coarsest level has no detail. Four levels make 7 records, with the Laplacians at
  // indices 4 to 6.
  const size_t n = static_cast<size_t>(2 * levels - 1);
  auto *frame = static_cast<VS31BorderBlock *>(VS31JMemAlloc(pool, n * sizeof(VS31BorderBlock)));
  if (!frame) return VS31_ERR_NO_MEMORY;
  // Zeroed records have null data, which VS31PB_Release checks before it compares valid origins.
  std::memset(static_cast<void *>(frame), 0, n * sizeof(VS31BorderBlock));
  pyramid->gaussian = frame;
  pyramid->laplacian = levels > 1 ? frame + levels : nullptr;
  return VS31_OK;
}

// Frees the records but not the sample buffers they point to, so the buffers must be released
// before or belong to someone else. The Laplacian records lie in the same allocation and need no
// call of their own.
void VS31PB_ReleaseFrame(MMemMgrHandle pool, VS31Pyramid *pyramid) {
  if (!pyramid || !pyramid->gaussian) return;
  VS31JMemFree(pool, pyramid->gaussian);
  pyramid->gaussian = pyramid->laplacian = nullptr;
}

// Builds the levels from fine to coarse, deriving each geometry from the one before. border_a is
// the wish for the finest Gaussian; border_b is the Laplacian border and the least border of every
// Gaussian. A failure returns at once and leaves the earlier levels allocated for the caller to
// release.
int32_t VS31PB_Init_Ex(MMemMgrHandle pool, VS31Pyramid *pyramid, uint32_t format, int32_t width, int32_t height,
                       const VS31Size *valid, const VS31Border *border_a, const VS31Border *border_b, int32_t levels,
                       int32_t share) {
  if (levels < 1) return VS31_OK;
  int32_t rc = VS31PB_CreateFrame(pool, pyramid, levels);
  if (rc != VS31_OK) return rc;
  // Set before any buffer exists, so that a release after a failure part way still visits every
  // record.
  pyramid->levels = levels;
  VS31Size vs = valid ? *valid : VS31Size{width, height};
  VS31Border a = border_a ? *border_a : VS31Border{0, 0, 0, 0};
  const VS31Border b = border_b ? *border_b : VS31Border{0, 0, 0, 0};
  int32_t w = width, h = height;
  for (int32_t i = 0; i + 1 < levels; ++i) {
    a = Max(a, b);
    VS31BorderBlock &g = pyramid->gaussian[i];
    rc = VS31CB_Init_Ex(pool, &g, format, &a, &vs, w, h);
    if (rc != VS31_OK) return rc;
    VS31BorderBlock &d = pyramid->laplacian[i];
    // Data and pitch are filled in before the init call, so the Laplacian record arrives there
    // already pointing into the Gaussian's buffer.
    if (share) {
      d.pitch = g.pitch;
      d.data = SharedData(g, b);
    }
    // The added bit marks signed samples, since a Laplacian holds differences around zero.
    rc = VS31CB_Init_Ex(pool, &d, format | 0x100u, &b, &vs, w, h);
    if (rc != VS31_OK) return rc;
    // Left and top round down, right and bottom round up: a border of 5 on each side becomes 2, 2,
    // 3, 3. The maximum with border_b then applies at the next level.
    a = {a.left / 2, a.top / 2, (a.right + 1) / 2, (a.bottom + 1) / 2};
    // Sizes round up so that an odd last column or row keeps a coarser sample: 45 becomes 23, then
    // 12.
    vs = {HalfUp(vs.width), HalfUp(vs.height)};
    w = HalfUp(w), h = HalfUp(h);
  }
  // The loop stops before the coarsest level, so its border is raised to the minimum here.
  a = Max(a, b);
  return VS31CB_Init_Ex(pool, &pyramid->gaussian[levels - 1], format, &a, &vs, w, h);
}

int32_t VS31PB_Create(MMemMgrHandle pool, VS31Pyramid *pyramid, uint32_t format, int32_t width, int32_t height,
                      const VS31Size *valid, const VS31Border *border_a, const VS31Border *border_b, int32_t levels,
                      int32_t share) {
  return VS31PB_Init_Ex(pool, pyramid, format, width, height, valid, border_a, border_b, levels, share);
}

// Releases sample buffers first and the record array last, because the array holds the only
// pointers to the buffers used here.
void VS31PB_Release(MMemMgrHandle pool, VS31Pyramid *pyramid) {
  if (!pyramid || !pyramid->gaussian) return;
  const int32_t n = pyramid->levels;
  for (int32_t i = 0; i + 1 < n; ++i) {
    VS31BorderBlock &g = pyramid->gaussian[i], &d = pyramid->laplacian[i];
    // Must be found out before the Gaussian is released, while both records still hold their
    // addresses. Freeing a shared Laplacian as well would release memory it does not own.
    const bool shared = g.data && d.data && ValidOrigin(g) == ValidOrigin(d);
    VS31CB_Release(pool, &g);
    if (!shared) VS31CB_Release(pool, &d);
    // Also clears a shared pointer, which would otherwise point into the released Gaussian buffer.
    d.data = nullptr;
  }
  // The coarsest Gaussian has no Laplacian beside it and is handled apart.
  if (n >= 1) VS31CB_Release(pool, &pyramid->gaussian[n - 1]);
  VS31PB_ReleaseFrame(pool, pyramid);
  pyramid->levels = 0;
}

int32_t VS31IPB_CreateFrame(MMemMgrHandle pool, VS31ImgPyramid *ip, int32_t count, int32_t luma_levels,
                            int32_t chroma_levels) {
  if (count < 1) return VS31_OK;
  auto *arr = static_cast<VS31Pyramid *>(VS31JMemAlloc(pool, sizeof(VS31Pyramid) * static_cast<size_t>(count)));
  if (!arr) return VS31_ERR_NO_MEMORY;
  std::memset(static_cast<void *>(arr), 0, sizeof(VS31Pyramid) * static_cast<size_t>(count));
  // Stored before the inner arrays are allocated, so after a failure the caller can still reach
  // and release what exists.
  ip->pyramids = arr;
  ip->count = count;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t rc = VS31PB_CreateFrame(pool, &arr[k], k == 0 ? luma_levels : chroma_levels);
    if (rc != VS31_OK) return rc;
  }
  return VS31_OK;
}

namespace {

// Plane k's geometry from the luma one by the image format's sampling.
struct PlaneGeometry {
  int32_t width, height;
  VS31Size valid;
  VS31Border a;
};

// Sampling 1 halves the horizontal measures and 2 halves both directions; any other value keeps
// the luma geometry. Halves round down here, so a luma width of 101 gives 50, while the step from
// level to level rounds up.
PlaneGeometry ChromaGeometry(uint32_t format, int32_t width, int32_t height, const VS31Size &valid, const VS31Border &a) {
  PlaneGeometry g{width, height, valid, a};
  const uint32_t sampling = VS31FmtSampling(format);
  if (sampling == 1 || sampling == 2) {
    g.width = width / 2, g.valid.width = valid.width / 2, g.a.left = a.left / 2, g.a.right = a.right / 2;
  }
  if (sampling == 2) {
    g.height = height / 2, g.valid.height = valid.height / 2, g.a.top = a.top / 2, g.a.bottom = a.bottom / 2;
  }
  return g;
}

int32_t InitPlanes(MMemMgrHandle pool, VS31ImgPyramid *ip, uint32_t image_format, int32_t width, int32_t height,
                   const VS31Size *valid, const VS31Border *border_a, const VS31Border *border_b, int32_t luma_levels,
                   int32_t chroma_levels, int32_t share) {
  const VS31Size vs = valid ? *valid : VS31Size{width, height};
  const VS31Border a = border_a ? *border_a : VS31Border{0, 0, 0, 0};
  // Clears the low four bits for the plane records. The chroma geometry still reads its sampling
  // from the full image format.
  const uint32_t fmt = image_format & ~0xFu;
  for (int32_t k = 0; k < ip->count; ++k) {
    int32_t rc;
    if (k == 0) {
      rc = VS31PB_Init_Ex(pool, &ip->pyramids[0], fmt, width, height, &vs, &a, border_b, luma_levels, share);
    } else {
      const PlaneGeometry g = ChromaGeometry(image_format, width, height, vs, a);
      rc = VS31PB_Init_Ex(pool, &ip->pyramids[k], fmt, g.width, g.height, &g.valid, &g.a, border_b, chroma_levels,
                          share);
    }
    if (rc != VS31_OK) return rc;
  }
  return VS31_OK;
}

}  // namespace

int32_t VS31IPB_Create(MMemMgrHandle pool, VS31ImgPyramid *ip, uint32_t image_format, int32_t width, int32_t height,
                       const VS31Size *valid, const VS31Border *border_a, const VS31Border *border_b,
                       int32_t luma_levels, int32_t chroma_levels, int32_t share) {
  // Without chroma levels only the luma pyramid exists, however many channels the image has;
  // VS31IPB_UpdateBlock later sees this count and moves luma alone.
  const int32_t count = chroma_levels < 1 ? 1 : static_cast<int32_t>(VS31FmtChannels(image_format));
  const int32_t rc = VS31IPB_CreateFrame(pool, ip, count, luma_levels, chroma_levels);
  if (rc != VS31_OK) return rc;
  return InitPlanes(pool, ip, image_format, width, height, valid, border_a, border_b, luma_levels, chroma_levels, share);
}

int32_t VS31IPB_Init_Ex(MMemMgrHandle pool, VS31ImgPyramid *ip, uint32_t image_format, int32_t width, int32_t height,
                        const VS31Size *valid, const VS31Border *border_a, const VS31Border *border_b,
                        int32_t luma_levels, int32_t chroma_levels, int32_t share) {
  if (!ip->pyramids)
    return VS31IPB_Create(pool, ip, image_format, width, height, valid, border_a, border_b, luma_levels, chroma_levels,
                          share);
  // The array from the first creation is used again without growing, so the new plane count must
  // not exceed the old one.
  ip->count = chroma_levels < 1 ? 1 : static_cast<int32_t>(VS31FmtChannels(image_format));
  return InitPlanes(pool, ip, image_format, width, height, valid, border_a, border_b, luma_levels, chroma_levels, share);
}

// Undoes the creation from the inside out: each plane's buffers and records, then the array of
// planes. Clearing the pointer makes a second call do nothing.
void VS31IPB_Release(MMemMgrHandle pool, VS31ImgPyramid *ip) {
  if (!ip || !ip->pyramids) return;
  for (int32_t k = 0; k < ip->count; ++k) VS31PB_Release(pool, &ip->pyramids[k]);
  VS31JMemFree(pool, ip->pyramids);
  ip->pyramids = nullptr;
  ip->count = 0;
}

// For pyramids whose sample buffers are not theirs to free: only the records and the plane array
// go.
void VS31IPB_ReleaseFrame(MMemMgrHandle pool, VS31ImgPyramid *ip) {
  if (!ip || !ip->pyramids) return;
  for (int32_t k = 0; k < ip->count; ++k) VS31PB_ReleaseFrame(pool, &ip->pyramids[k]);
  VS31JMemFree(pool, ip->pyramids);
  ip->pyramids = nullptr;
  ip->count = 0;
}

// Follows the same level scheme as VS31PB_Init_Ex, with a region that scales along. It allocates a
// new array on each call, so a loop that already has one must be released first.
int32_t VS31PL_Create(MMemMgrHandle pool, VS31PyramidLoop *pl, uint32_t format, int32_t width, int32_t height,
                      const VS31Size *valid, const VS31Rect *region, const VS31Border *border_a,
                      const VS31Border *border_b, int32_t levels, int32_t share) {
  if (levels < 1) return VS31_OK;
  const size_t n = static_cast<size_t>(2 * levels - 1);
  auto *frame = static_cast<VS31BlockLoop *>(VS31JMemAlloc(pool, n * sizeof(VS31BlockLoop)));
  if (!frame) return VS31_ERR_NO_MEMORY;
  std::memset(static_cast<void *>(frame), 0, n * sizeof(VS31BlockLoop));
  pl->levels = levels;
  pl->gaussian = frame;
  pl->laplacian = levels > 1 ? frame + levels : nullptr;
  VS31Size vs = valid ? *valid : VS31Size{width, height};
  VS31Rect reg = region ? *region : VS31Rect{0, 0, width, height};
  VS31Border a = border_a ? *border_a : VS31Border{0, 0, 0, 0};
  const VS31Border b = border_b ? *border_b : VS31Border{0, 0, 0, 0};
  int32_t w = width, h = height;
  for (int32_t i = 0; i + 1 < levels; ++i) {
    a = Max(a, b);
    VS31BlockLoop &g = pl->gaussian[i];
    // Each Gaussian gets border_b as its minimum border and the wider one as its maximum; the
    // Laplacian below has border_b for both.
    int32_t rc = VS31CL_Create(pool, &g, &vs, &reg, &b, &a, format, w, h);
    if (rc != VS31_OK) return rc;
    VS31BlockLoop &d = pl->laplacian[i];
    if (share) {
      d.pitch = g.pitch;
      d.data = SharedData(g, b);
    }
    rc = VS31CL_Create(pool, &d, &vs, &reg, &b, &b, format | 0x100u, w, h);
    if (rc != VS31_OK) return rc;
    // All four sides round down here, unlike in VS31PB_Init_Ex: a border of 5 becomes 2 on every
    // side.
    a = {a.left / 2, a.top / 2, a.right / 2, a.bottom / 2};
    // Region edges round up like the sizes, so a region ending at the image edge still ends there
    // one level on: 45 and 45 both become 23.
    reg = {HalfUp(reg.left), HalfUp(reg.top), HalfUp(reg.right), HalfUp(reg.bottom)};
    vs = {HalfUp(vs.width), HalfUp(vs.height)};
    w = HalfUp(w), h = HalfUp(h);
  }
  // The maximum border of the last level is kept at least the minimum: the strips are sized
  // from the maximum and must hold the minimum's columns.
  a = Max(a, b);
  return VS31CL_Create(pool, &pl->gaussian[levels - 1], &vs, &reg, &b, &a, format, w, h);
}

// share must be the value given at creation, because here it alone decides whether the Laplacian
// buffers are freed.
void VS31PL_Release(MMemMgrHandle pool, VS31PyramidLoop *pl, int32_t share) {
  if (!pl || !pl->gaussian) return;
  const int32_t n = pl->levels;
  if (n >= 1) VS31CL_Release(pool, &pl->gaussian[n - 1]);
  for (int32_t i = 0; i + 1 < n; ++i) {
    VS31CL_Release(pool, &pl->gaussian[i]);
    if (share) {
      // A shared Laplacian still has loop storage of its own to free, while its samples went with
      // the Gaussian released just above.
      VS31LT_Release(pool, &pl->laplacian[i].state.lt);
      pl->laplacian[i].data = nullptr;
    } else {
      VS31CL_Release(pool, &pl->laplacian[i]);
    }
  }
  // The Laplacian records are in this allocation too, so it can go only after both loops over the
  // levels are done.
  VS31JMemFree(pool, pl->gaussian);
  pl->gaussian = pl->laplacian = nullptr;
  pl->levels = 0;
}

int32_t VS31IPL_Create(MMemMgrHandle pool, VS31ImgPyramidLoop *ipl, uint32_t image_format, int32_t width,
                       int32_t height, const VS31Size *valid, const VS31Rect *region, const VS31Border *border_a,
                       const VS31Border *border_b, int32_t luma_levels, int32_t chroma_levels, int32_t share) {
  // Makes one entry for each channel even when chroma_levels is below 1. VS31PL_Create then
  // returns early and leaves zero levels, which stepping and transfer test for.
  const int32_t count = static_cast<int32_t>(VS31FmtChannels(image_format));
  if (count < 1) return VS31_OK;
  auto *arr = static_cast<VS31PyramidLoop *>(VS31JMemAlloc(pool, sizeof(VS31PyramidLoop) * static_cast<size_t>(count)));
  if (!arr) return VS31_ERR_NO_MEMORY;
  std::memset(static_cast<void *>(arr), 0, sizeof(VS31PyramidLoop) * static_cast<size_t>(count));
  ipl->loops = arr;
  ipl->count = count;
  const VS31Size vs = valid ? *valid : VS31Size{width, height};
  const VS31Rect reg = region ? *region : VS31Rect{0, 0, width, height};
  const VS31Border a = border_a ? *border_a : VS31Border{0, 0, 0, 0};
  const uint32_t fmt = image_format & ~0xFu;
  const uint32_t sampling = VS31FmtSampling(image_format);
  for (int32_t k = 0; k < count; ++k) {
    int32_t rc;
    if (k == 0) {
      rc = VS31PL_Create(pool, &arr[0], fmt, width, height, &vs, &reg, &a, border_b, luma_levels, share);
    } else {
      const PlaneGeometry g = ChromaGeometry(image_format, width, height, vs, a);
      VS31Rect r = reg;
      // The region is halved in luma units and rounds down, in step with the chroma sizes from
      // ChromaGeometry.
      if (sampling == 1 || sampling == 2) r.left /= 2, r.right /= 2;
      if (sampling == 2) r.top /= 2, r.bottom /= 2;
      rc = VS31PL_Create(pool, &arr[k], fmt, g.width, g.height, &g.valid, &r, &g.a, border_b, chroma_levels, share);
    }
    if (rc != VS31_OK) return rc;
  }
  return VS31_OK;
}

void VS31IPL_Release(MMemMgrHandle pool, VS31ImgPyramidLoop *ipl, int32_t share) {
  if (!ipl || !ipl->loops) return;
  for (int32_t k = ipl->count - 1; k >= 0; --k) VS31PL_Release(pool, &ipl->loops[k], share);
  VS31JMemFree(pool, ipl->loops);
  ipl->loops = nullptr;
  ipl->count = 0;
}

// --- Position ----------------------------------------------------------------------------------

namespace {

void SetLevelPos(VS31BorderBlock &b, int32_t x, int32_t y) {
  b.x = x, b.y = y;
  // Cuts the buffer where the valid area would leave the image: x = 80 with 32 valid columns and
  // an image width of 100 removes 12. The size only ever shrinks, so a block cut once stays short
  // at later positions.
  const int32_t ex = x + VS31ValidWidth(b) - b.imageWidth, ey = y + VS31ValidHeight(b) - b.imageHeight;
  if (ex > 0) b.width -= ex;
  if (ey > 0) b.height -= ey;
}

void SetLevelPosEx(VS31BorderBlock &b, int32_t x, int32_t y, int32_t vw, int32_t vh, int32_t lw, int32_t lh) {
  b.x = x, b.y = y;
  // Sets the size afresh on every call: borders of 4 and 4, a width of 32, x = 80 and a limit of
  // 100 give 8 + 20 = 28. x must stay below the limit for a valid area to remain.
  b.width = b.border.left + b.border.right + std::min(vw, lw - x);
  b.height = b.border.top + b.border.bottom + std::min(vh, lh - y);
}

}  // namespace

// Each level halves the position of the one before. Positions divisible by 2^(levels - 1) fall
// exactly on a sample at every level: 48 with four levels gives 48, 24, 12 and 6.
void VS31PB_SetPos(VS31Pyramid *pyramid, int32_t x, int32_t y) {
  for (int32_t i = 0; i < pyramid->levels; ++i) {
    SetLevelPos(pyramid->gaussian[i], x >> i, y >> i);
    if (i + 1 < pyramid->levels) SetLevelPos(pyramid->laplacian[i], x >> i, y >> i);
  }
}

void VS31PB_SetPosEx(VS31Pyramid *pyramid, int32_t x, int32_t y, int32_t width, int32_t height, int32_t limit_width,
                     int32_t limit_height) {
  int32_t lw = limit_width, lh = limit_height;
  for (int32_t i = 0; i < pyramid->levels; ++i) {
    SetLevelPosEx(pyramid->gaussian[i], x >> i, y >> i, width >> i, height >> i, lw, lh);
    if (i + 1 < pyramid->levels) SetLevelPosEx(pyramid->laplacian[i], x >> i, y >> i, width >> i, height >> i, lw, lh);
    // Limits round up like the level sizes, whereas positions and sizes are shifted down, so the
    // last block can still reach an odd last column.
    lw = HalfUp(lw), lh = HalfUp(lh);
  }
}

void VS31IPB_SetPos(VS31ImgPyramid *ip, int32_t x, int32_t y) {
  if (ip->count < 1) return;
  VS31PB_SetPos(&ip->pyramids[0], x, y);
  const VS31BorderBlock &luma = ip->pyramids[0].gaussian[0];
  for (int32_t k = 1; k < ip->count; ++k) {
    VS31Pyramid &p = ip->pyramids[k];
    if (p.levels < 1) continue;
    const VS31BorderBlock &c = p.gaussian[0];
    // The sampling is recovered from the image sizes, which positioning leaves alone. Chroma
    // widths round down, so 101 over 50 still gives 2; the test for zero protects the division.
    const bool half_x = c.imageWidth > 0 && luma.imageWidth / c.imageWidth >= 2;
    const bool half_y = c.imageHeight > 0 && luma.imageHeight / c.imageHeight >= 2;
    VS31PB_SetPos(&p, half_x ? x / 2 : x, half_y ? y / 2 : y);
  }
}

// Always returns 1, so the result is no status code. Each plane divides all six numbers by its own
// ratio to luma, which is 1 for luma itself.
int32_t VS31IPB_SetPosEx(VS31ImgPyramid *ip, int32_t x, int32_t y, int32_t width, int32_t height,
                         int32_t limit_width, int32_t limit_height) {
  if (ip->count < 1) return 1;
  const VS31BorderBlock &luma = ip->pyramids[0].gaussian[0];
  for (int32_t k = 0; k < ip->count; ++k) {
    VS31Pyramid &p = ip->pyramids[k];
    if (p.levels < 1) continue;
    const VS31BorderBlock &c = p.gaussian[0];
    const int32_t rx = c.imageWidth > 0 ? std::max(1, luma.imageWidth / c.imageWidth) : 1;
    const int32_t ry = c.imageHeight > 0 ? std::max(1, luma.imageHeight / c.imageHeight) : 1;
    VS31PB_SetPosEx(&p, x / rx, y / ry, width / rx, height / ry, limit_width / rx, limit_height / ry);
  }
  return 1;
}

// Moves every level on by one block. The coarsest level alone decides whether more blocks follow,
// so all levels must have been created for the same number of steps.
int32_t VS31PL_LoopNext(VS31PyramidLoop *pl) {
  const int32_t n = pl->levels;
  if (n < 1) return 0;
  const int32_t more = VS31CL_LoopNext(&pl->gaussian[n - 1]);
  for (int32_t i = 0; i + 1 < n; ++i) {
    VS31BlockLoop &g = pl->gaussian[i], &d = pl->laplacian[i];
    // Tested before either record moves, while the two origins can still be compared for the same
    // block.
    const bool shared = ValidOrigin(g) == ValidOrigin(d);
    VS31CL_LoopNext(&g);
    VS31CL_LoopNext(&d);
    // The Gaussian may now have other borders, so the shared pointer is rebuilt to put the valid
    // origins together again.
    if (shared) d.data = SharedData(g, d.border);
  }
  return more;
}

int32_t VS31IPL_LoopNext(VS31ImgPyramidLoop *ipl) {
  if (ipl->count < 1) return 0;
  const int32_t more = VS31PL_LoopNext(&ipl->loops[0]);
  // Chroma loops step along with luma, but their own results are dropped. Planes without levels
  // have no records to move.
  for (int32_t k = ipl->count - 1; k >= 1; --k)
    if (ipl->loops[k].levels >= 1) VS31PL_LoopNext(&ipl->loops[k]);
  return more;
}

// --- Level steps ---------------------------------------------------------------------------------

int32_t _Reduce_Ex(MMemMgrHandle pool, VS31BorderBlock *c, const VS31LoopState *state, const VS31BorderBlock *f) {
  int32_t sx, sy;
  GetRealLT(c, state, &sx, &sy);
  // The kernel centres coarse pixel x on fine pixel 2x: the fine buffer starts at an even level
  // position (one column or row in when the fine origin is odd).
  const int32_t fox = VS31OriginX(*f), foy = VS31OriginY(*f);
  // The low bit is also right for negative origins: an origin of -3 skips one sample, so the fine
  // buffer starts at -2 and the coarse one at exactly -1.
  const int32_t skip_x = fox & 1, skip_y = foy & 1;
  const int32_t hx = (fox + skip_x) / 2, hy = (foy + skip_y) / 2;
  const int32_t fw = f->width - skip_x, fh = f->height - skip_y;
  // From here on the ranges count coarse samples from hx and hy, not from the image. A start of 0
  // with hx = -1 becomes 1.
  const int32_t x0 = std::max(0, sx - hx), y0 = std::max(0, sy - hy);
  int32_t x1 = std::min(VS31OriginX(*c) + c->width, c->imageWidth) - hx;
  int32_t y1 = std::min(VS31OriginY(*c) + c->height, c->imageHeight) - hy;
  // A coarse sample can be made only where its centre lies in the fine buffer. With 39 fine
  // columns the end is at most 20, and the last coarse sample, 19, centres on column 38.
  if (2 * x1 > fw + 1) x1 = (fw + 1) >> 1;
  if (2 * y1 > fh + 1) y1 = (fh + 1) >> 1;
  const int32_t rc = VS31ReduceBlock(pool, VS31BlockAt(*f, skip_x, skip_y), f->pitch, fw, fh, x0, x1, y0, y1,
                                     LevelAt(*c, hx, hy), c->pitch, f->format & 0xff0u);
  if (rc != VS31_OK) return rc;
  // Carried samples and mirrored borders come after the reduction, so the level is complete before
  // the next one reads it.
  UpdateBlockLoop(c, state);
  VS31CB_AutoMirrorFill(c, 0, 0);
  return VS31_OK;
}

// Expands the coarser level to the size of the finer one and keeps the difference. The coarser
// level must be finished, borders included, because the expansion reads its whole buffer.
int32_t _Analysis_Ex(MMemMgrHandle pool, VS31BorderBlock *d, const VS31LoopState *state, const VS31BorderBlock *f,
                     const VS31BorderBlock *c) {
  int32_t sx, sy;
  GetRealLT(d, state, &sx, &sy);
  const int32_t cx = VS31OriginX(*c), cy = VS31OriginY(*c);
  // Ranges count from fine position 2 * cx, where the first coarse sample lands after expansion.
  // With cx = -1 and a start of 0 the first column is 2.
  const int32_t x0 = std::max(0, sx - 2 * cx), y0 = std::max(0, sy - 2 * cy);
  // Ends at the Laplacian buffer, the image, or the reach of the expanded coarser level, which
  // covers twice its width.
  const int32_t x1 = std::min(std::min(VS31OriginX(*d) + d->width, d->imageWidth) - 2 * cx, 2 * c->width);
  const int32_t y1 = std::min(std::min(VS31OriginY(*d) + d->height, d->imageHeight) - 2 * cy, 2 * c->height);
  uint8_t *base = LevelAt(*d, 2 * cx, 2 * cy);
  const uint32_t type = f->format & 0xff0u;
  int32_t rc = VS31_OK;
  // Equal origins mean one buffer, so the Gaussian samples are replaced in place and no longer
  // exist after this call.
  if (ValidOrigin(*d) == ValidOrigin(*f)) {
    rc = VS31AnalysisBlock(pool, base, d->pitch, x0, x1, y0, y1, c->data, c->pitch, c->width, c->height, type);
  } else if (x0 < x1 && y0 < y1) {
    // With separate buffers the Laplacian first holds the expansion, then the difference is
    // written over it. The Gaussian stays as it was, and an empty range skips both steps.
    rc = VS31ExpandBlock(base, d->pitch, x0, x1, y0, y1, c->data, c->pitch, c->width, c->height, type);
    if (rc == VS31_OK) {
      uint8_t *dp = base + static_cast<ptrdiff_t>(y0) * d->pitch + x0;
      const uint8_t *fp = LevelAt(*f, 2 * cx + x0, 2 * cy + y0);
      rc = VS31ImgSubtract(fp, f->pitch, type, dp, d->pitch, type, reinterpret_cast<int8_t *>(dp), d->pitch,
                           VS31_TYPE_I8, x1 - x0, y1 - y0);
    }
  }
  if (rc != VS31_OK) return rc;
  UpdateBlockLoop(d, state);
  VS31CB_AutoMirrorFill(d, 0, 0);
  return VS31_OK;
}

// The inverse of _Analysis_Ex: expands the coarser Gaussian and adds the details back. It takes no
// loop state, so it covers the whole part of the buffer that lies inside the image.
int32_t _Synthesis_Ex(MMemMgrHandle pool, VS31BorderBlock *g, const VS31BorderBlock *d, const VS31BorderBlock *c) {
  const int32_t cx = VS31OriginX(*c), cy = VS31OriginY(*c);
  const int32_t gox = VS31OriginX(*g), goy = VS31OriginY(*g);
  const int32_t x0 = std::max(0, std::max(0, gox) - 2 * cx), y0 = std::max(0, std::max(0, goy) - 2 * cy);
  const int32_t x1 = std::min(std::min(gox + g->width, g->imageWidth) - 2 * cx, 2 * c->width);
  const int32_t y1 = std::min(std::min(goy + g->height, g->imageHeight) - 2 * cy, 2 * c->height);
  uint8_t *base = LevelAt(*g, 2 * cx, 2 * cy);
  const uint32_t type = g->format & 0xff0u;
  int32_t rc = VS31_OK;
  // In a shared buffer the details already lie where the result goes, so they are read and
  // replaced in one pass.
  if (ValidOrigin(*d) == ValidOrigin(*g)) {
    rc = VS31SynthesisBlock(pool, base, g->pitch, x0, x1, y0, y1, c->data, c->pitch, c->width, c->height, type);
  } else if (x0 < x1 && y0 < y1) {
    rc = VS31ExpandBlock(base, g->pitch, x0, x1, y0, y1, c->data, c->pitch, c->width, c->height, type);
    // The details are added where the Laplacian block has them.
    const int32_t lx0 = std::max(2 * cx + x0, VS31OriginX(*d)), ly0 = std::max(2 * cy + y0, VS31OriginY(*d));
    // The Laplacian often has the narrower border. Outside its buffer the result is the expansion
    // alone, and indexing it there would leave its memory.
    const int32_t lx1 = std::min(2 * cx + x1, VS31OriginX(*d) + d->width);
    const int32_t ly1 = std::min(2 * cy + y1, VS31OriginY(*d) + d->height);
    if (rc == VS31_OK && lx0 < lx1 && ly0 < ly1) {
      uint8_t *gp = LevelAt(*g, lx0, ly0);
      rc = VS31ImgAdd(gp, g->pitch, type, reinterpret_cast<const int8_t *>(LevelAt(*d, lx0, ly0)), d->pitch,
                      VS31_TYPE_I8, gp, g->pitch, type, lx1 - lx0, ly1 - ly0);
    }
  }
  if (rc != VS31_OK) return rc;
  VS31CB_AutoMirrorFill(g, 0, 0);
  return VS31_OK;
}

void _CpyLumin(VS31LevelOut *out, const VS31BorderBlock *level) {
  const int32_t vw = VS31ValidWidth(*level), vh = VS31ValidHeight(*level);
  // The output keeps its left and top borders, and the other two take up the rest: 48 columns with
  // 8 on the left and 32 valid leave 8 on the right. The output must be large enough for the
  // level's valid area.
  out->border.right = out->width - out->border.left - vw;
  out->border.bottom = out->height - out->border.top - vh;
  const int32_t mt = std::min(level->border.top, out->border.top), ml = std::min(level->border.left, out->border.left);
  // The margins below and right of the valid area are as wide as those above and left, as far
  // as both blocks reach.
  const int32_t mb = std::min({mt, level->border.bottom, out->border.bottom});
  const int32_t mr = std::min({ml, level->border.right, out->border.right});
  const int32_t es = VS31ElemSize(level->format);
  // Both addresses step back from the valid origin by the same margin, so the valid areas line up
  // even when the borders differ.
  const uint8_t *src = VS31BlockAt(*level, level->border.left - ml, level->border.top - mt);
  uint8_t *dst = VS31BlockAt(*out, out->border.left - ml, out->border.top - mt);
  // Pitches and widths count elements, so each is scaled to bytes for the copy.
  VS31JImgMemCpy(dst, out->pitch * es, src, level->pitch * es, (vw + ml + mr) * es, vh + mt + mb);
}

// --- Passes --------------------------------------------------------------------------------------

int32_t VS31PB_Analysis(MMemMgrHandle pool, VS31Pyramid *pyramid, VS31LevelOut *outputs) {
  return Analysis(pool, pyramid->levels, pyramid->gaussian, pyramid->laplacian, outputs, false);
}

int32_t VS31IPB_Analysis(MMemMgrHandle pool, VS31ImgPyramid *ip) {
  for (int32_t k = 0; k < ip->count; ++k) {
    const int32_t rc = VS31PB_Analysis(pool, &ip->pyramids[k], nullptr);
    if (rc != VS31_OK) return rc;
  }
  return VS31_OK;
}

// Unlike VS31PB_Analysis, it passes each record's loop state, so finished samples carry over from
// one block to the next.
int32_t VS31PL_Analysis(MMemMgrHandle pool, VS31PyramidLoop *pl, VS31LevelOut *outputs) {
  return Analysis(pool, pl->levels, pl->gaussian, pl->laplacian, outputs, true);
}

// Runs from coarse to fine, because each level needs the next coarser Gaussian already rebuilt:
// four levels do 2, 1, 0. A single level has nothing to add and succeeds.
int32_t VS31PB_Synthesis(MMemMgrHandle pool, VS31Pyramid *pyramid) {
  for (int32_t i = pyramid->levels - 2; i >= 0; --i) {
    const int32_t rc = _Synthesis_Ex(pool, &pyramid->gaussian[i], &pyramid->laplacian[i], &pyramid->gaussian[i + 1]);
    if (rc != VS31_OK) return rc;
  }
  return VS31_OK;
}

// Rebuilds one level into a separate output. The result covers the Laplacian's rectangle, borders
// included, and leaves any wider output border untouched.
int32_t VS31CB_Synthesis(MMemMgrHandle pool, VS31BorderBlock *output, const VS31BorderBlock *laplacian,
                         const VS31BorderBlock *coarser) {
  VS31BorderBlock view = *laplacian;
  // Position, borders and size stay those of the Laplacian, while format, pitch and samples are
  // the output's. The output's borders must be at least as wide as the Laplacian's for the address
  // to stay inside.
  view.format = output->format;
  view.pitch = output->pitch;
  view.data = VS31BlockAt(*output, output->border.left - laplacian->border.left,
                          output->border.top - laplacian->border.top);
  return _Synthesis_Ex(pool, &view, laplacian, coarser);
}

// --- Level-0 transfer ----------------------------------------------------------------------------

int32_t VS31IPB_UpdateBlock(VS31ImgPyramid *ip, const VS31Img *image, int32_t direction) {
  if (ip->count < 1 || ip->pyramids[0].levels < 1) return VS31_OK;
  // The conversion works on a copy, so the caller's descriptor keeps its format and pointers. If
  // it fails, no samples move and the call still returns VS31_OK.
  VS31Img img = *image;
  if (VS31ImgChunky2Plannar(&img) != VS31_OK) return VS31_OK;
  // All three planes move only when the image has as many channels as there are pyramids; any
  // other combination moves luma alone.
  if (ip->count == static_cast<int32_t>(VS31FmtChannels(img.format)) && ip->count == 3) {
    VS31BorderBlock *blocks[3];
    for (int k = 0; k < 3; ++k) blocks[k] = &ip->pyramids[k].gaussian[0];
    // Null states make each load cover the whole in-image part of its block, since nothing is
    // carried over from an earlier one.
    const VS31LoopState *states[3] = {nullptr, nullptr, nullptr};
    UpdateImgBlockData(blocks, states, img, direction);
  } else {
    UpdateLuminBlockData(&ip->pyramids[0].gaussian[0], nullptr, img, direction);
  }
  return VS31_OK;
}

int32_t VS31IPL_UpdateBlock(VS31ImgPyramidLoop *ipl, const VS31Img *image, int32_t direction) {
  if (ipl->count < 1 || ipl->loops[0].levels < 1) return VS31_OK;
  VS31Img img = *image;
  if (VS31ImgChunky2Plannar(&img) != VS31_OK) return VS31_OK;
  // Pyramid loops without chroma levels move plane 0 only, as an image pyramid of one plane.
  const bool all = ipl->count == 3 && ipl->loops[1].levels >= 1 && ipl->loops[2].levels >= 1;
  if (all && ipl->count == static_cast<int32_t>(VS31FmtChannels(img.format))) {
    VS31BorderBlock *blocks[3];
    const VS31LoopState *states[3];
    // Passing the states lets a load fetch only what the previous block did not leave behind, so
    // blocks must be visited in the order of VS31IPL_LoopNext.
    for (int k = 0; k < 3; ++k) blocks[k] = &ipl->loops[k].gaussian[0], states[k] = &ipl->loops[k].gaussian[0].state;
    UpdateImgBlockData(blocks, states, img, direction);
  } else {
    UpdateLuminBlockData(&ipl->loops[0].gaussian[0], &ipl->loops[0].gaussian[0].state, img, direction);
  }
  return VS31_OK;
}

VS31_END
