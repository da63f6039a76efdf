// Loading and release of the detector's whole model set.
#include "fd_model_set.h"

#include <cstring>

// Builds the models one slot at a time, handing each mirror table the already loaded model whose
// parameters and scores it shares. The two arrays name that base, and since each base slot is
// lower than its mirror's, one ascending pass finds it ready: view 4, for example, builds on view
// 3.
const int8_t kFdViewBaseSlot[kFdViewCount] = {-1, -1, 1, -1, 3, -1, 5, -1, 7, -1, 9, -1, -1, 12, -1, 14};
const int8_t kFdVerifierBaseSlot[kFdVerifierCount] = {-1, 0, -1, 2, -1, 4, -1, -1, 7, -1, 9};

int fdModelSetLoad(MMemMgrHandle pool, const FDTable *view_tables, const FDTable *verifier_tables,
                   FDModelSet *set) {
  if (!set) return kFdModelNotLoaded;
  // Null slots let a failed load be released from any point, because the release walks all slots,
  // filled or not.
  std::memset(set, 0, sizeof *set);
  if (!view_tables || !verifier_tables) return kFdModelNotLoaded;
  for (int32_t i = 0; i < kFdViewCount; ++i) {
    const FDViewCascade *base = kFdViewBaseSlot[i] >= 0 ? set->views[kFdViewBaseSlot[i]] : nullptr;
    set->views[i] = fdViewCascadeLoad(pool, base, &view_tables[i], kFdModelScales);
    if (!set->views[i]) {
      fdModelSetRelease(set, pool);
      return kFdModelNotLoaded;
    }
  }
  for (int32_t i = 0; i < kFdVerifierCount; ++i) {
    const FDVerifier *base = kFdVerifierBaseSlot[i] >= 0 ? set->verifiers[kFdVerifierBaseSlot[i]] : nullptr;
    set->verifiers[i] = fdVerifierLoad(pool, base, &verifier_tables[i], kFdModelScales);
    if (!set->verifiers[i]) {
      fdModelSetRelease(set, pool);
      return kFdModelNotLoaded;
    }
  }
  return kFdOk;
}

void fdModelSetRelease(FDModelSet *set, MMemMgrHandle pool) {
  if (!set) return;
  // Descending order frees a mirror while its base still exists.
  for (int32_t i = kFdVerifierCount - 1; i >= 0; --i) fdVerifierRelease(&set->verifiers[i], pool);
  for (int32_t i = kFdViewCount - 1; i >= 0; --i) fdViewCascadeRelease(&set->views[i], pool);
}
