// Blocks: creation, views, transfers between images and blocks, mirror fill.
#include "vs31_block.h"

#include <algorithm>
#include <cstring>

#include "vs31_base.h"

// Creates blocks and moves pixels between them and images. A block gets its buffer from the init
// functions, is positioned over the image, is loaded, and is later stored back through the same
// transfer functions with direction 0. The general path narrows a bordered block to a view of its
// valid area and then copies whole rows or one strided channel; the layout-specific functions
// mostly pick byte offsets for a few shared loops. Mirror filling comes after loading, since it
// reflects pixels already in the block. Apart from the pool passed in, all state sits in the block
// structures and the caller's buffers.
VS31_BEGIN

namespace {

// Clamps to 0..255, because a plain cast would wrap 260 to 4.
inline uint8_t SatU8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The pitch counts bytes here. The row is widened before the multiplication so that large images
// do not overflow 32 bits.
inline uint8_t *Row(uint8_t *base, int32_t pitch, int32_t y) { return base + static_cast<ptrdiff_t>(y) * pitch; }

// Fixed point with 15 fraction bits, rounded by 16384. The weights add up to 32769, so a grey
// pixel keeps its value: 255 gives 8372479 >> 15 = 255, and no clamp is needed.
inline int32_t Luma(int32_t r, int32_t g, int32_t b) { return (9798 * r + 19235 * g + 3736 * b + 16384) >> 15; }

// Three-byte colour pixels with R, G, B at byte offsets ri, gi, bi.
void AccessLumaColour(uint8_t *image, int32_t image_pitch, uint8_t *yb, int32_t y_pitch, int32_t width,
                      int32_t height, int32_t direction, int ri, int gi, int bi) {
  for (int32_t r = 0; r < height; ++r) {
    uint8_t *p = Row(image, image_pitch, r);
    uint8_t *q = Row(yb, y_pitch, r);
    if (direction) {
      for (int32_t i = 0; i < width; ++i, p += 3) q[i] = static_cast<uint8_t>(Luma(p[ri], p[gi], p[bi]));
    } else {
      for (int32_t i = 0; i < width; ++i, p += 3) {
        // The store compares the wanted luma with the pixel's present luma and moves all three
        // components by the difference, which keeps the colour differences unless a component
        // saturates.
        const int32_t d = q[i] - Luma(p[ri], p[gi], p[bi]);
        if (d == 0) continue;
        // Example: (250, 100, 50) has luma 139. Storing 149 gives d = 10 and (255, 110, 60), which
        // reads back as 148 because the first component was clamped.
        p[0] = SatU8(p[0] + d), p[1] = SatU8(p[1] + d), p[2] = SatU8(p[2] + d);
      }
    }
  }
}

// 2-pixel groups of four bytes: luma at byte offsets Y0 and Y1, chroma at C1 and C2;
// the offsets are constants so that each layout gets its own tight loop.
template <int Y0, int Y1, int C1, int C2>
void AccessPairs(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, uint8_t *c1, int32_t c1_pitch,
                 uint8_t *c2, int32_t c2_pitch, int32_t width, int32_t height, int32_t direction) {
  constexpr int y0i = Y0, y1i = Y1, c1i = C1, c2i = C2;
  // Only whole pairs are moved: a width of 7 transfers 6 pixels.
  const int32_t pairs = width >> 1;
  for (int32_t r = 0; r < height; ++r) {
    uint8_t *p = Row(image, image_pitch, r);
    // Each plane steps by its own pitch, and the chroma planes have as many rows as the luma
    // plane.
    uint8_t *qy = Row(y, y_pitch, r), *q1 = Row(c1, c1_pitch, r), *q2 = Row(c2, c2_pitch, r);
    if (direction) {
      // With offsets 0, 2, 1, 3 the second pair (k = 1) takes luma 2 and 3 from bytes 4 and 6, and
      // its chroma from bytes 5 and 7.
      for (int32_t k = 0; k < pairs; ++k, p += 4) {
        qy[2 * k] = p[y0i], qy[2 * k + 1] = p[y1i], q1[k] = p[c1i], q2[k] = p[c2i];
      }
    } else {
      for (int32_t k = 0; k < pairs; ++k, p += 4) {
        p[y0i] = qy[2 * k], p[y1i] = qy[2 * k + 1], p[c1i] = q1[k], p[c2i] = q2[k];
      }
    }
  }
}

// Luma of 2-pixel groups at byte offsets y0i (even pixel) and y1i (odd pixel); an odd width
// moves the last even pixel alone.
void AccessPairLuma(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, int32_t width, int32_t height,
                    int32_t direction, int y0i, int y1i) {
  for (int32_t r = 0; r < height; ++r) {
    uint8_t *p = Row(image, image_pitch, r);
    uint8_t *q = Row(y, y_pitch, r);
    int32_t i = 0;
    if (direction) {
      // Width 5 moves pixels 0 to 3 here and leaves p at byte 8, the start of the half-used group
      // from which the line below takes pixel 4.
      for (; i + 1 < width; i += 2, p += 4) q[i] = p[y0i], q[i + 1] = p[y1i];
      if (i < width) q[i] = p[y0i];
    } else {
      for (; i + 1 < width; i += 2, p += 4) p[y0i] = q[i], p[y1i] = q[i + 1];
      // Only the even luma byte of the last group is written; its odd luma byte lies outside the
      // width and keeps its value.
      if (i < width) p[y0i] = q[i];
    }
  }
}

}  // namespace

