// The pose and framing of each of the detector's view slots and verifiers, as the trainer makes
// their faces (see README.md beside this file for why each slot has its pose), and the writing
// of a trained slot with its mirror.
#pragma once

#include <string>
#include <vector>

#include "fd_table_writer.h"

namespace lumetta::train {

// One kind of training face of a pose: upright crops turned by `roll` degrees (clockwise on the
// screen), mirrored or not, within a yaw range (degrees, the store's signs: > 0 the nose moves
// to the photo's right) when the face has a yaw label.
struct PoseSource {
  double roll = 0;
  bool mirror = false;
  double min_yaw = -1e9, max_yaw = 1e9;
  bool need_yaw = false;
};

struct SlotPose {
  std::string name;
  int mirror_of = -1;           // base slot of a mirror slot
  int mirror_slot = -1;         // mirror slot of a base slot
  double frame = 1.21;          // canonical box side / window side
  double scale_jitter = 1.1;    // window scale drawn in [1/j, j]
  double shift = 0.75;          // window shift drawn in +-shift level pixels
  int stages = 13;              // stages trained (a spare one is stored after them where needed)
  bool spare = false;           // the detector drops the last stored stage of this slot
  std::vector<PoseSource> sources;
};

SlotPose ViewPose(int slot);

// The pose with its turned faces starting at `least_yaw` degrees instead (its yaw-labelled sources
// only; nothing changes for least_yaw <= 0).
SlotPose WithLeastYaw(SlotPose pose, double least_yaw);
// The pose's faces also turned by each of `rolls` degrees (more rolled positives of the same view).
SlotPose WithExtraRolls(SlotPose pose, const std::vector<double>& rolls);

// Writes view_NN.bin of the slot and, for a base slot with a mirror, the mirror's table.
bool WriteViewSlot(const std::string& folder, int slot, const fdtool::ViewModel& model, const SlotPose& pose);

}  // namespace lumetta::train
