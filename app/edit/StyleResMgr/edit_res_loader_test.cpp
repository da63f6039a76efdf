// The resource loader over temporary resource and support folders: the loading order and its
// notifications, the lists, saving, overwriting and deleting user presets (never shipped ones),
// the last DIY settings, the template cache and the usage report.
#include "edit_res_loader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "imageio.h"
#include "notification_center.h"
#include "preset_file.h"
#include "template_test_util.h"
#include "thread_event.h"

namespace {

using lumetta::platform::Notification;
using lumetta::platform::NotificationCenter;
using style_test::Exists;
using style_test::PatternPng;
using style_test::ReadFile;
using style_test::Scrambled;
using style_test::TempDir;
using style_test::WriteFile;

// Each row gets one grey level, from 90 to 149, repeating after 60 rows. The ASSERTs leave this
// helper alone, so the calling test goes on after a failure here.
void WriteJpeg(const std::string &path, uint32_t w, uint32_t h) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  imageio::Result<imageio::PixelBuffer> px = imageio::PixelBuffer::Create(w, h, imageio::PixelLayout::RGB);
  ASSERT_TRUE(px.ok());
  for (uint32_t y = 0; y < h; ++y) std::memset(px.value.row(y), int(90 + y % 60), w * 3);
  ASSERT_TRUE(imageio::WriteJpeg(path, px.value).ok());
}

// One event seen by the test: its id and the list sizes at that moment.
struct Seen {
  uint32_t id;
  size_t styles, makeups;
};

// Runs a real loader thread over two temporary folders. The observer records the list sizes at
// each loaded event, Start waits for the whole run, and each test ends with Stop so that no worker
// outlives it.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string r = res.path();
    // Has no custom name and no style type, so it shows an empty display name and the default type
    // 1.
    WriteFile(r + "/PresetStyle/01_fresh.txt", "[appcustom]\nRESID=IDS_STYLE_FRESH\nActionID=3101\n[SkinSoften]\nEnable=1\n");
    WriteFile(r + "/PresetStyle/02_glow.txt", "[appcustom]\ncustomname=Glow\n[Blush]\nEnable=1\nnIntensity=30\n");
    WriteFile(r + "/MakeupStyle/rose.txt",
              "[appcustom]\ncustomname=Rose\nstyletype=2\n[MakeupTemplate]\nTemplate=rose\n[Lipstick]\nEnable=1\nColor=#c03040\n");
    // The pictures differ in width, 64 for this set and 32 for the default one, so a test can tell
    // from the size which was used.
    WriteJpeg(r + "/MakeupStyle/rose.jpg", 64, 48);
    WriteJpeg(r + "/MakeupStyle/CustomDefaut.jpg", 32, 32);
    WriteJpeg(r + "/featuremodel/blush/blush_a.jpg", 40, 40);
    WriteJpeg(r + "/featuremodel/blush/blush_b.jpg", 40, 40);
    // Three key points, one mask and one recommended colour: the counts the tests look for later.
    WriteFile(r + "/featuremodel/blush/blush_a.ini", "KeyPoint (1,2) (3,4) (5,6)\nGrayList \"blush_a_0.msk\"\nColorList #E1806D\n");
    WriteFile(r + "/featuremodel/blush/blush_a_0.msk", Scrambled(PatternPng(24, 16, 1, 5)));
    WriteJpeg(r + "/featuremodel/liptattoos/heart.jpg", 30, 20);
    // The panel the first test reads as kind 7.
    WriteFile(r + "/featuremodel/Lipstick.txt", "[RecommendColorGroup]\nnColorGroupNum=1\n[ColorGroup0]\nnColorNum=1\nColor0=#ff0000\n");
    token = NotificationCenter::Default().AddObserver(kThreadDidFinishedNotification, [this](const Notification &n) {
      auto *param = dynamic_cast<CCommonThreadParam *>(n.object.get());
      // Events without a thread parameter, or with no loader under test, are ignored.
      if (!param || !current) return;
      StyleList styles, makeups;
      // The lists are read before the fixture's mutex is taken, so the loader's locks are not
      // acquired while that mutex is held.
      current->GetStylesOfType(kStyleTypeShipped, &styles);
      current->GetAllMakeupStyles(&makeups);
      std::lock_guard<std::mutex> hold(mutex);
      seen.push_back({param->m_dwEventID, styles.size(), makeups.size()});
      cv.notify_all();
    });
  }
  void TearDown() override { NotificationCenter::Default().RemoveObserver(token); }

  // Starts a loader and waits until its colour panels are in (the last step of the run).
  CZBAutoPtr<CLumettaEditResLoader> Start() {
    CZBAutoPtr<CLumettaEditResLoader> loader = new CLumettaEditResLoader();
    {
      std::lock_guard<std::mutex> hold(mutex);
      seen.clear();
      // Set before Init, because the first event can arrive as soon as the thread runs and would
      // otherwise be dropped.
      current = loader.get();
    }
    loader->Init(res.path(), support.path());
    {
      std::unique_lock<std::mutex> hold(mutex);
      // Two events are due, styles and makeup sets. This is an EXPECT because Start returns a
      // value and cannot use ASSERT, so after a timeout the test goes on.
      EXPECT_TRUE(cv.wait_for(hold, std::chrono::seconds(60), [&] { return seen.size() >= 2; }));
    }
    // Bins and panels post no event, so the last panel is polled: up to 6000 tries 10 ms apart,
    // about 60 seconds. Until it is in, GetColorPanel succeeds with a null panel.
    for (int i = 0; i < 6000; ++i) {
      CZBAutoPtr<CColorPanel2> panel;
      loader->GetColorPanel(kColorPanelKindCount - 1, &panel);
      if (panel) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return loader;
  }
  void Stop(CZBAutoPtr<CLumettaEditResLoader> &loader) {
    // Called without the mutex, since Uninit waits for the worker and the observer may need the
    // mutex to finish. `current` is cleared only after that.
    loader->Uninit();
    std::lock_guard<std::mutex> hold(mutex);
    current = nullptr;
  }

  TempDir res, support;
  NotificationCenter::ObserverToken token = 0;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Seen> seen;
  // A plain pointer without a reference; the test's own variable keeps the loader alive.
  CLumettaEditResLoader *current = nullptr;
};

