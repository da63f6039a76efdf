// Blocks of the skin kit: planar working buffers of one channel cut out of an image, with a
// border around the valid area, and the transfers of a block's valid area between an image of
// any kit layout and blocks (one channel, or the three channels of a YUV layout at once), with
// mirror fill where a border reaches beyond the image. Internal to the face engine (and the
// program's own kit builds).
//
// Directions: nonzero loads the image into the block, 0 stores the block into the image. Block
// pitches count elements; packed image pitches count bytes.
#ifndef VS31_BLOCK_H
#define VS31_BLOCK_H

#include <cstdint>

#include "mmem.h"
#include "vs31_build.h"

VS31_BEGIN

// Columns and rows outside a block's valid area.
struct VS31Border {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct VS31Size {
  int32_t width;
  int32_t height;
};

// A planar buffer of one element type (format bits 4-11: size and sign). A block either owns
// its buffer (made by VS31B_Create) or is a view into another block's buffer.
struct VS31Block {
  uint8_t *data;
  uint32_t format;
  int32_t width;
  int32_t height;
  int32_t pitch;  // elements; width rounded up to 4 when the block allocates
};

// A block with a border. Block column c shows image column x - border.left + c, block row r
// image row y - border.top + r; (x - left, y - top) is the block origin.
struct VS31BorderBlock : VS31Block {
  VS31Border border;
  int32_t x;
  int32_t y;
  int32_t imageWidth;
  int32_t imageHeight;
};

inline int32_t VS31ElemSize(uint32_t format) { return static_cast<int32_t>((format >> 4) & 0xF); }
inline int32_t VS31ValidWidth(const VS31BorderBlock &b) { return b.width - b.border.left - b.border.right; }
inline int32_t VS31ValidHeight(const VS31BorderBlock &b) { return b.height - b.border.top - b.border.bottom; }
inline int32_t VS31OriginX(const VS31BorderBlock &b) { return b.x - b.border.left; }
inline int32_t VS31OriginY(const VS31BorderBlock &b) { return b.y - b.border.top; }
// Address of block element (column, row).
inline uint8_t *VS31BlockAt(const VS31Block &b, int32_t column, int32_t row) {
  return b.data + static_cast<ptrdiff_t>(VS31ElemSize(b.format)) * (static_cast<ptrdiff_t>(row) * b.pitch + column);
}

// --- Creation and release (0, or -201 when the pool is exhausted) --------------------------

// Sets format, width and height. A block that has data keeps its buffer and pitch (the caller
// sized the first allocation for the largest use); otherwise pitch = width rounded up to 4 and
// a buffer of element size x height x pitch bytes is taken.
int32_t VS31B_Create(MMemMgrHandle pool, VS31Block *block, uint32_t format, int32_t width, int32_t height);
int32_t VS31B_Init_Ex(MMemMgrHandle pool, VS31Block *block, uint32_t format, int32_t width, int32_t height);
// Stores the image size, sets x = y = 0, copies the border (zeros when null) and sizes the
// block to border + size.
int32_t VS31CB_Init_Ex(MMemMgrHandle pool, VS31BorderBlock *block, uint32_t format, const VS31Border *border,
                       const VS31Size *size, int32_t image_width, int32_t image_height);
// The same re-sizing, position and image size untouched.
int32_t VS31BE_Init_Ex(MMemMgrHandle pool, VS31BorderBlock *block, uint32_t format, const VS31Border *border,
                       int32_t valid_width, int32_t valid_height);
void VS31BE_Init(VS31BorderBlock *block, uint32_t format, const VS31Border *border, int32_t valid_width,
                 int32_t valid_height);
// Free data when set and null it.
void VS31B_Release(MMemMgrHandle pool, VS31Block *block);
void VS31CB_Release(MMemMgrHandle pool, VS31BorderBlock *block);
void VS31BE_Release(MMemMgrHandle pool, VS31BorderBlock *block);

// --- Views and position --------------------------------------------------------------------

// The valid area as a view.
void VS31BE_ValidBlock(VS31Block *out, const VS31BorderBlock *block);
// Moves the valid position to (x, y), keeping the block origin (left and top change).
void VS31CB_OffSetValidRect(VS31BorderBlock *block, int32_t x, int32_t y);

// --- Transfers -------------------------------------------------------------------------------

// A block-sized rectangle whose top-left is image pixel (x, y). Step 1 copies whole rows (the
// channel is ignored, both sides use the block's element size); otherwise one strided channel.
// Image pitches count elements of the image's element size.
void VS31B_UpdateBlock(const VS31Block *block, uint8_t *image, int32_t image_pitch, uint32_t image_format,
                       int32_t step, int32_t channel, int32_t x, int32_t y, int32_t direction);
// The valid area at the block's (x, y); nothing when x or y lies at or beyond the image size.
void VS31CB_UpdateValid(const VS31BorderBlock *block, int32_t direction, uint8_t *image, int32_t image_pitch,
                        uint32_t image_format, int32_t step, int32_t channel);
// Pixel i of a row is image element channel + i x step. 0, or -701 for element sizes other
// than 1 and 2 (nothing moved).
int32_t VS31AccessChannel(uint8_t *image, int32_t image_pitch, uint8_t *block, int32_t block_pitch, int32_t width,
                          int32_t height, int32_t step, int32_t channel, uint32_t block_format, int32_t direction);

// Three-channel layout transfers: width x height image pixels between an interleaved image
// (pitch in bytes) and the Y, C1, C2 blocks; chroma blocks of the 4:2:2 layouts are half as
// wide. Widths are whole groups (2 pixels, 8 for Y8U4V4).
void VS31AccessChannel_YC1YC2(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, uint8_t *c1,
                              int32_t c1_pitch, uint8_t *c2, int32_t c2_pitch, int32_t width, int32_t height,
                              int32_t direction);
void VS31AccessChannel_C1YC2Y(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, uint8_t *c1,
                              int32_t c1_pitch, uint8_t *c2, int32_t c2_pitch, int32_t width, int32_t height,
                              int32_t direction);
void VS31AccessChannel_Y1VY0U(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, uint8_t *c1,
                              int32_t c1_pitch, uint8_t *c2, int32_t c2_pitch, int32_t width, int32_t height,
                              int32_t direction);
void VS31AccessChannel_Y8C44(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, uint8_t *c1,
                             int32_t c1_pitch, uint8_t *c2, int32_t c2_pitch, int32_t width, int32_t height,
                             int32_t direction);
// Packed 4:4:4 (Y U V bytes, or 16-bit samples with 2 fraction bits, format bits 4-15 0x202).
// Image pitch in elements; image format with bits 0-3 cleared. Combinations: 8-bit image and
// blocks; 16-bit image and 16-bit blocks (load v x 4, store (v + 2) >> 2); 16-bit image and
// 8-bit blocks (load (v + 32) >> 6, store v x 64). Others move nothing.
void VS31AccessChannel_YC1C2(uint8_t *image, int32_t image_pitch, uint32_t image_format, uint8_t *y, int32_t y_pitch,
                             uint8_t *c1, int32_t c1_pitch, uint8_t *c2, int32_t c2_pitch, uint32_t block_format,
                             int32_t width, int32_t height, int32_t direction);
// The interleaved chroma plane of the two-plane layouts: `pairs` pairs per row, any count.
void VS31AccessChannel_C1C2(uint8_t *image, int32_t image_pitch, uint8_t *c1, int32_t c1_pitch, uint8_t *c2,
                            int32_t c2_pitch, int32_t pairs, int32_t rows, int32_t direction);

// Luma transfers (image pitch in bytes); chroma bytes are never written.
void VS31AccessLuminChannel_YUYV_Arm(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch,
                                     int32_t width, int32_t height, int32_t direction);
void VS31AccessLuminChannel_Y1VY0U(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, int32_t width,
                                   int32_t height, int32_t direction);
void VS31AccessLuminChannel_Y2C11(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, int32_t width,
                                  int32_t height, int32_t direction);
void VS31AccessLuminChannel_Y8C44(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, int32_t width,
                                  int32_t height, int32_t direction);
// Colour layouts: luma (9798 R + 19235 G + 3736 B + 16384) >> 15 on load; a store adds the luma
// change to each component (saturating) and leaves pixels whose luma did not change unwritten.
void VS31AccessLuminChannel_RGB888(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, int32_t width,
                                   int32_t height, int32_t direction);
void VS31AccessLuminChannel_BGR888(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, int32_t width,
                                   int32_t height, int32_t direction);
void VS31AccessLuminChannel_RGB565(uint8_t *image, int32_t image_pitch, uint8_t *y, int32_t y_pitch, int32_t width,
                                   int32_t height, int32_t direction);

// --- Mirror fill -----------------------------------------------------------------------------

// Fills the block outside [left, right) x [top, bottom) by reflection about the edge pixels
// (the edge pixel not repeated): left, right, top, bottom in that order. 1-byte elements only.
void VS31MirrorFill(uint8_t *data, int32_t width, int32_t height, int32_t pitch, uint32_t format,
                    const VS31Border *rect);
// Mirror-fills around the part of the block that lies inside its image (grown by the extras).
void VS31CB_AutoMirrorFill(const VS31BorderBlock *block, int32_t extra_width, int32_t extra_height);

VS31_END

#endif  // VS31_BLOCK_H
