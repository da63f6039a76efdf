// The block a makeup panel writes, as one line of text (tests and the try program).
#pragma once

#include <cstdio>
#include <string>

#include "makeup_effect_panels.h"

namespace makeup_render {

// The block a panel writes, as text.
inline std::string DumpBlock(int panel, const EffectParams &e) {
  // Each snprintf below is bounded by this size, so a long line is cut at 511 characters plus the
  // terminator. The buffer starts unwritten, and a case has to fill it before the shared return at
  // the end.
  char s[512];
  switch (panel) {
    case kPanelFoundation:
      // %06X pads to six digits but does not cut, so 0xFF prints as 0000FF while kNoColor prints
      // as FFFFFFFF.
      std::snprintf(s, sizeof(s), "Fundation Enable=%d nIntensity=%d Color=%06X", e.Fundation.Enable,
                    e.Fundation.nIntensity, e.Fundation.Color);
      break;
    case kPanelSkinWhiten:
      std::snprintf(s, sizeof(s), "SkinWhiten Enable=%d nIntensity=%d Level=%d", e.SkinWhiten.Enable,
                    e.SkinWhiten.nIntensity, e.SkinWhiten.Level);
      break;
    case kPanelBlush:
      // All four colour words are printed whatever ColorNum says; with ColorNum=2 the last two
      // still show what the block holds there.
      std::snprintf(s, sizeof(s), "Blush Enable=%d nIntensity=%d Template=%s ColorNum=%d Colors=%06X,%06X,%06X,%06X",
                    e.Blush.Enable, e.Blush.nIntensity, e.Blush.Template, e.Blush.ColorNum, e.Blush.Color_0,
                    e.Blush.Color_1, e.Blush.Color_2, e.Blush.Color_3);
      break;
    case kPanelCheekLift:
      std::snprintf(s, sizeof(s), "CheekUp Enable=%d nIntensity=%d Level=%d", e.CheekUp.Enable, e.CheekUp.nIntensity,
                    e.CheekUp.Level);
      break;
    case kPanelEyeLiner:
    case kPanelEyeLashes: {
      // Liner and lashes share one block type, so a reference picks the block and one format
      // serves both. The label below repeats the same test and must stay in step with it.
      const _TagEyeLine &b = panel == kPanelEyeLiner ? e.EyeLiner : e.EyeLash;
      std::snprintf(s, sizeof(s), "%s Enable=%d nIntensity=%d Color=%06X bDown=%d Upper=%s Lower=%s",
                    panel == kPanelEyeLiner ? "EyeLiner" : "EyeLash", b.Enable, b.nIntensity, b.Color, b.bDown,
                    b.Template_Upper, b.Template_Lower);
      break;
    }
    case kPanelContacts:
      std::snprintf(s, sizeof(s), "ContactLens Enable=%d nIntensity=%d Template=%s", e.ContactLens.Enable,
                    e.ContactLens.nIntensity, e.ContactLens.Template);
      break;
    case kPanelIris:
      std::snprintf(s, sizeof(s), "Iris Enable=%d nIntensity=%d Color=%06X Template=%s", e.Iris.Enable,
                    e.Iris.nIntensity, e.Iris.Color, e.Iris.Template);
      break;
    case kPanelEyeShadow:
      // The two adjacent literals join into one format, so the arguments must follow the order
      // across both: ten values, the flash pair last.
      std::snprintf(s, sizeof(s),
                    "EyeShadow Enable=%d nIntensity=%d Template=%s ColorNum=%d Colors=%06X,%06X,%06X,%06X "
                    "FlashEnable=%d FlashIntensity=%d",
                    e.EyeShadow.Enable, e.EyeShadow.nIntensity, e.EyeShadow.Template, e.EyeShadow.ColorNum,
                    e.EyeShadow.Color_0, e.EyeShadow.Color_1, e.EyeShadow.Color_2, e.EyeShadow.Color_3,
                    e.EyeShadow.FlashEnable, e.EyeShadow.FlashIntensity);
      break;
    case kPanelEyeBrows:
      std::snprintf(s, sizeof(s),
                    "EyeBrow Enable=%d nIntensity=%d Color=%06X ThicknessEnable=%d nThicknessIntensity=%d Template=%s",
                    e.EyeBrow.Enable, e.EyeBrow.nIntensity, e.EyeBrow.Color, e.EyeBrow.ThicknessEnable,
                    e.EyeBrow.nThicknessIntensity, e.EyeBrow.Template);
      break;
    case kPanelLipstick:
      std::snprintf(s, sizeof(s), "Lipstick Enable=%d nIntensity=%d Color=%06X GlossEnable=%d nGlossIntensity=%d",
                    e.Lipstick.Enable, e.Lipstick.nIntensity, e.Lipstick.Color, e.Lipstick.GlossEnable,
                    e.Lipstick.nGlossIntensity);
      break;
    default:
      // An index that matches no case gives an empty string, and it must return here because s has
      // not been written.
      return "";
  }
  // The return type makes a std::string copy of the text before the local buffer goes away.
  return s;
}

}  // namespace makeup_render
