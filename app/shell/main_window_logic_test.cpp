/*
 * Checks the window decisions with tables of inputs and expected answers, without creating a
 * window. Most tests build fresh inputs for each row, so rows are independent; the pan test
 * instead sends one accumulator through a sequence in which each step depends on the ones before
 * it. The drop test calls entry, update and drop in that order, because the last answer depends on
 * what the earlier calls stored.
 */
#include "main_window_logic.h"

#include <gtest/gtest.h>

namespace {

TEST(MainWindowDropArea, FollowsTheWindowFrame) {
  struct Case {
    double w, h;
    // The second row works out as 1095 - 260 = 835 wide and 675 - 94 = 581 high.
    DropRect want;
  } cases[] = {{1140, 702, {0, 94, 880, 608}}, {1095, 675, {0, 94, 835, 581}}};
  for (const Case &c : cases) {
    DropRect r = DropAreaFor(c.w, c.h);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.width, c.want.width);
    EXPECT_EQ(r.height, c.want.height);
  }
}

TEST(MainWindowDropArea, BoundsAreStrict) {
  struct Case {
    double x, y;
    // For a 1140 by 702 window the edges are x = 0 and 880, y = 94 and 702. Points on an edge
    // fail, and points half a unit inside pass.
    bool accepted;
  } cases[] = {{0, 300, false},   {0.5, 300, true},  {879.5, 300, true}, {880, 300, false},
               {400, 94, false},  {400, 94.5, true}, {400, 701.5, true}, {400, 702, false}};
  for (const Case &c : cases) EXPECT_EQ(DropLocationAccepted(c.x, c.y, 1140, 702), c.accepted) << c.x << "," << c.y;
}

TEST(MainWindowDrop, LatchAndTypes) {
  struct Case {
    const char *what;
    bool alert_at_entry, alert_at_update, files;
    double x, y;
    AppViewDropState::Operation entered, updated;
    // Entry looks at the file names and update looks at the position, so "text only" gets kNone
    // and then kCopy. The drop checks both, which is why that row is answered true without an
    // import.
    bool answer, import;
  } cases[] = {
      {"files inside", false, false, true, 400, 300, AppViewDropState::kCopy, AppViewDropState::kCopy, true, true},
      {"text only", false, false, false, 400, 300, AppViewDropState::kNone, AppViewDropState::kCopy, true, false},
      {"on the left edge", false, false, true, 0, 300, AppViewDropState::kCopy, AppViewDropState::kNone, true, false},
      {"on the bin edge", false, false, true, 400, 94, AppViewDropState::kCopy, AppViewDropState::kNone, true, false},
      {"alert at entry", true, true, true, 400, 300, AppViewDropState::kNone, AppViewDropState::kNone, false, false},
      {"alert at update", false, true, true, 400, 300, AppViewDropState::kCopy, AppViewDropState::kNone, false, false},
  };
  for (const Case &c : cases) {
    // A new state per row keeps one row's alert flag from reaching the next.
    AppViewDropState state;
    EXPECT_EQ(state.Entered(c.alert_at_entry, c.files), c.entered) << c.what;
    EXPECT_EQ(state.Updated(c.alert_at_update, c.x, c.y, 1140, 702), c.updated) << c.what;
    // Starting from true shows that Perform itself clears the flag in the rows that expect false.
    bool import = true;
    // The default may have been cleared since: the latch still refuses.
    EXPECT_EQ(state.Perform(c.files, c.x, c.y, 1140, 702, &import), c.answer) << c.what;
    EXPECT_EQ(import, c.import) << c.what;
  }
}

TEST(MainWindowDrop, UriListGivesLocalFilesInOrder) {
  // The prefix "/tmp/" is 5 bytes, and 5 + 1019 reaches the limit exactly, so this name must be
  // refused. The later name of 5 + 1018 = 1,023 bytes is the longest that passes.
  std::string long_name = "/tmp/" + std::string(1019, 'a');  // 1,024 bytes
  std::string list = "# a comment\r\nfile:///tmp/b.jpg\r\nhttp://example.org/c.jpg\r\nfile:///tmp/a%20b.png\r\n"
                     "file:///tmp/%FF.jpg\r\nfile://" + long_name + "\r\nfile:///tmp/" + std::string(1018, 'c') +
                     "\r\n";
  std::vector<RefusedDrop> refused;
  std::vector<std::string> files = LocalFilesFromUriList(list, &refused);
  // Of the seven lines, three give files and two are refused; the comment and the http URI appear
  // in neither list.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], "/tmp/b.jpg");
  EXPECT_EQ(files[1], "/tmp/a b.png");
  EXPECT_EQ(files[2].size(), 1023u);
  ASSERT_EQ(refused.size(), 2u);
  // The refused name holds the decoded byte, not the %FF text from the list.
  EXPECT_EQ(refused[0].name, "/tmp/\xFF.jpg");
  EXPECT_NE(refused[0].reason.find("UTF-8"), std::string::npos);
  EXPECT_EQ(refused[1].name, long_name);
  EXPECT_NE(refused[1].reason.find("1,024"), std::string::npos);
}

