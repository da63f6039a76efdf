// Parameter block defaults, status merge and the final dump.
#include "qcf_param.h"

#include <inttypes.h>
#include <stddef.h>
#include <string.h>

#include "qcf_internal.h"

// Keeps the parameter block: status words packed with four bits per face, the defaults, and the
// merge of a caller's block into the current one. _ParamUpdate works on copies of both blocks and,
// face by face, walks kFeatures: _UpdateStatusByUser settles the status, and the values follow
// only when the feature is enabled on both sides. Each face's result is written back, and LogFinal
// dumps the block at the end. Only the status is kept per face; levels, colours and models are
// shared by all faces. A face number outside the range reads as 0 and is ignored on writing.
uint32_t qcfStatusOf(uint32_t word, int32_t face) {
  if (face < 0 || face >= QCF_MAX_FACES) return 0;
  return (word >> (4 * face)) & 0xFu;
}

// Replaces one face's four bits and leaves the others alone: face 2 shifts by 8, so bits 8 to 11
// are cleared and refilled. The status is cut to four bits first, since a larger value would spill
// into the next face.
void qcfSetStatus(uint32_t *word, int32_t face, uint32_t status) {
  if (face < 0 || face >= QCF_MAX_FACES) return;
  const uint32_t shift = 4u * static_cast<uint32_t>(face);
  *word = (*word & ~(0xFu << shift)) | ((status & 0xFu) << shift);
}

// 94 words of 32 bits where pointers are 32 bits wide; the last field closes the record.
static_assert(sizeof(void *) != 4 || sizeof(QCF_Param) == 376, "94 words");
// A field added after slender_face_level, or padding at the tail, stops the build here.
static_assert(offsetof(QCF_Param, slender_face_level) + sizeof(int32_t) == sizeof(QCF_Param), "word order");

