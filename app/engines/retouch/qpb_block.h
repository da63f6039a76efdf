// Block transfer between an image and the blocks of a kit block iterator (one block per channel,
// or the luminance alone), and the detail levels of block pyramids. Built on the program's first
// build of the skin kit.
#pragma once

#include <cstdint>

#include "mmem.h"
#include "vs31_block.h"
#include "vs31_img.h"
#include "vs31_pyramid.h"

// Moves level 0 of the iterator's pyramids between the image and their blocks: direction 1 loads
// (the part of each block inside the image, then a mirror fill), 0 stores each block's valid area.
// With as many pyramids as the layout has channels every channel has its own block; otherwise
// the luminance alone moves. Layouts it does not handle move nothing. Always 0.
int32_t qpbUpdateImgBlock(VS31ImgPyramid *iterator, const VS31Img *image, int32_t direction);
// One channel between interleaved image memory (`step` bytes between samples, first sample at
// `offset`) and the block at its position. Loading reads only what lies inside the image.
void qpbUpdateChannelBlock(VS31BorderBlock *block, int32_t direction, uint8_t *image, int32_t pitch,
                           uint32_t sample_code, int32_t step, int32_t offset);
// Reduces level i into level i + 1 and forms detail i = level i - expansion of level i + 1, for
// every level; `luma` (one record per level, or null) receives a copy of each level. 0 or the
// first kernel error.
int32_t qpbPyramidAnalysis(MMemMgrHandle pool, VS31Pyramid *pyramid, VS31LevelOut *luma);
// qpbPyramidAnalysis over every pyramid of the iterator; the first error is returned.
int32_t qpbIteratorAnalysis(MMemMgrHandle pool, VS31ImgPyramid *iterator);
// The 1 2 1 reduction of [left, right) x [top, bottom) (target pixels). Nothing (0) for an empty
// rectangle or a sample code other than 16.
int32_t qpbReduceBlock(MMemMgrHandle pool, const uint8_t *src, int32_t src_pitch, int32_t src_width,
                       int32_t src_height, int32_t left, int32_t right, int32_t top, int32_t bottom, uint8_t *dst,
                       int32_t dst_pitch, uint32_t sample_code);
