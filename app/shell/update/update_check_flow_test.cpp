// The update check window's logic with a scripted service: the silent first check, the modal
// menu check, each outcome's alert, Cancel stopping both checks, and a cancel between a
// finished check and its hand-over to the main thread.
#include "update_check_flow.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <thread>
#include <vector>

struct TVCU_tagCuSession {
  bool available = false;
  int is_new = 0;
};

namespace {

// The scripted services and window: each check's callback is kept until the test fires it.
class FlowHost : public update::UpdateFlowHost {
 public:
  struct Pending {
    void (*callback)(void *, TVCU_tagCuSession *) = nullptr;
    void *context = nullptr;
  };
  int32_t CheckUpdate(int kind, void (*cb)(void *, TVCU_tagCuSession *), void *ctx) override {
    log.push_back("check " + std::to_string(kind));
    if (!session[kind]) session[kind] = std::make_unique<TVCU_tagCuSession>(offer[kind]);
    pending[kind] = {cb, ctx};
    return 0;
  }
  void StopCheck(int kind) override {
    if (kind != 0 && kind != 1) {
      ADD_FAILURE() << "kind " << kind;
      return;
    }
    pending[kind] = {};
    session[kind].reset();  // the manager releases the session
  }
  bool IsAvailable(TVCU_tagCuSession *s) override { return s->available; }
  int IsNew(TVCU_tagCuSession *s) override { return s->is_new; }
  void PostToMain(std::function<void()> work) override { queue.push_back(std::move(work)); }
  std::string Text(const std::string &id) override { return id == "IDS_IPM_UPDATELATEST" ? "latest %s" : id; }
  std::string Version() override { return "1.2.3.4"; }
  bool NetworkReachable() override { return reachable; }
  int ShowUpdateDlg() override { return show_dlg; }
  void SetShowUpdateDlg(int v) override { show_dlg = v; }
  void ShowModalWindow() override { log.push_back("modal"); }
  void CloseWindow() override { log.push_back("close"); }
  void EndSheet(int code) override { log.push_back("sheet " + std::to_string(code)); }
  bool Alert(const std::string &m, const std::string &i, const std::string &, const std::string &) override {
    log.push_back("alert " + m + " / " + i);
    return alert_answer;
  }
  void SoftUpdate() override { log.push_back("soft update"); }
  void SoftUpdateWizard() override { log.push_back("wizard"); }
  void DownloadCancel() override { log.push_back("download cancel"); }

  // Ends the kind's check on a thread of its own, as the services do.
  void Finish(int kind) {
    Pending p = pending[kind];
    TVCU_tagCuSession *s = session[kind].get();
    ASSERT_NE(p.callback, nullptr);
    std::thread([p, s] { p.callback(p.context, s); }).join();
  }
  void Drain() {
    while (!queue.empty()) {
      auto work = std::move(queue.front());
      queue.pop_front();
      work();
    }
  }
  void Run(int kind) {
    Finish(kind);
    Drain();
  }

