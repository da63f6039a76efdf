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

/* Image decoder of the style-template reader: decodes `size` encoded bytes into one plane
 * allocated from `pool` with rows of (width x bytes per pixel + 3) & ~3 bytes, and reports its
 * width, height and bits per pixel (24, blue first, or 8). 0 on success. The engine frees the
 * plane with the pool. */
typedef int32_t (*QCF_DecodeImage)(MMemMgrHandle pool, const void *data, int32_t size, uint8_t **plane,
                                   int32_t *width, int32_t *height, int32_t *bits);

/* Creation settings, copied into the handle. */
typedef struct QCF_CreateConfig {
  void *work_buffer;        /* caller's work buffer; stored, never read */
  void *reserved1;          /* stored, never read */
  void *model_data;         /* default makeup model data, handed to every makeup engine when set */
  int32_t model_data_size;  /* bytes of model_data */
  /* Image decoder of the style-template reader (QCF_DecodeImage). */
  QCF_DecodeImage decode_image;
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

/* An image handed to the engine. The caller owns the pixels; the record only points at them.
 * Planes the format does not have are null. Pitches are bytes per row of each plane. */
typedef struct EngineImage {
  int32_t format;       /* external format code, QCF_FORMAT_* */
  int32_t width;        /* pixels, > 0 */
  int32_t height;       /* rows, > 0 */
  uint8_t *planes[4];   /* plane 0 first */
  int32_t pitches[4];   /* in the order of the planes */
} EngineImage;

/* External format codes that QCF_Process accepts. */
enum {
  QCF_FORMAT_YUYV = 0x501,      /* packed 4:2:2, bytes Y0 U Y1 V */
  QCF_FORMAT_Y1VY0U = 0x506,    /* packed 4:2:2, bytes Y1 V Y0 U */
  QCF_FORMAT_I420 = 0x601,      /* planar 4:2:0: Y; U and V of half width and height / 2 rows */
  QCF_FORMAT_I422 = 0x603,      /* planar 4:2:2: Y; U and V of half width, full height */
  QCF_FORMAT_I444 = 0x604,      /* planar 4:4:4: three full-size planes */
  QCF_FORMAT_NV12 = 0x801,      /* semi-planar 4:2:0: Y; interleaved U, V pairs, height / 2 rows */
  QCF_FORMAT_NV21 = 0x802,      /* semi-planar 4:2:0 with V before U */
  QCF_FORMAT_NV16 = 0x803,      /* semi-planar 4:2:2: Y; interleaved U, V pairs, full height */
  QCF_FORMAT_RGB24 = 0x201      /* 24-bit RGB; not for the face pipeline */
};

/* A model slot filled by the style-template reader: raw or decoded planes (format 0x11 to 0x14:
 * 1 to 4 grey planes; 0x33: one 24-bit plane; 0 none), colour entries of 8 bytes, a data block
 * and a name of at most 31 bytes. The handle owns the memory until a later template replaces the
 * model or the handle is released. */
#define QCF_MODEL_SLOTS 14
typedef struct QCF_Model {
  int32_t format;
  int32_t width;
  int32_t height;
  uint8_t *planes[4];
  int32_t pitches[4];
  uint8_t *colour_entries;
  int32_t colour_entry_count;
  uint8_t *data;
  int32_t data_size;
  char name[32];
} QCF_Model;

/* Per-face feature switch: face i sits in bits 4i to 4i+3 of a status word. One status for all
 * faces is the nibble in all eight positions, e.g. 0x11111111 enables every face. */
typedef enum QCF_FeatureStatus {
  QCF_STATUS_UNDEFINED = 0,    /* the caller leaves the feature as it is */
  QCF_STATUS_ENABLE = 1,       /* the step runs for this face */
  QCF_STATUS_DISABLE = 2,      /* available, but does not run */
  QCF_STATUS_INVALID = 3,      /* the face cannot have this feature */
  QCF_STATUS_UNSUPPORTED = 4   /* the face's point layout does not allow it, or no such face */
} QCF_FeatureStatus;

/* The parameter block: for every feature a status word with one nibble per face, then that
 * feature's levels (0 to 100 unless stated), colours (0x00BBGGRR) and models (null = none).
 * QCF_ResetFaceInImage hands the caller a filled copy; the caller edits it and passes it to
 * QCF_Process, which merges it face by face: a level or colour below 0 keeps the engine's value,
 * and only features the engine made available (enable or disable) can be switched.
 * The fields follow the block's word order; on 64-bit targets the model words are pointers,
 * so the record is a native struct, never compared or stored byte-wise. */
typedef struct QCF_Param {
  uint32_t deblemish;              /*  0 */
  uint32_t eye_bright;             /*  1 */
  int32_t eye_bright_level;        /*  2 */
  uint32_t depouch;                /*  3 */
  uint32_t teeth_white;            /*  4 */
  int32_t teeth_white_level;       /*  5 */
  uint32_t remove_shine;           /*  6 */
  int32_t remove_shine_level;      /*  7 kept and merged; the pipeline does not use it */
  uint32_t skin_soften;            /*  8 */
  int32_t skin_soften_level;       /*  9 */
  uint32_t skin_bright;            /* 10 */
  int32_t skin_bright_level;       /* 11 */
  uint32_t foundation;             /* 12 */
  int32_t foundation_color;        /* 13 */
  int32_t foundation_level;        /* 14 */
  uint32_t skin_color;             /* 15 skin colour is not supported: 15 to 17 stay zero */
  int32_t skin_color_level;        /* 16 */
  QCF_Model *skin_color_model;     /* 17 */
  uint32_t eye_brow;               /* 18 */
  int32_t eye_brow_thickness;      /* 19 */
  int32_t eye_brow_darken;         /* 20 darkening level */
  int32_t eye_brow_color;          /* 21 */
  QCF_Model *eye_brow_model;       /* 22 */
  uint32_t eye_color;              /* 23 */
  int32_t eye_color_level;         /* 24 */
  int32_t eye_color_color;         /* 25 */
  QCF_Model *eye_color_model;      /* 26 */
  uint32_t contact_len;            /* 27 */
  int32_t contact_len_level;       /* 28 */
  QCF_Model *contact_len_model;    /* 29 */
  uint32_t catch_light;            /* 30 */
  int32_t catch_light_level;       /* 31 */
  QCF_Model *catch_light_shape;    /* 32 */
  uint32_t eye_liner;              /* 33 upper line */
  int32_t eye_liner_level;         /* 34 */
  int32_t eye_liner_color;         /* 35 */
  QCF_Model *eye_liner_upper;      /* 36 */
  uint32_t eye_lower_liner;        /* 37 lower line */
  QCF_Model *eye_liner_lower;      /* 38 */
  uint32_t eye_shadow;             /* 39 */
  int32_t eye_shadow_levels[4];    /* 40-43 one per colour */
  int32_t eye_shadow_level_count;  /* 44 how many of the caller's levels to take; not merged */
  int32_t eye_shadow_colors[4];    /* 45-48 */
  int32_t eye_shadow_color_count;  /* 49 1 to 4 */
  QCF_Model *eye_shadow_model;     /* 50 */
  int32_t eye_sparkle_levels[5];   /* 51-55 one per colour */
  QCF_Model *eye_sparkle_model;    /* 56 */
  int32_t eye_glitter_level;       /* 57 */
  QCF_Model *eye_shadow_extra;     /* 58 kept and merged; the pipeline does not use it */
  uint32_t eye_lash;               /* 59 upper lashes */
  int32_t eye_lash_level;          /* 60 */
  int32_t eye_lash_color;          /* 61 */
  QCF_Model *eye_lash_upper;       /* 62 */
  uint32_t eye_lower_lash;         /* 63 lower lashes */
  QCF_Model *eye_lash_lower;       /* 64 */
  uint32_t blush;                  /* 65 */
  int32_t blush_levels[4];         /* 66-69 one per colour */
  int32_t blush_level_count;       /* 70 how many of the caller's levels to take; not merged */
  int32_t blush_colors[4];         /* 71-74 */
  int32_t blush_color_count;       /* 75 1 to 4 */
  QCF_Model *blush_model;          /* 76 */
  uint32_t lipstick;               /* 77 */
  int32_t lipstick_level;          /* 78 */
  int32_t lip_gloss_level;         /* 79 also the lip smoothing level */
  int32_t lipstick_color;          /* 80 */
  uint32_t lip_tattoos;            /* 81 */
  int32_t lip_tattoos_level;       /* 82 */
  QCF_Model *lip_tattoos_model;    /* 83 */
  uint32_t nose_highlight;         /* 84 */
  int32_t nose_highlight_level;    /* 85 */
  uint32_t eye_enlargement;        /* 86 */
  int32_t eye_enlargement_level;   /* 87 */
  uint32_t smile_define;           /* 88 */
  int32_t smile_define_level;      /* 89 */
  uint32_t cheek_lift;             /* 90 */
  int32_t cheek_lift_level;        /* 91 */
  uint32_t slender_face;           /* 92 */
  int32_t slender_face_level;      /* 93 */
} QCF_Param;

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

/* ---- Face set-up (QCF_ResetFaceInImage) ---- */

/* The faces of an image: rectangles (left, top, right, bottom; image pixels), the face count
 * (at most 8 are taken) and one roll angle in degrees per face (multiples of 30 are used). */
typedef struct QCF_FaceInfo {
  int32_t rects[QCF_MAX_FACES][4];
  int32_t count;
  int32_t roll[QCF_MAX_FACES];
} QCF_FaceInfo;

/* One face's feature points as the caller hands them in: 95, 16 or 4 points. */
typedef struct QCF_PointList {
  const QCF_Point *points;
  int32_t count;
} QCF_PointList;

/* Feature points of up to eight faces, indexed by face. Every face of one reset has the same
 * count, one of 95, 16 and 4 (or face 0 has 0: no points). */
typedef struct QCF_FeaturePoints {
  QCF_PointList faces[QCF_MAX_FACES];
} QCF_FeaturePoints;

/* Set-up flags of QCF_ResetFaceInImage. The layout nibble is overwritten from face 0's point
 * count when points are given. */
enum {
  QCF_RESET_LAYOUT_95 = 0x0,
  QCF_RESET_LAYOUT_16 = 0x1,
  QCF_RESET_LAYOUT_NONE = 0x2,        /* faces without feature points */
  QCF_RESET_LAYOUT_4 = 0x3,
  QCF_RESET_LAYOUT_MASK = 0xF,
  QCF_RESET_SEVEN_POINT_LIPS = 0x10,  /* 95 points: seven-point lip groups */
  QCF_RESET_ADAPTIVE_LIPS = 0x20,     /* makeup engines use the adaptive lip mask */
  QCF_RESET_SOFTEN_MODEL_A = 0x100,   /* either of these two selects softening model 0 */
  QCF_RESET_SOFTEN_MODEL_B = 0x200,
  QCF_RESET_ALL_FACES = 0x1000,       /* one skin engine for all faces */
  QCF_RESET_REGION_EXTRACTOR = 0x10000,
  QCF_RESET_REGION_MASK = 0x100000
};

/* The feature set: the handle's eight feature-group entries and iris records, the first face of
 * a range (read by QCF_Process and QCF_UpdateFaceInfo only) and the face count. The arrays
 * handed out belong to the handle and stay valid until its release; the group points of a face
 * until its next reset. */
typedef struct QCF_FeatureSet {
  QCF_FaceFeatures *features;
  QCF_Iris *iris;
  int32_t first;
  int32_t count;
} QCF_FeatureSet;

/* Takes the image (the pixels are not copied: keep them valid and unchanged until the next
 * reset or release, the skin engine reads them), up to eight faces and their points, creates
 * the skin and makeup engines where their slots are empty and writes the default parameter
 * block. param_out (when given) receives the block, features_out (when given) the feature set.
 * 0; -2 null handle, image or faces, a size not positive, or a null points pointer with a
 * count; -201; -1200 no points for a layout that needs them, a count other than 95, 16 and 4,
 * or faces with different counts. Sub-engine failures do not change the result; see
 * QCF_GetCallStatus. */
QCF_API QCF_Result QCF_ResetFaceInImage(QCF_Handle handle, const EngineImage *image, const QCF_FaceInfo *faces,
                                        const QCF_FeaturePoints *points, QCF_Param *param_out,
                                        QCF_FeatureSet *features_out, uint32_t flags);

/* ---- Processing (QCF_Process) ---- */

/* Called after every step with the percent done (4, 8, ... never above 100), 0 and the user
 * data; a nonzero answer stops QCF_Process, which returns it. */
typedef int32_t (*QCF_ProgressCallback)(int32_t percent, int32_t reserved, void *user_data);

/* Renders the retouched image into dst (same format and size as src; dst may be src). param
 * (may be null) is merged into the handle's block; features (may be null) carries moved key
 * points and the face range first .. first + count - 1 (null: all faces).
 * 0; -2 null handle or image, or a face range outside the faces set up; -101; -102; -1509 a
 * range not starting at face 0 in all-faces mode; a progress callback's nonzero answer.
 * Failing or missing engine steps do not change the result; see QCF_GetCallStatus. */
QCF_API QCF_Result QCF_Process(QCF_Handle handle, const EngineImage *src, const QCF_Param *param,
                               const QCF_FeatureSet *features, EngineImage *dst, QCF_ProgressCallback progress,
                               void *user_data);

/* What the sub-engines did during the handle's last QCF_ResetFaceInImage, QCF_Process,
 * QCF_UpdateFaceInfo, QCF_GetSkinMask or QCF_SetSkinMask. Those calls keep their result when a
 * sub-engine call inside them fails; the failure shows here. Step numbers are the pipeline's
 * (1 to 24); bit 0 stands for the work outside the numbered steps (set-up, mask detection,
 * outline and iris calls). */
typedef struct QCF_CallStatus {
  int32_t failures;        /* failing sub-engine calls ("nothing to do" answers not counted) */
  int32_t first_code;      /* code of the first of them; 0 when none failed */
  char first_call[32];     /* name of the first failing call, "" when none failed */
  uint32_t failed_steps;   /* bit s: a call of step s failed */
  uint32_t missing_steps;  /* bit s: step s was enabled for a face but this library has no engine for it */
} QCF_CallStatus;

/* Copies the status of the handle's last call. -2 for a null handle or out record. */
QCF_API QCF_Result QCF_GetCallStatus(QCF_Handle handle, QCF_CallStatus *out);

/* ---- Skin mask exchange ---- */

/* An 8-bit skin mask (0 no skin .. 255 skin) at the skin engine's reduced size. right and bottom
 * are exclusive. */
typedef struct QCF_SkinMask {
  uint8_t *data;
  int32_t pitch;
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} QCF_SkinMask;

/* The skin mask of face `face`, or of all faces for a negative index. The buffer stays the
 * engine's: it is valid until the next reset, release or, for the all-faces mask of per-face
 * engines, the next all-faces QCF_GetSkinMask; copy it before any of those.
 * 0; -2 null handle or out record, an index not below the face count; -201; -1003 no mask;
 * -1509 a single face asked of all-faces engines. */
QCF_API QCF_Result QCF_GetSkinMask(QCF_Handle handle, int32_t face, QCF_SkinMask *out);
/* Hands a mask to face `face`'s skin engine, or splits an all-faces mask into the connected
 * region around each face's centre for a negative index. The mask is copied. It starts at the
 * buffer's first byte: left and top must be 0, pitch >= right, and right and bottom at most the
 * image's width and height (give it the size QCF_GetSkinMask gave). 0; -2; -201; -1509 as for
 * QCF_GetSkinMask. */
QCF_API QCF_Result QCF_SetSkinMask(QCF_Handle handle, int32_t face, const QCF_SkinMask *mask);

/* ---- Face information update and feature queries ---- */

/* A mask over a rectangle of the image (right and bottom exclusive); row r of data is image row
 * top + r. Owned by the face's makeup engine: valid until the face's points change there or the
 * handle is released. */
typedef struct QCF_AreaMask {
  uint8_t *data;
  int32_t pitch;
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} QCF_AreaMask;

/* A curve of image points, owned by the face's makeup engine until the next query of it. */
typedef struct QCF_Curve {
  QCF_Point *points;
  int32_t count;
} QCF_Curve;

/* Takes corrected key points for faces first .. first + count - 1 of `features` (entries indexed
 * by face; a face whose first two group-0 points are equal loses its points), hands them to the
 * skin engines again when `image` is given, takes or re-detects the irises, and merges `param`
 * when given. faces is only compared with the set-up and logged. Every argument but the handle
 * may be null. 0 (also for a null handle); -1203 a feature set without features; -903 a face
 * range outside the faces set up. Nothing changes on an error. */
QCF_API QCF_Result QCF_UpdateFaceInfo(QCF_Handle handle, const EngineImage *image, const QCF_FaceInfo *faces,
                                      const QCF_FeatureSet *features, const QCF_Param *param, QCF_Param *param_out,
                                      QCF_FeatureSet *features_out);
/* Face `face`'s point count, points (room for 95) and rectangle, each when its pointer is given.
 * 0; -2 null handle or a face not set up. */
QCF_API QCF_Result QCF_GetFeaturePoints(QCF_Handle handle, int32_t face, QCF_Point *points, int32_t *count,
                                        int32_t rect[4]);
/* The lip mask of face `face`'s makeup engine. 0; -2 null handle or a face not set up; the
 * makeup engine's codes (-1203 no lip points). */
QCF_API QCF_Result QCF_GetLipMask(QCF_Handle handle, int32_t face, QCF_AreaMask *mask);
/* The two eyebrow curves of face `face` (null outs are skipped). Codes as QCF_GetLipMask; -1203
 * for a face without 95 points. */
QCF_API QCF_Result QCF_GetBrowCurve(QCF_Handle handle, int32_t face, QCF_Curve *first, QCF_Curve *second);
/* Paints every face's points (white five-pixel pluses) and rectangle (three pixels wide, colour
 * Y 0, U 0, V 255 or the first two channels 0 and the third 255) into `image`, clipped to it.
 * Formats without a drawing layout are left alone. A null handle or image does nothing. */
QCF_API void QCF_DrawFeaturePoints(QCF_Handle handle, const EngineImage *image);

/* Style templates: reads the template's records into a fresh parameter block (model words point
 * at the handle's model slots) and keeps its style name in the handle. 0; -4 null handle; -2 null
 * block or bytes; -1508 a record that does not fit its template or its fields. A length of 0 or
 * less changes nothing. Log lines print the style name with "%s". */
QCF_API QCF_Result QCF_LoadParamFromConfig(QCF_Handle handle, QCF_Param *param, const void *bytes, int32_t length);
/* The model's name, or null for a null model. */
QCF_API const char *QCF_GetModelName(QCF_Handle handle, const QCF_Model *model);

#ifdef __cplusplus
}
#endif

#endif /* OVANTIS_CALYFACE_H */
