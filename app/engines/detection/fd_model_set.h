// The detector's model set: the 16 view cascades and 11 verifiers, loaded in slot order from
// the built-in tables (or any other set of tables in the stored format).
#ifndef LUMETTA_DETECTION_FD_MODEL_SET_H
#define LUMETTA_DETECTION_FD_MODEL_SET_H

#include "fd_models.h"

constexpr int32_t kFdViewCount = 16;
constexpr int32_t kFdVerifierCount = 11;
// Scale count the detector loads every model with.
constexpr int32_t kFdModelScales = 5;

// For each slot, the slot of its base model when it is a mirror table, else -1.
extern const int8_t kFdViewBaseSlot[kFdViewCount];
extern const int8_t kFdVerifierBaseSlot[kFdVerifierCount];

// The tables compiled into the program from app/engines/detection/models.
extern const FDTable kFdBuiltinViewTables[kFdViewCount];
extern const FDTable kFdBuiltinVerifierTables[kFdVerifierCount];
// False while the built-in set is the untrained placeholder (it rejects every window).
extern const bool kFdBuiltinTablesTrained;

struct FDModelSet {
  FDViewCascade *views[kFdViewCount];
  FDVerifier *verifiers[kFdVerifierCount];
};

// Result of loading a model set: the detector's own codes.
constexpr int kFdOk = 0;
constexpr int kFdModelNotLoaded = 1;

// Loads the 16 view cascades (base before mirror), then the 11 verifiers. On any failure every
// model loaded so far is released, *set is cleared and the answer is kFdModelNotLoaded.
int fdModelSetLoad(MMemMgrHandle pool, const FDTable *view_tables, const FDTable *verifier_tables,
                   FDModelSet *set);
// Releases every model (mirrors before their bases) and clears the set.
void fdModelSetRelease(FDModelSet *set, MMemMgrHandle pool);

#endif  // LUMETTA_DETECTION_FD_MODEL_SET_H