// --- Creation and release --------------------------------------------------------------------

int32_t VS31B_Init_Ex(MMemMgrHandle pool, VS31Block *block, uint32_t format, int32_t width, int32_t height) {
  // Sizes are set even when the buffer is kept, so one buffer can serve a series of smaller
  // blocks. The data field is read before anything is allocated, so it must be null or a valid
  // buffer on the first call.
  block->format = format;
  block->width = width;
  block->height = height;
  if (block->data) return VS31_OK;
  // The pitch counts elements, not bytes: a width of 5 gives 8, and 3 rows of 2-byte elements then
  // take 2 x 3 x 8 = 48 bytes. A kept buffer also keeps its old pitch, since its row spacing was
  // fixed when it was allocated.
  block->pitch = VS31JMemLength(width);
  // Negative sizes are raised to 0 first; converted directly to size_t they would become huge
  // requests.
  const size_t bytes = static_cast<size_t>(VS31ElemSize(format)) * static_cast<size_t>(std::max(height, 0)) *
                       static_cast<size_t>(std::max(block->pitch, 0));
  // An empty block still asks for 4 bytes, so a null pointer here means failure and not an empty
  // size.
  block->data = static_cast<uint8_t *>(VS31JMemAlloc(pool, bytes ? bytes : 4));
  return block->data ? VS31_OK : VS31_ERR_NO_MEMORY;
}

int32_t VS31B_Create(MMemMgrHandle pool, VS31Block *block, uint32_t format, int32_t width, int32_t height) {
  return VS31B_Init_Ex(pool, block, format, width, height);
}

int32_t VS31BE_Init_Ex(MMemMgrHandle pool, VS31BorderBlock *block, uint32_t format, const VS31Border *border,
                       int32_t valid_width, int32_t valid_height) {
  // The border is copied, so the caller's structure need not outlive the call.
  block->border = border ? *border : VS31Border{0, 0, 0, 0};
  const VS31Border &b = block->border;
  // Width and height of the block cover the border too: 10 valid columns with 2 on each side make
  // a width of 14 and, on a fresh allocation, a pitch of 16.
  return VS31B_Init_Ex(pool, block, format, b.left + valid_width + b.right, b.top + valid_height + b.bottom);
}

void VS31BE_Init(VS31BorderBlock *block, uint32_t format, const VS31Border *border, int32_t valid_width,
                 int32_t valid_height) {
  // Passes no pool and drops the result, so this form suits blocks that already have data, where
  // the allocator is not reached.
  VS31BE_Init_Ex(nullptr, block, format, border, valid_width, valid_height);
}

