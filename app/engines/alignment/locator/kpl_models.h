// The key-point locator's built-in cascades, generated into the build by tools/locator/kpl_make_models:
// each either trained (its flag true) or an untrained placeholder that rejects every window.
#ifndef LUMETTA_LOCATOR_KPL_MODELS_H
#define LUMETTA_LOCATOR_KPL_MODELS_H

#include <cstddef>
#include <cstdint>

extern const uint8_t kKplNoseCascade[];
extern const size_t kKplNoseCascadeBytes;
extern const uint8_t kKplMouthCascade[];
extern const size_t kKplMouthCascadeBytes;
extern const uint8_t kKplEyeModel[];
extern const size_t kKplEyeModelBytes;
extern const uint8_t kKplFaceCascade[];
extern const size_t kKplFaceCascadeBytes;
extern const bool kKplNoseCascadeTrained;
extern const bool kKplMouthCascadeTrained;
extern const bool kKplEyeModelTrained;
extern const bool kKplFaceCascadeTrained;
extern const bool kKplModelsTrained;  // all four trained

#endif  // LUMETTA_LOCATOR_KPL_MODELS_H
