// The parameter block: defaults, per-face status nibbles and the merge of a caller's block.
// Internal to the face engine.
#ifndef OVANTIS_QCF_PARAM_H
#define OVANTIS_QCF_PARAM_H

#include <stdint.h>

#include "calyface.h"

// Status nibble of face f (0 to 7) in a status word; 0 for faces outside 0 to 7.
uint32_t qcfStatusOf(uint32_t word, int32_t face);
// Writes the nibble of face f; faces outside 0 to 7 are ignored.
void qcfSetStatus(uint32_t *word, int32_t face, uint32_t status);

// Rebuilds the block as a reset does before looking at the faces' point layouts: all words
// zero; every status word but skin colour and the lower eye line, lower lashes and lip tattoo
// words 0x44444444 (those three stay 0); the default levels, colours and counts; then the
// nibble of each face below face_count (at most 8) set to 2 in every status word but skin colour.
void qcfParamReset(QCF_Param *param, int32_t face_count);

// Working copies: word for word, except the unsupported skin-colour words, which the working
// copy always holds as zero and which the copy back leaves as they are.
void _QCFParam2Feature(const QCF_Param *param, QCF_Param *work);
void _FeatureParam2QCF(const QCF_Param *work, QCF_Param *param);

// Merges face f's nibble of a caller's status word into the current one and logs the outcome
// with the feature's index and name. Only features the engine made available (1 or 2) change.
void _UpdateStatusByUser(int32_t index, uint32_t *current, uint32_t caller, int32_t face, const char *name);

// Merges a caller's block into the current block for faces first to first + count - 1 (faces
// outside 0 to 7 are skipped), then logs the final block. Counts taken from the caller are
// clamped to what the arrays hold.
void _ParamUpdate(QCF_Param *current, const QCF_Param *caller, int32_t first, int32_t count);

#endif  // OVANTIS_QCF_PARAM_H