// Gives "display name|file title|type|template id", for example "Rose|rose|2|rose". Empty parts
// stay visible, as in "|01_fresh|1|".
std::vector<std::string> Names(const StyleList &list) {
  std::vector<std::string> out;
  for (const auto &s : list) out.push_back(s->GetDisplayName() + "|" + s->GetFileTitle() + "|" + std::to_string(s->GetStyleType()) + "|" + s->GetStyleId());
  return out;
}

// Checks one full load from start to end: events, lists, previews, bins, panels and look-ups.
TEST_F(LoaderTest, LoadsInOrderAndListsEveryPreset) {
  WriteFile(support / "Customstyle2/.DS_Store", "junk");
  WriteFile(support / "CustomMakeup/.DS_Store", "junk");
  // A user set of type 3 with its own 20-pixel picture, which must win over the 32-pixel default.
  WriteFile(support / "CustomMakeup/MakeupDIY_1.txt", "[appcustom]\ncustomname=Mine\nstyletype=3\n");
  WriteJpeg(support / "CustomMakeup/MakeupDIY_1.jpg", 20, 20);
  CZBAutoPtr<CLumettaEditResLoader> loader = Start();
  {
    std::lock_guard<std::mutex> hold(mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, kEventPresetStylesLoaded);
    // Both shipped styles are already there when the event arrives, so a handler can build its
    // list at once.
    EXPECT_EQ(seen[0].styles, 2u) << "styles complete when 0x10000063 is posted";
    EXPECT_EQ(seen[0].makeups, 0u) << "makeup sets not yet";
    EXPECT_EQ(seen[1].id, kEventMakeupStylesLoaded);
    // The shipped "rose" and the user's "MakeupDIY_1".
    EXPECT_EQ(seen[1].makeups, 2u);
  }
  StyleList shipped, user, makeups;
  loader->GetStylesOfType(kStyleTypeShipped, &shipped);
  loader->GetStylesOfType(kStyleTypeUser, &user);
  loader->GetAllMakeupStyles(&makeups);
  // The user style folder's .DS_Store is no shipped style: a damaged user style.
  EXPECT_EQ(Names(shipped), (std::vector<std::string>{"|01_fresh|1|", "Glow|02_glow|1|"}));
  StyleList damaged;
  loader->GetDamagedStyles(&damaged);
  EXPECT_EQ(Names(damaged), (std::vector<std::string>{".DS_Store|.DS_Store|0|"}));
  // Action id, resource id and effect values come from the file, even for a style without a
  // display name.
  EXPECT_EQ(shipped[0]->GetActionId(), 3101);
  EXPECT_EQ(shipped[0]->GetResId(), "IDS_STYLE_FRESH");
  EXPECT_EQ(shipped[0]->m_effect.SkinSoften.Enable, 1);
  EXPECT_EQ(shipped[1]->m_effect.Blush.nIntensity, 30);
  // The makeup folder's .DS_Store is not listed, nor is the preview picture beside a user set.
  EXPECT_TRUE(user.empty());
  EXPECT_EQ(Names(makeups), (std::vector<std::string>{"Rose|rose|2|rose", "Mine|MakeupDIY_1|3|"}));
  CZBAutoPtr<CImageData> preview;
  ASSERT_EQ(makeups[0]->GetPreviewImage(&preview), S_OK);
  ASSERT_TRUE(preview);
  ZBImageSize size;
  preview->GetSize(&size);
  EXPECT_EQ(size.width, 64u);
  preview = nullptr;
  ASSERT_EQ(makeups[1]->GetPreviewImage(&preview), S_OK);
  ASSERT_TRUE(preview) << "its own picture";
  preview->GetSize(&size);
  // 20 and not 32: the picture beside the preset replaced the default image, while the path
  // checked next still names the default.
  EXPECT_EQ(size.width, 20u);
  EXPECT_EQ(makeups[1]->GetPreviewPath(), res / "MakeupStyle/CustomDefaut.jpg");

  // Template bins, lip tattoos included, and colour panels.
  CZBAutoPtr<CTemplateBin> bin;
  ASSERT_EQ(loader->GetTemplateBin(8, &bin), S_OK);
  ASSERT_TRUE(bin);
  // The bin counts the two blush pictures; the ".ini" and ".msk" files beside them are not
  // templates of their own.
  EXPECT_EQ(bin->GetCount(), 2);
  CZBAutoPtr<CFeaturemodelResource> first;
  ASSERT_EQ(bin->GetTemplateAt(0, &first), S_OK);
  TemplateColorList colors;
  first->GetRecommendColors(&colors);
  EXPECT_EQ(colors.count, 1);
  CZBAutoPtr<CTemplateBin> tattoo;
  ASSERT_EQ(loader->GetTemplateBin(9, &tattoo), S_OK);
  ASSERT_TRUE(tattoo);
  EXPECT_EQ(tattoo->GetCount(), 1);
  CTemplateBin *none = nullptr;
  // 10 is the first kind past the valid range 0 to 9, and -1 has a meaning only for
  // GetTemplatePath.
  EXPECT_EQ(loader->GetTemplateBin(10, &none), E_FAIL);
  EXPECT_EQ(loader->GetTemplateBin(-1, &none), E_FAIL);
  CZBAutoPtr<CColorPanel2> panel;
  ASSERT_EQ(loader->GetColorPanel(7, &panel), S_OK);
  // "#ff0000" in the file comes back as 0x0000FF, so red sits in the lowest byte.
  EXPECT_EQ(panel->GetGroupColor(0, 0), 0x0000FFu);
  CColorPanel2 *no_panel = nullptr;
  EXPECT_EQ(loader->GetColorPanel(8, &no_panel), E_FAIL);

  // Look-ups ignore case.
  CZBAutoPtr<CStyleResource> found;
  ASSERT_EQ(loader->GetStyleByName(&found, "glow"), S_OK);
  ASSERT_TRUE(found);
  // A plain copy of the pointer, with no reference of its own. The call must refuse it because it
  // is not null, and leave it alone.
  CStyleResource *held = found.get();
  EXPECT_EQ(loader->GetStyleByName(reinterpret_cast<CStyleResource **>(&held), "glow"), E_FAIL) << "out not empty";
  found = nullptr;
  ASSERT_EQ(loader->GetStyleByName(&found, "Nobody"), S_OK);
  EXPECT_FALSE(found);
  // The title is matched without its extension and ignoring case: "makeupdiy_1" finds
  // "MakeupDIY_1.txt".
  ASSERT_EQ(loader->FindMakeupStyleByFileName(&found, "makeupdiy_1"), S_OK);
  ASSERT_TRUE(found);
  EXPECT_EQ(loader->IsMakeupNameUsed("ROSE"), 1);
  // "Rose" is a makeup set. The two lists are searched separately, so the name is still free for a
  // style.
  EXPECT_EQ(loader->IsStyleNameUsed("Rose"), 0);
  EXPECT_EQ(loader->IsStyleNameUsed(nullptr), 0);
  Stop(loader);
}

