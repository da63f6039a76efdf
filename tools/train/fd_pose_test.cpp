// The slots' training poses: more rolled faces of a pose as positives.
#include <gtest/gtest.h>

#include <vector>

#include "fd_pose.h"

namespace {

using lumetta::train::PoseSource;
using lumetta::train::SlotPose;
using lumetta::train::ViewPose;
using lumetta::train::WithExtraRolls;

// Each of `rolls` in turn adds a copy of every source of the pose, turned by that many degrees
// more, after the pose's own sources, which stay as they were.
TEST(FdPoseExtraRolls, AddsEveryRollOfEverySourceAfterThePosesOwn) {
  struct Case {
    int slot;
    std::vector<double> rolls;
  };
  for (const Case& c : {Case{0, {14, -14}}, Case{3, {10}}, Case{1, {-5, 5, 20}}, Case{9, {}}}) {
    const SlotPose base = ViewPose(c.slot);
    const SlotPose more = WithExtraRolls(base, c.rolls);
    ASSERT_EQ(more.sources.size(), base.sources.size() * (1 + c.rolls.size())) << "slot " << c.slot;
    size_t at = 0;
    for (const PoseSource& s : base.sources) {
      EXPECT_EQ(more.sources[at].roll, s.roll);
      EXPECT_EQ(more.sources[at].mirror, s.mirror);
      ++at;
    }
    for (double r : c.rolls)
      for (const PoseSource& s : base.sources) {
        const PoseSource& m = more.sources[at++];
        EXPECT_DOUBLE_EQ(m.roll, s.roll + r) << "slot " << c.slot << " roll " << r;
        EXPECT_EQ(m.mirror, s.mirror);
        EXPECT_EQ(m.min_yaw, s.min_yaw);
        EXPECT_EQ(m.max_yaw, s.max_yaw);
        EXPECT_EQ(m.need_yaw, s.need_yaw);
      }
    EXPECT_EQ(more.frame, base.frame);
    EXPECT_EQ(more.stages, base.stages);
    EXPECT_EQ(more.name, base.name);
  }
}

// Slot 0's own faces: frontal, upright, once plain and once mirrored.
TEST(FdPoseExtraRolls, FrontalSlotTurnsBothItsPlainAndMirroredFaces) {
  const SlotPose p = WithExtraRolls(ViewPose(0), {14});
  ASSERT_EQ(p.sources.size(), 4u);
  EXPECT_EQ(p.sources[2].roll, 14);
  EXPECT_FALSE(p.sources[2].mirror);
  EXPECT_EQ(p.sources[3].roll, 14);
  EXPECT_TRUE(p.sources[3].mirror);
}

}  // namespace
