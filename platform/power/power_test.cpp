/*
 * Checks the recording service's log and refusals, the swapping of the default service, and the
 * logind service's failure path. The recording tests need no bus. The logind test points the bus
 * address at a socket path that does not exist, then puts the environment back for whatever runs
 * later in the process.
 */
#include "power.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

TEST(RecordingPowerTest, RecordsAssertionsAndRequestsInOrder) {
  power::RecordingPowerService rec;
  uint32_t a = rec.CreateAssertion("NoDisplaySleepAssertion", 255, "Describe Activity Type");
  uint32_t b = rec.CreateAssertion("NoDisplaySleepAssertion", 255, "second");
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(rec.ReleaseAssertion(a));
  EXPECT_FALSE(rec.ReleaseAssertion(a));  // not held any more
  EXPECT_TRUE(rec.Sleep());
  EXPECT_TRUE(rec.Shutdown());
  // Only the second assertion is left; the failed release removed nothing.
  EXPECT_EQ(rec.held.size(), 1u);
  // "release" appears twice with the same id because a release is logged before the id is looked
  // up.
  std::vector<std::string> want = {"create NoDisplaySleepAssertion 255 Describe Activity Type",
                                   "create NoDisplaySleepAssertion 255 second",
                                   "release " + std::to_string(a),
                                   "release " + std::to_string(a),
                                   "sleep",
                                   "shutdown"};
  EXPECT_EQ(rec.calls, want);
}

TEST(RecordingPowerTest, RefusalsGiveNoIdAndFailedRequests) {
  power::RecordingPowerService rec;
  rec.refuse_assertions = rec.refuse_requests = true;
  EXPECT_EQ(rec.CreateAssertion("NoDisplaySleepAssertion", 255, "x"), 0u);
  EXPECT_FALSE(rec.Sleep());
  EXPECT_FALSE(rec.Shutdown());
  EXPECT_TRUE(rec.held.empty());
}

TEST(RecordingPowerTest, TheDefaultServiceCanBeReplacedAndRestored) {
  // Fetched before the swap so the last check can compare pointers: restoring must give back this
  // same object.
  power::PowerService *logind = power::DefaultPowerService();
  ASSERT_NE(logind, nullptr);
  power::RecordingPowerService rec;
  power::SetDefaultPowerService(&rec);
  EXPECT_EQ(power::DefaultPowerService(), &rec);
  // Has to happen before `rec` goes out of scope, or the global pointer would be left pointing at
  // a dead object.
  power::SetDefaultPowerService(nullptr);
  EXPECT_EQ(power::DefaultPowerService(), logind);
}

// Without a reachable system bus the assertion fails cleanly (sleep and shut-down are never
// called here, whatever the bus).
TEST(LogindPowerTest, AnUnreachableBusGivesNoAssertion) {
  const char *old = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  std::string saved = old ? old : "";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumetta-power-test", 1);
  {
    power::LogindPowerService logind;
    EXPECT_EQ(logind.CreateAssertion("NoDisplaySleepAssertion", 255, "x"), 0u);
    // 1 is the first id a new service would hand out, so this shows that the failed creation
    // stored nothing.
    EXPECT_FALSE(logind.ReleaseAssertion(1));
  }
  // Tests `old` rather than `saved`, which is empty both for an unset variable and for one set to
  // nothing.
  if (old) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
  else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
