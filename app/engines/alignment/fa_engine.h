/* Face alignment engine: turns one face rectangle into 95 feature points. This header holds the
 * records that pass between the entry points, face preparation (FA_PrepareFace), the stage
 * models and their configuration records. Plain functions over the caller's memory pool
 * (mmem.h); no threads, no state between calls.
 *
 * Result codes: 0 success, 2 pool exhausted, 3 missing model, image or points, 4 a format with no
 * conversion, 5 a preparation mode other than 1 to 3 or a face rectangle whose crop is empty. */
#ifndef LUMETTA_ALIGNMENT_FA_ENGINE_H
#define LUMETTA_ALIGNMENT_FA_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "calyface.h" /* EngineImage */
#include "engine_records.h" /* FeaturePoints95 */
#include "mmem.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  FA_OK = 0,
  FA_ERR_MEMORY = 2,
  FA_ERR_MISSING = 3,
  FA_ERR_FORMAT = 4,
  FA_ERR_MODE = 5,
};

/* Length of "config.dat": the learner responses of all four stages. */
#define FA_CONFIG_BYTES 1268480

/* The working image. `data` belongs to the caller, who sets it before FA_PrepareFace and makes
 * it hold at least height * pitch bytes (the driver's 52,428,800 bytes always do). */
typedef struct FaWorkImage {
  uint32_t format; /* 0x501 after FA_PrepareFace */
  uint8_t *data;
  int32_t width;   /* 400 or 800 */
  int32_t height;
  int32_t pitch;   /* 2 x width */
} FaWorkImage;

/* The face rectangle in working-image pixels. */
typedef struct FaFaceBox {
  int32_t x, y, width, height;
} FaFaceBox;

/* A quarter-turn about the face centre that stage 4 undoes: x' = a(x - centreX) + b(y - centreY)
 * + centreX, y' = -b(x - centreX) + a(y - centreY) + centreY. c and d are not read. */
typedef struct FaOrientation {
  int32_t a, b, centreX, c, d, centreY;
} FaOrientation;

/* The crop in photo pixels and the working width it was scaled to. */
typedef struct FaCrop {
  int32_t left, top, cropWidth, workWidth;
} FaCrop;

/* Cuts a square of about twice the face width around the face out of `src`, scales it to a
 * working width of 400 (faces up to 400 pixels wide) or 800 by nearest neighbour and writes it as
 * YUYV into work->data; mode 2 and 3 turn it a quarter turn about the face centre. Source formats
 * 0x501, 0x506, 0x601, 0x603, 0x801 and 0x803; packed sources keep rows 2 x width apart, planar
 * ones their planes width (luma) and width / 2 (chroma) bytes a row.
 * 0; 2 pool exhausted; 3 a null record or source plane; 4 another source format (nothing
 * written); 5 a crop with no positive width or height, or fewer than two working rows (nothing
 * written); 5 a mode other than 1 to 3, after everything but the orientation was written. */
int32_t FA_PrepareFace(MMemMgrHandle pool, const EngineImage *src, FaWorkImage *work, int32_t mode, int32_t x,
                       int32_t y, int32_t width, int32_t height, FaFaceBox *box, FaOrientation *orientation,
                       FaCrop *crop);

/* One search configuration of a stage; each stage fills its own flag area. */
typedef struct FaStageConfig {
  uint32_t useShapeModel;
  int32_t firstLevel; /* coarsest level searched */
  int32_t lastLevel;  /* finest level searched */
  uint8_t searchRadius;
  uint8_t shapeModes;
  uint8_t stage1Flags[3][95];
  uint8_t eyePairFlags[3][24];
  uint8_t stage2Flags[3][12];
  uint8_t stage3Flags[3][12];
  uint8_t stage4Flags[3][20];
  uint8_t spare;
} FaStageConfig;

typedef struct FaModel FaModel;

/* Stage models built from the configuration blob (the bytes of "config.dat") and the built-in
 * tables, in the pool. `config_bytes` must be FA_CONFIG_BYTES: a shorter or longer blob, a null
 * blob or an exhausted pool gives none, and leaves nothing allocated. */
FaModel *FA_CreateStage1Model(MMemMgrHandle pool, const uint8_t *config, size_t config_bytes);
FaModel *FA_CreateStage2Model(MMemMgrHandle pool, const uint8_t *config, size_t config_bytes);
FaModel *FA_CreateStage3Model(MMemMgrHandle pool, const uint8_t *config, size_t config_bytes);
FaModel *FA_CreateStage4Model(MMemMgrHandle pool, const uint8_t *config, size_t config_bytes);

/* Free every block of the model and clear the variable; an empty variable is left alone. */
void FA_ReleaseStage1Model(FaModel **model, MMemMgrHandle pool);
void FA_ReleaseStage2Model(FaModel **model, MMemMgrHandle pool);
void FA_ReleaseStage3Model(FaModel **model, MMemMgrHandle pool);
void FA_ReleaseStage4Model(FaModel **model, MMemMgrHandle pool);

/* Writes "1.2.0.15" and its terminating zero into `buffer` (at least 9 bytes); returns it. */
char *FA_GetVersion(char *buffer);

/* True when the built-in tables and the "config.dat" written beside them come from training;
 * false for the untrained placeholders. */
int32_t FA_TablesTrained(void);

#ifdef __cplusplus
}
#endif

#endif /* LUMETTA_ALIGNMENT_FA_ENGINE_H */
