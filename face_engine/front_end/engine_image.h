// Engine images: checks, the copy that starts processing, and the translations into the image
// records of the skin, makeup and reshaping engines and of the feature-point drawing.
// Internal to the face engine. The records only point at the caller's pixels.
#ifndef OVANTIS_ENGINE_IMAGE_H
#define OVANTIS_ENGINE_IMAGE_H

#include <stdint.h>

#include "belvane.h"
#include "calyface.h"
#include "qvs_image.h"
#include "reshaping/rvy_image.h"

// -2 for a null image or a width or height not positive; else 0.
QCF_Result qcfImageCheck(const EngineImage *image);
// One of the eight codes QCF_Process accepts.
bool qcfIsPipelineFormat(int32_t format);

// Format code translations; codes a table does not list become 0 (skin, reshaping) or stay
// unchanged (makeup, drawing).
uint32_t qcfSkinFormat(int32_t format);
uint32_t qcfMakeupFormat(int32_t format);
// A parameter block's model for the makeup engine: its image record with the makeup format code
// (planes and pitches as they are), its colour entries as the points.
QBVModel qcfMakeupModel(const QCF_Model *model);
// The contact lens's mode for a model: 1 when its name holds "actual" anywhere, else 0.
int32_t qcfLensMode(const QCF_Model *model);
int32_t qcfReshapeFormat(int32_t format);
int32_t qcfDrawingFormat(int32_t format);

// Skin engine record: packed formats in the chunky view (plane 0's pitch and pointer), planar
// and semi-planar ones in the planar view; other formats only width, height and code 0.
void qcfImageToSkin(const EngineImage *src, QVS_Image *out);
// Makeup engine record: the same words with the makeup code.
void qcfImageToMakeup(const EngineImage *src, QBVImage *out);
// Reshaping engine record: width, height, code, and for the packed formats plane 0's pitch and
// pointer; everything else zero.
void qcfImageToReshape(const EngineImage *src, RVY_Image *out);
// Drawing image: the same words with the drawing code.
void qcfImageToDrawing(const EngineImage *src, EngineImage *out);

// Copies the source's planes onto the destination, the first step of processing. Equal pitches
// copy each plane as one block of height x pitch bytes (half the height for 4:2:0 chroma,
// truncated); unequal pitches copy row by row, each side by its own pitch. Planes that are the
// same memory are skipped.
// 0; -2 null images, missing planes or pitches below a row; -101 format outside the pipeline's
// eight; -102 width, height or format differ, or a destination pitch below a row's bytes.
QCF_Result qcfImageCopy(const EngineImage *src, EngineImage *dst);

#endif  // OVANTIS_ENGINE_IMAGE_H