// Damaged files in the user folders: a 10 MB line, an empty file, garbage, a cut file, files
// claiming a shipped type. Each is listed apart as damaged under its file name, with its
// folder's user type, is found by no name, and is deleted by its file name.
TEST_F(LoaderTest, DamagedUserPresetsAreListedApartAndDeletable) {
  const std::string style_dir = support / "Customstyle2", makeup_dir = support / "CustomMakeup";
  // 10 << 20 is 10,485,760 characters in one line. The style type after it is correct, so the size
  // is what makes this file damaged.
  WriteFile(style_dir + "/long.txt", "[appcustom]\ncustomname=" + std::string(10 << 20, 'x') + "\nstyletype=0\n");
  WriteFile(style_dir + "/empty.txt", "");
  WriteFile(style_dir + "/garbage.txt", std::string("\x01\x02junk=\x7f;;\n\x10\x80zz", 16));
  // Readable throughout, but it claims type 1 inside the user folder. It must not show up among
  // the shipped styles.
  WriteFile(style_dir + "/natural.txt", "[appcustom]\ncustomname=Natural\nstyletype=1\nActionID=3101\n[SkinSoften]\nEnable=1\n");
  // The name and type are right, yet the stray byte in the middle keeps the file from loading
  // cleanly.
  WriteFile(style_dir + "/cut.txt", std::string("[appcustom]\ncustomname=Cut\nstyletype=0\n\xFF[Blush]\nEnable=1\n"));
  // The one whole preset, which must stay listed and on disk through all the deletes.
  WriteFile(style_dir + "/mine.txt", "[ParamType]\nType=1\n[appcustom]\ncustomname=Mine\nstyletype=0\n");
  WriteFile(makeup_dir + "/MakeupDIY_2.txt", "\x03\x04 not a preset");
  // Claims the shipped type 2 and the name of a shipped set, so it could hide or double "Rose" if
  // it were believed.
  WriteFile(makeup_dir + "/MakeupDIY_3.txt", "[appcustom]\ncustomname=Rose\nstyletype=2\n");
  CZBAutoPtr<CLumettaEditResLoader> loader = Start();
  // Sorted so that the check does not depend on the order in which the folder is read.
  auto sorted = [](StyleList list) {
    std::vector<std::string> names = Names(list);
    std::sort(names.begin(), names.end());
    return names;
  };
  StyleList shipped, user, damaged, makeups, damaged_makeups;
  loader->GetStylesOfType(kStyleTypeShipped, &shipped);
  loader->GetStylesOfType(kStyleTypeUser, &user);
  loader->GetDamagedStyles(&damaged);
  loader->GetAllMakeupStyles(&makeups);
  loader->GetDamagedMakeups(&damaged_makeups);
  EXPECT_EQ(Names(shipped), (std::vector<std::string>{"|01_fresh|1|", "Glow|02_glow|1|"}));
  EXPECT_EQ(Names(user), (std::vector<std::string>{"Mine|mine|0|"}));
  // The file name with its extension stands in for the display name, and type 0 comes from the
  // folder, not from the file.
  EXPECT_EQ(sorted(damaged), (std::vector<std::string>{"cut.txt|cut|0|", "empty.txt|empty|0|", "garbage.txt|garbage|0|",
                                                      "long.txt|long|0|", "natural.txt|natural|0|"}));
  EXPECT_EQ(Names(makeups), (std::vector<std::string>{"Rose|rose|2|rose"}));
  EXPECT_EQ(sorted(damaged_makeups),
            (std::vector<std::string>{"MakeupDIY_2.txt|MakeupDIY_2|3|", "MakeupDIY_3.txt|MakeupDIY_3|3|"}));
  for (const auto &s : damaged) EXPECT_TRUE(s->IsDamaged());
  // No damaged file answers to a name: not to the one it claims, nor to its file name.
  CZBAutoPtr<CStyleResource> found;
  ASSERT_EQ(loader->GetStyleByName(&found, "Natural"), S_OK);
  EXPECT_FALSE(found);
  EXPECT_EQ(loader->IsStyleNameUsed("natural.txt"), 0);
  EXPECT_EQ(loader->IsMakeupNameUsed("MakeupDIY_3.txt"), 0);
  EXPECT_EQ(loader->IsMakeupNameUsed("Rose"), 1) << "the shipped set only";
  // Deleting by the listed name removes the entry and the file.
  for (const char *name : {"long.txt", "empty.txt", "garbage.txt", "natural.txt", "cut.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(loader->DeleteCustomStyle(name), S_OK);
    EXPECT_FALSE(style_test::Exists(style_dir + "/" + name));
  }
  for (const char *name : {"MakeupDIY_2.txt", "MakeupDIY_3.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(loader->DeleteCustomMakeup(name), S_OK);
    EXPECT_FALSE(style_test::Exists(makeup_dir + "/" + name));
  }
  loader->GetDamagedStyles(&damaged);
  loader->GetDamagedMakeups(&damaged_makeups);
  EXPECT_TRUE(damaged.empty());
  EXPECT_TRUE(damaged_makeups.empty());
  loader->GetStylesOfType(kStyleTypeUser, &user);
  EXPECT_EQ(Names(user), (std::vector<std::string>{"Mine|mine|0|"}));
  EXPECT_TRUE(style_test::Exists(style_dir + "/mine.txt"));
  EXPECT_TRUE(style_test::Exists(res / "MakeupStyle/rose.txt"));
  Stop(loader);
}

TEST_F(LoaderTest, UserStyleFolderIsMadeWhenMissing) {
  // Makes sure the fixture has not created the folder, or the check after Start would prove
  // nothing.
  ASSERT_FALSE(Exists(support / "Customstyle2"));
  CZBAutoPtr<CLumettaEditResLoader> loader = Start();
  StyleList user;
  loader->GetStylesOfType(kStyleTypeUser, &user);
  EXPECT_TRUE(user.empty());
  EXPECT_TRUE(Exists(support / "Customstyle2"));
  EXPECT_TRUE(Exists(support / "CustomMakeup"));
  Stop(loader);
}

// Follows presets through save, replacement, restart, update and delete, checking list and disk at
// each stage.
TEST_F(LoaderTest, SaveListDeleteAndRestart) {
  CZBAutoPtr<CLumettaEditResLoader> loader = Start();
  CleanupParams c;
  EffectParams e;
  ResetCleanupParams(&c);
  ResetEffectParams(&e);
  e.Lipstick.Enable = 1;
  e.Lipstick.Color = 0x2040C0;
  const std::string path1 = loader->UserMakeupFolder() + "/MakeupDIY_1.txt";
  const std::string path2 = loader->UserMakeupFolder() + "/MakeupDIY_2.txt";
  CZBAutoPtr<CStyleResource> saved;
  ASSERT_EQ(loader->SaveCustomStyle("Evening", path1.c_str(), &c, &e, &saved, 1, "rose"), S_OK);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->GetStyleType(), kStyleTypeUserMakeup);
  EXPECT_EQ(saved->GetStyleId(), "rose");
  // Setting the name also fills the copy inside the effect record.
  EXPECT_STREQ(saved->m_effect.StyleName, "Evening");
  EXPECT_EQ(saved->GetPreviewPath(), res / "MakeupStyle/CustomDefaut.jpg");
  CZBAutoPtr<CImageData> preview;
  ASSERT_EQ(saved->GetPreviewImage(&preview), S_OK);
  EXPECT_TRUE(preview) << "the default preview picture";
  const std::string text = ReadFile(path1);
  // Type 3 has to be in the file, because a restart would otherwise list the set as damaged.
  EXPECT_NE(text.find("[appcustom]\ncustomname=Evening\nstyletype=3\n"), std::string::npos);
  EXPECT_NE(text.find("[MakeupTemplate]\nTemplate=rose\n"), std::string::npos);
  StyleList makeups;
  loader->GetMakeupStylesOfType(kStyleTypeUserMakeup, &makeups);
  EXPECT_EQ(Names(makeups), (std::vector<std::string>{"Evening|MakeupDIY_1|3|rose"}));

  // Saving under the same name in another case into another file: one entry, the new one, and
  // the old file gone so a restart does not list it twice.
  saved = nullptr;
  e.Lipstick.Color = 0x102030;
  // "EVENING" equals "Evening" when case is ignored, so this replaces the entry. With a null
  // template id the new one has none, and its line ends in an empty part.
  ASSERT_EQ(loader->SaveCustomStyle("EVENING", path2.c_str(), &c, &e, &saved, 1, nullptr), S_OK);
  loader->GetMakeupStylesOfType(kStyleTypeUserMakeup, &makeups);
  EXPECT_EQ(Names(makeups), (std::vector<std::string>{"EVENING|MakeupDIY_2|3|"}));
  EXPECT_FALSE(Exists(path1));
  loader->GetAllMakeupStyles(&makeups);
  // A replacement does not take over the old position: the old entry is erased and the new one is
  // added at the end.
  EXPECT_EQ(makeups.back()->GetDisplayName(), "EVENING") << "at the end";

  // A user style; a restart lists both once with the saved records.
  const std::string style_path = loader->UserStyleFolder() + "/1.txt";
  saved = nullptr;
  e.Blush.Enable = 1;
  ASSERT_EQ(loader->SaveCustomStyle("Mine", style_path.c_str(), &c, &e, &saved, 0, nullptr), S_OK);
  Stop(loader);
  // A new loader on the same folders, so what it lists can only have come from the files.
  loader = Start();
  StyleList user;
  loader->GetStylesOfType(kStyleTypeUser, &user);
  ASSERT_EQ(Names(user), (std::vector<std::string>{"Mine|1|0|"}));
  EXPECT_EQ(user[0]->m_effect.Blush.Enable, 1);
  loader->GetMakeupStylesOfType(kStyleTypeUserMakeup, &makeups);
  ASSERT_EQ(Names(makeups), (std::vector<std::string>{"EVENING|MakeupDIY_2|3|"}));
  // The colour of the second save survived the way through the file; the first save's file is
  // gone.
  EXPECT_EQ(makeups[0]->m_effect.Lipstick.Color, 0x102030u);

  // Overwrite in place.
  e.Blush.nIntensity = 77;
  ASSERT_EQ(loader->UpdateStyleFile(user[0], &c, &e), S_OK);
  CleanupParams rc;
  EffectParams re;
  ResetCleanupParams(&rc);
  ResetEffectParams(&re);
  // Read straight from disk, because UpdateStyleFile does not change the loaded entry.
  ReadEffectParams(style_path.c_str(), &rc, &re);
  EXPECT_EQ(re.Blush.nIntensity, 77);

  // Delete removes the entry and its file.
  ASSERT_EQ(loader->DeleteCustomStyle("mine"), S_OK);
  loader->GetStylesOfType(kStyleTypeUser, &user);
  EXPECT_TRUE(user.empty());
  EXPECT_FALSE(Exists(style_path));
  ASSERT_EQ(loader->DeleteCustomMakeup("Evening"), S_OK);
  EXPECT_FALSE(Exists(path2));
  // Deleting a name that is not listed is a success; a null name is the error.
  EXPECT_EQ(loader->DeleteCustomStyle("nobody"), S_OK);
  EXPECT_EQ(loader->DeleteCustomStyle(nullptr), E_FAIL);
  EXPECT_EQ(loader->IsStyleNameUsed(nullptr), 0);
  EXPECT_EQ(loader->IsMakeupNameUsed(nullptr), 0);
  Stop(loader);
}

// Tries each way of changing a preset against shipped ones, then compares the shipped files with
// their text from before.
TEST_F(LoaderTest, ShippedPresetsAreNeverWrittenOrRemoved) {
  CZBAutoPtr<CLumettaEditResLoader> loader = Start();
  const std::string glow = res / "PresetStyle/02_glow.txt";
  const std::string rose = res / "MakeupStyle/rose.txt";
  const std::string glow_text = ReadFile(glow), rose_text = ReadFile(rose);
  CleanupParams c;
  EffectParams e;
  ResetCleanupParams(&c);
  ResetEffectParams(&e);
  CZBAutoPtr<CStyleResource> shipped;
  ASSERT_EQ(loader->GetStyleByName(&shipped, "Glow"), S_OK);
  ASSERT_TRUE(shipped);
  // Refused by its type, before the path is looked at.
  EXPECT_EQ(loader->UpdateStyleFile(shipped, &c, &e), E_FAIL);
  // S_OK here means that no user preset has the name; the shipped one stays, as the later checks
  // show.
  EXPECT_EQ(loader->DeleteCustomStyle("Glow"), S_OK);
  EXPECT_EQ(loader->DeleteCustomMakeup("Rose"), S_OK);
  CZBAutoPtr<CStyleResource> out;
  EXPECT_EQ(loader->SaveCustomStyle("Glow", glow.c_str(), &c, &e, &out, 0, nullptr), E_FAIL);
  // Begins with the user folder but climbs out of the support folder through "..", so comparing
  // the start of the text alone would let it pass.
  EXPECT_EQ(loader->SaveCustomStyle("X", (loader->UserStyleFolder() + "/../../escape.txt").c_str(), &c, &e, &out, 0, nullptr), E_FAIL);
  // Inside the support folder but in neither of the two preset folders, which is not enough.
  EXPECT_EQ(loader->SaveCustomStyle("X", (support / "elsewhere.txt").c_str(), &c, &e, &out, 0, nullptr), E_FAIL);
  // The path is fine here; the line break in the name alone causes the refusal, and no file may be
  // left behind.
  EXPECT_EQ(loader->SaveCustomStyle("Bad\nname", (loader->UserStyleFolder() + "/2.txt").c_str(), &c, &e, &out, 0, nullptr), E_FAIL);
  EXPECT_FALSE(Exists(loader->UserStyleFolder() + "/2.txt"));
  // Also needed by the next save, which refuses an out that is already filled.
  EXPECT_FALSE(out);
  // A user style named like a shipped one leaves the shipped one listed and untouched.
  ASSERT_EQ(loader->SaveCustomStyle("glow", (loader->UserStyleFolder() + "/3.txt").c_str(), &c, &e, &out, 0, nullptr), S_OK);
  StyleList list;
  loader->GetStylesOfType(kStyleTypeShipped, &list);
  // Still two: replacing works within user presets only, so "glow" and "Glow" are both listed.
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(ReadFile(glow), glow_text);
  EXPECT_EQ(ReadFile(rose), rose_text);
  EXPECT_EQ(loader->IsMakeupNameUsed("Rose"), 1);
  Stop(loader);
}

// Saves and loads the last settings, including the unusual place of their file.
TEST_F(LoaderTest, LastDIYSettings) {
  CZBAutoPtr<CLumettaEditResLoader> loader = Start();
  CZBAutoPtr<CStyleResource> diy;
  EXPECT_EQ(loader->LoadLastDIY(&diy), E_FAIL) << "before any save";
  CleanupParams c;
  EffectParams e;
  ResetCleanupParams(&c);
  ResetEffectParams(&e);
  e.EyeShadow.Enable = 1;
  e.EyeShadow.ColorNum = 2;
  e.EyeShadow.Color_1 = 0x00AA00;
  c.EnableCleanup = 1;
  ASSERT_EQ(loader->SaveLastDIY(&c, &e, "rose"), S_OK);
  EXPECT_TRUE(Exists(support / "LastDIYLastDIY.txt")) << "beside the sub-folder";
  // The sub-folder is created on the way to the path but nothing is put into it.
  EXPECT_TRUE(std::filesystem::is_directory(support / "LastDIY"));
  EXPECT_TRUE(std::filesystem::is_empty(support / "LastDIY"));
  ASSERT_EQ(loader->LoadLastDIY(&diy), S_OK);
  ASSERT_TRUE(diy);
  EXPECT_EQ(diy->GetDisplayName(), "LastDIY");
  EXPECT_STREQ(diy->m_effect.StyleName, "LastDIY");
  // 0 is the user style type, though these settings appear in none of the lists.
  EXPECT_EQ(diy->GetStyleType(), 0);
  EXPECT_EQ(diy->GetStyleId(), "rose");
  EXPECT_EQ(diy->m_effect.EyeShadow.Color_1, 0x00AA00u);
  EXPECT_EQ(diy->m_cleanup.EnableCleanup, 1);
  // An empty template id is written as an empty value.
  ASSERT_EQ(loader->SaveLastDIY(&c, &e, ""), S_OK);
  // The key is there with nothing after it, while a null id would not write the key at all.
  EXPECT_NE(ReadFile(support / "LastDIYLastDIY.txt").find("[MakeupTemplate]\nTemplate=\n"), std::string::npos);
  EXPECT_EQ(loader->SaveLastDIY(nullptr, &e, ""), E_FAIL);
  Stop(loader);
}

// Covers what the cache keeps (good, empty and refused templates) and which paths are turned away
// before it.
TEST_F(LoaderTest, TemplateCacheReadsOnceAndStaysInTheResources) {
  CZBAutoPtr<CLumettaEditResLoader> loader = Start();
  const std::string path = loader->GetTemplatePath(8, "blush_a.jpg");
  EXPECT_EQ(path, res / "featuremodel/blush/blush_a.jpg");
  const MakeupTemplateModel *model = loader->GetMakeupTemplate(path.c_str());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->format, 0x11);
  // The width comes from the 24 by 16 mask, not from the 40 by 40 picture of the template.
  EXPECT_EQ(model->width, 24);
  EXPECT_EQ(model->key_count, 3);
  // With the description gone, a second read could not give the same model, so an equal pointer
  // proves the cache was used.
  std::filesystem::remove(res / "featuremodel/blush/blush_a.ini");
  EXPECT_EQ(loader->GetMakeupTemplate(path.c_str()), model) << "served from the cache";
  // A template without a description: an empty model, cached as well.
  const MakeupTemplateModel *empty = loader->GetMakeupTemplate(loader->GetTemplatePath(8, "blush_b").c_str());
  ASSERT_NE(empty, nullptr);
  // A missing description is not a refusal: the zeroed model is kept and handed out.
  EXPECT_EQ(empty->format, 0);
  // Masks read, then key points refused: no template, rather than one drawn without its points.
  WriteFile(res / "featuremodel/blush/refused.ini", "GrayList \"blush_a_0.msk\"\nKeyPoint (0,65537)\n");
  EXPECT_EQ(loader->GetMakeupTemplate(loader->GetTemplatePath(8, "refused.jpg").c_str()), nullptr);
  // The file is rewritten but the answer stays null, because the refusal itself is cached under
  // this path.
  WriteFile(res / "featuremodel/blush/refused.ini", "KeyPoint (1,2)\nGrayList \"missing.msk\"\n");
  EXPECT_EQ(loader->GetMakeupTemplate(loader->GetTemplatePath(8, "refused.jpg").c_str()), nullptr) << "refused once";
  // A fresh name, so this description is really read and its missing mask is what gets it refused.
  WriteFile(res / "featuremodel/blush/masks.ini", "KeyPoint (1,2)\nGrayList \"missing.msk\"\n");
  EXPECT_EQ(loader->GetMakeupTemplate(loader->GetTemplatePath(8, "masks.jpg").c_str()), nullptr) << "masks refused";
  // Three characters, one short of the minimum of 4.
  EXPECT_EQ(loader->GetMakeupTemplate("abc"), nullptr);
  EXPECT_EQ(loader->GetMakeupTemplate((support / "x.jpg").c_str()), nullptr) << "outside the resources";
  // Starts with the resource folder, but its two ".." steps lead out of it.
  EXPECT_EQ(loader->GetMakeupTemplate((res / "featuremodel/../../x.jpg").c_str()), nullptr);
  EXPECT_EQ(loader->GetTemplatePath(8, "../../etc/passwd"), "");
  EXPECT_EQ(loader->GetTemplatePath(8, "a/b"), "");
  EXPECT_EQ(loader->GetTemplatePath(8, "a\\b"), "");
  EXPECT_EQ(loader->GetTemplatePath(11, "a"), "");
  // The fixture has no such folder, so this is the plain join, and the file does not have to
  // exist.
  EXPECT_EQ(loader->GetTemplatePath(-1, "spark"), res.path() + "/featuremodel/catchlight/spark");
  Stop(loader);
}

