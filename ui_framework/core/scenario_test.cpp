// 10,000 sources with template-bound dependents: bursts of changes, one pass each, one
// notification per changed property.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "dependency_scenario.h"
#include "quindle_test_util.h"

using namespace PubQuindle;
using namespace quindle_scenario;

namespace {

// Writes random sources in five bursts, settles the scheduler after each, and compares
// notification counts taken before and after. A written source and its dependent must each report
// once, however often they were written, and untouched pairs must stay silent.
TEST(DependencyScenario, BurstsGiveOneNotificationPerChange) {
  quindle_test::ScopedLayout scoped;
  Scenario s(10000);
  scoped.Settle();
  for (Node *n : s.sources) n->notifications[0] = n->notifications[1] = 0;
  for (Node *n : s.dependents) n->notifications[0] = n->notifications[1] = 0;
  // The fixed seed repeats the same picks on every run with a given library.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, 9999);
  for (int burst = 0; burst < 5; ++burst) {
    SCOPED_TRACE(burst);
    // A set, because a source picked twice in one burst still owes only one notification.
    std::set<int> changed;
    for (int k = 0; k < 3000; ++k) {
      int i = pick(rng);
      // Several writes to one source within a burst; the last one is new.
      s.Set(i, burst * 10.0 + 1);
      s.Set(i, burst * 10.0 + 2);
      changed.insert(i);
    }
    // Taken after the writes, so the differences count only what Settle delivers.
    int before_s[10000], before_d[10000];
    for (int i = 0; i < 10000; ++i) {
      before_s[i] = s.sources[static_cast<size_t>(i)]->notifications[0];
      before_d[i] = s.dependents[static_cast<size_t>(i)]->notifications[1];
    }
    EXPECT_LE(scoped.Settle(), 2);
    for (int i = 0; i < 10000; ++i) {
      int expected = changed.count(i) ? 1 : 0;
      ASSERT_EQ(s.sources[static_cast<size_t>(i)]->notifications[0] - before_s[i], expected) << i;
      ASSERT_EQ(s.dependents[static_cast<size_t>(i)]->notifications[1] - before_d[i], expected) << i;
      if (expected) {
        double v = 0;
        s.dependents[static_cast<size_t>(i)]->GetValue(kBoundProp, VT_Double, &v);
        // The last write wins: 2 in burst 0, 12 in burst 1.
        ASSERT_EQ(v, burst * 10.0 + 2);
      }
    }
  }
}

}  // namespace
