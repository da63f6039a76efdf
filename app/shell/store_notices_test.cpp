// What the user is told about the photo database, through the framework object as the program
// makes it: a damaged file rebuilt (one alert for what arrived together, naming the counts kept
// and the file set aside), and face edits that another program's lock keeps from being saved
// (one alert, the edits kept and saved once the lock frees; at quitting a question).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "app_framework.h"
#include "bundle.h"
#include "db_access.h"
#include "photo_database.h"
#include "photoset_env.h"
#include "runloop.h"
#include "shell_test_support.h"
#include "store_test_data.h"

namespace {

namespace fs = std::filesystem;

class StoreNoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(data_.path().empty());
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    bundle::SetAppDir(LUMETTA_APP_DIR);
    framework_ = std::make_unique<CAppFramework>(&ui_, [] { return true; });
    framework_->SetOnlineServices(std::make_unique<shell_test::RecordingServices>(&usage_));
    ASSERT_EQ(framework_->Init(), S_OK);
  }
  void TearDown() override {
    framework_->Uninit(0, 0, 0, 0);
    lumetta::platform::RunMainLoopFor(0.05);
    framework_.reset();
    store::SetDatabaseEventListener(store::LogDatabaseEvent);
  }
  // An imported photo of the framework's set with two stored faces, its first point edited.
  CZBAutoPtr<CMediaInfo> EditedPhoto(const std::string &path) {
    CZBAutoPtr<CMediaInfo> m = store_test::StoredPhotoWithTwoFaces(path);
    EXPECT_TRUE(framework_->GetMediaSet()->AddMediaInfoList({m.get()}));
    CZBAutoPtr<CFaceInfoSet> faces;
    CZBAutoPtr<CFaceInfo> face;
    EXPECT_TRUE(m->GetFaceInfoSet(&faces) && faces->GetFaceAt(0, &face));
    face->SetKeyPoint(0, 1500, 900);
    m->SetFaceInfoChanged(true);
    return m;
  }

  // The damaged files set aside beside `db`, oldest first.
  static std::vector<std::string> NoticesSetAside(const std::string &db) {
    std::vector<std::string> found;
    const std::string prefix = fs::path(db).filename().string() + ".damaged-";
    for (const auto &e : fs::directory_iterator(fs::path(db).parent_path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) == 0 && name.find("-journal") == std::string::npos) found.push_back(e.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  photoset_test::TempFolder data_;
  shellui::ScriptedShellUI ui_;
  std::vector<shell_test::RecordedUsage> usage_;
  std::unique_ptr<CAppFramework> framework_;
};

TEST_F(StoreNoticesTest, ADamagedDatabaseIsToldOnceWithWhatWasKeptAndWhereItLies) {
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(DBReplaceFileInfo(store_test::MakeFileInfo("/photos/n" + std::to_string(i) + ".jpg", 2, i + 1)), 1);
  const std::string db = DataBase::databasePath();
  // Two damages before the main loop runs: a cut file, then a header of zeros.
  fs::resize_file(db, fs::file_size(db) - 4096);
  DBFileInfo back;
  DBGetFileInfo("/photos/n0.jpg", &back);
  {
    std::FILE *f = std::fopen(db.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const char zeros[100] = {};
    std::fwrite(zeros, 1, sizeof zeros, f);
    std::fclose(f);
  }
  DBGetFileInfo("/photos/n0.jpg", &back);
  EXPECT_TRUE(ui_.alerts.empty()) << "shown on the main loop, not inside the database call";
  lumetta::platform::RunMainLoopFor(0.1);
  ASSERT_EQ(ui_.alerts.size(), 1u);
  const shellui::AlertSpec &alert = ui_.alerts[0];
  EXPECT_EQ(alert.style, shellui::AlertStyle::kCritical);
  EXPECT_EQ(alert.title, "Lumetta+");
  EXPECT_EQ(alert.message, "The photo database was damaged. Lumetta+ has made a new one from what could still be read.");
  EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
  const std::vector<std::string> aside = NoticesSetAside(db);
  ASSERT_EQ(aside.size(), 2u);
  // The counts are those of the last rebuild: what the fresh file holds now.
  auto rows = [&](const char *table) {
    sqlite3 *h = nullptr;
    sqlite3_stmt *st = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(h, (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(h);
    return std::to_string(n);
  };
  EXPECT_EQ(rows("tblFile"), "4");
  EXPECT_EQ(alert.informative, "Kept: " + rows("tblFile") + " photos, " + rows("tblFaceInfoSet") + " faces, " +
                                   rows("tblFaceThumb") + " face thumbnails, " + rows("tblSkinMask") + " skin masks, " +
                                   rows("tblSpotParam") + " spot lists. The damaged file was set aside as:\n" + aside[0] +
                                   "\n" + aside[1]);
  lumetta::platform::RunMainLoopFor(0.1);
  EXPECT_EQ(ui_.alerts.size(), 1u);
  // An empty file (another program's open made it before this one copied the template) held
  // nothing: it is set aside without a word.
  fs::resize_file(db, 0);
  DBGetFileInfo("/photos/n0.jpg", &back);
  lumetta::platform::RunMainLoopFor(0.1);
  EXPECT_EQ(NoticesSetAside(db).size(), 3u);
  EXPECT_EQ(ui_.alerts.size(), 1u);
}

TEST_F(StoreNoticesTest, EditsThatRemovingAllCannotSaveAreToldAndSavedLater) {
  CZBAutoPtr<CMediaInfo> photo = EditedPhoto("/photos/kept.jpg");
  auto locker = std::make_unique<store_test::DatabaseLocker>();
  ASSERT_TRUE(locker->held());
  framework_->GetMediaSet()->RemoveAll();
  lumetta::platform::RunMainLoopFor(0.1);
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].style, shellui::AlertStyle::kCritical);
  EXPECT_EQ(ui_.alerts[0].message, "The face changes of these photos could not be saved yet:");
  EXPECT_EQ(ui_.alerts[0].informative,
            "/photos/kept.jpg\nAnother program is using the photo database. Lumetta+ keeps the changes and saves them as "
            "soon as it can.");
  EXPECT_EQ(ui_.alerts[0].buttons, std::vector<std::string>{"OK"});
  locker->Release();
  EXPECT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return !photo->IsFaceInfoChanged(); }, 5));
  EXPECT_TRUE(store_test::TwoFacesStoredAsEdited(photo));
  EXPECT_EQ(ui_.alerts.size(), 1u);
}

