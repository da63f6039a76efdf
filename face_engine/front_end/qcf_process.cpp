// The processing pipeline: copy, merge, moved key points back, then the skin, makeup and
// reshaping passes over the faces in their fixed step order, with progress and abort.
//
// A step whose engine code is not part of the library yet has no runner in the table below:
// when a face asks for it, it is logged as not available, marked in the call status's missing
// steps and skipped, never imitated.
#include <stdio.h>
#include <string.h>

#include "belvane.h"
#include "engine_image.h"
#include "qcf_internal.h"
#include "qcf_param.h"
#include "qcf_setup.h"
#include "rvy.h"
#include "visora.h"

namespace {

// State of one QCF_Process call, passed by reference to each pass and runner. The destination
// descriptors are all filled from the same dst image, so each engine family continues on what the
// previous one left there.
struct Run {
  QCF_Engine *h;
  // Filled once, after the caller's block was merged. The steps read their statuses and values
  // from here rather than from the handle.
  QCF_Param work;        // working copy of the handle's block
  QBVImage makeup_dst;   // destination for the makeup engines
  QVS_Image skin_dst;    // destination and source for the skin engines
  QVS_Image skin_src;
  RVY_Image reshape_dst;  // destination for the reshaping engines
  QCF_ProgressCallback progress;
  void *user_data;
  // Number of progress calls made so far; it starts at 0 through the memset in QCF_Process.
  int32_t calls;
};

// Calls the progress callback, if any, with the next percent; its answer (0 goes on).
int32_t Progress(Run &r) {
  // Without a callback nothing is counted and the answer is 0, so the run cannot be aborted.
  if (!r.progress) return 0;
  ++r.calls;
  // Each call is worth 4 percent, which suits the 25 calls of one face: 10 in the skin pass, 10 in
  // makeup and 5 in reshaping. QCF_Process adds one call before the passes, so a single face makes
  // 26 and the last is held at 100. With two faces 100 is reached about halfway, so it does not
  // signal the end.
  const int32_t percent = 4 * r.calls > 100 ? 100 : 4 * r.calls;
  return r.progress(percent, 0, r.user_data);
}

// Runs an enabled step for one face; false when the library has no engine for it.
typedef bool (*StepRunner)(Run &r, int32_t face);

// Pattern shared by the makeup runners: settings go into the face's own makeup handle first, then
// the effect call paints into the destination. A refused setting is reported but does not stop the
// effect call, and the runner still returns true.
bool RunLipstick(Run &r, int32_t face) {
  QBVHandle *m = r.h->makeup[face];
  const QCF_Param &p = r.work;
  // A refused setting counts in the call status like any other failing sub-engine call.
  int32_t rc;
  if ((rc = QBV_SetLipStickIntensity(m, p.lipstick_level)) != QBV_OK)
    qcfSubEngineError(r.h, 18, "QBV_SetLipStickIntensity", rc);
  if ((rc = QBV_SetLipGlossIntensity(m, p.lip_gloss_level)) != QBV_OK)
    qcfSubEngineError(r.h, 18, "QBV_SetLipGlossIntensity", rc);
  // The gloss level drives both gloss and smoothing; the parameter block is not asked for a
  // separate smoothing level here.
  if ((rc = QBV_SetLipSmoothIntensity(m, p.lip_gloss_level)) != QBV_OK)
    qcfSubEngineError(r.h, 18, "QBV_SetLipSmoothIntensity", rc);
  if ((rc = QBV_SetLipStickColor(m, static_cast<uint32_t>(p.lipstick_color))) != QBV_OK)
    qcfSubEngineError(r.h, 18, "QBV_SetLipStickColor", rc);
  rc = QBV_LipStick(m, &r.makeup_dst, 0, 0);
  if (rc != QBV_OK) qcfSubEngineError(r.h, 18, "QBV_LipStick", rc);
  return true;
}

// A model the parameter block names (word non-zero) goes to the makeup engine; a refusal is
// logged under the step with the setter's name.
void SetModel(Run &r, QBVHandle *m, int32_t step, QBV_Result (*setter)(QBVHandle *, const QBVModel *),
              const char *name, const QCF_Model *model) {
  // A null model makes no call at all, so the handle's model setting is left alone rather than
  // cleared.
  if (!model) return;
  const QBVModel record = qcfMakeupModel(model);
  const int32_t rc = setter(m, &record);
  if (rc != QBV_OK) qcfSubEngineError(r.h, step, name, rc);
}

// Steps 14 and 16: a lower model is set; without one an upper model switches the lower part off.
void LowerModelRule(Run &r, QBVHandle *m, int32_t step, const QCF_Model *upper, const QCF_Model *lower,
                    QBV_Result (*set_lower)(QBVHandle *, const QBVModel *), const char *lower_name,
                    QBV_Result (*enable_lower)(QBVHandle *, int32_t), const char *enable_name) {
  // With a lower model the enable flag set by the runner beforehand is not touched, so a model
  // given while the lower status is off does not switch the part on. With no model at all the flag
  // also stays as the status nibble set it.
  if (lower) {
    SetModel(r, m, step, set_lower, lower_name, lower);
  } else if (upper) {
    const int32_t rc = enable_lower(m, 0);
    if (rc != QBV_OK) qcfSubEngineError(r.h, step, enable_name, rc);
  }
}

// Steps 15 and 17: one level for every layer, or a level per layer.
void SetLevels(QBV_Result (*one)(QBVHandle *, int32_t), QBV_Result (*multi)(QBVHandle *, const int32_t *, int32_t),
               const char *one_name, const char *multi_name, Run &r, QBVHandle *m, int32_t step, const int32_t *levels,
               int32_t count) {
  // The single form reads just levels[0]. The same test on count picks the name for the error, so
  // the log shows the setter that was really called.
  const int32_t rc = count == 1 ? one(m, levels[0]) : multi(m, levels, count);
  if (rc != QBV_OK) qcfSubEngineError(r.h, step, count == 1 ? one_name : multi_name, rc);
}

bool RunEyeLine(Run &r, int32_t face) {
  QBVHandle *m = r.h->makeup[face];
  const QCF_Param &p = r.work;
  int32_t rc;
  if ((rc = QBV_SetEyeLineIntensity(m, p.eye_liner_level)) != QBV_OK)
    qcfSubEngineError(r.h, 14, "QBV_SetEyeLineIntensity", rc);
  if ((rc = QBV_SetEyeLineColor(m, static_cast<uint32_t>(p.eye_liner_color))) != QBV_OK)
    qcfSubEngineError(r.h, 14, "QBV_SetEyeLineColor", rc);
  SetModel(r, m, 14, QBV_SetUpperEyeLineModel, "QBV_SetUpperEyeLineModel", p.eye_liner_upper);
  // The lower line has its own status word, separate from the upper line that decides whether step
  // 14 runs at all. With the upper line off, an enabled lower line is not drawn by this runner.
  const int32_t lower = qcfStatusOf(p.eye_lower_liner, face) == QCF_STATUS_ENABLE ? 1 : 0;
  if ((rc = QBV_EnableLowerEyeLine(m, lower)) != QBV_OK) qcfSubEngineError(r.h, 14, "QBV_EnableLowerEyeLine", rc);
  // Has to follow the enable call above: an upper model without a lower one switches the lower
  // line off again, even when its status is enabled. In the reverse order the status would
  // override that rule.
  LowerModelRule(r, m, 14, p.eye_liner_upper, p.eye_liner_lower, QBV_SetLowerEyeLineModel, "QBV_SetLowerEyeLineModel",
                 QBV_EnableLowerEyeLine, "QBV_EnableLowerEyeLine");
  if ((rc = QBV_EyeLine(m, &r.makeup_dst, 0, 0)) != QBV_OK) qcfSubEngineError(r.h, 14, "QBV_EyeLine", rc);
  return true;
}

// Same sequence as RunEyeLine, with the lash setters: level, colour, upper model, lower enable,
// then the lower model rule, which may switch the lower part off once more.
bool RunEyeLash(Run &r, int32_t face) {
  QBVHandle *m = r.h->makeup[face];
  const QCF_Param &p = r.work;
  int32_t rc;
  if ((rc = QBV_SetLashIntensity(m, p.eye_lash_level)) != QBV_OK) qcfSubEngineError(r.h, 16, "eEyeLash", rc);
  if ((rc = QBV_SetEyeLashColor(m, static_cast<uint32_t>(p.eye_lash_color))) != QBV_OK)
    qcfSubEngineError(r.h, 16, "eEyeLash", rc);
  SetModel(r, m, 16, QBV_SetUpperEyeLashModel, "QBV_SetUpperEyeLashModel", p.eye_lash_upper);
  const int32_t lower = qcfStatusOf(p.eye_lower_lash, face) == QCF_STATUS_ENABLE ? 1 : 0;
  if ((rc = QBV_EnableLowerEyeLash(m, lower)) != QBV_OK) qcfSubEngineError(r.h, 16, "QBV_EnableLowerEyeLash", rc);
  LowerModelRule(r, m, 16, p.eye_lash_upper, p.eye_lash_lower, QBV_SetLowerEyeLashModel, "QBV_SetLowerEyeLashModel",
                 QBV_EnableLowerEyeLash, "QBV_EnableLowerEyeLash");
  if ((rc = QBV_EyeLash(m, &r.makeup_dst, 0, 0)) != QBV_OK) qcfSubEngineError(r.h, 16, "QBV_EyeLash", rc);
  return true;
}

bool RunBlush(Run &r, int32_t face) {
  QBVHandle *m = r.h->makeup[face];
  const QCF_Param &p = r.work;
  SetModel(r, m, 17, QBV_SetBlushModel, "QBV_SetBlushModel", p.blush_model);
  // The number of levels and the number of colours are separate words, so one level may apply to
  // several colours.
  SetLevels(QBV_SetBlushIntensity, QBV_SetBlushMultiIntensity, "QBV_SetBlushIntensity", "QBV_SetBlushMultiIntensity", r,
            m, 17, p.blush_levels, p.blush_level_count);
  // The block stores colours as signed words; viewing them as the unsigned type of the same width
  // is allowed by the language and leaves the bits as they are.
  int32_t rc = QBV_SetBlushMultiColor(m, reinterpret_cast<const uint32_t *>(p.blush_colors), p.blush_color_count);
  if (rc != QBV_OK) qcfSubEngineError(r.h, 17, "QBV_SetBlushMultiColor", rc);
  if ((rc = QBV_Blush(m, &r.makeup_dst, 0, 0)) != QBV_OK) qcfSubEngineError(r.h, 17, "QBV_Blush", rc);
  return true;
}

// The darken word of the block is passed as the eyebrow intensity; thickness is a setting of its
// own, and colour and model follow before the eyebrow is painted.
bool RunEyebrow(Run &r, int32_t face) {
  QBVHandle *m = r.h->makeup[face];
  const QCF_Param &p = r.work;
  int32_t rc;
  if ((rc = QBV_SetEyebrowIntensity(m, p.eye_brow_darken)) != QBV_OK) qcfSubEngineError(r.h, 10, "QBV_SetEyebrowIntensity", rc);
  if ((rc = QBV_SetEyeBrowColor(m, static_cast<uint32_t>(p.eye_brow_color))) != QBV_OK)
    qcfSubEngineError(r.h, 10, "QBV_SetEyeBrowColor", rc);
  if ((rc = QBV_SetEyebrowThickness(m, p.eye_brow_thickness)) != QBV_OK)
    qcfSubEngineError(r.h, 10, "QBV_SetEyebrowThickness", rc);
  SetModel(r, m, 10, QBV_SetEyeBrowModel, "QBV_SetEyeBrowModel", p.eye_brow_model);
  if ((rc = QBV_Eyebrow(m, &r.makeup_dst, 0, 0)) != QBV_OK) qcfSubEngineError(r.h, 10, "QBV_Eyebrow", rc);
  return true;
}

// Step 11 in the tables, shown there as IrisColor; its values come from the eye_color words of the
// block.
bool RunIrisColor(Run &r, int32_t face) {
  QBVHandle *m = r.h->makeup[face];
  const QCF_Param &p = r.work;
  int32_t rc;
  if ((rc = QBV_SetIrisIntensity(m, p.eye_color_level)) != QBV_OK) qcfSubEngineError(r.h, 11, "QBV_SetIrisIntensity", rc);
  if ((rc = QBV_SetIrisColor(m, static_cast<uint32_t>(p.eye_color_color))) != QBV_OK)
    qcfSubEngineError(r.h, 11, "QBV_SetIrisColor", rc);
  SetModel(r, m, 11, QBV_SetIrisModel, "QBV_SetIrisModel", p.eye_color_model);
  if ((rc = QBV_IrisColor(m, &r.makeup_dst, 0, 0)) != QBV_OK) qcfSubEngineError(r.h, 11, "QBV_IrisColor", rc);
  return true;
}

bool RunContactLen(Run &r, int32_t face) {
  QBVHandle *m = r.h->makeup[face];
  int32_t rc;
  if ((rc = QBV_SetContactLenIntensity(m, r.work.contact_len_level)) != QBV_OK)
    qcfSubEngineError(r.h, 12, "QBV_SetContactLenIntensity", rc);
  // SetModel does not fit here because the lens setter takes a third argument, the mode derived
  // from the same model. The rule is the same: without a model no setter is called.
  if (const QCF_Model *lens = r.work.contact_len_model) {
    const QBVModel record = qcfMakeupModel(lens);
    if ((rc = QBV_SetLenModel(m, &record, qcfLensMode(lens))) != QBV_OK) qcfSubEngineError(r.h, 12, "QBV_SetLenModel", rc);
  }
  if ((rc = QBV_ContactLen(m, &r.makeup_dst, 0, 0)) != QBV_OK) qcfSubEngineError(r.h, 12, "QBV_ContactLen", rc);
  return true;
}

bool RunCatchLight(Run &r, int32_t face) {
  QBVHandle *m = r.h->makeup[face];
  int32_t rc;
  if ((rc = QBV_SetLightIntensity(m, r.work.catch_light_level)) != QBV_OK)
    qcfSubEngineError(r.h, 13, "QBV_SetLightIntensity", rc);
  SetModel(r, m, 13, QBV_SetLightShape, "QBV_SetLightShape", r.work.catch_light_shape);
  if ((rc = QBV_CatchLight(m, &r.makeup_dst, 0, 0)) != QBV_OK) qcfSubEngineError(r.h, 13, "QBV_CatchLight", rc);
  return true;
}

bool RunEyeShadow(Run &r, int32_t face) {
  QBVHandle *m = r.h->makeup[face];
  const QCF_Param &p = r.work;
  SetLevels(QBV_SetEyeShadowIntensity, QBV_SetEyeShadowMultiIntensity, "QBV_SetEyeShadowIntensity",
            "QBV_SetEyeShadowMultiIntensity", r, m, 15, p.eye_shadow_levels, p.eye_shadow_level_count);
  const auto *colors = reinterpret_cast<const uint32_t *>(p.eye_shadow_colors);
  int32_t rc;
  if ((rc = QBV_SetEyeShadowMultiColor(m, colors, p.eye_shadow_color_count)) != QBV_OK)
    qcfSubEngineError(r.h, 15, "QBV_SetEyeShadowMultiColor", rc);
  SetModel(r, m, 15, QBV_SetEyeShadowModel, "QBV_SetEyeShadowModel", p.eye_shadow_model);
  // The sparkle levels are passed with the colour count as their length, matching the merge, which
  // takes as many sparkle levels as there are colours. Changing one side alone would pass levels
  // that were never merged.
  if ((rc = QBV_SetEyeSparkleMultiIntensity(m, p.eye_sparkle_levels, p.eye_shadow_color_count)) != QBV_OK)
    qcfSubEngineError(r.h, 15, "QBV_SetEyeSparkleMultiIntensity", rc);
  SetModel(r, m, 15, QBV_SetEyeSparkleModel, "QBV_SetEyeSparkleModel", p.eye_sparkle_model);
  if ((rc = QBV_SetEyeGlitterIntensity(m, p.eye_glitter_level)) != QBV_OK)
    qcfSubEngineError(r.h, 15, "QBV_SetEyeGlitterIntensity", rc);
  SetModel(r, m, 15, QBV_SetEyeSparkleModel, "QBV_SetEyeSparkleModel", p.eye_sparkle_model);
  if ((rc = QBV_EyeShadow(m, &r.makeup_dst, 0, 0)) != QBV_OK) qcfSubEngineError(r.h, 15, "QBV_EyeShadow", rc);
  return true;
}

bool RunLipTattoos(Run &r, int32_t face) {
  QBVHandle *m = r.h->makeup[face];
  int32_t rc;
  if ((rc = QBV_SetLipTattoosIntensity(m, r.work.lip_tattoos_level)) != QBV_OK)
    qcfSubEngineError(r.h, 19, "QBV_SetLipTattoosIntensity", rc);
  SetModel(r, m, 19, QBV_SetLipTattoosModel, "QBV_SetLipTattoosModel", r.work.lip_tattoos_model);
  if ((rc = QBV_LipTattoos(m, &r.makeup_dst, 0, 0)) != QBV_OK) qcfSubEngineError(r.h, 19, "QBV_LipTattoos", rc);
  return true;
}

// Either model bit of the reset flags selects softening model 0, otherwise model 0x103.
bool RunSkinSoften(Run &r, int32_t face) {
  QVS_Handle e = r.h->skin[face];
  const uint32_t model_bits = QCF_RESET_SOFTEN_MODEL_A | QCF_RESET_SOFTEN_MODEL_B;
  // Model and level are set before each run, since both apply to the face's skin engine and the
  // flags or level may differ from the previous call.
  QVS_SetSoftenModel(e, (r.h->flags & model_bits) != 0 ? 0u : 0x103u);
  QVS_SetSoftenLevel(e, r.work.skin_soften_level);
  // Source and destination are the same descriptor: the skin steps work in place, so each builds
  // on the result of those before it.
  const int32_t rc = QVS_SkinSoften(e, &r.skin_dst, &r.skin_dst);
  if (rc != QVS_OK) qcfSubEngineError(r.h, 6, "QSS_SkinSoften", rc);
  return true;
}

bool RunDeblemish(Run &r, int32_t face) {
  const int32_t rc = QVS_Deblemish(r.h->skin[face], &r.skin_dst, &r.skin_dst, 0, 0);
  if (rc != QVS_OK) qcfSubEngineError(r.h, 1, "QDB_Deblemish", rc);
  return true;
}

bool RunDepouch(Run &r, int32_t face) {
  const int32_t rc = QVS_DePouch(r.h->skin[face], &r.skin_dst, &r.skin_dst, 0, 0);
  if (rc != QVS_OK) qcfSubEngineError(r.h, 2, "QDP_DePouch", rc);
  return true;
}

// Sets its level on the engine before running; deblemish, depouch and shine removal have no level
// call in their runners.
bool RunEyeBright(Run &r, int32_t face) {
  QVS_Handle e = r.h->skin[face];
  QVS_SetEyeBrightLevel(e, r.work.eye_bright_level);
  const int32_t rc = QVS_Eye_Brightening(e, &r.skin_dst, &r.skin_dst);
  if (rc != QVS_OK) qcfSubEngineError(r.h, 3, "QEB_Eye_Brightening", rc);
  return true;
}

bool RunTeethWhite(Run &r, int32_t face) {
  QVS_Handle e = r.h->skin[face];
  QVS_SetTeethWhiteningLevel(e, r.work.teeth_white_level);
  const int32_t rc = QVS_Teeth_Whitening(e, &r.skin_dst, &r.skin_dst);
  if (rc != QVS_OK) qcfSubEngineError(r.h, 4, "QTW_Teeth_Whitening", rc);
  return true;
}

bool RunRemoveShine(Run &r, int32_t face) {
  const int32_t rc = QVS_Antishine(r.h->skin[face], &r.skin_dst, &r.skin_dst);
  if (rc != QVS_OK) qcfSubEngineError(r.h, 5, "QAS_Antishine", rc);
  return true;
}

// Brightening and foundation in one run; a level is passed only when its step is on.
void RunComplexion(Run &r, int32_t face, bool bright, bool foundation) {
  QVS_Handle e = r.h->skin[face];
  // The colour is set even when only brightening is on; the foundation level is then 0. Errors of
  // the combined run are logged under step 8 in either case.
  int32_t rc = QVS_SetSkinComplexionColor(e, static_cast<uint32_t>(r.work.foundation_color));
  if (rc != QVS_OK) qcfSubEngineError(r.h, 8, "QVS_SetSkinComplexionColor", rc);
  // With the reset defaults, both steps on gives levels 30 and 50, brightening alone gives 30 and
  // 0.
  QVS_SetSkinComplexionLevel(e, bright ? r.work.skin_bright_level : 0, foundation ? r.work.foundation_level : 0);
  rc = QVS_SkinComplexion(e, &r.skin_dst, &r.skin_dst);
  if (rc != QVS_OK) qcfSubEngineError(r.h, 8, "QVS_SkinComplexion", rc);
}

// The reshaping steps 20 to 24: mode, level word and the name their failures are logged with.
struct ReshapeStep {
  int32_t mode;
  // A pointer to member, so the table stays constant while the value is read from the current
  // call's working copy when the step runs.
  int32_t QCF_Param::*level;
  const char *name;
};
// Row i belongs to step 20 + i, because RunReshape indexes with kStep - 20. The rows must stay in
// step order.
const ReshapeStep kReshapeModes[5] = {
    {RVY_MODE_NOSE_HIGHLIGHT, &QCF_Param::nose_highlight_level, "eNoseHighlight"},
    {RVY_MODE_EYE_ENLARGE, &QCF_Param::eye_enlargement_level, "eEyeEnlargment"},
    {RVY_MODE_SMILE, &QCF_Param::smile_define_level, "eSmileDefine"},
    {RVY_MODE_CHEEK_LIFT, &QCF_Param::cheek_lift_level, "eCheekLift"},
    {RVY_MODE_SLENDER_FACE, &QCF_Param::slender_face_level, "eSlenderFace"},
};

// One reshaping run on the destination, in place: a handle for the mode, its intensity (the
// slender face's level enters as level * 18 / 30), the face, release. Any failing call is logged
// with the feature's name.
template <int32_t kStep>
bool RunReshape(Run &r, int32_t face) {
  // Resolves the mode, level and error name from the template argument, which is why one body can
  // serve the five reshaping steps.
  const ReshapeStep &s = kReshapeModes[kStep - 20];
  QCF_Engine *h = r.h;
  const QCF_FacePoints &pts = h->face_points[face];
  // The face set describes one face and points at this local rectangle, so both have to stay alive
  // until the transform has returned.
  const RVY_Rect rect = {h->face_rects[face][0], h->face_rects[face][1], h->face_rects[face][2], h->face_rects[face][3]};
  const RVY_FaceSet faces = {&rect, &h->face_orient[face], 1, reinterpret_cast<const RVY_Point *>(pts.points),
                             pts.count};
  // Integer arithmetic, rounded down: the slender face default 30 becomes 18, 45 becomes 27, 100
  // becomes 60, and a level of 1 becomes 0.
  const int32_t level = kStep == 24 ? (r.work.*s.level * 18) / 30 : r.work.*s.level;
  RVY_Handle e = nullptr;
  int32_t rc = RVY_Init(h->pool, s.mode, &e);
  // Each call runs only if those before it succeeded, so rc keeps the first failure.
  if (rc == RVY_OK) rc = RVY_SetIntensity(e, level);
  if (rc == RVY_OK) rc = RVY_Transform(e, &r.reshape_dst, &faces, &r.reshape_dst);
  // Releases the handle whenever one was handed out, including after a failed setting or
  // transform. The release result is reported only if nothing failed earlier, so it cannot hide
  // the first error.
  const int32_t released = e ? RVY_UnInit(e) : RVY_OK;
  if (rc == RVY_OK) rc = released;
  if (rc != RVY_OK) qcfSubEngineError(h, kStep, s.name, rc);
  return true;
}

// One row of a step table. The number appears in the log, selects the missing-step bit and must
// match the one the runner uses for its errors; the name is used just for the step's log lines.
struct Step {
  int32_t number;
  const char *name;
  uint32_t QCF_Param::*status;
  StepRunner run;  // null: no engine for the step in this library yet
};

// Skin steps 1 to 6; 7 and 8 run together; 9 never runs.
const Step kSkinSteps[] = {
    {1, "Deblemish", &QCF_Param::deblemish, RunDeblemish},
    {2, "Depouch", &QCF_Param::depouch, RunDepouch},
    {3, "EyeBright", &QCF_Param::eye_bright, RunEyeBright},
    {4, "TeethWhite", &QCF_Param::teeth_white, RunTeethWhite},
    {5, "RemoveShine", &QCF_Param::remove_shine, RunRemoveShine},
    {6, "SkinSoften", &QCF_Param::skin_soften, RunSkinSoften},
};
// Run together by SkinPass.
const Step kComplexionSteps[] = {
    {7, "SkinBright", &QCF_Param::skin_bright, nullptr},
    {8, "Foundation", &QCF_Param::foundation, nullptr},
};
// The array order is the painting order, and each effect is painted over the earlier ones in the
// same destination. Moving a row changes the picture, not just the log.
const Step kMakeupSteps[] = {
    {10, "EyeBrow", &QCF_Param::eye_brow, RunEyebrow},     {11, "IrisColor", &QCF_Param::eye_color, RunIrisColor},
    {12, "ContactLen", &QCF_Param::contact_len, RunContactLen}, {13, "CatchLight", &QCF_Param::catch_light, RunCatchLight},
    {14, "EyeLine", &QCF_Param::eye_liner, RunEyeLine},    {15, "EyeShadow", &QCF_Param::eye_shadow, RunEyeShadow},
    {16, "EyeLash", &QCF_Param::eye_lash, RunEyeLash},     {17, "Blush", &QCF_Param::blush, RunBlush},
    {18, "Lipstick", &QCF_Param::lipstick, RunLipstick}, {19, "LipTattoos", &QCF_Param::lip_tattoos, RunLipTattoos},
};
// The template argument has to equal the number in the same row: the table's number goes into the
// log lines, while the argument selects the mode and the step under which errors are reported.
const Step kReshapeSteps[] = {
    {20, "NoseHighlight", &QCF_Param::nose_highlight, RunReshape<20>},
    {21, "EyeEnlargment", &QCF_Param::eye_enlargement, RunReshape<21>},
    {22, "SmileDefine", &QCF_Param::smile_define, RunReshape<22>},
    {23, "CheekLift", &QCF_Param::cheek_lift, RunReshape<23>},
    {24, "SlenderFace", &QCF_Param::slender_face, RunReshape<24>},
};

// Only the enable status counts. Disabled, invalid, unsupported and undefined nibbles all make the
// step a skip.
bool Enabled(const Run &r, const Step &s, int32_t face) {
  return qcfStatusOf(r.work.*s.status, face) == QCF_STATUS_ENABLE;
}

void LogSkip(const Step &s, int32_t face) { JPrintf("%2d----Face(%1d) %s Skip! \n", s.number, face, s.name); }

void LogMissing(Run &r, const Step &s, int32_t face) {
  JPrintf("%2d----Face(%1d) %s is not available in this engine!\n", s.number, face, s.name);
  // One bit per step number; the highest number, 24, fits in the 32-bit constant being shifted.
  // Bits accumulate over the faces of a call.
  r.h->status.missing_steps |= 1u << s.number;
}

void LogRun(const Step &s, int32_t face, int64_t ms) {
  // Blush gets one tab more than the other steps, as its name is short and the times should stand
  // in one column.
  const char *tabs = s.number == 17 ? "\t\t\t" : "\t\t";
  if (s.number <= 10)
    JPrintf("%2d----Face(%1d) %s OK!%stime= %-6dms\n", s.number, face, s.name, tabs, static_cast<int>(ms));
  else
    JPrintf("%d----Face(%1d) %s OK!%stime= %-6dms\n", s.number, face, s.name, tabs, static_cast<int>(ms));
}

// One step for one face, its log line and its progress call.
int32_t DoStep(Run &r, const Step &s, int32_t face) {
  // Three outcomes: not enabled is logged as a skip, enabled without a runner as missing and then
  // as a skip, otherwise the step is run and timed. A sub-engine failure does not change the flow,
  // since the runner reports it itself.
  if (!Enabled(r, s, face)) {
    LogSkip(s, face);
  } else if (!s.run) {
    LogMissing(r, s, face);
    LogSkip(s, face);
  } else {
    const int64_t t0 = JGetCurrentTime();
    s.run(r, face);
    LogRun(s, face, JGetCurrentTime() - t0);
  }
  // Called for skipped and missing steps too, so the number of progress calls per face does not
  // depend on which features are on.
  return Progress(r);
}

// Runs the skin steps of one face and makes 10 progress calls: one for the mask, six for steps 1
// to 6, two for the complexion pair and one for step 9. A non-zero answer leaves the pass at once
// and is handed up unchanged.
int32_t SkinPass(Run &r, int32_t face) {
  QCF_Engine *h = r.h;
  const int64_t t0 = JGetCurrentTime();
  QVS_Image mask;
  memset(&mask, 0, sizeof mask);
  // The mask is detected on the source descriptor, not on the destination the steps write to, and
  // has to come before the steps of this pass. A failure is reported under step 0 and the pass
  // goes on.
  const int32_t rc = QVS_SkinMaskDetect(h->skin[face], h->makeup[face], &r.skin_src, &mask);
  if (rc != QVS_OK) qcfSubEngineError(h, 0, "QVS_SkinMaskDetect", rc);
  JPrintf("**----Face(%1d) Skin Mask Detect OK!\ttime= %-6dms\n", face, static_cast<int>(JGetCurrentTime() - t0));
  int32_t answer = Progress(r);
  // Once an answer is non-zero the remaining rows are passed over without a log line or another
  // progress call.
  for (const Step &s : kSkinSteps)
    if (answer == 0) answer = DoStep(r, s, face);
  if (answer != 0) return answer;

  // Brightening and foundation: one combined run when either is on; both log together.
  const bool bright = Enabled(r, kComplexionSteps[0], face), foundation = Enabled(r, kComplexionSteps[1], face);
  // The two rows have no runner because RunComplexion serves both. Sending them through DoStep
  // would report them as not available and set their missing bits.
  if (bright || foundation) {
    const int64_t t0 = JGetCurrentTime();
    RunComplexion(r, face, bright, foundation);
    // The combined run cannot be split into two times, so step 7 shows 0 ms and step 8 the whole
    // duration. Both lines appear even when only one of the steps is on.
    LogRun(kComplexionSteps[0], face, 0);
    LogRun(kComplexionSteps[1], face, JGetCurrentTime() - t0);
  } else {
    for (const Step &s : kComplexionSteps) LogSkip(s, face);
  }
  // Two calls, one for each of steps 7 and 8, keep the percentage in line with the step count. The
  // second is not made if the first one aborts.
  if ((answer = Progress(r)) != 0 || (answer = Progress(r)) != 0) return answer;
  JPrintf("%2d----Face(%1d) SkinColor Skip! \n", 9, face);
  return Progress(r);
}

int32_t MakeupPass(Run &r, int32_t face) {
  QCF_Engine *h = r.h;
  QBVHandle *m = h->makeup[face];
  const QCF_FacePoints &pts = h->face_points[face];
  // Key points, iris circles and model data go into the face's makeup handle before the first
  // step, because the effect calls receive nothing but the handle and the image. Errors here are
  // reported under step 0 and do not end the pass.
  int32_t rc = QBV_SetInputFaceOutline(m, reinterpret_cast<const QBVPoint *>(pts.points), pts.count);
  if (rc != QBV_OK) qcfSubEngineError(h, 0, "QBV_SetInputFaceOutline", rc);
  const QCF_Iris &iris = h->iris[face];
  const QBVIrisCircle first = {iris.x1, iris.y1, iris.r1}, second = {iris.x2, iris.y2, iris.r2};
  if ((rc = QBV_SetInputIrisCircle(m, &first, &second)) != QBV_OK) qcfSubEngineError(h, 0, "QBV_SetInputIrisCircle", rc);
  // Model data is optional; without it the setter is not called and rc keeps its previous value.
  if (h->config.model_data && (rc = QBV_SetModelData(m, h->config.model_data, h->config.model_data_size)) != QBV_OK)
    qcfSubEngineError(h, 0, "QBV_SetModelData", rc);
  int32_t answer = 0;
  for (const Step &s : kMakeupSteps)
    if (answer == 0) answer = DoStep(r, s, face);
  return answer;
}

// Needs no preparation like the other passes: each reshaping run builds its own engine handle and
// face set.
int32_t ReshapePass(Run &r, int32_t face) {
  int32_t answer = 0;
  for (const Step &s : kReshapeSteps)
    if (answer == 0) answer = DoStep(r, s, face);
  return answer;
}

// Prints the key points four to a row, collecting a row in a buffer first so that it goes out in
// one print call.
void LogPoints(const QCF_FacePoints &p, int32_t face) {
  JPrintf("Face(%d) Feature Points Updated!", face);
  char line[1024];
  size_t n = 0;
  line[0] = '\0';
  // Bounded by the array size as well as by the count, so a count larger than the array does not
  // read past it.
  for (int32_t i = 0; i < p.count && i < QCF_MAX_POINTS; ++i) {
    // At each fourth point the finished row is printed and a new one begun; at i = 0 the buffer is
    // still empty and nothing is printed. With six points, row one goes out at i = 4 and the
    // remaining two points after the loop.
    if (i % 4 == 0) {
      if (n > 0) JPrintf("%s", line);
      n = 0;
      n += static_cast<size_t>(snprintf(line + n, sizeof line - n, "\n----"));
    }
    n += static_cast<size_t>(snprintf(line + n, sizeof line - n, "%2d=(%4d,%4d)\t", i, p.points[i].x, p.points[i].y));
  }
  if (n > 0) JPrintf("%s", line);
  JPrintf("\n");
}

}  // namespace

