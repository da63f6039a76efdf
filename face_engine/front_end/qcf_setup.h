// Face set-up internals: feature groups, their inverse, the per-face statuses and the call
// status. Internal to the face engine.
#ifndef OVANTIS_QCF_SETUP_H
#define OVANTIS_QCF_SETUP_H

#include <stdint.h>

#include "calyface.h"
#include "qcf_internal.h"

// Orientation code of a roll angle: 0 -> 1, 90 -> 2, 270 -> 3, 180 -> 4, other multiples of 30
// 5 to 12, anything else 0.
int32_t qcfOrientationCode(int32_t roll);

// The status word of the block at word index `index` (0, 1, 3, 4, 6, 8, 10, 12, 15, 18, ...);
// null for an index that is not a status word.
uint32_t *qcfStatusWordAt(QCF_Param *param, int32_t index);

// Sets face f's nibble to 4 in the status words its point count does not allow.
void _UpdateStatusByFeatures(const QCF_FacePoints *points, QCF_Param *param, int32_t face);

// Writes one face's feature groups back into its 95-point array (the inverse of the group fill).
void _Features2Outline(const QCF_FaceFeatures *features, QCF_FacePoints *points);

// Frees the face's point buffer and zeroes its entry.
void _FreeFeaturesMem(MMemMgrHandle pool, QCF_FaceFeatures *features);

// Allocates and lays out a face's point buffer for a layout nibble (0, 1, 3; 2 leaves the entry
// empty) and the seven-point-lip flag. 0 or -201.
QCF_Result qcfLayoutFeatures(MMemMgrHandle pool, QCF_FaceFeatures *features, uint32_t layout, bool seven_point_lips);

// Fills the groups of a laid-out entry from the face's points, by the face's own count.
void qcfFillFeatures(const QCF_FacePoints *points, QCF_FaceFeatures *features);

// Detects face f's irises into its iris record and logs the time; the detection's code (logged
// as a sub-engine error when log_error is set).
int32_t qcfDetectIris(QCF_Engine *h, int32_t face, bool log_error);

#endif  // OVANTIS_QCF_SETUP_H
