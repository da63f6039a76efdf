/* Smile classifier: tells for each face of an image whether it smiles, from a 48 x 38 grey mouth
 * patch searched by boosted cascades of rectangle features. Plain functions over a memory pool
 * (mmem.h) that the caller creates; no threads. Result codes: 0 success, 2 bad argument, 4 out
 * of memory, 6 stopped by the abort callback, 0x8000 parameter size not 12, 0x9000 the out
 * engine already holds a handle. */
#ifndef LUMETTA_SMILE_SD_ENGINE_H
#define LUMETTA_SMILE_SD_ENGINE_H

#include <stdint.h>

#include "calyface.h" /* EngineImage */
#include "mmem.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  SD_OK = 0,
  SD_ERR_ARGUMENT = 2,
  SD_ERR_MEMORY = 4,
  SD_STOPPED = 6,
  SD_ERR_PARAM_SIZE = 0x8000,
  SD_ERR_NOT_EMPTY = 0x9000,
};

typedef struct SmileParam {
  int32_t size;  /* must be 12 */
  int32_t mode;  /* 0..4, the operating point */
  int32_t dual;  /* 0 or 1: a second cascade in the first pass */
} SmileParam;

typedef struct SDRect {
  int32_t left, top, right, bottom; /* image pixels, right and bottom inclusive */
} SDRect;

typedef struct SmileFaceList {
  const SDRect *rects;
  const int32_t *orientations; /* codes 1..12 */
  int32_t count;               /* 1..50 */
} SmileFaceList;

typedef struct SmileResult {
  SDRect *rects;   /* mouth rectangle of each smiling face, zeros for the others */
  int32_t *values; /* 1 smiling, 0 not */
  int32_t count;   /* faces handed in */
  int32_t found;   /* smiling faces */
} SmileResult;

/* Abort callback: called as callback(0, data); 1 asks to stop. */
typedef int32_t (*SDAbort)(int32_t reserved, void *data);

typedef struct SDEngine *SDHandle;

typedef struct SDVersion {
  int32_t major, minor, build, revision;
  const char *version;
  const char *date;
  const char *notice;
} SDVersion;

int32_t SD_Init(MMemMgrHandle pool, SDHandle *engine, const SmileParam *param);
int32_t SD_Process(SDHandle engine, const EngineImage *image, const SmileFaceList *faces, SmileResult *result,
                   SDAbort callback, void *data);
int32_t SD_ProcessTracked(SDHandle engine, const EngineImage *image, const SmileFaceList *faces,
                          SmileResult *result, SDAbort callback, void *data);
int32_t SD_UnInit(SDHandle engine);
const SDVersion *SD_GetVersion(void);
/* 1 when the built-in cascades are trained; 0 for the untrained placeholders, which reject
 * every window, so no face is found smiling. */
int32_t SD_TablesTrained(void);

#ifdef __cplusplus
}
#endif

#endif /* LUMETTA_SMILE_SD_ENGINE_H */