  TVCU_tagCuSession offer[2];
  std::unique_ptr<TVCU_tagCuSession> session[2];
  Pending pending[2];
  std::deque<std::function<void()>> queue;
  std::vector<std::string> log;
  bool reachable = true, alert_answer = true;
  int show_dlg = 1;
};

// The show count is process-wide: the first ShowWindow of this program is the start-up one.
TEST(UpdateCheckFlow, TheFirstCheckIsSilentAndALaterOneModal) {
  FlowHost host;
  host.offer[1] = {true, 2};
  update::UpdateCheckFlow::ResetShowCountForTest();
  update::UpdateCheckFlow flow(&host);
  flow.ShowWindow();
  EXPECT_EQ(host.log, (std::vector<std::string>{"check 0"}));
  host.Run(0);
  host.Run(1);
  // an upgrade offer alone still counts; OK opens the list
  EXPECT_EQ(host.log, (std::vector<std::string>{"check 0", "check 1", "alert IDS_IPM_UPDATETITLE / IDS_IPM_UPDATEINFO",
                                                 "soft update"}));
  host.log.clear();
  host.offer[1] = {};
  host.session[1].reset();
  flow.ShowWindow();
  EXPECT_EQ(host.log, (std::vector<std::string>{"check 0", "modal"}));
  EXPECT_TRUE(flow.modal());
}

TEST(UpdateCheckFlow, EachOutcomeGivesItsAlert) {
  struct Case {
    bool update, upgrade, reachable;
    std::vector<std::string> tail;
  } cases[] = {
      {true, false, true, {"close", "soft update"}},
      {false, true, false, {"close", "soft update"}},
      {false, false, true, {"close", "alert IDS_IPM_UPDATETITLE / latest 1.2.3.4"}},
      {false, false, false, {"close", "alert IDS_IPM_UPDATETITLE / IDS_IPM_UPDATEERROR"}},
  };
  for (const Case &c : cases) {
    FlowHost host;
    host.show_dlg = 0;  // no start-up check: every check is modal
    host.offer[0] = {c.update, 1};
    host.offer[1] = {c.upgrade, 1};
    host.reachable = c.reachable;
    update::UpdateCheckFlow flow(&host);
    flow.ShowWindow();
    host.Run(0);
    host.Run(1);
    std::vector<std::string> want = {"check 0", "modal", "check 1"};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(host.log, want) << c.update << c.upgrade << c.reachable;
    EXPECT_FALSE(flow.modal());
  }
}

TEST(UpdateCheckFlow, AnsweringCancelToTheStartUpAlertSwitchesItOff) {
  update::UpdateCheckFlow::ResetShowCountForTest();
  FlowHost host;
  host.offer[0] = {true, 2};
  host.alert_answer = false;
  update::UpdateCheckFlow flow(&host);
  flow.ShowWindow();
  host.Run(0);
  host.Run(1);
  EXPECT_EQ(host.log, (std::vector<std::string>{"check 0", "check 1", "alert IDS_IPM_UPDATETITLE / IDS_IPM_UPDATEINFO"}));
  EXPECT_EQ(host.show_dlg, 0);
}

TEST(UpdateCheckFlow, WithTheSettingOffTheFirstCheckIsModal) {
  update::UpdateCheckFlow::ResetShowCountForTest();
  FlowHost host;
  host.show_dlg = 0;
  update::UpdateCheckFlow flow(&host);
  flow.ShowWindow();
  EXPECT_EQ(host.log, (std::vector<std::string>{"check 0", "modal"}));
}

TEST(UpdateCheckFlow, ANoWindowCheckCountsOnlyNewOffers) {
  for (const int is_new : {1, 2}) {
    FlowHost host;
    host.offer[0] = {true, is_new};
    update::UpdateCheckFlow flow(&host);
    flow.CheckUpdateNoWindow();
    host.Run(0);
    host.Run(1);
    EXPECT_EQ(flow.need_update(), is_new == 2);
    EXPECT_EQ(host.log.back(), is_new == 2 ? "wizard" : "check 1");
  }
}

// A modal check with an update offer.
class UpdateCheckFlowModal : public testing::Test {
 protected:
  void SetUp() override {
    host.show_dlg = 0;
    host.offer[0] = {true, 2};
    flow.ShowWindow();
  }
  FlowHost host;
  update::UpdateCheckFlow flow{&host};
};

TEST_F(UpdateCheckFlowModal, CancelStopsBothChecksAndNoContinuationFollows) {
  host.Run(0);  // the upgrade check runs
  flow.Cancel();
  EXPECT_EQ(host.session[0], nullptr);
  EXPECT_EQ(host.session[1], nullptr);
  EXPECT_EQ(host.log, (std::vector<std::string>{"check 0", "modal", "check 1", "close"}));
  // the next check starts with fresh sessions
  flow.ShowWindow();
  EXPECT_NE(host.session[0], nullptr);
}

TEST_F(UpdateCheckFlowModal, ACancelBetweenAFinishedCheckAndItsHandOverIsSafe) {
  host.Finish(0);  // posted, not yet run
  ASSERT_EQ(host.queue.size(), 1u);
  flow.Cancel();  // frees both sessions
  host.log.clear();
  host.Drain();  // the stale continuation touches nothing and starts nothing
  EXPECT_TRUE(host.log.empty());
  EXPECT_FALSE(flow.need_update());
  // nor does one of an earlier check once a new one runs
  flow.ShowWindow();
  host.Finish(0);
  auto fresh = std::move(host.queue);
  host.queue.clear();
  flow.Cancel();
  flow.ShowWindow();
  host.log.clear();
  for (auto &work : fresh) work();
  EXPECT_TRUE(host.log.empty());
}

TEST(UpdateCheckFlow, CancelOfTheDownloadSheetEndsItAndCancelsTheDownload) {
  FlowHost host;
  update::UpdateCheckFlow flow(&host);
  flow.ShowForDownload();
  flow.Cancel();
  EXPECT_EQ(host.log, (std::vector<std::string>{"sheet 0", "download cancel"}));
  EXPECT_FALSE(flow.for_download());
}

}  // namespace