namespace {

// The status words, skin colour excluded, in word order.
uint32_t QCF_Param::*const kStatusWords[] = {
    &QCF_Param::deblemish,      &QCF_Param::eye_bright,     &QCF_Param::depouch,         &QCF_Param::teeth_white,
    &QCF_Param::remove_shine,   &QCF_Param::skin_soften,    &QCF_Param::skin_bright,     &QCF_Param::foundation,
    &QCF_Param::eye_brow,       &QCF_Param::eye_color,      &QCF_Param::contact_len,     &QCF_Param::catch_light,
    &QCF_Param::eye_liner,      &QCF_Param::eye_lower_liner, &QCF_Param::eye_shadow,     &QCF_Param::eye_lash,
    &QCF_Param::eye_lower_lash, &QCF_Param::blush,          &QCF_Param::lipstick,        &QCF_Param::lip_tattoos,
    &QCF_Param::nose_highlight, &QCF_Param::eye_enlargement, &QCF_Param::smile_define,   &QCF_Param::cheek_lift,
    &QCF_Param::slender_face,
};
// A word left out of the table would stay zero after qcfParamReset and never get a status for the
// faces present, so the count is pinned.
static_assert(sizeof kStatusWords / sizeof kStatusWords[0] == 25, "25 status words besides skin colour");

// How a value is taken from the caller once the feature is enabled for the face.
enum class Rule { kNonNegative, kNonZero, kAlways };

// Exactly one of the two member pointers is set, and CopyValue tests level to tell which. Build
// entries with Int or Model below, which keep to this.
struct Value {
  int32_t QCF_Param::*level;   // an integer word, or
  QCF_Model *QCF_Param::*model;  // a model word
  Rule rule;
};

// By default a negative number from the caller means "keep the current value", while zero is a
// real setting and is copied.
constexpr Value Int(int32_t QCF_Param::*m, Rule r = Rule::kNonNegative) { return {m, nullptr, r}; }
// By default the caller's pointer is taken as it is, so null clears the current model. Rows that
// pass kNonZero keep the current one instead.
constexpr Value Model(QCF_Model *QCF_Param::*m, Rule r = Rule::kAlways) { return {nullptr, m, r}; }

// Eye shadow and blush carry arrays with counts, which a list of single words cannot describe, so
// each has a copy function of its own.
enum class Extra { kNone, kEyeShadow, kBlush };

// One row of the merge table. The index and name serve the log lines only, so two rows may share
// an index. value_count must equal the number of entries written in values: a larger count would
// reach an empty entry, where both member pointers are null, and CopyValue would follow one of
// them.
struct Feature {
  int32_t index;
  const char *name;
  uint32_t QCF_Param::*status;
  Value values[4];
  int value_count;
  Extra extra;
};

// In index order. The lower eye line and lower lashes have status words of their own, merged
// right after their upper feature under the same index.
const Feature kFeatures[] = {
    {1, "eDeblemish", &QCF_Param::deblemish, {}, 0, Extra::kNone},
    {2, "eEyeBright", &QCF_Param::eye_bright, {Int(&QCF_Param::eye_bright_level)}, 1, Extra::kNone},
    {3, "eDepouch", &QCF_Param::depouch, {}, 0, Extra::kNone},
    {4, "eTeethWhite", &QCF_Param::teeth_white, {Int(&QCF_Param::teeth_white_level)}, 1, Extra::kNone},
    {5, "eRemoveShine", &QCF_Param::remove_shine, {Int(&QCF_Param::remove_shine_level)}, 1, Extra::kNone},
    {6, "eSkinSoften", &QCF_Param::skin_soften, {Int(&QCF_Param::skin_soften_level)}, 1, Extra::kNone},
    {7, "eSkinBright", &QCF_Param::skin_bright, {Int(&QCF_Param::skin_bright_level)}, 1, Extra::kNone},
    {8, "eFoundation", &QCF_Param::foundation,
     {Int(&QCF_Param::foundation_color), Int(&QCF_Param::foundation_level)}, 2, Extra::kNone},
    // Not supported: the working copies hold zero here, so the merge only logs.
    {9, "eSkinColor", &QCF_Param::skin_color, {}, 0, Extra::kNone},
    {10, "eEyeBrow", &QCF_Param::eye_brow,
     {Int(&QCF_Param::eye_brow_thickness), Int(&QCF_Param::eye_brow_darken), Int(&QCF_Param::eye_brow_color),
      Model(&QCF_Param::eye_brow_model)},
     4, Extra::kNone},
    {11, "eEyeColor", &QCF_Param::eye_color,
     {Int(&QCF_Param::eye_color_level), Int(&QCF_Param::eye_color_color), Model(&QCF_Param::eye_color_model)}, 3,
     Extra::kNone},
    {12, "eContactLen", &QCF_Param::contact_len,
     {Int(&QCF_Param::contact_len_level), Model(&QCF_Param::contact_len_model)}, 2, Extra::kNone},
    {13, "eCatchLight", &QCF_Param::catch_light,
     {Int(&QCF_Param::catch_light_level), Model(&QCF_Param::catch_light_shape)}, 2, Extra::kNone},
    {14, "eEyeLiner", &QCF_Param::eye_liner,
     {Int(&QCF_Param::eye_liner_level), Int(&QCF_Param::eye_liner_color),
      Model(&QCF_Param::eye_liner_upper, Rule::kNonZero)},
     3, Extra::kNone},
    {14, "eEyeLowerLiner", &QCF_Param::eye_lower_liner, {Model(&QCF_Param::eye_liner_lower, Rule::kNonZero)}, 1,
     Extra::kNone},
    {15, "eEyeShadow", &QCF_Param::eye_shadow, {}, 0, Extra::kEyeShadow},
    {16, "eEyeLash", &QCF_Param::eye_lash,
     {Int(&QCF_Param::eye_lash_level), Int(&QCF_Param::eye_lash_color),
      Model(&QCF_Param::eye_lash_upper, Rule::kNonZero)},
     3, Extra::kNone},
    {16, "eEyeLowerLash", &QCF_Param::eye_lower_lash, {Model(&QCF_Param::eye_lash_lower, Rule::kNonZero)}, 1,
     Extra::kNone},
    {17, "eBlush", &QCF_Param::blush, {}, 0, Extra::kBlush},
    {18, "eLipstick", &QCF_Param::lipstick,
     {Int(&QCF_Param::lipstick_level), Int(&QCF_Param::lip_gloss_level), Int(&QCF_Param::lipstick_color)}, 3,
     Extra::kNone},
    {19, "eLipTattoos", &QCF_Param::lip_tattoos,
     {Int(&QCF_Param::lip_tattoos_level), Model(&QCF_Param::lip_tattoos_model)}, 2, Extra::kNone},
    {20, "eNoseHighlight", &QCF_Param::nose_highlight, {Int(&QCF_Param::nose_highlight_level)}, 1, Extra::kNone},
    {21, "eEyeEnlargment", &QCF_Param::eye_enlargement, {Int(&QCF_Param::eye_enlargement_level)}, 1, Extra::kNone},
    {22, "eSmileDefine", &QCF_Param::smile_define, {Int(&QCF_Param::smile_define_level)}, 1, Extra::kNone},
    {23, "eCheekLift", &QCF_Param::cheek_lift, {Int(&QCF_Param::cheek_lift_level)}, 1, Extra::kNone},
    {24, "eSlenderFace", &QCF_Param::slender_face, {Int(&QCF_Param::slender_face_level)}, 1, Extra::kNone},
};

void CopyValue(const Value &v, QCF_Param *work, const QCF_Param &caller) {
  if (v.level) {
    const int32_t x = caller.*v.level;
    // With kNonNegative, -1 leaves the working level as it was and 0 overwrites it; with kNonZero,
    // 0 is the value that leaves it.
    if (v.rule == Rule::kAlways || (v.rule == Rule::kNonNegative && x >= 0) || (v.rule == Rule::kNonZero && x != 0))
      work->*v.level = x;
  } else {
    QCF_Model *m = caller.*v.model;
    // For models only kNonZero makes a difference; under either other rule a null pointer is
    // copied too.
    if (v.rule != Rule::kNonZero || m != nullptr) work->*v.model = m;
  }
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The arrays hold four levels and colours (five sparkle levels); counts from the caller are
// bounded by them. A stored colour count stays 1 to 4, as the setters that read it need.
void CopyEyeShadow(QCF_Param *work, const QCF_Param &caller) {
  // A count of 7 is cut to 4, and a negative one gives 0, which copies no level. Within the count,
  // a negative level keeps the current value at that position.
  const int32_t levels = Clamp(caller.eye_shadow_level_count, 0, 4);
  for (int32_t i = 0; i < levels; ++i)
    if (caller.eye_shadow_levels[i] >= 0) work->eye_shadow_levels[i] = caller.eye_shadow_levels[i];
  // All four colours are copied whatever the count, so entries beyond the stored count may hold
  // anything the caller left there.
  for (int32_t i = 0; i < 4; ++i) work->eye_shadow_colors[i] = caller.eye_shadow_colors[i];
  work->eye_shadow_color_count = Clamp(caller.eye_shadow_color_count, 1, 4);
  work->eye_shadow_model = caller.eye_shadow_model;
  // Reads the colour count stored two lines up, so it must come after it: a caller asking for 9
  // colours gets a count of 4 and up to 4 sparkle levels copied.
  const int32_t sparkles = Clamp(work->eye_shadow_color_count, 0, 5);
  for (int32_t i = 0; i < sparkles; ++i)
    if (caller.eye_sparkle_levels[i] >= 0) work->eye_sparkle_levels[i] = caller.eye_sparkle_levels[i];
  work->eye_sparkle_model = caller.eye_sparkle_model;
  if (caller.eye_glitter_level >= 0) work->eye_glitter_level = caller.eye_glitter_level;
  work->eye_shadow_extra = caller.eye_shadow_extra;
}

// Follows the eye shadow pattern: levels are taken one by one where they are not negative, while
// colours and model are replaced outright. A colour count of 0 is stored as 1.
void CopyBlush(QCF_Param *work, const QCF_Param &caller) {
  const int32_t levels = Clamp(caller.blush_level_count, 0, 4);
  for (int32_t i = 0; i < levels; ++i)
    if (caller.blush_levels[i] >= 0) work->blush_levels[i] = caller.blush_levels[i];
  for (int32_t i = 0; i < 4; ++i) work->blush_colors[i] = caller.blush_colors[i];
  work->blush_color_count = Clamp(caller.blush_color_count, 1, 4);
  work->blush_model = caller.blush_model;
}

// The PRIxPTR format takes an integer of pointer width, not a pointer.
uintptr_t P(const QCF_Model *m) { return reinterpret_cast<uintptr_t>(m); }
// The %x format takes an unsigned value, and colours are stored as signed words.
uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

// Each status word prints as eight hex digits, one per face, with face 0 rightmost. Arguments do
// not always follow field order: the eyebrow line prints darken before thickness. The format check
// on JPrintf compares types only, so two swapped levels would go unnoticed by the compiler.
void LogFinal(const QCF_Param &w) {
  JPrintf("Final Param as following...!\n");
  JPrintf("----%2d, Final eDeblemish=%08x\n", 1, w.deblemish);
  JPrintf("----%2d, Final eEyeBright=%08x,level=%d\n", 2, w.eye_bright, w.eye_bright_level);
  JPrintf("----%2d, Final eDepouch=%08x\n", 3, w.depouch);
  JPrintf("----%2d, Final eTeethWhite=%08x,level=%d\n", 4, w.teeth_white, w.teeth_white_level);
  JPrintf("----%2d, Final eRemoveShine=%08x,level=%d\n", 5, w.remove_shine, w.remove_shine_level);
  JPrintf("----%2d, Final eSkinSoften=%08x,level=%d\n", 6, w.skin_soften, w.skin_soften_level);
  JPrintf("----%2d, Final eSkinBright=%08x,level=%d\n", 7, w.skin_bright, w.skin_bright_level);
  JPrintf("----%2d, Final eFoundation=%08x,color=%0x,level=%d\n", 8, w.foundation, U(w.foundation_color),
          w.foundation_level);
  JPrintf("----%2d, Final eSkinColor=%08x,level=%d,model=%0" PRIxPTR "\n", 9, w.skin_color, w.skin_color_level,
          P(w.skin_color_model));
  JPrintf("----%2d, Final eEyeBrow=%08x,darken=%d,thick=%d,color=%0x,model=%0" PRIxPTR "\n", 10, w.eye_brow,
          w.eye_brow_darken, w.eye_brow_thickness, U(w.eye_brow_color), P(w.eye_brow_model));
  JPrintf("----%2d, Final eEyeColor=%08x,Level=%d,color=%0x,model=%0" PRIxPTR "\n", 11, w.eye_color,
          w.eye_color_level, U(w.eye_color_color), P(w.eye_color_model));
  JPrintf("----%2d, Final eContactLen=%08x,Level=%d,model=%0" PRIxPTR "\n", 12, w.contact_len, w.contact_len_level,
          P(w.contact_len_model));
  JPrintf("----%2d, Final eCatchLight=%08x,Level=%d, model=%0" PRIxPTR "\n", 13, w.catch_light, w.catch_light_level,
          P(w.catch_light_shape));
  JPrintf("----%2d, Final eEyeLiner=%08x,eEyeLowerLiner=%08x,Level=%d,color=%0x,upper=%0" PRIxPTR
          ",lower=%0" PRIxPTR "\n",
          14, w.eye_liner, w.eye_lower_liner, w.eye_liner_level, U(w.eye_liner_color), P(w.eye_liner_upper),
          P(w.eye_liner_lower));
  JPrintf("----%2d, Final eEyeShadow=%08x,Levelnum=%d,colornum=%d,model=%0" PRIxPTR "\n", 15, w.eye_shadow,
          w.eye_shadow_level_count, w.eye_shadow_color_count, P(w.eye_shadow_model));
  JPrintf("----%2d, Final eEyeLash=%08x, eEyeLowerLash=%08x, Level=%d,color=%0x,upper=%0" PRIxPTR
          ", lower=%0" PRIxPTR "\n",
          16, w.eye_lash, w.eye_lower_lash, w.eye_lash_level, U(w.eye_lash_color), P(w.eye_lash_upper),
          P(w.eye_lash_lower));
  JPrintf("----%2d, Final eBlush=%08x,Levelnum=%d,colornum=%d,model=%0" PRIxPTR "\n", 17, w.blush,
          w.blush_level_count, w.blush_color_count, P(w.blush_model));
  JPrintf("----%2d, Final eLipstick=%08x,Level=%d,Gloss Level=%d,color=%0x\n", 18, w.lipstick, w.lipstick_level,
          w.lip_gloss_level, U(w.lipstick_color));
  JPrintf("----%2d, Final eLipTattoos=%08x,Level=%d,model=%0" PRIxPTR "\n", 19, w.lip_tattoos, w.lip_tattoos_level,
          P(w.lip_tattoos_model));
  JPrintf("----%2d, Final eNoseHighlight=%08x,Level=%d\n", 20, w.nose_highlight, w.nose_highlight_level);
  JPrintf("----%2d, Final eEyeEnlargment=%08x,Level=%d\n", 21, w.eye_enlargement, w.eye_enlargement_level);
  JPrintf("----%2d, Final eSmileDefine=%08x,Level=%d\n", 22, w.smile_define, w.smile_define_level);
  JPrintf("----%2d, Final eCheekLift=%08x,Level=%d\n", 23, w.cheek_lift, w.cheek_lift_level);
  JPrintf("----%2d, Final eSlenderFace=%08x,Level=%d\n", 24, w.slender_face, w.slender_face_level);
}

}  // namespace

// Works in layers, and the order matters. The block is zeroed, the listed status words get 4 in
// every face's place, three of them go back to zero, and last the faces present are set to
// disabled. With face_count 2, faces 0 and 1 end up disabled and the places above them keep the
// earlier fill. Skin colour is not in the list and stays zero.
void qcfParamReset(QCF_Param *p, int32_t face_count) {
  memset(p, 0, sizeof *p);
  for (uint32_t QCF_Param::*s : kStatusWords) p->*s = 0x44444444u;
  // The loop at the end still disables these three for the faces present; only the places beyond
  // the face count differ, holding 0 where the other words hold 4.
  p->eye_lower_liner = p->eye_lower_lash = p->lip_tattoos = 0;
  p->eye_bright_level = 50;
  p->teeth_white_level = 50;
  p->remove_shine_level = 0;
  p->skin_soften_level = 50;
  p->skin_bright_level = 30;
  p->foundation_color = 0x99C5EA;  // beige (234, 197, 153); the swapped 0xEAC599 is grey-lilac
  p->foundation_level = 50;
  p->eye_brow_thickness = 60;
  p->eye_brow_darken = 20;
  p->eye_brow_color = 0x19344A;  // brown (74, 52, 25)
  p->eye_color_level = 50;
  p->eye_color_color = 0x808080;
  p->contact_len_level = 50;
  p->catch_light_level = 50;
  p->eye_liner_level = 50;
  // Colours keep red in the lowest byte, as the foundation example shows, so this is (41, 34, 30).
  p->eye_liner_color = 0x1E2229;
  // Every level gets the default although the count below is 1, so a later, larger count finds
  // usable values in the rest.
  for (int32_t &level : p->eye_shadow_levels) level = 50;
  p->eye_shadow_level_count = 1;
  p->eye_shadow_colors[0] = 0x45423E;
  p->eye_shadow_color_count = 1;
  p->eye_lash_level = 50;
  p->eye_lash_color = 0x30394A;
  for (int32_t &level : p->blush_levels) level = 50;
  p->blush_level_count = 1;
  p->blush_colors[0] = 0x5D3BFE;  // pink (254, 59, 93)
  p->blush_color_count = 1;
  p->lipstick_level = 50;
  // Red is the low byte 0xDF, giving (223, 120, 98).
  p->lipstick_color = 0x6278DF;
  p->lip_tattoos_level = 50;
  p->nose_highlight_level = 50;
  p->eye_enlargement_level = 50;
  p->smile_define_level = 50;
  p->cheek_lift_level = 50;
  p->slender_face_level = 30;
  // Bounds the loop below: -1 is treated as no faces, and a count above the maximum as the
  // maximum.
  const int32_t faces = face_count < 0 ? 0 : (face_count > QCF_MAX_FACES ? QCF_MAX_FACES : face_count);
  for (int32_t f = 0; f < faces; ++f)
    for (uint32_t QCF_Param::*s : kStatusWords) qcfSetStatus(&(p->*s), f, QCF_STATUS_DISABLE);
}

// Gives the merge a private copy, so the caller's block is never written. Skin colour is blanked
// in both copies, which keeps its values out of the merge.
void _QCFParam2Feature(const QCF_Param *param, QCF_Param *work) {
  *work = *param;
  work->skin_color = 0;
  work->skin_color_level = 0;
  work->skin_color_model = nullptr;
}

// Saves the block's own skin colour fields around the assignment, because the working copy holds
// zeros there and would wipe them.
void _FeatureParam2QCF(const QCF_Param *work, QCF_Param *param) {
  const uint32_t status = param->skin_color;
  const int32_t level = param->skin_color_level;
  QCF_Model *model = param->skin_color_model;
  *param = *work;
  param->skin_color = status;
  param->skin_color_level = level;
  param->skin_color_model = model;
}

// Only a feature that is already enabled or disabled for this face can be switched, and only to
// one of those two states. An invalid or unsupported one stays as it is whatever the caller asks,
// with a warning if the request was to enable it.
void _UpdateStatusByUser(int32_t index, uint32_t *current, uint32_t caller, int32_t face, const char *name) {
  const uint32_t c = qcfStatusOf(*current, face), u = qcfStatusOf(caller, face);
  switch (c) {
    case QCF_STATUS_ENABLE:
    case QCF_STATUS_DISABLE:
      if (u == QCF_STATUS_ENABLE || u == QCF_STATUS_DISABLE) {
        qcfSetStatus(current, face, u);
        JPrintf(u == QCF_STATUS_ENABLE ? "----%2d Enable %s!\n" : "----%2d Disable %s!\n", index, name);
      } else if (u == QCF_STATUS_UNDEFINED) {
        JPrintf("----%2d Undefined %s. Def Parameter Used!\n", index, name);
      } else {
        JPrintf("----%2d Warning: %s wrong new status will be skiped!\n", index, name);
      }
      break;
    case QCF_STATUS_INVALID:
      if (u == QCF_STATUS_ENABLE) JPrintf("----%2d Warning: %s Invalid! Can't Enable it!\n", index, name);
      break;
    case QCF_STATUS_UNSUPPORTED:
      if (u == QCF_STATUS_ENABLE) JPrintf("----%2d Warning: %s Unsupport! Can't Enable it!\n", index, name);
      break;
    // The stored status is none of the four handled above; it is logged and left unchanged.
    default:
      JPrintf("----%2d Error: %s wrong original status!\n", index, name);
      break;
  }
}

// The range may lie partly outside the valid faces: first -1 with count 3 skips face -1 and
// updates faces 0 and 1. A count of zero or less updates no face but still logs the final dump.
void _ParamUpdate(QCF_Param *current, const QCF_Param *caller, int32_t first, int32_t count) {
  QCF_Param work, user;
  _QCFParam2Feature(current, &work);
  _QCFParam2Feature(caller, &user);
  // Summed in 64 bits, since first plus count could overflow a 32-bit integer.
  const int64_t end = static_cast<int64_t>(first) + (count > 0 ? count : 0);
  for (int64_t face = first; face < end; ++face) {
    if (face < 0 || face >= QCF_MAX_FACES) continue;  // no nibble for it
    const int32_t f = static_cast<int32_t>(face);
    JPrintf("Update Param Face(%d) ...\n", f);
    for (const Feature &feature : kFeatures) {
      _UpdateStatusByUser(feature.index, &(work.*feature.status), user.*feature.status, f, feature.name);
      // Read after the status has been settled. The caller may ask to enable a feature that stays
      // invalid, or leave an enabled one undefined; in both cases the current values must survive.
      if (qcfStatusOf(work.*feature.status, f) != QCF_STATUS_ENABLE ||
          qcfStatusOf(user.*feature.status, f) != QCF_STATUS_ENABLE)
        continue;
      for (int i = 0; i < feature.value_count; ++i) CopyValue(feature.values[i], &work, user);
      if (feature.extra == Extra::kEyeShadow) CopyEyeShadow(&work, user);
      if (feature.extra == Extra::kBlush) CopyBlush(&work, user);
    }
    // Sits inside the loop, so when no face of the range is valid the current block is not touched
    // at all.
    _FeatureParam2QCF(&work, current);
  }
  // Prints the working copy, so the skin colour line shows zeros even when the current block holds
  // something there.
  LogFinal(work);
}
