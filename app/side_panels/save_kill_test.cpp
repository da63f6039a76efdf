// No loss: a process killed with SIGKILL in the middle of saving user styles leaves the earlier
// preset files whole and readable, and the styles listed again after a restart are exactly those.
// The child is this test program again (SaveKill.Child with LUMETTA_SAVE_KILL_DIR set), saving
// through the style resource loader as the save dialog does, as fast as it can.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <random>
#include <string>
#include <thread>

#include "bundle.h"
#include "edit_res_loader.h"
#include "effect_params.h"
#include "preset_file.h"
#include "ini_helper.h"
#include "photoset_env.h"

namespace {

namespace fs = std::filesystem;

CZBAutoPtr<CLumettaEditResLoader> StartLoader() {
  bundle::SetAppDir(LUMETTA_APP_DIR);
  CZBAutoPtr<CLumettaEditResLoader> loader = new CLumettaEditResLoader();
  loader->Init();
  for (int i = 0; i < 3000; ++i) {
    StyleList shipped;
    loader->GetStylesOfType(kStyleTypeShipped, &shipped);
    if (!shipped.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return loader;
}

// The file's "section/key" pairs; empty when it cannot be read.
std::set<std::string> Keys(const fs::path &path) {
  std::ifstream in(path);
  std::set<std::string> keys;
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[' && line.back() == ']') section = line.substr(1, line.size() - 2);
    else if (line.find('=') != std::string::npos) keys.insert(section + "/" + line.substr(0, line.find('=')));
  }
  return keys;
}

std::string CustomName(const fs::path &path) {
  char name[64] = {};
  read_profile_text(kPresetSectionAppCustom, kPresetKeyCustomName, "", name, sizeof name, path.c_str());
  return name;
}

void Params(int n, CleanupParams *c, EffectParams *e) {
  ResetCleanupParams(c);
  ResetEffectParams(e);
  e->SlenderFace.Enable = 1;
  e->SlenderFace.nIntensity = static_cast<uint8_t>(n % 100);
}

// The child: saves "Style<n>" as <n>.txt, n = 2000, 2001, ... and rewrites 1001.txt in between.
TEST(SaveKill, Child) {
  const char *dir = getenv("LUMETTA_SAVE_KILL_DIR");
  if (!dir) GTEST_SKIP() << "only as the child of SaveKill.KilledDuringSavesKeepsEveryEarlierFile";
  CZBAutoPtr<CLumettaEditResLoader> loader = StartLoader();
  std::ofstream(std::string(dir) + "/ready") << "1";
  for (int n = 2000;; ++n) {
    CleanupParams c;
    EffectParams e;
    Params(n, &c, &e);
    const std::string name = "Style" + std::to_string(n);
    const std::string path = loader->UserStyleFolder() + "/" + std::to_string(n) + ".txt";
    CZBAutoPtr<CStyleResource> saved;
    loader->SaveCustomStyle(name.c_str(), path.c_str(), &c, &e, &saved, 0, nullptr);
    CZBAutoPtr<CStyleResource> first;
    loader->GetStyleByName(&first, "First");
    if (first) loader->UpdateStyleFile(first.get(), &c, &e);
  }
}

TEST(SaveKill, KilledDuringSavesKeepsEveryEarlierFile) {
  photoset_test::TempFolder data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  std::string folder;
  {
    CZBAutoPtr<CLumettaEditResLoader> loader = StartLoader();
    folder = loader->UserStyleFolder();
    CleanupParams c;
    EffectParams e;
    Params(1001, &c, &e);
    CZBAutoPtr<CStyleResource> saved;
    ASSERT_EQ(loader->SaveCustomStyle("First", (folder + "/1001.txt").c_str(), &c, &e, &saved, 0, nullptr), S_OK);
    loader->Uninit();
  }
  const std::set<std::string> every_key = Keys(folder + "/1001.txt");
  ASSERT_GT(every_key.size(), 80u);
  size_t listed = 0;
  std::mt19937 random(98);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    fs::remove(data.path() + "/ready");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("LUMETTA_SAVE_KILL_DIR", data.path().c_str(), 1);
      execl("/proc/self/exe", "side_panel_tests", "--gtest_filter=SaveKill.Child", static_cast<char *>(nullptr));
      _exit(127);
    }
    bool ready = false;
    for (int i = 0; i < 600 && !ready; ++i) {
      ready = fs::exists(data.path() + "/ready");
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(ready);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Every preset file there is whole: it reads back with its name and its slim face.
    std::map<std::string, std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() != ".txt") continue;
      const std::string stem = entry.path().stem().string();
      EXPECT_EQ(Keys(entry.path()), every_key) << entry.path();
      const std::string name = CustomName(entry.path());
      EXPECT_EQ(name, stem == "1001" ? "First" : "Style" + stem) << entry.path();
      CleanupParams c;
      EffectParams e;
      ResetCleanupParams(&c);
      ResetEffectParams(&e);
      ReadEffectParams(entry.path().c_str(), &c, &e);
      EXPECT_EQ(e.SlenderFace.Enable, 1) << entry.path();
      names[stem] = name;
    }
    EXPECT_EQ(names.count("1001"), 1u);
    // A restart lists exactly those styles.
    CZBAutoPtr<CLumettaEditResLoader> loader = StartLoader();
    StyleList users;
    loader->GetStylesOfType(kStyleTypeUser, &users);
    EXPECT_EQ(users.size(), names.size());
    for (const auto &style : users) EXPECT_EQ(names.count(fs::path(style->GetPath()).stem().string()), 1u);
    loader->Uninit();
    listed = names.size();
  }
  // The children did save between the kills (or the test would show nothing).
  EXPECT_GT(listed, 6u);
  std::cout << listed << " styles after the kills\n";
}

}  // namespace