int32_t VS31CB_Init_Ex(MMemMgrHandle pool, VS31BorderBlock *block, uint32_t format, const VS31Border *border,
                       const VS31Size *size, int32_t image_width, int32_t image_height) {
  block->imageWidth = image_width;
  block->imageHeight = image_height;
  block->x = block->y = 0;
  // Without a size the valid area is empty and the block consists of its border alone.
  return VS31BE_Init_Ex(pool, block, format, border, size ? size->width : 0, size ? size->height : 0);
}

// Call this on the block that owns the buffer, not on a view, whose pointer may lie in the middle
// of another block's allocation.
void VS31B_Release(MMemMgrHandle pool, VS31Block *block) {
  if (!block || !block->data) return;
  VS31JMemFree(pool, block->data);
  // With the pointer cleared, a second release does nothing and the next init allocates afresh
  // with a new pitch.
  block->data = nullptr;
}

void VS31CB_Release(MMemMgrHandle pool, VS31BorderBlock *block) { VS31B_Release(pool, block); }
void VS31BE_Release(MMemMgrHandle pool, VS31BorderBlock *block) { VS31B_Release(pool, block); }

// --- Views -------------------------------------------------------------------------------------

void VS31BE_ValidBlock(VS31Block *out, const VS31BorderBlock *block) {
  // The view shares the buffer and keeps the full pitch, so each row step skips the borders. With
  // 1-byte elements, left 2, top 1 and pitch 16 it starts at byte 18. It is usable only as long as
  // the owner's buffer.
  out->data = VS31BlockAt(*block, block->border.left, block->border.top);
  out->format = block->format;
  out->pitch = block->pitch;
  out->width = VS31ValidWidth(*block);
  out->height = VS31ValidHeight(*block);
}

void VS31CB_OffSetValidRect(VS31BorderBlock *block, int32_t x, int32_t y) {
  // Must run before x is overwritten, as it needs the old position. Moving x from 10 to 13 with
  // left 4 makes left 7: the origin stays at 6, and the valid width shrinks by 3 because width and
  // right do not change.
  block->border.left += x - block->x;
  block->border.top += y - block->y;
  block->x = x;
  block->y = y;
}

// --- Transfers ---------------------------------------------------------------------------------

void VS31B_UpdateBlock(const VS31Block *block, uint8_t *image, int32_t image_pitch, uint32_t image_format,
                       int32_t step, int32_t channel, int32_t x, int32_t y, int32_t direction) {
  if (block->width <= 0 || block->height <= 0) return;
  if (step == 1) {
    const int32_t es = VS31ElemSize(block->format);
    // Both pitches count elements, so the element size scales the offset here and the pitches in
    // the copies below. With 2-byte elements and pitch 100, pixel (3, 2) is at byte 2 x 203 = 406.
    uint8_t *p = image + static_cast<ptrdiff_t>(es) * (static_cast<ptrdiff_t>(y) * image_pitch + x);
    if (direction)
      VS31JImgMemCpy(block->data, block->pitch * es, p, image_pitch * es, block->width * es, block->height);
    else
      VS31JImgMemCpy(p, image_pitch * es, block->data, block->pitch * es, block->width * es, block->height);
    return;
  }
  // This path scales by the image's element size, and x by the step as well: with 1-byte elements,
  // step 3 and pitch 300, pixel (4, 2) starts at byte 600 + 12 = 612. The channel offset is added
  // later, in VS31AccessChannel.
  const int32_t ies = VS31ElemSize(image_format);
  uint8_t *p = image + static_cast<ptrdiff_t>(ies) * (static_cast<ptrdiff_t>(y) * image_pitch +
                                                      static_cast<ptrdiff_t>(x) * step);
  // The status is not passed on: for an unsupported element size nothing moves and the caller gets
  // no sign of it.
  VS31AccessChannel(p, image_pitch, block->data, block->pitch, block->width, block->height, step, channel,
                    block->format, direction);
}