// Starts the loader by hand, because the reporter has to be set before Init.
TEST_F(LoaderTest, UninitReportsTheUserStyleCount) {
  for (int i = 1; i <= 3; ++i) WriteFile(support / ("Customstyle2/" + std::to_string(i) + ".txt"), "[appcustom]\nstyletype=0\n");
  std::vector<std::pair<int, int32_t>> reports;
  CZBAutoPtr<CLumettaEditResLoader> loader = new CLumettaEditResLoader();
  loader->SetUsageReporter([&](int action, const void *bytes, size_t size) {
    // Stays -1 if the size is not 4, so a report of the wrong size fails the check on the count.
    int32_t v = -1;
    if (size == 4) std::memcpy(&v, bytes, 4);
    reports.push_back({action, v});
  });
  {
    std::lock_guard<std::mutex> hold(mutex);
    seen.clear();
    current = loader.get();
  }
  loader->Init(res.path(), support.path());
  {
    std::unique_lock<std::mutex> hold(mutex);
    // The first event is enough, as the styles are complete by then. Uninit may meet a run still
    // busy with makeup sets and has to wait for it.
    ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(60), [&] { return seen.size() >= 1; }));
  }
  Stop(loader);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, 2709);
  EXPECT_EQ(reports[0].second, 3);
  loader->Uninit();
  EXPECT_EQ(reports.size(), 1u) << "a second Uninit reports nothing";
}

}  // namespace