extern "C" {

QCF_Result QCF_Process(QCF_Handle h, const EngineImage *src, const QCF_Param *param, const QCF_FeatureSet *features,
                       EngineImage *dst, QCF_ProgressCallback progress, void *user_data) {
  JPrintf("\n=============QCF_Process============\n");
  // The returns before the status is cleared leave the handle's previous call status in place and
  // do not pass through qcfLogError.
  if (!h || !src || !dst) return QCF_ERR_PARAM;
  // Size and format must agree because the steps work in place on a copy of the source; nothing
  // here scales or converts.
  if (src->width != dst->width || src->height != dst->height || src->format != dst->format) return QCF_ERR_MISMATCH;
  const bool all_faces = (h->flags & QCF_RESET_ALL_FACES) != 0;
  // In this mode skin engine 0 treats every face in one run, so a range that starts elsewhere
  // cannot be served.
  if (all_faces && features && features->first != 0) return QCF_ERR_ALL_FACES;
  const int32_t first = features ? features->first : 0;
  // Without a feature set the range is all faces that were set up. A count of 0 is accepted: the
  // image is copied and the block merged, but no pass runs.
  const int32_t count = features ? features->count : h->face_count;
  // The range indexes the handle's per-face arrays: it must lie within the faces set up.
  if (first < 0 || count < 0 || static_cast<int64_t>(first) + count > h->face_count) return QCF_ERR_PARAM;
  qcfStatusClear(h);

  Run r;
  // Zeroes the progress counter and the image descriptors, which are filled only after the copy
  // and merge have succeeded.
  memset(&r, 0, sizeof r);
  r.h = h;
  r.progress = progress;
  r.user_data = user_data;
  const int32_t end = first + count;
  // Comes before any change to the handle: if the copy fails, the parameter block and the key
  // points stay as they were.
  int32_t rc = qcfImageCopy(src, dst);  // skips planes that are the same memory
  if (rc == QCF_OK) {
    // Merges into the handle's own block, so the values last beyond this call; a later call with a
    // null param works with them.
    if (param) _ParamUpdate(&h->param, param, first, count);
    if (features && features->features) {
      for (int32_t f = first; f < end; ++f) {
        JPrintf("Update Key Points Face(%d) ...\n", f);
        // Indexed by the face's number, not by its position in the range: with first = 2 and count
        // = 1 entry 2 is read, so the caller's array must reach up to the last face.
        _Features2Outline(&features->features[f], &h->face_points[f]);
      }
    }
    for (int32_t f = first; f < end; ++f) LogPoints(h->face_points[f], f);
    // The first progress call, before any pass. An abort here still leaves the copied image in dst
    // and the merged block in the handle.
    rc = Progress(r);
  }
  if (rc == QCF_OK) {
    JPrintf("Process all features...\n");
    // Taken after the merge so the steps see the caller's values; the unsupported skin colour
    // words arrive as zero.
    _QCFParam2Feature(&h->param, &r.work);
    qcfImageToSkin(dst, &r.skin_dst);
    qcfImageToSkin(src, &r.skin_src);
    qcfImageToMakeup(dst, &r.makeup_dst);
    qcfImageToReshape(dst, &r.reshape_dst);
    // Each pass covers the whole face range before the next begins. Reshaping comes last because
    // it moves pixels, while the makeup steps place their effects by key points that this function
    // does not update afterwards.
    for (int32_t f = first; f < end && rc == QCF_OK; ++f) {
      rc = SkinPass(r, f);
      // The steps then follow face 0's status nibbles alone, and the 10 skin progress calls are
      // made once instead of per face. Makeup and reshaping still run face by face.
      if (all_faces) break;  // engine 0 treats every face at once
    }
    for (int32_t f = first; f < end && rc == QCF_OK; ++f) rc = MakeupPass(r, f);
    for (int32_t f = first; f < end && rc == QCF_OK; ++f) rc = ReshapePass(r, f);
  }
  // An abort arrives here as well, since the callback's non-zero answer becomes rc; it is logged
  // like an error and returned to the caller as it is, with dst holding the steps finished so far.
  if (rc != QCF_OK) qcfLogError("QCF_Process", rc);
  return rc;
}

}  // extern "C"