void VS31CB_UpdateValid(const VS31BorderBlock *block, int32_t direction, uint8_t *image, int32_t image_pitch,
                        uint32_t image_format, int32_t step, int32_t channel) {
  // Only the starting position is tested. The rectangle is not clipped to the image, so its width
  // and height must already fit.
  if (block->x >= block->imageWidth || block->y >= block->imageHeight) return;
  VS31Block valid;
  VS31BE_ValidBlock(&valid, block);
  VS31B_UpdateBlock(&valid, image, image_pitch, image_format, step, channel, block->x, block->y, direction);
}

int32_t VS31AccessChannel(uint8_t *image, int32_t image_pitch, uint8_t *block, int32_t block_pitch, int32_t width,
                          int32_t height, int32_t step, int32_t channel, uint32_t block_format, int32_t direction) {
  const int32_t es = VS31ElemSize(block_format);
  // Checked before the size, so an unsupported type is reported even for an empty area.
  if (es != 1 && es != 2) return VS31_ERR_TYPE;
  if (width <= 0 || height <= 0) return VS31_OK;
  // In 4-byte groups, luma bytes 0 and 2 are simply each second byte: pixel 5 is byte 2 of the
  // group at 8, which is 10 = 5 x 2.
  if (es == 1 && step == 2 && channel == 0) {
    // The YUYV luma transfer gives the same bytes.
    VS31AccessLuminChannel_YUYV_Arm(image, image_pitch, block, block_pitch, width, height, direction);
    return VS31_OK;
  }
  if (es == 1) {
    for (int32_t r = 0; r < height; ++r) {
      // With channel 1 and step 3, pixel 4 is byte 1 + 4 x 3 = 13 of the row.
      uint8_t *p = Row(image, image_pitch, r) + channel;
      uint8_t *q = Row(block, block_pitch, r);
      if (direction)
        for (int32_t i = 0; i < width; ++i) q[i] = p[static_cast<ptrdiff_t>(i) * step];
      else
        for (int32_t i = 0; i < width; ++i) p[static_cast<ptrdiff_t>(i) * step] = q[i];
    }
    return VS31_OK;
  }
  for (int32_t r = 0; r < height; ++r) {
    // Pitch and channel are added after the cast and so count 16-bit elements, unlike the byte
    // pitches Row takes.
    auto *p = reinterpret_cast<uint16_t *>(image) + static_cast<ptrdiff_t>(r) * image_pitch + channel;
    auto *q = reinterpret_cast<uint16_t *>(block) + static_cast<ptrdiff_t>(r) * block_pitch;
    if (direction)
      for (int32_t i = 0; i < width; ++i) q[i] = p[static_cast<ptrdiff_t>(i) * step];
    else
      for (int32_t i = 0; i < width; ++i) p[static_cast<ptrdiff_t>(i) * step] = q[i];
  }
  return VS31_OK;
}

void VS31AccessChannel_YC1YC2(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, uint8_t *c1,
                              int32_t c1_pitch, uint8_t *c2, int32_t c2_pitch, int32_t width, int32_t height,
                              int32_t direction) {
  // Byte order Y, C1, Y, C2.
  AccessPairs<0, 2, 1, 3>(image, image_pitch, y, y_pitch, c1, c1_pitch, c2, c2_pitch, width, height, direction);
}

void VS31AccessChannel_C1YC2Y(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, uint8_t *c1,
                              int32_t c1_pitch, uint8_t *c2, int32_t c2_pitch, int32_t width, int32_t height,
                              int32_t direction) {
  // Byte order C1, Y, C2, Y.
  AccessPairs<1, 3, 0, 2>(image, image_pitch, y, y_pitch, c1, c1_pitch, c2, c2_pitch, width, height, direction);
}

void VS31AccessChannel_Y1VY0U(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, uint8_t *c1,
                              int32_t c1_pitch, uint8_t *c2, int32_t c2_pitch, int32_t width, int32_t height,
                              int32_t direction) {
  // The first pixel's luma is at byte 2 and the second's at byte 0; c1 takes byte 3 and c2 byte 1.
  AccessPairs<2, 0, 3, 1>(image, image_pitch, y, y_pitch, c1, c1_pitch, c2, c2_pitch, width, height, direction);
}