// Calls the delete with paths that must do nothing and then with the two that must work, and
// compares lists and files after each.
TEST_F(LoaderTest, DeleteByPathTakesOnlyAListedUserFileFromItsOwnList) {
  CZBAutoPtr<CLumettaEditResLoader> loader = Start();
  CleanupParams c;
  EffectParams e;
  ResetCleanupParams(&c);
  ResetEffectParams(&e);
  const std::string style = loader->UserStyleFolder() + "/1001.txt";
  const std::string makeup = loader->UserMakeupFolder() + "/MakeupDIY_1002.txt";
  const std::string stray = loader->UserStyleFolder() + "/stray.txt";
  const std::string shipped = res / "PresetStyle/02_glow.txt";
  CZBAutoPtr<CStyleResource> saved;
  ASSERT_EQ(loader->SaveCustomStyle("Warm", style.c_str(), &c, &e, &saved, 0, nullptr), S_OK);
  saved = nullptr;
  ASSERT_EQ(loader->SaveCustomStyle("Evening", makeup.c_str(), &c, &e, &saved, 1, "rose"), S_OK);
  WriteFile(stray, "[appcustom]\ncustomname=Stray\nstyletype=0\n");  // written after the load: not listed
  // Gives the counts as "user styles, user makeup sets, shipped styles", so "1 1 2" is the state
  // before any delete.
  auto lists = [&] {
    StyleList user, makeups, all;
    loader->GetStylesOfType(kStyleTypeUser, &user);
    loader->GetMakeupStylesOfType(kStyleTypeUserMakeup, &makeups);
    loader->GetStylesOfType(kStyleTypeShipped, &all);
    return std::to_string(user.size()) + " " + std::to_string(makeups.size()) + " " + std::to_string(all.size());
  };
  ASSERT_EQ(lists(), "1 1 2");
  struct Case {
    std::string path;
    bool makeup;
    std::string lists_after;
    // Whether each of the two saved files should still exist after the case.
    bool style_kept, makeup_kept;
  } cases[] = {
      {shipped, false, "1 1 2", true, true},  // outside the user folders
      {shipped, true, "1 1 2", true, true},
      {stray, false, "1 1 2", true, true},   // inside, but no preset of the list
      {style, true, "1 1 2", true, true},    // a style asked for as a makeup set
      {makeup, false, "1 1 2", true, true},  // and the other way round
      {"", false, "1 1 2", true, true},
      {style, false, "0 1 2", false, true},
      {makeup, true, "0 0 2", false, false},
  };
  // The cases build on one another: the first six leave "1 1 2", then the style goes and gives "0
  // 1 2", then the makeup set and "0 0 2". The order matters.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.path + (k.makeup ? " as makeup" : " as style"));
    // Each case expects S_OK, so only the lists and files can show whether something was deleted.
    EXPECT_EQ(loader->DeleteUserPresetByPath(k.path, k.makeup), S_OK);
    EXPECT_EQ(lists(), k.lists_after);
    EXPECT_EQ(Exists(style), k.style_kept);
    EXPECT_EQ(Exists(makeup), k.makeup_kept);
    EXPECT_TRUE(Exists(shipped));
    // The stray file has to outlive every case, since it lies in the user folder but is in no
    // list.
    EXPECT_TRUE(Exists(stray));
  }
  Stop(loader);
}

