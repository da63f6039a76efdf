#include "fd_pose.h"

#include <cstdio>

namespace lumetta::train {

namespace {

constexpr double kFrontalYaw = 20;   // |yaw| of the faces of the frontal and rolled views
constexpr double kTurnedYaw = 12;    // least |yaw| of a turned face
constexpr double kProfileYaw = 25;   // least |yaw| of a profile face

std::vector<PoseSource> Frontal(double roll) {
  // The mirrored copy is turned the other way first, so that after the mirror it leans as asked.
  return {{roll, false, -kFrontalYaw, kFrontalYaw, false}, {-roll, true, -kFrontalYaw, kFrontalYaw, false}};
}

// Faces with the nose towards the photo's left (yaw < 0), and mirrored faces turned the other way.
std::vector<PoseSource> NoseLeft(double least_yaw, double roll) {
  return {{roll, false, -90, -least_yaw, true}, {-roll, true, least_yaw, 90, true}};
}

std::vector<PoseSource> Join(std::vector<PoseSource> a, const std::vector<PoseSource>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

SlotPose ViewPose(int slot) {
  static const int kMirrorOf[16] = {-1, -1, 1, -1, 3, -1, 5, -1, 7, -1, 9, -1, -1, 12, -1, 14};
  SlotPose p;
  p.mirror_of = kMirrorOf[slot];
  if (p.mirror_of >= 0) {
    p = ViewPose(p.mirror_of);
    p.mirror_of = kMirrorOf[slot];
    p.mirror_slot = -1;
    p.name = "mirror of " + p.name;
    return p;
  }
  for (int s = 0; s < 16; ++s)
    if (kMirrorOf[s] == slot) p.mirror_slot = s;
  // Slots 0-10 are grown by 1.1 twice on their way out, 11-15 not at all: the window holds the
  // canonical box shrunk by 1.21 or the whole box. The pyramid commits the largest scale that
  // holds a face first, which left the boxes of a first training 1.11 times too large on the
  // validation split (median): windows are framed that much tighter.
  constexpr double kLargestFirst = 1.1;
  p.frame = (slot <= 10 ? 1.21 : 1.0) * kLargestFirst;
  // Orientation codes (30-degree steps, counter-clockwise as seen): 5 leans the face's top to
  // the photo's left by 30 degrees, 12 to its right; a lean to the left is a clockwise turn of -30.
  switch (slot) {
    case 0:
    case 11:
      p.name = "frontal, upright";
      p.sources = Frontal(0);
      p.stages = slot == 0 ? 14 : 17;
      p.spare = true;
      break;
    case 1:
    case 12:
      p.name = "turned, nose to the photo's left, upright";
      p.sources = NoseLeft(kTurnedYaw, 0);
      p.stages = 12;
      break;
    case 3:
    case 14:
      p.name = "frontal, top leaning 30 degrees to the photo's left (code 5)";
      p.sources = Join(Frontal(-24), Frontal(-36));
      p.stages = 12;
      break;
    case 5:
      p.name = "turned nose-left, top leaning 30 degrees to the photo's right (code 12)";
      p.sources = NoseLeft(kTurnedYaw, 30);
      p.stages = 12;
      break;
    case 7:
      p.name = "turned nose-left, top leaning 30 degrees to the photo's left (code 5)";
      p.sources = NoseLeft(kTurnedYaw, -30);
      p.stages = 12;
      break;
    case 9:
      p.name = "profile, nose to the photo's left, upright";
      p.sources = NoseLeft(kProfileYaw, 0);
      p.stages = 17;
      break;
    default:
      break;
  }
  return p;
}

SlotPose WithExtraRolls(SlotPose pose, const std::vector<double>& rolls) {
  const std::vector<PoseSource> base = pose.sources;
  for (double r : rolls)
    for (PoseSource src : base) {
      src.roll += r;
      pose.sources.push_back(src);
    }
  return pose;
}

SlotPose WithLeastYaw(SlotPose pose, double least_yaw) {
  if (least_yaw <= 0) return pose;
  for (PoseSource& src : pose.sources) {
    if (!src.need_yaw) continue;
    if (src.max_yaw < 0) src.max_yaw = -least_yaw;
    else src.min_yaw = least_yaw;
  }
  return pose;
}

bool WriteViewSlot(const std::string& folder, int slot, const fdtool::ViewModel& model, const SlotPose& pose) {
  fdtool::ViewModel stored = model;
  if (pose.spare) {
    // Never evaluated by the detector; it would pass every window if it were.
    fdtool::ViewStage spare;
    spare.threshold = -1;
    for (int i = 0; i < 3; ++i) {
      fdtool::ViewWeak w;
      w.kind = 1;
      w.points = {fdtool::PointWord(4 + i, 6, 1), fdtool::PointWord(14 - i, 6, 1)};
      w.p1 = 1 << 16;
      spare.weak.push_back(w);
    }
    stored.stages.push_back(spare);
  }
  char name[64];
  std::snprintf(name, sizeof name, "/view_%02d.bin", slot);
  bool ok = fdtool::WriteFile(folder + name, fdtool::WriteViewTable(stored, fdtool::TableForm::kBase));
  if (pose.mirror_slot >= 0) {
    std::snprintf(name, sizeof name, "/view_%02d.bin", pose.mirror_slot);
    ok = ok && fdtool::WriteFile(folder + name, fdtool::WriteViewTable(fdtool::MirrorView(stored), fdtool::TableForm::kMirror));
  }
  return ok;
}

}  // namespace lumetta::train
