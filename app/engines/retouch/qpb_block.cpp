// Block transfer and pyramid analysis over the kit's block iterators.
#include "qpb_block.h"

#include <algorithm>
#include <cstddef>

#include "qfn_foundation.h"
#include "vs31_pyramid_kernels.h"

namespace {

// Moves pixels between an image and level 0 of block pyramids, then splits those pyramids into
// detail levels. The two image entry points choose a route from the layout and the number of
// pyramids: a stepped transfer per channel, one accessor serving three blocks, or an accessor for
// the luminance alone. A load writes through a narrowed copy of the block and then mirror-fills
// the original, while a store writes just the valid area. The analysis starts from what a load
// left in level 0 and works downward, each round reading the level the previous one produced.
inline uint8_t *ValidOrigin(const VS31BorderBlock &b) { return VS31BlockAt(b, b.border.left, b.border.top); }

// The load view of a block: its valid area moved to the block origin clamped at 0, and cut at the
// image's right and bottom edges, so nothing outside the image is read.
VS31BorderBlock LoadView(const VS31BorderBlock &block) {
  // The copy shares the pixel memory, so loading through the view fills the block itself, while
  // the block keeps its own borders for later stores.
  VS31BorderBlock v = block;
  VS31CB_OffSetValidRect(&v, std::max(0, VS31OriginX(block)), std::max(0, VS31OriginY(block)));
  // Columns past the image count as right border. An origin of 14, a block width of 24 and an
  // image width of 30 give 14 + 24 - 30 = 8, leaving 16 columns to read. A block wholly outside
  // ends up with a valid size of zero or less, which callers must test before transferring.
  v.border.right = std::max(0, VS31OriginX(block) + block.width - block.imageWidth);
  v.border.bottom = std::max(0, VS31OriginY(block) + block.height - block.imageHeight);
  return v;
}

using TripleFn = void (*)(uint8_t *, int32_t, uint8_t *, int32_t, uint8_t *, int32_t, uint8_t *, int32_t, int32_t,
                          int32_t, int32_t);
using LumaFn = void (*)(uint8_t *, int32_t, uint8_t *, int32_t, int32_t, int32_t, int32_t);

// Three channels of a packed layout with `bpp` image bytes per pixel step; fn takes the image,
// the three blocks, the width and height in pixels and the direction.
template <typename Fn>
void PackedTriple(VS31BorderBlock *const b[3], uint8_t *data, int32_t pitch, int32_t bpp, int32_t direction, Fn fn) {
  // A store uses the unwidened valid area, so border pixels, which may be mirrored or belong to a
  // neighbouring block, never reach the image.
  if (!direction) {
    fn(data + static_cast<ptrdiff_t>(b[0]->y) * pitch + static_cast<ptrdiff_t>(b[0]->x) * bpp, ValidOrigin(*b[0]),
       ValidOrigin(*b[1]), ValidOrigin(*b[2]), VS31ValidWidth(*b[0]), VS31ValidHeight(*b[0]), 0);
    return;
  }
  VS31BorderBlock v[3];
  // Each channel gets its own view, because chroma blocks can have other sizes and positions than
  // the luminance block.
  for (int k = 0; k < 3; ++k) v[k] = LoadView(*b[k]);
  const int32_t w = VS31ValidWidth(v[0]), h = VS31ValidHeight(v[0]);
  // Block 0 alone decides the image address and the size in pixels; the chroma views only supply
  // their starting pointers.
  if (w > 0 && h > 0)
    fn(data + static_cast<ptrdiff_t>(v[0].y) * pitch + static_cast<ptrdiff_t>(v[0].x) * bpp, ValidOrigin(v[0]),
       ValidOrigin(v[1]), ValidOrigin(v[2]), w, h, 1);
  // Runs on the original blocks, and even when nothing was read, to fill what the views left out.
  for (int k = 0; k < 3; ++k) VS31CB_AutoMirrorFill(b[k], 0, 0);
}

void Triple(VS31BorderBlock *const b[3], uint8_t *data, int32_t pitch, int32_t direction, TripleFn fn) {
  PackedTriple(b, data, pitch, 2, direction,
               [&](uint8_t *img, uint8_t *y, uint8_t *c1, uint8_t *c2, int32_t w, int32_t h, int32_t dir) {
                 // The pitches come from the original blocks; the views are copies and have the
                 // same ones. The base step is 2 bytes per pixel, so an x of 18 starts at byte 36
                 // of its row.
                 fn(img, pitch, y, b[0]->pitch, c1, b[1]->pitch, c2, b[2]->pitch, w, h, dir);
               });
}

// The luminance through a layout's own accessor; `bpp` image bytes per pixel step.
void DirectLuma(VS31BorderBlock *block, uint8_t *data, int32_t pitch, LumaFn fn, int32_t direction, int32_t bpp = 2) {
  if (!direction) {
    fn(data + static_cast<ptrdiff_t>(block->y) * pitch + bpp * static_cast<ptrdiff_t>(block->x), pitch,
       ValidOrigin(*block), block->pitch, VS31ValidWidth(*block), VS31ValidHeight(*block), 0);
    return;
  }
  // Same load path as PackedTriple, for one block: narrow, transfer if anything is left, then
  // mirror-fill the whole block.
  const VS31BorderBlock v = LoadView(*block);
  const int32_t w = VS31ValidWidth(v), h = VS31ValidHeight(v);
  if (w > 0 && h > 0)
    fn(data + static_cast<ptrdiff_t>(v.y) * pitch + bpp * static_cast<ptrdiff_t>(v.x), pitch, ValidOrigin(v), v.pitch, w,
       h, 1);
  VS31CB_AutoMirrorFill(block, 0, 0);
}

// The luminance plane by the channel transfer and the interleaved chroma plane of a
// semi-planar layout, into blocks 0, 1 and 2.
void SemiPlanarTriple(VS31BorderBlock *const b[3], const VS31Img &img, int32_t direction) {
  // Plane 0 holds luminance samples side by side, hence step 1 and offset 0; this call also does
  // the mirror fill of block 0.
  qpbUpdateChannelBlock(b[0], direction, img.planes[0], img.pitches[0], img.format, 1, 0);
  VS31BorderBlock *c1 = b[1], *c2 = b[2];
  if (!direction) {
    // Position and size are in chroma samples, and each sample pair takes two bytes, so a chroma x
    // of 5 starts at byte 10. The shape is not passed on: all semi-planar layouts move in the same
    // byte order.
    VS31AccessChannel_C1C2(img.planes[1] + static_cast<ptrdiff_t>(c1->y) * img.pitches[1] + 2 * static_cast<ptrdiff_t>(c1->x),
                           img.pitches[1], ValidOrigin(*c1), c1->pitch, ValidOrigin(*c2), c2->pitch, VS31ValidWidth(*c1),
                           VS31ValidHeight(*c1), 0);
    return;
  }
  const VS31BorderBlock v1 = LoadView(*c1), v2 = LoadView(*c2);
  // Block 1's view sets the address and size for both chroma blocks, so blocks 1 and 2 must share
  // position, size and borders.
  if (VS31ValidWidth(v1) > 0 && VS31ValidHeight(v1) > 0)
    VS31AccessChannel_C1C2(img.planes[1] + static_cast<ptrdiff_t>(v1.y) * img.pitches[1] + 2 * static_cast<ptrdiff_t>(v1.x),
                           img.pitches[1], ValidOrigin(v1), v1.pitch, ValidOrigin(v2), v2.pitch, VS31ValidWidth(v1),
                           VS31ValidHeight(v1), 1);
  VS31CB_AutoMirrorFill(c1, 0, 0);
  VS31CB_AutoMirrorFill(c2, 0, 0);
}

bool SemiPlanar(uint32_t shape) { return shape == 0x25000000u || shape == 0x41000000u || shape == 0x42000000u; }

}  // namespace

