// The effect record that travels with every edit request and every preset: one block per effect
// (switch, strength, colours, feature-model names). Records are zero-filled, copied whole and
// compared by their raw bytes, so the layout (natural alignment, padding included) is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cleanup_params.h"

struct _TagEffectSwitch {
  uint8_t Enable;
};

// The slider effects: on/off, strength and a level word that is -1 in every record we make.
struct _TagEffectLevel {
  uint8_t Enable;
  int32_t nIntensity;
  int32_t Level;
};

struct _TagFundation {
  uint8_t Enable;
  int32_t nIntensity;
  uint32_t Color;  // 0x00BBGGRR
};

struct _TagSkinColor {
  uint8_t Enable;
  int32_t nIntensity;
};

struct _TagBlush {
  uint8_t Enable;
  uint32_t Color_0, Color_1, Color_2, Color_3;
  int32_t ColorNum;  // 0 to 4
  int32_t nIntensity;
  char Template[32];
};

struct _TagEyeBrow {
  uint8_t Enable;
  uint32_t Color;
  int32_t nIntensity;
  uint8_t ThicknessEnable;
  int32_t nThicknessIntensity;
  char Template[32];
};

struct _TagIris {
  uint8_t Enable;
  uint32_t Color;
  int32_t nIntensity;
  char Template[32];
};

// Contact lens, catch light and lip tattoo.
struct _TagTemplateEffect {
  uint8_t Enable;
  int32_t nIntensity;
  char Template[32];
};

// Lashes and liners.
struct _TagEyeLine {
  uint8_t Enable;
  uint32_t Color;
  int32_t nIntensity;
  uint8_t bDown;
  char Template_Lower[32];
  char Template_Upper[32];
};

struct _TagEyeShadow {
  uint8_t Enable;
  int32_t nIntensity;
  uint32_t Color_0, Color_1, Color_2, Color_3;
  int32_t ColorNum;  // 0 to 4
  uint8_t FlashEnable;
  int32_t FlashIntensity;
  char Template[32];
};

struct _TagLipstick {
  uint8_t Enable;
  uint32_t Color;
  int32_t nIntensity;
  uint8_t GlossEnable;
  int32_t nGlossIntensity;
};

struct EffectParams {
  int32_t Type;               // 1: the effect fields are valid
  uint8_t ShapeOff;           // nonzero leaves out the four face-shape effects
  char StyleName[64];         // display name of the style or makeup set
  uint8_t EnableCleanup;      // master switch of the clean-up group
  uint8_t EnableMakeup;       // master switch of the makeup group
  _TagEffectSwitch Depoush;   // clean-up
  _TagEffectSwitch DeBlemish; // clean-up
  _TagEffectLevel SkinWhiten; // makeup
  _TagFundation Fundation;    // makeup
  _TagEffectLevel SkinSoften; // no group: never in force
  _TagSkinColor SkinColor;    // makeup
  _TagEffectLevel AntiShine;  // clean-up
  _TagBlush Blush;            // makeup
  _TagEyeBrow EyeBrow;        // makeup
  _TagEffectLevel EyeBrighten;  // clean-up
  _TagIris Iris;                // makeup
  _TagTemplateEffect ContactLens;  // makeup
  _TagTemplateEffect CatchLight;   // makeup
  _TagEyeLine EyeLash;             // makeup
  _TagEyeLine EyeLiner;            // makeup
  _TagEyeShadow EyeShadow;         // makeup
  _TagEffectLevel EyeEnlarger;     // clean-up, face shape
  _TagEffectLevel TeethWhiten;     // clean-up
  _TagLipstick Lipstick;           // makeup
  _TagTemplateEffect LipTattoos;   // makeup
  _TagEffectLevel Smile;           // clean-up, face shape
  _TagEffectLevel TZone;           // clean-up
  _TagEffectLevel SlenderFace;     // clean-up, face shape
  _TagEffectLevel CheekUp;         // makeup, face shape
};
static_assert(sizeof(EffectParams) == 740, "copied and compared byte-wise");
static_assert(offsetof(EffectParams, Depoush) == 71);
static_assert(offsetof(EffectParams, SkinWhiten) == 76);

// Zero-fills the record, then Type 1 and the ten level words -1: every switch off.
void ResetEffectParams(EffectParams *params);
// Zero-fills the record: its master switch is then off.
void ResetCleanupParams(CleanupParams *params);
// Copies the fourteen makeup blocks whole from `src` into `dst` and sets dst's EnableMakeup.
void CopyMakeupBlocks(EffectParams *dst, const EffectParams *src);
// Clears Enable of the fourteen makeup blocks and nothing else.
void SwitchMakeupOff(EffectParams *params);

// The ranges the panels write: strengths 0 to 100 (files may hold any integer), up to four
// colours of a multi-colour effect.
inline constexpr int32_t kEffectStrengthMin = 0;
inline constexpr int32_t kEffectStrengthMax = 100;
inline constexpr int32_t kEffectColorNumMax = 4;

// The master switch that governs a block; kNone: never in force.
enum class EffectGroup { kNone, kCleanup, kMakeup };

// One effect block of EffectParams, in record order: its preset section, place, group, whether
// it is a face-shape effect, and the panel class that writes it (null: preset files only).
struct EffectBlockInfo {
  const char *section;
  size_t offset;
  size_t size;
  EffectGroup group;
  bool face_shape;
  const char *writer;
};
inline constexpr size_t kEffectBlockCount = 24;
extern const EffectBlockInfo kEffectBlocks[kEffectBlockCount];
