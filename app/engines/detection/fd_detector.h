/* Face detector: finds the faces in a photo and reports, per face, a square rectangle in image
 * pixels and an orientation code.
 *
 * A plain C engine over a caller-made memory pool (mmem.h): FD_Init builds an engine for photos
 * up to 20 x factor working pixels, FD_Detect runs one detection, FD_UnInit releases the engine.
 * An engine owns three worker threads from FD_Init to FD_UnInit; one engine serves one call at a
 * time, and different engines may detect at the same time on different threads.
 */
#ifndef LUMETTA_DETECTION_FD_DETECTOR_H
#define LUMETTA_DETECTION_FD_DETECTOR_H

#include <stdint.h>

#include "calyface.h" /* EngineImage */
#include "mmem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define FD_OK 0
#define FD_ERR_MODEL 1  /* a built-in model could not be loaded */
#define FD_ERR_PARAM 2  /* bad parameter or image */
#define FD_ERR_MEMORY 4 /* out of memory or threads, or a null engine in FD_Detect */

/* Orientation codes, steps of 30 degrees of in-plane rotation. */
#define FD_OR_0 1
#define FD_OR_90 2
#define FD_OR_270 3
#define FD_OR_180 4
#define FD_OR_30 5
#define FD_OR_60 6
#define FD_OR_120 7
#define FD_OR_150 8
#define FD_OR_210 9
#define FD_OR_240 10
#define FD_OR_300 11
#define FD_OR_330 12

/* A rectangle in pixels, right and bottom inclusive. */
typedef struct FDRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} FDRect;

/* The caller's result record. The caller owns both arrays; each holds at least the engine's
 * maximum face count. */
typedef struct FaceDetectResult {
  FDRect *rects;
  int32_t count;
  int32_t *codes;
} FaceDetectResult;

/* Progress callback: (record with the faces so far, in image pixels; data) when a level queues
 * candidates for verification, and (null, data) when a candidate fails verification; a non-zero
 * answer to the second form ends the verification of the current level. */
typedef int32_t (*FDCallback)(FaceDetectResult *record, void *data);

typedef struct FDEngine *FDHandle;

typedef struct FDVersion {
  int32_t major, minor, build, revision;
  const char *version;
  const char *date;
  const char *notice;
} FDVersion;

/* Builds an engine in `pool`. mode: 1 all three rotations at every level, 2 all three until the
 * first face then its rotation only, 3 upright, 4 turned by 90 degrees, 5 by 270 degrees, 6
 * upright three times; other values mean 1. factor: 1..51 (working size 20 x factor).
 * max_faces >= 1. FD_OK, FD_ERR_PARAM, FD_ERR_MODEL or FD_ERR_MEMORY; *engine is null on
 * failure and nothing is left allocated. */
int32_t FD_Init(MMemMgrHandle pool, FDHandle *engine, int32_t mode, int32_t factor, int32_t max_faces);

/* One detection. The lowest bit of the image's width and height is cleared in the caller's
 * record. Accepted formats: 0x601 (Y, U, V planes 4:2:0), 0x603 (4:2:2 planes, chroma read every
 * second row), 0x501 (packed Y0 U Y1 V), 0x701 (one grey plane); planes must be set and pitches
 * wide enough. second_image: 1 adds a contrast-enhanced pass, any other value means 0.
 * result->count is always written (0 on failure and for images with one side more than 7 times
 * the other). FD_OK, FD_ERR_PARAM, or FD_ERR_MEMORY (also for a null engine). */
int32_t FD_Detect(MMemMgrHandle pool, FDHandle engine, EngineImage *image, int32_t second_image,
                  FaceDetectResult *result, FDCallback callback, void *callback_data, int32_t reserved1,
                  int32_t reserved2);

/* Releases the engine (its threads are joined). A null engine does nothing. Always FD_OK. */
int32_t FD_UnInit(MMemMgrHandle pool, FDHandle engine);

const FDVersion *FD_GetVersion(void);

/* 0 highest score first, 1 nearest the image centre first, 2 largest first; other values 0.
 * FD_ERR_PARAM for a null engine, else FD_OK. */
int32_t FD_SetResultOrder(FDHandle engine, int32_t criterion);
/* Modes 2..5 as in FD_Init; any other value means 3. */
int32_t FD_SetOrientation(FDHandle engine, int32_t mode);
/* Output limit n for 1 <= n <= maximum face count, else the maximum face count. */
int32_t FD_SetMaxOutput(FDHandle engine, int32_t n);

#ifdef __cplusplus
}
#endif

#endif /* LUMETTA_DETECTION_FD_DETECTOR_H */