void VS31AccessChannel_Y8C44(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, uint8_t *c1,
                             int32_t c1_pitch, uint8_t *c2, int32_t c2_pitch, int32_t width, int32_t height,
                             int32_t direction) {
  // Eight pixels share 16 bytes: 8 of luma, then 4 of c1 and 4 of c2. Pixels beyond the last whole
  // group are not moved, so a width of 20 transfers 16.
  const int32_t groups = width >> 3;
  for (int32_t r = 0; r < height; ++r) {
    uint8_t *p = Row(image, image_pitch, r);
    uint8_t *qy = Row(y, y_pitch, r), *q1 = Row(c1, c1_pitch, r), *q2 = Row(c2, c2_pitch, r);
    for (int32_t g = 0; g < groups; ++g, p += 16, qy += 8, q1 += 4, q2 += 4) {
      if (direction) {
        std::memcpy(qy, p, 8), std::memcpy(q1, p + 8, 4), std::memcpy(q2, p + 12, 4);
      } else {
        std::memcpy(p, qy, 8), std::memcpy(p + 8, q1, 4), std::memcpy(p + 12, q2, 4);
      }
    }
  }
}

void VS31AccessChannel_YC1C2(uint8_t *image, int32_t image_pitch, uint32_t image_format, uint8_t *y, int32_t y_pitch,
                             uint8_t *c1, int32_t c1_pitch, uint8_t *c2, int32_t c2_pitch, uint32_t block_format,
                             int32_t width, int32_t height, int32_t direction) {
  // The low four bits are ignored on both sides. The image type keeps bits 4 to 15, since the
  // 16-bit layout is recognised by its upper bits too; for blocks the element size and sign in
  // bits 4 to 11 are enough.
  const uint32_t img_type = image_format & 0xfff0u, blk_type = block_format & 0xff0u;
  uint8_t *planes[3] = {y, c1, c2};
  const int32_t pitches[3] = {y_pitch, c1_pitch, c2_pitch};
  if ((img_type & 0xff0u) == 0x10 && blk_type == 0x10) {
    for (int32_t r = 0; r < height; ++r) {
      uint8_t *p = Row(image, image_pitch, r);
      // Each row is walked three times, once per plane, with component c at element 3 x i + c.
      for (int c = 0; c < 3; ++c) {
        uint8_t *q = Row(planes[c], pitches[c], r);
        if (direction)
          for (int32_t i = 0; i < width; ++i) q[i] = p[3 * i + c];
        else
          for (int32_t i = 0; i < width; ++i) p[3 * i + c] = q[i];
      }
    }
    return;
  }
  if (img_type != 0x2020) return;  // 16-bit samples with 2 fraction bits
  for (int32_t r = 0; r < height; ++r) {
    auto *p = reinterpret_cast<uint16_t *>(image) + static_cast<ptrdiff_t>(r) * image_pitch;
    for (int c = 0; c < 3; ++c) {
      if (blk_type == 0x20) {
        // Load and store undo each other: 1000 becomes 4000, and (4000 + 2) >> 2 is 1000 again.
        // The added 2 rounds values changed in between: 4003 is stored as 1001.
        auto *q = reinterpret_cast<uint16_t *>(planes[c]) + static_cast<ptrdiff_t>(r) * pitches[c];
        if (direction)
          for (int32_t i = 0; i < width; ++i) q[i] = static_cast<uint16_t>(p[3 * i + c] * 4);
        else
          for (int32_t i = 0; i < width; ++i) p[3 * i + c] = static_cast<uint16_t>((q[i] + 2) >> 2);
      } else if (blk_type == 0x10) {
        // Going through 8 bits drops the low six bits: 1000 loads as 1032 >> 6 = 16 and is stored
        // back as 1024.
        uint8_t *q = Row(planes[c], pitches[c], r);
        if (direction)
          for (int32_t i = 0; i < width; ++i) q[i] = static_cast<uint8_t>((p[3 * i + c] + 32) >> 6);
        else
          for (int32_t i = 0; i < width; ++i) p[3 * i + c] = static_cast<uint16_t>(q[i] * 64);
      }
    }
  }
}

