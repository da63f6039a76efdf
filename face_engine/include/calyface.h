/* libovantis_calyface: public interface of the face engine.
 *
 * A caller creates a handle over its own memory pool (mmem.h), sets up one image with up to eight
 * faces, and asks for retouched renderings of it. Calling order on one handle: QCF_Create once;
 * per photo QCF_ResetFaceInImage, optionally QCF_UpdateFaceInfo and QCF_GetSkinMask or
 * QCF_SetSkinMask, then any number of QCF_Process calls; QCF_Release at the end. A handle, its
 * pool and its sub-engines serve one thread at a time; the library starts no threads.
 *
 * Every entry point returns a QCF_Result: 0 for success, a negative code for failure. Out
 * pointers are written on failure too (null or zero) unless a function says otherwise.
 */
#ifndef OVANTIS_CALYFACE_H
#define OVANTIS_CALYFACE_H

#include <stdint.h>

#include "mmem.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QCF_API
#define QCF_API __attribute__((visibility("default")))
#endif

typedef int32_t QCF_Result;

/* Result codes of the top level. A nonzero value returned by a progress callback is passed
 * through QCF_Process unchanged. */
enum {
  QCF_OK = 0,
  QCF_ERR_PARAM = -2,              /* null handle or pointer; width or height not positive */
  QCF_ERR_NULL_ENGINE = -4,        /* null engine given to the style-template reader */
  QCF_ERR_FORMAT = -101,           /* unsupported image format */
  QCF_ERR_MISMATCH = -102,         /* source and destination differ in size or format */
  QCF_ERR_NO_MEMORY = -201,        /* the pool is exhausted */
  QCF_ERR_UPDATE_REFUSED = -903,   /* face information update refused */
  QCF_ERR_NO_SKIN_MASK = -1003,    /* no skin mask to hand out */
  QCF_ERR_UPDATE_FACE = -1203,     /* face information update refused */
  QCF_ERR_NO_POINTS = -1200,       /* the point layout needs feature points and none were given */
  QCF_ERR_TEMPLATE = -1508,        /* bad style-template record */
  QCF_ERR_ALL_FACES = -1509        /* one face addressed while the skin engine works on all faces */
};

/* A short English text for a result code; "unknown result" for codes outside the table. */
QCF_API const char *QCF_ResultText(QCF_Result code);

/* Version record; static, owned by the library. */
typedef struct QCF_Version {
  int32_t codebase;
  int32_t major;
  int32_t minor;
  int32_t build;
  const char *version;
  const char *build_date;
  const char *notice;
} QCF_Version;

/* Creation settings, copied into the handle. */
typedef struct QCF_CreateConfig {
  void *work_buffer;        /* caller's work buffer; stored, never read */
  void *reserved1;          /* stored, never read */
  void *model_data;         /* default makeup model data, handed to every makeup engine when set */
  int32_t model_data_size;  /* bytes of model_data */
  /* Image decoder of the style-template reader: (encoded bytes, byte count, out image) -> 0 or
   * a negative code. The image record is the engine image of the library. */
  int32_t (*decode_image)(const void *data, int32_t size, void *out_image);
  void *reserved5;          /* stored, never read */
} QCF_CreateConfig;

/* One point of a face, image pixels. */
typedef struct QCF_Point {
  int32_t x;
  int32_t y;
} QCF_Point;

/* One group of key points of a face: a pointer into the engine's point buffer and a count. */
typedef struct QCF_PointGroup {
  QCF_Point *points;
  int32_t count;
} QCF_PointGroup;

/* The eight key-point groups of one face (brows, eyes, nose, lips, outline). */
typedef struct QCF_FaceFeatures {
  QCF_PointGroup groups[8];
} QCF_FaceFeatures;

/* Iris circles of one face as the makeup engine's iris detection reports them. */
typedef struct QCF_Iris {
  int32_t x1, y1, x2, y2;
  int32_t r1, r2;
} QCF_Iris;

#define QCF_MAX_FACES 8
#define QCF_MAX_POINTS 95

typedef struct QCF_Engine *QCF_Handle;

/* Makes a handle in `pool` (null: the heap). config may be null: its words stay zero.
 * Returns 0, or -201 when the pool is exhausted; a handle built only in part is still written to
 * *handle then and must be released with QCF_Release. -2 for a null out pointer. */
QCF_API QCF_Result QCF_Create(MMemMgrHandle pool, const QCF_CreateConfig *config, QCF_Handle *handle);
/* Frees everything the handle owns, then the handle. A null handle does nothing. Returns 0. */
QCF_API QCF_Result QCF_Release(QCF_Handle handle);

/* Log hook: receives each finished log line (newline included, at most 1,023 characters).
 * The line may carry caller-supplied text such as style names: print it as data ("%s"), never
 * as a format. Null, the initial value, turns logging off. Process-wide; set it before use. */
typedef int (*QCF_LogFunc)(const char *line);
QCF_API extern QCF_LogFunc QCF_Printf;
QCF_API void QCF_SetPrintf(QCF_LogFunc log);

QCF_API const QCF_Version *QCF_GetIntegrateVersion(void);
/* Null for a null handle; otherwise a static record whose version text is the handle's style
 * text, overwritten by the next call. */
QCF_API const QCF_Version *QCF_GetConfigVersion(QCF_Handle handle);

#ifdef __cplusplus
}
#endif

#endif /* OVANTIS_CALYFACE_H */
