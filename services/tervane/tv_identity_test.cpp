// The bundle's entry and identity, driven as moskel drives it, over a user folder of each case.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tv_action_track.h"
#include "tv_identity.h"
#include "tv_local_data.h"

namespace {

namespace fs = std::filesystem;

// A fresh user folder and a fresh run of the bundle; a model file the case may fill.
class TvIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "tv_identity_XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    TVResetPathsForTest();
    TVSetStoreLibraryForTest(KSNSQBASE_PATH);
    model_ = dir_ / "product_name";
    TVSetModelFileForTest(model_.string());
    NewRun();
  }
  void TearDown() override {
    TVSetModelFileForTest("");
    TVResetIdentityForTest();
    TVResetPathsForTest();
    unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void NewRun() { TVResetIdentityForTest(); }
  void WriteModel(const std::string &text) { std::ofstream(model_, std::ios::binary) << text; }
  // Connects and hands over the record, as moskel's binding does.
  void Connect(const MKIPM3_tagAppIdentity *identity) {
    param_ = MOSKEL_tagConnectParam{sizeof(MOSKEL_tagConnectParam), &cell_, MOSKEL_LOAD_BUNDLE, nullptr, "x",
                                    identity, nullptr};
    ASSERT_NE(MOSKEL_Connect(&param_), nullptr);
    TVACT_InitIpm3(identity);
  }
  static std::vector<TVRecordedEvent> Events(uint32_t type) {
    std::vector<TVRecordedEvent> out;
    for (auto &e : TVRecordedEventsForTest())
      if (e.type == type) out.push_back(e);
    return out;
  }

  fs::path dir_, model_;
  void *cell_ = nullptr;
  MOSKEL_tagConnectParam param_{};
};

MKIPM3_tagAppIdentity TvRecord(uint32_t id, const char *version) {
  return MKIPM3_tagAppIdentity{{0}, id, 0, "org.lumetta.test", version, "en"};
}

TEST_F(TvIdentity, ConnectFillsTheTableAndKeepsTheContextCell) {
  EXPECT_EQ(MOSKEL_Connect(nullptr), nullptr);
  MOSKEL_tagConnectParam p{sizeof(p), nullptr, MOSKEL_LOAD_BUNDLE, nullptr, "x", nullptr, nullptr};
  EXPECT_EQ(MOSKEL_Connect(&p), nullptr);  // no cell
  p.context_cell = &cell_;
  p.size = 28;  // a record of another layout
  EXPECT_EQ(MOSKEL_Connect(&p), nullptr);
  p.size = sizeof(p);
  p.handle = reinterpret_cast<void *>(0x1234);
  MOSKEL_tagSymbolTable *t = MOSKEL_Connect(&p);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->size, sizeof(MOSKEL_tagSymbolTable));
  EXPECT_EQ(t->flags, 1u);
  EXPECT_EQ(t->handle, p.handle);
  void *first = cell_;
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(MOSKEL_Connect(&p), t);  // the same table, the same context
  EXPECT_EQ(cell_, first);
}

TEST_F(TvIdentity, NothingIsBuiltWithoutConnectionOrRecord) {
  const MKIPM3_tagAppIdentity r = TvRecord(233021, "1.2.3.4");
  TVACT_InitIpm3(&r);  // a record but no connection
  EXPECT_EQ(TVACT_GetAppIDInfo("pid"), nullptr);
  EXPECT_STREQ(TVACT_GetAppIDInfo("os"), "macosx");
  EXPECT_NE(TVACT_GetAppIDInfo("mac"), nullptr);
  EXPECT_EQ(TVACT_GetAppIDInfo(nullptr), nullptr);
  EXPECT_EQ(TVACT_GetAppIDInfo("mid"), nullptr);
  EXPECT_TRUE(TVRecordedEventsForTest().empty());
}

TEST_F(TvIdentity, FirstRunEventOnceWithTheVersionBytes) {
  const MKIPM3_tagAppIdentity r = TvRecord(233021, "1.2.3.4");
  Connect(&r);
  EXPECT_STREQ(TVACT_GetAppIDInfo("pid"), "233021");
  EXPECT_STREQ(TVACT_GetAppIDInfo("ver"), "1.2.3.4");
  EXPECT_STREQ(TVACT_GetAppIDInfo("lst"), "en");
  TVACT_GetAppIDInfo("pid");
  auto events = Events(103);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, 20101u);
  // 233021 = 0x00038E3D, then 4, 3, 2, 1 as 16-bit parts, little-endian.
  const std::vector<uint8_t> want = {0x3D, 0x8E, 0x03, 0x00, 4, 0, 3, 0, 2, 0, 1, 0};
  EXPECT_EQ(events[0].data, want);
  EXPECT_EQ(vGetUserINIInt(L"Handler", L"233021", 0), 1);

  NewRun();  // a later run of the program: no second event in the store
  Connect(&r);
  EXPECT_STREQ(TVACT_GetAppIDInfo("pid"), "233021");
  EXPECT_EQ(Events(103).size(), 1u);

  NewRun();  // another product records its own
  const MKIPM3_tagAppIdentity other = TvRecord(100, "3.1");
  Connect(&other);
  TVACT_GetAppIDInfo("pid");
  events = Events(103);
  ASSERT_EQ(events.size(), 2u);
  const std::vector<uint8_t> want31 = {100, 0, 0, 0, 1, 0, 3, 0, 0, 0, 0, 0};
  EXPECT_EQ(events[1].data, want31);
}