void VS31AccessChannel_C1C2(uint8_t *image, int32_t image_pitch, uint8_t *c1, int32_t c1_pitch, uint8_t *c2,
                            int32_t c2_pitch, int32_t pairs, int32_t rows, int32_t direction) {
  for (int32_t r = 0; r < rows; ++r) {
    // Sizes here are in chroma pairs, not pixels, so the caller converts them. Exchanging the c1
    // and c2 arguments handles the opposite byte order.
    uint8_t *p = Row(image, image_pitch, r);
    uint8_t *q1 = Row(c1, c1_pitch, r), *q2 = Row(c2, c2_pitch, r);
    if (direction)
      for (int32_t k = 0; k < pairs; ++k) q1[k] = p[2 * k], q2[k] = p[2 * k + 1];
    else
      for (int32_t k = 0; k < pairs; ++k) p[2 * k] = q1[k], p[2 * k + 1] = q2[k];
  }
}

void VS31AccessLuminChannel_YUYV_Arm(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch,
                                     int32_t width, int32_t height, int32_t direction) {
  AccessPairLuma(image, image_pitch, y, y_pitch, width, height, direction, 0, 2);
}

void VS31AccessLuminChannel_Y1VY0U(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, int32_t width,
                                   int32_t height, int32_t direction) {
  // Even pixels come from byte 2 and odd ones from byte 0, so with an odd width the last pixel
  // uses byte 2 of its group.
  AccessPairLuma(image, image_pitch, y, y_pitch, width, height, direction, 2, 0);
}

void VS31AccessLuminChannel_Y2C11(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, int32_t width,
                                  int32_t height, int32_t direction) {
  // Both luma bytes come first in each 4-byte group, so pixel 4 is at byte 8 and pixel 5 at byte
  // 9.
  AccessPairLuma(image, image_pitch, y, y_pitch, width, height, direction, 0, 1);
}

void VS31AccessLuminChannel_Y8C44(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, int32_t width,
                                  int32_t height, int32_t direction) {
  for (int32_t r = 0; r < height; ++r) {
    uint8_t *p = Row(image, image_pitch, r);
    uint8_t *q = Row(y, y_pitch, r);
    for (int32_t i = 0; i < width; ++i) {
      // Whole groups advance 16 bytes and the remainder picks one of the 8 luma bytes: pixel 10 is
      // at 16 + 2 = 18. Working per pixel lets any width through, unlike the three-plane transfer
      // of this layout.
      uint8_t *s = p + (i >> 3) * 16 + (i & 7);
      if (direction) q[i] = *s;
      else *s = q[i];
    }
  }
}

void VS31AccessLuminChannel_RGB888(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, int32_t width,
                                   int32_t height, int32_t direction) {
  AccessLumaColour(image, image_pitch, y, y_pitch, width, height, direction, 0, 1, 2);
}

void VS31AccessLuminChannel_BGR888(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, int32_t width,
                                   int32_t height, int32_t direction) {
  // The red weight goes to byte 2 and the blue weight to byte 0.
  AccessLumaColour(image, image_pitch, y, y_pitch, width, height, direction, 2, 1, 0);
}

