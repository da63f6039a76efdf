// Reachability flags from monitor states, and the live query.
#include "netreach.h"

#include <gtest/gtest.h>

namespace netreach {
namespace {

TEST(NetReachTest, FlagsForEachMonitorState) {
  // The first row pairs no network with kFull to show that availability is checked before
  // connectivity.
  struct Case {
    bool available;
    Connectivity connectivity;
    uint32_t flags;
  } cases[] = {
      {false, Connectivity::kFull, 0},
      {true, Connectivity::kNone, 0},
      {true, Connectivity::kLocal, 0},
      {true, Connectivity::kLimited, kReachable},
      {true, Connectivity::kFull, kReachable},
      {true, Connectivity::kPortal, kReachable | kConnectionRequired | kInterventionRequired},
  };
  for (const Case &c : cases)
    EXPECT_EQ(FlagsFor(c.available, c.connectivity), c.flags)
        << "available " << c.available << " connectivity " << int(c.connectivity);
}

TEST(NetReachTest, LiveQueryGivesKnownFlagsOnly) {
  const std::optional<uint32_t> flags = QueryInternetFlags();
  // ASSERT stops the test here, since reading an empty optional on the next line would be
  // undefined.
  ASSERT_TRUE(flags.has_value());
  // Masks out the bits FlagsFor can set: a stray 0x8 or 0x20 would remain and fail, while 0
  // passes, so the test also holds on a machine that is offline.
  EXPECT_EQ(*flags & ~uint32_t(kReachable | kConnectionRequired | kInterventionRequired), 0u);
}

}  // namespace
}  // namespace netreach
