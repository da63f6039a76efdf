// Defaults and block copies of the effect and clean-up records.
#include "effect_params.h"

#include <cstring>
#include <initializer_list>

namespace {

// The fourteen makeup blocks as (offset, size) pairs of the record.
struct Block {
  // Distance in bytes from the start of EffectParams, so one table serves both source and
  // destination records.
  size_t offset;
  size_t size;
};

// Offset and size come from the member itself, so a block that grows or moves is still copied
// whole; SkinWhiten gives {76, 12}.
#define LUMETTA_EFFECT_BLOCK(name) Block{offsetof(EffectParams, name), sizeof(EffectParams::name)}
// Must name the same blocks as the kMakeup rows of kEffectBlocks. SkinSoften is left out because
// it belongs to no group.
constexpr Block kMakeupBlocks[] = {
    LUMETTA_EFFECT_BLOCK(SkinWhiten), LUMETTA_EFFECT_BLOCK(Fundation),   LUMETTA_EFFECT_BLOCK(SkinColor),
    LUMETTA_EFFECT_BLOCK(Blush),      LUMETTA_EFFECT_BLOCK(EyeBrow),     LUMETTA_EFFECT_BLOCK(Iris),
    LUMETTA_EFFECT_BLOCK(ContactLens), LUMETTA_EFFECT_BLOCK(CatchLight), LUMETTA_EFFECT_BLOCK(EyeLash),
    LUMETTA_EFFECT_BLOCK(EyeLiner),   LUMETTA_EFFECT_BLOCK(EyeShadow),   LUMETTA_EFFECT_BLOCK(Lipstick),
    LUMETTA_EFFECT_BLOCK(LipTattoos), LUMETTA_EFFECT_BLOCK(CheekUp)};
#undef LUMETTA_EFFECT_BLOCK

}  // namespace

void ResetEffectParams(EffectParams *params) {
  if (!params) return;
  // Clears the padding too: records are compared by raw bytes, so leftovers between fields would
  // make two equal records differ.
  std::memset(params, 0, sizeof(*params));
  params->Type = 1;
  // The list has to hold every _TagEffectLevel block, SkinSoften included although no group puts
  // it in force.
  for (_TagEffectLevel *block : {&params->SkinWhiten, &params->SkinSoften, &params->AntiShine, &params->EyeBrighten,
                                 &params->EyeEnlarger, &params->TeethWhiten, &params->Smile, &params->TZone,
                                 &params->SlenderFace, &params->CheekUp})
    block->Level = -1;
}

void ResetCleanupParams(CleanupParams *params) {
  if (params) std::memset(params, 0, sizeof(*params));
}

// If either pointer is null nothing happens, and the master switch is not set either. Clean-up
// blocks, SkinSoften, StyleName and ShapeOff keep dst's values.
void CopyMakeupBlocks(EffectParams *dst, const EffectParams *src) {
  if (!dst || !src) return;
  auto *to = reinterpret_cast<unsigned char *>(dst);
  const auto *from = reinterpret_cast<const unsigned char *>(src);
  // memcpy must not get overlapping memory, so a record copied onto itself skips the loop and only
  // gets its master switch.
  if (dst != src)
    for (const Block &b : kMakeupBlocks) std::memcpy(to + b.offset, from + b.offset, b.size);
  // Set whatever src's own master switch says, since that byte lies outside the copied blocks.
  dst->EnableMakeup = 1;
}

// EnableMakeup, strengths, colours and templates stay as they were.
void SwitchMakeupOff(EffectParams *params) {
  if (!params) return;
  auto *bytes = reinterpret_cast<unsigned char *>(params);
  // Every block begins with its Enable byte.
  for (const Block &b : kMakeupBlocks) bytes[b.offset] = 0;
}

// The section text is the stringized member name, so renaming a member also renames its section.
#define LUMETTA_BLOCK(name, group, shape, writer) \
  {#name, offsetof(EffectParams, name), sizeof(EffectParams::name), EffectGroup::group, shape, writer}
// Rows follow the member order of EffectParams. The length is fixed, so a new block needs
// kEffectBlockCount raised as well.
const EffectBlockInfo kEffectBlocks[kEffectBlockCount] = {
    LUMETTA_BLOCK(Depoush, kCleanup, false, "CSkinRemoveCircleSubPanel"),
    LUMETTA_BLOCK(DeBlemish, kCleanup, false, "CSkinSoftSkinSubPanel"),
    LUMETTA_BLOCK(SkinWhiten, kMakeup, false, "CSkinWhitenSkinSubPanel"),
    LUMETTA_BLOCK(Fundation, kMakeup, false, "CMakeupFoundationSubPanel"),
    LUMETTA_BLOCK(SkinSoften, kNone, false, nullptr),
    LUMETTA_BLOCK(SkinColor, kMakeup, false, nullptr),
    LUMETTA_BLOCK(AntiShine, kCleanup, false, "CSkinRemoveShineSubPanel"),
    LUMETTA_BLOCK(Blush, kMakeup, false, "CMakeupBlushSubPanel"),
    LUMETTA_BLOCK(EyeBrow, kMakeup, false, "CShapeEyeBrowsSubPanel"),
    LUMETTA_BLOCK(EyeBrighten, kCleanup, false, "CEyeBrightenEyeSubPanel"),
    LUMETTA_BLOCK(Iris, kMakeup, false, "CEyeIrisColorPanel"),
    LUMETTA_BLOCK(ContactLens, kMakeup, false, "CEyeColoredContactsPanel"),
    LUMETTA_BLOCK(CatchLight, kMakeup, false, nullptr),
    LUMETTA_BLOCK(EyeLash, kMakeup, false, "CEyeLashesSubPanel"),
    LUMETTA_BLOCK(EyeLiner, kMakeup, false, "CEyeLinerSubPanel"),
    LUMETTA_BLOCK(EyeShadow, kMakeup, false, "CEyeEyeShadowSubPanel"),
    LUMETTA_BLOCK(EyeEnlarger, kCleanup, true, "CEyeEnlargeEyeSubPanel"),
    LUMETTA_BLOCK(TeethWhiten, kCleanup, false, "CLipWhitenTeethSubPanel"),
    LUMETTA_BLOCK(Lipstick, kMakeup, false, "CLipLipstickSubPanel"),
    LUMETTA_BLOCK(LipTattoos, kMakeup, false, nullptr),
    LUMETTA_BLOCK(Smile, kCleanup, true, "CLipDeepenSmileSubPanel"),
    LUMETTA_BLOCK(TZone, kCleanup, false, "CFaceEnhanceNoseSubPanel"),
    LUMETTA_BLOCK(SlenderFace, kCleanup, true, "CFaceSlimFaceSubPanel"),
    LUMETTA_BLOCK(CheekUp, kMakeup, true, "CFaceLifeCheekSubPanel"),
};
#undef LUMETTA_BLOCK