void VS31AccessLuminChannel_RGB565(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, int32_t width,
                                   int32_t height, int32_t direction) {
  for (int32_t r = 0; r < height; ++r) {
    uint8_t *p = Row(image, image_pitch, r);
    uint8_t *q = Row(y, y_pitch, r);
    for (int32_t i = 0; i < width; ++i) {
      // Built from single bytes, low byte first, so neither the alignment of the row nor the byte
      // order of the machine matters.
      const uint32_t w = p[2 * i] | (uint32_t{p[2 * i + 1]} << 8);
      // The fields are shifted up to 8-bit scale with zeros below, so a full pixel is (248, 252,
      // 248) and loads as luma 250, not 255.
      const int32_t R = static_cast<int32_t>((w >> 11) << 3), G = static_cast<int32_t>(((w >> 5) & 63) << 2),
                    B = static_cast<int32_t>((w & 31) << 3);
      const int32_t lum = Luma(R, G, B);
      if (direction) {
        q[i] = static_cast<uint8_t>(lum);
        continue;
      }
      // Measured against the luma a load would give, so storing an unchanged block leaves the
      // pixels as they were.
      const int32_t d = q[i] - lum;
      if (d == 0) continue;
      // The sum is clamped at 8 bits and then cut back to 5, 6 and 5 bits without rounding. A
      // change of +3 therefore alters no field, while -1 lowers each nonzero field by one step.
      const uint32_t out = (uint32_t{SatU8(B + d)} >> 3) | ((uint32_t{SatU8(G + d)} >> 2) << 5) |
                           ((uint32_t{SatU8(R + d)} >> 3) << 11);
      p[2 * i] = static_cast<uint8_t>(out), p[2 * i + 1] = static_cast<uint8_t>(out >> 8);
    }
  }
}

// --- Mirror fill -----------------------------------------------------------------------------

void VS31MirrorFill(uint8_t *data, int32_t width, int32_t height, int32_t pitch, uint32_t format,
                    const VS31Border *rect) {
  if (VS31ElemSize(format) != 1 || !data) return;
  const int32_t l = rect->left, t = rect->top, r = rect->right, b = rect->bottom;
  // An empty inner rectangle has no pixels to reflect, so the block is left alone.
  if (l >= r || t >= b) return;
  // The reach to the right is limited to one inner width: with width 12, left 2 and right 5, R is
  // 8 and columns 8 to 11 stay unfilled. B limits the rows in the same way.
  const int32_t R = (r - l < width - r) ? 2 * r - l : width;
  const int32_t B = (b - t < height - b) ? 2 * b - t : height;
  for (int32_t y = t; y < b; ++y) {
    uint8_t *row = Row(data, pitch, y);
    // With l = 2, columns 1 and 0 take columns 3 and 4. The test in the loop keeps the source
    // inside the row.
    for (int32_t d = 1; d <= l; ++d)
      if (l + d < width) row[l - d] = row[l + d];
    // Runs after the left side because its last source can be a column filled there: with l = 2
    // and r = 5, columns 5, 6, 7 take 3, 2, 1.
    for (int32_t c = r; c < R; ++c)
      if (2 * (r - 1) - c >= 0) row[c] = row[2 * (r - 1) - c];
  }
  // Whole rows are copied from column 0 up to R, so the corners come from the side columns filled
  // above. The row loop must therefore finish first.
  for (int32_t d = 1; d <= t; ++d)
    if (t + d < height) std::memcpy(Row(data, pitch, t - d), Row(data, pitch, t + d), static_cast<size_t>(R));
  // Row b takes row b - 2, because the edge row b - 1 is the mirror axis.
  for (int32_t y = b; y < B; ++y)
    if (2 * (b - 1) - y >= 0) std::memcpy(Row(data, pitch, y), Row(data, pitch, 2 * (b - 1) - y), static_cast<size_t>(R));
}

// The rectangle follows the image edges, not the valid area. Border pixels that lie within the
// image are left as they are, so they must have been loaded already.
void VS31CB_AutoMirrorFill(const VS31BorderBlock *block, int32_t extra_width, int32_t extra_height) {
  VS31Border rect;
  // Here the border structure holds block coordinates, not margins. With border.left 8 and x 3 the
  // block starts 5 columns before the image, so left is 5.
  rect.left = std::max(0, block->border.left - block->x);
  rect.top = std::max(0, block->border.top - block->y);
  // Continuing that example, an image 20 wide without extras ends at block column 20 - 3 + 8 = 25,
  // and a block 32 wide is filled from there. A block wholly inside the image gets its full size
  // as rectangle, and nothing is filled.
  rect.right = std::min(block->width, block->imageWidth + extra_width - block->x + block->border.left);
  rect.bottom = std::min(block->height, block->imageHeight + extra_height - block->y + block->border.top);
  VS31MirrorFill(block->data, block->width, block->height, block->pitch, block->format, &rect);
}

VS31_END