TEST_F(StoreNoticesTest, QuittingWithUnsavedEditsAsksAndNoKeepsThem) {
  CZBAutoPtr<CMediaInfo> photo = EditedPhoto("/photos/asked.jpg");
  auto locker = std::make_unique<store_test::DatabaseLocker>();
  ASSERT_TRUE(locker->held());
  ui_.alert_answers.push_back({shellui::kAlertFirstButton, false});  // "No"
  EXPECT_FALSE(framework_->MayQuit());
  ASSERT_EQ(ui_.alerts.size(), 1u);
  EXPECT_EQ(ui_.alerts[0].message, "The face changes of these photos could not be saved. Quit anyway and lose them?");
  EXPECT_EQ(ui_.alerts[0].buttons, (std::vector<std::string>{"No", "Yes"}));
  EXPECT_EQ(ui_.alerts[0].informative.rfind("/photos/asked.jpg\n", 0), 0u) << ui_.alerts[0].informative;
  EXPECT_TRUE(photo->IsFaceInfoChanged());
  EXPECT_TRUE(framework_->GetMediaSet()->IsSaveRetryScheduled());
  locker->Release();
  EXPECT_TRUE(lumetta::platform::RunMainLoopUntil([&] { return !photo->IsFaceInfoChanged(); }, 5));
  EXPECT_TRUE(store_test::TwoFacesStoredAsEdited(photo));
  EXPECT_EQ(ui_.alerts.size(), 1u) << "the question names the edits: no second alert";

  // Nothing unsaved: no question.
  EXPECT_TRUE(framework_->MayQuit());
  EXPECT_EQ(ui_.alerts.size(), 1u);
  // "Yes" quits.
  photo->SetFaceInfoChanged(true);
  locker = std::make_unique<store_test::DatabaseLocker>();
  ASSERT_TRUE(locker->held());
  ui_.alert_answers.push_back({shellui::kAlertSecondButton, false});
  EXPECT_TRUE(framework_->MayQuit());
  lumetta::platform::RunMainLoopFor(0.1);
  EXPECT_EQ(ui_.alerts.size(), 2u);
}

}  // namespace
