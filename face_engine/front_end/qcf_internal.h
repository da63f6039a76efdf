// Face engine front end: the handle record and the library-wide services (log, clock, random,
// memory wrappers) that every part of the engine uses. Internal to the library; never installed.
#ifndef OVANTIS_QCF_INTERNAL_H
#define OVANTIS_QCF_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "calyface.h"

// Points of one face: up to 95 (x, y) pairs and their count (0, 4, 16 or 95).
struct QCF_FacePoints {
  QCF_Point points[QCF_MAX_POINTS];
  int32_t count;
};

struct QCF_Engine {
  MMemMgrHandle pool;  // every allocation of the engine goes through it
  int32_t face_count;  // faces of the current image, 0 to 8
  int32_t face_rects[QCF_MAX_FACES][4];  // left, top, right, bottom
  int32_t face_roll[QCF_MAX_FACES];      // degrees
  int32_t face_orient[QCF_MAX_FACES];    // orientation codes derived from the roll angles
  EngineImage image;                     // image of the last reset
  QCF_CreateConfig config;
  QCF_FacePoints face_points[QCF_MAX_FACES];
  uint32_t face_validity;  // 4 bits per face, cleared at every reset
  uint32_t flags;          // reset flags of the last reset, point-layout nibble filled in
  int32_t skin_mode;       // mode the skin engines were created with
  QCF_Param param;         // the current parameter block
  // Feature set handed to the caller at reset: features array, iris array, first face, count.
  QCF_FaceFeatures *features;  // eight entries, allocated at creation
  QCF_Iris *iris;              // eight entries, allocated at creation
  int32_t feature_first;
  int32_t feature_count;
  char style_text[64];  // kept by the style-template reader
  QCF_Model models[QCF_MODEL_SLOTS];  // the style-template reader's model slots
  // Sub-engines: one skin engine per face (only slot 0 in all-faces mode) and one makeup engine
  // per face. They live from their first reset to the handle's release.
  struct QVS_Engine *skin[QCF_MAX_FACES];
  struct QBVHandle *makeup[QCF_MAX_FACES];
  // All-faces skin mask of per-face engines, made by QCF_GetSkinMask; the buffer is the
  // handle's and is freed at the next such call, the next reset and release.
  uint8_t *merged_mask;
  int32_t merged_mask_width;
  int32_t merged_mask_height;
  int32_t merged_mask_pitch;
  QCF_CallStatus status;  // sub-engine outcomes of the last public call
};

// Starts a new call status (every public call that drives sub-engines does this first).
void qcfStatusClear(QCF_Engine *h);
// Logs a failing sub-engine call as "Error: <name>=<code>!!!" and records it for step `step`
// (0 outside the numbered steps). -1001 ("nothing to do") is logged but not counted.
void qcfSubEngineError(QCF_Engine *h, int32_t step, const char *name, int32_t code);
// Releases the style-template reader's model slots.
void qcfReleaseModels(QCF_Engine *h);
// The default makeup model block "calyface_makeup.bin" in the folder of the file holding this
// code (the library, or a program built from its objects): read once, kept for the process,
// never written. False, with null and 0, when there is none or it cannot be read.
bool qcfDefaultModels(const void **data, int32_t *size);
// Reads a model block file into 4-byte aligned memory from malloc (the caller frees it); false,
// with null and 0, when it is missing, empty, larger than 64 MB or cannot be read.
bool qcfReadModelFile(const char *path, uint32_t **words, int32_t *size);
// Frees the merged skin mask buffer.
void qcfFreeMergedMask(QCF_Engine *h);

// Formats a log line into at most 1,023 characters and hands it to QCF_Printf. Nothing is
// formatted while no hook is set.
void JPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Logs a failed call as "Error: <function>=<code>!!!".
void qcfLogError(const char *function, int32_t code);
// Monotonic milliseconds, for the times in log lines.
int64_t JGetCurrentTime(void);

// Three steps of the linear congruential generator s <- s * 1103515245 + 12345 (mod 2^32);
// returns a value below 2^31 and leaves the third state in *seed.
int32_t qcfRANDOM(uint32_t *seed);

void *qcfJMemAlloc(MMemMgrHandle pool, size_t size);
void qcfJMemFree(MMemMgrHandle pool, void *ptr);
// Row pitch of an 8-bit plane: the length rounded up to a multiple of 4.
int32_t qcfJMemLength(int32_t length);
void *qcfJMemCpy(void *dst, const void *src, size_t count);
void *qcfJMemSet(void *dst, int value, size_t count);
// Copies `rows` rows of `row_bytes`, each side advancing by its own pitch; nothing when the two
// are the same address.
void qcfJImgMemCpy(void *dst, int32_t dst_pitch, const void *src, int32_t src_pitch, int32_t row_bytes,
                   int32_t rows);
MMemMgrHandle qcfJMemMgrCreate(void *block, size_t size);
void qcfJMemMgrDestroy(MMemMgrHandle pool);

#endif  // OVANTIS_QCF_INTERNAL_H
