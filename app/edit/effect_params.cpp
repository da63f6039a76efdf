// Defaults and block copies of the effect and clean-up records.
#include "effect_params.h"

#include <cstring>
#include <initializer_list>

namespace {

// The fourteen makeup blocks as (offset, size) pairs of the record.
struct Block {
  size_t offset;
  size_t size;
};

#define LUMETTA_EFFECT_BLOCK(name) Block{offsetof(EffectParams, name), sizeof(EffectParams::name)}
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
  std::memset(params, 0, sizeof(*params));
  params->Type = 1;
  for (_TagEffectLevel *block : {&params->SkinWhiten, &params->SkinSoften, &params->AntiShine, &params->EyeBrighten,
                                 &params->EyeEnlarger, &params->TeethWhiten, &params->Smile, &params->TZone,
                                 &params->SlenderFace, &params->CheekUp})
    block->Level = -1;
}

void ResetCleanupParams(CleanupParams *params) {
  if (params) std::memset(params, 0, sizeof(*params));
}

void CopyMakeupBlocks(EffectParams *dst, const EffectParams *src) {
  if (!dst || !src) return;
  auto *to = reinterpret_cast<unsigned char *>(dst);
  const auto *from = reinterpret_cast<const unsigned char *>(src);
  if (dst != src)
    for (const Block &b : kMakeupBlocks) std::memcpy(to + b.offset, from + b.offset, b.size);
  dst->EnableMakeup = 1;
}

void SwitchMakeupOff(EffectParams *params) {
  if (!params) return;
  auto *bytes = reinterpret_cast<unsigned char *>(params);
  // Every block begins with its Enable byte.
  for (const Block &b : kMakeupBlocks) bytes[b.offset] = 0;
}