void qpbUpdateChannelBlock(VS31BorderBlock *block, int32_t direction, uint8_t *image, int32_t pitch,
                           uint32_t sample_code, int32_t step, int32_t offset) {
  if (!direction) {
    VS31CB_UpdateValid(block, 0, image, pitch, sample_code, step, offset);
    return;
  }
  // The plane's base address is passed on unchanged, unlike in the accessor routes above, which
  // add the block position themselves.
  const VS31BorderBlock v = LoadView(*block);
  if (VS31ValidWidth(v) > 0 && VS31ValidHeight(v) > 0) VS31CB_UpdateValid(&v, 1, image, pitch, sample_code, step, offset);
  VS31CB_AutoMirrorFill(block, 0, 0);
}

int32_t qpbUpdateImgBlock(VS31ImgPyramid *it, const VS31Img *image, int32_t direction) {
  if (!it || !image || it->count < 1 || !it->pyramids || it->pyramids[0].levels < 1) return 0;
  // The conversion below works on a copy, so the caller's record stays as it was. If it fails,
  // nothing moves and the result is still 0.
  VS31Img img = *image;
  if (VS31ImgChunky2Plannar(&img) != VS31_OK) return 0;
  const uint32_t f = img.format, shape = VS31FmtShape(f);
  const bool planar = VS31FmtPlanar(f);
  const int32_t channels = static_cast<int32_t>(VS31FmtChannels(f));
  // One pyramid per channel means every channel moves. An image with a single channel and a single
  // pyramid also takes this branch.
  if (it->count == channels) {
    VS31BorderBlock *b[3] = {};
    // The array has three entries, hence the cap; a fourth channel is reached only by the planar
    // loop below.
    for (int32_t k = 0; k < std::min(channels, 3); ++k) b[k] = &it->pyramids[k].gaussian[0];
    // Must come before the general planar loop, which would look for the third channel in a plane
    // of its own.
    if (planar && SemiPlanar(shape)) {
      if (channels == 3) SemiPlanarTriple(b, img, direction);
      return 0;
    }
    if (planar) {
      for (int32_t k = 0; k < std::min(channels, 4); ++k)
        qpbUpdateChannelBlock(&it->pyramids[k].gaussian[0], direction, img.planes[k], img.pitches[k], f, 1, 0);
      return 0;
    }
    // The packed transfers below use b[0] to b[2] without further checks, so exactly three
    // channels are required.
    if (channels != 3) return 0;
    const int32_t pitch = img.pitch;
    switch (shape) {
      // The Y1 V Y0 U layout goes through the Y C1 Y C2 transfer too: a load and store pair
      // gives the same bytes back.
      case 0x20000000u:
      case 0x24000000u: Triple(b, img.data, pitch, direction, VS31AccessChannel_YC1YC2); return 0;
      case 0x21000000u: Triple(b, img.data, pitch, direction, VS31AccessChannel_C1YC2Y); return 0;
      case 0x22000000u: Triple(b, img.data, pitch, direction, VS31AccessChannel_Y8C44); return 0;
      case 0: {
        const uint32_t bf = b[0]->format;
        // Three bytes per pixel, one for each channel. The image format goes to the accessor with
        // its low four bits cleared, the block format unchanged.
        PackedTriple(b, img.data, pitch, 3, direction,
                     [&](uint8_t *p, uint8_t *y, uint8_t *c1, uint8_t *c2, int32_t w, int32_t h, int32_t dir) {
                       VS31AccessChannel_YC1C2(p, pitch, f & ~0xFu, y, b[0]->pitch, c1, b[1]->pitch, c2, b[2]->pitch, bf,
                                               w, h, dir);
                     });
        return 0;
      }
      // Shape 0x23000000 ends here when chroma is wanted; only its luminance has a route, further
      // down.
      default: return 0;
    }
  }
  VS31BorderBlock *y = &it->pyramids[0].gaussian[0];
  // Semi-planar layouts are covered too, as the luminance fills plane 0 in both cases.
  if (planar) {
    qpbUpdateChannelBlock(y, direction, img.planes[0], img.pitches[0], f, 1, 0);
    return 0;
  }
  switch (shape) {
    case 0:
      if (channels == 3) qpbUpdateChannelBlock(y, direction, img.data, img.pitch, f, 3, 0);
      return 0;
    // Luminance sits on the even bytes here and on the odd bytes in the next case: pixel 5 is at
    // byte 10 or at byte 11.
    case 0x20000000u: qpbUpdateChannelBlock(y, direction, img.data, img.pitch, f, 2, 0); return 0;
    case 0x21000000u: qpbUpdateChannelBlock(y, direction, img.data, img.pitch, f, 2, 1); return 0;
    case 0x22000000u: DirectLuma(y, img.data, img.pitch, VS31AccessLuminChannel_Y8C44, direction); return 0;
    case 0x23000000u: DirectLuma(y, img.data, img.pitch, VS31AccessLuminChannel_Y2C11, direction); return 0;
    // The second pixel of a pair comes first in memory, so a plain two-byte step would swap
    // neighbouring pixels; the accessor is needed.
    case 0x24000000u: DirectLuma(y, img.data, img.pitch, VS31AccessLuminChannel_Y1VY0U, direction); return 0;
    default: return 0;
  }
}