TEST(MainFrameKeys, NavigationTable) {
  struct Case {
    uint32_t key;
    int32_t count, current;
    // Rows with a count of 1 expect no move for the four keys tried. A current of -1 steps forward
    // to 0, and 0x10079 shows that bits above the low 16 are ignored. Codes 36, 125 and 126 have
    // no case and give nothing.
    std::optional<int32_t> want;
  } cases[] = {
      {115, 1, 0, std::nullopt}, {116, 1, 0, std::nullopt}, {119, 1, 0, std::nullopt}, {121, 1, 0, std::nullopt},
      {121, 3, -1, 0},           {115, 3, 2, 0},            {115, 3, 0, std::nullopt}, {119, 3, 0, 2},
      {119, 3, 2, std::nullopt}, {116, 3, 2, 1},            {121, 3, 1, 2},            {121, 3, 2, std::nullopt},
      {116, 3, 0, std::nullopt}, {36, 3, 1, std::nullopt},  {0x10079, 3, 1, 2},
      // Left and Right as Page Up and Page Down.
      {123, 3, 2, 1},            {123, 3, 0, std::nullopt}, {124, 3, 1, 2},            {124, 3, 2, std::nullopt},
      {124, 3, -1, 0},           {125, 3, 1, std::nullopt}, {126, 3, 1, std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(NavigationTarget(c.key, c.count, c.current), c.want) << c.key << " " << c.count << " " << c.current;
}

TEST(MainFramePan, CollectsDeltasPerTick) {
  PanAccumulator pan;
  EXPECT_EQ(pan.OnScroll(1, 0, 2, 3), PanAccumulator::kStartTimer);
  EXPECT_EQ(pan.OnScroll(4, 0, 5, -1), PanAccumulator::kKeepTimer);
  EXPECT_EQ(pan.OnScroll(4, 0, 0.5, 0.25), PanAccumulator::kKeepTimer);
  double dx = 0, dy = 0;
  pan.Tick(&dx, &dy);
  // The beginning's own deltas count too: 2 + 5 + 0.5 = 7.5 and 3 - 1 + 0.25 = 2.25.
  EXPECT_DOUBLE_EQ(dx, 7.5);
  EXPECT_DOUBLE_EQ(dy, 2.25);
  // The first tick emptied the accumulator, so a second one without scrolling in between yields
  // zero.
  pan.Tick(&dx, &dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  // Momentum phases count when the phase has none of the bits; an ended event drops the pan.
  EXPECT_EQ(pan.OnScroll(0, 4, 1, 1), PanAccumulator::kKeepTimer);
  // Neither the pending 1, 1 from the momentum event nor this event's 9, 9 may survive.
  EXPECT_EQ(pan.OnScroll(8, 0, 9, 9), PanAccumulator::kStopTimer);
  EXPECT_EQ(pan.PendingX(), 0);
  EXPECT_EQ(pan.OnScroll(0, 0, 9, 9), PanAccumulator::kNothing);
  EXPECT_EQ(pan.PendingY(), 0);
}

TEST(MainFrameResubmit, DecisionTable) {
  struct Case {
    // The values follow the struct's field order: has_cleanup, has_effect, cleanup_total,
    // cleanup_manual, any_effect, spot_count. One record alone is not enough even with its
    // switches on, whereas a single spot submits with no records at all.
    EditDecisionInput in;
    bool submit;
  } cases[] = {
      {{true, true, false, false, false, 0}, false}, {{true, true, true, true, false, 0}, true},
      {{true, true, true, false, false, 0}, false},  {{true, true, false, true, false, 0}, false},
      {{true, true, false, false, true, 0}, true},   {{true, false, true, true, true, 0}, false},
      {{false, true, true, true, true, 0}, false},   {{false, false, false, false, false, 1}, true},
      {{true, true, false, false, false, 500}, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(ShouldSubmitEdit(cases[i].in), cases[i].submit) << i;
}

TEST(MainFrameExport, BranchByPanel) {
  EXPECT_EQ(ExportBranchForPanel(0), ExportBranch::kGuideStep0);
  EXPECT_EQ(ExportBranchForPanel(1), ExportBranch::kGuideStep5);
  EXPECT_EQ(ExportBranchForPanel(2), ExportBranch::kLeaveToDIY);
  // A panel number without a case falls to the default branch.
  EXPECT_EQ(ExportBranchForPanel(3), ExportBranch::kNothing);
}

TEST(MainFrameUsage, ImportFinishedSequence) {
  EXPECT_EQ(ImportFinishedUsage(10, 0, 0), (std::vector<UsageRecord>{{2303, 10}}));
  EXPECT_EQ(ImportFinishedUsage(4, 1, 0), (std::vector<UsageRecord>{{2303, 4}, {2304, 1}}));
  // An import that accepted nothing still reports 2303 first, with value 0.
  EXPECT_EQ(ImportFinishedUsage(0, 2, 3), (std::vector<UsageRecord>{{2303, 0}, {2304, 2}, {2305, 3}}));
}

}  // namespace
