// The program's online services: off until the user turns the usage upload on; then usage
// actions reach the services bundle's store through CIPMMgr.
#include "online_services.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app_framework.h"
#include "bundle.h"
#include "loopback_server.h"
#include "test_ca.h"
#include "photoset_env.h"
#include "profile_helper.h"
#include "runloop.h"
#include "tv_local_data.h"

namespace {

class OnlineServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(data_.path().empty());
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    bundle::SetAppDir(LUMETTA_APP_DIR);
    // Uploads go to a loopback tracking service: the test contacts nothing outside. The
    // bundle does not trust the test's authority, so a connection is all it gets.
    TVResetPathsForTest();
    // A services bundle an earlier test of this process loaded keeps the data root it found
    // then (another test's folder): it looks again, as a new run of the program would.
    const std::string loaded = std::string(LUMETTA_APP_DIR) + "/Contents/dylib/tervane.bundle";
    if (void *bundle = dlopen(loaded.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
      if (auto reset = reinterpret_cast<void (*)()>(dlsym(bundle, "_Z19TVResetPathsForTestv"))) reset();
      dlclose(bundle);
    }
    ASSERT_TRUE(ca_.ok());
    server_ = std::make_unique<loopback::Server>(ca_.ServerContext());
    ASSERT_TRUE(server_->ok());
    server_->SetAnswer(loopback::Answer::Make(200, "OK"));
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(server_->port());
    ASSERT_TRUE(vWriteUserINIString(L"ActionTrack", L"Host", host.c_str()));
  }
  bool WaitConnection() {
    for (int i = 0; i < 400 && server_->ConnectionCount() == 0; ++i) lumetta::platform::RunMainLoopFor(0.05);
    return server_->ConnectionCount() > 0;
  }
  // Action files the services keep under the user's data folder.
  size_t OsStoreFiles() const {
    size_t n = 0;
    for (auto &e : std::filesystem::recursive_directory_iterator(data_.path()))
      if (e.path().parent_path().filename() == "action" && e.path().filename().string().find("action") == 0) ++n;
    return n;
  }
  photoset_test::TempFolder data_;
  loopback::TestCa ca_;
  std::unique_ptr<loopback::Server> server_;
  shellui::ScriptedShellUI ui_;
};

TEST_F(OnlineServicesTest, OffByDefaultAndOnWithTheSetting) {
  EXPECT_EQ(MakeOnlineServices(nullptr), nullptr);
  CAppFramework framework(&ui_, [] { return false; });
  ASSERT_EQ(framework.Init(), S_OK);
  // The shipped settings hold 0; no service, no tracking.
  EXPECT_EQ(framework.GetProfile()->GetUserProfileInt(kUsageUploadSection, kUsageUploadKey, -1), 0);
  EXPECT_EQ(MakeOnlineServices(&framework), nullptr);
  for (int i = 0; i < 200; ++i) framework.TrackAction(2707, 1, reinterpret_cast<const uint8_t *>("\x01"));
  EXPECT_EQ(OsStoreFiles(), 0u);
  lumetta::platform::RunMainLoopFor(0.3);
  EXPECT_EQ(server_->ConnectionCount(), 0u);

  ASSERT_EQ(framework.GetProfile()->SetUserProfileInt(kUsageUploadSection, kUsageUploadKey, 1), 1);
  std::unique_ptr<IOnlineServices> services = MakeOnlineServices(&framework);
  ASSERT_NE(services, nullptr);
  services->InitActionTrack();
  const uint8_t value = 3;
  services->ActionTrack(103, 2707, 1, &value);
  services->UninitActionTrack();  // rolls the pending store into an action file
  EXPECT_EQ(OsStoreFiles(), 1u);
  // A new handle uploads it; unacknowledged, the file stays.
  services->InitActionTrack();
  EXPECT_TRUE(WaitConnection());
  services->UninitActionTrack();
  EXPECT_EQ(server_->RequestCount(), 0u);
  EXPECT_EQ(OsStoreFiles(), 1u);
  framework.Uninit(0, 0, 0, 0);
  lumetta::platform::RunMainLoopFor(0.05);
}

}  // namespace
