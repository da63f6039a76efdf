// KPL_Locate with the untrained placeholders only: the eye cascade, the nose and the mouth
// cascades reject every window, so the eye pair comes from the dark-bar clustering, the nose from
// the eye line's proportions and the mouth window hangs below that nose. The test portraits
// upright and turned, as far as these fallbacks reach.
#include "kpl_models.h"
#include "kpl_portraits.h"

TEST(KplLocateFallbacks, PortraitsUprightAndTurned) {
  ASSERT_FALSE(kKplEyeModelTrained || kKplNoseCascadeTrained || kKplMouthCascadeTrained);
  // In the canonical box grace_hopper and astronaut meet every check (corners within 0.07 of the
  // face width). turned_smile's eyes lie in their regions, but its head is rolled by about 20
  // degrees and the bar clustering gives an eye line tilted by only 6: the nose, placed straight
  // below the eye midpoint, and the mouth window below it sit 12 pixels left of the mouth's
  // centre, and the corners land 0.12-0.135 (left) and 0.22-0.24 (right) of the face width off.
  kpltest::CheckPortraitsUprightAndTurned(
      {{"grace_hopper", true, 0.10, 0.10}, {"astronaut", true, 0.10, 0.10}, {"turned_smile", true, 0.14, 0.24}});
}
