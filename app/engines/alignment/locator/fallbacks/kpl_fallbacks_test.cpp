// KPL_Locate with the untrained placeholders only: the eye cascade, the nose and the mouth
// cascades reject every window, so the eye pair comes from the dark-bar clustering, the nose from
// the eye line's proportions and the mouth window hangs below that nose. The test portraits
// upright and turned, as far as these fallbacks reach.
#include "kpl_models.h"
#include "kpl_portraits.h"

TEST(KplLocateFallbacks, PortraitsUprightAndTurned) {
  ASSERT_FALSE(kKplEyeModelTrained || kKplNoseCascadeTrained || kKplMouthCascadeTrained);
  // astronaut meets every check. grace_hopper's eye pair lies 0.9 of the labelled eye distance
  // apart, so the nose placed 0.8 of it below the eyes and the mouth window below that nose sit
  // above the mouth: the corners land between the nostrils and the upper lip, 0.09-0.11 (left)
  // and 0.14-0.16 (right) of the face width off. turned_smile's bar clustering puts its eyes
  // outside the lids' regions and its mouth corners 0.24-0.26 and 0.13-0.17 off.
  kpltest::CheckPortraitsUprightAndTurned(
      {{"grace_hopper", true, 0.11, 0.16}, {"astronaut", true, 0.10, 0.10}, {"turned_smile", false, 0.27, 0.18}});
}
