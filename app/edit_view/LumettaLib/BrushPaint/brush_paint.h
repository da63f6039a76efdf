/* Brush-paint library: a stack of up to four picture layers of one size, round brushes that
 * stamp dabs into a layer's 8-bit mask or 24-bit colour image, and per-layer undo of whole
 * strokes kept as 32 x 32 tiles.
 *
 * Public interface, C only. Every function takes the stack handle first and does nothing, or
 * answers 0 or null, for a null handle, a layer index not below the layer count, a brush slot
 * outside 1..4 or without a brush, or a track index above 15. Main thread only: the library
 * takes no locks. No exception leaves it.
 *
 * Memory comes from the face engine's pool functions (mmem.h) over a null pool, that is the
 * heap. Every allocation is checked: a dab whose undo tiles or image cannot be had is skipped,
 * a stroke whose undo data cannot be had is refused, a create that fails leaves nothing behind.
 */
#ifndef LUMETTA_BRUSH_PAINT_H
#define LUMETTA_BRUSH_PAINT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel formats of the image records. */
#define MPAF_GRAY8 0x64000000u /* one byte a pixel */
#define MPAF_RGB24 0x16001777u /* three bytes a pixel */

/* Image record: the header, then the pixels in the same allocation. Only the first pitch and
 * plane are used; rows run top to bottom. */
typedef struct BPOffscreen {
  uint32_t dwPixelArrayFormat;
  int32_t lWidth;
  int32_t lHeight;
  int32_t lPitch[3];
  uint8_t *ppu8Plane[3];
} BPOffscreen;

/* Right and bottom exclusive; empty when left >= right or top >= bottom. */
typedef struct BPRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} BPRect;

typedef struct BPStack *BPHandle;

/* Layer kinds of BP_SetLayer. */
#define BP_LAYER_BACKGROUND 1 /* colour, mask, composed over a source image */
#define BP_LAYER_DIRTY 2      /* colour and mask (any kind not listed here) */
#define BP_LAYER_EFFECT 3     /* colour, mask, composed over a source image */
#define BP_LAYER_MASK 4       /* mask only */

/* Tool types of BP_AddBrush. */
#define BP_TOOL_PAINT 1
#define BP_TOOL_ERASE 2
#define BP_TOOL_MASK 3

/* Brush property ids of BP_SetBrushProperty. */
#define BP_PROP_SIZE 1
#define BP_PROP_HARDNESS 2
#define BP_PROP_COLOR 3
#define BP_PROP_SPACING 4
#define BP_PROP_RANDOM_MIN 5
#define BP_PROP_SIZE_MODE 6
#define BP_PROP_VELOCITY 7
#define BP_PROP_RANDOM_MAX 8
#define BP_PROP_FLOW 9
#define BP_PROP_OPACITY 13
#define BP_PROP_VELOCITY_SAMPLING 14
#define BP_PROP_INTERPOLATION 26
#define BP_PROP_MIN_MOVEMENT 27

/* A stack of layer_count (1..4; more are cut to 4) empty layers of the base size, with an undo
 * stack of undo_depth strokes per layer (none below 1). Null when memory runs out or the size
 * is not positive. */
BPHandle BP_CreateStack(int32_t width, int32_t height, int32_t layer_count, int32_t undo_depth);
/* Frees the stack with its layers, brushes and undo steps. A null handle does nothing. */
void BP_DestroyStack(BPHandle stack);

/* Replaces the layer at the index with a new empty one of the kind. 1, or 0 on failure (the old
 * layer is then gone as well). */
int32_t BP_SetLayer(BPHandle stack, int32_t layer, int32_t kind, int32_t width, int32_t height);
/* Source pixels of a background or effect layer: 24 or 32 bits a pixel (the fourth byte is
 * dropped), or null data for black. 1 when taken. */
int32_t BP_SetLayerImage(BPHandle stack, int32_t layer, const uint8_t *data, int32_t bits,
                         int32_t pitch);
/* Colour pixels of an effect layer, composed over its source through its mask. */
int32_t BP_SetLayerEffect(BPHandle stack, int32_t layer, const uint8_t *data, int32_t bits,
                          int32_t pitch);

/* One brush of the tool for every layer; its slot 1..4, or 0 for an unknown tool, a fifth brush
 * or no memory. */
int32_t BP_AddBrush(BPHandle stack, int32_t tool);
int32_t BP_SetBrushProperty(BPHandle stack, int32_t slot, int32_t layer, int32_t id, int32_t value);
int32_t BP_InitBrush(BPHandle stack, int32_t slot, int32_t layer);

/* Strokes in base-size coordinates. Dabs are queued here and reach the pixels in
 * BP_RenderStroke. BP_BeginStroke answers 1 when the stroke started, 0 when it was refused. */
int32_t BP_BeginStroke(BPHandle stack, int32_t x, int32_t y, int32_t pressure, int32_t slot,
                       int32_t time, int32_t track);
int32_t BP_MoveStroke(BPHandle stack, int32_t x, int32_t y, int32_t pressure, int32_t time,
                      int32_t track);
int32_t BP_EndStroke(BPHandle stack, int32_t x, int32_t y, int32_t pressure, int32_t time,
                     int32_t track);
/* Applies the queued dabs of the brush on the layer; 1 and the changed rectangle, clipped to the
 * layer, when any pixel changed. */
int32_t BP_RenderStroke(BPHandle stack, int32_t slot, int32_t layer, BPRect *dirty);

/* Undo and redo of the layer's last stroke; 1 and the restored rectangle when pixels came
 * back, else 0 (a stroke that changed nothing is still one step). */
int32_t BP_Undo(BPHandle stack, BPRect *dirty, int32_t layer);
int32_t BP_Redo(BPHandle stack, BPRect *dirty, int32_t layer);
int32_t BP_CanUndo(BPHandle stack, int32_t layer);
int32_t BP_CanRedo(BPHandle stack, int32_t layer);
int32_t BP_IsModified(BPHandle stack, int32_t layer);
/* Clears the mask, composes the layer again and empties its undo steps. */
int32_t BP_ClearLayer(BPHandle stack, int32_t layer);
/* Composes the rectangle (null: all) of a background or effect layer. */
int32_t BP_ComposeLayer(BPHandle stack, const BPRect *rect, int32_t layer);
/* Writes the layer's pixels of the rectangle (null: all) into the buffer, 24 or 32 bits a pixel;
 * the 32-bit fourth byte is the mask of a dirty layer and 255 for a composed one. Without a
 * buffer rectangle the buffer holds the whole layer; with one, only that rectangle. */
int32_t BP_ExportLayer(BPHandle stack, int32_t layer, const BPRect *rect, uint8_t *buffer,
                       int32_t bits, int32_t pitch);
int32_t BP_ExportLayerRect(BPHandle stack, int32_t layer, const BPRect *rect, uint8_t *buffer,
                           const BPRect *buffer_rect, int32_t bits, int32_t pitch);

/* The layer's own images (not copies: a caller may write into them, as it loads a mask),
 * valid until the layer changes; null when it has none. */
BPOffscreen *BP_GetLayerDisplayImage(BPHandle stack, int32_t layer);
BPOffscreen *BP_GetLayerColorImage(BPHandle stack, int32_t layer);
BPOffscreen *BP_GetLayerMask(BPHandle stack, int32_t layer);

#ifdef __cplusplus
}
#endif

#endif /* LUMETTA_BRUSH_PAINT_H */