// Sends four ids through both routes, the dispatcher's and the thread callback's. 0x10000063 and
// 0x10000072 each reach their own hook, and the other two reach none.
TEST(LoaderEvents, EachLoadedEventCallsItsOwnHook) {
  CZBAutoPtr<CLumettaEditResLoader> loader = new CLumettaEditResLoader();
  int styles = 0, makeups = 0;
  loader->SetStylesLoadedHandler([&] { ++styles; });
  loader->SetMakeupsLoadedHandler([&] { ++makeups; });
  // Used directly, with no thread or loading run behind it.
  CLoadStyleResThreadCallBack callback(loader.get());
  struct Case {
    uint32_t id;
    int styles, makeups;
  } cases[] = {{0x10000063, 1, 0}, {0x10000072, 0, 1}, {0x10000064, 0, 0}, {0x10000071, 0, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.id);
    styles = makeups = 0;
    loader->OnLoadedEvent(k.id);
    EXPECT_EQ(styles, k.styles);
    EXPECT_EQ(makeups, k.makeups);
    // Cleared between the two routes, so a call made by the first cannot count for the second.
    styles = makeups = 0;
    callback.OnThreadEvent(k.id, 0, 0, nullptr);
    EXPECT_EQ(styles, k.styles);
    EXPECT_EQ(makeups, k.makeups);
  }
}
