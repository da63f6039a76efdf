// Window tags 11 and 10: the spot-removal and skin-area windows come 0.2 s after the request, one
// at a time, with the tool window in front while it runs and the main window after.
#include <glib.h>
#include <gtest/gtest.h>

#include "app_framework.h"
#include "global_controller.h"

namespace {

// Plain globals because the openers are function pointers: a lambda converts to one only without
// captures, so it has nowhere else to record what it saw.
int g_tag_opened = 0;
CAppFramework *g_tag_framework = nullptr;
FrontKind g_tag_front = FrontKind::kNone;

// Iterates the default main context without blocking, so GLib timeouts can fire while the loop
// spins. The factor 1000 turns milliseconds into the microseconds of g_get_monotonic_time.
void TagRunFor(int ms) {
  const gint64 end = g_get_monotonic_time() + ms * 1000;
  while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
}

TEST(CoordinatorTags, SpotRemovalWindowAfterAFifthOfASecond) {
  CAppFramework framework(nullptr, [] { return true; });
  GlobalController *coordinator = GlobalController::sharedInstance(&framework);
  GlobalController::setDeSpotWindowOpener([](CAppFramework *f, GtkWidget *) {
    ++g_tag_opened;
    g_tag_framework = f;
    g_tag_front = GlobalController::existingInstance()->front();
  });
  coordinator->requestWindowChangeByTag(11);
  coordinator->requestWindowChangeByTag(11);  // already on its way
  EXPECT_EQ(coordinator->front(), FrontKind::kDeSpot);
  // 120 ms falls short of the 0.2 s delay; the further 300 ms brings the wait to at least 420 ms,
  // well past it. A count of 1 then shows that the second request added no second opening.
  TagRunFor(120);
  EXPECT_EQ(g_tag_opened, 0);
  TagRunFor(300);
  EXPECT_EQ(g_tag_opened, 1);
  EXPECT_EQ(g_tag_framework, &framework);
  EXPECT_EQ(g_tag_front, FrontKind::kDeSpot);
  EXPECT_EQ(coordinator->front(), FrontKind::kMain);
  // Without an opener the request changes nothing.
  GlobalController::setDeSpotWindowOpener(nullptr);
  coordinator->requestWindowChangeByTag(11);
  EXPECT_EQ(coordinator->front(), FrontKind::kMain);
  TagRunFor(300);
  EXPECT_EQ(g_tag_opened, 1);
  // The coordinator holds a pointer to the local framework, so it is released before the framework
  // goes out of scope.
  GlobalController::releaseInstance();
}

TEST(CoordinatorTags, SkinAreaWindowAfterAFifthOfASecond) {
  CAppFramework framework(nullptr, [] { return true; });
  GlobalController *coordinator = GlobalController::sharedInstance(&framework);
  // The globals keep their values from the test above when both run in one process.
  g_tag_opened = 0;
  g_tag_framework = nullptr;
  GlobalController::setSkinSelWindowOpener([](CAppFramework *f, GtkWidget *) {
    ++g_tag_opened;
    g_tag_framework = f;
    g_tag_front = GlobalController::existingInstance()->front();
  });
  coordinator->requestWindowChangeByTag(10);
  coordinator->requestWindowChangeByTag(10);  // already on its way
  EXPECT_EQ(coordinator->front(), FrontKind::kSkinSel);
  TagRunFor(120);
  EXPECT_EQ(g_tag_opened, 0);
  TagRunFor(300);
  EXPECT_EQ(g_tag_opened, 1);
  EXPECT_EQ(g_tag_framework, &framework);
  EXPECT_EQ(g_tag_front, FrontKind::kSkinSel);
  EXPECT_EQ(coordinator->front(), FrontKind::kMain);
  // With the opener cleared, the front stays on the main window and the count stays at 1 even
  // after the delay.
  GlobalController::setSkinSelWindowOpener(nullptr);
  coordinator->requestWindowChangeByTag(10);
  EXPECT_EQ(coordinator->front(), FrontKind::kMain);
  TagRunFor(300);
  EXPECT_EQ(g_tag_opened, 1);
  GlobalController::releaseInstance();
}

}  // namespace
