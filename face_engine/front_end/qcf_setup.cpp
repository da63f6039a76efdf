// Face set-up: faces and points in, feature groups out, sub-engines created and fed, the
// default parameter block with the statuses each face's points allow.
#include "qcf_setup.h"

#include <string.h>

#include "belvane.h"
#include "engine_image.h"
#include "qcf_param.h"
#include "visora.h"

namespace {

// Group layout of one point layout: counts and byte offsets in the face's point buffer.
struct Layout {
  // Points per group. A count of 0 means the group holds no points; readers go by the count,
  // because an empty group may still carry a pointer.
  int32_t counts[8];
  int32_t offsets[8];
  // Size of the whole buffer: the last group's offset plus 8 bytes for each of its points, so
  // counts, offsets and bytes have to change together.
  int32_t bytes;
};

// A point is two 4-byte integers and the groups follow one another without gaps: group 1 starts at
// 2 * 8 = 16, group 2 at 16 + 3 * 8 = 40, group 3 at 64.
const Layout k95 = {{2, 3, 3, 4, 4, 2, 4, 2}, {0, 16, 40, 64, 96, 128, 144, 176}, 192};
// Group 6 grows from 4 to 7 points here, which moves group 7 from 176 to 144 + 7 * 8 = 200 and the
// end of the buffer to 256.
const Layout k95Lips7 = {{2, 3, 3, 4, 4, 2, 7, 7}, {0, 16, 40, 64, 96, 128, 144, 200}, 256};
const Layout k16 = {{2, 2, 2, 2, 2, 1, 4, 0}, {0, 16, 32, 48, 64, 80, 88, 120}, 120};
// Empty groups share the offset of the next filled one: groups 0 to 2 sit at 0 with group 3, and
// group 5 sits at 16 with group 6.
const Layout k4 = {{0, 0, 0, 1, 1, 0, 2, 0}, {0, 0, 0, 0, 8, 16, 16, 32}, 32};

// Which points fill the groups of the 16- and 4-point layouts (-1: none).
const int32_t kFrom16[8][4] = {{12, 13}, {1, 2}, {5, 6}, {0, 3}, {4, 7}, {15}, {8, 9, 10, 11}, {}};
const int32_t kFrom4[8][2] = {{}, {}, {}, {0}, {1}, {}, {2, 3}, {}};

// The 95-point fill, where no group takes a mid point.
const int32_t kFrom95Eyes[2][4] = {{39, 42, 45, 48}, {51, 54, 57, 60}};
// The fill and _Features2Outline both go through these lip tables, so a changed index moves the
// point in both directions at once.
const int32_t kLip7Upper[7] = {75, 77, 78, 79, 81, 83, 85};
const int32_t kLip7Lower[7] = {87, 88, 89, 90, 91, 92, 94};
const int32_t kLip4Upper[4] = {75, 78, 81, 84};
const int32_t kLip2Lower[2] = {89, 93};

// Integer halves drop the fraction: x values 1021 and 1026 give 1023. The two source points cannot
// be recovered from the result.
QCF_Point Mid(const QCF_Point &a, const QCF_Point &b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// Word index, member.
struct StatusWord {
  int32_t index;
  // A member pointer lets one table serve the lookup by index, in whichever block is passed, and
  // the set-up's loop over the status words.
  uint32_t QCF_Param::*word;
};

const StatusWord kStatusWords[] = {
    {0, &QCF_Param::deblemish},        {1, &QCF_Param::eye_bright},       {3, &QCF_Param::depouch},
    {4, &QCF_Param::teeth_white},      {6, &QCF_Param::remove_shine},     {8, &QCF_Param::skin_soften},
    {10, &QCF_Param::skin_bright},     {12, &QCF_Param::foundation},      {15, &QCF_Param::skin_color},
    {18, &QCF_Param::eye_brow},        {23, &QCF_Param::eye_color},       {27, &QCF_Param::contact_len},
    {30, &QCF_Param::catch_light},     {33, &QCF_Param::eye_liner},       {37, &QCF_Param::eye_lower_liner},
    {39, &QCF_Param::eye_shadow},      {59, &QCF_Param::eye_lash},        {63, &QCF_Param::eye_lower_lash},
    {65, &QCF_Param::blush},           {77, &QCF_Param::lipstick},        {81, &QCF_Param::lip_tattoos},
    {84, &QCF_Param::nose_highlight},  {86, &QCF_Param::eye_enlargement}, {88, &QCF_Param::smile_define},
    {90, &QCF_Param::cheek_lift},      {92, &QCF_Param::slender_face},
};

// Status words a point count does not allow.
const int32_t kDenied16[] = {18, 33, 37, 39, 59, 63, 77, 81, 84, 90};
// Holds the whole 16-point list and seven more words: 0, 1, 3, 23, 27, 30 and 65.
const int32_t kDenied4[] = {0, 1, 3, 18, 23, 27, 30, 33, 37, 39, 59, 63, 65, 77, 81, 84, 90};
// Adds 4, 86, 88 and 92 to the 4-point list. Words 6, 8, 10, 12 and 15 are in none of the lists,
// so no point count closes them.
const int32_t kDeniedNone[] = {0, 1, 3, 4, 18, 23, 27, 30, 33, 37, 39, 59, 63, 65, 77, 81, 84, 86, 88, 90, 92};

bool IsPointCount(int32_t n) { return n == 95 || n == 16 || n == 4; }

}  // namespace

int32_t qcfOrientationCode(int32_t roll) {
  static const int32_t kCodes[12] = {1, 5, 6, 2, 7, 8, 4, 9, 10, 3, 11, 12};
  // The range test is needed beside the remainder test: -30 and 360 are both multiples of 30 and
  // would index outside the table.
  if (roll < 0 || roll > 330 || roll % 30 != 0) return 0;
  return kCodes[roll / 30];
}

uint32_t *qcfStatusWordAt(QCF_Param *param, int32_t index) {
  // The result points into the caller's block, so writing through it changes that block directly.
  for (const StatusWord &w : kStatusWords)
    if (w.index == index) return &(param->*w.word);
  return nullptr;
}

void _UpdateStatusByFeatures(const QCF_FacePoints *points, QCF_Param *param, int32_t face) {
  // Starting from the longest list means that a count other than 95, 16 or 4, zero included, ends
  // up with it.
  const int32_t *denied = kDeniedNone;
  size_t n = sizeof kDeniedNone / sizeof kDeniedNone[0];
  if (points->count == 95) {
    n = 0;
  } else if (points->count == 16) {
    denied = kDenied16;
    n = sizeof kDenied16 / sizeof kDenied16[0];
  } else if (points->count == 4) {
    denied = kDenied4;
    n = sizeof kDenied4 / sizeof kDenied4[0];
  }
  QCF_Param work;
  // The statuses are set in a converted copy, which is then written back whole. A 95-point face
  // makes the same round trip with an empty list.
  _QCFParam2Feature(param, &work);
  for (size_t i = 0; i < n; ++i) qcfSetStatus(qcfStatusWordAt(&work, denied[i]), face, QCF_STATUS_UNSUPPORTED);
  _FeatureParam2QCF(&work, param);
}

void _FreeFeaturesMem(MMemMgrHandle pool, QCF_FaceFeatures *features) {
  qcfJMemFree(pool, features->groups[0].points);  // every layout starts with group 0 at offset 0
  // Clearing the pointers keeps a second call from freeing the same buffer, and the zero counts
  // make _Features2Outline see a face without points.
  qcfJMemSet(features, 0, sizeof *features);
}

QCF_Result qcfLayoutFeatures(MMemMgrHandle pool, QCF_FaceFeatures *features, uint32_t layout,
                             bool seven_point_lips) {
  const Layout *l = nullptr;
  switch (layout) {
    case QCF_RESET_LAYOUT_95: l = seven_point_lips ? &k95Lips7 : &k95; break;
    case QCF_RESET_LAYOUT_16: l = &k16; break;
    case QCF_RESET_LAYOUT_4: l = &k4; break;
    default: return QCF_OK;  // no points: the entry stays empty
  }
  // One allocation holds all eight groups. The entry's old pointers are overwritten below without
  // being freed, so a used entry has to go through _FreeFeaturesMem first.
  auto *buffer = static_cast<uint8_t *>(qcfJMemAlloc(pool, static_cast<size_t>(l->bytes)));
  if (!buffer) return QCF_ERR_NO_MEMORY;
  // The set-up lays out entries for absent faces too and never fills them, so these zeros are what
  // their points hold.
  qcfJMemSet(buffer, 0, static_cast<size_t>(l->bytes));
  for (int g = 0; g < 8; ++g) {
    features->groups[g].points = reinterpret_cast<QCF_Point *>(buffer + l->offsets[g]);
    features->groups[g].count = l->counts[g];
  }
  return QCF_OK;
}

// The face's count picks the source table and the entry's counts bound the loops, so both must
// come from the same layout. The 95-point part writes fixed slots of groups 0 to 5 without looking
// at their counts.
void qcfFillFeatures(const QCF_FacePoints *face, QCF_FaceFeatures *features) {
  const QCF_Point *p = face->points;
  QCF_PointGroup *g = features->groups;
  if (face->count == 16) {
    // The group's count ends each row: group 5 takes only point 15 and group 7 takes nothing. The
    // limit of 4 is the width of the table.
    for (int i = 0; i < 8; ++i)
      for (int32_t k = 0; k < g[i].count && k < 4; ++k) g[i].points[k] = p[kFrom16[i][k]];
    return;
  }
  if (face->count == 4) {
    for (int i = 0; i < 8; ++i)
      for (int32_t k = 0; k < g[i].count && k < 2; ++k) g[i].points[k] = p[kFrom4[i][k]];
    return;
  }
  // 95 points; the lip groups by the counts the layout gave them.
  g[0].points[0] = p[3];
  g[0].points[1] = p[15];
  g[1].points[0] = p[19];
  g[1].points[1] = Mid(p[21], p[26]);
  g[1].points[2] = p[24];
  g[2].points[0] = p[29];
  g[2].points[1] = Mid(p[32], p[37]);
  g[2].points[2] = p[34];
  for (int e = 0; e < 2; ++e)
    for (int k = 0; k < 4; ++k) g[3 + e].points[k] = p[kFrom95Eyes[e][k]];
  g[5].points[0] = p[67];
  g[5].points[1] = p[70];
  // Group 6 has 7 points only with seven-point lips, so its count tells the two 95-point layouts
  // apart without a flag being passed in.
  const int32_t *upper = g[6].count == 7 ? kLip7Upper : kLip4Upper;
  for (int32_t k = 0; k < g[6].count && k < 7; ++k) g[6].points[k] = p[upper[k]];
  const int32_t *lower = g[7].count == 7 ? kLip7Lower : kLip2Lower;
  for (int32_t k = 0; k < g[7].count && k < 7; ++k) g[7].points[k] = p[lower[k]];
}

void _Features2Outline(const QCF_FaceFeatures *features, QCF_FacePoints *face) {
  const QCF_PointGroup *g = features->groups;
  int32_t c[8];
  bool all_zero = true;
  for (int i = 0; i < 8; ++i) {
    // A group without a pointer counts as empty whatever its count says, so the copies below never
    // read through null.
    c[i] = g[i].points ? g[i].count : 0;
    all_zero = all_zero && c[i] == 0;
  }
  QCF_Point *p = face->points;
  if (all_zero) {
    face->count = 0;
    return;
  }
  // The layout is recognised by its counts alone. One point in groups 3 and 4, two in group 6 and
  // nothing elsewhere is what k4 produces.
  if (c[0] == 0 && c[1] == 0 && c[2] == 0 && c[5] == 0 && c[7] == 0 && c[3] == 1 && c[4] == 1 && c[6] == 2) {
    p[0] = g[3].points[0];
    p[1] = g[4].points[0];
    p[2] = g[6].points[0];
    p[3] = g[6].points[1];
    face->count = 4;
    return;
  }
  if (c[0] == 2 && c[1] == 2 && c[2] == 2 && c[3] == 2 && c[4] == 2 && c[5] == 1 && c[6] == 4 && c[7] == 0) {
    for (int i = 0; i < 8; ++i)
      for (int32_t k = 0; k < c[i]; ++k) p[kFrom16[i][k]] = g[i].points[k];
    face->count = 16;  // p[14] has no group and keeps its value
    return;
  }
  // Whatever matched neither small layout is written as 95 points. A group is copied only if its
  // count is one the fill uses; points outside the copied groups keep their values, so the caller
  // should pass an array that already holds the face.
  face->count = 95;
  if (c[0] == 2) {
    p[3] = g[0].points[0];
    p[15] = g[0].points[1];
  }
  if (c[1] == 3) {
    p[19] = g[1].points[0];
    // The group holds only the middle of 21 and 26, so both receive it and their original distance
    // is lost.
    p[21] = p[26] = g[1].points[1];
    p[24] = g[1].points[2];
  }
  if (c[2] == 3) {
    p[29] = g[2].points[0];
    p[32] = p[37] = g[2].points[1];
    p[34] = g[2].points[2];
  }
  for (int e = 0; e < 2; ++e)
    if (c[3 + e] == 4)
      for (int k = 0; k < 4; ++k) p[kFrom95Eyes[e][k]] = g[3 + e].points[k];
  if (c[5] == 2) {
    p[67] = g[5].points[0];
    p[70] = g[5].points[1];
  }
  if (c[6] == 7 || c[6] == 4) {
    const int32_t *upper = c[6] == 7 ? kLip7Upper : kLip4Upper;
    for (int32_t k = 0; k < c[6]; ++k) p[upper[k]] = g[6].points[k];
  }
  if (c[7] == 7 || c[7] == 2) {
    const int32_t *lower = c[7] == 7 ? kLip7Lower : kLip2Lower;
    for (int32_t k = 0; k < c[7]; ++k) p[lower[k]] = g[7].points[k];
  }
}

void qcfStatusClear(QCF_Engine *h) { qcfJMemSet(&h->status, 0, sizeof h->status); }

void qcfSubEngineError(QCF_Engine *h, int32_t step, const char *name, int32_t code) {
  qcfLogError(name, code);
  // This code has been logged by now, but it neither counts as a failure nor sets a step bit.
  if (code == QVS_ERR_NO_SKIN) return;  // nothing to do for that face
  // The first failure since the last clear keeps its code and name; later ones only raise the
  // count and add their step bit.
  if (h->status.failures++ == 0) {
    h->status.first_code = code;
    strncpy(h->status.first_call, name, sizeof h->status.first_call - 1);
    // strncpy writes no terminator when the name fills the space it was given, so the last byte is
    // set by hand.
    h->status.first_call[sizeof h->status.first_call - 1] = '\0';
  }
  // Shifting a 32-bit value by a negative amount or by 32 and more is undefined, so steps outside
  // 0 to 31 leave no bit.
  if (step >= 0 && step < 32) h->status.failed_steps |= 1u << step;
}

void qcfFreeMergedMask(QCF_Engine *h) {
  qcfJMemFree(h->pool, h->merged_mask);
  h->merged_mask = nullptr;
  h->merged_mask_width = h->merged_mask_height = h->merged_mask_pitch = 0;
}

namespace {

// Nothing is copied but pointers and counts: the result refers to the handle's arrays and to the
// caller's lists, which must stay alive while faces is used. With first = 2 and count = 1,
// lists[0] describes face 2.
void QvsFacesOf(const QCF_Engine *h, int32_t first, int32_t count, QVS_PointList *lists, QVS_Faces *faces) {
  for (int32_t i = 0; i < count; ++i)
    lists[i] = {reinterpret_cast<const int32_t *>(h->face_points[first + i].points), h->face_points[first + i].count};
  faces->rects = reinterpret_cast<const QVS_Rect *>(h->face_rects[first]);
  faces->angles = &h->face_roll[first];
  faces->points = lists;
  faces->count = count;
  faces->reserved = 0;
}

// Steps 11 and 12 of the set-up: the skin engines' mode, creation and faces. False when there
// is no face in per-face mode (the set-up ends there).
bool SetUpSkinEngines(QCF_Engine *h) {
  const uint32_t f = h->flags;
  const int32_t mode = static_cast<int32_t>((f & QCF_RESET_REGION_MASK) | (f & QCF_RESET_REGION_EXTRACTOR) |
                                            ((f & QCF_RESET_ALL_FACES) ? QVS_MODE_ALLFACES : 0));
  // An engine is created for one mode, so a new mode releases them all and the null handles make
  // the code below create them again. With the same mode they are reused.
  if (mode != h->skin_mode) {
    h->skin_mode = mode;
    for (auto &engine : h->skin) {
      QVS_UnInit(engine);
      engine = nullptr;
    }
  }
  QVS_Image image;
  qcfImageToSkin(&h->image, &image);
  QVS_PointList lists[QCF_MAX_FACES];
  QVS_Faces faces;
  // All-faces mode uses engine 0 alone for the whole list of faces, and goes on even when that
  // list is empty.
  if (f & QCF_RESET_ALL_FACES) {
    const int64_t t0 = JGetCurrentTime();
    if (!h->skin[0]) {
      const int32_t rc = QVS_Init(h->pool, static_cast<uint32_t>(mode), &h->skin[0]);
      if (rc != QVS_OK) qcfSubEngineError(h, 0, "QVS_Init", rc);
    }
    QvsFacesOf(h, 0, h->face_count, lists, &faces);
    const int32_t rc = QVS_ResetFacesInImage(h->skin[0], &image, &faces);
    if (rc != QVS_OK) qcfSubEngineError(h, 0, "QVS_SetInputImage", rc);
    JPrintf("Face(all) QVS_ResetFacesInImage OK! time=%dms\n", static_cast<int>(JGetCurrentTime() - t0));
    return true;
  }
  // Checked after the mode change, so engines of an old mode are released even when there is no
  // face to set up.
  if (h->face_count == 0) return false;
  for (int32_t i = 0; i < h->face_count; ++i) {
    const int64_t t0 = JGetCurrentTime();
    if (!h->skin[i]) {
      const int32_t rc = QVS_Init(h->pool, static_cast<uint32_t>(mode), &h->skin[i]);
      if (rc != QVS_OK) qcfSubEngineError(h, 0, "QVS_Init", rc);
    }
    QvsFacesOf(h, i, 1, lists, &faces);
    const int32_t rc = QVS_ResetFacesInImage(h->skin[i], &image, &faces);
    if (rc != QVS_OK) qcfSubEngineError(h, 0, "QVS_SetInputImage", rc);
    JPrintf("Face(%d) QVS_ResetFacesInImage OK! time=%dms\n", i, static_cast<int>(JGetCurrentTime() - t0));
  }
  return true;
}

// Step 13: the makeup engines.
void SetUpMakeupEngines(QCF_Engine *h) {
  QBVImage image;
  qcfImageToMakeup(&h->image, &image);
  for (int32_t i = 0; i < h->face_count; ++i) {
    const int64_t t0 = JGetCurrentTime();
    int32_t rc;
    // An existing engine skips the creation and takes the new image, model data and outline below.
    if (!h->makeup[i] && (rc = QBV_InitialEngine(h->pool, &h->makeup[i])) != QBV_OK)
      qcfSubEngineError(h, 0, "QBV_InitialEngine", rc);
    QBVHandle *m = h->makeup[i];
    if ((rc = QBV_SetInputImage(m, &image)) != QBV_OK) qcfSubEngineError(h, 0, "QBV_SetInputImage", rc);
    if ((rc = QBV_EnableAdaptiveLipMask(m, static_cast<int32_t>(h->flags & QCF_RESET_ADAPTIVE_LIPS))) != QBV_OK)
      qcfSubEngineError(h, 0, "QBV_EnableAdaptiveLipMask", rc);
    if (h->config.model_data &&
        (rc = QBV_SetModelData(m, h->config.model_data, h->config.model_data_size)) != QBV_OK)
      qcfSubEngineError(h, 0, "QBV_SetModelData", rc);
    const QCF_FacePoints &pts = h->face_points[i];
    if ((rc = QBV_SetInputFaceOutline(m, reinterpret_cast<const QBVPoint *>(pts.points), pts.count)) != QBV_OK)
      qcfSubEngineError(h, 0, "QBV_SetInputFaceOutline", rc);
    QCF_PointGroup *g = h->features[i].groups;
    // Seven upper points give mode 3 and the plain 95-point layout, with two lower points, gives
    // mode 2. The 16- and 4-point layouts have an empty group 7 and get 0, so no lip points are
    // sent.
    const int32_t mode = g[6].count == 7 ? 3 : g[7].count == 2 ? 2 : 0;
    if (mode != 0) {
      QBVPointList upper = {reinterpret_cast<QBVPoint *>(g[6].points), g[6].count};
      QBVPointList lower = {reinterpret_cast<QBVPoint *>(g[7].points), g[7].count};
      if ((rc = QBV_SetLipKeyPts(m, &upper, &lower, mode)) != QBV_OK) qcfSubEngineError(h, 0, "QBV_SetLipKeyPts", rc);
      JPrintf("Face(%d) QBV_SetLipKeyPts OK! time=%dms\n", i, static_cast<int>(JGetCurrentTime() - t0));
    }
  }
}

}  // namespace

// Iris detection of one face: two cleared circles, the makeup engine's detection (which writes
// circles also when it fails, once its first checks pass), the face's iris record from them.
int32_t qcfDetectIris(QCF_Engine *h, int32_t face, bool log_error) {
  const int64_t t0 = JGetCurrentTime();
  QBVIrisCircle c[2];
  // Cleared first because the detection can return before it writes the circles; the record below
  // then holds zeros instead of stack contents.
  memset(c, 0, sizeof c);
  const int32_t rc = QBV_IrisDetect(h->makeup[face], &c[0], &c[1]);
  if (rc != QBV_OK && log_error) qcfSubEngineError(h, 0, "QBV_IrisDetect", rc);
  // Stored whatever the code was. The record takes both centres first and then both radii, not one
  // circle after the other.
  h->iris[face] = QCF_Iris{c[0].x, c[0].y, c[1].x, c[1].y, c[0].radius, c[1].radius};
  JPrintf("Face(%d) IrisDetect OK! time=%dms\n", face, static_cast<int>(JGetCurrentTime() - t0));
  return rc;
}

extern "C" {

QCF_Result QCF_GetCallStatus(QCF_Handle h, QCF_CallStatus *out) {
  if (!h || !out) return QCF_ERR_PARAM;
  *out = h->status;
  return QCF_OK;
}

QCF_Result QCF_ResetFaceInImage(QCF_Handle h, const EngineImage *image, const QCF_FaceInfo *info,
                                const QCF_FeaturePoints *points, QCF_Param *param_out, QCF_FeatureSet *features_out,
                                uint32_t flags) {
  JPrintf("\n=============QCF_ResetFaceInImage============\n");
  if (!h || !image || !info) return QCF_ERR_PARAM;
  // Runs after the null checks, so a call refused by them leaves the status of the call before
  // readable.
  qcfStatusClear(h);
  JPrintf("Input Face Number=%d\n", info->count);
  JPrintf("Input image format=%0x, width=%d, height=%d\n", static_cast<unsigned>(image->format), image->width,
          image->height);
  if (image->width <= 0 || image->height <= 0) return QCF_ERR_PARAM;

  QCF_Result rc = QCF_OK;
  // A negative count becomes 0 and one above QCF_MAX_FACES is cut to it, which bounds the loops
  // over the per-face arrays below.
  const int32_t face_count = info->count < 0 ? 0 : info->count > QCF_MAX_FACES ? QCF_MAX_FACES : info->count;
  // Face 0 decides for all faces: if its count is 0, points given for the other faces are not
  // used.
  const bool have_points = points && points->faces[0].count != 0;
  // The work sits in a lambda so that each early return still reaches the common end, where the
  // outputs are filled and the error is logged.
  [&] {
    // Every face of one image needs the same layout, and only 95, 16 and 4 points have one: a
    // buffer laid out for one count cannot take another.
    if (have_points) {
      for (int32_t f = 0; f < face_count; ++f) {
        const QCF_PointList &list = points->faces[f];
        if (list.count != points->faces[0].count || !IsPointCount(list.count)) {
          JPrintf("Face(%d) has %d feature points: every face needs 95, 16 or 4, the same for all faces\n", f,
                  list.count);
          rc = QCF_ERR_NO_POINTS;
          return;
        }
        if (!list.points) {
          rc = QCF_ERR_PARAM;
          return;
        }
      }
    }

    h->image = *image;
    qcfFreeMergedMask(h);

    // Point buffers, laid out by the layout nibble.
    for (int i = 0; i < QCF_MAX_FACES; ++i) {
      // All QCF_MAX_FACES entries are freed and laid out again, not just those with a face, so no
      // buffer from an earlier call is left behind.
      _FreeFeaturesMem(h->pool, &h->features[i]);
      if (have_points) {
        const int32_t n = points->faces[0].count;
        const uint32_t layout = n == 95 ? QCF_RESET_LAYOUT_95 : n == 16 ? QCF_RESET_LAYOUT_16 : QCF_RESET_LAYOUT_4;
        // The points given outrank the caller's layout bits: 95 points with QCF_RESET_LAYOUT_4
        // still get the 95-point layout.
        flags = (flags & ~static_cast<uint32_t>(QCF_RESET_LAYOUT_MASK)) | layout;
      }
      if (qcfLayoutFeatures(h->pool, &h->features[i], flags & QCF_RESET_LAYOUT_MASK,
                            (flags & QCF_RESET_SEVEN_POINT_LIPS) != 0) != QCF_OK) {
        rc = QCF_ERR_NO_MEMORY;
        return;
      }
    }
    // Stored with the corrected layout, and before the engine set-up, which reads its options from
    // the handle and not from the argument.
    h->flags = flags;

    h->face_count = face_count;
    for (int32_t f = 0; f < face_count; ++f) {
      qcfJMemCpy(h->face_rects[f], info->rects[f], sizeof h->face_rects[f]);
      h->face_roll[f] = info->roll[f];
      JPrintf("----Face(%d):FaceRect=(%d,%d,%d,%d)\n", f, info->rects[f][0], info->rects[f][1], info->rects[f][2],
              info->rects[f][3]);
      JPrintf("----Face(%d):FaceRoll=%d\n", f, info->roll[f]);
      h->face_orient[f] = qcfOrientationCode(info->roll[f]);
    }

    qcfParamReset(&h->param, 0);
    h->face_validity = 0;

    if (have_points) {
      for (int32_t f = 0; f < face_count; ++f) {
        h->face_points[f].count = points->faces[f].count;
        qcfJMemCpy(h->face_points[f].points, points->faces[f].points,
                   sizeof(QCF_Point) * static_cast<size_t>(points->faces[f].count));
      }
    } else if ((flags & QCF_RESET_LAYOUT_MASK) == QCF_RESET_LAYOUT_NONE) {
      for (int32_t f = 0; f < face_count; ++f) h->face_points[f].count = 0;
    } else {
      // Reached when the flags ask for a layout that needs points and none were given.
      JPrintf("Fatal Error! Can't detect the features automatically!!");
      rc = QCF_ERR_NO_POINTS;
      return;
    }
    for (int32_t f = 0; f < face_count; ++f)
      if (h->face_points[f].count != 0) qcfFillFeatures(&h->face_points[f], &h->features[f]);
    h->feature_count = face_count;

    // No face in per-face mode is not an error: rc stays QCF_OK, but the makeup engines, iris
    // detection and default statuses are skipped.
    if (!SetUpSkinEngines(h)) return;
    SetUpMakeupEngines(h);

    // Has to follow SetUpMakeupEngines, since the detection runs on the makeup engine that has
    // just received the image, the model data and the outline.
    for (int32_t f = 0; f < face_count; ++f) qcfDetectIris(h, f, true);
    for (int32_t f = 0; f < face_count; ++f) {
      // Every status but skin colour starts as disabled, and the next call then marks the denied
      // ones. In the other order the disabling would wipe those marks out.
      for (const StatusWord &w : kStatusWords)
        if (w.index != 15) qcfSetStatus(&(h->param.*w.word), f, QCF_STATUS_DISABLE);
      _UpdateStatusByFeatures(&h->face_points[f], &h->param, f);
      JPrintf("Default Parameter Face(%d) OK!\n", f);
    }
  }();

  if (param_out) *param_out = h->param;
  if (features_out) {
    // These are pointers into the handle, not copies; the next set-up frees and rebuilds the point
    // buffers behind them.
    features_out->features = h->features;
    features_out->iris = h->iris;
    features_out->count = h->feature_count;
  }
  if (rc != QCF_OK) qcfLogError("QCF_ResetFaceInImage", rc);
  return rc;
}

}  // extern "C"