TEST_F(TvIdentity, NoVersionGivesZeroParts) {
  MKIPM3_tagAppIdentity r = TvRecord(7, nullptr);
  r.language_set = nullptr;
  Connect(&r);
  EXPECT_EQ(TVACT_GetAppIDInfo("ver"), nullptr);
  EXPECT_EQ(TVACT_GetAppIDInfo("lst"), nullptr);
  auto events = Events(103);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, std::vector<uint8_t>({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(TvIdentity, ModelNameEventOncePerUserIni) {
  WriteModel("Lumetta Box 3000\n");
  const MKIPM3_tagAppIdentity r = TvRecord(233021, "1.0");
  Connect(&r);
  TVACT_GetAppIDInfo("pid");
  auto events = Events(4);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, 3u);
  const std::string model = "Lumetta Box 3000";
  EXPECT_EQ(events[0].data, std::vector<uint8_t>(model.c_str(), model.c_str() + model.size() + 1));
  EXPECT_EQ(vGetUserINIInt(L"Handler", L"Env", 0), 1);

  NewRun();
  Connect(&r);
  TVACT_GetAppIDInfo("pid");
  EXPECT_EQ(Events(4).size(), 1u);  // not a second one
}

TEST_F(TvIdentity, NoModelNameStillSetsTheFlag) {
  const MKIPM3_tagAppIdentity r = TvRecord(233021, "1.0");
  Connect(&r);  // no model file
  TVACT_GetAppIDInfo("pid");
  EXPECT_TRUE(Events(4).empty());
  EXPECT_EQ(vGetUserINIInt(L"Handler", L"Env", 0), 1);
}

TEST_F(TvIdentity, LongModelNameIsCutOnACharacterBoundary) {
  std::string name(258, 'a');
  name += "\xC3\xA9\xC3\xA9";  // an é would straddle byte 259
  WriteModel(name);
  EXPECT_EQ(TVReadModelName(), std::string(258, 'a'));
  WriteModel(std::string(300, 'b'));
  EXPECT_EQ(TVReadModelName(), std::string(259, 'b'));
}

TEST_F(TvIdentity, MachineIdIsRandomStableAndNoInterfaceAddress) {
  const char *first = TVACT_GetAppIDInfo("mac");
  ASSERT_NE(first, nullptr);
  const std::string id = first;
  ASSERT_EQ(id.size(), 17u);
  const int octet0 = std::stoi(id.substr(0, 2), nullptr, 16);
  EXPECT_EQ(octet0 & 0x03, 0x02);  // locally administered, not multicast
  for (const std::string &hw : TVInterfaceAddresses()) EXPECT_NE(id, hw);

  NewRun();  // the next run reads it back
  EXPECT_EQ(TVACT_GetAppIDInfo("mac"), id);
  wchar_t stored[32] = {};
  vGetUserINIString(L"Info", L"Mac", L"", stored, 32);
  EXPECT_EQ(std::wstring(stored), std::wstring(id.begin(), id.end()));

  // A stored text that is an interface's address, or no address at all, is replaced.
  for (const std::string &hw : TVInterfaceAddresses()) {
    if (hw == "00:00:00:00:00:00") continue;
    vWriteUserINIString(L"Info", L"Mac", std::wstring(hw.begin(), hw.end()).c_str());
    NewRun();
    const std::string again = TVACT_GetAppIDInfo("mac");
    EXPECT_NE(again, hw);
    break;
  }
  // So is one that may be some machine's hardware address (universally administered) or a
  // group address: only ids of our own form are used.
  for (const wchar_t *bad : {L"garbage", L"g2:22:33:44:55:66", L"02:22:33:44:55:6G", L"02-22:33:44:55:66",
                             L"02:22:33:44:55:666", L"00:1a:2b:3c:4d:5e", L"3c:22:fb:01:02:03", L"03:22:33:44:55:66",
                             L"01:00:5e:00:00:fb", L"00:00:00:00:00:00"}) {
    vWriteUserINIString(L"Info", L"Mac", bad);
    NewRun();
    const std::string again = TVACT_GetAppIDInfo("mac");
    EXPECT_EQ(again.size(), 17u);
    EXPECT_NE(std::wstring(again.begin(), again.end()), bad);
    EXPECT_EQ(std::stoi(again.substr(0, 2), nullptr, 16) & 0x03, 0x02);
  }
  // One of ours stays.
  vWriteUserINIString(L"Info", L"Mac", L"06:22:33:44:55:66");
  NewRun();
  EXPECT_STREQ(TVACT_GetAppIDInfo("mac"), "06:22:33:44:55:66");

  // Another user folder: another id.
  const fs::path other = dir_ / "other";
  fs::create_directories(other);
  setenv("XDG_DATA_HOME", other.c_str(), 1);
  TVResetPathsForTest();
  NewRun();
  EXPECT_NE(std::string(TVACT_GetAppIDInfo("mac")), id);
}

TEST_F(TvIdentity, ResolverFindsExportsOfTheConnectedHandle) {
  void *self = dlopen(nullptr, RTLD_NOW);
  param_ = MOSKEL_tagConnectParam{sizeof(param_), &cell_, MOSKEL_LOAD_BUNDLE, self, "x", nullptr, nullptr};
  MOSKEL_tagSymbolTable *t = MOSKEL_Connect(&param_);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->resolver(nullptr), nullptr);
  EXPECT_EQ(t->resolver("TV_NoSuchFunction"), nullptr);
  EXPECT_NE(t->resolver("malloc"), nullptr);
  dlclose(self);
}

}  // namespace
