// Training of one verifier on the candidates of the trained view cascades it serves.
#pragma once

#include <string>
#include <vector>

#include "store.h"

namespace lumetta::train {

struct VerifierArgs {
  int slot = 6;
  std::string views;    // folder with the trained view tables
  std::string out;      // folder the verifier table is written to
  std::string sources;
  int threads = 3;
  int stages = 0;       // 0: the slot's own count
  int features = 2000;
  int positives_per_face = 3;                        // face windows per training face
  int validation_per_face = 1;                       // face windows per validation face (stage thresholds)
  std::vector<double> turned_rolls = {90.0, -90.0};  // rolls of the faces whose view hits are negatives
  int turned_faces = 4000;                           // per roll
  uint32_t seed = 1;
  std::string resume;      // a stored table of this verifier to add stages to
  int masked_every = 0;    // n > 0: the view's hits on every n-th training face photo, away from the face, as negatives too
  int part_patches = 0;    // patches around parts of each training face, as negatives too
  int hits_per_photo = 60;  // view hits kept a face-free picture
  int view_stages = 0;      // n > 0: hits on face-free pictures and whole face photos by the view's first n stages
  int scene_hits = 0;       // n > 0: up to n view hits a whole face photo (not a crop), away from its faces, as negatives too
  int scale_offsets = 1;    // n > 1: those hits also at the scales between the driver's levels (n a level)
  int turned_hits = 0;      // n > 0: up to n view hits a turned face (5 otherwise), by the first view_stages stages too
  int masked_hits = 0;      // n > 0: up to n view hits a masked face photo (5 otherwise), by the first view_stages stages too
  int upscaled_faces = 0;   // n > 0: n upright single crops enlarged as small photos are; view hits away from the face
  int max_weak = 50;        // learners a stage from stage 3 on
  bool both_pictures = false;  // face windows also from the other picture conversion (I420 / YUYV)
  double hit = 0.993;       // validation hit rate a stage from stage 3 on
  int negative_copies = 3;  // copies of each face-free photo (LoadNegatives)
  int masked_crops = 0;     // n > 0: the view's hits on n face crops of every pose (enlarged as small photos are), away from the face
  double least_yaw = 0;     // > 0: the served view's turned faces start at this |yaw| (WithLeastYaw)
  std::vector<double> positive_rolls;  // the served view's faces also turned by these degrees (WithExtraRolls)
  // A leaning view's verifier: n > 0 upright crops enlarged as small photos are, `upright_patches` patches each around
  // the upright face (framing it, shifted off it, on a part of it), every window a negative.
  int upright_faces = 0;
  int upright_patches = 3;
  int full_view_hits = 0;   // n > 0: also up to n hits a photo of the whole view (face-free, scenes, enlarged crops)
  int tighten = 0;          // != 0 (with resume): only add this to the stored stage thresholds from `tighten_from` on
  int tighten_from = 3;
};

// The view slot whose candidates train the verifier, and the candidate's span in the patch.
struct VerifierUse {
  int view = 0;
  int divisor = 29;
};
VerifierUse VerifierServes(int verifier_slot);

int TrainVerifierCommand(const VerifierArgs& a, const std::vector<facedata::StoredPhoto>& store);

}  // namespace lumetta::train
