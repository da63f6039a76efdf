// What the skin engine calls of the face region extractor: its five entry points and records
// (region_extraction/qxr_torvil.h). Internal to the face engine.
#ifndef QVS_REGION_H
#define QVS_REGION_H

#include "qxr_torvil.h"

#endif  // QVS_REGION_H