int32_t qpbReduceBlock(MMemMgrHandle pool, const uint8_t *src, int32_t src_pitch, int32_t src_width,
                       int32_t src_height, int32_t left, int32_t right, int32_t top, int32_t bottom, uint8_t *dst,
                       int32_t dst_pitch, uint32_t sample_code) {
  (void)pool;
  // Tested before any pointer is used, so an empty rectangle may come with null buffers. Skipping
  // is not reported as an error.
  if (left >= right || top >= bottom || sample_code != VS31_TYPE_U8) return 0;
  VS31ReduceBlock_U8_Arm(src, src_pitch, src_width, src_height, left, right, top, bottom, dst, dst_pitch);
  return 0;
}

int32_t qpbPyramidAnalysis(MMemMgrHandle pool, VS31Pyramid *p, VS31LevelOut *luma) {
  if (!p || p->levels < 1) return 0;
  // The loop copies only level i + 1, so level 0 is copied here, before its detail is formed; a
  // detail level may share its level's storage.
  if (luma && luma[0].data) _CpyLumin(&luma[0], &p->gaussian[0]);
  // Makes levels - 1 rounds: a single level yields no detail, and the coarsest level stays as
  // reduced.
  for (int32_t i = 0; i + 1 < p->levels; ++i) {
    VS31BorderBlock &fine = p->gaussian[i], &coarse = p->gaussian[i + 1], &detail = p->laplacian[i];
    // Keeps the sample code bits: a format ending in 0x013 gives 0x10, the 16 that qpbReduceBlock
    // accepts.
    const uint32_t code = fine.format & 0xFF0u;
    const int32_t fw = VS31ValidWidth(fine), fh = VS31ValidHeight(fine);
    int32_t tw = std::min(VS31ValidWidth(coarse), fw), th = std::min(VS31ValidHeight(coarse), fh);
    // Limits the target to half the fine size, rounded up. A fine width of 27 with room for 14
    // stays at 14, as 28 > 27 gives (27 + 1) / 2; a fine width of 26 cuts it to 13. A smaller
    // coarse level is left alone.
    if (2 * tw > fw) tw = (fw + 1) / 2;
    if (2 * th > fh) th = (fh + 1) / 2;
    int32_t rc = qpbReduceBlock(pool, ValidOrigin(fine), fine.pitch, fw, fh, 0, tw, 0, th, ValidOrigin(coarse),
                                coarse.pitch, code);
    if (rc != 0) return rc;
    // The expansion in _Analysis_Ex reads the coarse border, so it has to be filled first.
    VS31CB_AutoMirrorFill(&coarse, 0, 0);
    if (luma && luma[i + 1].data) _CpyLumin(&luma[i + 1], &coarse);
    // Detail = level - expansion, in the blocks' own frame (the coarse border included), the
    // frame VS31CB_Synthesis inverts; it ends mirror-filled.
    rc = _Analysis_Ex(pool, &detail, nullptr, &fine, &coarse);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t qpbIteratorAnalysis(MMemMgrHandle pool, VS31ImgPyramid *it) {
  if (!it) return 0;
  for (int32_t k = 0; k < it->count; ++k) {
    // Channels are analysed independently and without luminance copies; an error leaves the
    // remaining pyramids untouched.
    const int32_t rc = qpbPyramidAnalysis(pool, &it->pyramids[k], nullptr);
    if (rc != 0) return rc;
  }
  return 0;
}

// Follows the same steps as qpbUpdateImgBlock but accepts a different set of layouts, so a change
// to one is not automatically right for the other.
int32_t qfnUpdateImgBlock(VS31ImgPyramid *it, const VS31Img *image, int32_t direction) {
  if (!it || !image || it->count < 1 || !it->pyramids || it->pyramids[0].levels < 1) return 0;
  VS31Img img = *image;
  if (VS31ImgChunky2Plannar(&img) != VS31_OK) return 0;
  const uint32_t f = img.format, shape = VS31FmtShape(f);
  const bool planar = VS31FmtPlanar(f);
  const int32_t channels = static_cast<int32_t>(VS31FmtChannels(f));
  if (it->count == channels) {
    // With one pyramid per channel only three-channel images move; there is no plane by plane
    // route here.
    if (channels != 3) return 0;
    VS31BorderBlock *b[3];
    for (int k = 0; k < 3; ++k) b[k] = &it->pyramids[k].gaussian[0];
    if (planar) {
      // Shape 0x25000000 is not accepted here, though its luminance alone still moves through the
      // planar route below.
      if (shape == 0x41000000u || shape == 0x42000000u) SemiPlanarTriple(b, img, direction);
      return 0;
    }
    const int32_t pitch = img.pitch;
    switch (shape) {
      case 0x20000000u: Triple(b, img.data, pitch, direction, VS31AccessChannel_YC1YC2); return 0;
      case 0x21000000u: Triple(b, img.data, pitch, direction, VS31AccessChannel_C1YC2Y); return 0;
      case 0x22000000u: Triple(b, img.data, pitch, direction, VS31AccessChannel_Y8C44); return 0;
      case 0: {
        const uint32_t bf = b[0]->format;
        PackedTriple(b, img.data, pitch, 3, direction,
                     [&](uint8_t *p, uint8_t *y, uint8_t *c1, uint8_t *c2, int32_t w, int32_t h, int32_t dir) {
                       VS31AccessChannel_YC1C2(p, pitch, f & ~0xFu, y, b[0]->pitch, c1, b[1]->pitch, c2, b[2]->pitch, bf,
                                               w, h, dir);
                     });
        return 0;
      }
      default: return 0;  // 0x23000000 and 0x24000000 move nothing here
    }
  }
  VS31BorderBlock *y = &it->pyramids[0].gaussian[0];
  if (planar) {
    qpbUpdateChannelBlock(y, direction, img.planes[0], img.pitches[0], f, 1, 0);
    return 0;
  }
  // Matches the whole format code ahead of the shape, so these three get their luminance from a
  // colour accessor and never reach the stepped copy below. The last argument is the bytes per
  // pixel.
  switch (f) {
    case VS31_FMT_RGB565: DirectLuma(y, img.data, img.pitch, VS31AccessLuminChannel_RGB565, direction, 2); return 0;
    case VS31_FMT_BGR: DirectLuma(y, img.data, img.pitch, VS31AccessLuminChannel_BGR888, direction, 3); return 0;
    case VS31_FMT_RGB: DirectLuma(y, img.data, img.pitch, VS31AccessLuminChannel_RGB888, direction, 3); return 0;
    default: break;
  }
  switch (shape) {
    // Takes the first byte of every three as the luminance.
    case 0: qpbUpdateChannelBlock(y, direction, img.data, img.pitch, f, 3, 0); return 0;
    case 0x20000000u: qpbUpdateChannelBlock(y, direction, img.data, img.pitch, f, 2, 0); return 0;
    case 0x21000000u: qpbUpdateChannelBlock(y, direction, img.data, img.pitch, f, 2, 1); return 0;
    case 0x22000000u: DirectLuma(y, img.data, img.pitch, VS31AccessLuminChannel_Y8C44, direction); return 0;
    case 0x23000000u: DirectLuma(y, img.data, img.pitch, VS31AccessLuminChannel_Y2C11, direction); return 0;
    case 0x24000000u: DirectLuma(y, img.data, img.pitch, VS31AccessLuminChannel_Y1VY0U, direction); return 0;
    default: return 0;
  }
}
