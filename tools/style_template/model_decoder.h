// The face engine's model-image decoder over the image layer: the encoded file is decoded into a
// plane from the engine's pool, 24-bit (blue first) for colour images and 8-bit for grey ones.
// Hand it to QCF_Create in QCF_CreateConfig::decode_image.
#pragma once

#include <cstdint>

#include "calyface.h"

namespace lumetta::style_template {

// 0; -2 bad arguments; -101 undecodable bytes; -201 no pool memory.
int32_t DecodeModelImage(MMemMgrHandle pool, const void *data, int32_t size, uint8_t **plane, int32_t *width,
                         int32_t *height, int32_t *bits);

}  // namespace lumetta::style_template
